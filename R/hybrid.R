#' Hybrid structure learning: restrict, then maximise
#'
#' The restrict-maximise scheme of max-min hill climbing (Tsamardinos,
#' Brown and Aliferis, 2006): independence tests first find each node's
#' candidate neighbours (\code{restrict}: \code{\link{mmpc}}, the
#' skeleton of \code{\link{pc_stable}} or of the Markov blanket learners
#' (\code{\link{gs}}), \code{\link{si_hiton_pc}}, \code{\link{hpc}}, or the pairs of
#' \code{\link{chow_liu}} or \code{\link{aracne}}), then a score search
#' (\code{maximize}: \code{\link{hill_climb}}, \code{\link{tabu_search}} or
#' the equivalence search \code{\link{ges}}) looks for the best network
#' whose arcs join candidates only. The search
#' then weighs only the candidate arcs, so that it scales with the number of
#' candidates rather than with the square of the number of nodes.
#' \code{mmhc()} is \code{hybrid()} with \code{mmpc} and hill climbing,
#' \code{h2pc()} (Gasse, Aussem and Elghazel, 2014) with \code{hpc} and
#' hill climbing.
#'
#' @param data A data frame of factors, or of numeric columns.
#' @param restrict \code{"mmpc"} (default), \code{"pc_stable"},
#'   \code{"si_hiton_pc"}, \code{"hpc"}, a Markov blanket learner (\code{"gs"},
#'   \code{"iamb"}, \code{"inter_iamb"}, \code{"fast_iamb"},
#'   \code{"iamb_fdr"}: the skeleton of its class), \code{"chow_liu"} or
#'   \code{"aracne"}.
#' @param maximize \code{"hill_climb"} (default), \code{"tabu_search"} or
#'   \code{"ges"}.
#' @param restrict_args Further arguments of the restrict step (as named
#'   lists: \code{test}, \code{alpha}, \code{max_sx}, \code{threads}, ...).
#' @param maximize_args Further arguments of the search (\code{score},
#'   \code{max_parents}, \code{threads}, ...). The \code{blacklist} and
#'   \code{whitelist} given to either step are handed to the other too,
#'   unless it has its own.
#' @param missing How missing values are treated: \code{"error"}
#'   (default) refuses them; \code{"available"} runs the restrict step's
#'   tests on the records complete on their variables and the search on the
#'   node-average likelihood (see \code{\link{hill_climb}}); \code{"em"}
#'   learns by structural EM with both steps (exact imputation, at most 5
#'   iterations), the rest of the EM run kept as the result's element
#'   \code{em}.
#' @param ... Arguments of \code{hybrid()}, for \code{mmhc()} and
#'   \code{h2pc()}.
#' @return A \code{tarnwick_fit}, as \code{\link{hill_climb}} gives (with
#'   \code{"ges"}, a \code{tarnwick_cpdag} as \code{\link{ges}} gives), with
#'   \code{algorithm} naming both steps, \code{candidates} the restrict
#'   step's result and \code{tests} the tests it ran.
#' @references Tsamardinos, I., Brown, L. E. and Aliferis, C. F. (2006).
#'   The max-min hill-climbing Bayesian network structure learning
#'   algorithm. \emph{Machine Learning} 65(1), 31--78.
#' @examples
#' d <- asia_sample(20000, seed = 1)
#' fit <- mmhc(d)
#' fit
#' hybrid(d, restrict = "pc_stable", maximize = "tabu_search")
#' hybrid(d, maximize = "ges", restrict_args = list(symmetry = "or"))
#' @export
hybrid <- function(data, restrict = c("mmpc", "pc_stable", "si_hiton_pc", "hpc", "gs", "iamb",
                                     "inter_iamb", "fast_iamb", "iamb_fdr", "chow_liu", "aracne"),
                   maximize = c("hill_climb", "tabu_search", "ges"), restrict_args = list(),
                   maximize_args = list(), missing = c("error", "em", "available")) {
  restrict <- check_choice(restrict)
  maximize <- check_choice(maximize)
  missing <- check_choice(missing)
  if (!is.list(restrict_args) || !is.list(maximize_args))
    abort("`restrict_args` and `maximize_args` must be lists")
  if (!is.null(maximize_args$candidates))
    abort("`maximize_args` must not give `candidates`: the restrict step finds them")
  for (l in c("blacklist", "whitelist")) {
    if (is.null(restrict_args[[l]])) restrict_args[l] <- list(maximize_args[[l]])
    if (is.null(maximize_args[[l]])) maximize_args[l] <- list(restrict_args[[l]])
  }
  if (missing == "em") {
    return(learn_by_em(data, function(completed, current) {
      hybrid(completed, restrict, maximize, restrict_args,
             utils::modifyList(maximize_args, list(start = current)))
    }, first_structure(maximize_args$start, maximize_args$whitelist),
    dag = if (maximize == "ges") consistent_dag else learned_dag))
  }
  maximize_args$missing <- missing
  if (!restrict %in% c("chow_liu", "aracne")) {
    restrict_args$missing <- missing
  } else if (missing != "error") {
    abort("restrict = \"", restrict, "\" takes complete data", kind = "unsupported")
  }
  learner <- switch(restrict, mmpc = mmpc, pc_stable = pc_stable, si_hiton_pc = si_hiton_pc, hpc = hpc,
                    gs = gs,
                    iamb = iamb, inter_iamb = inter_iamb, fast_iamb = fast_iamb, iamb_fdr = iamb_fdr,
                    chow_liu = chow_liu, aracne = aracne)
  found <- do.call(learner, c(list(data), restrict_args), quote = TRUE)
  search <- switch(maximize, hill_climb = hill_climb, tabu_search = tabu_search, ges = ges)
  fit <- data_checked(do.call(search, c(list(data), maximize_args, list(candidates = found)),
                              quote = TRUE))
  fit$algorithm <- paste0(gsub("_", "-", restrict), " + ",
                          switch(maximize, hill_climb = "hill climbing", tabu_search = "tabu search",
                                 ges = "ges"))
  fit$candidates <- found
  fit$tests <- found$tests
  fit
}

#' @rdname hybrid
#' @export
mmhc <- function(data, ...) hybrid(data, restrict = "mmpc", maximize = "hill_climb", ...)

#' @rdname hybrid
#' @export
h2pc <- function(data, ...) hybrid(data, restrict = "hpc", maximize = "hill_climb", ...)
