# Matrix lists after one arc change each.

ops <- list(
  add = list(f = mat_after_what_to_add_bn, apply = function(m, f, t) { m[f + 1, t + 1] <- 1; m }),
  delete = list(f = mat_after_what_to_delete_bn, apply = function(m, f, t) { m[f + 1, t + 1] <- 0; m }),
  invert = list(f = mat_after_what_to_invert_bn,
                apply = function(m, f, t) { m[f + 1, t + 1] <- 0; m[t + 1, f + 1] <- 1; m })
)

# Element i converted to double (attributes kept) with row i applied.
after_r <- function(op, matrices, a) {
  lapply(seq_len(nrow(a)), function(i) {
    m <- matrices[[i]]
    storage.mode(m) <- "double"
    ops[[op]]$apply(m, trunc(a[i, 1]), trunc(a[i, 2]))
  })
}

test_that("each element gets exactly its own row's change", {
  z <- matrix(0, 3, 3)
  expect_identical(mat_after_what_to_add_bn(list(z, z), arc_pairs(c(0, 1), c(2, 0))),
                   list(pair_matrix(3, c(0, 1)), pair_matrix(3, c(2, 0))))
  expect_identical(mat_after_what_to_invert_bn(list(pair_matrix(3, c(0, 2))), arc_pairs(c(0, 2))),
                   list(pair_matrix(3, c(2, 0))))
  # Reversal writes (f, t) first, so f = t ends at 1; no cell is read first.
  expect_identical(mat_after_what_to_invert_bn(list(z), arc_pairs(c(1, 1))), list(pair_matrix(3, c(1, 1))))
  expect_identical(mat_after_what_to_invert_bn(list(z), arc_pairs(c(0, 1))), list(pair_matrix(3, c(1, 0))))
  expect_identical(mat_after_what_to_add_bn(list(pair_matrix(2, c(0, 1))), arc_pairs(c(0, 1))),
                   list(pair_matrix(2, c(0, 1))))
  expect_identical(mat_after_what_to_delete_bn(list(z), arc_pairs(c(0, 1))), list(z))
})

test_that("results match a plain R version on mixed lists", {
  set.seed(2)
  base <- random_dag(6)
  matrices <- list(
    base,
    structure(base, dimnames = list(letters[1:6], LETTERS[1:6]), extra = "kept"),
    matrix(as.integer(base), 6),
    matrix(base == 1, 6),
    matrix(0, 7, 9),        # larger, non-square
    matrix(1, 2, 2),        # smaller
    base,
    base                    # beyond the arc list: never looked at
  )
  matrices[[8]] <- "not a matrix, and not read"
  a <- arc_pairs(c(1, 2), c(5.7, 0.2), c(0, 5), c(3, 3), c(6, 8), c(1, 0), c(-0.5, 4))
  names(matrices) <- paste0("m", seq_along(matrices))
  for (op in names(ops)) {
    if (op == "invert") a[5, ] <- c(6, 1)  # (t, f) must fit too
    out <- call_unchanged(ops[[op]]$f, matrices, a)
    expect_null(names(out))
    expect_identical(out, after_r(op, unname(matrices), a), info = op)
    expect_identical(attr(out[[2]], "extra"), "kept")
  }
})

test_that("shared elements each carry only their own change", {
  a <- matrix(0, 4, 4)
  shared <- rep(list(a), 3)
  out <- call_unchanged(mat_after_what_to_add_bn, shared, arc_pairs(c(0, 1), c(1, 2), c(2, 3)))
  expect_identical(out, list(pair_matrix(4, c(0, 1)), pair_matrix(4, c(1, 2)), pair_matrix(4, c(2, 3))))
  expect_identical(a, matrix(0, 4, 4))
  out <- mat_after_what_to_delete_bn(rep(list(matrix(1, 5, 5)), 2), arc_pairs(c(0, 0), c(4, 4)))
  expect_identical(sapply(out, sum), c(24, 24))
})

test_that("an empty arc list gives an empty list, whatever the matrices", {
  for (op in ops) {
    expect_identical(op$f(list(), no_arcs), list())
    expect_identical(op$f(list("anything", NULL), matrix(0, 0, 1)), list())
    expect_identical(op$f(NULL, no_arcs), list())
  }
})

test_that("failures: conversions in order, then out-of-range rows", {
  m <- matrix(0, 5, 5)
  cases <- list(
    element_type = list(list(m, "a"), arc_pairs(c(0, 1), c(0, 1)), "^not compatible with requested type$"),
    element_shape = list(list(m, 1:25), arc_pairs(c(0, 1), c(0, 1)), "^not a matrix$"),
    short_list = list(list(m), arc_pairs(c(0, 1), c(0, 1)),
                      "`matrices` has 1 element, fewer than the 2 rows of `arcs`"),
    one_column = list(list(m), matrix(0, 1, 1),
                      "`arcs` has 1 row but 1 column; an arc list needs 2 columns (from, to)"),
    from_range = list(list(m, m), arc_pairs(c(0, 1), c(5, 1)),
                      "row 2 of `arcs` names node 5 in column 1, but element 2 of `matrices` has 5 rows"),
    to_range = list(list(matrix(0, 5, 3)), arc_pairs(c(0, 3)),
                    "row 1 of `arcs` names node 3 in column 2, but element 1 of `matrices` has 3 columns"),
    negative = list(list(m), arc_pairs(c(-1, 0)), "names node -1 in column 1"),
    nan = list(list(m), arc_pairs(c(0, NaN)), "names node NaN in column 2"),
    na = list(list(m), arc_pairs(c(NA, 0)), "names node NA in column 1"),
    infinite = list(list(m), arc_pairs(c(0, -Inf)), "names node -Inf in column 2")
  )
  for (name in names(cases)) {
    x <- cases[[name]]
    for (op in ops) {
      expect_error(call_unchanged(op$f, x[[1]], x[[2]]), x[[3]], fixed = !startsWith(x[[3]], "^"),
                   info = name)
    }
  }
  # Reversal also writes (t, f): both indices must fit both dimensions.
  expect_error(mat_after_what_to_invert_bn(list(matrix(0, 5, 3)), arc_pairs(c(4, 0))),
               "names node 4 in column 1, but element 1 of `matrices` has 3 columns", fixed = TRUE)
  expect_identical(mat_after_what_to_add_bn(list(matrix(0, 5, 3)), arc_pairs(c(4, 0)))[[1]][5, 1], 1)
})
