# Impossible, addable, deletable and reversible arcs.

# Only (0, 1) and (3, 2) hold exactly 1 against an opposite cell of 0 or -0.
values <- rbind(c(0, 1, 1, 2), c(-0, 0, NaN, 1), c(0.5, 0, 0, 0), c(1, 0.5, 1, 0))

test_that("what_is_impossible_bn lists the zero cells off the diagonal, in row order", {
  cases <- list(
    empty = list(matrix(0, 0, 0), no_arcs),
    single = list(matrix(0, 1, 1), no_arcs),
    ones = list(matrix(1, 4, 4), no_arcs),
    zeros = list(matrix(0, 3, 3), arc_pairs(c(0, 1), c(0, 2), c(1, 0), c(1, 2), c(2, 0), c(2, 1))),
    cycle = list(matrix(c(0, 1, 0, 0, 0, 1, 1, 0, 0), 3, byrow = TRUE),
                 arc_pairs(c(0, 2), c(1, 0), c(2, 1))),
    diagonal_ignored = list(diag(c(0, 5, 0)) + (1 - diag(3)), no_arcs),
    wide = list(matrix(0, 2, 3), arc_pairs(c(0, 1), c(0, 2), c(1, 0), c(1, 2))),
    tall = list(matrix(0, 3, 2), arc_pairs(c(0, 1), c(1, 0), c(2, 0), c(2, 1))),
    no_columns = list(matrix(0, 3, 0), no_arcs),
    no_rows = list(matrix(0, 0, 3), no_arcs),
    special = list(rbind(c(1, -0, 0.5, 2), c(-1, 1, Inf, NaN), c(NA, -Inf, 1, 0), c(1e300, 0, 1, 1)),
                   arc_pairs(c(0, 1), c(2, 3), c(3, 1))),
    logical = list(matrix(c(TRUE, FALSE, NA, FALSE), 2), arc_pairs(c(1, 0))),
    integer = list(matrix(c(1L, 0L, NA, 0L, 1L, 2L, 0L, 0L, 1L), 3),
                   arc_pairs(c(0, 1), c(0, 2), c(1, 0), c(1, 2)))
  )
  for (name in names(cases)) {
    out <- call_unchanged(what_is_impossible_bn, cases[[name]][[1]])
    expect_arc_list(out, cases[[name]][[2]], info = name)
  }
})

test_that("the scans agree with plain R versions on random matrices of every size", {
  set.seed(1)
  for (n in c(2, 5, 63, 64, 65, 130)) {
    a <- random_cells(n)
    imp <- impossible_r(random_cells(n))
    imp <- imp[sample(nrow(imp), min(nrow(imp), 3 * n)), , drop = FALSE]
    imp <- rbind(imp, imp[seq_len(min(2, nrow(imp))), , drop = FALSE])  # repeated rows
    imp <- imp + 0.9 * (runif(length(imp)) < 0.3)                       # fractional
    expect_arc_list(call_unchanged(what_is_impossible_bn, a), impossible_r(a))
    expect_arc_list(call_unchanged(what_to_add_bn, a, imp), add_r(a, imp))
    expect_arc_list(call_unchanged(what_to_delete_bn, a), delete_r(a))
    expect_arc_list(call_unchanged(what_to_invert_bn, a, imp), invert_r(a, imp))
    d <- random_dag(n)
    expect_arc_list(what_to_add_bn(d, no_arcs), add_r(d, no_arcs))
    expect_arc_list(what_to_invert_bn(d, imp), invert_r(d, imp))
  }
  for (shape in list(c(70, 130), c(130, 70), c(1, 65))) {
    a <- random_cells(shape[1], shape[2])
    expect_arc_list(what_is_impossible_bn(a), impossible_r(a))
  }
})

test_that("what_to_add_bn keeps out connected and impossible pairs in both directions", {
  a <- pair_matrix(3, c(0, 1))
  cases <- list(
    one_arc = list(a, no_arcs, arc_pairs(c(0, 2), c(1, 2), c(2, 0), c(2, 1))),
    impossible = list(a, arc_pairs(c(0, 2)), arc_pairs(c(1, 2), c(2, 1))),
    impossible_present = list(a, arc_pairs(c(0, 1), c(0, 1)), arc_pairs(c(0, 2), c(1, 2), c(2, 0), c(2, 1))),
    impossible_diagonal = list(a, arc_pairs(c(2, 2)), arc_pairs(c(0, 2), c(1, 2), c(2, 0), c(2, 1))),
    fractional = list(a, arc_pairs(c(1.9, 2.2)), arc_pairs(c(0, 2), c(2, 0))),
    toward_zero = list(a, arc_pairs(c(-0.5, 2.9)), arc_pairs(c(1, 2), c(2, 1))),
    extra_columns = list(a, cbind(arc_pairs(c(0, 2)), 99), arc_pairs(c(1, 2), c(2, 1))),
    no_arcs = list(matrix(0, 3, 3), no_arcs, arc_pairs(c(0, 1), c(0, 2), c(1, 0), c(1, 2), c(2, 0), c(2, 1))),
    complete = list(upper.tri(diag(4)) * 1, no_arcs, no_arcs),
    both_ways = list(pair_matrix(2, c(0, 1), c(1, 0)), no_arcs, no_arcs),
    closes_cycle = list(pair_matrix(3, c(0, 1), c(1, 2)), no_arcs, arc_pairs(c(0, 2), c(2, 0))),
    values = list(rbind(c(0, 0.5, -0), c(NA, 0, 0), c(0, Inf, 7)), no_arcs, arc_pairs(c(0, 2), c(2, 0))),
    empty = list(matrix(0, 0, 0), no_arcs, no_arcs),
    single = list(matrix(1, 1, 1), no_arcs, no_arcs),
    logical = list(matrix(c(FALSE, TRUE, FALSE, FALSE), 2), matrix(logical(0), 0, 2), no_arcs),
    integer = list(matrix(0L, 2, 2), matrix(integer(0), 0, 2), arc_pairs(c(0, 1), c(1, 0)))
  )
  for (name in names(cases)) {
    out <- call_unchanged(what_to_add_bn, cases[[name]][[1]], cases[[name]][[2]])
    expect_arc_list(out, cases[[name]][[3]], info = name)
  }
})

test_that("what_to_delete_bn lists arcs whose opposite cell is exactly 0", {
  cases <- list(
    three = list(pair_matrix(3, c(0, 1), c(0, 2), c(1, 2)), arc_pairs(c(0, 1), c(0, 2), c(1, 2))),
    both_ways = list(pair_matrix(3, c(0, 1), c(1, 2), c(2, 1)), arc_pairs(c(0, 1))),
    none = list(matrix(0, 4, 4), no_arcs),
    empty = list(matrix(0, 0, 0), no_arcs),
    single = list(matrix(1, 1, 1), no_arcs),
    diagonal = list(diag(3), no_arcs),
    values = list(values, arc_pairs(c(0, 1), c(3, 2))),
    logical = list(matrix(c(FALSE, FALSE, TRUE, NA), 2), arc_pairs(c(0, 1))),
    integer = list(matrix(c(0L, 0L, 1L, 0L), 2), arc_pairs(c(0, 1)))
  )
  for (name in names(cases)) {
    expect_arc_list(call_unchanged(what_to_delete_bn, cases[[name]][[1]]), cases[[name]][[2]],
                    info = name)
  }
})

test_that("what_to_invert_bn reads listed cells as cleared without changing the argument", {
  a <- pair_matrix(3, c(0, 1), c(0, 2), c(2, 1))
  both <- pair_matrix(2, c(0, 1), c(1, 0))
  cases <- list(
    plain = list(a, no_arcs, arc_pairs(c(0, 1), c(0, 2), c(2, 1))),
    cleared = list(a, arc_pairs(c(0, 2)), arc_pairs(c(0, 1), c(2, 1))),
    opposite_kept = list(both, arc_pairs(c(0, 1)), arc_pairs(c(1, 0))),
    both_cleared = list(both, arc_pairs(c(0, 1), c(1, 0)), no_arcs),
    twice = list(a, arc_pairs(c(0, 2), c(0, 2)), arc_pairs(c(0, 1), c(2, 1))),
    fractional = list(a, arc_pairs(c(-0.5, 2.9)), arc_pairs(c(0, 1), c(2, 1))),
    diagonal = list(diag(2) + pair_matrix(2, c(0, 1)), arc_pairs(c(1, 1)), arc_pairs(c(0, 1))),
    both_ways = list(both, no_arcs, no_arcs),
    values = list(values, no_arcs, arc_pairs(c(0, 1), c(3, 2))),
    empty = list(matrix(0, 0, 0), no_arcs, no_arcs),
    single = list(matrix(1, 1, 1), no_arcs, no_arcs),
    integer = list(matrix(c(0L, 0L, 1L, 0L), 2), no_arcs, arc_pairs(c(0, 1))),
    logical = list(matrix(c(FALSE, FALSE, TRUE, FALSE), 2), arc_pairs(c(0, 1)), no_arcs)
  )
  for (name in names(cases)) {
    out <- call_unchanged(what_to_invert_bn, cases[[name]][[1]], cases[[name]][[2]])
    expect_arc_list(out, cases[[name]][[3]], info = name)
  }
  # The caller's matrix, and every variable that shares it, keeps its arcs.
  shared <- a
  what_to_invert_bn(a, arc_pairs(c(0, 1), c(0, 2)))
  expect_identical(shared, pair_matrix(3, c(0, 1), c(0, 2), c(2, 1)))
  expect_identical(a, shared)
})

test_that("out-of-range arguments are refused with a message that says why", {
  a <- matrix(0, 5, 5)
  cases <- list(
    not_square = list(matrix(0, 5, 6), no_arcs, "`adjacency` must be square, but it has 5 rows and 6 columns"),
    tall = list(matrix(0, 6, 5), no_arcs, "`adjacency` must be square, but it has 6 rows and 5 columns"),
    one_column = list(a, matrix(0, 2, 1), "`impossible` has 2 rows but 1 column; an arc list needs 2 columns (from, to)"),
    negative = list(a, arc_pairs(c(0, 1), c(-1, 2)), "row 2 of `impossible` names node -1 in column 1, but `adjacency` has nodes 0 to 4 only"),
    too_large = list(a, arc_pairs(c(0, 5)), "row 1 of `impossible` names node 5 in column 2, but `adjacency` has nodes 0 to 4 only"),
    nan = list(a, arc_pairs(c(NaN, 1)), "row 1 of `impossible` names node NaN in column 1"),
    na = list(a, arc_pairs(c(1, NA)), "row 1 of `impossible` names node NA in column 2"),
    inf = list(a, arc_pairs(c(Inf, 1)), "row 1 of `impossible` names node Inf in column 1"),
    huge = list(a, arc_pairs(c(1, -1e10)), "names node -10000000000 in column 2"),
    no_nodes = list(matrix(0, 0, 0), arc_pairs(c(0, 0)), "but `adjacency` has no nodes")
  )
  for (name in names(cases)) {
    x <- cases[[name]]
    for (f in list(what_to_add_bn, what_to_invert_bn)) {
      expect_error(call_unchanged(f, x[[1]], x[[2]]), x[[3]], fixed = TRUE, info = name)
    }
  }
  expect_error(what_to_delete_bn(matrix(0, 2, 3)), "must be square", fixed = TRUE)
  # A list without rows is never read, whatever its columns.
  expect_identical(what_to_add_bn(matrix(1, 2, 2), matrix(0, 0, 1)), no_arcs)
  expect_identical(what_to_invert_bn(matrix(1, 2, 2), matrix(0, 0, 0)), no_arcs)
})
