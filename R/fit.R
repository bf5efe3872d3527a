#' Fit the parameters of a network
#'
#' Fits the parameters of a network structure to data: for a data frame of
#' factors, one conditional probability table per node; for numeric data,
#' one linear regression per node on its parents.
#'
#' Discrete tables: \code{method = "mle"} gives the maximum-likelihood
#' estimate, the share of the records of each parent configuration at each
#' level of the node. A parent configuration never seen in the data has no
#' such estimate; it gets the uniform distribution over the node's levels
#' (a table holding \code{NaN} would make every later use of the network
#' \code{NaN}), and \code{print()} says how many configurations each node
#' has that were never seen. \code{method = "bayes"} gives the posterior
#' mean under a uniform Dirichlet prior of imaginary sample size
#' \code{iss} spread evenly over the node's table (\eqn{\alpha = iss / (r
#' q)}{alpha = iss / (r q)} for \eqn{r} levels and \eqn{q} parent
#' configurations), so that unseen configurations are uniform by
#' construction. Counts are taken in compiled code, one pass over the
#' records per node.
#'
#' Gaussian networks: each node is the least-squares regression on its
#' parents (an intercept and one coefficient per parent), with the
#' residual standard deviation \eqn{\sqrt{RSS / (N - p - 1)}}{sqrt(RSS / (N
#' - p - 1))} for \eqn{p} parents.
#'
#' @param structure A learned network (\code{\link{hill_climb}}), an
#'   adjacency matrix (with the variables' names as dimnames, or over the
#'   columns of \code{data} in order), or a network
#'   (\code{\link{read_bif}}) whose structure is kept.
#' @param data A data frame holding every node of the structure as a
#'   column, as \code{\link{hill_climb}} takes; other columns are ignored.
#' @param method \code{"mle"} or \code{"bayes"} (discrete networks).
#' @param iss The imaginary sample size of \code{"bayes"}.
#' @param missing \code{"error"} (default) refuses missing values;
#'   \code{"available"} fits each node's table from the records complete on
#'   its family (a discrete family never observed whole gets uniform
#'   distributions; a Gaussian node is regressed on those records); \code{"em"} starts from those tables and then
#'   alternates filling in the missing cells by exact inference
#'   (\code{\link{impute}}) with refitting on the completed data (hard EM),
#'   until the completed data stop changing or 10 rounds.
#' @param ... Arguments of the methods (a class is fitted as its
#'   \code{\link{consistent_dag}}, with these arguments).
#' @return For factors, a network as \code{\link{read_bif}} returns (class
#'   \code{tarnwick_network}: \code{nodes}, \code{levels}, \code{parents},
#'   \code{cpt}) with \code{fitted}, a list of the method, \code{iss}, the
#'   records and the unseen parent configurations per node; it works with
#'   \code{\link{write_bif}}, \code{\link{sample_network}},
#'   \code{\link{adjacency}} and \code{\link[stats]{logLik}}. For numeric
#'   data, a \code{tarnwick_gaussian} network: \code{nodes}, \code{parents},
#'   \code{coefficients} (per node, the intercept and then one coefficient
#'   per parent) and \code{sd}. For factors and numeric columns together,
#'   a \code{tarnwick_mixed} network: \code{nodes}, \code{discrete},
#'   \code{parents}; \code{levels} and \code{cpt} of the discrete nodes;
#'   and, per continuous node, \code{coefficients} (a matrix with a row per
#'   configuration of its discrete parents: intercept, then one coefficient
#'   per continuous parent) and \code{sd} (per configuration; \code{NA}
#'   where too few records were seen to fit).
#' @examples
#' d <- asia_sample(2000, seed = 1)
#' net <- fit_network(hill_climb(d), d)
#' net
#' net$cpt$dysp
#' logLik(net, asia_sample(500, seed = 2))
#' fit_network(hill_climb(d), d, method = "bayes", iss = 10)$cpt$tub
#' @export
fit_network <- function(structure, data, method = c("mle", "bayes"), iss = 1,
                        missing = c("error", "em", "available"), ...) {
  UseMethod("fit_network")
}

# A class is fitted as its consistent extension, as structural EM does.
#' @export
fit_network.tarnwick_cpdag <- function(structure, data, ...) {
  fit_network(if (holds_cells(structure)) held_dag(extension_of(structure)) else consistent_dag(structure),
              data, ...)
}

#' @export
fit_network.default <- function(structure, data, method = c("mle", "bayes"), iss = 1,
                                missing = c("error", "em", "available"), ...) {
  method <- check_choice(method, c("mle", "bayes"))
  missing <- check_choice(missing, c("error", "em", "available"))
  check_iss(iss)
  if (!is.data.frame(data)) abort("`data` must be a data frame of factors or of numeric columns")
  listed <- if (missing == "error") listed_parents(structure, names(data))
  if (!is.null(listed)) return(fit_complete(NULL, data, method, iss, parents = listed))
  a <- check_structure(structure, names(data))
  nodes <- rownames(a)
  if (missing == "em") {
    data <- incomplete_data(data[nodes])
    net <- fit_em(a[nodes, nodes], data, method, iss)$network
    net$fitted$missing <- "em"
    return(net)
  }
  if (missing == "available") {
    prepared <- learning_data(data[nodes], na_ok = TRUE)
    net <- fit_available(a[nodes, nodes], prepared$data, method, iss)
    net$fitted <- list(method = method, iss = if (method == "bayes") iss, records = nrow(data),
                       missing = "available")
    return(net)
  }
  fit_complete(a[nodes, nodes], data, method, iss)
}

#' Log-likelihood of data under a fitted network
#'
#' The log-likelihood of the records of \code{data} under the fitted
#' network: the sum over records and nodes of the log-probability of each
#' node's value given its parents' values (discrete) or the normal log
#' density of its value about its regression (Gaussian). Works with
#' \code{AIC()} and \code{BIC()} of \pkg{stats}.
#'
#' @param object A fitted network (\code{\link{fit_network}}) or one read
#'   by \code{\link{read_bif}}.
#' @param data A data frame holding every node of the network as a column,
#'   without missing values, whose factors have the network's levels.
#' @param ... Not used.
#' @return A \code{logLik} object with attributes \code{df}, the free
#'   parameters of the network, and \code{nobs}, the records.
#' @examples
#' d <- asia_sample(2000, seed = 1)
#' net <- fit_network(hill_climb(d), d)
#' ll <- logLik(net, d)
#' ll
#' BIC(ll)
#' @export
logLik.tarnwick_network <- function(object, data, ...) {
  object <- check_model(object, "discrete")
  data <- network_data(object, data)
  codes <- lapply(data, as.integer)
  total <- 0
  for (v in object$nodes) total <- total + sum(family_log_probs(object, v, codes))
  df <- sum(vapply(object$cpt, function(p) length(p) / dim(p)[1] * (dim(p)[1] - 1), 0))
  structure(total, df = df, nobs = nrow(data), class = "logLik")
}

#' @rdname logLik.tarnwick_network
#' @export
logLik.tarnwick_gaussian <- function(object, data, ...) {
  object <- check_model(object, "gaussian")
  check_columns(data, object$nodes)
  data <- learning_data(data[object$nodes], evaluating = TRUE)$data
  total <- 0
  for (v in object$nodes) {
    b <- object$coefficients[[v]]
    mean <- b[[1]] + as.matrix(data[object$parents[[v]]]) %*% b[-1]
    total <- total + sum(stats::dnorm(data[[v]], mean, object$sd[[v]], log = TRUE))
  }
  structure(total, df = sum(lengths(object$parents)) + 2 * length(object$nodes),
            nobs = nrow(data), class = "logLik")
}

# The columns of `data` the discrete network reads, checked: every node
# present, a factor (character and logical taken as factors) with the
# network's levels, no missing values.
network_data <- function(network, data) {
  check_columns(data, network$nodes)
  data <- learning_data(data[network$nodes])$data
  for (v in network$nodes) {
    if (!is.factor(data[[v]])) abort("column `", v, "` of `data` must be a factor", kind = "data")
    if (!identical(levels(data[[v]]), network$levels[[v]])) {
      unknown <- setdiff(levels(droplevels(data[[v]])), network$levels[[v]])
      if (length(unknown))
        abort("column `", v, "` of `data` has levels the network lacks: ",
             paste(unknown, collapse = ", "), kind = "data")
      data[[v]] <- factor(as.character(data[[v]]), levels = network$levels[[v]])
    }
  }
  data
}

#' @rdname logLik.tarnwick_network
#' @export
logLik.tarnwick_mixed <- function(object, data, ...) {
  object <- check_model(object, "mixed")
  if (!is.data.frame(data)) abort("`data` must be a data frame")
  values <- mixed_values(object, data)
  holes <- names(values)[vapply(values, anyNA, TRUE)]
  if (length(holes)) abort("`data` has missing values: ", paste(holes, collapse = ", "), kind = "data")
  total <- 0
  for (v in object$nodes) total <- total + sum(mixed_family_log(object, v, values))
  df <- 0
  for (v in object$nodes) {
    if (object$discrete[[v]]) {
      p <- object$cpt[[v]]
      df <- df + length(p) / dim(p)[1] * (dim(p)[1] - 1)
    } else {
      df <- df + sum(!is.na(object$sd[[v]])) * ncol(object$coefficients[[v]]) +
        sum(!is.na(object$sd[[v]]))
    }
  }
  structure(unname(total), df = unname(df), nobs = nrow(data), class = "logLik")
}

# Per record, log P(v | parents) under discrete network `net`, from the
# 1-based level codes of each node (a named list).
family_log_probs <- function(net, v, codes) {
  fam <- c(v, net$parents[[v]])
  p <- net$cpt[[v]]
  dims <- dim(p)
  index <- codes[[v]]
  stride <- dims[1]
  for (k in seq_along(fam)[-1]) {
    index <- index + stride * (codes[[fam[k]]] - 1L)
    stride <- stride * dims[k]
  }
  log(as.vector(p)[index])
}
