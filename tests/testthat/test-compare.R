# Column comparison against a reference.

ref3 <- pair_matrix(3, c(0, 2))

test_that("single-arc changes are told apart column by column", {
  elements <- list(
    pair_matrix(3, c(0, 2), c(1, 2)),  # 1 -> 2 added
    pair_matrix(3, c(2, 0)),           # 0 -> 2 reversed
    pair_matrix(3, c(1, 2))            # node 2 keeps one parent, another one
  )
  out <- call_unchanged(CompareColumns, elements, ref3)
  expect_identical(out, rbind(c(1, 1, 0), c(0, 1, 0), c(1, 1, 1)))
  expect_identical(CompareColumns(list(ref3), ref3), matrix(1, 1, 3))
  expect_identical(CompareColumns(list(), ref3), matrix(0, 0, 3))
})

test_that("the running sum is truncated toward zero after every row", {
  column <- function(ref, el) CompareColumns(list(matrix(el, ncol = 1)), matrix(ref, ncol = 1))[1, 1]
  cases <- list(
    halves = list(c(0.5, 0.5), c(0, 0), 1),
    drift = list(c(0.6, 0.6, -1), c(0, 0, 0), 0),
    toward_zero = list(-0.7, 0, 1),
    exchange = list(c(1, 0, 1), c(0, 1, 1), 1),
    whole = list(c(3, -2, 1e6), c(1, 0, 1e6), 1),
    big = list(c(2^40, 2^40), c(2^41, 0), 1),
    na = list(c(1, NA), c(1, 0), 0),
    nan = list(c(NaN, 0), c(0, 0), 0),
    inf = list(c(Inf, 0), c(0, 0), 0),
    inf_inf = list(c(Inf, 1), c(Inf, 1), 0),
    negative_zero = list(c(-0, 0), c(0, -0), 1),
    beyond_32_bits = list(c(2^33, 1), c(2^33, 1), 1)
  )
  for (name in names(cases)) {
    x <- cases[[name]]
    expect_identical(column(x[[1]], x[[2]]), x[[3]], info = name)
  }
})

test_that("smaller elements are compared over their own rows and columns", {
  ref <- matrix(1:12 + 0, 4, 3)
  elements <- list(
    matrix(0, 0, 2),                   # no rows: 1 in its columns
    matrix(0, 0, 0),                   # nothing: row stays 0
    ref[1:2, 1:2],                     # fewer rows and columns
    matrix(as.integer(ref), 4),        # integer, equal
    ref[, 1:2] * 0.5                   # fractional cells
  )
  expect_identical(CompareColumns(elements, ref), compare_r(elements, ref))
  expect_identical(CompareColumns(elements, ref)[1:3, ], rbind(c(1, 1, 0), c(0, 0, 0), c(1, 1, 0)))
  logical_ref <- matrix(c(TRUE, FALSE, FALSE, TRUE), 2)
  expect_identical(CompareColumns(list(diag(2), matrix(1L, 2, 2)), logical_ref),
                   rbind(c(1, 1), c(0, 0)))
  named <- list(a = structure(diag(2), dimnames = list(c("x", "y"), c("x", "y"))))
  expect_identical(attributes(CompareColumns(named, diag(2))), list(dim = c(1L, 2L)))
})

test_that("random lists agree with a plain R version", {
  set.seed(3)
  for (n in c(1, 4, 17)) {
    ref <- matrix(sample(c(0, 1, 2, 0.5, -0.25, NA), n * n, TRUE, prob = c(8, 8, 1, 1, 1, 1)), n)
    elements <- lapply(1:6, function(i) {
      m <- ref
      m[sample(length(m), 2, replace = TRUE)] <- sample(c(0, 1, 0.75, NaN), 2, TRUE)
      m[seq_len(sample(0:nrow(m), 1)), seq_len(sample(0:ncol(m), 1)), drop = FALSE]
    })
    expect_identical(call_unchanged(CompareColumns, elements, ref), compare_r(elements, ref))
  }
})

test_that("elements larger than the reference are refused", {
  expect_error(CompareColumns(list(ref3, matrix(0, 4, 3)), ref3),
               "element 2 of `matrices` is 4 x 3, larger than the 3 x 3 `reference`", fixed = TRUE)
  expect_error(CompareColumns(list(matrix(0, 3, 4)), ref3), "is 3 x 4, larger", fixed = TRUE)
  expect_error(CompareColumns(list(ref3, "a"), ref3), "^not compatible with requested type$")
  expect_error(CompareColumns(list(1:9), ref3), "^not a matrix$")
})

test_that("a whole search pass flags exactly the columns each change touched", {
  set.seed(4)
  n <- 8
  dag <- random_dag(n)
  allowed <- matrix(1, n, n)
  allowed[1, 2] <- allowed[3, 1] <- 0
  impossible <- what_is_impossible_bn(allowed)
  expect_identical(impossible, arc_pairs(c(0, 1), c(2, 0)))
  passes <- list(
    add = list(what_to_add_bn(dag, impossible), mat_after_what_to_add_bn, function(f, t) t),
    delete = list(what_to_delete_bn(dag), mat_after_what_to_delete_bn, function(f, t) t),
    invert = list(what_to_invert_bn(dag, impossible), mat_after_what_to_invert_bn, function(f, t) c(f, t))
  )
  for (name in names(passes)) {
    candidates <- passes[[name]][[1]]
    expect_gt(nrow(candidates), 0)
    neighbours <- passes[[name]][[2]](rep(list(dag), nrow(candidates)), candidates)
    flags <- call_unchanged(CompareColumns, neighbours, dag)
    for (i in seq_len(nrow(candidates))) {
      touched <- passes[[name]][[3]](candidates[i, 1], candidates[i, 2]) + 1
      expect_identical(which(flags[i, ] == 0), as.integer(sort(touched)), info = name)
      expect_identical(sum(neighbours[[i]] != dag), length(touched))
    }
  }
})
