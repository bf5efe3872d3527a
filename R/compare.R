#' Columns that agree with a reference
#'
#' For each matrix of a list, tells which columns agree with the same
#' column of \code{reference}: a running sum of the cell differences
#' (reference minus element, truncated toward zero after every row) that
#' ends at 0. For 0/1 adjacency matrices that means the node has as many
#' parents as in the reference, so for a structure one arc change away
#' from the reference the 0s mark exactly the nodes the change touched.
#'
#' @param matrices A list of matrices (numeric, integer or logical), or
#'   anything \code{as.list} turns into one, none with more rows or columns
#'   than \code{reference}. A smaller element is compared over its own rows
#'   and columns.
#' @param reference A numeric, integer or logical matrix.
#' @return A double matrix of \code{length(matrices)} rows and
#'   \code{ncol(reference)} columns holding 1 where the columns agree and
#'   0 where they do not (or where the element has no such column); NA or
#'   NaN in a column's differences gives 0.
#' @examples
#' ref <- matrix(0, 3, 3)
#' ref[1, 3] <- 1                     # arc 0 -> 2
#' added <- ref; added[2, 3] <- 1     # arc 1 -> 2 added
#' reversed <- ref; reversed[1, 3] <- 0; reversed[3, 1] <- 1
#' CompareColumns(list(added, reversed), ref)
#' @export
CompareColumns <- function(matrices, reference) {
  .Call("CompareColumns", matrices, reference, PACKAGE = "Tarnwick")
}
