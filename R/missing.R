# Missing values, treated one way for every learner and fitter:
# missing = "error" refuses them, "available" reads each family's complete
# records (in compiled code, or fit_available() here), and "em" runs
# structural EM (Friedman, 1997) around the learner with hard assignments:
# impute from the current network, learn on the completed data, refit.
# Learners hand themselves in as functions, so that nothing here calls
# back into the files that call it.

# The structure and the score of a search's result, as em_loop() reads them.
learned_dag <- function(learned) learned$adjacency
learned_score <- function(learned, completed) learned$score

# A learner run by structural EM: learner(completed, current) learns from
# completed data (starting from the structure `current` where it can);
# dag() and score() read its result (see em_loop). Five iterations of the
# default imputation and maximum-likelihood fits, from `start` (NULL for
# the empty network). Returns the last result, with the run as its `em`.
learn_by_em <- function(data, learner, start = NULL, dag = learned_dag, score = learned_score) {
  data <- incomplete_data(data)
  if (is.function(start)) start <- start(data)
  with_em(em_loop(data, learner, dag, score, default_imputation(data), 5, start, "mle", 1))
}

# Structural EM around any learner, on `data` as incomplete_data() gives
# it: dag(learned) is the structure a result holds (an adjacency matrix),
# score(learned, completed) its score on the completed data. Each round
# imputes by `how` and refits by `fit` and `iss`. Returns a tarnwick_em.
em_loop <- function(data, learner, dag, score, how, max_iter, start, fit, iss) {
  nodes <- names(data)
  n <- length(nodes)
  current <- if (is.null(start)) matrix(0, n, n, dimnames = list(nodes, nodes)) else
    check_structure(start, nodes)[nodes, nodes]
  network <- fit_available(current, data, fit, iss)
  scores <- numeric(0)
  for (k in seq_len(max_iter)) {
    completed <- complete_data(network, data, how)
    learned <- data_checked(learner(completed, current))
    learned_dag <- dag(learned)
    scores[k] <- score(learned, completed)
    network <- fit_complete(check_structure(learned_dag, nodes), completed, fit, iss)
    changed <- !identical(unname(learned_dag != 0), unname(current != 0))
    current <- learned_dag
    if (!changed) break
  }
  new_em(learned, network, completed, scores, length(scores))
}

# `data` with every missing cell filled from `network` by `how`. A record
# whose observed cells the network gives probability zero keeps its missing
# cells under inference ("exact", "lw"); those are filled from their
# parents, so that the fit that follows has complete data.
complete_data <- function(network, data, how) {
  filled <- impute(network, data, how)
  if (how != "parents" && anyNA(filled)) filled <- impute(network, filled, "parents")
  filled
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
    filled <- complete_data(network, data, default_imputation(data))
    network <- fit_complete(a, filled, method, iss)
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
      cpt[[j]] <- fit_complete(one, part, method, iss)$cpt[[nodes[j]]]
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
