# The package's classes: one constructor (new_*) and one validator
# (validate_*) each. Constructors build from parts and validate; the
# validators also run where a network enters an exported function, since a
# network is a plain list that a user may have edited.
#
#   tarnwick_network    discrete network: nodes, levels, parents, cpt (and
#                       `fitted` when fit_network() made it)
#   tarnwick_gaussian   Gaussian network: nodes, parents, coefficients, sd
#   tarnwick_mixed      conditional Gaussian network: nodes, discrete,
#                       parents, levels, cpt, coefficients, sd
#   tarnwick_fit        learned DAG: adjacency, score, steps, ...
#   tarnwick_cpdag      learned equivalence class: adjacency (an undirected
#                       pair as two arcs), separating sets, tests
#   tarnwick_skeleton   learned skeleton: nodes, neighbours
#   tarnwick_test       conditional independence test
#   tarnwick_em         structural EM run
#   tarnwick_cv         cross-validation
#   tarnwick_strength   bootstrap arc strengths (a data frame)
#   tarnwick_comparison learned structure against the truth

network_classes <- c("tarnwick_network", "tarnwick_gaussian", "tarnwick_mixed")
structure_classes <- c("tarnwick_fit", "tarnwick_cpdag", "tarnwick_skeleton")

is_model <- function(x) inherits(x, network_classes)
is_learned <- function(x) inherits(x, structure_classes)

malformed <- function(...) abort("`network` is malformed: ", ..., kind = "data")

# --- networks ------------------------------------------------------------

# `check = FALSE` is for networks a fit has just built from checked data
# and structure, which hold by construction.
new_network <- function(nodes, levels, parents, cpt, fitted = NULL, check = TRUE) {
  x <- structure(list(nodes = nodes, levels = levels, parents = parents, cpt = cpt),
                 class = "tarnwick_network")
  if (!is.null(fitted)) x$fitted <- fitted
  if (check) validate_network(x) else x
}

new_gaussian <- function(nodes, parents, coefficients, sd, records, check = TRUE) {
  x <- structure(list(nodes = nodes, parents = parents, coefficients = coefficients, sd = sd,
                      records = records), class = "tarnwick_gaussian")
  if (check) validate_gaussian(x) else x
}

new_mixed <- function(nodes, discrete, parents, levels, cpt, coefficients, sd, records,
                      check = TRUE) {
  x <- structure(list(nodes = nodes, discrete = discrete, parents = parents, levels = levels,
                      cpt = cpt, coefficients = coefficients, sd = sd, records = records),
                 class = "tarnwick_mixed")
  if (check) validate_mixed(x) else x
}

# Nodes and parents, shared by the three kinds: distinct names, parents
# among the nodes, no cycle (an error naming the nodes on cycles).
validate_graph <- function(x) {
  nodes <- x$nodes
  if (!is.character(nodes) || !length(nodes) || anyNA(nodes) || anyDuplicated(nodes) ||
      any(!nzchar(nodes)))
    malformed("`nodes` must be distinct, non-empty names")
  if (!is.list(x$parents) || !all(nodes %in% names(x$parents)))
    malformed("`parents` must be a list naming each node's parents")
  # Checked for all nodes at once (networks enter many calls, queries in
  # loops among them); a fault names the first node that has it.
  parents <- x$parents[nodes]
  count <- lengths(parents)
  child <- rep.int(nodes, count)
  pa <- unlist(parents, use.names = FALSE)
  first <- function(bad) nodes[match(TRUE, bad)]
  typed <- count == 0 | vapply(parents, is.character, TRUE)
  if (!all(typed) || anyNA(pa))
    malformed("the parents of `", first(!typed | vapply(parents, anyNA, TRUE)),
              "` must be distinct node names")
  pairs <- paste(child, pa, sep = "\r")
  if (anyDuplicated(pairs))
    malformed("the parents of `", child[anyDuplicated(pairs)], "` must be distinct node names")
  unknown <- !pa %in% nodes
  if (any(unknown)) {
    v <- child[match(TRUE, unknown)]
    malformed("the parents of `", v, "` name unknown nodes: ",
              paste(setdiff(parents[[v]], nodes), collapse = ", "))
  }
  own <- child == pa
  if (any(own)) malformed("`", child[match(TRUE, own)], "` is its own parent")
  if (!acyclic_parents(nodes, x$parents))
    malformed("the parents form a cycle through: ",
              paste(nodes_on_cycles(nodes, x$parents), collapse = ", "))
  invisible(x)
}

# Tables of the discrete nodes `nodes`: an array over the node's levels and
# then its parents' (discrete nodes have discrete parents only),
# probabilities summing to 1. Vectorised over the nodes, as for the graph.
validate_tables <- function(x, nodes) {
  levels <- x$levels[nodes]
  count <- lengths(levels)
  flat <- unlist(levels, use.names = FALSE)
  typed <- vapply(levels, is.character, TRUE)
  owner <- rep.int(nodes, count)
  bad <- !typed | count == 0
  if (anyNA(flat)) bad <- bad | nodes %in% owner[is.na(flat)]
  bad <- bad | vapply(levels, anyDuplicated, 0L) > 0
  if (any(bad))
    malformed("the levels of `", nodes[match(TRUE, bad)], "` must be distinct strings, one or more")
  r <- lengths(x$levels)
  parents <- x$parents[nodes]
  tables <- x$cpt[nodes]
  dims <- lapply(tables, dim)
  plain <- vapply(dims, is.null, TRUE)
  dims[plain] <- lapply(tables[plain], length)
  # Each family's level counts in a row: the node, then its parents.
  span <- 1L + lengths(parents)
  head <- logical(sum(span))
  head[cumsum(span) - span + 1L] <- TRUE
  want <- integer(length(head))
  want[head] <- r[nodes]
  want[!head] <- r[unlist(parents, use.names = FALSE)]
  got <- unlist(dims, use.names = FALSE)
  shaped <- vapply(tables, is.numeric, TRUE) & lengths(dims) == span
  if (all(shaped)) {
    same <- got == want
    if (!all(same)) shaped <- shaped & !nodes %in% rep.int(nodes, span)[!same]
  }
  if (!all(shaped)) {
    v <- nodes[match(FALSE, shaped)]
    malformed("the table of `", v, "` must be an array of ",
              paste(r[c(v, x$parents[[v]])], collapse = " x "), " probabilities")
  }
  p <- unlist(tables, use.names = FALSE)
  size <- lengths(tables)
  outside <- is.na(p) | p < 0 | p > 1
  if (any(outside))
    malformed("the table of `", rep.int(nodes, size)[match(TRUE, outside)],
              "` has entries outside [0, 1]")
  # Each configuration's sum, the configurations of all tables in a row,
  # as differences of one running sum (its rounding stays far below 1e-6).
  configurations <- size / r[nodes]
  ends <- cumsum(rep.int(r[nodes], configurations))
  sums <- diff(c(0, cumsum(p)[ends]))
  off <- abs(sums - 1) > 1e-6
  if (any(off)) {
    k <- match(TRUE, off)
    malformed("the probabilities of `", rep.int(nodes, configurations)[k],
              "` do not sum to 1 (a configuration sums to ", format(sums[k], digits = 8), ")")
  }
}

validate_network <- function(x) {
  validate_graph(x)
  if (!is.list(x$levels) || !is.list(x$cpt) || !all(x$nodes %in% names(x$levels)) ||
      !all(x$nodes %in% names(x$cpt)))
    malformed("`levels` and `cpt` must be lists with an element per node")
  validate_tables(x, x$nodes)
  invisible(x)
}

validate_regressions <- function(x, nodes, rows = function(v) 1L) {
  for (v in nodes) {
    b <- x$coefficients[[v]]
    cp <- continuous_parents(x, v)
    k <- if (is.matrix(b)) ncol(b) else length(b)
    if (!is.numeric(b) || k != length(cp) + 1L || (is.matrix(b) && nrow(b) != rows(v)))
      malformed("the coefficients of `", v, "` must be an intercept and one per continuous parent")
    s <- x$sd[[v]]
    if (!is.numeric(s) || length(s) != rows(v) || any(s[!is.na(s)] < 0) || any(is.infinite(s)))
      malformed("the standard deviation of `", v, "` must be non-negative")
  }
}

validate_gaussian <- function(x) {
  validate_graph(x)
  if (!is.list(x$coefficients) || !all(x$nodes %in% names(x$coefficients)) ||
      !is.numeric(x$sd) || !all(x$nodes %in% names(x$sd)))
    malformed("`coefficients` and `sd` must have an element per node")
  validate_regressions(x, x$nodes)
  if (anyNA(x$sd[x$nodes])) malformed("every standard deviation must be a number")
  invisible(x)
}

validate_mixed <- function(x) {
  validate_graph(x)
  d <- x$discrete
  if (!is.logical(d) || anyNA(d) || !all(x$nodes %in% names(d)))
    malformed("`discrete` must say, for each node, whether it is discrete")
  dn <- x$nodes[d[x$nodes]]
  cn <- x$nodes[!d[x$nodes]]
  for (v in dn) if (any(!d[x$parents[[v]]]))
    malformed("the discrete node `", v, "` has continuous parents")
  validate_tables(x, dn)
  configs <- function(v) {
    pa <- x$parents[[v]]
    as.integer(prod(lengths(x$levels[pa[d[pa]]])))
  }
  validate_regressions(x, cn, configs)
  invisible(x)
}

continuous_parents <- function(x, v) {
  pa <- x$parents[[v]]
  if (is.null(x$discrete)) pa else pa[!x$discrete[pa]]
}

kind_label <- function(kind) c(discrete = "discrete", gaussian = "Gaussian",
                               mixed = "conditional Gaussian")[[kind]]

model_kind <- function(x) {
  if (inherits(x, "tarnwick_gaussian")) "gaussian" else if (inherits(x, "tarnwick_mixed"))
    "mixed" else "discrete"
}

# --- learned structures --------------------------------------------------

# `adjacency` NULL: the network of `nodes` holds its arcs only, as
# `arc_cells` (a two-column integer matrix of 1-based from and to nodes).
new_learned <- function(adjacency, score, score_name, steps, computed, algorithm, engine,
                        missing = "error", nodes = NULL, arc_cells = NULL) {
  x <- structure(list(adjacency = adjacency, score = score, score_name = score_name,
                      steps = steps, computed = computed, algorithm = algorithm, engine = engine),
                 class = "tarnwick_fit")
  if (is.null(adjacency)) {
    x$adjacency <- NULL
    x$nodes <- nodes
    x$arc_cells <- arc_cells
  }
  if (missing != "error") x$missing <- missing
  validate_learned(x)
}

# Learned DAGs of more nodes than this hold their arcs only (the dense
# matrix of 10^4 nodes takes 800 MB); `x$adjacency` builds the matrix when
# asked.
dense_nodes <- function() getOption("tarnwick.dense_nodes", 5000)

# Learned structures of more nodes than dense_nodes() hold `nodes` and
# `arc_cells` (a class's undirected pair as both cells) for `adjacency`.
held_dollar <- function(x, name) {
  if (identical(name, "adjacency") && !"adjacency" %in% names(x)) return(held_adjacency(x))
  NextMethod()
}

held_element <- function(x, i, ...) {
  if (identical(i, "adjacency") && !"adjacency" %in% names(x)) return(held_adjacency(x))
  NextMethod()
}

#' @export
`$.tarnwick_fit` <- held_dollar

#' @export
`[[.tarnwick_fit` <- held_element

#' @export
`$.tarnwick_cpdag` <- held_dollar

#' @export
`[[.tarnwick_cpdag` <- held_element

# Whether x is a learned structure that holds its arcs only.
holds_cells <- function(x) {
  inherits(x, c("tarnwick_fit", "tarnwick_cpdag")) && !"adjacency" %in% names(x)
}

# The dense adjacency matrix of a learned network that holds arcs only.
held_adjacency <- function(x) {
  nodes <- .subset2(x, "nodes")
  n <- length(nodes)
  a <- matrix(0, n, n, dimnames = list(nodes, nodes))
  a[.subset2(x, "arc_cells")] <- 1
  a
}

# Learned results come from the package's own learners, which keep them
# 0/1 and (for a DAG) acyclic as they build them: only the checks that
# need no n x n temporary run here, as on 10^4 nodes each such temporary
# costs hundreds of megabytes.
validate_learned <- function(x) {
  if (holds_cells(x)) {
    nodes <- .subset2(x, "nodes")
    cells <- .subset2(x, "arc_cells")
    if (!is.character(nodes) || !is.matrix(cells) || !is.integer(cells) || ncol(cells) != 2 ||
        anyNA(cells) || (length(cells) > 0 && (min(cells) < 1 || max(cells) > length(nodes))))
      abort("a learned network holds its nodes and a two-column matrix of arcs", kind = "internal")
    return(invisible(x))
  }
  a <- x$adjacency
  if (!is.matrix(a) || nrow(a) != ncol(a) || is.null(rownames(a)) || anyNA(a) ||
      (length(a) > 0 && (min(a) < 0 || max(a) > 1)))
    abort("a learned network holds a named square 0/1 adjacency matrix", kind = "internal")
  invisible(x)
}

# A learned class from its cells (1-based from and to nodes, an
# undirected pair both ways): the dense matrix up to dense_nodes() nodes,
# the cells themselves above.
new_cpdag <- function(separating, tests, test, alpha, algorithm, nodes, arc_cells) {
  x <- list(separating = separating, tests = tests, test = test, alpha = alpha,
            algorithm = algorithm)
  x <- if (length(nodes) > dense_nodes()) c(x, list(nodes = nodes, arc_cells = arc_cells)) else
    c(list(adjacency = held_adjacency(list(nodes = nodes, arc_cells = arc_cells))), x)
  validate_learned(structure(x, class = "tarnwick_cpdag"))
}

new_skeleton <- function(nodes, neighbours, tests, test, alpha, algorithm) {
  x <- structure(list(nodes = nodes, neighbours = neighbours, tests = tests, test = test,
                      alpha = alpha, algorithm = algorithm), class = "tarnwick_skeleton")
  validate_skeleton(x)
}

validate_skeleton <- function(x) {
  if (!is.character(x$nodes) || !is.list(x$neighbours) ||
      !all(unlist(x$neighbours) %in% x$nodes))
    abort("a skeleton holds its nodes and a list of each node's neighbours", kind = "internal")
  invisible(x)
}

# --- results -------------------------------------------------------------

new_test <- function(statistic, df, p_value, test, x, y, z) {
  structure(list(statistic = statistic, df = df, p_value = p_value, test = test, x = x, y = y,
                 z = z), class = "tarnwick_test")
}

new_em <- function(fit, network, imputed, scores, iterations) {
  structure(list(fit = fit, network = network, imputed = imputed, scores = scores,
                 iterations = iterations), class = "tarnwick_em")
}

new_cv <- function(loss, target, folds, runs, mean) {
  structure(list(loss = loss, target = target, folds = folds, runs = runs, mean = mean),
            class = "tarnwick_cv")
}

new_strength <- function(table, R, algorithm) {
  structure(table, class = c("tarnwick_strength", "data.frame"), R = R, algorithm = algorithm)
}

new_comparison <- function(counts, arcs, learned, true) {
  structure(c(counts, list(arcs = arcs)), class = "tarnwick_comparison",
            learned = learned, true = true)
}
