#' Bootstrap arc strengths and the averaged network
#'
#' \code{boot_strength()} draws \code{R} bootstrap resamples of the records
#' (rows drawn with replacement), learns a network from each, and reports
#' for every ordered pair of nodes the fraction of fits that join the pair
#' in either direction (\code{strength}) and, of those, the fraction that
#' hold the arc in this direction (\code{direction}; 0 where the pair is
#' never joined). Resample \code{i} draws its rows, and any random choices
#' of its search, from its own L'Ecuyer-CMRG stream, made from one draw of
#' the session's random numbers: under \code{set.seed()} the result is the
#' same serially and on any cluster. With \code{shuffle = TRUE} (the
#' default, as bnlearn's \code{boot.strength}) each resample also learns from
#' the columns in an order of its own, drawn from the same stream, so that
#' ties between moves (which a search breaks by the column order) do not
#' favour one direction in every resample.
#'
#' \code{averaged_network()} keeps the pairs whose strength exceeds
#' \code{threshold}, each oriented the way its direction favours (from the
#' earlier node on a tie), adding them strongest first and leaving out an
#' arc that would close a cycle (the weakest arc of that cycle).
#'
#' @param data A data frame, as \code{\link{hill_climb}} takes.
#' @param R The number of resamples.
#' @param algorithm The learner: \code{"hill_climb"}, \code{"tabu_search"},
#'   \code{"ges"}, \code{"pc_stable"}, \code{"mmhc"}, \code{"hybrid"},
#'   \code{"naive_bayes"} or \code{"tree_bayes"} (whose \code{target} is
#'   cross_validate()'s, unless given). An
#'   undirected pair of a class (\code{ges}, \code{pc_stable}) counts half
#'   in each direction; a class is fitted as its consistent extension.
#' @param ... Options of the learner (see \code{\link{hill_climb}} and
#'   the others); \code{progress} is always off. With \code{missing = "available"} or
#'   \code{"em"}, resamples of incomplete data are learned that way.
#' @param shuffle Whether each resample learns from the columns in an order
#'   of its own.
#' @param cluster \code{NULL} to run serially, or a cluster from
#'   \code{parallel::makeCluster()} whose workers have the package
#'   installed; the resamples are shared among its workers.
#' @param strength A data frame as \code{boot_strength()} returns.
#' @param threshold Strength a pair must exceed.
#' @return \code{boot_strength()}: a data frame with columns \code{from},
#'   \code{to}, \code{strength} and \code{direction}, one row per ordered
#'   pair. \code{averaged_network()}: an adjacency matrix.
#' @examples
#' d <- asia_sample(1000, seed = 1)
#' set.seed(1)
#' s <- boot_strength(d, R = 10)
#' s[s$strength > 0.5, ]
#' averaged_network(s)
#' \dontrun{
#' cl <- parallel::makeCluster(2)
#' s <- boot_strength(d, R = 100, cluster = cl)
#' parallel::stopCluster(cl)
#' }
#' @export
boot_strength <- function(data, R = 200, algorithm = "hill_climb", ..., cluster = NULL,
                          shuffle = TRUE) {
  check_flag(shuffle, "shuffle")
  complete <- is.null(list(...)$missing) || identical(list(...)$missing, "error")
  # Before any worker sees the data, not in each resample's fit.
  data <- learning_data(data, mixed = TRUE, na_ok = !complete)$data
  check_count(R, "R", 1)
  check_cluster(cluster)
  options <- data_checked(algorithm_options(algorithm, list(...), data))
  options$shuffle <- shuffle
  streams <- resample_streams(R)
  if (is.null(cluster)) {
    fits <- data_checked(lapply(streams, boot_fit, data = data, options = options))
  } else {
    check_workers(cluster)
    # One share of consecutive resamples per worker, so that the data
    # travel once to each; boot_share travels as a function of the
    # package's namespace, which each worker loads.
    workers <- length(cluster)
    shares <- contiguous_shares(streams, workers)
    fits <- unlist(parallel::clusterApply(cluster, shares, boot_share, data = data,
                                          options = options),
                   recursive = FALSE)
  }
  nodes <- names(data)
  count <- Reduce(`+`, fits)
  either <- count + t(count)
  strength <- either / R
  direction <- ifelse(either > 0, count / pmax(either, 1), 0)
  pairs <- which(diag(length(nodes)) == 0, arr.ind = TRUE)
  pairs <- pairs[order(pairs[, 1], pairs[, 2]), , drop = FALSE]
  new_strength(data.frame(from = nodes[pairs[, 1]], to = nodes[pairs[, 2]],
                          strength = strength[pairs], direction = direction[pairs],
                          stringsAsFactors = FALSE), R, algorithm)
}

# One L'Ecuyer-CMRG stream per resample, from one draw of the session's
# stream; the session's generator kinds are left as they were.
resample_streams <- function(R) {
  seed <- sample.int(.Machine$integer.max, 1)
  keeping_rng({
    RNGkind("L'Ecuyer-CMRG")
    set.seed(seed)
    s <- get(".Random.seed", envir = globalenv())
    out <- vector("list", R)
    for (i in seq_len(R)) {
      out[[i]] <- s
      s <- parallel::nextRNGStream(s)
    }
    out
  })
}

# The 0/1 adjacency of one bootstrap fit, drawn on its own stream.
boot_fit <- function(stream, data, options) {
  keeping_rng({
    # The rows and any random choices of the search come from `stream`.
    RNGkind("L'Ecuyer-CMRG")
    assign(".Random.seed", stream, envir = globalenv())
    rows <- sample.int(nrow(data), nrow(data), replace = TRUE)
    order <- if (isTRUE(options$shuffle)) sample.int(ncol(data)) else seq_len(ncol(data))
    if (is.matrix(options$start)) options$start <- options$start[order, order]
    a <- unname(boot_learn(data[order], options, rows)$adjacency)
    # An undirected pair of a class counts half in each direction.
    a[a != 0 & t(a) != 0] <- 0.5
    back <- order(order)
    a[back, back]
  })
}

# The search options of `algorithm` ("hill_climb", "tabu_search" or
# "ges") from the user's `args`, progress off, checked once against `data`
# before any worker runs.
algorithm_options <- function(algorithm, args, data) {
  learners <- c("hill_climb", "tabu_search", "ges", "pc_stable", "mmhc", "hybrid", "naive_bayes",
                "tree_bayes")
  if (!is.character(algorithm) || length(algorithm) != 1 || !algorithm %in% learners)
    abort("`algorithm` must be one of ", paste0("\"", learners, "\"", collapse = ", "))
  if (algorithm %in% c("pc_stable", "mmhc", "hybrid", "naive_bayes", "tree_bayes")) {
    # Learners by tests and classifiers run as they are called, with the
    # user's options.
    allowed <- names(formals(switch(algorithm, mmhc = hybrid, get(algorithm))))
    unknown <- setdiff(names(args), setdiff(allowed, c("data", "...")))
    if (length(unknown) || (length(args) && is.null(names(args))))
      abort("not options of ", algorithm, "(): ", paste0("`", unknown, "`", collapse = ", "),
            kind = "unsupported")
    return(list(learner = algorithm, args = args, missing = args$missing %||% "error"))
  }
  args$progress <- FALSE
  class_search <- NULL
  if (algorithm == "ges") {
    class_search <- list(faithful = check_flag(args$faithful %||% FALSE, "faithful"),
                         turning = check_flag(args$turning %||% TRUE, "turning"))
    args$faithful <- args$turning <- NULL
    unknown <- setdiff(names(args), names(formals(ges)))
    if (length(unknown))
      abort("not options of ges(): ", paste0("`", unknown, "`", collapse = ", "),
            kind = "unsupported")
  }
  if (algorithm == "tabu_search") {
    t <- do.call(tabu_lists, args[intersect(names(args), c("tabu", "max_tabu"))], quote = TRUE)
    args$tabu <- t$tabu
    args$max_tabu <- t$max_tabu
  } else if (!is.null(args$tabu) || !is.null(args$max_tabu)) {
    abort("`tabu` and `max_tabu` are options of algorithm = \"tabu_search\"", kind = "unsupported")
  }
  options <- do.call(search_options, args, quote = TRUE)
  options$class_search <- class_search
  if (!is.null(class_search)) {
    trial <- options
    if (trial$missing == "em") trial$missing <- "error"
    if (trial$missing == "error") search_run(stats::na.omit(data), trial)$done() else
      search_run(data, trial)$done()
    return(options)
  }
  trial <- options
  trial$max_steps <- 0
  boot_learn(data, trial, NULL)
  options
}

check_cluster <- function(cluster) {
  if (!is.null(cluster) && !inherits(cluster, "cluster"))
    abort("`cluster` must be a cluster made with parallel::makeCluster(), or NULL")
}

check_workers <- function(cluster) {
  ready <- tryCatch(unlist(parallel::clusterCall(cluster, function()
    requireNamespace("Tarnwick", quietly = TRUE))), error = function(e) FALSE)
  if (!all(ready)) abort("the Tarnwick package is not installed on every worker of `cluster`", kind = "unsupported")
}

# One fit on the records `rows` (NULL for all). The compiled engine reads
# the resample straight from `data`.
boot_learn <- function(data, options, rows) {
  # Incomplete data are learned from the resampled records themselves.
  if (options$missing != "error" && !is.null(rows)) {
    data <- data[rows, , drop = FALSE]
    rows <- NULL
  }
  if (!is.null(options$learner)) {
    return(do.call(options$learner, c(list(if (is.null(rows)) data else data[rows, , drop = FALSE]),
                                      options$args), quote = TRUE))
  }
  if (!is.null(options$class_search)) {
    return(learn_class(if (is.null(rows)) data else data[rows, , drop = FALSE], options,
                       options$class_search$faithful, options$class_search$turning))
  }
  if (options$engine == "compiled") return(learn(data, options, rows = rows))
  entry_point_search(if (is.null(rows)) data else data[rows, , drop = FALSE], options)
}

# A share of the resamples, run on one worker of a cluster.
boot_share <- function(streams, data, options) {
  lapply(streams, boot_fit, data = data, options = options)
}

#' @rdname boot_strength
#' @export
averaged_network <- function(strength, threshold = 0.5) {
  if (!is.data.frame(strength) || !all(c("from", "to", "strength", "direction") %in% names(strength)))
    abort("`strength` must be a data frame as boot_strength() returns")
  if (!is.numeric(threshold) || length(threshold) != 1 || is.na(threshold))
    abort("`threshold` must be a number")
  nodes <- unique(c(strength$from, strength$to))
  n <- length(nodes)
  f <- match(strength$from, nodes)
  t <- match(strength$to, nodes)
  dir <- matrix(0, n, n)
  dir[cbind(f, t)] <- strength$direction
  st <- matrix(0, n, n)
  st[cbind(f, t)] <- strength$strength
  keep <- which(st > threshold & upper.tri(st), arr.ind = TRUE)
  # Oriented the way direction favours, from the earlier node on a tie.
  forward <- dir[keep] >= dir[keep[, 2:1, drop = FALSE]]
  arcs <- cbind(ifelse(forward, keep[, 1], keep[, 2]), ifelse(forward, keep[, 2], keep[, 1]))
  arcs <- arcs[order(-st[keep]), , drop = FALSE]
  a <- matrix(0, n, n, dimnames = list(nodes, nodes))
  for (r in seq_len(nrow(arcs))) {
    a[arcs[r, 1], arcs[r, 2]] <- 1
    if (!is_dag(a)) a[arcs[r, 1], arcs[r, 2]] <- 0
  }
  a
}
