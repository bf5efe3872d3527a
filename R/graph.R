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

# The logical adjacency of structure `x`, named, for the questions below.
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

node_arg <- function(a, node, what = "node", many = FALSE) {
  ok <- is.character(node) && !anyNA(node) && (many || length(node) == 1)
  if (!ok) abort("`", what, "` must name ", if (many) "nodes" else "one node", " of the structure")
  unknown <- setdiff(node, rownames(a))
  if (length(unknown)) abort("unknown nodes in `", what, "`: ", paste(unknown, collapse = ", "))
  match(node, rownames(a))
}

directed_part <- function(a) a & !t(a)

#' @rdname graph_queries
#' @export
nodes <- function(x) rownames(graph_of(x))

#' @rdname graph_queries
#' @export
parents <- function(x, node) {
  a <- graph_of(x)
  rownames(a)[directed_part(a)[, node_arg(a, node)]]
}

#' @rdname graph_queries
#' @export
children <- function(x, node) {
  a <- graph_of(x)
  rownames(a)[directed_part(a)[node_arg(a, node), ]]
}

#' @rdname graph_queries
#' @export
neighbours <- function(x, node) {
  a <- graph_of(x)
  v <- node_arg(a, node)
  rownames(a)[a[v, ] | a[, v]]
}

#' @rdname graph_queries
#' @export
markov_blanket <- function(x, node) {
  a <- graph_of(x)
  v <- node_arg(a, node)
  d <- directed_part(a)
  kids <- which(d[v, ])
  spouses <- if (length(kids)) which(rowSums(d[, kids, drop = FALSE]) > 0) else integer()
  keep <- a[v, ] | a[, v] | seq_len(nrow(a)) %in% spouses
  keep[v] <- FALSE
  rownames(a)[keep]
}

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
ancestors <- function(x, node) {
  a <- graph_of(x)
  rownames(a)[reached(directed_part(a), node_arg(a, node), forward = FALSE)]
}

#' @rdname graph_queries
#' @export
descendants <- function(x, node) {
  a <- graph_of(x)
  rownames(a)[reached(directed_part(a), node_arg(a, node))]
}

#' @rdname graph_queries
#' @export
root_nodes <- function(x) {
  a <- graph_of(x)
  rownames(a)[colSums(directed_part(a)) == 0]
}

#' @rdname graph_queries
#' @export
leaf_nodes <- function(x) {
  a <- graph_of(x)
  rownames(a)[rowSums(directed_part(a)) == 0]
}

#' @rdname graph_queries
#' @export
vstructures <- function(x) {
  a <- graph_of(x)
  d <- directed_part(a)
  joined <- a | t(a)
  nodes <- rownames(a)
  out <- list()
  for (z in which(colSums(d) >= 2)) {
    pa <- which(d[, z])
    for (i in seq_along(pa)) for (j in seq_along(pa)) {
      if (j <= i || joined[pa[i], pa[j]]) next
      out[[length(out) + 1]] <- c(nodes[pa[i]], nodes[z], nodes[pa[j]])
    }
  }
  m <- if (length(out)) do.call(rbind, out) else matrix(character(), 0, 3)
  data.frame(x = m[, 1], z = m[, 2], y = m[, 3], stringsAsFactors = FALSE)
}

#' @rdname graph_queries
#' @export
dsep <- function(x, from, to, given = character()) {
  g <- parent_lists(x)
  nodes <- g$nodes
  ids <- function(v, what) {
    if (!is.character(v) || anyNA(v) || (what != "given" && !length(v)))
      abort("`", what, "` must name nodes of the structure")
    unknown <- setdiff(v, nodes)
    if (length(unknown)) abort("unknown nodes in `", what, "`: ", paste(unknown, collapse = ", "))
    match(v, nodes)
  }
  f <- ids(from, "from")
  t_ <- ids(to, "to")
  z <- ids(given, "given")
  if (length(intersect(c(f, t_), z)) || length(intersect(f, t_)))
    abort("`from`, `to` and `given` must not share nodes")
  pa <- g$parents
  # The ancestors of all three sets, themselves included.
  keep <- logical(length(nodes))
  stack <- c(f, t_, z)
  keep[stack] <- TRUE
  while (length(stack)) {
    up <- unlist(pa[stack], use.names = FALSE)
    up <- up[!keep[up]]
    keep[up] <- TRUE
    stack <- unique(up)
  }
  # Their moral graph: each node joined to its parents and its parents to
  # one another; the given nodes taken out.
  inside <- which(keep)
  inner <- pa[inside]
  edges_from <- unlist(inner, use.names = FALSE)
  edges_to <- rep.int(inside, lengths(inner))
  wed <- inner[lengths(inner) > 1]
  if (length(wed)) {
    pairs <- do.call(cbind, lapply(wed, utils::combn, 2))
    edges_from <- c(edges_from, pairs[1, ])
    edges_to <- c(edges_to, pairs[2, ])
  }
  blocked <- logical(length(nodes))
  blocked[z] <- TRUE
  live <- !blocked[edges_from] & !blocked[edges_to]
  a <- c(edges_from[live], edges_to[live])
  b <- c(edges_to[live], edges_from[live])
  nb <- split(b, factor(a, levels = seq_along(nodes)))
  seen <- logical(length(nodes))
  seen[f] <- TRUE
  frontier <- f
  while (length(frontier)) {
    nxt <- unlist(nb[frontier], use.names = FALSE)
    nxt <- unique(nxt[!seen[nxt]])
    seen[nxt] <- TRUE
    frontier <- nxt
  }
  !any(seen[t_])
}

# The nodes and each node's parents (1-based positions) of a DAG: read off
# a network's parent lists, or a structure's arcs.
parent_lists <- function(x) {
  x <- structure_arg(x)
  if (is_model(x)) {
    nodes <- x$nodes
    pa <- x$parents[nodes]
    at <- match(unlist(pa, use.names = FALSE), nodes)
    return(list(nodes = nodes,
                parents = unname(split(at, factor(rep.int(seq_along(nodes), lengths(pa)),
                                                  levels = seq_along(nodes))))))
  }
  a <- graph_of(x)
  if (any(a & t(a))) abort("`x` must be a DAG: d-separation is read off directed arcs")
  arcs <- which(a, arr.ind = TRUE)
  list(nodes = rownames(a),
       parents = unname(split(unname(arcs[, 1]), factor(arcs[, 2], levels = seq_len(nrow(a))))))
}

#' @rdname graph_queries
#' @export
path_exists <- function(x, from, to) {
  a <- graph_of(x)
  reached(directed_part(a), node_arg(a, from, "from"))[node_arg(a, to, "to")]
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
  list(a = a, f = node_arg(a, from, "from"), t = node_arg(a, to, "to"))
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
  a <- graph_of(x)
  if (any(a & t(a))) abort("`x` must be a DAG: a model string holds arcs only")
  nodes <- rownames(a)
  paste0("[", vapply(seq_along(nodes), function(j) {
    pa <- nodes[a[, j]]
    if (length(pa)) paste0(nodes[j], "|", paste(pa, collapse = ":")) else nodes[j]
  }, ""), "]", collapse = "")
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
  a <- graph_of(x, "x")
  b <- graph_of(y, "y")
  if (!identical(sort(rownames(a)), sort(rownames(b)))) abort("`x` and `y` must have the same nodes")
  b <- b[rownames(a), rownames(a)]
  s <- (a | t(a)) != (b | t(b))
  sum(s[upper.tri(s)])
}

# The node, its parents, its children and their other parents.
blanket_of <- function(net, node) {
  children <- net$nodes[vapply(net$parents, function(p) node %in% p, TRUE)]
  unique(c(node, net$parents[[node]], children, unlist(net$parents[children])))
}
