# Small helpers that several files use.

`%||%` <- function(a, b) if (is.null(a)) b else a

# The (row, column) positions of the TRUE cells of a logical matrix, by
# row and then column: arcs listed by from and then to node.
cells_by_row <- function(m) {
  w <- which(t(m), arr.ind = TRUE)
  cbind(w[, 2], w[, 1])
}

# "a -> b, c -> d" for the TRUE cells of a logical matrix, or for arc rows
# (arc_index()).
arc_text <- function(m, nodes) {
  w <- if (is.logical(m)) cells_by_row(m) else m
  paste(nodes[w[, 1]], "->", nodes[w[, 2]], collapse = ", ")
}

# A topological order of the nodes of adjacency matrix `a` (parents
# before children; of the nodes ready, the lowest first, then their
# children as they become ready); for a cycle an error, or NULL when not
# `strict`.
topological_order <- function(a, strict = TRUE) {
  if (is.logical(a) || is.integer(a) || is.double(a)) {
    order <- native("tarnwick_topological_order", a)
  } else {
    order <- native("tarnwick_topological_order", a != 0)
  }
  if (length(order) == nrow(a)) return(order)
  if (strict) abort("the network has a cycle")
  NULL
}

is_dag <- function(a) !any(a != 0) || !is.null(topological_order(a, strict = FALSE))
# The same for arc rows (arc_index()) among n nodes.
arcs_acyclic <- function(a, n) !nrow(a) || !is.null(arc_order(a[, 1], a[, 2], n))

# A topological order of nodes given as a list of parent names (1-based
# positions in `nodes`, parents before children), or NULL when the parents
# form a cycle. Works on the lists, so that wide networks need no n x n
# matrix.
parent_order <- function(nodes, parents) {
  indegree <- lengths(parents[nodes])
  arc_order(match(unlist(parents[nodes], use.names = FALSE), nodes),
            rep.int(seq_along(nodes), indegree), length(nodes))
}

# The same for the arcs from[k] -> to[k] among n nodes (1-based, each arc
# once), listed by child.
arc_order <- function(from, to, n) {
  indegree <- tabulate(to, n)
  children <- split(to, factor(from, levels = seq_len(n)))
  order <- integer(n)
  ready <- which(indegree == 0)
  head <- 0L
  tail <- length(ready)
  order[seq_len(tail)] <- ready
  while (head < tail) {
    head <- head + 1L
    kids <- children[[order[head]]]
    if (!length(kids)) next
    indegree[kids] <- indegree[kids] - 1L
    free <- kids[indegree[kids] == 0]
    order[tail + seq_along(free)] <- free
    tail <- tail + length(free)
  }
  if (tail == n) order else NULL
}

# Whether the parent lists are acyclic: nodes whose parents are all placed
# are placed together, wave after wave, until none is left or none can be.
acyclic_parents <- function(nodes, parents) {
  n <- length(nodes)
  indegree <- lengths(parents[nodes])
  pa <- match(unlist(parents[nodes], use.names = FALSE), nodes)
  child <- rep.int(seq_len(n), indegree)
  placed <- logical(n)
  repeat {
    free <- !placed & indegree == 0
    if (!any(free)) return(all(placed))
    placed <- placed | free
    indegree <- indegree - tabulate(child[free[pa]], n)
  }
}

# The nodes that lie on a cycle of the parent lists, or between two: what
# is left once nodes without parents and nodes without children are
# stripped off again and again.
nodes_on_cycles <- function(nodes, parents) {
  keep <- rep(TRUE, length(nodes))
  pa <- lapply(parents[nodes], match, nodes)
  repeat {
    has_parent <- vapply(pa, function(p) any(keep[p]), TRUE)
    has_child <- tabulate(unlist(pa[keep]), length(nodes)) > 0
    drop <- keep & (!has_parent | !has_child)
    if (!any(drop)) break
    keep[drop] <- FALSE
  }
  nodes[keep]
}

# `x` in at most k contiguous shares of near-equal length, in order (one
# share when k is 1, where cut() would refuse one interval).
contiguous_shares <- function(x, k) {
  k <- min(length(x), k)
  if (k <= 1) return(list(x))
  unname(split(x, cut(seq_along(x), k, labels = FALSE)))
}
