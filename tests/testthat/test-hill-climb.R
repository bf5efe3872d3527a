# The structure search that runs on the entry points.

# BIC of a structure from scratch, with table() for the counts.
bic_r <- function(data, a) {
  total <- 0
  for (j in seq_along(data)) {
    parents <- which(a[, j] != 0)
    counts <- table(data[c(j, parents)])
    dim(counts) <- c(nlevels(data[[j]]), length(counts) / nlevels(data[[j]]))
    totals <- matrix(colSums(counts), nrow(counts), ncol(counts), byrow = TRUE)
    seen <- counts > 0
    total <- total + sum(counts[seen] * log(counts[seen] / totals[seen])) -
      log(nrow(data)) / 2 * (nrow(counts) - 1) * ncol(counts)
  }
  total
}

is_acyclic <- function(a) {
  a <- a != 0
  while (nrow(a) > 0) {
    roots <- which(colSums(a) == 0)
    if (!length(roots)) return(FALSE)
    a <- a[-roots, -roots, drop = FALSE]
  }
  TRUE
}

# Every structure one acyclic addition, deletion or reversal away.
neighbours_r <- function(a, allowed) {
  out <- list()
  n <- nrow(a)
  for (i in 1:n) for (j in 1:n) {
    if (i == j) next
    b <- a
    if (a[i, j] == 0 && a[j, i] == 0 && allowed[i, j]) b[i, j] <- 1
    else if (a[i, j] == 1) b[i, j] <- 0
    else next
    out[[length(out) + 1]] <- b
    if (a[i, j] == 1 && allowed[j, i]) {
      b[j, i] <- 1
      out[[length(out) + 1]] <- b
    }
  }
  Filter(is_acyclic, out)
}

test_that("the search ends acyclic, at a local optimum, with its true score", {
  data <- asia_sample(800, seed = 11)
  blacklist <- data.frame(from = c("either", "lung", "smoke"), to = c("lung", "either", "bronc"))
  for (bl in list(NULL, blacklist)) {
    fit <- hill_climb(data, blacklist = bl, progress = FALSE)
    a <- fit$adjacency
    expect_identical(dimnames(a), list(names(data), names(data)))
    expect_true(is_acyclic(a))
    expect_equal(fit$score, bic_r(data, a), tolerance = 1e-10)
    expect_equal(bic_score(data, a), fit$score, tolerance = 1e-12)
    expect_gt(fit$steps, 3)
    allowed <- matrix(TRUE, 8, 8, dimnames = dimnames(a))
    if (!is.null(bl)) {
      allowed[as.matrix(bl)] <- FALSE
      expect_true(all(a[as.matrix(bl)] == 0))
    }
    scores <- vapply(neighbours_r(unname(a), allowed), function(b) bic_r(data, b), 0)
    expect_true(all(scores <= fit$score + 1e-8))
  }
})

test_that("max_steps bounds the search and progress prints a line per step", {
  data <- asia_sample(300, seed = 2)
  expect_output(fit <- hill_climb(data, max_steps = 2, progress = TRUE),
                "^step 1: add +[a-z]+ -> [a-z]+, score -[0-9.]+\nstep 2: ")
  expect_identical(fit$steps, 2)
  expect_identical(sum(fit$adjacency), 2)
  expect_silent(none <- hill_climb(data, max_steps = 0, progress = FALSE))
  expect_identical(none$adjacency, matrix(0, 8, 8, dimnames = list(names(data), names(data))))
  expect_equal(none$score, bic_r(data, none$adjacency))
})

test_that("bad input gets a clear error", {
  d <- asia_sample(20, seed = 3)
  expect_error(hill_climb(transform(d, asia = as.integer(asia))), "must be a factor; not: asia")
  expect_error(hill_climb(d[1]), "at least two columns")
  expect_error(hill_climb(d[0, ]), "no rows")
  expect_error(hill_climb(as.matrix(d)), "must be a data frame")
  expect_error(hill_climb(d, blacklist = data.frame("asia", "cancer")), "unknown variables: cancer")
  expect_error(hill_climb(d, blacklist = c("asia", "tub")), "two-column")
  expect_error(bic_score(d, matrix(0, 7, 7)), "must be a 8 x 8 matrix")
})

test_that("the shipped network samples reproducibly and leaves the session's stream alone", {
  net <- asia_network()
  expect_identical(sum(net$adjacency), 8)
  expect_true(is_acyclic(net$adjacency))
  set.seed(5)
  before <- .Random.seed
  d1 <- asia_sample(500, seed = 9)
  expect_identical(.Random.seed, before)
  expect_identical(asia_sample(500, seed = 9), d1)
  expect_identical(dim(d1), c(500L, 8L))
  expect_true(all(vapply(d1, function(v) identical(levels(v), c("no", "yes")), TRUE)))
  # "either" is tuberculosis or lung cancer, exactly.
  expect_identical(d1$either == "yes", d1$tub == "yes" | d1$lung == "yes")
})
