# Argument conversion, failure messages and holds, seen through the entry
# points that use them.

m3 <- matrix(c(0, 1, 0, 0, 0, 1, 1, 0, 0), 3, byrow = TRUE)
m3_pairs <- arc_pairs(c(0, 2), c(1, 0), c(2, 1))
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
  expect_identical(what_is_impossible_bn(matrix(0, 2, 2)), arc_pairs(c(0, 1), c(1, 0)))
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

# Every entry point with the kinds of argument it takes: "matrix" for a
# matrix argument, "list" for a matrix list.
entry_points <- list(
  what_is_impossible_bn = list(what_is_impossible_bn, "matrix"),
  what_to_add_bn = list(what_to_add_bn, c("matrix", "matrix")),
  what_to_delete_bn = list(what_to_delete_bn, "matrix"),
  what_to_invert_bn = list(what_to_invert_bn, c("matrix", "matrix")),
  mat_after_what_to_add_bn = list(mat_after_what_to_add_bn, c("list", "matrix")),
  mat_after_what_to_delete_bn = list(mat_after_what_to_delete_bn, c("list", "matrix")),
  mat_after_what_to_invert_bn = list(mat_after_what_to_invert_bn, c("list", "matrix")),
  CompareColumns = list(CompareColumns, c("list", "matrix"))
)

test_that("each entry point survives a garbage collection at every allocation", {
  a <- pair_matrix(6, c(0, 1), c(1, 2), c(3, 2))
  l <- matrix(a == 1, 6)
  imp <- arc_pairs(c(0, 5), c(4, 0))
  expect_identical(with_gctorture(what_is_impossible_bn(l)), impossible_r(a))
  expect_identical(with_gctorture(what_to_add_bn(l, imp)), add_r(a, imp))
  expect_identical(with_gctorture(what_to_delete_bn(l)), delete_r(a))
  expect_identical(with_gctorture(what_to_invert_bn(l, imp)), invert_r(a, imp))
  add <- arc_pairs(c(0, 2), c(5, 4))
  expect_identical(with_gctorture(mat_after_what_to_add_bn(list(a, l), add)),
                   list(a + pair_matrix(6, c(0, 2)), a + pair_matrix(6, c(5, 4))))
  expect_identical(with_gctorture(mat_after_what_to_delete_bn(list(l), arc_pairs(c(0, 1))))[[1]],
                   pair_matrix(6, c(1, 2), c(3, 2)))
  expect_identical(with_gctorture(mat_after_what_to_invert_bn(c(1, 2), no_arcs)), list())
  expect_identical(with_gctorture(CompareColumns(list(l, a * 0), a)), rbind(rep(1, 6), c(1, 0, 0, 1, 1, 1)))
  expect_error(with_gctorture(CompareColumns(new("externalptr"), a)), "as.list", fixed = TRUE)
})

test_that("no argument of any kind crashes or changes, and failures say why", {
  set.seed(20261222)
  n <- 6
  m <- pair_matrix(n, c(0, 1), c(1, 2), c(2, 3), c(4, 3), c(5, 0))
  special <- m
  special[c(3, 9, 14, 20, 27, 33)] <- c(NaN, NA, Inf, -Inf, -0, 1e308)
  fractional <- m + 0.5
  index_lists <- list(
    in_range = arc_pairs(c(0, 2), c(5, 4), c(3, 3)),
    edges = arc_pairs(c(0, 5), c(5.99, -0.99), c(0, 0)),
    beyond = arc_pairs(c(0, 6), c(-1, 2)),
    special = arc_pairs(c(NaN, 1), c(NA, 2), c(Inf, 0), c(1, -Inf)),
    huge = arc_pairs(c(1e10, 0), c(0, -3e9)),
    many = do.call(arc_pairs, lapply(1:40, function(i) sample(0:5, 2, TRUE))),
    wide = cbind(arc_pairs(c(1, 2), c(3, 4)), 7),
    one_column = matrix(c(1, 2), 2, 1),
    empty = no_arcs,
    empty_narrow = matrix(0, 0, 1)
  )
  matrices <- list(
    double = m, integer = matrix(as.integer(m), n), logical = matrix(m == 1, n),
    complex = matrix(as.complex(m), n), raw = matrix(as.raw(m), n),
    special = special, fractional = fractional, huge = m * 1e300,
    rows0 = matrix(0, 0, n), cols0 = matrix(0, n, 0), empty = matrix(0, 0, 0),
    wide = matrix(0, n, n + 3), tall = matrix(1, n + 3, n),
    named = structure(m, dimnames = list(letters[1:n], letters[1:n]))
  )
  others <- list(
    null = NULL, character = matrix("0", n, n), string = "a", list = list(1, "a"),
    data_frame = as.data.frame(m),
    # Closures and environments that do not reach this test's own frame,
    # so that serialising them compares them alone.
    fun = eval(quote(function(x) x), baseenv()), env = list2env(list(a = 1), parent = emptyenv()),
    symbol = as.name("zz_not_defined"), call = quote(stop("evaluated")),
    pointer = new("externalptr"), s4 = methods::getClass("matrix"),
    factor = factor(letters[1:n]), vector = c(1, 2, 3), array_1d = array(0, 40),
    array_3d = array(0, c(3, 3, 3)), complex_vec = 1i, raw_vec = as.raw(1:3)
  )
  lists <- list(
    same = rep(list(m), 60), mixed = c(matrices, rep(list(m), 40)),
    with_bad = c(list(m, m), others), short = list(m), none = list(),
    big = rep(list(matrix(0, n + 3, n + 3)), 50)
  )
  pool <- c(matrices, index_lists, others, lists)

  # The first failure of the boundary's own conversions, or NULL.
  conversion_failure <- function(x, kind) {
    if (kind == "list") {
      if (typeof(x) == "list") return(NULL)
      value <- tryCatch(as.list(x), error = function(e) NULL)
      if (typeof(value) != "list") return("could not convert using R function : as.list")
      return(NULL)
    }
    if (!typeof(x) %in% c("double", "logical", "integer", "complex", "raw"))
      return("not compatible with requested type")
    if (!is.matrix(x)) return("not a matrix")
    NULL
  }
  well_formed <- function(out, name) {
    if (startsWith(name, "mat_after")) {
      is.list(out) && is.null(attributes(out)) &&
        all(vapply(out, function(e) is.double(e) && is.matrix(e), TRUE))
    } else {
      is.double(out) && identical(names(attributes(out)), "dim")
    }
  }

  # Problems are collected and checked once: thousands of expectations
  # would cost more than the calls themselves.
  problems <- character()
  calls <- 0
  succeeded <- 0
  for (round in 1:400) {
    for (name in names(entry_points)) {
      f <- entry_points[[name]][[1]]
      kinds <- entry_points[[name]][[2]]
      args <- lapply(kinds, function(kind) {
        if (runif(1) < 1 / 3) return(pool[[sample(length(pool), 1)]])
        if (kind == "list") return(lists[[sample(length(lists), 1)]])
        if (length(kinds) == 2 && runif(1) < 0.5) return(index_lists[[sample(length(index_lists), 1)]])
        matrices[[sample(length(matrices), 1)]]
      })
      before <- serialize(args, NULL)
      out <- tryCatch(suppressWarnings(do.call(f, args, quote = TRUE)), error = identity)
      calls <- calls + 1
      what <- paste0(name, "(", paste(vapply(args, function(a) class(a)[1], ""), collapse = ", "), ")")
      if (!identical(serialize(args, NULL), before)) problems <- c(problems, paste(what, "changed an argument"))
      expected <- NULL
      for (i in seq_along(args)) {
        expected <- conversion_failure(args[[i]], kinds[i])
        if (!is.null(expected)) break
      }
      if (inherits(out, "error")) {
        msg <- conditionMessage(out)
        if (!nzchar(msg)) problems <- c(problems, paste(what, "failed without a message"))
        if (!is.null(expected) && !identical(msg, expected))
          problems <- c(problems, paste0(what, " said '", msg, "', not '", expected, "'"))
      } else if (!is.null(expected)) {
        problems <- c(problems, paste(what, "did not fail with", expected))
      } else if (!well_formed(out, name)) {
        problems <- c(problems, paste(what, "gave a malformed result"))
      } else {
        succeeded <- succeeded + 1
      }
    }
  }
  expect_identical(calls, 3200)
  expect_gt(succeeded, 500)  # the deep paths are reached, not only refusals
  expect_identical(unique(problems), character())
})

test_that("every entry point is found by its name through .Call", {
  a <- m3
  imp <- arc_pairs(c(0, 2))
  ms <- list(m3, m3)
  ch <- arc_pairs(c(0, 2), c(1, 0))
  cases <- list(
    what_is_impossible_bn = list(list(a), what_is_impossible_bn(a)),
    what_to_add_bn = list(list(a, imp), what_to_add_bn(a, imp)),
    what_to_delete_bn = list(list(a), what_to_delete_bn(a)),
    what_to_invert_bn = list(list(a, imp), what_to_invert_bn(a, imp)),
    mat_after_what_to_add_bn = list(list(ms, ch), mat_after_what_to_add_bn(ms, ch)),
    mat_after_what_to_delete_bn = list(list(ms, ch), mat_after_what_to_delete_bn(ms, ch)),
    mat_after_what_to_invert_bn = list(list(ms, ch), mat_after_what_to_invert_bn(ms, ch)),
    CompareColumns = list(list(ms, a), CompareColumns(ms, a))
  )
  for (name in names(cases)) {
    out <- do.call(.Call, c(list(name), cases[[name]][[1]], list(PACKAGE = "Tarnwick")))
    expect_identical(out, cases[[name]][[2]], info = name)
  }
  # Found by name in the library, which registers none of them.
  expect_length(getDLLRegisteredRoutines("Tarnwick")$.Call, 0)
  expect_error(.Call("not_an_entry_point", PACKAGE = "Tarnwick"), "not available")
})
