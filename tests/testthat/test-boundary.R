# Argument conversion, failure messages and holds, seen through the entry
# points that use them.

m3 <- matrix(c(0, 1, 0, 0, 0, 1, 1, 0, 0), 3, byrow = TRUE)
m3_pairs <- arcs(c(0, 2), c(1, 0), c(2, 1))
incompatible <- "not compatible with requested type"

test_that("matrix arguments convert by R type or are refused", {
  cases <- list(
    double = list(m3, m3_pairs),
    integer = list(matrix(as.integer(m3), 3), m3_pairs),
    logical = list(matrix(m3 == 1, 3), m3_pairs),
    complex = list(matrix(as.complex(m3), 3), m3_pairs),
    raw = list(matrix(as.raw(m3), 3), m3_pairs),
    dimnames = list(structure(m3, dimnames = list(letters[1:3], LETTERS[1:3])), m3_pairs),
    character = list(matrix(as.character(m3), 3), incompatible),
    null = list(NULL, incompatible),
    list = list(list(m3), incompatible),
    matrix_of_list = list(matrix(as.list(m3), 3), incompatible),
    data_frame = list(as.data.frame(m3), incompatible),
    function_ = list(identity, incompatible),
    environment = list(globalenv(), incompatible),
    symbol = list(as.name("m3"), incompatible),
    call = list(quote(m3), incompatible),
    vector = list(c(0, 1, 0), "not a matrix"),
    factor = list(factor(c("a", "b")), "not a matrix"),
    array_1d = list(array(0, 4), "not a matrix"),
    array_3d = list(array(0, c(2, 2, 2)), "not a matrix")
  )
  for (name in names(cases)) {
    x <- cases[[name]][[1]]
    expected <- cases[[name]][[2]]
    if (is.character(expected)) {
      err <- expect_error(what_is_impossible_bn(x), class = "error", info = name)
      expect_identical(conditionMessage(err), expected, info = name)
    } else {
      expect_identical(call_unchanged(what_is_impossible_bn, x), expected, info = name)
    }
  }
})

test_that("the first argument's failure is reported before the second's", {
  calls <- list(
    add = function(x, y) what_to_add_bn(x, y),
    invert = function(x, y) what_to_invert_bn(x, y),
    add_list = function(x, y) mat_after_what_to_add_bn(x, y),
    compare = function(x, y) CompareColumns(x, y)
  )
  for (name in names(calls)) {
    f <- calls[[name]]
    first <- if (startsWith(name, "add_") || name == "compare") new("externalptr") else "a"
    first_msg <- if (is.character(first)) incompatible else
      "could not convert using R function : as.list"
    expect_error(f(first, "b"), first_msg, fixed = TRUE, info = name)
    expect_error(f(first, 1:3), first_msg, fixed = TRUE, info = name)
    ok <- if (is.character(first)) m3 else list()
    expect_error(f(ok, "b"), incompatible, fixed = TRUE, info = name)
    expect_error(f(ok, 1:3), "not a matrix", fixed = TRUE, info = name)
    expect_error(f(ok, NULL), incompatible, fixed = TRUE, info = name)
  }
})

test_that("list arguments: lists as they are, others through as.list", {
  ref <- matrix(0, 2, 2)
  # NULL is an empty list; a vector a list of its elements, none a matrix.
  expect_identical(CompareColumns(NULL, ref), matrix(0, 0, 2))
  expect_error(CompareColumns(c(1, 2, 3), ref), "^not a matrix$")
  expect_identical(CompareColumns(list(ref, ref), ref), matrix(1, 2, 2))
  expect_error(CompareColumns(expression(1), ref), "^not a matrix$")
  # R's own error inside as.list is replaced by the fixed message.
  err <- expect_error(CompareColumns(new("externalptr"), ref), class = "error")
  expect_identical(conditionMessage(err), "could not convert using R function : as.list")
})

test_that("language objects given as a list are data, never evaluated", {
  flag <- new.env()
  code <- bquote(assign("evaluated", TRUE, envir = .(flag)))
  expect_identical(mat_after_what_to_add_bn(code, no_arcs), list())
  expect_error(CompareColumns(code, matrix(0, 2, 2)), incompatible, fixed = TRUE)
  expect_error(CompareColumns(as.name("no_such_object_here"), matrix(0, 1, 1)),
               incompatible, fixed = TRUE)
  expect_false(exists("evaluated", envir = flag))
})

test_that("as.list is looked up from the global environment", {
  assign("as.list", function(x, ...) stop("masked"), envir = globalenv())
  on.exit(rm("as.list", envir = globalenv()))
  expect_error(CompareColumns(1:3, matrix(0, 1, 1)),
               "^could not convert using R function : as.list$")
  # A masked as.list that answers with something other than a list.
  assign("as.list", function(x, ...) 42, envir = globalenv())
  expect_error(CompareColumns(1:3, matrix(0, 1, 1)),
               "^could not convert using R function : as.list$")
  expect_identical(CompareColumns(list(), matrix(0, 1, 1)), matrix(0, 0, 1))
})

test_that("failures are ordinary R errors and the session goes on", {
  for (i in 1:3) {
    err <- tryCatch(what_to_delete_bn(letters), error = identity)
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), incompatible)
  }
  # R errors raised by R itself inside a call (a warning made an error by
  # options(warn = 2) while complex values are coerced) unwind cleanly too.
  old <- options(warn = 2)
  on.exit(options(old))
  expect_error(what_is_impossible_bn(matrix(1i, 2, 2)), "imaginary")
  options(old)
  expect_identical(what_is_impossible_bn(matrix(0, 2, 2)), arcs(c(0, 1), c(1, 0)))
})

test_that("results carry only dim and share nothing with the arguments", {
  a <- structure(matrix(0, 3, 3), dimnames = list(letters[1:3], NULL), class = c("foo", "matrix"))
  for (f in list(what_is_impossible_bn, what_to_delete_bn)) {
    out <- f(unclass(a))
    expect_identical(names(attributes(out)), "dim")
    expect_type(out, "double")
  }
  expect_identical(attributes(what_to_add_bn(unclass(a), no_arcs)), list(dim = c(6L, 2L)))
  expect_identical(attributes(CompareColumns(list(a), unclass(a))), list(dim = c(1L, 3L)))
})
