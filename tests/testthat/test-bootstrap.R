# Bootstrap arc strengths and the averaged network.

test_that("bootstrap strengths are reproducible, serially and on a cluster", {
  d <- asia_sample(2000, seed = 4)
  set.seed(10)
  s1 <- boot_strength(d, R = 8, restarts = 1)
  set.seed(10)
  s2 <- boot_strength(d, R = 8, restarts = 1)
  expect_identical(s1, s2)
  expect_identical(nrow(s1), 56L)
  expect_true(all(s1$strength >= 0 & s1$strength <= 1 & s1$direction >= 0 & s1$direction <= 1))
  # Strongly determined arcs of asia are found in every resample.
  strong <- s1[paste(s1$from, s1$to) %in% c("tub either", "lung either", "smoke bronc"), ]
  expect_true(all(strong$strength == 1))
  skip_if(small_run(), "no cluster under the memory checkers")
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  set.seed(10)
  expect_identical(boot_strength(d, R = 8, restarts = 1, cluster = cl), s1)
  one <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(one), add = TRUE)
  set.seed(10)
  expect_identical(boot_strength(d, R = 8, restarts = 1, cluster = one), s1)
})

test_that("each resample learns from the columns in an order of its own", {
  # a - b is one class both ways: a search breaks the tie by column order.
  d <- with_seed_r(3, {
    a <- factor(sample(c("x", "y"), 500, TRUE))
    data.frame(a = a, b = factor(ifelse(runif(500) < 0.8, as.character(a), "z")),
               c = factor(sample(c("p", "q"), 500, TRUE)))
  })
  ab <- function(s) s$direction[s$from == "a" & s$to == "b"]
  set.seed(1)
  fixed <- boot_strength(d, R = 20, shuffle = FALSE)
  expect_true(ab(fixed) %in% c(0, 1))
  set.seed(1)
  shuffled <- boot_strength(d, R = 20)
  expect_gt(ab(shuffled), 0.1)
  expect_lt(ab(shuffled), 0.9)
  set.seed(1)
  expect_identical(boot_strength(d, R = 20), shuffled)
  # Incomplete and mixed data reach the learner.
  holes <- d
  holes$c[1:40] <- NA
  s <- boot_strength(holes, R = 3, missing = "available")
  expect_identical(nrow(s), 6L)
  mixed <- transform(d, c = with_seed_r(4, rnorm(500)))
  expect_identical(nrow(boot_strength(mixed, R = 3, algorithm = "ges")), 6L)
  expect_error(boot_strength(d, shuffle = NA), "`shuffle` must be TRUE or FALSE")
})

test_that("the averaged network holds the arcs above the threshold, acyclic", {
  s <- data.frame(from = c("a", "b", "a", "c", "b", "c"), to = c("b", "a", "c", "a", "c", "b"),
                  strength = c(0.9, 0.9, 0.6, 0.6, 0.4, 0.4),
                  direction = c(0.8, 0.2, 0.3, 0.7, 0.5, 0.5))
  a <- averaged_network(s)
  expect_identical(a, matrix(c(0, 0, 1, 1, 0, 0, 0, 0, 0), 3, dimnames = list(c("a", "b", "c"), c("a", "b", "c"))))
  cyc <- data.frame(from = c("a", "b", "c", "b", "c", "a"), to = c("b", "c", "a", "a", "b", "c"),
                    strength = c(0.9, 0.8, 0.7, 0.9, 0.8, 0.7), direction = c(1, 1, 1, 0, 0, 0))
  a <- averaged_network(cyc)
  expect_true(is_acyclic(a))
  expect_identical(sum(a), 2)
  expect_identical(a["c", "a"], 0)
})

test_that("bad bootstrap input gets a clear error", {
  d <- asia_sample(50, seed = 1)
  expect_error(boot_strength(d, R = 0), "`R` must be a whole number, 1 or more")
  expect_error(boot_strength(d, cluster = "x"), "must be a cluster")
  expect_error(boot_strength(d, algorithm = "pc"), "`algorithm` must be")
  expect_error(boot_strength(replace(d, cbind(2, 2), NA), R = 2), "`data` has missing values")
  expect_error(boot_strength(d, R = 2, threads = -1), "`threads` must be a whole number")
  expect_error(hill_climb(d, threads = "2"), "`threads` must be a whole number")
  expect_error(averaged_network(list()), "as boot_strength\\(\\) returns")
})

test_that("a worker without the package is a clear error and the cluster stays usable", {
  skip_if(small_run(), "no cluster under the memory checkers")
  cl <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(cl))
  has <- parallel::clusterEvalQ(cl, {
    .libPaths(character())
    requireNamespace("Tarnwick", quietly = TRUE)
  })[[1]]
  skip_if(has, "the package is installed where every R session finds it")
  expect_error(boot_strength(asia_sample(100, seed = 1), R = 2, cluster = cl),
               "not installed on every worker")
  expect_identical(parallel::clusterEvalQ(cl, 1 + 1)[[1]], 2)
})
