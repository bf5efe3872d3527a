# Parameters from complete data: the tables of a discrete network (counted
# in compiled code), the regressions of a Gaussian one, and the tables and
# regressions of a conditional Gaussian one (fit_mixed).

# The parameters of structure `a` (an adjacency matrix whose dimnames are
# columns of `data`) fitted to `data`, complete: tables by maximum
# likelihood or by the posterior mean (`method`, `iss`), regressions by
# least squares.
# `parents`, when given instead of `a`, is each node's parents as column
# numbers (named by the nodes), as listed_parents() gives them.
fit_complete <- function(a, data, method, iss, parents = NULL) {
  nodes <- if (is.null(parents)) rownames(a) else names(parents)
  if (!identical(names(data), nodes)) data <- data[nodes]
  # Factor codes are checked as they are counted, NA among them.
  prepared <- learning_data(data, missing = FALSE, mixed = TRUE, judge = FALSE)
  data <- prepared$data
  if (prepared$kind == "mixed") {
    if (is.null(a)) a <- parent_matrix(nodes, lapply(parents, function(p) nodes[p]))
    check_mixed_arcs(a, data, "structure")
  }
  # Each node's parents as column numbers, in row order.
  if (is.null(parents)) parents <- native("tarnwick_matrix_parents", a)
  names(parents) <- nodes
  if (prepared$kind == "numeric") {
    if (method == "bayes")
      abort("method = \"bayes\" fits the tables of discrete nodes; a Gaussian network's ",
            "regressions are fitted by least squares (method = \"mle\")", kind = "unsupported")
    return(fit_gaussian(data, parents))
  }
  if (prepared$kind == "mixed") return(fit_mixed(data, parents, method, iss))
  levels <- lapply(data, levels)
  r <- lengths(levels)
  cells <- vapply(seq_along(nodes), function(j) prod(r[c(j, parents[[j]])]), 1)
  if (any(cells > 2^28))
    abort("the probability tables of ", paste(nodes[cells > 2^28], collapse = ", "),
         " would have more than 2^28 cells", kind = "data")
  fitted <- tryCatch(
    native("tarnwick_fit_tables", data, level_counts(data), seq_along(nodes) - 1L,
          lapply(parents, function(p) as.integer(p - 1L)), method == "bayes", as.double(iss),
          nodes, unname(levels)),
    error = function(e) {
      # Names the columns of missing values, if those were the fault.
      learning_data(data, choices = TRUE)
      stop(e)
    })
  unseen <- fitted$unseen
  cpt <- fitted$tables
  names(cpt) <- names(unseen) <- nodes
  net <- new_network(nodes, levels, lapply(parents, function(p) nodes[p]), cpt, check = FALSE)
  net$fitted <- list(method = method, iss = if (method == "bayes") iss, records = nrow(data),
                     unseen = unseen)
  net
}

# Each node's parents as column numbers (sorted, named by the nodes, in
# their order) of a network or of a learned network holding its arcs,
# read off its lists so that wide networks never become n x n; NULL for
# any other structure. The nodes must be columns of `columns`.
listed_parents <- function(x, columns) {
  if (!is_model(x) && !(inherits(x, "tarnwick_fit") && holds_cells(x))) return(NULL)
  g <- graph_cells(x)
  absent <- setdiff(g$nodes, columns)
  if (length(absent)) abort("`data` has no column for: ", paste(absent, collapse = ", "), kind = "data")
  parents <- lapply(split(g$from, factor(g$to, levels = seq_along(g$nodes))), sort)
  names(parents) <- g$nodes
  parents
}

# Each node a least-squares regression on its parents (1-based columns).
fit_gaussian <- function(data, parents) {
  nodes <- names(data)
  # One pass over the records: the cross-products of the centred columns,
  # from which every node's regression is solved.
  fitted <- native("tarnwick_fit_gaussian", numeric_columns(data),
                   lapply(parents, function(p) as.integer(p - 1L)), nodes)
  if (fitted$collinear > 0)
    abort("the parents of `", nodes[fitted$collinear], "` are collinear in `data`: its regression has no ",
          "single solution", kind = "data")
  coefficients <- fitted$coefficients
  sd <- fitted$sd
  names(coefficients) <- names(sd) <- nodes
  new_gaussian(nodes, stats::setNames(lapply(parents, function(p) nodes[p]), nodes), coefficients,
               sd, nrow(data), check = FALSE)
}

