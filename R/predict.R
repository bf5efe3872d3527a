#' Predict a node from the other values of each record
#'
#' For each row of \code{newdata}, the most probable level of \code{target}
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
#' @param target The name of the node to predict.
#' @param type \code{"class"} (default) for the most probable level, or
#'   \code{"prob"} for the posterior probabilities of every level (discrete
#'   targets).
#' @param method \code{"exact"}, \code{"parents"} or \code{"lw"} (discrete
#'   networks).
#' @param n With \code{"lw"}, the records drawn for each row.
#' @param seed With \code{"lw"}, a seed, or \code{NULL} for the session's
#'   stream.
#' @param threads With \code{"lw"}, threads for each row's draws, as for
#'   \code{\link{hill_climb}}; the answer is the same for any number.
#' @param ... Not used, but for the deprecated \code{node} (now
#'   \code{target}) and \code{prob} (now \code{type = "prob"}; with
#'   \code{prob = TRUE} the classes come back with the probabilities as
#'   their attribute \code{prob}, as before).
#' @return With \code{type = "class"}, a factor with the node's levels
#'   (discrete), or a numeric vector (Gaussian), one value per row of
#'   \code{newdata}; with \code{type = "prob"}, a matrix of probabilities
#'   with a row per row of \code{newdata} and a column per level.
#' @examples
#' net <- asia_network()
#' d <- sample_network(net, 10, seed = 1)
#' predict(net, d, "lung")
#' predict(net, d, "lung", type = "prob", method = "parents")
#' @export
predict.tarnwick_network <- function(object, newdata, target, type = c("class", "prob"),
                                     method = c("exact", "parents", "lw"), n = 500, seed = NULL,
                                     threads = NULL, ...) {
  old <- old_prediction(list(...), if (!missing(target)) target, type, method)
  node <- old$target
  type <- old$type
  method <- old$method
  net <- check_model(object, "discrete")
  check_prediction(net, newdata, node)
  if (method == "lw") check_draws(n)
  if (method == "parents" && type == "class" && !isTRUE(old$legacy))
    return(predict_from_parents(net, newdata, node))
  post <- if (method == "lw") predict_weighted(net, newdata, node, n, seed, threads) else
    predict_posterior(net, newdata, node, method)
  levels <- net$levels[[node]]
  unknown <- sum(is.na(post[, 1]))
  if (unknown > 0)
    warn(unknown, if (unknown == 1) " row has" else " rows have",
         " evidence of probability zero under the network; predicted NA")
  out <- factor(levels[max.col(post, ties.method = "first")], levels = levels)
  if (type == "class") return(out)
  if (isTRUE(old$legacy)) return(structure(out, prob = post))
  post
}

# The posterior of `node` in each row of `newdata`, a matrix with a column
# per level, from its parents alone or its whole observed row.
predict_posterior <- function(net, newdata, node, method) {
  reads <- if (method == "parents") net$parents[[node]] else setdiff(blanket_of(net, node), node)
  absent <- setdiff(reads, names(newdata))
  if (length(absent)) abort("`newdata` has no column for: ", paste(absent, collapse = ", "), kind = "data")
  levels <- net$levels[[node]]
  r <- length(levels)
  N <- nrow(newdata)
  codes <- lapply(stats::setNames(reads, reads), function(v) level_codes(newdata[[v]], net$levels[[v]], v))
  # P(node | blanket) per record and level, as the normalised product of
  # the node's table and (exact) its children's, in compiled code.
  children <- if (method == "exact") net$nodes[vapply(net$parents, function(p) node %in% p, TRUE)]
  families <- c(node, children)
  positions <- lapply(families, function(v) {
    fam <- c(v, net$parents[[v]])
    at <- match(fam, reads)
    at[fam == node] <- 0L
    as.integer(at)
  })
  post <- native("tarnwick_family_posterior", unname(net$cpt[families]), positions, unname(codes),
                 as.integer(r), as.integer(N))
  # Rows whose reads are not all observed.
  holes <- which(is.nan(rowSums(post)))
  if (length(holes)) {
    observed <- setdiff(intersect(names(newdata), net$nodes), node)
    if (method == "parents") {
      marginal <- discrete_query(net, node)[[node]]
      post[holes, ] <- rep(marginal, each = length(holes))
    } else {
      for (i in holes) {
        row <- newdata[i, observed, drop = FALSE]
        keep <- observed[!is.na(unlist(lapply(row, as.character)))]
        ev <- lapply(row[keep], as.character)
        # Observations of probability zero predict nothing.
        post[i, ] <- tryCatch(discrete_query(net, node, ev)[[node]], tarnwick_error = function(e) NA)
      }
    }
  }
  colnames(post) <- levels
  post
}

# The most probable level of `node` given its parents in each row of
# `newdata` (the first of ties): its table's answer for each parent
# configuration, read off once, indexed by the rows' configurations. Rows
# with a parent missing take the node's marginal's most probable level.
predict_from_parents <- function(net, newdata, node) {
  pa <- net$parents[[node]]
  absent <- setdiff(pa, names(newdata))
  if (length(absent)) abort("`newdata` has no column for: ", paste(absent, collapse = ", "), kind = "data")
  levels <- net$levels[[node]]
  p <- matrix(net$cpt[[node]], nrow = length(levels))
  best <- max.col(t(p), ties.method = "first")
  config <- rep(1L, nrow(newdata))
  stride <- 1L
  for (u in pa) {
    config <- config + (level_codes(newdata[[u]], net$levels[[u]], u) - 1L) * stride
    stride <- stride * length(net$levels[[u]])
  }
  out <- best[config]
  holes <- is.na(out)
  if (any(holes))
    out[holes] <- which.max(discrete_query(net, node)[[node]])
  structure(out, levels = levels, class = "factor")
}

# Each row answered by likelihood weighting, row i on its own stream.
predict_weighted <- function(net, newdata, node, n, seed, threads) {
  observed <- setdiff(intersect(names(newdata), net$nodes), node)
  levels <- net$levels[[node]]
  streams <- with_seed(seed, floor(stats::runif(nrow(newdata)) * 2^31))
  post <- matrix(NA_real_, nrow(newdata), length(levels), dimnames = list(NULL, levels))
  for (i in seq_len(nrow(newdata))) {
    row <- lapply(newdata[i, observed, drop = FALSE], as.character)
    ev <- row[!vapply(row, is.na, TRUE)]
    post[i, ] <- tryCatch(discrete_query(net, node, ev, method = "lw", n = n, seed = streams[i],
                                         threads = threads)[[node]],
                          tarnwick_error = function(e) NA)
  }
  post
}

#' @rdname predict.tarnwick_network
#' @export
predict.tarnwick_gaussian <- function(object, newdata, target, type = c("class", "prob"),
                                      method = c("exact", "parents"), ...) {
  old <- old_prediction(list(...), if (!missing(target)) target, type, method)
  node <- old$target
  method <- old$method
  if (old$type == "prob")
    abort("type = \"prob\" gives the probabilities of a discrete target; a Gaussian network ",
          "predicts conditional means (type = \"class\")", kind = "unsupported")
  net <- check_model(object, "gaussian")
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

# The arguments of predict(), with the names of earlier versions: `node`
# for `target`, `prob` for `type`, and a method given as the fourth
# argument, where `type` now stands. Returns list(target, type, method,
# legacy), `legacy` TRUE where `prob = TRUE` asked for the old form.
old_prediction <- function(dots, target, type, method) {
  methods <- eval(formals(sys.function(sys.parent()))$method)
  if (!is.null(dots$node)) {
    deprecated("`node`", "`target`")
    target <- dots$node
  }
  if (is.character(type) && length(type) == 1 && type %in% methods) {
    deprecated("the prediction method as the fourth argument", "`method =`")
    method <- type
    type <- "class"
  }
  legacy <- NULL
  if (!is.null(dots$prob)) {
    deprecated("`prob`", "`type = \"prob\"`")
    legacy <- check_flag(dots$prob, "prob")
    type <- if (legacy) "prob" else "class"
  }
  if (is.null(target)) abort("`target` must name one node of the network")
  list(target = target, type = check_choice(type, c("class", "prob"), "type"),
       method = check_choice(method, methods, "method"), legacy = legacy)
}

check_prediction <- function(net, newdata, node) {
  if (!is.character(node) || length(node) != 1 || !node %in% net$nodes)
    abort("`target` must name one node of the network")
  if (!is.data.frame(newdata)) abort("`newdata` must be a data frame")
}



#' @rdname predict.tarnwick_network
#' @export
predict.tarnwick_mixed <- function(object, newdata, target, type = c("class", "prob"),
                                   method = c("exact", "parents"), ...) {
  type <- check_choice(type)
  method <- check_choice(method)
  net <- check_model(object, "mixed")
  if (missing(target)) target <- NULL
  check_prediction(net, newdata, target)
  discrete <- net$discrete[[target]]
  if (!discrete && type == "prob")
    abort("type = \"prob\" gives the probabilities of a discrete target; `", target, "` is ",
          "continuous and is predicted by its conditional mean (type = \"class\")",
          kind = "unsupported")
  reads <- if (method == "parents") net$parents[[target]] else
    setdiff(blanket_of(net, target), target)
  children <- if (method == "exact")
    net$nodes[vapply(net$parents, function(p) target %in% p, TRUE)]
  values <- mixed_values(net, newdata, reads, "newdata")
  N <- nrow(newdata)
  unread <- if (length(reads)) !do.call(stats::complete.cases, unname(values[reads])) else rep(FALSE, N)
  if (any(unread))
    warn(sum(unread), if (sum(unread) == 1) " row misses" else " rows miss",
         " values the prediction reads (", paste(reads, collapse = ", "), "); predicted NA")
  if (discrete && method == "parents") {
    # The target's table, read at each row's configuration of its parents.
    levels <- net$levels[[target]]
    table <- t(matrix(net$cpt[[target]], nrow = length(levels)))
    config <- parent_configuration(net, target, values)
    if (type == "prob") {
      post <- table[config, , drop = FALSE]
      colnames(post) <- levels
      return(post)
    }
    best <- max.col(table, ties.method = "first")[config]
    return(structure(best, levels = levels, class = "factor"))
  }
  if (discrete) {
    levels <- net$levels[[target]]
    score <- matrix(0, N, length(levels), dimnames = list(NULL, levels))
    for (k in seq_along(levels)) {
      values[[target]] <- rep(k, N)
      score[, k] <- mixed_family_log(net, target, values)
      if (method == "exact") for (c in children) score[, k] <- score[, k] + mixed_family_log(net, c, values)
    }
    top <- score[, 1]
    for (k in seq_len(ncol(score))[-1]) top <- pmax(top, score[, k])
    post <- exp(score - top)
    post <- post / rowSums(post)
    post[unread, ] <- NA
    impossible <- sum(!unread & is.na(post[, 1]))
    if (impossible > 0)
      warn(impossible, if (impossible == 1) " row has" else " rows have",
           " evidence of probability zero under the network; predicted NA")
    if (type == "prob") return(post)
    out <- factor(levels[max.col(replace(post, is.na(post), 0), ties.method = "first")],
                  levels = levels)
    out[is.na(post[, 1])] <- NA
    return(out)
  }
  if (method == "parents" && length(reads)) {
    pa <- net$parents[[target]]
    dp <- pa[net$discrete[pa]]
    out <- native("tarnwick_mixed_mean", net$coefficients[[target]], unname(values[dp]),
                  lengths(net$levels[dp]), unname(values[setdiff(pa, dp)]))
    out[unread] <- NA
    return(out)
  }
  # A continuous target: its regression, and with method "exact" the
  # product of that normal density with its children's, a normal in the
  # target whose mean is the prediction.
  values[[target]] <- rep(0, N)
  prior <- regression_at(net, target, values)
  precision <- 1 / prior$sd^2
  weighted <- prior$mean * precision
  if (method == "exact") for (c in children) {
    at <- regression_at(net, c, values, target)
    precision <- precision + at$slope^2 / at$sd^2
    weighted <- weighted + at$slope * (values[[c]] - at$mean) / at$sd^2
  }
  out <- unname(weighted / precision)
  out[unread] <- NA
  out
}
