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
  if (is.null(dag)) dag <- tryCatch(suppressWarnings(consistent_dag_r(out)), tarnwick_error = function(e) {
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


# A DAG of a partially directed graph by Dor and Tarsi's elimination on
# n x n matrices, the first sink in node order set aside each time, the
# pairs left without an extension along an order of the arcs: the plain R
# version of consistent_dag().
consistent_dag_r <- function(x) {
  a <- adjacency(x) != 0
  n <- nrow(a)
  sinks <- sink_order(a)
  out <- sinks$out
  und <- sinks$und
  if (any(und) || !sinks$complete) {
    warning("the graph has no consistent extension; its other undirected pairs are ",
            "oriented along an order of its arcs")
    ord <- topological_order(out, strict = FALSE)
    if (is.null(ord)) abort("the directed arcs of the graph form a cycle")
    rank <- integer(n)
    rank[ord] <- seq_len(n)
    w <- which(und, arr.ind = TRUE)
    w <- w[rank[w[, 1]] < rank[w[, 2]], , drop = FALSE]
    out[w] <- TRUE
  }
  out <- out * 1
  dimnames(out) <- dimnames(adjacency(x))
  out
}

# Dor and Tarsi's elimination on `a` (logical; an undirected pair has both
# cells): sinks are set aside one by one, their undirected pairs pointed
# into them. Returns the arcs so far (`out`), the pairs left undirected
# (`und`), whether every node was set aside, and the nodes left.
sink_order <- function(a) {
  n <- nrow(a)
  out <- a & !t(a)
  und <- a & t(a)
  joined <- a | t(a)
  alive <- rep(TRUE, n)
  repeat {
    if (!any(alive)) break
    found <- 0
    for (v in which(alive)) {
      if (any(out[v, alive])) next
      u <- which(und[v, ] & alive)
      nb <- which(joined[v, ] & alive)
      ok <- all(vapply(u, function(w) all(joined[w, setdiff(nb, w)]), TRUE))
      if (ok) {
        found <- v
        break
      }
    }
    if (found == 0) break
    u <- which(und[found, ] & alive)
    out[u, found] <- TRUE
    out[found, u] <- FALSE
    und[found, u] <- und[u, found] <- FALSE
    alive[found] <- FALSE
  }
  list(out = out, und = und, complete = !any(alive), left = which(alive))
}

# The oracles read the package's own Meek rules, classes and orders.
local({
  env <- new.env(parent = asNamespace("Tarnwick"))
  env$reaches <- reaches
  environment(sink_order) <<- env
  env$sink_order <- sink_order
  environment(consistent_dag_r) <<- env
  env$consistent_dag_r <- consistent_dag_r
  environment(orient_oracle) <<- env
})
