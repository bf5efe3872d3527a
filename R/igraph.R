#' A network as an igraph graph
#'
#' @param x A learned network (\code{\link{hill_climb}}), a network read by
#'   \code{\link{read_bif}}, or an adjacency matrix with dimnames.
#' @return A directed \code{igraph} graph with the nodes' names; needs the
#'   igraph package.
#' @examples
#' if (requireNamespace("igraph", quietly = TRUE)) {
#'   g <- as_igraph(adjacency(asia_network()))
#'   igraph::topo_sort(g)
#' }
#' @export
as_igraph <- function(x) {
  if (!requireNamespace("igraph", quietly = TRUE))
    abort("as_igraph() needs the igraph package: install.packages(\"igraph\")", kind = "unsupported")
  a <- adjacency(x)
  if (is.null(dimnames(a))) dimnames(a) <- list(seq_len(nrow(a)), seq_len(nrow(a)))
  igraph::graph_from_adjacency_matrix((a != 0) * 1, mode = "directed")
}
