#' Predict a node from the other values of each record
#'
#' For each row of \code{newdata}, the most probable level of \code{node}
#' (discrete networks) or its conditional mean (Gaussian networks) given
#' that row's other values, missing values (\code{NA}) counting as not
#' observed.
#'
#' \code{method = "parents"} reads the node's parents only (a row missing
#' one of them is predicted from the node's marginal distribution).
#' \code{method = "exact"} conditions on every observed value of the row;
#' where the node's Markov blanket (its parents, its children and their
#' other parents) is fully observed only the blanket matters, and all such
#' rows are predicted at once; the other rows are answered by
#' \code{\link{query}}, one per pattern of observed values and row.
#' \code{method = "lw"} answers each row by likelihood weighting
#' (\code{\link{query}} with \code{method = "lw"}), \code{n} records a
#' row, given all the row's observed values: for networks too large for
#' exact answers. Ties go to the first level in the network's order.
#'
#' @param object A fitted network (\code{\link{fit_network}},
#'   \code{\link{read_bif}}).
#' @param newdata A data frame with a column for each node the prediction
#'   reads (the node's own column, if present, is ignored).
#' @param node The name of the node to predict.
#' @param method \code{"exact"}, \code{"parents"} or \code{"lw"} (discrete
#'   networks).
#' @param n With \code{"lw"}, the records drawn for each row.
#' @param seed With \code{"lw"}, a seed, or \code{NULL} for the session's
#'   stream.
#' @param prob \code{TRUE} to attach the posterior probabilities of every
#'   level (a matrix, one row per record) as the attribute \code{prob}.
#' @param ... Not used.
#' @return A factor with the node's levels (discrete), or a numeric vector
#'   (Gaussian), one value per row of \code{newdata}.
#' @examples
#' net <- asia_network()
#' d <- sample_network(net, 10, seed = 1)
#' predict(net, d, "lung")
#' predict(net, d, "lung", method = "parents", prob = TRUE)
#' @export
predict.tarnwick_network <- function(object, newdata, node, method = c("exact", "parents", "lw"),
                                     prob = FALSE, n = 500, seed = NULL, ...) {
  method <- check_choice(method)
  net <- object
  check_prediction(net, newdata, node)
  if (method == "lw") return(predict_weighted(net, newdata, node, prob, n, seed))
  reads <- if (method == "parents") net$parents[[node]] else setdiff(markov_blanket(net, node), node)
  absent <- setdiff(reads, names(newdata))
  if (length(absent)) abort("`newdata` has no column for: ", paste(absent, collapse = ", "), kind = "data")
  levels <- net$levels[[node]]
  r <- length(levels)
  N <- nrow(newdata)
  codes <- lapply(stats::setNames(reads, reads), function(v) level_codes(newdata[[v]], net$levels[[v]], v))
  # log P(node = k, blanket) up to a constant, per record and level.
  score <- matrix(0, N, r)
  family_log <- function(v, fixed) {
    # log P(v | parents) for each record, with `node` at level `fixed`.
    fam <- c(v, net$parents[[v]])
    p <- net$cpt[[v]]
    dims <- dim(p)
    index <- rep(0L, N)
    stride <- 1L
    for (k in seq_along(fam)) {
      x <- if (fam[k] == node) rep(fixed, N) else codes[[fam[k]]]
      index <- index + stride * (x - 1L)
      stride <- stride * dims[k]
    }
    log(as.vector(p)[index + 1L])
  }
  children <- net$nodes[vapply(net$parents, function(p) node %in% p, TRUE)]
  for (k in seq_len(r)) {
    score[, k] <- family_log(node, k)
    if (method == "exact") for (c in children) score[, k] <- score[, k] + family_log(c, k)
  }
  top <- score[, 1]
  for (k in seq_len(r)[-1]) top <- pmax(top, score[, k])
  post <- exp(score - top)
  post <- post / rowSums(post)
  # Rows whose reads are not all observed.
  observed_all <- if (length(codes)) Reduce(`&`, lapply(codes, Negate(is.na))) else rep(TRUE, N)
  holes <- which(!observed_all | is.nan(rowSums(post)))
  if (length(holes)) {
    observed <- setdiff(intersect(names(newdata), net$nodes), node)
    if (method == "parents") {
      marginal <- query(net, node)[[node]]
      post[holes, ] <- rep(marginal, each = length(holes))
    } else {
      for (i in holes) {
        row <- newdata[i, observed, drop = FALSE]
        keep <- observed[!is.na(unlist(lapply(row, as.character)))]
        ev <- lapply(row[keep], as.character)
        # Observations of probability zero predict nothing.
        post[i, ] <- tryCatch(query(net, node, ev)[[node]], error = function(e) NA)
      }
    }
  }
  colnames(post) <- levels
  out <- factor(levels[max.col(post, ties.method = "first")], levels = levels)
  if (prob) attr(out, "prob") <- post
  out
}

# Each row answered by likelihood weighting, row i on its own stream.
predict_weighted <- function(net, newdata, node, prob, n, seed) {
  observed <- setdiff(intersect(names(newdata), net$nodes), node)
  levels <- net$levels[[node]]
  streams <- with_seed(seed, floor(stats::runif(nrow(newdata)) * 2^31))
  post <- matrix(NA_real_, nrow(newdata), length(levels), dimnames = list(NULL, levels))
  for (i in seq_len(nrow(newdata))) {
    row <- lapply(newdata[i, observed, drop = FALSE], as.character)
    ev <- row[!vapply(row, is.na, TRUE)]
    post[i, ] <- tryCatch(query(net, node, ev, method = "lw", n = n, seed = streams[i])[[node]],
                          error = function(e) NA)
  }
  out <- factor(levels[max.col(post, ties.method = "first")], levels = levels)
  if (prob) attr(out, "prob") <- post
  out
}

#' @rdname predict.tarnwick_network
#' @export
predict.tarnwick_gaussian <- function(object, newdata, node, method = c("exact", "parents"),
                                      prob = FALSE, ...) {
  method <- check_choice(method)
  net <- object
  check_prediction(net, newdata, node)
  if (method == "parents") {
    pa <- net$parents[[node]]
    absent <- setdiff(pa, names(newdata))
    if (length(absent)) abort("`newdata` has no column for: ", paste(absent, collapse = ", "), kind = "data")
    b <- net$coefficients[[node]]
    return(drop(b[[1]] + as.matrix(newdata[pa]) %*% b[-1]))
  }
  others <- setdiff(intersect(names(newdata), net$nodes), node)
  x <- as.matrix(newdata[others])
  m <- gaussian_moments(net)
  out <- rep(NA_real_, nrow(x))
  # One regression on the observed nodes per pattern of missing values.
  pattern <- apply(is.na(x), 1, function(h) paste(which(h), collapse = ","))
  for (p in unique(pattern)) {
    rows <- which(pattern == p)
    o <- others[!is.na(x[rows[1], ])]
    if (!length(o)) {
      out[rows] <- m$mean[[node]]
      next
    }
    k <- solve(m$covariance[o, o, drop = FALSE], m$covariance[o, node])
    out[rows] <- m$mean[[node]] + drop(sweep(x[rows, o, drop = FALSE], 2, m$mean[o]) %*% k)
  }
  out
}

check_prediction <- function(net, newdata, node) {
  if (!is.character(node) || length(node) != 1 || !node %in% net$nodes)
    abort("`node` must name one node of the network")
  if (!is.data.frame(newdata)) abort("`newdata` must be a data frame")
}

# The node, its parents, its children and their other parents.
markov_blanket <- function(net, node) {
  children <- net$nodes[vapply(net$parents, function(p) node %in% p, TRUE)]
  unique(c(node, net$parents[[node]], children, unlist(net$parents[children])))
}

# 1-based codes of a column against a node's levels; NA where missing.
level_codes <- function(x, levels, v) {
  if (is.factor(x) && identical(levels(x), levels)) return(as.integer(x))
  x <- as.character(x)
  code <- match(x, levels)
  bad <- !is.na(x) & is.na(code)
  if (any(bad))
    abort("column `", v, "` of `newdata` has values the network lacks: ",
         paste(unique(x[bad]), collapse = ", "), kind = "data")
  code
}
