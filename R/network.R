# Networks with probability tables: the class read_bif() and
# asia_network() return, its adjacency and its printing.

# A network from its nodes (in order), each node's levels, parents and
# table: an array over the node's levels and then its parents' levels.
new_network <- function(nodes, levels, parents, cpt) {
  structure(list(nodes = nodes, levels = levels, parents = parents, cpt = cpt),
            class = "tarnwick_network")
}

#' Adjacency matrix of a network
#'
#' @param network A network, as \code{\link{read_bif}},
#'   \code{\link{asia_network}} or \code{\link{fit_network}} return, a learned network
#'   (\code{\link{hill_climb}}), or a square adjacency matrix (returned as
#'   it is).
#' @return The adjacency matrix, nodes in the network's order, with their
#'   names as dimnames: cell \code{[i, j]} is 1 for an arc i -> j.
#' @examples
#' adjacency(read_bif(system.file("extdata", "asia.bif.gz", package = "Tarnwick")))
#' @export
adjacency <- function(network) UseMethod("adjacency")

#' @export
adjacency.default <- function(network) {
  if (inherits(network, c("tarnwick_fit", "tarnwick_cpdag"))) return(network$adjacency)
  if (is.matrix(network)) {
    if (nrow(network) != ncol(network)) abort("expected a square adjacency matrix or a network")
    return(network)
  }
  if (!inherits(network, c("tarnwick_network", "tarnwick_gaussian", "tarnwick_mixed")))
    abort("expected a square adjacency matrix or a network")
  nodes <- network$nodes
  a <- matrix(0, length(nodes), length(nodes), dimnames = list(nodes, nodes))
  parents <- network$parents[nodes]
  a[cbind(match(unlist(parents, use.names = FALSE), nodes),
          rep.int(seq_along(nodes), lengths(parents)))] <- 1
  a
}

#' @export
print.tarnwick_network <- function(x, ...) {
  a <- adjacency(x)
  params <- sum(vapply(x$cpt, function(p) length(p) / dim(p)[1] * (dim(p)[1] - 1), 0))
  cat(sprintf("Discrete Bayesian network: %d nodes, %d arcs, %d free parameters\n",
              length(x$nodes), sum(a), as.integer(params)))
  if (!is.null(x$fitted)) {
    cat(sprintf("  fitted to %d records by %s%s\n", as.integer(x$fitted$records),
                if (x$fitted$method == "mle") "maximum likelihood" else "Bayesian estimation",
                if (x$fitted$method == "bayes") sprintf(" (iss %g)", x$fitted$iss) else ""))
    unseen <- x$fitted$unseen[x$fitted$unseen > 0]
    if (length(unseen) && x$fitted$method == "mle")
      cat("  parent configurations never seen, given uniform distributions:",
          paste0(names(unseen), " (", unseen, ")", collapse = ", "), "\n")
  }
  invisible(x)
}

check_network <- function(network, gaussian = FALSE) {
  if (inherits(network, "tarnwick_network") || (gaussian && inherits(network, "tarnwick_gaussian")))
    return(invisible(network))
  abort("`network` must be a network read by read_bif()",
       if (gaussian) " or fitted by fit_network()")
}

