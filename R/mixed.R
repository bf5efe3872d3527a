# Conditional linear Gaussian networks over factors and numeric columns:
# a discrete node has discrete parents only; a continuous node is, in each
# configuration of its discrete parents, a linear regression on its
# continuous parents.

# The columns the compiled code reads (factor codes as they are, numeric
# columns as doubles) and their level counts (-1 for numeric).
mixed_columns <- function(data) {
  lapply(data, function(x) if (is.factor(x)) x else as.double(x))
}
mixed_levels <- function(data) column_levels(data)

# The arcs from a continuous to a discrete node, as arc rows (arc_index()).
continuous_to_discrete_arcs <- function(data) {
  discrete <- vapply(data, is.factor, TRUE)
  arc_rows(rep(which(!discrete), each = sum(discrete)), rep(which(discrete), sum(!discrete)),
           length(data))
}

# Stops when the structure `a` (an adjacency matrix; for check_mixed_rows
# arc rows, arc_index()) has an arc a conditional Gaussian network cannot
# hold; `what` names the structure in the message.
check_mixed_arcs <- function(a, data, what) check_mixed_rows(cells_by_row(a != 0), data, what)
check_mixed_rows <- function(a, data, what) {
  discrete <- vapply(data, is.factor, TRUE)
  wrong <- a[!discrete[a[, 1]] & discrete[a[, 2]], , drop = FALSE]
  if (nrow(wrong))
    abort("`", what, "` has arcs from continuous to discrete nodes, which a conditional ",
         "Gaussian network cannot hold: ", arc_text(wrong, names(data)))
}

# The parameters of a conditional Gaussian network: discrete nodes' tables
# as fit_network() fits them; for each continuous node, one least-squares
# regression on its continuous parents per configuration of its discrete
# parents. `parents`: 1-based columns per node.
fit_mixed <- function(data, parents, method, iss) {
  nodes <- names(data)
  discrete <- vapply(data, is.factor, TRUE)
  names(discrete) <- nodes
  d <- which(discrete)
  levels <- lapply(data, levels)
  cpt <- vector("list", length(nodes))
  coefficients <- vector("list", length(nodes))
  sd <- vector("list", length(nodes))
  names(cpt) <- names(coefficients) <- names(sd) <- nodes
  if (length(d)) {
    fitted <- native("tarnwick_fit_tables", data[d], level_counts(data[d]), seq_along(d) - 1L,
                     lapply(parents[d], function(p) as.integer(match(p, d) - 1L)),
                     method == "bayes", as.double(iss), nodes[d], unname(levels[d]))
    cpt[d] <- fitted$tables
  }
  numeric <- which(!discrete)
  fitted <- native("tarnwick_fit_mixed", mixed_columns(data), level_counts(data), numeric - 1L,
                   lapply(parents[numeric], function(p) as.integer(p - 1L)))
  for (k in seq_along(numeric)) {
    j <- numeric[k]
    pa <- parents[[j]]
    dp <- pa[discrete[pa]]
    f <- fitted[[k]]
    if (f$collinear > 0)
      abort("the continuous parents of `", nodes[j], "` are collinear in `data` where ",
            configuration_label(configurations(levels[dp])[f$collinear, , drop = FALSE]),
            ": its regression has no single solution", kind = "data")
    b <- f$coefficients
    s <- f$sd
    dimnames(b) <- list(configuration_names_of(levels[dp]), c("(Intercept)", nodes[pa[!discrete[pa]]]))
    names(s) <- rownames(b)
    coefficients[[j]] <- b
    sd[[j]] <- s
  }
  new_mixed(nodes, discrete, stats::setNames(lapply(parents, function(p) nodes[p]), nodes),
            levels[d], cpt[d],
            coefficients[!discrete], sd[!discrete], nrow(data), check = FALSE)
}

# Every configuration of the factors whose levels are `levels` (a named
# list), the first varying fastest, as a data frame (one empty row for no
# factors).
configurations <- function(levels) {
  if (!length(levels)) return(data.frame(row.names = 1L))
  expand.grid(levels, KEEP.OUT.ATTRS = FALSE, stringsAsFactors = FALSE)
}
# Each record's row in configurations() of the factors `data`.
configuration_of <- function(data) {
  data <- unclass(data)
  k <- 1L
  step <- 1L
  for (x in data) {
    k <- k + (as.integer(x) - 1L) * step
    step <- step * length(attr(x, "levels"))
  }
  k
}
configuration_label <- function(row) {
  if (!ncol(row)) return("")
  paste0(names(row), " = ", unlist(row), collapse = ", ")
}
# The same from the factors' levels (a named list), without the grid.
configuration_names_of <- function(levels) {
  if (!length(levels)) return("")
  r <- lengths(levels)
  before <- cumprod(c(1, r))[seq_along(r)]
  after <- prod(r) / before / r
  columns <- lapply(seq_along(r), function(i)
    rep(rep(paste0(names(levels)[i], " = ", levels[[i]]), each = before[i]), times = after[i]))
  do.call(paste, c(columns, sep = ", "))
}
configuration_names <- function(grid) {
  if (!ncol(grid)) return("")
  do.call(paste, c(unname(Map(function(v, col) paste0(v, " = ", col), names(grid), grid)),
                   sep = ", "))
}


# Records of a conditional Gaussian network, node by node in a
# topological order.
sample_mixed <- function(network, n) {
  nodes <- network$nodes
  out <- vector("list", length(nodes))
  names(out) <- nodes
  for (j in topological_order(adjacency(network))) {
    v <- nodes[j]
    pa <- network$parents[[v]]
    dp <- pa[network$discrete[pa]]
    config <- if (length(dp)) configuration_of(as.data.frame(out[dp])) else rep(1L, n)
    if (network$discrete[[v]]) {
      p <- matrix(network$cpt[[v]], nrow = length(network$levels[[v]]))
      cum <- apply(p, 2, cumsum)
      if (!is.matrix(cum)) cum <- matrix(cum, nrow = 1)
      u <- stats::runif(n)
      level <- 1L + rowSums(u > t(cum)[config, , drop = FALSE])
      level <- pmin(level, nrow(p))
      out[[v]] <- factor(network$levels[[v]][level], levels = network$levels[[v]])
      next
    }
    b <- network$coefficients[[v]]
    s <- network$sd[[v]]
    if (anyNA(s[unique(config)]))
      abort("`", v, "` has no regression for a configuration of its discrete parents that ",
           "was drawn (too few records where it was fitted)", kind = "data")
    cp <- pa[!network$discrete[pa]]
    mean <- b[config, 1]
    for (k in seq_along(cp)) mean <- mean + b[config, k + 1] * out[[cp[k]]]
    out[[v]] <- unname(mean + s[config] * stats::rnorm(n))
  }
  as.data.frame(out)
}

# Each node's column of `data` as the network reads it: factor codes
# against the network's levels for a discrete node, numbers otherwise.
# `nodes`: the columns wanted; missing values stay NA.
mixed_values <- function(net, data, nodes = net$nodes, what = "data") {
  absent <- setdiff(nodes, names(data))
  if (length(absent))
    abort("`", what, "` has no column for: ", paste(absent, collapse = ", "), kind = "data")
  out <- lapply(stats::setNames(nodes, nodes), function(v) {
    if (net$discrete[[v]]) return(level_codes(data[[v]], net$levels[[v]], v))
    if (!is.numeric(data[[v]]))
      abort("column `", v, "` of `", what, "` must be numeric", kind = "data")
    as.double(data[[v]])
  })
  out
}

# Per record, log P(v | parents) for a discrete v, or the log density of v
# about its regression in its discrete parents' configuration (-Inf where
# that configuration has no regression), under the conditional Gaussian
# network `net`; `values` as mixed_values() gives them.
mixed_family_log <- function(net, v, values) {
  if (net$discrete[[v]]) {
    config <- parent_configuration(net, v, values)
    p <- net$cpt[[v]]
    return(log(as.vector(p)[values[[v]] + dim(p)[1] * (config - 1L)]))
  }
  at <- regression_at(net, v, values)
  out <- stats::dnorm(values[[v]], at$mean, at$sd, log = TRUE)
  out[is.na(at$sd) & !is.na(values[[v]])] <- -Inf
  out
}


# The regression of continuous node v in each record's configuration: its
# mean without the term of `without` (a parent), that parent's slope, and
# the residual sd.
regression_at <- function(net, v, values, without = NULL) {
  pa <- net$parents[[v]]
  cp <- pa[!net$discrete[pa]]
  config <- parent_configuration(net, v, values)
  # Read without the configurations' names, which would be copied to
  # every record.
  b <- net$coefficients[[v]]
  q <- nrow(b)
  b <- as.vector(b)
  mean <- b[config]
  slope <- rep(0, length(config))
  for (k in seq_along(cp)) {
    if (identical(cp[k], without)) slope <- b[config + k * q] else
      mean <- mean + b[config + k * q] * values[[cp[k]]]
  }
  list(mean = mean, slope = slope, sd = unname(net$sd[[v]])[config])
}

# Each record's configuration of v's discrete parents, numbered as the
# rows of configurations() (the first parent's level varying fastest).
parent_configuration <- function(net, v, values) {
  pa <- net$parents[[v]]
  config <- rep(1L, length(values[[1]]))
  step <- 1L
  for (u in pa[net$discrete[pa]]) {
    config <- config + (values[[u]] - 1L) * step
    step <- step * length(net$levels[[u]])
  }
  config
}
