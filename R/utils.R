# Small helpers that several files use.

`%||%` <- function(a, b) if (is.null(a)) b else a

# The (row, column) positions of the TRUE cells of a logical matrix, by
# row and then column: arcs listed by from and then to node.
cells_by_row <- function(m) {
  w <- which(t(m), arr.ind = TRUE)
  cbind(w[, 2], w[, 1])
}

# "a -> b, c -> d" for the TRUE cells of a logical matrix.
arc_text <- function(m, nodes) {
  w <- cells_by_row(m)
  paste(nodes[w[, 1]], "->", nodes[w[, 2]], collapse = ", ")
}

# A topological order of the nodes of adjacency matrix `a` (parents
# before children; of the nodes ready, the lowest first, then their
# children as they become ready); for a cycle an error, or NULL when not
# `strict`.
topological_order <- function(a, strict = TRUE) {
  a <- a != 0
  n <- nrow(a)
  indegree <- colSums(a)
  children <- lapply(seq_len(n), function(v) which(a[v, ]))
  order <- integer(n)
  queue <- integer(n)
  ready <- which(indegree == 0)
  tail <- length(ready)
  queue[seq_len(tail)] <- ready
  head <- 0L
  while (head < tail) {
    head <- head + 1L
    v <- queue[head]
    order[head] <- v
    kids <- children[[v]]
    if (!length(kids)) next
    indegree[kids] <- indegree[kids] - 1
    free <- kids[indegree[kids] == 0]
    queue[tail + seq_along(free)] <- free
    tail <- tail + length(free)
  }
  if (head == n) return(order)
  if (strict) abort("the network has a cycle")
  NULL
}

is_dag <- function(a) !any(a != 0) || !is.null(topological_order(a, strict = FALSE))
