# A structure's adjacency matrix and arcs, whatever holds it: a learned
# network, class or skeleton, a fitted network, an adjacency matrix, or
# bnlearn's and igraph's graphs (where those packages are installed).

#' Adjacency matrix of a network
#'
#' @param x A network, as \code{\link{read_bif}},
#'   \code{\link{asia_network}} or \code{\link{fit_network}} return; a
#'   learned network, equivalence class or skeleton (\code{\link{hill_climb}},
#'   \code{\link{pc_stable}}, \code{\link{mmpc}}); bnlearn's \code{bn} or
#'   \code{bn.fit}, or an \pkg{igraph} graph; or a square adjacency matrix
#'   (returned as it is).
#' @param sparse \code{TRUE} for a sparse matrix of the \pkg{Matrix}
#'   package (a \code{dgCMatrix}, which must be installed), built from the
#'   structure's arcs without the dense matrix where the structure holds
#'   lists (skeletons and networks): for wide networks.
#' @param ... Not used.
#' @return The adjacency matrix, nodes in the network's order, with their
#'   names as dimnames: cell \code{[i, j]} is 1 for an arc i -> j. An
#'   undirected pair of a class or skeleton has both cells set.
#' @examples
#' adjacency(read_bif(system.file("extdata", "asia.bif.gz", package = "Tarnwick")))
#' adjacency(mmpc(asia_sample(1000, seed = 1)))
#' if (requireNamespace("Matrix", quietly = TRUE))
#'   adjacency(asia_network(), sparse = TRUE)
#' @export
adjacency <- function(x, ...) UseMethod("adjacency")

#' @rdname adjacency
#' @export
adjacency.default <- function(x, sparse = FALSE, ...) {
  if (inherits(x, "Matrix")) {
    if (nrow(x) != ncol(x)) abort("expected a square adjacency matrix or a network")
    return(if (isTRUE(sparse)) x else as.matrix(x))
  }
  if (is.matrix(x)) {
    if (nrow(x) != ncol(x)) abort("expected a square adjacency matrix or a network")
    return(if (isTRUE(sparse)) sparse_of(x) else x)
  }
  abort("expected a square adjacency matrix or a network")
}

#' @export
adjacency.tarnwick_fit <- function(x, sparse = FALSE, ...) {
  if (holds_cells(x) && isTRUE(sparse)) {
    cells <- .subset2(x, "arc_cells")
    return(sparse_arcs(cells[, 1], cells[, 2], .subset2(x, "nodes")))
  }
  if (isTRUE(sparse)) sparse_of(x$adjacency) else x$adjacency
}

#' @export
arcs.tarnwick_fit <- function(x) {
  if (!holds_cells(x)) return(arcs.default(x))
  cells <- .subset2(x, "arc_cells")
  nodes <- .subset2(x, "nodes")
  o <- order(cells[, 1], cells[, 2])
  data.frame(from = nodes[cells[o, 1]], to = nodes[cells[o, 2]], stringsAsFactors = FALSE)
}

#' @export
adjacency.tarnwick_cpdag <- adjacency.tarnwick_fit

#' @export
arcs.tarnwick_cpdag <- arcs.tarnwick_fit

#' @export
adjacency.tarnwick_skeleton <- function(x, sparse = FALSE, ...) {
  nodes <- x$nodes
  nb <- lapply(x$neighbours[nodes], function(v) match(v, nodes))
  if (isTRUE(sparse)) return(sparse_arcs(rep.int(seq_along(nodes), lengths(nb)), unlist(nb), nodes))
  neighbour_matrix(lapply(nb, `-`, 1L), nodes)
}

# A sparse adjacency matrix (Matrix's dgCMatrix) of the arcs from[k] ->
# to[k] (1-based) over `nodes`.
sparse_arcs <- function(from, to, nodes) {
  if (!requireNamespace("Matrix", quietly = TRUE))
    abort("sparse = TRUE needs the Matrix package", kind = "unsupported")
  Matrix::sparseMatrix(i = as.integer(from), j = as.integer(to), x = rep(1, length(from)),
                       dims = c(length(nodes), length(nodes)), dimnames = list(nodes, nodes))
}
sparse_of <- function(a) {
  at <- which(a != 0, arr.ind = TRUE)
  nodes <- if (is.null(rownames(a))) as.character(seq_len(nrow(a))) else rownames(a)
  sparse_arcs(at[, 1], at[, 2], nodes)
}

model_adjacency <- function(x, sparse = FALSE, ...) {
  if (!isTRUE(sparse)) return(parent_matrix(x$nodes, x$parents))
  parents <- x$parents[x$nodes]
  sparse_arcs(match(unlist(parents, use.names = FALSE), x$nodes),
              rep.int(seq_along(x$nodes), lengths(parents)), x$nodes)
}

#' @export
adjacency.tarnwick_network <- model_adjacency

#' @export
adjacency.tarnwick_gaussian <- model_adjacency

#' @export
adjacency.tarnwick_mixed <- model_adjacency


# The adjacency matrix of nodes and their parent lists (names).
parent_matrix <- function(nodes, parents) {
  a <- matrix(0, length(nodes), length(nodes), dimnames = list(nodes, nodes))
  parents <- parents[nodes]
  a[cbind(match(unlist(parents, use.names = FALSE), nodes),
          rep.int(seq_along(nodes), lengths(parents)))] <- 1
  a
}

#' Arcs of a network
#'
#' @param x Any structure \code{\link{adjacency}} takes: a learned network,
#'   class or skeleton, a fitted network, or an adjacency matrix with
#'   dimnames.
#' @return A data frame with character columns \code{from} and \code{to},
#'   one row per arc, ordered by from and then to node; an undirected pair
#'   of a class or skeleton appears once in each direction.
#' @examples
#' arcs(asia_network())
#' arcs(hill_climb(asia_sample(1000, seed = 1)))
#' @export
arcs <- function(x) UseMethod("arcs")

#' @export
arcs.default <- function(x) {
  a <- adjacency(x)
  w <- cells_by_row(a != 0)
  nodes <- rownames(a) %||% as.character(seq_len(nrow(a)))
  data.frame(from = nodes[w[, 1]], to = nodes[w[, 2]], stringsAsFactors = FALSE)
}

model_arcs <- function(x) {
  from <- unlist(x$parents[x$nodes], use.names = FALSE)
  to <- rep.int(x$nodes, lengths(x$parents[x$nodes]))
  o <- order(match(from, x$nodes), match(to, x$nodes))
  data.frame(from = from[o], to = to[o], stringsAsFactors = FALSE)
}

#' @export
arcs.tarnwick_network <- model_arcs

#' @export
arcs.tarnwick_gaussian <- model_arcs

#' @export
arcs.tarnwick_mixed <- model_arcs

# A symmetric 0/1 matrix of 0-based neighbour lists.
neighbour_matrix <- function(neighbours, nodes) {
  n <- length(nodes)
  a <- matrix(0, n, n, dimnames = list(nodes, nodes))
  a[cbind(rep.int(seq_len(n), lengths(neighbours)), unlist(neighbours) + 1)] <- 1
  a
}

# A logical n x n matrix of the arcs a from/to list names.
arc_matrix <- function(x, nodes, what) {
  n <- length(nodes)
  out <- matrix(FALSE, n, n, dimnames = list(nodes, nodes))
  if (is.null(x)) return(out)
  a <- arc_index(x, nodes, what)
  out[a] <- TRUE
  out
}

# The arcs a from/to list of names gives, as the rows (from, to) of a
# two-column integer matrix of 1-based positions in `nodes`, ordered by
# from and then to node, each once: the form of the lists and starts of
# the learners, which grows with the list rather than with n^2.
arc_index <- function(x, nodes, what) {
  if (!(is.data.frame(x) || is.matrix(x)) || ncol(x) != 2)
    abort("`", what, "` must be a two-column data frame or matrix of variable names")
  from <- as.character(x[, 1])
  to <- as.character(x[, 2])
  if (anyNA(from) || anyNA(to)) abort("`", what, "` has missing variable names")
  unknown <- setdiff(c(from, to), nodes)
  if (length(unknown)) abort("`", what, "` names unknown variables: ", paste(unknown, collapse = ", "))
  if (any(from == to)) abort("`", what, "` holds an arc from a variable to itself")
  arc_rows(match(from, nodes), match(to, nodes), length(nodes))
}

# Arc rows (as arc_index gives them) of the arcs from[k] -> to[k] among n
# nodes; arc_key() numbers an arc by its cell, row by row.
arc_rows <- function(from, to, n) {
  key <- sort(unique((as.double(from) - 1) * n + to))
  cbind(from = as.integer((key - 1) %/% n + 1), to = as.integer((key - 1) %% n + 1))
}
arc_key <- function(a, n) (as.double(a[, 1]) - 1) * n + a[, 2]
# Which rows of `a` are arcs of `b`; the arcs of either; `a` turned round.
arc_in <- function(a, b, n) if (is.null(b)) logical(nrow(a)) else arc_key(a, n) %in% arc_key(b, n)
arc_union <- function(a, b, n) arc_rows(c(a[, 1], b[, 1]), c(a[, 2], b[, 2]), n)
arc_flip <- function(a, n) arc_rows(a[, 2], a[, 1], n)
# Which rows of `a` are listed the other way too; `a` with every arc both
# ways.
two_way <- function(a, n) arc_in(a, arc_flip(a, n), n)
arc_both_ways <- function(a, n) arc_union(a, arc_flip(a, n), n)

# Stops when an arc is in both lists (arc rows, or NULL).
check_disjoint <- function(black, white, nodes) {
  if (is.null(black) || is.null(white)) return(invisible())
  both <- arc_in(black, white, length(nodes))
  if (any(both)) abort("arcs both in `whitelist` and `blacklist`: ", arc_text(black[both, , drop = FALSE], nodes))
}
