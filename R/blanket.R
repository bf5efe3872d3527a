#' Learn an equivalence class from Markov blankets: grow-shrink and the IAMB family
#'
#' Each node's Markov blanket (its parents, children and the children's
#' other parents) is learned by conditional independence tests, and the
#' neighbours are read from the blankets; the class is then oriented as
#' \code{\link{pc_stable}} orients its skeleton.
#' \itemize{
#'   \item \code{gs()}, grow-shrink (Margaritis, 2003): each node, in
#'     column order, dependent on the target given the blanket so far joins
#'     it, until a pass adds none; then each member independent of the
#'     target given the others leaves.
#'   \item \code{iamb()} (Tsamardinos et al., 2003): the most associated
#'     node (the smallest p-value given the blanket, ties to the larger
#'     statistic and then the first column) joins while it is dependent;
#'     then the blanket shrinks as in grow-shrink.
#'   \item \code{inter_iamb()}: IAMB shrinking after every addition.
#'   \item \code{fast_iamb()} (Yaramakala and Margaritis, 2005): every
#'     dependent node joins at once, most associated first, while the test
#'     of the next keeps at least five records per cell of its table; then
#'     a shrink; repeated until nothing changes.
#'   \item \code{iamb_fdr()} (Pena, 2008): IAMB whose additions and removals
#'     pass the Benjamini-Hochberg rule at \code{alpha} over the p-values
#'     of all the candidates.
#' }
#' A node a shrink removed does not rejoin the blanket (finite samples could
#' otherwise make it cycle; in \code{fast_iamb()} it may, and the rounds end
#' when a blanket recurs). Blankets are made symmetric
#' (\code{symmetry = "and"}: y in x's when x is
#' in y's; \code{"or"}: when either is). Two members of each other's
#' blankets are neighbours unless a subset of the smaller blanket (less the
#' pair) separates them; that set is kept for the orientation, as is, for
#' pairs outside each other's blankets that share a neighbour, the test
#' given the smaller blanket. Targets and pairs run on \code{threads}
#' threads, with the same result for any number.
#'
#' @inheritParams pc_stable
#' @param symmetry \code{"and"} (default) or \code{"or"}, as above.
#' @param missing \code{"error"} (default) refuses missing values;
#'   \code{"available"} runs each test on the records complete on its
#'   variables.
#' @return A \code{tarnwick_cpdag} as \code{\link{pc_stable}} gives it, with
#'   \code{blankets}, each node's Markov blanket as a named list.
#' @references Margaritis, D. (2003). Learning Bayesian network model
#'   structure from data. PhD thesis, Carnegie Mellon University.
#'
#'   Tsamardinos, I., Aliferis, C. F. and Statnikov, A. (2003). Algorithms
#'   for large scale Markov blanket discovery. \emph{Proceedings of FLAIRS},
#'   376--380.
#'
#'   Yaramakala, S. and Margaritis, D. (2005). Speculative Markov blanket
#'   discovery for optimal feature selection. \emph{Proceedings of ICDM},
#'   809--812.
#'
#'   Pena, J. M. (2008). Learning Gaussian graphical models of gene
#'   networks with false discovery rate control. \emph{Proceedings of
#'   EvoBIO}, 165--176.
#' @examples
#' d <- asia_sample(20000, seed = 1)
#' g <- iamb(d)
#' g
#' g$blankets$either
#' shd(gs(d), asia_network())
#' @export
gs <- function(data, test = NULL, alpha = 0.05, max_sx = Inf, blacklist = NULL, whitelist = NULL,
               threads = NULL, symmetry = c("and", "or"), missing = c("error", "available"),
               B = NULL, seed = NULL, progress = FALSE) {
  blanket_learner("gs", data, test, alpha, max_sx, blacklist, whitelist, threads,
                  check_choice(symmetry), check_choice(missing), B, seed, progress)
}

#' @rdname gs
#' @export
iamb <- function(data, test = NULL, alpha = 0.05, max_sx = Inf, blacklist = NULL,
                 whitelist = NULL, threads = NULL, symmetry = c("and", "or"),
                 missing = c("error", "available"), B = NULL, seed = NULL,
                 progress = FALSE) {
  blanket_learner("iamb", data, test, alpha, max_sx, blacklist, whitelist, threads,
                  check_choice(symmetry), check_choice(missing), B, seed, progress)
}

#' @rdname gs
#' @export
inter_iamb <- function(data, test = NULL, alpha = 0.05, max_sx = Inf, blacklist = NULL,
                       whitelist = NULL, threads = NULL, symmetry = c("and", "or"),
                       missing = c("error", "available"), B = NULL, seed = NULL,
                       progress = FALSE) {
  blanket_learner("inter_iamb", data, test, alpha, max_sx, blacklist, whitelist, threads,
                  check_choice(symmetry), check_choice(missing), B, seed, progress)
}

#' @rdname gs
#' @export
fast_iamb <- function(data, test = NULL, alpha = 0.05, max_sx = Inf, blacklist = NULL,
                      whitelist = NULL, threads = NULL, symmetry = c("and", "or"),
                      missing = c("error", "available"), B = NULL, seed = NULL,
                      progress = FALSE) {
  blanket_learner("fast_iamb", data, test, alpha, max_sx, blacklist, whitelist, threads,
                  check_choice(symmetry), check_choice(missing), B, seed, progress)
}

#' @rdname gs
#' @export
iamb_fdr <- function(data, test = NULL, alpha = 0.05, max_sx = Inf, blacklist = NULL,
                     whitelist = NULL, threads = NULL, symmetry = c("and", "or"),
                     missing = c("error", "available"), B = NULL, seed = NULL,
                     progress = FALSE) {
  blanket_learner("iamb_fdr", data, test, alpha, max_sx, blacklist, whitelist, threads,
                  check_choice(symmetry), check_choice(missing), B, seed, progress)
}

# Runs the blanket learner `method` and orients its skeleton.
blanket_learner <- function(method, data, test, alpha, max_sx, blacklist, whitelist, threads,
                            symmetry, missing, B, seed, progress) {
  run <- constraint_call("tarnwick_blanket_skeleton", data, test, alpha, max_sx, blacklist,
                         whitelist, threads, either = symmetry == "or", missing = missing,
                         B = B, seed = seed, extra = list(method = method), progress = progress)
  out <- class_of_skeleton(run, alpha, gsub("_", "-", method))
  blankets <- lapply(run$result$blankets, function(v) run$nodes[v + 1])
  names(blankets) <- run$nodes
  out$blankets <- blankets
  out
}
