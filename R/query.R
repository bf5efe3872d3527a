#' Ask a fitted network a question
#'
#' The posterior distribution of \code{target} given \code{evidence}:
#' exact, by variable elimination in compiled code for discrete networks
#' (only the ancestors of the targets and of the observed nodes take part;
#' the others are eliminated in a greedy min-fill order), and in closed
#' form for Gaussian networks (the conditional distribution of the
#' multivariate normal the network defines).
#'
#' @param network A discrete network (\code{\link{read_bif}},
#'   \code{\link{fit_network}}, \code{\link{asia_network}}), a Gaussian
#'   one (\code{\link{fit_network}} on numeric data) or a conditional
#'   Gaussian one (on factors and numeric columns).
#' @param target The names of the nodes asked about (not observed).
#' @param evidence A named list of observed values: levels (as strings) of
#'   discrete nodes, numbers for Gaussian nodes.
#' @param type \code{"marginal"} for each target's own distribution,
#'   \code{"joint"} for their joint distribution.
#' @param method \code{"exact"}, or \code{"lw"} for likelihood weighting
#'   (discrete networks): \code{n} records drawn node by node in compiled
#'   code, each observed node set to its level and the record weighted by
#'   that level's probability given its parents; for networks too large
#'   for exact answers. With a seed, the answer is the same for any number
#'   of threads.
#' @param n Records drawn by likelihood weighting.
#' @param seed A seed for likelihood weighting, or \code{NULL} to draw on
#'   the session's stream.
#' @param threads Threads for likelihood weighting, as for
#'   \code{\link{hill_climb}}.
#' @param max_cells The largest table the elimination may build; a query
#'   that would need more is refused (use \code{method = "lw"}).
#' @param intervention \code{NULL}, or a named list of values at which
#'   nodes are set from outside (the do-operator): the question is asked of
#'   \code{\link{intervene}(network, intervention)}, so that the answer is
#'   causal (Pearl, 2009) where \code{evidence} is observational.
#' @return Discrete: for \code{"marginal"}, a named list of probability
#'   vectors, one per target, named by level; for \code{"joint"}, an array
#'   over the targets' levels. Gaussian: a list with \code{mean} and
#'   \code{covariance} (\code{"joint"}) or \code{sd} (\code{"marginal"}).
#'   Either way with the attribute \code{evidence}: the probability of the
#'   evidence (discrete; an estimate with \code{"lw"}) or its log density
#'   (Gaussian). With \code{"lw"}, also \code{se}, the Monte Carlo standard
#'   error of each probability (shaped as the answer), and
#'   \code{effective}, the effective number of records. A conditional
#'   Gaussian network (factors and numeric nodes) answers marginal queries,
#'   a named list with, per target, its level probabilities (a factor) or
#'   \code{c(mean, sd)} (a numeric node). Exactly: each configuration of
#'   the factors that are parents of the numeric nodes involved is weighted
#'   by its probability with the observed factors (elimination) times the
#'   density of the numeric evidence in that configuration's Gaussian
#'   network; a numeric target is then a mixture of normals, given as
#'   attribute \code{components} (weight, mean, sd), and the list's
#'   attribute \code{evidence} is the log of the evidence's probability
#'   times its density. By likelihood weighting (\code{method = "lw"}, in
#'   R), each answer has its standard errors as attribute \code{se}, and
#'   the list has \code{effective}.
#' @examples
#' net <- asia_network()
#' query(net, "lung", list(smoke = "yes", xray = "yes"))
#' query(net, c("tub", "lung"), list(dysp = "yes"), type = "joint")
#' query(net, "lung", list(smoke = "yes", xray = "yes"), method = "lw", n = 1e4, seed = 1)
#' @export
query <- function(network, target, evidence = list(), type = c("marginal", "joint"),
                  method = c("exact", "lw"), n = 1e5, seed = NULL, threads = NULL,
                  max_cells = 2^27, intervention = NULL) {
  UseMethod("query")
}

#' @export
query.default <- function(network, target, evidence = list(), type = c("marginal", "joint"),
                          method = c("exact", "lw"), n = 1e5, seed = NULL, threads = NULL,
                          max_cells = 2^27, intervention = NULL) {
  network <- as_model(network)
  if (!is_model(network)) check_model(network)
  query(network, target, evidence, type, method, n, seed, threads, max_cells, intervention)
}

#' @export
query.tarnwick_network <- function(network, target, evidence = list(),
                                   type = c("marginal", "joint"), method = c("exact", "lw"),
                                   n = 1e5, seed = NULL, threads = NULL, max_cells = 2^27,
                                   intervention = NULL) {
  network <- intervened(network, intervention)
  type <- check_choice(type)
  method <- check_choice(method)
  network <- check_model(network, "discrete")
  check_question(network, target, evidence, max_cells)
  if (method == "lw") check_draws(n)
  discrete_query(network, target, evidence, type, method, n, seed, threads, max_cells)
}

#' @export
query.tarnwick_gaussian <- function(network, target, evidence = list(),
                                    type = c("marginal", "joint"), method = c("exact", "lw"),
                                    n = 1e5, seed = NULL, threads = NULL, max_cells = 2^27,
                                    intervention = NULL) {
  network <- intervened(network, intervention)
  type <- check_choice(type)
  if (check_choice(method) == "lw")
    abort("likelihood weighting answers discrete networks; a Gaussian network's answers are ",
          "exact (method = \"exact\")", kind = "unsupported")
  network <- check_model(network, "gaussian")
  check_question(network, target, evidence, max_cells)
  gaussian_query(network, target, evidence, type)
}

#' @export
query.tarnwick_mixed <- function(network, target, evidence = list(),
                                 type = c("marginal", "joint"), method = c("exact", "lw"),
                                 n = 1e5, seed = NULL, threads = NULL, max_cells = 2^27,
                                 intervention = NULL) {
  network <- intervened(network, intervention)
  type <- check_choice(type)
  method <- check_choice(method)
  network <- check_model(network, "mixed")
  check_question(network, target, evidence, max_cells)
  if (type == "joint")
    abort("a conditional Gaussian network answers marginal queries (type = \"marginal\")",
          kind = "unsupported")
  check_mixed_evidence(network, evidence)
  if (method == "exact") return(mixed_exact(network, target, evidence, max_cells))
  check_draws(n)
  with_seed(seed, mixed_weighting(network, target, evidence, n))
}

# The evidence of a query of a conditional Gaussian network: one level of
# each observed factor, one number of each observed numeric node.
check_mixed_evidence <- function(net, evidence) {
  for (v in names(evidence)) {
    x <- evidence[[v]]
    ok <- length(x) == 1 && !is.na(x) && if (net$discrete[[v]])
      (is.character(x) || is.factor(x)) && as.character(x) %in% net$levels[[v]] else
        is.numeric(x) && is.finite(x)
    if (!ok)
      abort("the evidence on `", v, "` must be one ", if (net$discrete[[v]])
        paste0("of its levels (", paste(net$levels[[v]], collapse = ", "), ")") else "number")
  }
}

# The exact answer of a conditional Gaussian network. Only the ancestors of
# the targets and the observed nodes take part. Given every discrete
# parent of their numeric nodes (`ds`), those nodes are a Gaussian network:
# each configuration of `ds` and the discrete targets (`J`, not observed)
# is weighted by its probability with the observed factors (elimination
# over the discrete part, which no numeric node is a parent of) times the
# density of the numeric evidence in that configuration's Gaussian. A
# factor's answer is its weighted levels; a numeric target's is the
# mixture of its conditional normals over the configurations, reported by
# its mean and sd, with the mixture's components (weight, mean, sd) as
# attribute "components". The list's attribute "evidence" is the log of
# the evidence's probability times its density.
mixed_exact <- function(net, target, evidence, max_cells) {
  nodes <- net$nodes
  disc <- net$discrete
  keep <- c(target, names(evidence))
  repeat {
    more <- setdiff(unlist(net$parents[keep], use.names = FALSE), keep)
    if (!length(more)) break
    keep <- c(keep, more)
  }
  keep <- nodes[nodes %in% keep]
  cont <- keep[!disc[keep]]
  ed <- intersect(names(evidence), keep[disc[keep]])
  ec <- intersect(names(evidence), cont)
  ds <- unique(unlist(lapply(cont, function(v) {
    pa <- net$parents[[v]]
    pa[disc[pa]]
  }), use.names = FALSE))
  J <- setdiff(unique(c(intersect(target, keep[disc[keep]]), ds)), ed)
  dn <- nodes[disc]
  dnet <- new_network(dn, net$levels[dn], net$parents[dn], net$cpt[dn])
  if (prod(lengths(net$levels[J])) > 2^16)
    abort("the exact answer weighs more than 2^16 configurations of the factors; use ",
          "method = \"lw\"", kind = "unsupported")
  codes <- lapply(stats::setNames(ed, ed), function(v) match(as.character(evidence[[v]]), net$levels[[v]]))
  if (length(J)) {
    joint <- discrete_query(dnet, J, evidence[ed], type = "joint", max_cells = max_cells)
    grid <- expand.grid(lapply(net$levels[J], seq_along), KEEP.OUT.ATTRS = FALSE)
    log_p <- log(as.vector(joint)) + log(attr(joint, "evidence"))
  } else {
    grid <- data.frame(row.names = 1L)
    log_p <- if (length(ed))
      log(discrete_query(dnet, ed, type = "joint", max_cells = max_cells)[matrix(unlist(codes), 1)])
      else 0
  }
  tc <- intersect(target, cont)
  components <- vector("list", nrow(grid))
  for (k in seq_len(nrow(grid))) {
    if (!length(cont) || log_p[k] == -Inf) next
    at <- c(codes, as.list(grid[k, , drop = FALSE]))
    coefficients <- list()
    sd <- numeric(length(cont))
    for (j in seq_along(cont)) {
      v <- cont[j]
      config <- parent_configuration(net, v, at)
      coefficients[[j]] <- net$coefficients[[v]][config, ]
      sd[j] <- net$sd[[v]][config]
    }
    if (anyNA(sd)) {
      log_p[k] <- -Inf
      next
    }
    parents <- lapply(cont, function(v) {
      pa <- net$parents[[v]]
      pa[!disc[pa]]
    })
    gauss <- list(nodes = cont, parents = parents, coefficients = coefficients, sd = sd)
    answer <- gaussian_query(gauss, if (length(tc)) tc else cont[1], evidence[ec], "marginal")
    log_p[k] <- log_p[k] + attr(answer, "evidence")
    components[[k]] <- answer
  }
  if (all(log_p == -Inf)) abort("the evidence has probability zero under the network")
  w <- exp(log_p - max(log_p))
  w <- w / sum(w)
  out <- lapply(stats::setNames(target, target), function(v) {
    if (disc[[v]]) {
      levels <- net$levels[[v]]
      return(stats::setNames(vapply(seq_along(levels), function(l) sum(w[grid[[v]] == l]), 1),
                             levels))
    }
    live <- which(w > 0)
    m <- vapply(live, function(k) components[[k]]$mean[[v]], 1)
    s <- vapply(live, function(k) components[[k]]$sd[[v]], 1)
    mean <- sum(w[live] * m)
    structure(c(mean = mean, sd = sqrt(max(sum(w[live] * (s^2 + m^2)) - mean^2, 0))),
              components = data.frame(weight = w[live], mean = m, sd = s))
  })
  structure(out, evidence = max(log_p) + log(sum(exp(log_p - max(log_p)))))
}

# Likelihood weighting on a conditional Gaussian network: `n` records drawn
# in a topological order with the evidence fixed, each weighted by the
# probability or density of its evidence given its parents. A discrete
# target's answer is its weighted level frequencies, a continuous one's
# its weighted mean and sd; each with the standard errors of the
# estimates (by the delta method of a ratio estimator), and the effective
# number of draws as attribute "effective".
mixed_weighting <- function(net, target, evidence, n) {
  nodes <- net$nodes
  values <- list()
  log_w <- rep(0, n)
  for (j in topological_order(adjacency(net))) {
    v <- nodes[j]
    if (!is.null(evidence[[v]])) {
      values[[v]] <- if (net$discrete[[v]])
        rep(match(as.character(evidence[[v]]), net$levels[[v]]), n) else rep(evidence[[v]], n)
      log_w <- log_w + mixed_family_log(net, v, values)
      next
    }
    if (net$discrete[[v]]) {
      config <- parent_configuration(net, v, if (length(values)) values else list(rep(0, n)))
      p <- matrix(net$cpt[[v]], nrow = length(net$levels[[v]]))
      cum <- apply(p, 2, cumsum)
      if (!is.matrix(cum)) cum <- matrix(cum, nrow = 1)
      values[[v]] <- pmin(1L + rowSums(stats::runif(n) > t(cum)[config, , drop = FALSE]), nrow(p))
    } else {
      at <- regression_at(net, v, c(values, list(rep(0, n))))
      if (anyNA(at$sd)) abort("`", v, "` has no regression for a configuration of its ",
                              "discrete parents that was drawn", kind = "data")
      values[[v]] <- at$mean + at$sd * stats::rnorm(n)
    }
  }
  if (all(log_w == -Inf)) abort("the evidence has probability zero under the network")
  w <- exp(log_w - max(log_w))
  total <- sum(w)
  ratio_se <- function(y) {
    est <- sum(w * y) / total
    sqrt(sum((w * (y - est))^2)) / total
  }
  out <- lapply(stats::setNames(target, target), function(v) {
    x <- values[[v]]
    if (net$discrete[[v]]) {
      levels <- net$levels[[v]]
      p <- vapply(seq_along(levels), function(k) sum(w[x == k]) / total, 1)
      se <- vapply(seq_along(levels), function(k) ratio_se(x == k), 1)
      return(structure(stats::setNames(p, levels), se = stats::setNames(se, levels)))
    }
    mean <- sum(w * x) / total
    sd <- sqrt(sum(w * (x - mean)^2) / total)
    structure(c(mean = mean, sd = sd), se = c(mean = ratio_se(x)))
  })
  structure(out, effective = total^2 / sum(w^2))
}

# The targets and evidence of a query, checked against the network.
check_question <- function(network, target, evidence, max_cells) {
  nodes <- network$nodes
  if (!is.character(target) || !length(target) || anyNA(target) || anyDuplicated(target))
    abort("`target` must name one node or more, each once")
  unknown <- setdiff(target, nodes)
  if (length(unknown)) abort("unknown nodes in `target`: ", paste(unknown, collapse = ", "))
  if (!is.list(evidence) || (length(evidence) && (is.null(names(evidence)) ||
      any(!nzchar(names(evidence))) || anyDuplicated(names(evidence)))))
    abort("`evidence` must be a named list of observed values")
  unknown <- setdiff(names(evidence), nodes)
  if (length(unknown)) abort("unknown nodes in `evidence`: ", paste(unknown, collapse = ", "))
  both <- intersect(target, names(evidence))
  if (length(both)) abort("nodes both asked about and observed: ", paste(both, collapse = ", "))
  check_number(max_cells, "max_cells", "a number, 1 or more", lowest = 1, infinite = TRUE)
}

# A query of a discrete network whose arguments are checked.
discrete_query <- function(network, target, evidence = list(), type = "marginal",
                           method = "exact", n = 1e5, seed = NULL, threads = NULL,
                           max_cells = 2^27) {
  nodes <- network$nodes
  observed <- rep(-1L, length(nodes))
  for (v in names(evidence)) {
    x <- evidence[[v]]
    if (is.factor(x)) x <- as.character(x)
    level <- if (length(x) == 1 && is.character(x)) match(x, network$levels[[v]]) else NA
    if (is.na(level))
      abort("the evidence on `", v, "` must be one of its levels: ",
           paste(network$levels[[v]], collapse = ", "))
    observed[match(v, nodes)] <- level - 1L
  }
  tables <- network_tables(network)
  ask <- function(t) native("tarnwick_query", tables$levels, tables$parents, tables$sizes,
                           tables$cpt, match(t, nodes) - 1L, observed, as.double(max_cells))
  if (method == "lw") {
    if (!is.numeric(n) || length(n) != 1 || is.na(n) || n < 1 || n != round(n) || !is.finite(n))
      abort("`n` must be a whole number of records, 1 or more")
    threads <- thread_count(threads)
    # The compiled stream is seeded from R's, so set.seed() governs it.
    stream <- with_seed(seed, floor(stats::runif(1) * 2^31) * 2^21 + floor(stats::runif(1) * 2^21))
    ask <- function(t) native("tarnwick_weighted_query", tables$levels, tables$parents,
                             tables$sizes, tables$cpt, match(t, nodes) - 1L, observed,
                             as.double(n), stream, threads)
  }
  if (type == "joint") {
    r <- ask(target)
    shape <- function(x) array(x, lengths(network$levels[target]), network$levels[target])
    out <- structure(shape(r$joint), evidence = r$evidence)
    if (method == "lw") {
      attr(out, "se") <- shape(r$se)
      attr(out, "effective") <- r$effective
    }
    return(out)
  }
  answers <- lapply(target, ask)
  named <- function(field) {
    out <- lapply(seq_along(target), function(k)
      stats::setNames(answers[[k]][[field]], network$levels[[target[k]]]))
    stats::setNames(out, target)
  }
  out <- structure(named("joint"), evidence = answers[[1]]$evidence)
  if (method == "lw") {
    attr(out, "se") <- named("se")
    attr(out, "effective") <- answers[[1]]$effective
  }
  out
}

# The network as the compiled code reads it: level counts, 0-based
# parents, and the tables as they are (the compiled code scales each
# distribution to sum to 1: BIF files give probabilities to a few digits,
# whose sums miss 1 by up to 1e-6, and a query answers for the
# distributions they stand for).
network_tables <- function(network) {
  nodes <- network$nodes
  cpt <- unname(network$cpt[nodes])
  if (!all(vapply(cpt, is.double, TRUE))) cpt <- lapply(cpt, as.double)
  parents <- network$parents[nodes]
  # Every node's parents one after another, and how many each has.
  list(levels = unname(lengths(network$levels[nodes])),
       parents = match(unlist(parents, use.names = FALSE), nodes),
       sizes = unname(lengths(parents)), cpt = cpt)
}

# The conditional normal distribution of `target` given `evidence`, from
# the joint mean and covariance the regressions define.
gaussian_query <- function(network, target, evidence, type) {
  nodes <- network$nodes
  n <- length(nodes)
  for (v in names(evidence)) {
    x <- evidence[[v]]
    if (!is.numeric(x) || length(x) != 1 || !is.finite(x))
      abort("the evidence on `", v, "` must be one finite number")
  }
  m <- gaussian_moments(network)
  mu <- m$mean
  S <- m$covariance
  e <- names(evidence)
  t <- target
  if (length(e)) {
    x <- unlist(evidence)[e]
    K <- S[t, e, drop = FALSE] %*% solve(S[e, e, drop = FALSE])
    mean <- mu[t] + drop(K %*% (x - mu[e]))
    cov <- S[t, t, drop = FALSE] - K %*% S[e, t, drop = FALSE]
    dev <- x - mu[e]
    See <- S[e, e, drop = FALSE]
    logdens <- -0.5 * (length(e) * log(2 * pi) + as.numeric(determinant(See)$modulus) +
                         drop(t(dev) %*% solve(See, dev)))
  } else {
    mean <- mu[t]
    cov <- S[t, t, drop = FALSE]
    logdens <- 0
  }
  out <- if (type == "joint") list(mean = mean, covariance = cov) else
    list(mean = mean, sd = sqrt(pmax(diag(cov), 0)))
  structure(out, evidence = logdens)
}

# The mean and covariance of the multivariate normal distribution of a
# Gaussian network: x = b0 + B'x + e, so x = (I - B')^-1 (b0 + e).
gaussian_moments <- function(network) {
  nodes <- network$nodes
  n <- length(nodes)
  B <- matrix(0, n, n, dimnames = list(nodes, nodes))
  b0 <- numeric(n)
  for (j in seq_len(n)) {
    b <- network$coefficients[[j]]
    b0[j] <- b[[1]]
    B[network$parents[[j]], j] <- b[-1]
  }
  A <- solve(diag(n) - t(B))
  mu <- stats::setNames(drop(A %*% b0), nodes)
  S <- A %*% diag(network$sd^2, n) %*% t(A)
  dimnames(S) <- list(nodes, nodes)
  list(mean = mu, covariance = S)
}
