#' Structures after one arc change each
#'
#' Element i of the result is element i of \code{matrices}, as a double
#' matrix with all its attributes, after the change named by row i of
#' \code{arcs}: the arc added (cell (f, t) set to 1), deleted (set to 0) or
#' reversed (cell (f, t) set to 0, then cell (t, f) to 1). The list and its
#' elements are never changed, even where one matrix stands at several
#' positions.
#'
#' @param matrices A list of matrices (numeric, integer or logical), or
#'   anything \code{as.list} turns into one, with at least as many elements
#'   as \code{arcs} has rows; elements after those are not looked at.
#' @param arcs An arc list of 0-based (from, to) node indices, such as
#'   \code{\link{what_to_add_bn}} returns; fractional indices are truncated
#'   toward zero.
#' @return An unnamed list of \code{nrow(arcs)} double matrices.
#' @examples
#' a <- matrix(0, 3, 3)
#' add <- what_to_add_bn(a, matrix(0, 0, 2))
#' nb <- mat_after_what_to_add_bn(rep(list(a), nrow(add)), add)
#' nb[[1]]
#' @export
mat_after_what_to_add_bn <- function(matrices, arcs) {
  .Call("mat_after_what_to_add_bn", matrices, arcs, PACKAGE = "Tarnwick")
}

#' @rdname mat_after_what_to_add_bn
#' @export
mat_after_what_to_delete_bn <- function(matrices, arcs) {
  .Call("mat_after_what_to_delete_bn", matrices, arcs, PACKAGE = "Tarnwick")
}

#' @rdname mat_after_what_to_add_bn
#' @export
mat_after_what_to_invert_bn <- function(matrices, arcs) {
  .Call("mat_after_what_to_invert_bn", matrices, arcs, PACKAGE = "Tarnwick")
}
