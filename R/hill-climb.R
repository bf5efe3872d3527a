#' Learn a network structure by greedy hill climbing
#'
#' Starts from the empty network and, at every step, takes the single arc
#' addition, deletion or reversal that raises the BIC score most while
#' keeping the network acyclic; stops when no change raises the score or
#' after \code{max_steps} steps. Each step runs one search pass on the
#' compiled entry points: the candidate arcs
#' (\code{\link{what_to_add_bn}}, \code{\link{what_to_delete_bn}},
#' \code{\link{what_to_invert_bn}}), the neighbouring structures
#' (\code{\link{mat_after_what_to_add_bn}} and its siblings) and
#' \code{\link{CompareColumns}}, which tells whose parents changed, so that
#' only those nodes' local scores are computed.
#'
#' The score of a discrete Bayesian network is the sum over its nodes of the
#' log-likelihood of the node given its parents, from the counts in
#' \code{data}, less \eqn{\log(N)/2} times the number of free parameters,
#' \eqn{(r - 1) q} for a node of \eqn{r} levels whose parents have \eqn{q}
#' combinations of levels.
#'
#' @param data A data frame of at least two columns, all factors, and at
#'   least one row.
#' @param blacklist Arcs that must not appear (only in the direction named): a two-column data frame or
#'   matrix of variable names (from, to), or \code{NULL}.
#' @param max_steps The most steps to take.
#' @param progress Print a line per step (step, operation, arc, score)?
#' @return A list with \code{adjacency}, the learned adjacency matrix with
#'   the variables' names as dimnames; \code{score}, its BIC score; and
#'   \code{steps}, the number of steps taken.
#' @examples
#' d <- asia_sample(2000, seed = 1)
#' fit <- hill_climb(d)
#' fit$adjacency
#' fit$score
#' @export
hill_climb <- function(data, blacklist = NULL, max_steps = Inf, progress = interactive()) {
  check_data(data)
  if (!is.numeric(max_steps) || length(max_steps) != 1 || is.na(max_steps) || max_steps < 0)
    stop("`max_steps` must be a number, 0 or more")
  nodes <- names(data)
  n <- length(nodes)
  allowed <- matrix(1, n, n)
  arcs <- blacklist_arcs(blacklist, nodes)
  allowed[arcs + 1] <- 0
  impossible <- what_is_impossible_bn(allowed)
  # A reversal of f -> t must not make the impossible arc t -> f.
  no_reversal <- impossible[, 2:1, drop = FALSE]

  score <- bic_scorer(data)
  current <- matrix(0, n, n)
  local <- vapply(seq_len(n), function(j) score(j, integer()), 0)
  steps <- 0
  while (steps < max_steps) {
    best <- best_neighbour(current, local, impossible, no_reversal, score)
    if (is.null(best) || !(best$gain > sqrt(.Machine$double.eps) * max(1, abs(sum(local))))) break
    current <- best$adjacency
    local <- best$local
    steps <- steps + 1
    if (isTRUE(progress)) {
      cat(sprintf("step %d: %-7s %s -> %s, score %.4f\n", steps, best$operation,
                  nodes[best$arc[1] + 1], nodes[best$arc[2] + 1], sum(local)))
    }
  }
  dimnames(current) <- list(nodes, nodes)
  list(adjacency = current, score = sum(local), steps = steps)
}

#' BIC score of a network structure
#'
#' The score that \code{\link{hill_climb}} maximises, for any structure.
#'
#' @inheritParams hill_climb
#' @param adjacency An adjacency matrix over the columns of \code{data}, in
#'   their order: cell \code{[i, j]} non-zero for an arc from variable i to
#'   variable j.
#' @return The BIC score, a number.
#' @examples
#' d <- asia_sample(1000, seed = 1)
#' bic_score(d, asia_network()$adjacency)
#' bic_score(d, matrix(0, 8, 8))
#' @export
bic_score <- function(data, adjacency) {
  check_data(data)
  n <- ncol(data)
  if (!is.matrix(adjacency) || !identical(dim(adjacency), c(n, n)))
    stop("`adjacency` must be a ", n, " x ", n, " matrix over the columns of `data`")
  score <- bic_scorer(data)
  sum(vapply(seq_len(n), function(j) score(j, which(adjacency[, j] != 0)), 0))
}

check_data <- function(data) {
  if (!is.data.frame(data)) stop("`data` must be a data frame of factors")
  if (ncol(data) < 2) stop("`data` must have at least two columns, not ", ncol(data))
  if (nrow(data) < 1) stop("`data` has no rows")
  bad <- names(data)[!vapply(data, is.factor, TRUE)]
  if (length(bad)) stop("every column of `data` must be a factor; not: ", paste(bad, collapse = ", "))
  if (anyNA(data)) stop("`data` has missing values")
  if (anyDuplicated(names(data)) || any(!nzchar(names(data))))
    stop("the columns of `data` need distinct, non-empty names")
  invisible(data)
}

# The blacklist as a k x 2 matrix of 0-based node indices.
blacklist_arcs <- function(blacklist, nodes) {
  if (is.null(blacklist)) return(matrix(0L, 0, 2))
  if (!(is.data.frame(blacklist) || is.matrix(blacklist)) || ncol(blacklist) != 2)
    stop("`blacklist` must be a two-column data frame or matrix of variable names")
  names_given <- c(as.character(blacklist[, 1]), as.character(blacklist[, 2]))
  unknown <- setdiff(names_given, nodes)
  if (length(unknown)) stop("`blacklist` names unknown variables: ", paste(unknown, collapse = ", "))
  cbind(match(as.character(blacklist[, 1]), nodes), match(as.character(blacklist[, 2]), nodes)) - 1L
}

# score(j, parents): the BIC term of node j (1-based) given 1-based parents.
bic_scorer <- function(data) {
  codes <- vapply(data, as.integer, integer(nrow(data)))
  dim(codes) <- c(nrow(data), ncol(data))
  levels <- vapply(data, nlevels, 0L)
  penalty <- log(nrow(data)) / 2
  cache <- new.env(hash = TRUE)
  function(j, parents) {
    parents <- sort(parents)
    key <- paste(j, paste(parents, collapse = ","))
    hit <- cache[[key]]
    if (!is.null(hit)) return(hit)
    r <- levels[j]
    config <- 0
    q <- 1
    for (p in parents) {
      config <- config + (codes[, p] - 1) * q
      q <- q * levels[p]
    }
    counts <- tabulate(config * r + codes[, j], nbins = r * q)
    totals <- rep(colSums(matrix(counts, r, q)), each = r)
    seen <- counts > 0
    value <- sum(counts[seen] * log(counts[seen] / totals[seen])) - penalty * (r - 1) * q
    cache[[key]] <- value
    value
  }
}

# Which nodes each node reaches by a directed path of one arc or more.
reachability <- function(a) {
  reach <- a != 0
  repeat {
    grown <- reach | (reach %*% reach) > 0
    if (identical(grown, reach)) return(reach)
    reach <- grown
  }
}

# The best acyclic neighbour of `current`, scored through the entry points.
best_neighbour <- function(current, local, impossible, no_reversal, score) {
  reach <- reachability(current)
  # what_to_add_bn keeps both directions of an impossible pair out; the
  # blacklist forbids only the direction it names, so the impossible arcs
  # are dropped here instead.
  add <- what_to_add_bn(current, matrix(0, 0, 2))
  add <- add[!paste(add[, 1], add[, 2]) %in% paste(impossible[, 1], impossible[, 2]), , drop = FALSE]
  # Adding f -> t closes a cycle when t already reaches f.
  add <- add[!reach[add[, 2:1, drop = FALSE] + 1], , drop = FALSE]
  delete <- what_to_delete_bn(current)
  invert <- what_to_invert_bn(current, no_reversal)
  # Reversing f -> t closes a cycle when another child of f reaches t.
  keep <- vapply(seq_len(nrow(invert)), function(r) {
    f <- invert[r, 1] + 1
    t <- invert[r, 2] + 1
    others <- setdiff(which(current[f, ] != 0), t)
    !any(reach[others, t])
  }, TRUE)
  invert <- invert[keep, , drop = FALSE]

  passes <- list(
    add = list(add, mat_after_what_to_add_bn),
    delete = list(delete, mat_after_what_to_delete_bn),
    reverse = list(invert, mat_after_what_to_invert_bn)
  )
  best <- NULL
  for (operation in names(passes)) {
    candidates <- passes[[operation]][[1]]
    if (nrow(candidates) == 0) next
    neighbours <- passes[[operation]][[2]](rep(list(current), nrow(candidates)), candidates)
    changed <- CompareColumns(neighbours, current) == 0
    for (i in seq_len(nrow(candidates))) {
      nodes <- which(changed[i, ])
      fresh <- vapply(nodes, function(j) score(j, which(neighbours[[i]][, j] != 0)), 0)
      gain <- sum(fresh) - sum(local[nodes])
      if (is.null(best) || gain > best$gain) {
        new_local <- local
        new_local[nodes] <- fresh
        best <- list(gain = gain, operation = operation, arc = candidates[i, ],
                     adjacency = neighbours[[i]], local = new_local)
      }
    }
  }
  best
}
