#' Build a network by hand
#'
#' A fitted network from a structure and a table per node, usable wherever
#' a fitted network is (\code{\link{query}}, \code{\link{predict}},
#' \code{\link{sample_network}}, \code{\link{logLik}}, \code{\link{write_bif}}).
#' A factor's table is an array of probabilities over its levels (first)
#' and its parents' levels: a named vector for a node without parents, a
#' matrix or array otherwise, with dimnames naming the levels. When the
#' dimnames are named, the dimensions may come in any order; otherwise they
#' are the node and then its parents in the order of the structure's nodes.
#' Every distribution must sum to 1 within \eqn{10^{-8}}{1e-8}. A numeric
#' node's table is a list of \code{coef}, the intercept and one coefficient
#' per numeric parent (named by them, or in the parents' order), and
#' \code{sd}, the residual standard deviation; with factors among its
#' parents (a conditional Gaussian network), \code{coef} is a matrix with
#' a row per configuration of the factors (the first factor's level
#' varying fastest) and \code{sd} a vector of one per configuration.
#'
#' @param structure An adjacency matrix, a structure the package learned or
#'   fitted, bnlearn's or igraph's, or a model string such as
#'   \code{"[A][B|A]"}.
#' @param tables A list naming each node's table.
#' @return A \code{tarnwick_network}, \code{tarnwick_gaussian} or
#'   \code{tarnwick_mixed}.
#' @examples
#' net <- custom_network("[rain][wet|rain]", list(
#'   rain = c(yes = 0.2, no = 0.8),
#'   wet = matrix(c(0.9, 0.1, 0.2, 0.8), 2,
#'                dimnames = list(wet = c("yes", "no"), rain = c("yes", "no")))))
#' query(net, "rain", list(wet = "yes"))
#' g <- custom_network("[x][y|x]", list(x = list(coef = 0, sd = 1),
#'                                        y = list(coef = c(1, x = 2), sd = 0.5)))
#' query(g, "x", list(y = 3))
#' @export
custom_network <- function(structure, tables) {
  a <- if (is.character(structure) && length(structure) == 1) from_model_string(structure) else
    graph_of(structure, "structure")
  if (any(a & t(a))) abort("`structure` must be a DAG (no undirected pairs)")
  if (!is_dag(a)) abort("`structure` has a cycle")
  nodes <- rownames(a)
  if (!is.list(tables) || is.null(names(tables)) || any(!nzchar(names(tables))))
    abort("`tables` must be a list naming each node's table")
  absent <- setdiff(nodes, names(tables))
  if (length(absent)) abort("`tables` has no table for: ", paste(absent, collapse = ", "))
  extra <- setdiff(names(tables), nodes)
  if (length(extra)) abort("`tables` names nodes the structure lacks: ", paste(extra, collapse = ", "))
  tables <- tables[nodes]
  parents <- stats::setNames(lapply(nodes, function(v) nodes[a[, v] != 0]), nodes)
  numeric <- vapply(tables, is.list, NA)
  levels <- lapply(nodes[!numeric], function(v) own_levels(v, tables[[v]]))
  names(levels) <- nodes[!numeric]
  for (v in nodes[!numeric]) {
    bad <- parents[[v]][numeric[parents[[v]]]]
    if (length(bad)) abort("the factor `", v, "` has numeric parents: ", paste(bad, collapse = ", "))
  }
  cpt <- lapply(stats::setNames(nodes[!numeric], nodes[!numeric]), function(v)
    table_array(v, tables[[v]], parents[[v]], levels))
  if (!any(numeric)) return(new_network(nodes, levels, parents, cpt))
  regressions <- lapply(stats::setNames(nodes[numeric], nodes[numeric]), function(v)
    regression_of(v, tables[[v]], parents[[v]], numeric, levels))
  coefficients <- lapply(regressions, `[[`, "coef")
  sd <- lapply(regressions, `[[`, "sd")
  if (all(numeric))
    return(new_gaussian(nodes, parents, coefficients, unlist(sd), NA_real_))
  new_mixed(nodes, stats::setNames(!numeric, nodes), parents, levels, cpt, coefficients, sd,
            NA_real_)
}

# The levels of factor v: the names along its table's first dimension.
own_levels <- function(v, t) {
  lv <- if (is.null(dim(t))) names(t) else dimnames(t)[[1]]
  if (!is.numeric(t) || is.null(lv) || anyNA(lv) || any(!nzchar(lv)) || anyDuplicated(lv))
    abort("the table of `", v, "` must be numeric with its distinct levels as names ",
          "(dimnames, node first)")
  lv
}

# Factor v's table as the network holds it: an array over v's levels and
# its parents' (in `pa` order), checked to hold distributions.
table_array <- function(v, t, pa, levels) {
  want <- c(v, pa)
  if (is.null(dim(t))) {
    if (length(pa)) abort("the table of `", v, "` must be an array over `", v, "` and its ",
                          "parents: ", paste(pa, collapse = ", "))
    t <- array(t, length(t), list(names(t)))
  }
  dn <- dimnames(t)
  if (!is.null(names(dn)) && all(nzchar(names(dn)))) {
    if (!setequal(names(dn), want) || length(dn) != length(want))
      abort("the dimensions of `", v, "`'s table must be named ", paste(want, collapse = ", "))
    t <- aperm(t, match(want, names(dn)))
    dn <- dimnames(t)
  }
  size <- lengths(levels[want])
  if (length(dim(t)) != length(want) || any(dim(t) != size))
    abort("the table of `", v, "` must be an array of ", paste(size, collapse = " x "),
          " probabilities (", paste(want, collapse = ", "), ")")
  for (k in seq_along(pa)) {
    given <- dn[[k + 1]]
    if (!is.null(given) && !identical(as.character(given), levels[[pa[k]]]))
      abort("the table of `", v, "` names levels of `", pa[k], "` its own table lacks: ",
            paste(setdiff(given, levels[[pa[k]]]), collapse = ", "))
  }
  p <- as.vector(t)
  if (anyNA(p) || any(p < 0 | p > 1)) abort("the table of `", v, "` has entries outside [0, 1]")
  sums <- colSums(matrix(p, nrow = size[1]))
  if (any(abs(sums - 1) > 1e-8))
    abort("the probabilities of `", v, "` must sum to 1 in each configuration of its parents ",
          "(one sums to ", format(sums[which.max(abs(sums - 1))], digits = 10), ")")
  dims <- c(list(levels[[v]]), levels[pa])
  names(dims) <- c(v, pa)
  array(p, unname(size), dims)
}

# Numeric v's regression as the network holds it: named coefficients (a
# matrix of a row per configuration of its factor parents, when it has
# any) and the standard deviations.
regression_of <- function(v, t, pa, numeric, levels) {
  cp <- pa[numeric[pa]]
  dp <- pa[!numeric[pa]]
  if (is.null(t$coef) || is.null(t$sd) || !is.numeric(t$coef) || !is.numeric(t$sd))
    abort("the table of `", v, "` must be a list of `coef` and `sd`")
  q <- prod(lengths(levels[dp]))
  b <- if (is.matrix(t$coef)) t$coef else matrix(t$coef, nrow = 1, dimnames = list(NULL, names(t$coef)))
  if (ncol(b) != length(cp) + 1 || nrow(b) != q)
    abort("the coefficients of `", v, "` must be an intercept and one per numeric parent (",
          paste(c("(Intercept)", cp), collapse = ", "), ")",
          if (q > 1) paste0(", in a row for each of the ", q, " configurations of ",
                            paste(dp, collapse = ", ")))
  named <- colnames(b)
  if (!is.null(named) && all(nzchar(named[-1])) && length(cp)) {
    if (!setequal(named[-1], cp)) abort("the coefficients of `", v, "` must be named ",
                                        paste(cp, collapse = ", "), " after the intercept")
    b <- b[, c(1, 1 + match(cp, named[-1])), drop = FALSE]
  }
  colnames(b) <- c("(Intercept)", cp)
  sd <- t$sd
  if (length(sd) != q || anyNA(sd) || any(sd <= 0) || any(!is.finite(b)))
    abort("the standard deviation of `", v, "` must be ", if (q > 1) paste(q, "positive numbers") else
      "a positive number", ", and its coefficients finite")
  if (!length(dp)) return(list(coef = b[1, ], sd = sd))
  grid <- configurations(levels[dp])
  rownames(b) <- names(sd) <- configuration_names(grid)
  list(coef = b, sd = sd)
}
