# Filling in missing values from a fitted network.

#' Fill in missing values from a network
#'
#' Each missing cell (\code{NA}) of \code{data} is filled with its most
#' probable value given the observed cells of its row, under the fitted
#' network: \code{method = "exact"} conditions on every observed cell
#' (as \code{\link{predict}} does), \code{"lw"} by likelihood weighting,
#' and \code{"parents"} reads the node's parents alone, filling the nodes
#' in topological order so that a parent filled before counts as observed
#' for its children. Of equally probable levels the first is taken. On a
#' Gaussian network the value is the conditional mean. On a conditional
#' Gaussian network (factors and numeric columns), \code{"exact"} and
#' \code{"lw"} ask \code{\link{query}} about each record's missing cells
#' given its observed ones (a factor takes its most probable level, a
#' numeric node its conditional mean); \code{"parents"} gives a factor its
#' table's most probable level and a numeric node its regression's mean in
#' its parents' configuration (the mean of its observed values where that
#' configuration has no regression).
#'
#' Exact imputation on a discrete network runs in compiled code, on
#' \code{threads} threads: given a row's observed
#' cells, its missing nodes fall apart into groups that share no
#' probability table, each independent of the others; a group's posterior
#' is the product of the tables that read it, summed over its
#' configurations, or (beyond 4,096 of them) found by variable elimination.
#' A row whose observed cells have probability zero keeps its missing
#' cells.
#'
#' @param network A fitted network (\code{\link{fit_network}},
#'   \code{\link{read_bif}}).
#' @param data A data frame with a column for every node of the network
#'   (factors with the network's levels, or numeric for a Gaussian
#'   network); other columns are left as they are.
#' @param method \code{"exact"} (default), \code{"parents"} or \code{"lw"}.
#' @param n,seed With \code{"lw"}: the records drawn for each row, and a
#'   seed (\code{NULL} for the session's stream).
#' @param threads Threads for exact imputation and likelihood weighting,
#'   as for \code{\link{hill_climb}}; the result is the same for any number.
#' @param ... Not used.
#' @return \code{data} with its missing cells in the network's columns
#'   filled.
#' @examples
#' net <- asia_network()
#' d <- sample_network(net, 8, seed = 1)
#' d$lung[c(2, 5)] <- NA
#' d$either[3] <- NA
#' impute(net, d)
#' @export
impute <- function(network, data, method = c("exact", "parents", "lw"), n = 500, seed = NULL,
                   threads = NULL, ...) {
  UseMethod("impute")
}

#' @export
impute.default <- function(network, data, method = c("exact", "parents", "lw"), n = 500,
                           seed = NULL, threads = NULL, ...) {
  network <- as_model(network)
  if (!is_model(network)) check_model(network)
  impute(network, data, method, n, seed, threads, ...)
}

#' @export
impute.tarnwick_network <- function(network, data, method = c("exact", "parents", "lw"), n = 500,
                                    seed = NULL, threads = NULL, ...) {
  method <- check_choice(method)
  network <- check_model(network, "discrete")
  check_columns(data, network$nodes)
  thread_count(threads)
  order <- network$nodes[parent_order(network$nodes, network$parents)]
  if (method == "parents") return(impute_from_parents(network, data, order))
  if (method == "exact") return(impute_exactly(network, data, threads))
  check_draws(n)
  impute_by_prediction(network, data, order, method, n, seed, threads)
}

#' @export
impute.tarnwick_gaussian <- function(network, data, method = c("exact", "parents", "lw"),
                                     n = 500, seed = NULL, threads = NULL, ...) {
  method <- check_choice(method)
  network <- check_model(network, "gaussian")
  check_columns(data, network$nodes)
  if (method == "lw")
    abort("likelihood weighting is for discrete networks; use \"exact\" or \"parents\"",
          kind = "unsupported")
  order <- network$nodes[parent_order(network$nodes, network$parents)]
  impute_by_prediction(network, data, order, method, n, seed, threads)
}

#' @export
impute.tarnwick_mixed <- function(network, data, method = c("exact", "parents", "lw"), n = 500,
                                  seed = NULL, threads = NULL, ...) {
  method <- check_choice(method)
  network <- check_model(network, "mixed")
  check_columns(data, network$nodes)
  if (method == "parents") {
    order <- network$nodes[parent_order(network$nodes, network$parents)]
    return(impute_from_parents(network, data, order))
  }
  if (method == "lw") check_draws(n)
  impute_by_query(network, data, method, n, seed)
}

# Each record's missing cells from one query of the network given the
# record's observed cells (exact, or by likelihood weighting on the
# record's own stream): a factor takes its most probable level (the first
# of ties), a numeric node its conditional mean.
impute_by_query <- function(network, data, method, n, seed) {
  nodes <- network$nodes
  out <- data
  holes <- matrix(unlist(lapply(data[nodes], is.na), use.names = FALSE), nrow(data),
                  dimnames = list(NULL, nodes))
  rows <- which(rowSums(holes) > 0)
  streams <- with_seed(seed, floor(stats::runif(length(rows)) * 2^31))
  for (i in seq_along(rows)) {
    r <- rows[i]
    missing <- nodes[holes[r, ]]
    seen <- setdiff(nodes, missing)
    evidence <- lapply(data[r, seen, drop = FALSE], function(x) if (is.factor(x)) as.character(x) else x)
    a <- query(network, missing, evidence, method = method, n = n, seed = streams[i])
    for (v in missing) {
      out[[v]][r] <- if (network$discrete[[v]]) names(a[[v]])[which.max(a[[v]])] else
        a[[v]][["mean"]]
    }
  }
  out
}

# Node by node in topological `order`, each node's missing cells predicted
# (by `method`) from the row's observed cells, or, from the parents, from
# the cells filled so far.
impute_by_prediction <- function(network, data, order, method, n, seed, threads) {
  nodes <- network$nodes
  out <- data
  for (v in order) {
    miss <- which(is.na(data[[v]]))
    if (!length(miss)) next
    # Parents filled already count as observed; the other methods read the
    # row's own observed cells only.
    from <- if (method == "parents") out else data
    reads <- if (method == "parents") c(v, network$parents[[v]]) else nodes
    fill <- if (method == "lw") {
      stats::predict(network, from[miss, reads, drop = FALSE], v, method = method, n = n,
                     seed = seed, threads = threads)
    } else {
      stats::predict(network, from[miss, reads, drop = FALSE], v, method = method)
    }
    out[[v]][miss] <- if (is.factor(out[[v]])) as.character(fill) else fill
  }
  out
}

# impute(method = "parents") on a discrete or conditional Gaussian
# network, node by node in topological `order`: a factor takes its table's
# most probable level (the first of ties) in its parents' configuration,
# read off once per configuration; a numeric node its regression's mean
# there (the mean of its observed values where that configuration has no
# regression).
impute_from_parents <- function(network, data, order) {
  mixed <- inherits(network, "tarnwick_mixed")
  out <- data
  for (v in order) {
    miss <- which(is.na(data[[v]]))
    if (!length(miss)) next
    pa <- network$parents[[v]]
    dp <- if (mixed) pa[network$discrete[pa]] else pa
    # Each missing cell's configuration of the discrete parents, 1-based.
    config <- rep(1L, length(miss))
    stride <- 1L
    for (u in dp) {
      config <- config + stride * (level_codes(out[[u]][miss], network$levels[[u]], u) - 1L)
      stride <- stride * length(network$levels[[u]])
    }
    if (!mixed || network$discrete[[v]]) {
      p <- network$cpt[[v]]
      best <- max.col(matrix(p, ncol = dim(p)[1], byrow = TRUE), ties.method = "first")
      out[[v]][miss] <- network$levels[[v]][best[config]]
      next
    }
    b <- network$coefficients[[v]]
    mean <- b[config, 1]
    cp <- pa[!network$discrete[pa]]
    for (k in seq_along(cp)) mean <- mean + b[config, k + 1] * out[[cp[k]]][miss]
    mean[is.na(mean)] <- base::mean(data[[v]], na.rm = TRUE)
    out[[v]][miss] <- unname(mean)
  }
  out
}

# impute(method = "exact") on a discrete network, in compiled code: each
# record's missing cells from the posterior given its observed cells.
impute_exactly <- function(network, data, threads = NULL) {
  nodes <- network$nodes
  holes <- which(!stats::complete.cases(data[nodes]))
  if (!length(holes)) return(data)
  codes <- vapply(nodes, function(v) level_codes(data[[v]][holes], network$levels[[v]], v) - 1L,
                  integer(length(holes)))
  if (!is.matrix(codes)) codes <- matrix(codes, nrow = length(holes))
  codes[is.na(codes)] <- -1L
  tables <- network_tables(network)
  filled <- native("tarnwick_impute_exact", tables$levels, tables$parents, tables$sizes, tables$cpt,
                  codes, as.double(2^27), as.integer(thread_count(threads)))
  filled[filled < 0] <- NA
  out <- data
  for (j in seq_along(nodes)) {
    v <- nodes[j]
    miss <- which(is.na(data[[v]][holes]))
    if (!length(miss)) next
    fill <- network$levels[[v]][filled[miss, j] + 1L]
    out[[v]][holes[miss]] <- fill
  }
  out
}

