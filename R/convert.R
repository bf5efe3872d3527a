# Conversions to and from the field's other packages, all suggested, none
# needed: bnlearn's `bn` (a structure) and `bn.fit` (a fitted network),
# gRain's `grain` (a compiled network for exact inference) and igraph's
# graphs. Every function that takes a structure or a fitted network takes
# these too, through check_structure() and as_model().

needs <- function(pkg, what) {
  if (!requireNamespace(pkg, quietly = TRUE))
    abort(what, " needs the ", pkg, " package: install.packages(\"", pkg, "\")",
          kind = "unsupported")
}

#' Convert networks to and from bnlearn, gRain and igraph
#'
#' \code{as_bn()} gives bnlearn's \code{bn} of a structure (a learned
#' network, class or skeleton, a fitted network or an adjacency matrix;
#' the undirected pairs of a class stay undirected); \code{as_bn_fit()}
#' bnlearn's \code{bn.fit} of a fitted network (discrete, Gaussian or
#' conditional Gaussian), with the same tables and regressions;
#' \code{as_grain()} gRain's \code{grain} of a discrete network;
#' \code{as_network()} the other way, this package's network of a
#' \code{bn.fit} (or of one of its own networks, validated);
#' \code{as_igraph()} an \pkg{igraph} graph, whose edges carry the logical
#' attribute \code{undirected} (an undirected pair of a class is one edge
#' with \code{undirected = TRUE}). The other way, every function of this
#' package that takes a structure or a fitted network also takes
#' bnlearn's \code{bn} and \code{bn.fit} and \pkg{igraph} graphs.
#'
#' Each needs its package (\pkg{bnlearn}, \pkg{gRain} or \pkg{igraph}),
#' which this package only suggests.
#'
#' @section Names shared with bnlearn and pcalg: \code{arcs}, \code{cpdag},
#'   \code{shd}, \code{impute}, \code{mmhc}, \code{mmpc}, \code{nodes},
#'   \code{parents}, \code{children}, \code{dsep}, \code{hamming},
#'   \code{ancestors}, \code{descendants} and \code{root_nodes} are also
#'   names of bnlearn's functions, and \code{ges} and \code{shd} of pcalg's.
#'   When both packages are attached, the one attached last masks the
#'   other: call them as \code{Tarnwick::arcs()} or \code{bnlearn::arcs()}.
#' @param x A structure or network, as above.
#' @return The converted object.
#' @examples
#' if (requireNamespace("igraph", quietly = TRUE)) {
#'   g <- as_igraph(asia_network())
#'   igraph::topo_sort(g)
#' }
#' if (requireNamespace("bnlearn", quietly = TRUE)) {
#'   fitted <- as_bn_fit(asia_network())
#'   query(fitted, "lung", list(smoke = "yes"))
#' }
#' @export
as_igraph <- function(x) {
  needs("igraph", "as_igraph()")
  a <- adjacency(structure_arg(x, "x")) != 0
  nodes <- rownames(a) %||% as.character(seq_len(nrow(a)))
  both <- a & t(a)
  keep <- a & !(both & lower.tri(both))
  w <- cells_by_row(keep)
  g <- igraph::make_empty_graph(length(nodes), directed = TRUE)
  g <- igraph::set_vertex_attr(g, "name", value = nodes)
  g <- igraph::add_edges(g, as.vector(t(w)))
  igraph::set_edge_attr(g, "undirected", value = both[w])
}

# The adjacency matrix of an igraph graph: an edge marked `undirected`
# (as as_igraph() marks them), or any edge of an undirected graph, both ways.
from_igraph <- function(g) {
  nodes <- igraph::V(g)$name %||% as.character(seq_len(igraph::vcount(g)))
  e <- igraph::as_edgelist(g, names = FALSE)
  a <- matrix(0, length(nodes), length(nodes), dimnames = list(nodes, nodes))
  a[e] <- 1
  und <- igraph::edge_attr(g, "undirected")
  if (!igraph::is_directed(g)) und <- rep(TRUE, nrow(e))
  if (!is.null(und) && any(und)) a[e[und, c(2, 1), drop = FALSE]] <- 1
  a
}

#' @rdname as_igraph
#' @export
as_bn <- function(x) {
  needs("bnlearn", "as_bn()")
  a <- adjacency(structure_arg(x, "x")) != 0
  nodes <- rownames(a) %||% as.character(seq_len(nrow(a)))
  out <- bnlearn::empty.graph(nodes)
  w <- cells_by_row(a)
  bnlearn::arcs(out) <- cbind(from = nodes[w[, 1]], to = nodes[w[, 2]])
  out
}

#' @rdname as_igraph
#' @export
as_bn_fit <- function(x) {
  needs("bnlearn", "as_bn_fit()")
  x <- check_model(x)
  kind <- model_kind(x)
  dist <- lapply(stats::setNames(x$nodes, x$nodes), function(v) {
    pa <- x$parents[[v]]
    if (kind == "discrete" || (kind == "mixed" && x$discrete[[v]])) {
      p <- x$cpt[[v]]
      dn <- c(list(x$levels[[v]]), x$levels[pa])
      names(dn) <- c(v, pa)
      return(array(as.vector(p), lengths(dn), dn))
    }
    b <- x$coefficients[[v]]
    if (kind == "gaussian") return(list(coef = b, sd = x$sd[[v]]))
    cp <- pa[!x$discrete[pa]]
    coef <- t(b)
    rownames(coef) <- c("(Intercept)", cp)
    colnames(coef) <- seq_len(ncol(coef)) - 1L
    if (ncol(coef) == 1) return(list(coef = coef[, 1], sd = unname(x$sd[[v]])))
    list(coef = coef, sd = unname(x$sd[[v]]))
  })
  bnlearn::custom.fit(as_bn(x), dist)
}

#' @rdname as_igraph
#' @export
as_grain <- function(x) {
  needs("gRain", "as_grain()")
  x <- check_model(x, "discrete", what = "as_grain() converts discrete networks")
  tables <- lapply(x$nodes, function(v) {
    pa <- x$parents[[v]]
    dn <- c(list(x$levels[[v]]), x$levels[pa])
    names(dn) <- c(v, pa)
    array(as.vector(x$cpt[[v]]), lengths(dn), dn)
  })
  gRain::grain(gRain::compileCPT(tables))
}

#' @rdname as_igraph
#' @export
as_network <- function(x) check_model(x)

# A fitted network of this package from a bnlearn `bn.fit`; anything else
# as it is.
as_model <- function(x) {
  if (!inherits(x, "bn.fit")) return(x)
  needs("bnlearn", "a bn.fit network")
  nodes <- bnlearn::nodes(x)
  parents <- lapply(stats::setNames(nodes, nodes), function(v) x[[v]]$parents)
  kinds <- vapply(nodes, function(v) {
    cl <- class(x[[v]])
    if (any(cl %in% c("bn.fit.dnode", "bn.fit.onode"))) "discrete" else
      if ("bn.fit.cgnode" %in% cl) "cg" else "gaussian"
  }, "")
  discrete <- kinds == "discrete"
  levels <- lapply(stats::setNames(nodes[discrete], nodes[discrete]),
                   function(v) dimnames(x[[v]]$prob)[[1]])
  # A table's parents in the order of its dimensions.
  for (v in nodes[discrete]) {
    if (length(dim(x[[v]]$prob)) > 1) parents[[v]] <- names(dimnames(x[[v]]$prob))[-1]
  }
  cpt <- lapply(stats::setNames(nodes[discrete], nodes[discrete]), function(v) {
    p <- x[[v]]$prob
    dn <- c(list(levels[[v]]), levels[parents[[v]]])
    names(dn) <- c("", parents[[v]])
    array(as.vector(p), lengths(dn), dn)
  })
  if (all(discrete)) return(new_network(nodes, levels, parents, cpt))
  if (!any(discrete)) {
    coefficients <- lapply(stats::setNames(nodes, nodes), function(v) {
      b <- x[[v]]$coefficients
      stats::setNames(as.double(b), c("(Intercept)", parents[[v]]))
    })
    sd <- vapply(nodes, function(v) as.double(x[[v]]$sd), 1)
    return(new_gaussian(nodes, parents, coefficients, sd, NA_integer_))
  }
  continuous <- nodes[!discrete]
  coefficients <- lapply(stats::setNames(continuous, continuous), function(v) {
    b <- x[[v]]$coefficients
    cp <- parents[[v]][!discrete[parents[[v]]]]
    m <- if (is.matrix(b)) t(b) else matrix(b, 1)
    colnames(m) <- c("(Intercept)", cp)
    m
  })
  sd <- lapply(stats::setNames(continuous, continuous), function(v) as.double(x[[v]]$sd))
  new_mixed(nodes, stats::setNames(discrete, nodes), parents, levels, cpt, coefficients, sd,
            NA_integer_)
}

# The adjacency matrix of bnlearn's `bn` or `bn.fit` (an undirected arc
# of a `bn` both ways).
from_bnlearn <- function(x) {
  needs("bnlearn", "a bnlearn network")
  nodes <- bnlearn::nodes(x)
  a <- matrix(0, length(nodes), length(nodes), dimnames = list(nodes, nodes))
  arcs <- bnlearn::arcs(x)
  if (nrow(arcs)) a[cbind(match(arcs[, 1], nodes), match(arcs[, 2], nodes))] <- 1
  a
}

# Any structure argument in a form adjacency() takes: bnlearn's and
# igraph's objects converted, fitted bnlearn networks included.
structure_arg <- function(x, name = "structure") {
  if (inherits(x, c("bn", "bn.fit"))) return(from_bnlearn(x))
  if (inherits(x, "igraph")) return(from_igraph(x))
  # A sparse matrix of the Matrix package, as the dense one.
  if (inherits(x, "Matrix") && length(dim(x)) == 2) return(as.matrix(x))
  x
}

# The adjacency matrix of a structure, with its nodes as dimnames: the
# columns of `data` named `columns`, in order, unless it names its own.
check_structure <- function(structure, columns) {
  structure <- structure_arg(structure)
  # Arcs as a from/to data frame, over the columns.
  if (is.data.frame(structure) && all(c("from", "to") %in% names(structure)))
    structure <- arc_matrix(structure[c("from", "to")], columns, "structure") * 1
  a <- if (is_model(structure) || inherits(structure, "tarnwick_fit"))
    adjacency(structure) else structure
  if (!is.matrix(a) || nrow(a) != ncol(a) || !(is.numeric(a) || is.logical(a)) || anyNA(a))
    abort("`structure` must be a learned network, a network or a square adjacency matrix")
  if (is.null(rownames(a))) {
    if (nrow(a) != length(columns))
      abort("`structure` without names must be a ", length(columns), " x ", length(columns),
           " matrix over the columns of `data`")
    dimnames(a) <- list(columns, columns)
  }
  absent <- setdiff(rownames(a), columns)
  if (length(absent)) abort("`data` has no column for: ", paste(absent, collapse = ", "), kind = "data")
  # Networks and learned fits are acyclic by construction.
  if (is.matrix(structure) && !is_dag(a)) abort("`structure` has a cycle")
  a
}

# The network argument `x` of an exported function, of one of `kinds`
# ("discrete", "gaussian", "mixed"), validated.
check_model <- function(x, kinds = c("discrete", "gaussian", "mixed"), name = "network",
                        what = NULL) {
  classes <- c(discrete = "tarnwick_network", gaussian = "tarnwick_gaussian",
               mixed = "tarnwick_mixed")
  x <- as_model(x)
  if (!inherits(x, classes[kinds])) {
    if (is_model(x)) {
      kind <- names(classes)[vapply(classes, inherits, TRUE, x = x)][1]
      abort(what %||% paste0("this function takes ", paste(kinds, collapse = " or "),
                             " networks"), ", not a ", kind_label(kind), " network",
            kind = "unsupported")
    }
    abort("`", name, "` must be a network read by read_bif() or fitted by fit_network()")
  }
  # The network last found valid is kept: a query loop passes the same
  # object again and again, and identical() sees that at once (an edited
  # copy shares its unedited parts, so it is compared quickly too).
  if (identical(x, checked$network)) return(x)
  switch(class(x)[1], tarnwick_network = validate_network(x),
         tarnwick_gaussian = validate_gaussian(x), tarnwick_mixed = validate_mixed(x))
  checked$network <- x
  x
}

# The last network check_model() found valid.
checked <- new.env(parent = emptyenv())

# The structures of the other packages' objects.
#' @export
adjacency.bn <- function(x, ...) from_bnlearn(x)

#' @export
adjacency.bn.fit <- function(x, ...) from_bnlearn(x)

#' @export
adjacency.igraph <- function(x, ...) from_igraph(x)
