#' Questions about a structure's graph
#'
#' The nodes and their relations in any structure: an adjacency matrix, a
#' learned network or equivalence class, a fitted network, or bnlearn's
#' and igraph's objects. Arcs count one way: \code{parents()} and
#' \code{children()} follow the directed arcs only, \code{neighbours()}
#' gives every node joined to \code{node} (arc or undirected pair of a
#' class). \code{markov_blanket()} is the parents, children and the
#' children's other parents (with an undirected pair of a class counted
#' as joined); \code{ancestors()} and \code{descendants()} follow directed
#' paths. \code{vstructures()} lists each \code{x -> z <- y} with \code{x}
#' and \code{y} not joined.
#'
#' \code{dsep(x, from, to, given)} says whether \code{given} d-separates
#' the nodes \code{from} and \code{to} in the DAG \code{x}: by the
#' moralised graph of the ancestors of all three sets, with \code{given}
#' taken out (Lauritzen et al., 1990). \code{path_exists()} says whether a
#' directed path leads from \code{from} to \code{to}.
#'
#' @param x A structure (see above).
#' @param node One node's name.
#' @param from,to,given Names of nodes (\code{given} may be empty).
#' @return \code{nodes()}, \code{parents()} and the others: character
#'   vectors in the order of the structure's nodes. \code{vstructures()}: a
#'   data frame with columns \code{x}, \code{z}, \code{y}. \code{dsep()} and
#'   \code{path_exists()}: \code{TRUE} or \code{FALSE}.
#' @references Lauritzen, S. L., Dawid, A. P., Larsen, B. N. and Leimer,
#'   H.-G. (1990). Independence properties of directed Markov fields.
#'   \emph{Networks} 20(5), 491--505.
#' @examples
#' net <- asia_network()
#' parents(net, "either")
#' markov_blanket(net, "lung")
#' vstructures(net)
#' dsep(net, "tub", "smoke")
#' dsep(net, "tub", "smoke", given = "dysp")
#' @name graph_queries
NULL

# The logical adjacency of structure `x`, named (for the edits below).
graph_of <- function(x, what = "x") {
  x <- structure_arg(x, what)
  a <- if (is.matrix(x)) x else adjacency(x)
  if (!is.matrix(a) || nrow(a) != ncol(a) || !(is.numeric(a) || is.logical(a)) || anyNA(a))
    abort("`", what, "` must be a structure: an adjacency matrix, a learned or fitted network")
  nodes <- rownames(a) %||% colnames(a) %||% paste0("V", seq_len(nrow(a)))
  a <- a != 0
  dimnames(a) <- list(nodes, nodes)
  a
}

# The nodes of structure `x` and its cells (1-based from[k] -> to[k]; an
# undirected pair both ways), read off the lists a network or skeleton
# holds, the triplets of a sparse matrix or a dense matrix's nonzero cells,
# so that wide networks never become n x n.
graph_cells <- function(x, what = "x") {
  if (is_model(x) || inherits(x, "tarnwick_skeleton")) {
    nodes <- x$nodes
    lists <- if (is_model(x)) x$parents else x$neighbours
    if (!identical(names(lists), nodes)) lists <- lists[nodes]
    cells <- native("tarnwick_name_cells", nodes, unname(lists))
    return(if (is_model(x)) list(nodes = nodes, from = cells$member, to = cells$owner)
           else list(nodes = nodes, from = cells$owner, to = cells$member))
  }
  if (holds_cells(x)) {
    cells <- .subset2(x, "arc_cells")
    return(list(nodes = .subset2(x, "nodes"), from = cells[, 1], to = cells[, 2]))
  }
  if (inherits(x, "Matrix") && length(dim(x)) == 2 && nrow(x) == ncol(x)) {
    nodes <- rownames(x) %||% colnames(x) %||% paste0("V", seq_len(nrow(x)))
    cells <- sparse_cells(x)
    if (anyNA(cells$value))
      abort("`", what, "` must be a structure: an adjacency matrix, a learned or fitted network")
    return(list(nodes = nodes, from = cells$from, to = cells$to))
  }
  a <- graph_of(x, what)
  w <- which(a) - 1
  n <- nrow(a)
  list(nodes = rownames(a), from = as.integer(w %% n) + 1L, to = as.integer(w %/% n) + 1L)
}

# The nonzero cells of a matrix of the Matrix package (1-based from[k] ->
# to[k]; NA where a cell is NA), read as a general matrix: a symmetric or
# triangular one stores only some of its cells.
sparse_cells <- function(x) {
  m <- methods::as(methods::as(methods::as(x, "CsparseMatrix"), "generalMatrix"), "TsparseMatrix")
  value <- if (methods::.hasSlot(m, "x")) m@x else rep(TRUE, length(m@i))
  keep <- is.na(value) | value != 0
  list(from = m@i[keep] + 1L, to = m@j[keep] + 1L, value = value[keep])
}

node_arg <- function(nodes, node, what = "node", many = FALSE) {
  ok <- is.character(node) && !anyNA(node) && (many || length(node) == 1)
  if (!ok) abort("`", what, "` must name ", if (many) "nodes" else "one node", " of the structure")
  at <- match(node, nodes)
  if (anyNA(at)) abort("unknown nodes in `", what, "`: ", paste(node[is.na(at)], collapse = ", "))
  at
}

# The answer to `query` about graph g (graph_cells) and its nodes a, b, c
# (1-based), as tarnwick_graph gives it.
ask_graph <- function(g, query, a = integer(), b = integer(), c = integer()) {
  native("tarnwick_graph", length(g$nodes), g$from, g$to, query, as.integer(a), as.integer(b),
         as.integer(c))
}

# The names of the nodes the question about `node` of `x` gives.
named_answer <- function(x, node, query) {
  g <- graph_cells(x)
  g$nodes[ask_graph(g, query, node_arg(g$nodes, node))]
}

#' @rdname graph_queries
#' @export
nodes <- function(x) {
  if (is_model(x) || inherits(x, "tarnwick_skeleton")) return(x$nodes)
  graph_cells(x)$nodes
}

#' @rdname graph_queries
#' @export
parents <- function(x, node) named_answer(x, node, "parents")

#' @rdname graph_queries
#' @export
children <- function(x, node) named_answer(x, node, "children")

#' @rdname graph_queries
#' @export
neighbours <- function(x, node) named_answer(x, node, "neighbours")

#' @rdname graph_queries
#' @export
markov_blanket <- function(x, node) named_answer(x, node, "markov_blanket")

# The nodes a directed path reaches from `start` (1-based) in logical
# matrix d, `forward` along the arcs or against them; `start` itself only
# when a cycle returns to it.
reached <- function(d, start, forward = TRUE) {
  seen <- logical(nrow(d))
  frontier <- start
  while (length(frontier)) {
    step <- if (forward) colSums(d[frontier, , drop = FALSE]) > 0 else
      rowSums(d[, frontier, drop = FALSE]) > 0
    frontier <- which(step & !seen)
    seen[frontier] <- TRUE
  }
  seen
}

#' @rdname graph_queries
#' @export
ancestors <- function(x, node) named_answer(x, node, "ancestors")

#' @rdname graph_queries
#' @export
descendants <- function(x, node) named_answer(x, node, "descendants")

#' @rdname graph_queries
#' @export
root_nodes <- function(x) {
  g <- graph_cells(x)
  g$nodes[ask_graph(g, "roots")]
}

#' @rdname graph_queries
#' @export
leaf_nodes <- function(x) {
  g <- graph_cells(x)
  g$nodes[ask_graph(g, "leaves")]
}

#' @rdname graph_queries
#' @export
vstructures <- function(x) {
  g <- graph_cells(x)
  m <- ask_graph(g, "vstructures")
  data.frame(x = g$nodes[m[, 1]], z = g$nodes[m[, 2]], y = g$nodes[m[, 3]], stringsAsFactors = FALSE)
}

#' @rdname graph_queries
#' @export
dsep <- function(x, from, to, given = character()) {
  g <- graph_cells(x)
  ids <- function(v, what) {
    if (!is.character(v) || anyNA(v) || (what != "given" && !length(v)))
      abort("`", what, "` must name nodes of the structure")
    if (!length(v)) return(integer())
    node_arg(g$nodes, v, what, many = TRUE)
  }
  f <- ids(from, "from")
  t_ <- ids(to, "to")
  z <- ids(given, "given")
  if (length(intersect(c(f, t_), z)) || length(intersect(f, t_)))
    abort("`from`, `to` and `given` must not share nodes")
  out <- ask_graph(g, "dsep", f, t_, z)
  if (is.na(out)) abort("`x` must be a DAG: d-separation is read off directed arcs")
  out
}

#' @rdname graph_queries
#' @export
path_exists <- function(x, from, to) {
  g <- graph_cells(x)
  length(ask_graph(g, "path", node_arg(g$nodes, from, "from"), node_arg(g$nodes, to, "to"))) > 0
}

#' Edit a DAG, arc by arc; model strings; the Hamming distance
#'
#' \code{add_arc()}, \code{drop_arc()} and \code{reverse_arc()} return the
#' adjacency matrix of the structure with one arc changed; an edit that
#' would close a directed cycle is an error that names the cycle.
#' \code{model_string()} writes a structure in the notation bnlearn and its
#' users share, each node in brackets with its parents after a bar
#' (\code{"[A][B|A][C|A:B]"}), nodes in their order; \code{from_model_string()}
#' reads one back into an adjacency matrix, nodes in the order they appear.
#' \code{hamming()} counts the pairs joined in one structure and not the
#' other (the skeletons' difference), beside \code{\link{shd}}.
#'
#' @param x,y Structures (see \code{\link{graph_queries}}).
#' @param from,to Nodes of the arc.
#' @param string A model string.
#' @return \code{add_arc()}, \code{drop_arc()}, \code{reverse_arc()},
#'   \code{from_model_string()}: a 0/1 adjacency matrix with the nodes as
#'   dimnames. \code{model_string()}: one string. \code{hamming()}: a whole
#'   number.
#' @examples
#' a <- from_model_string("[A][B|A][C|A:B]")
#' model_string(reverse_arc(a, "A", "B"))
#' hamming(a, drop_arc(a, "A", "C"))
#' chain <- from_model_string("[A][B|A][C|B]")
#' try(add_arc(chain, "C", "A"))
#' @name edit_arcs
NULL

edit_target <- function(x, from, to) {
  a <- graph_of(x)
  if (any(a & t(a))) abort("`x` must be a DAG to edit arc by arc")
  list(a = a, f = node_arg(rownames(a), from, "from"), t = node_arg(rownames(a), to, "to"))
}

# `a` (logical) once its arcs have no cycle, as 0/1; otherwise an error
# naming a cycle through the arc from -> to just made.
checked_dag <- function(a, f, t, verb) {
  if (!reached(a, t)[f]) return(a * 1)
  # A shortest path t ~> f closes the cycle.
  prev <- integer(nrow(a))
  seen <- logical(nrow(a))
  frontier <- t
  seen[t] <- TRUE
  while (!seen[f]) {
    nxt <- integer()
    for (u in frontier) for (w in which(a[u, ] & !seen)) {
      seen[w] <- TRUE
      prev[w] <- u
      nxt <- c(nxt, w)
    }
    frontier <- nxt
  }
  path <- f
  while (path[1] != t) path <- c(prev[path[1]], path)
  nodes <- rownames(a)
  abort(verb, " would close the cycle ", paste(nodes[c(f, path)], collapse = " -> "))
}

#' @rdname edit_arcs
#' @export
add_arc <- function(x, from, to) {
  e <- edit_target(x, from, to)
  if (e$f == e$t) abort("an arc joins two different nodes")
  if (e$a[e$t, e$f]) abort("the structure has the arc ", to, " -> ", from, " already; use reverse_arc()")
  e$a[e$f, e$t] <- TRUE
  checked_dag(e$a, e$f, e$t, sprintf("adding %s -> %s", from, to))
}

#' @rdname edit_arcs
#' @export
drop_arc <- function(x, from, to) {
  e <- edit_target(x, from, to)
  if (!e$a[e$f, e$t]) abort("the structure has no arc ", from, " -> ", to)
  e$a[e$f, e$t] <- FALSE
  e$a * 1
}

#' @rdname edit_arcs
#' @export
reverse_arc <- function(x, from, to) {
  e <- edit_target(x, from, to)
  if (!e$a[e$f, e$t]) abort("the structure has no arc ", from, " -> ", to)
  e$a[e$f, e$t] <- FALSE
  e$a[e$t, e$f] <- TRUE
  checked_dag(e$a, e$t, e$f, sprintf("reversing %s -> %s", from, to))
}

#' @rdname edit_arcs
#' @export
model_string <- function(x) {
  g <- graph_cells(x)
  if (ask_graph(g, "undirected")) abort("`x` must be a DAG: a model string holds arcs only")
  o <- order(g$to, g$from)
  pa <- split(g$nodes[g$from[o]], factor(g$to[o], levels = seq_along(g$nodes)))
  families <- ifelse(lengths(pa) > 0,
                     paste0(g$nodes, "|", vapply(pa, paste, "", collapse = ":")), g$nodes)
  paste0("[", families, "]", collapse = "")
}

#' @rdname edit_arcs
#' @export
from_model_string <- function(string) {
  check_string(string, "string")
  s <- gsub("[[:space:]]", "", string)
  if (!grepl("^(\\[[^][]+\\])+$", s)) abort("`string` must be a model string such as \"[A][B|A][C|A:B]\"")
  parts <- regmatches(s, gregexpr("\\[[^][]+\\]", s))[[1]]
  parts <- substr(parts, 2, nchar(parts) - 1)
  split <- strsplit(parts, "|", fixed = TRUE)
  if (any(lengths(split) > 2 | lengths(split) < 1))
    abort("each node of `string` has one bar at the most: [node|parent:parent]")
  nodes <- vapply(split, `[`, "", 1)
  if (anyDuplicated(nodes) || any(!nzchar(nodes)))
    abort("`string` must name each node once: ", paste(unique(nodes[duplicated(nodes)]), collapse = ", "))
  a <- matrix(0, length(nodes), length(nodes), dimnames = list(nodes, nodes))
  for (j in seq_along(split)) {
    if (length(split[[j]]) < 2) next
    pa <- strsplit(split[[j]][2], ":", fixed = TRUE)[[1]]
    unknown <- setdiff(pa, nodes)
    if (length(unknown)) abort("`string` names parents that are not nodes: ", paste(unknown, collapse = ", "))
    a[pa, j] <- 1
  }
  if (any(diag(a) != 0)) abort("`string` makes a node its own parent")
  if (!is_dag(a)) abort("the model string has a cycle")
  a
}

#' @rdname edit_arcs
#' @export
hamming <- function(x, y) {
  a <- graph_cells(x, "x")
  b <- graph_cells(y, "y")
  if (!identical(sort(a$nodes), sort(b$nodes))) abort("`x` and `y` must have the same nodes")
  n <- length(a$nodes)
  # Each joined pair once, as one number over x's node order.
  pairs <- function(g, at) {
    f <- at[g$from]
    t <- at[g$to]
    unique(pmin(f, t) * (n + 1) + pmax(f, t))
  }
  pa <- pairs(a, seq_len(n))
  pb <- pairs(b, match(b$nodes, a$nodes))
  length(setdiff(pa, pb)) + length(setdiff(pb, pa))
}

# The node, its parents, its children and their other parents.
blanket_of <- function(net, node) {
  children <- net$nodes[vapply(net$parents, function(p) node %in% p, TRUE)]
  unique(c(node, net$parents[[node]], children, unlist(net$parents[children])))
}
