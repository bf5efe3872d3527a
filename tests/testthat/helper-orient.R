# The orientation of a skeleton in plain R on dense matrices: the oracle
# of the compiled one. `skeleton` symmetric 0/1; `sets[[k]]` the 1-based
# nodes of the set that parted pair k, whose test had p-value p[k];
# `parted[a, b]` that k, 0 for pairs never parted; `black`, `white` the
# lists as logical matrices or NULL. The lists' orientations, the
# colliders strongest first (or in the order found), each skipped that
# would reverse an arc already set or close a directed cycle; Meek's
# rules; and the class of a consistent extension, dropping the weakest
# collider at each node the extension cannot place.
orient_oracle <- function(skeleton, sets, parted, p, black, white, orientation = "strength") {
  n <- nrow(skeleton)
  s <- skeleton != 0
  fixed <- matrix(FALSE, n, n)
  if (!is.null(white)) fixed <- fixed | (white & !t(white))
  if (!is.null(black)) fixed <- fixed | (t(black) & !black & s)
  fixed <- fixed & s & !t(fixed)
  # Set membership as keys pair * (n + 1) + node, looked up all at once.
  member <- rep.int(seq_along(sets), lengths(sets)) * (n + 1) + unlist(sets, use.names = FALSE)
  colliders <- list()
  for (c in seq_len(n)) {
    nb <- which(s[, c])
    if (length(nb) < 2) next
    m <- length(nb)
    ab <- cbind(nb[rep.int(seq_len(m - 1), (m - 1):1)], nb[sequence((m - 1):1, from = 2:m)])
    k <- parted[ab]
    open <- !s[ab] & k > 0
    if (!any(open)) next
    ab <- ab[open, , drop = FALSE]
    k <- k[open]
    v <- !((k * (n + 1) + c) %in% member)
    if (any(v)) colliders[[length(colliders) + 1]] <- cbind(ab[v, , drop = FALSE], c, k[v])
  }
  tri <- if (length(colliders)) do.call(rbind, colliders) else matrix(0L, 0, 4)
  # Strongest first, ties in the order found; or all in the order found.
  if (orientation == "strength") tri <- tri[order(-p[tri[, 4]], seq_len(nrow(tri))), , drop = FALSE]
  # Each collider is skipped that would reverse an arc already set or
  # close a directed cycle.
  apply_colliders <- function(use) {
    directed <- fixed
    taken <- logical(nrow(tri))
    for (i in which(use)) {
      a <- tri[i, 1]
      b <- tri[i, 2]
      c <- tri[i, 3]
      if (directed[c, a] || directed[c, b] || reaches(directed, c, c(a, b))) next
      directed[a, c] <- directed[b, c] <- TRUE
      taken[i] <- TRUE
    }
    list(directed = directed, taken = taken)
  }
  use <- rep(TRUE, nrow(tri))
  applied <- apply_colliders(use)
  out <- complete_pattern(applied$directed, s)
  sinks <- sink_order(out != 0)
  # Colliders that together admit no DAG: at each node the elimination
  # could not set aside, the weakest collider taken there goes, until a DAG
  # fits (or a few dozen rounds).
  for (round in seq_len(50)) {
    if (sinks$complete) break
    at <- which(applied$taken & tri[, 3] %in% sinks$left)
    if (!length(at)) break
    use[tapply(at, tri[at, 3], max)] <- FALSE
    applied <- apply_colliders(use)
    out <- complete_pattern(applied$directed, s)
    sinks <- sink_order(out != 0)
  }
  directed <- applied$directed
  conflicts <- nrow(tri) - sum(applied$taken)
  dag <- if (sinks$complete) {
    d <- sinks$out * 1
    dimnames(d) <- dimnames(out)
    d
  }
  # Without one: the elimination as far as it goes, the other pairs along
  # an order of the arcs; where Meek's rules closed a cycle, every pair
  # along an order of the colliders' arcs, which are acyclic.
  if (is.null(dag)) dag <- tryCatch(suppressWarnings(consistent_dag(out)), tarnwick_error = function(e) {
    rank <- integer(n)
    rank[topological_order(directed, strict = FALSE)] <- seq_len(n)
    (s & outer(rank, rank, `<`)) * 1
  })
  # The class of that DAG, the lists' orientations kept.
  class_of <- cpdag(dag)
  out <- complete_pattern((class_of & !t(class_of)) | fixed, s)
  dimnames(out) <- dimnames(skeleton)
  attr(out, "conflicts") <- conflicts
  out
}

# Whether a directed path leads in `d` (logical) from `from` to any of `to`.
reaches <- function(d, from, to) {
  seen <- logical(nrow(d))
  frontier <- from
  while (length(frontier)) {
    nxt <- which(colSums(d[frontier, , drop = FALSE]) > 0 & !seen)
    if (any(nxt %in% to)) return(TRUE)
    seen[nxt] <- TRUE
    frontier <- nxt
  }
  FALSE
}


# The oracle reads the package's own Meek rules, elimination and classes.
local({
  env <- new.env(parent = asNamespace("Tarnwick"))
  env$reaches <- reaches
  environment(orient_oracle) <<- env
})
