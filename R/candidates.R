#' Impossible arcs
#'
#' Lists every ordered pair of distinct nodes whose cell holds exactly 0,
#' for instance the arcs that a matrix of allowed arcs rules out.
#'
#' @param adjacency A numeric, integer or logical matrix; it need not be
#'   square. Only cells equal to 0 (or -0) are listed: \code{NA}, \code{NaN}
#'   and every other value are not.
#' @return An arc list: a \eqn{k \times 2}{k x 2} double matrix of 0-based
#'   (from, to) node indices, rows ordered by from and then to index, with
#'   no attribute but \code{dim}. The diagonal is never listed.
#' @examples
#' allowed <- matrix(c(0, 1, 0,
#'                     0, 0, 1,
#'                     1, 0, 0), 3, byrow = TRUE)
#' what_is_impossible_bn(allowed)
#' @export
what_is_impossible_bn <- function(adjacency) {
  .Call("what_is_impossible_bn", adjacency, PACKAGE = "Tarnwick")
}

#' Arcs that can be added
#'
#' Lists every ordered pair of distinct nodes that neither the structure nor
#' the list of impossible arcs connects in either direction. No test for
#' directed cycles is made: an arc that would close one is listed.
#'
#' @param adjacency A square adjacency matrix (numeric, integer or logical).
#'   A cell counts as "no arc" only when it is exactly 0.
#' @param impossible An arc list of impossible arcs (0-based from, to in
#'   its first two columns), such as \code{\link{what_is_impossible_bn}}
#'   returns; an impossible arc keeps both directions of its pair out. Use a
#'   \eqn{0 \times 2}{0 x 2} matrix for none. Fractional indices are truncated
#'   toward zero.
#' @return An arc list (see \code{\link{what_is_impossible_bn}}); a pair is
#'   listed in both directions or not at all.
#' @examples
#' a <- matrix(0, 3, 3)
#' a[1, 2] <- 1                       # arc 0 -> 1
#' what_to_add_bn(a, matrix(0, 0, 2))
#' what_to_add_bn(a, rbind(c(0, 2)))  # rule out 0 -> 2
#' @export
what_to_add_bn <- function(adjacency, impossible) {
  .Call("what_to_add_bn", adjacency, impossible, PACKAGE = "Tarnwick")
}

#' Arcs that can be deleted
#'
#' Lists every arc i -> j whose cell holds exactly 1 while the opposite
#' cell holds exactly 0.
#'
#' @param adjacency A square adjacency matrix (numeric, integer or logical).
#' @return An arc list (see \code{\link{what_is_impossible_bn}}).
#' @examples
#' a <- matrix(0, 3, 3)
#' a[1, 2] <- a[1, 3] <- a[2, 3] <- 1
#' what_to_delete_bn(a)
#' @export
what_to_delete_bn <- function(adjacency) {
  .Call("what_to_delete_bn", adjacency, PACKAGE = "Tarnwick")
}

#' Arcs that can be reversed
#'
#' Lists every arc i -> j (cell exactly 1, opposite cell exactly 0) in its
#' present direction, after reading the cells named in \code{impossible} as
#' 0. The argument itself is never changed.
#'
#' @inheritParams what_to_add_bn
#' @param impossible An arc list whose cells (from, to) count as empty, so
#'   that those arcs are not reversed; a \eqn{0 \times 2}{0 x 2} matrix for none.
#' @return An arc list (see \code{\link{what_is_impossible_bn}}).
#' @examples
#' a <- matrix(0, 3, 3)
#' a[1, 2] <- a[1, 3] <- a[3, 2] <- 1
#' what_to_invert_bn(a, matrix(0, 0, 2))
#' what_to_invert_bn(a, rbind(c(0, 2)))
#' @export
what_to_invert_bn <- function(adjacency, impossible) {
  .Call("what_to_invert_bn", adjacency, impossible, PACKAGE = "Tarnwick")
}
