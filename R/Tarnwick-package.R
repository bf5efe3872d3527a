#' Tarnwick: fast structure learning, fitting and inference for Bayesian
#' networks
#'
#' \code{\link{hill_climb}} and \code{\link{tabu_search}} learn discrete
#' or Gaussian Bayesian networks from a data frame on a compiled engine;
#' \code{\link{network_score}} scores any structure;
#' \code{\link{read_bif}}, \code{\link{write_bif}} and
#' \code{\link{sample_network}} handle networks in BIF;
#' \code{\link{cpdag}}, \code{\link{shd}} and
#' \code{\link{compare_networks}} compare a learned network with the truth;
#' \code{\link{boot_strength}} and \code{\link{averaged_network}} give
#' bootstrap arc strengths, serially or on a \pkg{parallel} cluster.
#' \code{\link{fit_network}} fits a learned structure's parameters;
#' \code{\link{query}} answers questions of the fitted network (exactly,
#' or by likelihood weighting), \code{\link[=predict.tarnwick_network]{predict}}
#' predicts a node from the rest of each record,
#' \code{\link[=logLik.tarnwick_network]{logLik}} scores held-out records
#' and \code{\link{cross_validate}} cross-validates learning and fitting.
#'
#' A directed network over \eqn{n} nodes is held as an \eqn{n \times n}{n x n}
#' adjacency matrix: cell \code{[i, j]} is 1 for an arc from node \code{i}
#' to node \code{j} and 0 for none, so column \code{j} lists the parents of
#' node \code{j}. Arc lists are \eqn{k \times 2}{k x 2} numeric matrices of
#' 0-based node indices, one arc (from, to) per row.
#'
#' The compiled entry points supply the steps of a greedy search:
#' \code{\link{what_is_impossible_bn}} lists the ruled-out arcs;
#' \code{\link{what_to_add_bn}}, \code{\link{what_to_delete_bn}} and
#' \code{\link{what_to_invert_bn}} list the single-arc changes;
#' \code{\link{mat_after_what_to_add_bn}} and its two siblings build the
#' neighbouring structures; \code{\link{CompareColumns}} tells which nodes'
#' parent columns a change touched. \code{hill_climb(engine = "entry
#' points")} puts them together into a whole search.
#'
#' Every function returns a new object and never changes its arguments.
#'
#' @keywords internal
#' @useDynLib Tarnwick
#' @importFrom Rcpp evalCpp
#' @importFrom stats coef logLik nobs predict simulate
"_PACKAGE"
