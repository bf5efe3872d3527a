#' Learn a skeleton from pairwise mutual information: Chow-Liu trees and ARACNE
#'
#' \code{chow_liu()} joins the pairs of the spanning tree of greatest total
#' mutual information (Chow and Liu, 1968): the best approximation of the
#' data's distribution by a tree. \code{aracne()} joins every pair but the
#' weakest of each triangle of nodes (Margolin et al., 2006: by the data
#' processing inequality, the weakest link of a triangle is indirect); all
#' triangles are judged on the full graph at once. The mutual information
#' of each pair is estimated from its counts (\code{"mi"}, factors) or its
#' correlation (\code{"mi-g"}, numeric data: \eqn{-\log(1 - \rho^2) / 2}{-log(1 - r^2) / 2}),
#' the pairs computed on \code{threads} threads with the same result for
#' any number. The results equal the bnlearn package's \code{chow.liu()}
#' and \code{aracne()}.
#'
#' @param data A data frame of factors, or of numeric columns.
#' @param mi The estimator of the mutual information: \code{"mi"} on
#'   factors, \code{"mi-g"} on numeric data (the defaults).
#' @param blacklist,whitelist Pairs never and always joined (either
#'   direction of an arc names its pair), as for \code{\link{pc_stable}}.
#'   A Chow-Liu tree takes the whitelisted pairs first and becomes a forest
#'   where the blacklist parts it.
#' @param threads Threads for the pairs, as for \code{\link{hill_climb}}.
#' @return A \code{tarnwick_skeleton}, as \code{\link{mmpc}} gives it
#'   (\code{alpha} is \code{NA}, \code{tests} the pairs estimated); as
#'   \code{candidates} it restricts a search to its pairs.
#' @references Chow, C. K. and Liu, C. N. (1968). Approximating discrete
#'   probability distributions with dependence trees. \emph{IEEE
#'   Transactions on Information Theory} 14, 462--467.
#'
#'   Margolin, A. A. et al. (2006). ARACNE: an algorithm for the
#'   reconstruction of gene regulatory networks in a mammalian cellular
#'   context. \emph{BMC Bioinformatics} 7 (Suppl 1), S7.
#' @examples
#' d <- asia_sample(5000, seed = 1)
#' chow_liu(d)$neighbours$either
#' aracne(d)
#' @export
chow_liu <- function(data, mi = NULL, blacklist = NULL, whitelist = NULL, threads = NULL) {
  information_learner("chow_liu", data, mi, blacklist, whitelist, threads)
}

#' @rdname chow_liu
#' @export
aracne <- function(data, mi = NULL, blacklist = NULL, whitelist = NULL, threads = NULL) {
  information_learner("aracne", data, mi, blacklist, whitelist, threads)
}

# Runs the learner `method` on the pairs' mutual information.
information_learner <- function(method, data, mi, blacklist, whitelist, threads) {
  if (!is.null(mi) && !(is.character(mi) && length(mi) == 1 && mi %in% c("mi", "mi-g")))
    abort("`mi` must be \"mi\" (factors) or \"mi-g\" (numeric data)")
  if (is.data.frame(data)) {
    numeric <- vapply(data, is.numeric, TRUE)
    if (any(numeric) && !all(numeric))
      abort(method, "() takes factors or numeric columns, not both", kind = "unsupported")
    if (is.null(mi)) mi <- if (all(numeric)) "mi-g" else "mi"
  }
  # Either direction of a blacklisted arc parts its pair.
  if (!is.null(blacklist) && (is.data.frame(blacklist) || is.matrix(blacklist)) && ncol(blacklist) == 2) {
    turned <- blacklist[, 2:1, drop = FALSE]
    colnames(turned) <- colnames(blacklist)
    blacklist <- rbind(blacklist, turned)
  }
  run <- constraint_call("tarnwick_information_learner", data, mi, 0.05, Inf, blacklist,
                         whitelist, threads, extra = list(method = method))
  nodes <- run$nodes
  x <- nodes[run$result$x + 1]
  y <- nodes[run$result$y + 1]
  nb <- lapply(nodes, function(v) sort(c(y[x == v], x[y == v])))
  names(nb) <- nodes
  n <- length(nodes)
  new_skeleton(nodes, nb, n * (n - 1) / 2, run$test, NA_real_, gsub("_", "-", method))
}
