#' Learn a network structure by greedy hill climbing
#'
#' Starts from the empty network (or from \code{start}) and, at every step,
#' takes the single arc addition, deletion or reversal that raises the score
#' most while keeping the network acyclic and within the lists and the
#' parent cap; stops when no change raises the score or after
#' \code{max_steps} steps. With \code{restarts}, the best network found is
#' then changed by \code{perturb} random allowed moves and climbed again,
#' \code{restarts} times, keeping the best.
#'
#' The default engine is compiled: the data are read once into one-byte
#' level codes, local scores are counted in C++ and kept per (node, parent
#' set) where a later step can use them, and a table of score changes for every candidate move is
#' recomputed after a step only for the nodes whose parents changed.
#' \code{engine = "entry points"} runs the same search with the package's
#' entry points doing each step (candidate arcs from
#' \code{\link{what_to_add_bn}}, \code{\link{what_to_delete_bn}} and
#' \code{\link{what_to_invert_bn}}, the neighbouring structures from
#' \code{\link{mat_after_what_to_add_bn}} and its siblings, and the changed
#' nodes from \code{\link{CompareColumns}}); it is much slower, supports only
#' \code{score}, \code{iss}, \code{blacklist} and \code{max_steps}, and
#' reaches the same network.
#'
#' Ties: moves are weighed in one fixed order, and a move replaces the best
#' so far only when it gains more by at least \eqn{10^{-9}} times the
#' score: first every addition, then every deletion, then every reversal,
#' each ordered by the from node and then the to node (column order of
#' \code{data}). A step is taken only when it gains more than
#' \eqn{\sqrt{\epsilon}} times the score (about \eqn{1.5 \times 10^{-8}}).
#'
#' @section Scores: On a data frame of factors, \code{"bic"} is the
#'   log-likelihood less \eqn{\log(N)/2} per free parameter, \code{"aic"}
#'   less one per free parameter, \code{"loglik"} the log-likelihood alone;
#'   a node of \eqn{r} levels whose parents have \eqn{q} combinations of
#'   levels has \eqn{(r - 1) q} free parameters, counting levels that never
#'   occur. \code{"bde"} is the log marginal likelihood under the BDeu prior
#'   with imaginary sample size \code{iss}, \code{"k2"} that of the K2
#'   prior (every Dirichlet parameter 1). See \code{\link{network_score}}
#'   for numeric data.
#'
#' @param data A data frame of at least two columns, all factors (or all
#'   numeric, see \code{\link{network_score}}), without missing values.
#' @param score The score to maximise: \code{"bic"} (default),
#'   \code{"aic"}, \code{"loglik"}, \code{"bde"} or \code{"k2"}.
#' @param blacklist Arcs that must not appear (only in the direction
#'   named): a two-column data frame or matrix of variable names (from, to),
#'   or \code{NULL}.
#' @param whitelist Arcs that must appear, in the same form: the search
#'   starts with them and never deletes or reverses them.
#' @param start A structure to start from: an adjacency matrix over the
#'   columns of \code{data}, or a from/to data frame of names; \code{NULL}
#'   starts from the whitelist alone.
#' @param max_parents The most parents any node may have (default none).
#' @param max_steps The most steps to take in each climb.
#' @param restarts Random restarts after the first climb.
#' @param perturb Random moves made before each restart.
#' @param iss Imaginary sample size of the \code{"bde"} score.
#' @param threads Threads that share the scoring of each step (capped at
#'   the machine's cores); the result is the same for any number. The
#'   default is \code{getOption("tarnwick.threads", 1)}.
#' @param engine \code{"compiled"} (default) or \code{"entry points"}.
#' @param progress \code{TRUE} to print a line per step (step, operation,
#'   arc, score), \code{FALSE} for none, or a function called after each
#'   step with arguments \code{step}, \code{operation}, \code{from},
#'   \code{to} (variable names) and \code{score}.
#' @return A \code{tarnwick_fit}: a list with \code{adjacency}, the learned
#'   adjacency matrix with the variables' names as dimnames; \code{score},
#'   its score; \code{score_name}; \code{steps}, the steps taken;
#'   \code{computed}, the local scores counted; and \code{engine}. It
#'   prints a summary; \code{\link{arcs}} gives its arcs.
#' @examples
#' d <- asia_sample(2000, seed = 1)
#' fit <- hill_climb(d)
#' fit
#' arcs(fit)
#' hill_climb(d, score = "bde", iss = 10, max_parents = 1)
#' @export
hill_climb <- function(data, score = "bic", blacklist = NULL, whitelist = NULL, start = NULL,
                       max_parents = Inf, max_steps = Inf, restarts = 0, perturb = 1, iss = 1,
                       threads = getOption("tarnwick.threads", 1),
                       engine = c("compiled", "entry points"), progress = interactive()) {
  engine <- match.arg(engine)
  if (engine == "entry points") {
    if (!is.null(whitelist) || !is.null(start) || !identical(max_parents, Inf) ||
        !identical(restarts, 0))
      stop("the entry-point engine supports only `score`, `iss`, `blacklist` and `max_steps`; ",
           "use engine = \"compiled\" for `whitelist`, `start`, `max_parents` and `restarts`")
    return(entry_point_search(data, score, blacklist, max_steps, iss, progress))
  }
  learn(data, score, blacklist, whitelist, start, max_parents, max_steps, restarts, perturb,
        iss, threads, progress, tabu = 0, max_tabu = 0)
}

#' Learn a network structure by tabu search
#'
#' Hill climbing that does not stop at a local optimum: at each step it
#' takes the best allowed move to a structure that is not among the last
#' \code{tabu} structures visited, even when that move lowers the score,
#' and stops after \code{max_tabu} steps without improving on the best
#' score seen (or when no move is left). Returns the best structure seen.
#' Ties are broken as in \code{\link{hill_climb}}.
#'
#' @inheritParams hill_climb
#' @param ... Further search options of \code{\link{hill_climb}}:
#'   \code{blacklist}, \code{whitelist}, \code{start}, \code{max_parents},
#'   \code{max_steps}, \code{restarts}, \code{perturb}, \code{iss},
#'   \code{threads}, \code{progress}.
#' @param tabu The length of the tabu list.
#' @param max_tabu Steps without improvement before the search stops.
#' @return A \code{tarnwick_fit}, as \code{\link{hill_climb}} gives.
#' @examples
#' d <- asia_sample(2000, seed = 1)
#' tabu_search(d, tabu = 5)
#' @export
tabu_search <- function(data, score = "bic", ..., tabu = 10, max_tabu = tabu) {
  check_count(tabu, "tabu", 1)
  check_count(max_tabu, "max_tabu", 1)
  o <- search_options(...)
  learn(data, score, o$blacklist, o$whitelist, o$start, o$max_parents, o$max_steps,
        o$restarts, o$perturb, o$iss, o$threads, o$progress, tabu = tabu, max_tabu = max_tabu)
}

search_options <- function(blacklist = NULL, whitelist = NULL, start = NULL, max_parents = Inf,
                           max_steps = Inf, restarts = 0, perturb = 1, iss = 1,
                           threads = getOption("tarnwick.threads", 1),
                           progress = interactive()) {
  list(blacklist = blacklist, whitelist = whitelist, start = start, max_parents = max_parents,
       max_steps = max_steps, restarts = restarts, perturb = perturb, iss = iss,
       threads = threads, progress = progress)
}

# `rows`: NULL, or the records (1-based, with repeats) to learn from.
learn <- function(data, score, blacklist, whitelist, start, max_parents, max_steps, restarts,
                  perturb, iss, threads, progress, tabu, max_tabu, rows = NULL) {
  kind <- check_data(data)
  score <- check_score(score, kind, iss)
  nodes <- names(data)
  n <- length(nodes)
  if (!is.numeric(max_parents) || length(max_parents) != 1 || is.na(max_parents) ||
      max_parents < 0 || (is.finite(max_parents) && max_parents != round(max_parents)))
    stop("`max_parents` must be a whole number, 0 or more, or Inf")
  check_steps(max_steps)
  check_count(restarts, "restarts", 0)
  check_count(perturb, "perturb", 1)
  threads <- thread_count(threads)
  report <- progress_function(progress, nodes)

  # An absent list stays NULL: building and checking n x n matrices of
  # nothing costs more than a small search.
  black <- if (!is.null(blacklist)) arc_matrix(blacklist, nodes, "blacklist")
  white <- if (!is.null(whitelist)) arc_matrix(whitelist, nodes, "whitelist")
  if (!is.null(black) && !is.null(white)) {
    both <- black & white
    if (any(both)) stop("arcs both in `whitelist` and `blacklist`: ", arc_text(both, nodes))
  }
  if (!is.null(white) && !is_dag(white)) stop("`whitelist` has a cycle")
  if (is.null(start)) {
    from <- white
  } else {
    from <- start_matrix(start, nodes)
    if (!is_dag(from)) stop("`start` has a cycle")
    if (!is.null(black) && any(from & black))
      stop("`start` holds blacklisted arcs: ", arc_text(from & black, nodes))
    if (!is.null(white) && any(white & !from))
      stop("`start` lacks whitelisted arcs: ", arc_text(white & !from, nodes))
  }
  if (!is.null(from)) {
    over <- colSums(from) > max_parents
    if (any(over)) stop("more than `max_parents` parents at the start for: ",
                        paste(nodes[over], collapse = ", "))
  }
  seed <- if (restarts > 0) floor(stats::runif(1) * 2^31) else 0
  settings <- list(score = score, iss = as.double(iss), forbidden = arc_list(black),
                   required = arc_list(white), start = arc_list(from),
                   max_parents = as.double(max_parents), max_steps = as.double(max_steps),
                   tabu = as.double(tabu), max_tabu = as.double(max_tabu),
                   restarts = as.double(restarts), perturb = as.double(perturb), seed = seed,
                   threads = as.double(threads), progress = report,
                   rows = if (!is.null(rows)) as.integer(rows))
  res <- if (kind == "numeric") {
    .Call("tarnwick_gaussian_search", numeric_columns(data), settings, PACKAGE = "Tarnwick")
  } else {
    .Call("tarnwick_search", data, level_counts(data), nodes, settings,
          PACKAGE = "Tarnwick")
  }
  a <- matrix(0, n, n, dimnames = list(nodes, nodes))
  a[res$arcs + 1] <- 1
  new_fit(a, res$score, if (kind == "numeric") paste0(score, "-g") else score, res$steps,
          res$computed,
          if (tabu > 0) "tabu search" else "hill climbing", "compiled")
}

new_fit <- function(adjacency, score, score_name, steps, computed, algorithm, engine) {
  structure(list(adjacency = adjacency, score = score, score_name = score_name, steps = steps,
                 computed = computed, algorithm = algorithm, engine = engine),
            class = "tarnwick_fit")
}

#' @export
print.tarnwick_fit <- function(x, ...) {
  cat(sprintf("Bayesian network learned by %s (%s engine)\n", x$algorithm, x$engine))
  cat(sprintf("  nodes: %d   arcs: %d\n", nrow(x$adjacency), sum(x$adjacency != 0)))
  cat(sprintf("  score: %s %.6f\n", x$score_name, x$score))
  cat(sprintf("  steps: %d   local scores computed: %d\n", as.integer(x$steps),
              as.integer(x$computed)))
  invisible(x)
}

#' Arcs of a network
#'
#' @param x A learned network (\code{\link{hill_climb}}), a network read by
#'   \code{\link{read_bif}}, or an adjacency matrix with dimnames.
#' @return A data frame with character columns \code{from} and \code{to},
#'   one row per arc, ordered by from and then to node.
#' @examples
#' arcs(asia_network()$adjacency)
#' @export
arcs <- function(x) UseMethod("arcs")

#' @export
arcs.default <- function(x) {
  a <- as_adjacency(x)
  w <- cells_by_row(a != 0)
  nodes <- rownames(a) %||% as.character(seq_len(nrow(a)))
  data.frame(from = nodes[w[, 1]], to = nodes[w[, 2]], stringsAsFactors = FALSE)
}

# The (row, column) positions of the TRUE cells of a logical matrix, by
# row and then column: arcs listed by from and then to node.
cells_by_row <- function(m) {
  w <- which(t(m), arr.ind = TRUE)
  cbind(w[, 2], w[, 1])
}

#' @export
arcs.tarnwick_fit <- function(x) arcs(x$adjacency)

`%||%` <- function(a, b) if (is.null(a)) b else a

as_adjacency <- function(x) {
  if (inherits(x, "tarnwick_fit")) return(x$adjacency)
  if (inherits(x, "tarnwick_network")) return(adjacency(x))
  if (!is.matrix(x) || nrow(x) != ncol(x)) stop("expected a square adjacency matrix or a network")
  x
}

check_steps <- function(max_steps) {
  if (!is.numeric(max_steps) || length(max_steps) != 1 || is.na(max_steps) || max_steps < 0)
    stop("`max_steps` must be a number, 0 or more")
}

check_count <- function(x, name, lowest) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || !is.finite(x) || x < lowest ||
      x != round(x))
    stop("`", name, "` must be a whole number, ", lowest, " or more")
}

progress_function <- function(progress, nodes) {
  if (is.function(progress)) {
    return(function(step, operation, from, to, score)
      progress(step, operation, nodes[from], nodes[to], score))
  }
  if (!isTRUE(progress) && !isFALSE(progress))
    stop("`progress` must be TRUE, FALSE or a function")
  if (!progress) return(NULL)
  function(step, operation, from, to, score) {
    cat(sprintf("step %d: %-7s %s -> %s, score %.4f\n", as.integer(step), operation,
                nodes[from], nodes[to], score))
  }
}

# A logical n x n matrix of the arcs a from/to list names.
arc_matrix <- function(x, nodes, what) {
  n <- length(nodes)
  out <- matrix(FALSE, n, n, dimnames = list(nodes, nodes))
  if (is.null(x)) return(out)
  if (!(is.data.frame(x) || is.matrix(x)) || ncol(x) != 2)
    stop("`", what, "` must be a two-column data frame or matrix of variable names")
  from <- as.character(x[, 1])
  to <- as.character(x[, 2])
  unknown <- setdiff(c(from, to), nodes)
  if (length(unknown)) stop("`", what, "` names unknown variables: ", paste(unknown, collapse = ", "))
  if (any(from == to)) stop("`", what, "` holds an arc from a variable to itself")
  out[cbind(match(from, nodes), match(to, nodes))] <- TRUE
  out
}

start_matrix <- function(start, nodes) {
  n <- length(nodes)
  if (is.data.frame(start)) return(arc_matrix(start, nodes, "start"))
  if (!is.matrix(start) || !identical(dim(start), c(n, n)) || !is.numeric(start) &&
      !is.logical(start) || anyNA(start))
    stop("`start` must be a ", n, " x ", n, " adjacency matrix over the columns of `data` ",
         "or a from/to data frame of names")
  if (!is.null(dimnames(start)) && !identical(unname(dimnames(start)), list(nodes, nodes)))
    stop("the dimnames of `start` must be the columns of `data`, in order")
  if (any(diag(start) != 0)) stop("`start` has an arc from a variable to itself")
  out <- start != 0
  dimnames(out) <- list(nodes, nodes)
  out
}

arc_text <- function(m, nodes) {
  w <- cells_by_row(m)
  paste(nodes[w[, 1]], "->", nodes[w[, 2]], collapse = ", ")
}

# 0-based k x 2 arc list of a logical matrix (NULL for none), by from
# then to node.
arc_list <- function(m) {
  if (is.null(m) || !any(m)) return(matrix(0, 0, 2))
  w <- cells_by_row(m)
  storage.mode(w) <- "double"
  unname(w - 1)
}

is_dag <- function(a) {
  a <- a != 0
  if (!any(a)) return(TRUE)
  while (nrow(a) > 0) {
    roots <- which(colSums(a) == 0)
    if (!length(roots)) return(FALSE)
    a <- a[-roots, -roots, drop = FALSE]
  }
  TRUE
}
