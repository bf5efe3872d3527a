# Drawing records from a fitted network.

#' Draw records from a network
#'
#' Forward sampling, in compiled code: each record draws the nodes in a
#' topological order, each from its probability table given the levels
#' drawn for its parents. The draws come from a compiled generator
#' (xoshiro256**) seeded by two draws from R's random number stream, so
#' \code{set.seed()} reproduces a sample. Records are drawn in blocks of
#' 4096, each from its own stream, shared among \code{threads} threads;
#' the sample is the same for any number of threads.
#'
#' @param network A network, as \code{\link{read_bif}} or
#'   \code{\link{fit_network}} return; a Gaussian or conditional Gaussian
#'   network is sampled in R, node by node from its tables and regressions,
#'   on the session's stream.
#' @param n Number of records.
#' @param seed A seed for the random numbers, or \code{NULL} to use the
#'   session's stream. With a seed, the session's random number state is
#'   left as it was.
#' @param threads Threads to draw on, as for \code{\link{hill_climb}}:
#'   \code{NULL} (default) takes \code{getOption("tarnwick.threads", 1)}.
#' @param evidence \code{NULL}, or what the records must show: a named
#'   list of values (levels of factors; numbers are not allowed, as a
#'   numeric node shows one number with probability zero) or an
#'   expression over the nodes (\code{quote()} or a one-sided formula, such
#'   as \code{~ smoke == "yes" & xray == "yes"}); the records are then drawn
#'   from the conditional distribution, by drawing from the network and
#'   keeping the records that show it.
#' @param ... Not used.
#' @return A data frame of \code{n} rows, one factor per node (in the
#'   network's order) with the node's levels.
#' @examples
#' alarm <- read_bif(system.file("extdata", "alarm.bif.gz", package = "Tarnwick"))
#' head(sample_network(alarm, 5, seed = 1)[, 1:6])
#' @export
sample_network <- function(network, n, seed = NULL, threads = NULL, evidence = NULL, ...) {
  if (!is.null(evidence)) return(conditional_sample(network, n, seed, threads, evidence))
  UseMethod("sample_network")
}

#' @export
sample_network.default <- function(network, n, seed = NULL, threads = NULL, ...) {
  network <- as_model(network)
  if (!is_model(network)) check_model(network)
  sample_network(network, n, seed, threads, ...)
}

check_records <- function(n) {
  check_number(n, "n", "a whole number of records, 0 or more", lowest = 0, whole = TRUE)
}

#' @export
sample_network.tarnwick_gaussian <- function(network, n, seed = NULL, threads = NULL, ...) {
  network <- check_model(network, "gaussian")
  thread_count(threads)
  check_records(n)
  with_seed(seed, sample_gaussian(network, n))
}

#' @export
sample_network.tarnwick_mixed <- function(network, n, seed = NULL, threads = NULL, ...) {
  network <- check_model(network, "mixed")
  thread_count(threads)
  check_records(n)
  with_seed(seed, sample_mixed(network, n))
}

#' @export
sample_network.tarnwick_network <- function(network, n, seed = NULL, threads = NULL, ...) {
  network <- check_model(network, "discrete")
  threads <- thread_count(threads)
  check_records(n)
  with_seed(seed, {
    nodes <- network$nodes
    order <- parent_order(nodes, network$parents)
    parents <- lapply(nodes, function(v) match(network$parents[[v]], nodes) - 1L)
    levels <- vapply(network$levels, length, 1L)
    tables <- lapply(nodes, function(v) as.double(network$cpt[[v]]))
    # The compiled stream is seeded from R's, so set.seed() governs it.
    stream <- floor(stats::runif(1) * 2^31) * 2^21 + floor(stats::runif(1) * 2^21)
    codes <- native("tarnwick_sample", order - 1L, parents, unname(levels), tables, as.double(n),
                   stream, unname(network$levels), as.integer(threads))
    names(codes) <- nodes
    attr(codes, "row.names") <- .set_row_names(as.integer(n))
    class(codes) <- "data.frame"
    codes
  })
}

# Records of a Gaussian network, node by node in a topological order.
sample_gaussian <- function(network, n) {
  nodes <- network$nodes
  out <- vector("list", length(nodes))
  names(out) <- nodes
  for (j in parent_order(nodes, network$parents)) {
    v <- nodes[j]
    b <- network$coefficients[[v]]
    pa <- network$parents[[v]]
    mean <- rep(b[[1]], n)
    for (k in seq_along(pa)) mean <- mean + b[[k + 1]] * out[[pa[k]]]
    out[[v]] <- mean + network$sd[[v]] * stats::rnorm(n)
  }
  as.data.frame(out)
}

# A function of a data frame of records giving, per record, whether it
# shows `x`: an expression, a one-sided formula, or a named list of values
# (a conjunction).
event_test <- function(x, what) {
  if (inherits(x, "formula")) {
    if (length(x) != 2) abort("`", what, "` as a formula must be one-sided: ~ expression")
    x <- x[[2]]
  }
  if (is.list(x)) {
    if (!length(x) || is.null(names(x)) || any(!nzchar(names(x))))
      abort("`", what, "` as a list must name a value per node")
    return(function(d) {
      unknown <- setdiff(names(x), names(d))
      if (length(unknown)) abort("unknown nodes in `", what, "`: ", paste(unknown, collapse = ", "))
      Reduce(`&`, lapply(names(x), function(v) as.character(d[[v]]) == as.character(x[[v]])))
    })
  }
  if (!is.call(x) && !is.name(x))
    abort("`", what, "` must be an expression (quote() or ~ ...) or a named list of values")
  function(d) {
    out <- tryCatch(eval(x, d, baseenv()), error = function(e)
      abort("`", what, "` cannot be evaluated on the network's nodes: ", conditionMessage(e)))
    if (!is.logical(out) || length(out) != nrow(d))
      abort("`", what, "` must give TRUE or FALSE for each record")
    out & !is.na(out)
  }
}

# Records drawn from `network` given `evidence`, by rejection: batches are
# drawn until n records show it.
conditional_sample <- function(network, n, seed, threads, evidence) {
  network <- check_model(as_model(network))
  check_records(n)
  shows <- event_test(evidence, "evidence")
  with_seed(seed, {
    kept <- list()
    have <- 0
    drawn <- 0
    batch <- max(1000, n)
    while (have < n) {
      d <- sample_network(network, batch, threads = threads)
      drawn <- drawn + batch
      d <- d[shows(d), , drop = FALSE]
      kept[[length(kept) + 1]] <- d
      have <- have + nrow(d)
      if (have == 0 && drawn >= 1e7)
        abort("no record of 10^7 drawn showed the evidence; it is too rare to sample by rejection")
      if (have < n) batch <- min(1e6, ceiling((n - have) * max(1, drawn / max(have, 1)) * 1.1))
    }
    out <- do.call(rbind, kept)[seq_len(n), , drop = FALSE]
    rownames(out) <- NULL
    out
  })
}
