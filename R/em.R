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
  em <- em_loop(data, function(completed, current) search(completed, start = current),
                function(learned) learned$adjacency, how, max_iter, start, check_choice(fit), iss)
  em
}

# Structural EM around any learner: learner(completed, current) learns
# from the completed data (starting from the structure `current` where it
# can), dag(learned) is the structure it learned, as an adjacency matrix.
# Returns list(fit, network, imputed, scores, iterations).
em_loop <- function(data, learner, dag, how, max_iter, start, fit, iss) {
  check_count(max_iter, "max_iter", 1)
  check_iss(iss)
  data <- incomplete_data(data)
  nodes <- names(data)
  n <- length(nodes)
  current <- if (is.null(start)) matrix(0, n, n, dimnames = list(nodes, nodes)) else
    structure_of(start, nodes)[nodes, nodes]
  network <- fit_available(current, data, fit, iss)
  scores <- numeric(0)
  for (k in seq_len(max_iter)) {
    completed <- impute(network, data, how)
    learned <- learner(completed, current)
    learned_dag <- dag(learned)
    scores[k] <- if (!is.null(learned$score)) learned$score else
      network_score(learned_dag, completed)
    network <- fit_network(learned_dag, completed, method = fit, iss = iss)
    changed <- !identical(unname(learned_dag != 0), unname(current != 0))
    current <- learned_dag
    if (!changed) break
  }
  new_em(learned, network, completed, scores, length(scores))
}

# A learner's result from structural EM (missing = "em"): the result of
# the last search, with the rest of the EM run as its `em` element.
with_em <- function(em) {
  out <- em$fit
  em$fit <- NULL
  out$em <- em
  out
}

# `data` checked as a data frame of factors, numeric columns or both, that
# may have missing values, none of its columns wholly missing.
incomplete_data <- function(data) learning_data(data, mixed = TRUE, na_ok = TRUE)$data

# Whether `data` holds both factors and numeric columns.
is_mixed <- function(data) {
  discrete <- vapply(data, is.factor, TRUE)
  any(discrete) && !all(discrete)
}

# The imputation structural EM takes unless told: exact, or from the
# parents for conditional Gaussian networks (which have no exact one here).
default_imputation <- function(data) if (is_mixed(data)) "parents" else "exact"

# Parameters of structure `a` fitted by EM with hard assignments: from the
# tables of each family's complete records, fill in the missing cells by
# exact inference and refit, until the filled data stop changing or
# `max_iter` rounds. Returns list(network, imputed).
fit_em <- function(a, data, method, iss, max_iter = 10) {
  network <- fit_available(a, data, method, iss)
  completed <- NULL
  for (k in seq_len(max_iter)) {
    filled <- impute(network, data, default_imputation(data))
    network <- fit_network(a, filled, method = method, iss = iss)
    if (identical(filled, completed)) break
    completed <- filled
  }
  list(network = network, imputed = filled)
}


# The tables of structure `a` (adjacency over the columns of `data`), each
# node's from the records complete on its family.
fit_available <- function(a, data, method, iss) {
  nodes <- names(data)
  if (is_mixed(data)) {
    # Each node's table or regressions from the records complete on its family.
    fits <- lapply(seq_along(nodes), function(j) {
      family <- c(j, which(a[, j] != 0))
      part <- data[stats::complete.cases(data[family]), family, drop = FALSE]
      fit_mixed(part, c(list(seq_along(family)[-1]), rep(list(integer()), length(family) - 1)),
                method, iss)
    })
    discrete <- vapply(data, is.factor, TRUE)
    parents <- lapply(seq_along(nodes), function(j) nodes[which(a[, j] != 0)])
    names(parents) <- nodes
    piece <- function(field) {
      out <- lapply(seq_along(nodes), function(j) fits[[j]][[field]][[nodes[j]]])
      names(out) <- nodes
      out
    }
    return(new_mixed(nodes, discrete, parents, lapply(data[discrete], levels),
                     piece("cpt")[discrete], piece("coefficients")[!discrete],
                     piece("sd")[!discrete], nrow(data)))
  }
  if (!is.factor(data[[1]])) {
    # Each node's regression from the records complete on its family.
    fits <- lapply(seq_along(nodes), function(j) {
      family <- c(j, which(a[, j] != 0))
      part <- data[stats::complete.cases(data[family]), family, drop = FALSE]
      if (nrow(part) < length(family) + 1)
        abort("too few records are complete on the family of `", nodes[j], "` to fit it", kind = "data")
      fit_gaussian(part, c(list(seq_along(family)[-1]), rep(list(integer()), length(family) - 1)))
    })
    net <- fits[[1]]
    net$nodes <- nodes
    net$parents <- lapply(fits, function(f) f$parents[[1]])
    net$coefficients <- lapply(fits, function(f) f$coefficients[[1]])
    net$sd <- vapply(fits, function(f) f$sd[[1]], 1)
    names(net$parents) <- names(net$coefficients) <- names(net$sd) <- nodes
    net$records <- nrow(data)
    return(net)
  }
  net <- NULL
  cpt <- vector("list", length(nodes))
  names(cpt) <- nodes
  for (j in seq_along(nodes)) {
    family <- c(nodes[j], nodes[which(a[, j] != 0)])
    part <- data[family]
    part <- part[stats::complete.cases(part), , drop = FALSE]
    r <- lengths(lapply(part, levels))
    if (length(family) > 1 && nrow(part) > 0) {
      one <- matrix(0, length(family), length(family), dimnames = list(family, family))
      one[-1, 1] <- 1
      cpt[[j]] <- fit_network(one, part, method = method, iss = iss)$cpt[[nodes[j]]]
      next
    }
    # A root, or a family never observed whole (uniform).
    k <- if (length(family) == 1) tabulate(as.integer(part[[1]]), r[1]) else numeric(r[1])
    if (method == "bayes") k <- k + iss / prod(r)
    p <- if (sum(k) > 0) k / sum(k) else rep(1 / r[1], r[1])
    dn <- lapply(data[family], levels)
    names(dn) <- c("", family[-1])
    cpt[[j]] <- array(rep(p, prod(r[-1])), dim = r, dimnames = dn)
  }
  levels <- lapply(data, levels)
  parents <- lapply(seq_along(nodes), function(j) nodes[which(a[, j] != 0)])
  names(parents) <- nodes
  new_network(nodes, levels, parents, cpt)
}
