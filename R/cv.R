#' Cross-validate learning and fitting
#'
#' k-fold cross-validation of a learning method: the records are split into
#' \code{k} folds; for each, a network is learned from the other folds
#' (\code{algorithm} with the options in \code{...}), its parameters are
#' fitted to them (\code{\link{fit_network}} with \code{method = fit}),
#' and the fold is scored. \code{loss = "logl"} is the negated log-likelihood
#' of the fold's records per record; \code{loss = "pred"} the share of the
#' fold's records whose \code{target} (a factor) is predicted wrongly from
#' the rest of the record (\code{\link{predict}} with \code{method =
#' "exact"}); a record whose evidence has probability zero under the
#' fitted network cannot be predicted and counts as wrong, and their number
#' is given in a warning. For a numeric \code{target} of a Gaussian network,
#' \code{loss = "mse"} is the mean squared error of its predicted
#' conditional mean and \code{loss = "cor"} the correlation of predicted
#' and observed values (higher is better). A run's loss is the mean over
#' its folds weighted by their records, as bnlearn's \code{bn.cv} gives it.
#'
#' Fold \code{i} of run \code{j}, and any random choices of its search,
#' draw from their own L'Ecuyer-CMRG stream, made from the session's random
#' numbers, so that under \code{set.seed()} the result is the same serially
#' and on any cluster.
#'
#' @inheritParams boot_strength
#' @param k The number of folds.
#' @param loss \code{"logl"}, \code{"pred"}, \code{"mse"} or \code{"cor"}.
#' @param target With \code{loss = "pred"}, \code{"mse"} or \code{"cor"},
#'   the variable predicted.
#' @param folds \code{NULL} to split at random, or a list of disjoint
#'   vectors of row numbers, the test records of each fold (then \code{k}
#'   and \code{runs} are not used).
#' @param runs How many times to split at random and cross-validate.
#' @param fit How the parameters are fitted (with \code{missing =
#'   "available"} or \code{"em"} among the learner's options, from
#'   incomplete records that way, and a held-out record with missing cells
#'   is scored by the probability of its observed cells): \code{"mle"} or
#'   \code{"bayes"} (with \code{iss}). Under maximum likelihood a level
#'   never seen in a parent configuration has probability zero, so a test
#'   record that shows it makes the log-likelihood loss infinite;
#'   \code{"bayes"} leaves no probability at zero.
#' @param iss The imaginary sample size of \code{fit = "bayes"}.
#' @return A \code{tarnwick_cv}: a list with \code{loss}, \code{folds} (a
#'   data frame of run, fold, records and loss, one row per fold),
#'   \code{runs} (each run's loss, the mean over its folds weighted by their
#'   records) and \code{mean} (the
#'   mean over runs). It prints a summary.
#' @examples
#' d <- asia_sample(2000, seed = 1)
#' set.seed(1)
#' cross_validate(d, k = 5, fit = "bayes")
#' cross_validate(d, k = 5, loss = "pred", target = "dysp")
#' @export
cross_validate <- function(data, k = 10, algorithm = "hill_climb", ...,
                           loss = c("logl", "pred", "mse", "cor"),
                           target = NULL, folds = NULL, runs = 1, fit = c("mle", "bayes"),
                           iss = 1, cluster = NULL) {
  loss <- check_choice(loss)
  fit <- check_choice(fit)
  check_iss(iss)
  complete <- is.null(list(...)$missing) || identical(list(...)$missing, "error")
  data <- learning_data(data, mixed = TRUE, na_ok = !complete)$data
  N <- nrow(data)
  if (loss != "logl") {
    if (!is.character(target) || length(target) != 1 || !target %in% names(data))
      abort("`target` must name one column of `data` for loss = \"", loss, "\"")
    if (loss == "pred" && !is.factor(data[[target]]))
      abort("loss = \"pred\" predicts a factor `target`; for a numeric one use loss = ",
            "\"mse\" or \"cor\"")
    if (loss != "pred" && !is.numeric(data[[target]]))
      abort("loss = \"", loss, "\" predicts a numeric `target`; for a factor use loss = \"pred\"")
  }
  check_cluster(cluster)
  if (is.null(folds)) {
    check_count(k, "k", 2)
    if (k > N) abort("`k` must be at most the number of records, ", N)
    check_count(runs, "runs", 1)
  } else {
    if (!is.list(folds) || length(folds) < 2 ||
        !all(vapply(folds, function(f) is.numeric(f) && length(f) > 0, TRUE)))
      abort("`folds` must be a list of two vectors of row numbers or more")
    all_rows <- unlist(folds)
    if (anyNA(all_rows) || any(all_rows < 1 | all_rows > N | all_rows != round(all_rows)) ||
        anyDuplicated(all_rows))
      abort("`folds` must hold distinct row numbers of `data`")
    runs <- 1
  }
  dots <- list(...)
  # A classifier classifies the target predicted.
  if (identical(algorithm, "naive_bayes") || identical(algorithm, "tree_bayes"))
    dots$target <- dots$target %||% target
  options <- data_checked(algorithm_options(algorithm, dots, data))
  splits <- lapply(seq_len(runs), function(r)
    folds %||% unname(split(sample.int(N), rep_len(seq_len(k), N))))
  tasks <- unlist(lapply(seq_len(runs), function(r)
    lapply(seq_along(splits[[r]]), function(i) list(run = r, fold = i, test = splits[[r]][[i]]))),
    recursive = FALSE)
  streams <- resample_streams(length(tasks))
  for (i in seq_along(tasks)) tasks[[i]]$stream <- streams[[i]]
  scored <- if (is.null(cluster)) {
    data_checked(lapply(tasks, cv_fold, data = data, options = options, loss = loss,
                        target = target, fit = fit, iss = iss))
  } else {
    check_workers(cluster)
    parallel::clusterApplyLB(cluster, tasks, cv_fold, data = data, options = options,
                             loss = loss, target = target, fit = fit, iss = iss)
  }
  unknown <- sum(vapply(scored, `[[`, 1, 2))
  if (unknown > 0)
    warn(unknown, if (unknown == 1) " held-out record has" else " held-out records have",
         " evidence of probability zero under its fold's network: counted as predicted wrongly")
  table <- data.frame(run = vapply(tasks, `[[`, 1, "run"), fold = vapply(tasks, `[[`, 1, "fold"),
                      records = vapply(tasks, function(t) length(t$test), 1),
                      loss = vapply(scored, `[[`, 1, 1))
  per_run <- vapply(split(table, table$run), function(r) stats::weighted.mean(r$loss, r$records), 1)
  new_cv(loss, target, table, unname(per_run), mean(per_run))
}

# One fold: learn and fit on the other records, score the fold's own.
cv_fold <- function(task, data, options, loss, target, fit, iss) {
  keeping_rng({
    RNGkind("L'Ecuyer-CMRG")
    assign(".Random.seed", task$stream, envir = globalenv())
    train <- setdiff(seq_len(nrow(data)), task$test)
    learned <- boot_learn(data, options, train)
    # Incomplete records are fitted as the learner learned from them.
    net <- fit_network(learned, data[train, , drop = FALSE], method = fit, iss = iss,
                       missing = options$missing)
    test <- data[task$test, , drop = FALSE]
    if (loss == "logl") return(c(-observed_loglik(net, test) / nrow(test), 0))
    predicted <- suppressWarnings(stats::predict(net, test, target))
    if (loss == "mse") return(c(mean((predicted - test[[target]])^2), 0))
    if (loss == "cor") return(c(stats::cor(predicted, test[[target]]), 0))
    wrong <- as.character(predicted) != as.character(test[[target]])
    c(mean(is.na(wrong) | wrong), sum(is.na(wrong)))
  })
}

# The log-likelihood of the records under `net`, each incomplete one by
# the probability (or density) of its observed cells alone: the evidence
# of a query of its missing cells.
observed_loglik <- function(net, data) {
  nodes <- net$nodes
  holes <- matrix(unlist(lapply(data[nodes], is.na), use.names = FALSE), nrow(data))
  some <- rowSums(holes) > 0
  total <- if (any(!some)) as.numeric(stats::logLik(net, data[!some, , drop = FALSE])) else 0
  kind <- model_kind(net)
  for (r in which(some)) {
    missing <- nodes[holes[r, ]]
    seen <- setdiff(nodes, missing)
    evidence <- lapply(data[r, seen, drop = FALSE], function(x) if (is.factor(x)) as.character(x) else x)
    a <- query(net, missing, evidence)
    total <- total + if (kind == "discrete") log(attr(a, "evidence")) else attr(a, "evidence")
  }
  total
}
