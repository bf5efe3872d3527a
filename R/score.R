#' Score of a network structure
#'
#' The score that \code{\link{hill_climb}} maximises, for any acyclic
#' structure over the columns of \code{data}: the sum over the nodes of each
#' node's local score given its parents. \code{bic_score()} is
#' \code{network_score(score = "bic")}.
#'
#' On a data frame of factors the scores are those of a discrete network
#' (see \code{\link{hill_climb}}). On a data frame of numeric columns each
#' node is a linear regression on its parents with normal errors:
#' \code{"loglik"} is the log-likelihood at the least-squares fit, with the
#' residual variance estimated as the residual sum of squares over
#' \eqn{N - p - 1}{N - p - 1} for \eqn{p} parents (the convention of the bnlearn
#' package, so that values compare across the two; it is not the maximum
#' likelihood estimate), \code{"aic"} subtracts one per parameter and
#' \code{"bic"} \eqn{\log(N)/2}{log(N)/2} per parameter, with \eqn{p + 2}{p + 2} parameters
#' (intercept, coefficients, variance) per node. They are computed in
#' closed form from the data's cross-product matrix. A node that its
#' parents determine (a residual sum of squares of at most
#' \eqn{10^{-10}}{1e-10} times the node's own sum of squares about its mean,
#' as for a column that is the sum of two others) has no density: its
#' local score is \code{-Inf}, so that the network's is too and no search
#' takes such a family. A constant numeric column is an error.
#'
#' On a data frame of factors and numeric columns together the network is
#' conditional linear Gaussian: a factor has factors only as parents and
#' its discrete local score; a numeric node is, in each configuration of
#' its discrete parents, a regression on its numeric parents, with the
#' variance of each configuration estimated as above from its own records.
#' A node has \eqn{(p + 2) q}{(p + 2) q} parameters for \eqn{p} numeric
#' parents and \eqn{q} configurations of its discrete parents, seen or not
#' (as bnlearn counts them; its \code{"bic-cg"}, \code{"aic-cg"} and
#' \code{"loglik-cg"} scores are these). A configuration seen in no more
#' than \eqn{p + 1} records, or whose residual is degenerate as above,
#' scores \code{-Inf}; an arc from a numeric to a discrete node is an error.
#'
#' @inheritParams hill_climb
#' @param structure An adjacency matrix over the columns of \code{data}, in
#'   their order: cell \code{[i, j]} non-zero for an arc from variable i to
#'   variable j. Or a network (\code{\link{read_bif}},
#'   \code{\link{fit_network}}), a learned network
#'   (\code{\link{hill_climb}}), or bnlearn's \code{bn}: its structure is
#'   scored on the columns of \code{data} it names. (Earlier versions took
#'   \code{data} first; that order still works, with a deprecation warning.)
#' @param ... Not used.
#' @param missing \code{"error"} (default) refuses missing values;
#'   \code{"available"} scores data with missing values by the
#'   node-average likelihood (Balov, 2013): each node's log-likelihood,
#'   fitted and summed over the records complete on its family, divided by
#'   their number, summed over the nodes (\code{score = "loglik"}); or its
#'   penalised form (\code{"bic"}), less \eqn{N^{-5/4} / n}{N^(-5/4) / n} per
#'   free parameter for \eqn{N} records and \eqn{n} nodes. Both equal the
#'   bnlearn package's \code{"nal"} and \code{"pnal"} scores. On numeric
#'   columns each node's regression is fitted on its family's complete
#'   records (variance as above), with \eqn{p + 2} parameters, as
#'   bnlearn's \code{"nal-g"} and \code{"pnal-g"}; on factors and numeric
#'   columns together, each family's conditional Gaussian score (below), as
#'   bnlearn's \code{"nal-cg"} and \code{"pnal-cg"}.
#'   \code{"em"} scores the data as the structure's parameters fitted by EM
#'   complete them (\code{\link{fit_network}} with \code{missing = "em"}).
#' @return The score, a number.
#' @references Balov, N. (2013). Consistent model selection of discrete
#'   Bayesian networks from incomplete data. \emph{Electronic Journal of
#'   Statistics} 7, 1047--1077.
#' @examples
#' d <- asia_sample(1000, seed = 1)
#' network_score(asia_network(), d)
#' network_score(adjacency(asia_network()), d, score = "bde", iss = 10)
#' bic_score(matrix(0, 8, 8), d)
#' d$lung[1:100] <- NA
#' network_score(asia_network(), d, missing = "available")
#' @export
network_score <- function(structure, data, score = "bic", iss = 1,
                          missing = c("error", "em", "available"), gamma = 0.5, iss_mu = 1,
                          iss_w = NULL, nu = NULL, newdata = NULL, ...) {
  UseMethod("network_score")
}

# The order of earlier versions, network_score(data, structure).
#' @export
network_score.data.frame <- function(structure, data, ...) {
  if (is.data.frame(data)) return(NextMethod())
  deprecated("the argument order (data, structure)", "(structure, data)")
  network_score(data, structure, ...)
}

#' @export
network_score.default <- function(structure, data, score = "bic", iss = 1,
                                  missing = c("error", "em", "available"), gamma = 0.5,
                                  iss_mu = 1, iss_w = NULL, nu = NULL, newdata = NULL, ...) {
  missing <- check_choice(missing)
  check_gamma(gamma)
  adjacency <- structure_arg(structure)
  # A network or a wide learned network by its parent lists.
  listed <- if (missing == "error" && is.data.frame(data)) listed_parents(adjacency, names(data))
  if (!is.null(listed)) {
    data <- data[names(listed)]
  } else {
    if (is.data.frame(adjacency) && all(c("from", "to") %in% names(adjacency)) && is.data.frame(data))
      adjacency <- check_structure(adjacency, names(data))
    if (is_model(adjacency) || is_learned(adjacency)) {
      if (!is.data.frame(data))
        abort("`data` must be a data frame of factors or of numeric columns", kind = "data")
      adjacency <- check_structure(adjacency, names(data))
      data <- data[rownames(adjacency)]
    }
    if (missing == "available") return(available_score(data, adjacency, score))
    if (missing == "em") {
      data <- incomplete_data(data)
      a <- check_structure(adjacency, names(data))
      data <- fit_em(a, data[rownames(a)], "mle", 1)$imputed
      adjacency <- a
    }
  }
  prepared <- learning_data(data, choices = TRUE, mixed = TRUE)
  data <- prepared$data
  kind <- prepared$kind
  score <- check_score(score, kind, iss)
  n <- ncol(data)
  if (is.null(listed)) {
    if (!is.matrix(adjacency) || !identical(dim(adjacency), c(n, n)) ||
        !(is.numeric(adjacency) || is.logical(adjacency)) || anyNA(adjacency))
      abort("`structure` must be a ", n, " x ", n, " matrix over the columns of `data`")
    if (!is_dag(adjacency)) abort("`structure` has a cycle")
    if (kind == "mixed") check_mixed_arcs(adjacency, data, "structure")
    parents <- lapply(seq_len(n), function(j) which(adjacency[, j] != 0) - 1L)
  } else {
    if (kind == "mixed")
      check_mixed_rows(arc_rows(unlist(listed, use.names = FALSE), rep.int(seq_len(n), lengths(listed)), n),
                       data, "structure")
    parents <- lapply(unname(listed), function(p) as.integer(p - 1L))
  }
  sum(local_scores(data, score, iss, seq_len(n) - 1L, parents, kind, gamma,
                   bge_prior(score, iss_mu, iss_w, nu, names(data)),
                   held_out(score, newdata, data)))
}

#' @rdname network_score
#' @export
bic_score <- function(structure, data) network_score(structure, data, "bic")

# Local scores of 0-based `nodes` given 0-based `parents` (a list).
local_scores <- function(data, score, iss, nodes, parents, kind, gamma = 0.5, prior = NULL,
                         newdata = NULL) {
  parents <- lapply(parents, as.integer)
  if (kind == "numeric")
    return(native("tarnwick_gaussian_scores", numeric_columns(data), score, as.double(gamma),
                 as.integer(nodes), parents, prior))
  if (kind == "mixed")
    return(native("tarnwick_mixed_scores", mixed_columns(data), mixed_levels(data), names(data),
                 score, as.double(gamma), as.integer(nodes), parents))
  native("tarnwick_local_scores", data, level_counts(data), names(data), score,
        as.double(iss), as.double(gamma), as.integer(nodes), parents, newdata)
}

discrete_scores <- c("bic", "aic", "loglik", "bde", "k2", "ebic", "bds", "fnml", "qnml",
                     "pred-loglik")
gaussian_scores <- c("bic", "aic", "loglik", "ebic", "bge")

check_score <- function(score, kind, iss) {
  if (!is.character(score) || length(score) != 1 || is.na(score))
    abort("`score` must be one string")
  valid <- switch(kind, factor = discrete_scores, numeric = gaussian_scores,
                  setdiff(gaussian_scores, "bge"))
  if (!score %in% c(discrete_scores, gaussian_scores))
    abort("unknown score \"", score, "\"; choose one of: ",
          paste(union(discrete_scores, gaussian_scores), collapse = ", "))
  if (!score %in% valid) {
    data <- switch(kind, factor = "factors", numeric = "numeric data",
                   mixed = "factors and numeric columns together")
    abort("score \"", score, "\" is for ",
          if (score %in% discrete_scores) "factors" else "numeric data", "; ", data, " take: ",
          paste(valid, collapse = ", "), kind = "unsupported")
  }
  check_iss(iss)
  score
}

# The held-out records of score "pred-loglik": the columns of `newdata`
# for those of the factors `data`, as codes of their levels, checked (NULL
# for the other scores).
held_out <- function(score, newdata, data) {
  if (score != "pred-loglik") return(NULL)
  if (is.null(newdata))
    abort("score \"pred-loglik\" scores held-out records: give them as `newdata`")
  if (!is.data.frame(newdata) || nrow(newdata) < 1)
    abort("`newdata` must be a data frame of held-out records")
  absent <- setdiff(names(data), names(newdata))
  if (length(absent)) abort("`newdata` has no column for: ", paste(absent, collapse = ", "), kind = "data")
  out <- lapply(names(data), function(v) {
    x <- newdata[[v]]
    if (anyNA(x)) abort("`newdata` has missing values in `", v, "`", kind = "data")
    level_codes(x, levels(data[[v]]), v)
  })
  names(out) <- names(data)
  out
}

# The normal-Wishart prior of score "bge" for the columns `nodes`, checked:
# NULL for the other scores. iss_w NULL is the default (n + 2), sent as 0;
# nu NULL is the data's means, and a named nu is put in column order.
bge_prior <- function(score, iss_mu, iss_w, nu, nodes) {
  if (score != "bge") return(NULL)
  check_number(iss_mu, "iss_mu", "a positive number", above = 0)
  if (!is.null(iss_w))
    check_number(iss_w, "iss_w", paste0("a number greater than the number of nodes plus 1 (",
                                        length(nodes) + 1, ")"), above = length(nodes) + 1)
  if (!is.null(nu)) {
    if (!is.numeric(nu) || length(nu) != length(nodes) || anyNA(nu) || any(!is.finite(nu)))
      abort("`nu` must give a finite prior mean for each of the ", length(nodes), " nodes")
    if (!is.null(names(nu))) {
      if (!setequal(names(nu), nodes)) abort("the names of `nu` must be the nodes")
      nu <- nu[nodes]
    }
  }
  list(iss_mu = as.double(iss_mu), iss_w = if (is.null(iss_w)) 0 else as.double(iss_w),
       nu = if (!is.null(nu)) unname(as.double(nu)))
}

# `score` checked as one the node-average likelihood takes.
check_available <- function(score) {
  if (!score %in% c("loglik", "bic"))
    abort("with missing = \"available\" the scores are \"loglik\" (the node-average likelihood) ",
         "and \"bic\" (its penalised form)", kind = "unsupported")
}

# The node-average likelihood of the structure `adjacency` on data with
# missing values ("loglik"), or its penalised form ("bic").
available_score <- function(data, adjacency, score) {
  prepared <- learning_data(data, mixed = TRUE, na_ok = TRUE)
  data <- prepared$data
  check_available(score)
  n <- ncol(data)
  if (!is.matrix(adjacency) || !identical(dim(adjacency), c(n, n)) ||
      !(is.numeric(adjacency) || is.logical(adjacency)) || anyNA(adjacency))
    abort("`structure` must be a ", n, " x ", n, " matrix over the columns of `data`")
  if (!is_dag(adjacency)) abort("`structure` has a cycle")
  nodes <- names(data)
  if (prepared$kind == "mixed") check_mixed_arcs(adjacency, data, "structure")
  discrete <- vapply(data, is.factor, TRUE)
  r <- lengths(lapply(data, levels))
  total <- 0
  params <- 0
  for (j in seq_len(n)) {
    pa <- which(adjacency[, j] != 0)
    family <- data[c(j, pa)]
    family <- family[stats::complete.cases(family), , drop = FALSE]
    if (!nrow(family)) abort("no record is complete on the family of `", nodes[j], "`", kind = "data")
    kind <- if (all(discrete[c(j, pa)])) "factor" else if (!any(discrete[c(j, pa)])) "numeric" else "mixed"
    ll <- local_scores(family, "loglik", 1, 0L, list(seq_along(pa)), kind)
    total <- total + ll / nrow(family)
    dp <- pa[discrete[pa]]
    params <- params + unname(if (discrete[j]) (r[j] - 1) * prod(r[pa]) else
      (length(pa) - length(dp) + 2) * prod(r[dp]))
  }
  if (score == "loglik") total else total - params * nrow(data)^(-5 / 4) / n
}
