#' Learn a network from incomplete data by structural EM
#'
#' Structural expectation-maximisation (Friedman, 1997) with hard
#' assignments: from the empty network (or \code{start}), fit the
#' parameters of the current structure, fill in every missing value with
#' \code{\link{impute}} (the expectation step, by \code{impute}), search
#' for a better structure on the completed data starting from the current
#' one (\code{algorithm}), fit its parameters on the completed data, and
#' repeat until the structure stops changing or \code{max_iter}
#' iterations. The first fit reads, for each node, the records complete on
#' its family (available cases); later ones the completed data.
#'
#' @param data A data frame of factors, of numeric columns (a Gaussian
#'   network, imputed by conditional means) or of both (a conditional
#'   Gaussian network), with missing values (\code{NA}).
#' @param algorithm The search: \code{"hill_climb"} (default) or
#'   \code{"tabu_search"} (earlier versions called it \code{maximize}).
#' @param impute How missing values are filled: \code{"exact"} (default),
#'   \code{"parents"} or \code{"lw"} (see \code{\link{impute}});
#'   \code{"parents"}, the only one there, is the default on factors and
#'   numeric columns together.
#' @param max_iter The most iterations.
#' @param start A structure to start from (an adjacency matrix over the
#'   columns of \code{data}, or a learned network); \code{NULL} for the
#'   empty network.
#' @param fit,iss How parameters are fitted (\code{\link{fit_network}}):
#'   \code{"mle"} or \code{"bayes"} with imaginary sample size \code{iss}.
#' @param ... Further arguments of the search (\code{score},
#'   \code{blacklist}, \code{whitelist}, \code{max_parents},
#'   \code{threads}, ...).
#' @return A \code{tarnwick_em}: a list with \code{fit}, the last search's
#'   learned network (a \code{tarnwick_fit}); \code{network}, its
#'   parameters fitted on the completed data; \code{imputed}, the data as
#'   the last network completed it; \code{scores}, the score each
#'   iteration's search reached on its completed data; and
#'   \code{iterations}. It prints a summary.
#' @references Friedman, N. (1997). Learning belief networks in the
#'   presence of missing values and hidden variables. \emph{Proceedings of
#'   the Fourteenth International Conference on Machine Learning},
#'   125--133.
#' @examples
#' d <- asia_sample(5000, seed = 1)
#' set.seed(2)
#' for (v in names(d)) d[[v]][sample(nrow(d), 250)] <- NA
#' em <- structural_em(d, impute = "parents")
#' em
#' shd(em$fit, asia_network())
#' @export
structural_em <- function(data, algorithm = c("hill_climb", "tabu_search"),
                          impute = c("exact", "parents", "lw"), max_iter = 5, start = NULL,
                          fit = c("mle", "bayes"), iss = 1, ...) {
  dots <- list(...)
  if (!is.null(dots$maximize)) {
    deprecated("`maximize`", "`algorithm`")
    algorithm <- dots$maximize
    dots$maximize <- NULL
  }
  algorithm <- check_choice(algorithm)
  learner <- if (algorithm == "hill_climb") hill_climb else tabu_search
  search <- function(...) do.call(learner, c(list(...), dots), quote = TRUE)
  how <- if (missing(impute) && is.data.frame(data)) default_imputation(data) else check_choice(impute)
  fit <- check_choice(fit)
  check_count(max_iter, "max_iter", 1)
  check_iss(iss)
  em_loop(incomplete_data(data), function(completed, current) search(completed, start = current),
          learned_dag, learned_score, how, max_iter, start, fit, iss)
}

