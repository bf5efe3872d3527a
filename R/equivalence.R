#' Equivalence classes and comparison of networks
#'
#' \code{cpdag()} gives the completed partially directed acyclic graph of a
#' DAG's equivalence class: the arcs whose direction every DAG of the class
#' shares (compelled) stay directed, the others (reversible) appear in both
#' directions. It orients the v-structures and then applies Meek's rules 1
#' to 3 until none applies (Meek, 1995), which gives the completed graph for
#' a DAG's pattern.
#'
#' \code{shd()} is the structural Hamming distance between the CPDAGs of two
#' DAGs: the number of node pairs joined in one and not the other, or
#' joined in both with a different orientation (one directed and one
#' undirected, or opposite directions).
#'
#' \code{compare_networks()} compares a learned DAG with the true one, arc
#' by arc (found: same direction; reversed; missing; extra) and on their
#' CPDAGs: true positives are pairs joined the same way in both, false
#' positives pairs joined in the learned CPDAG but not in that way in the
#' true one, false negatives the reverse.
#'
#' @param adjacency,learned,true Adjacency matrices of DAGs over the same
#'   nodes (or networks and learned fits, whose adjacency is taken).
#'   \code{learned} may also be an equivalence class learned by
#'   \code{\link{pc_stable}}, taken as the CPDAG it is; its undirected pairs
#'   that are arcs of \code{true} count as \code{undirected} in
#'   \code{compare_networks()}.
#' @return \code{cpdag()}: a 0/1 matrix with the dimnames of the input
#'   (a sparse \code{Matrix} for one, computed on its arcs).
#'   \code{shd()}: a whole number. \code{compare_networks()}: a list of
#'   counts \code{found}, \code{reversed}, \code{undirected}, \code{missing}, \code{extra},
#'   \code{tp}, \code{fp}, \code{fn}, \code{shd}, and \code{arcs}, a data
#'   frame of every arc of either DAG with its status.
#' @references Meek, C. (1995). Causal inference and causal explanation
#'   with background knowledge. \emph{Proceedings of the Eleventh Conference
#'   on Uncertainty in Artificial Intelligence}, 403--410.
#' @examples
#' truth <- adjacency(asia_network())
#' cpdag(truth)
#' fit <- hill_climb(asia_sample(5000, seed = 1), progress = FALSE)
#' shd(fit, truth)
#' compare_networks(fit, truth)[c("found", "reversed", "missing", "extra", "shd")]
#' @export
cpdag <- function(adjacency) {
  if (inherits(adjacency, "Matrix") && length(dim(adjacency)) == 2 && nrow(adjacency) == ncol(adjacency)) {
    p <- pattern_cells(adjacency, "adjacency")
    out <- sparse_arcs(p$from, p$to, p$nodes)
    dimnames(out) <- dimnames(adjacency)
    return(out)
  }
  a <- dag_arg(adjacency, "adjacency")
  d <- a != 0
  s <- d | t(d)
  n <- nrow(d)
  directed <- matrix(FALSE, n, n)
  # v-structures: a -> c <- b with a and b not adjacent.
  for (v in seq_len(n)) {
    pa <- which(d[, v])
    if (length(pa) < 2) next
    apart <- !s[pa, pa, drop = FALSE]
    diag(apart) <- FALSE
    in_v <- pa[rowSums(apart) > 0]
    directed[in_v, v] <- TRUE
  }
  out <- complete_pattern(directed, s)
  dimnames(out) <- dimnames(a)
  out
}

# The completed graph of a pattern: `directed` (logical n x n) the arcs
# oriented so far, `s` the skeleton; Meek's rules 1 to 3 until none
# applies. Returns 0/1, an undirected pair with both cells 1.
complete_pattern <- function(directed, s) {
  n <- nrow(s)
  undirected <- s & !directed & !t(directed)
  repeat {
    before <- directed
    # Rule 1: a -> b - c, a and c not adjacent: b -> c.
    nonadj <- !s
    diag(nonadj) <- FALSE
    arcs <- which(directed, arr.ind = TRUE)
    open <- which(undirected, arr.ind = TRUE)
    r1 <- matrix(FALSE, n, n)
    w <- through(arcs, open)
    w <- w[nonadj[w[, c(1, 3), drop = FALSE]], , drop = FALSE]
    r1[w[, 2:3, drop = FALSE]] <- TRUE
    # Rule 2: a -> b -> c and a - c: a -> c.
    r2 <- matrix(FALSE, n, n)
    w <- through(arcs, arcs)
    w <- w[undirected[w[, c(1, 3), drop = FALSE]], , drop = FALSE]
    r2[w[, c(1, 3), drop = FALSE]] <- TRUE
    new <- (r1 | r2) & !t(r1 | r2)
    # Rule 3: a - c -> b, a - d -> b, c and d not adjacent, a - b: a -> b.
    # Only pairs into a node with two arcs in already can take it.
    into <- colSums(directed) >= 2
    for (w in split_rows(which(undirected & !new & rep(into, each = n), arr.ind = TRUE))) {
      k <- which(undirected[w[1], ] & directed[, w[2]])
      if (length(k) >= 2 && any(nonadj[k, k])) new[w[1], w[2]] <- TRUE
    }
    new <- new & !t(new)
    directed <- directed | new
    undirected <- undirected & !new & !t(new)
    if (identical(directed, before)) break
  }
  (directed | undirected) * 1
}

split_rows <- function(m) lapply(seq_len(nrow(m)), function(i) m[i, ])

# The paths a -> b -> c through the cells (a, b) of `first` and (b, c) of
# `second` (two-column matrices of 1-based nodes), as rows (a, b, c): the
# matrix products of the rules, without the n x n x n work.
through <- function(first, second) {
  if (!nrow(first) || !nrow(second)) return(matrix(0L, 0, 3))
  by_start <- split(seq_len(nrow(second)), second[, 1])
  hits <- by_start[as.character(first[, 2])]
  k <- lengths(hits)
  rows <- unlist(hits, use.names = FALSE)
  cbind(rep.int(first[, 1], k), rep.int(first[, 2], k), second[rows, 2])
}

#' @rdname cpdag
#' @export
shd <- function(learned, true) {
  # On the classes' cells (numbered row by row), so that wide networks
  # never become n x n: a pair counts once when a cell of it is in one
  # class and not the other.
  t <- pattern_cells(true, "true")
  l <- pattern_cells(learned, "learned", t$nodes)
  if (length(l$nodes) != length(t$nodes)) abort("`learned` and `true` must be over the same nodes")
  n <- as.double(length(t$nodes))
  kl <- (l$from - 1) * n + l$to - 1
  kt <- (t$from - 1) * n + t$to - 1
  d <- c(kl[!kl %in% kt], kt[!kt %in% kl])
  a <- d %/% n
  b <- d %% n
  length(unique(pmin(a, b) * n + pmax(a, b)))
}

#' @rdname cpdag
#' @export
compare_networks <- function(learned, true) {
  learned <- arcs_over(learned, rownames(pattern_of(true, "true")))
  t <- dag_arg(true, "true") != 0
  class_given <- inherits(learned, "tarnwick_cpdag")
  l <- if (class_given) adjacency(learned) != 0 else dag_arg(learned, "learned") != 0
  if (!identical(dim(l), dim(t))) abort("`learned` and `true` must be over the same nodes")
  nodes <- rownames(t) %||% rownames(l) %||% as.character(seq_len(nrow(t)))
  both <- l & t(l)
  one <- l & !both
  status <- matrix("", nrow(t), ncol(t))
  status[t & one] <- "found"
  status[t & t(one)] <- "reversed"
  status[t & both] <- "undirected"
  status[t & !l & !t(l)] <- "missing"
  # An extra undirected pair is listed once, from the earlier column.
  status[l & !t & !t(t) & !(both & lower.tri(both))] <- "extra"
  w <- cells_by_row(status != "")
  table_of <- data.frame(from = nodes[w[, 1]], to = nodes[w[, 2]],
                         status = status[w], stringsAsFactors = FALSE)
  cl <- if (class_given) l * 1 else cpdag(l * 1)
  ct <- cpdag(t * 1)
  joined_l <- (cl | t(cl))
  joined_t <- (ct | t(ct))
  same <- joined_l & joined_t & cl == ct & t(cl) == t(ct)
  up <- upper.tri(same)
  dimnames(l) <- dimnames(t) <- list(nodes, nodes)
  new_comparison(list(found = sum(status == "found"), reversed = sum(status == "reversed"),
                      undirected = sum(status == "undirected"),
                      missing = sum(status == "missing"), extra = sum(status == "extra"),
                      tp = sum(same[up]), fp = sum((joined_l & !same)[up]),
                      fn = sum((joined_t & !same)[up]),
                      shd = shd(if (class_given) learned else l * 1, t * 1)),
                 table_of, learned = l * 1, true = t * 1)
}

# The CPDAG of a DAG argument, or a learned equivalence class as it is.
pattern_of <- function(x, what) {
  if (inherits(x, "tarnwick_cpdag")) return((adjacency(x) != 0) * 1)
  cpdag(dag_arg(x, what))
}

# The cells of the class of `x` (a learned class as it is, else a DAG
# argument or a from/to data frame of names over `nodes`) as graph_cells()
# gives them, computed on its arcs.
pattern_cells <- function(x, what, nodes = NULL) {
  if (inherits(x, "tarnwick_cpdag")) return(graph_cells(x, what))
  g <- dag_cells(x, what, nodes)
  arcs <- cbind(as.integer(g$from), as.integer(g$to)) - 1L
  cells <- native("tarnwick_dag_class", length(g$nodes), arcs) + 1L
  list(nodes = g$nodes, from = cells[, 1], to = cells[, 2])
}

# The nodes and arcs of a DAG argument, checked: networks, fits and
# sparse matrices read by their arcs, dense matrices as dag_arg() takes
# them.
dag_cells <- function(x, what, nodes = NULL) {
  if (is.data.frame(x) && all(c("from", "to") %in% names(x)) && !is.null(nodes)) {
    a <- arc_index(x[c("from", "to")], nodes, "learned")
    g <- list(nodes = nodes, from = a[, 1], to = a[, 2])
  } else {
    x <- if (inherits(x, c("bn", "bn.fit", "igraph"))) structure_arg(x, what) else x
    sparse <- inherits(x, "Matrix") && length(dim(x)) == 2 && nrow(x) == ncol(x)
    g <- graph_cells(if (sparse || is_model(x) || inherits(x, "tarnwick_fit")) x else dag_arg(x, what), what)
  }
  if (!arcs_acyclic(cbind(g$from, g$to), length(g$nodes))) abort("`", what, "` has a cycle")
  g
}

dag_arg <- function(x, what) {
  x <- structure_arg(x, what)
  if (is_model(x) || inherits(x, "tarnwick_fit")) x <- adjacency(x)
  if (!is.matrix(x) || nrow(x) != ncol(x) || !(is.numeric(x) || is.logical(x)) || anyNA(x))
    abort("`", what, "` must be a square adjacency matrix or a network")
  if (!is_dag(x)) abort("`", what, "` has a cycle")
  x
}

# A from/to data frame of arcs as the DAG over `nodes` it names (other
# structures as they are).
arcs_over <- function(x, nodes) {
  if (is.data.frame(x) && all(c("from", "to") %in% names(x)) && !is.null(nodes))
    return(arc_matrix(x[c("from", "to")], nodes, "learned") * 1)
  x
}
