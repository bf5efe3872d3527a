#' The most probable explanation of the evidence
#'
#' With \code{target = NULL}, the most probable explanation (MPE): the
#' assignment of every unobserved node of a discrete network that is most
#' probable together with \code{evidence}. With \code{target}, the maximum
#' a posteriori (MAP) assignment of those nodes, the others summed out.
#' Exact, by max-product variable elimination over the network's tables
#' in log space (the summed nodes first, each in a greedy order of the
#' smallest product), and the assignment read back in reverse order; of
#' equally probable assignments the one of the earliest levels is taken.
#'
#' @param network A discrete network.
#' @param evidence A named list of observed levels.
#' @param target \code{NULL} for all unobserved nodes, or the nodes whose
#'   joint assignment is wanted.
#' @param max_cells The largest table the elimination may build.
#' @return A list with \code{assignment}, a named character vector of
#'   levels; \code{probability}, the probability of that assignment
#'   together with the evidence; and \code{posterior}, its probability given
#'   the evidence.
#' @examples
#' net <- asia_network()
#' most_probable(net, list(dysp = "yes", xray = "yes"))
#' most_probable(net, list(dysp = "yes"), target = c("tub", "lung", "bronc"))
#' @export
most_probable <- function(network, evidence = list(), target = NULL, max_cells = 2^24) {
  net <- check_model(network, "discrete")
  nodes <- net$nodes
  if (length(evidence)) check_conjunction(net, evidence, "evidence")
  free <- setdiff(nodes, names(evidence))
  if (is.null(target)) target <- free
  if (!is.character(target) || !length(target) || anyNA(target) || anyDuplicated(target))
    abort("`target` must name nodes, each once, or be NULL")
  unknown <- setdiff(target, nodes)
  if (length(unknown)) abort("unknown nodes in `target`: ", paste(unknown, collapse = ", "))
  if (length(intersect(target, names(evidence))))
    abort("nodes both asked about and observed: ", paste(intersect(target, names(evidence)), collapse = ", "))
  check_number(max_cells, "max_cells", "a number, 1 or more", lowest = 1, infinite = TRUE)
  card <- lengths(net$levels)
  observed <- vapply(names(evidence), function(v) match(as.character(evidence[[v]]), net$levels[[v]]), 1L)
  # Each table a factor over its free variables, in log space.
  factors <- lapply(nodes, function(v) {
    vars <- c(v, net$parents[[v]])
    f <- list(vars = vars, table = log(as.vector(net$cpt[[v]])))
    for (e in intersect(vars, names(evidence))) f <- restrict(f, e, observed[[e]], card)
    f
  })
  summed <- setdiff(free, target)
  remaining <- c(summed, target)
  traces <- list()
  while (length(remaining)) {
    pool <- if (any(remaining %in% summed)) intersect(remaining, summed) else remaining
    size <- vapply(pool, function(v) {
      scope <- unique(unlist(lapply(Filter(function(f) v %in% f$vars, factors), `[[`, "vars")))
      prod(card[scope])
    }, 1)
    v <- pool[which.min(size)]
    if (min(size) > max_cells)
      abort("the elimination would build a table of more than `max_cells` cells", kind = "unsupported")
    uses <- vapply(factors, function(f) v %in% f$vars, NA)
    product <- factor_product(factors[uses], card)
    out <- eliminate(product, v, card, max = !v %in% summed)
    if (!v %in% summed) traces[[v]] <- list(vars = product$vars, table = product$table)
    factors <- c(factors[!uses], list(out$factor))
    remaining <- setdiff(remaining, v)
  }
  log_best <- sum(vapply(factors, function(f) sum(f$table), 1))
  if (!is.finite(log_best)) abort("the evidence has probability zero under the network")
  # Back in reverse order: each node's best level given those read so far.
  assignment <- integer()
  for (v in rev(names(traces))) {
    t <- traces[[v]]
    others <- setdiff(t$vars, v)
    fixed <- c(assignment, observed)[others]
    codes <- lapply(seq_len(card[[v]]), function(k) {
      x <- c(fixed, stats::setNames(k, v))
      x[t$vars]
    })
    strides <- cumprod(c(1, card[t$vars]))[seq_along(t$vars)]
    score <- vapply(codes, function(x) t$table[sum((x - 1) * strides) + 1], 1)
    assignment[v] <- which.max(score)
  }
  assignment <- assignment[target]
  levels <- vapply(target, function(v) net$levels[[v]][assignment[[v]]], "")
  p_evidence <- if (length(evidence)) attr(discrete_query(net, free[1] %||% nodes[1], evidence), "evidence") else 1
  list(assignment = levels, probability = exp(log_best), posterior = exp(log_best) / p_evidence)
}

# Factor f with variable v fixed at level k (and dropped).
restrict <- function(f, v, k, card) {
  strides <- cumprod(c(1, card[f$vars]))[seq_along(f$vars)]
  j <- match(v, f$vars)
  total <- length(f$table)
  pos <- seq_len(total) - 1
  keep <- (pos %/% strides[j]) %% card[[v]] == k - 1
  list(vars = f$vars[-j], table = f$table[keep])
}

# The product (sum of logs) of factors over the union of their variables,
# the first variable varying fastest.
factor_product <- function(fs, card) {
  vars <- unique(unlist(lapply(fs, `[[`, "vars")))
  total <- prod(card[vars])
  pos <- seq_len(total) - 1
  strides <- cumprod(c(1, card[vars]))[seq_along(vars)]
  codes <- lapply(seq_along(vars), function(j) (pos %/% strides[j]) %% card[[vars[j]]])
  names(codes) <- vars
  table <- numeric(total)
  for (f in fs) {
    fs_strides <- cumprod(c(1, card[f$vars]))[seq_along(f$vars)]
    idx <- rep(1, total)
    for (j in seq_along(f$vars)) idx <- idx + codes[[f$vars[j]]] * fs_strides[j]
    table <- table + f$table[idx]
  }
  list(vars = vars, table = table)
}

# Factor f with v maxed (max = TRUE) or summed out, in log space.
eliminate <- function(f, v, card, max) {
  j <- match(v, f$vars)
  rest <- f$vars[-j]
  strides <- cumprod(c(1, card[f$vars]))[seq_along(f$vars)]
  pos <- seq_along(f$table) - 1
  rest_strides <- cumprod(c(1, card[rest]))[seq_along(rest)]
  key <- rep(0, length(pos))
  for (k in seq_along(rest)) {
    code <- (pos %/% strides[match(rest[k], f$vars)]) %% card[[rest[k]]]
    key <- key + code * rest_strides[k]
  }
  groups <- split(f$table, key)
  table <- if (max) vapply(groups, base::max, 1) else vapply(groups, function(x) {
    m <- base::max(x)
    if (!is.finite(m)) m else m + log(sum(exp(x - m)))
  }, 1)
  list(factor = list(vars = rest, table = unname(table[order(as.numeric(names(groups)))])))
}
