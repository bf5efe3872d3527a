# Threads: the same result for any thread count, errors in workers, the
# kept pool across nested, failed and forked calls, and the thread policy.

test_that("the search gives the same network and score for any thread count", {
  for (name in if (small_run()) "child" else c("child", "alarm")) {
    d <- sample_network(shipped(name), if (small_run()) 500 else 5000, seed = 6)
    one <- hill_climb(d, threads = 1, progress = FALSE)
    for (th in c(2, 4)) {
      many <- hill_climb(d, threads = th, progress = FALSE)
      expect_identical(many$adjacency, one$adjacency, info = paste(name, th))
      expect_identical(many$score, one$score, info = paste(name, th))
      # The cache holds the same scores too, so as many are counted.
      expect_identical(many$computed, one$computed, info = paste(name, th))
    }
  }
  small <- asia_sample(50, seed = 1)
  expect_identical(hill_climb(small, threads = 1e4), hill_climb(small, threads = 1))
})

test_that("steps whose columns are split across threads give the same search", {
  # At this many records every column is counted on several threads, and
  # the calling thread scans the rest of the table for the next step
  # meanwhile; a start far from the data brings deletions and reversals.
  d <- sample_network(shipped("child"), 25000, seed = 8)
  nodes <- names(d)
  chain <- data.frame(from = nodes[-1], to = nodes[-length(nodes)])
  cases <- list(plain = list(), bde = list(score = "bde", iss = 5), start = list(start = chain),
                lists = list(blacklist = chain[1:5, ], whitelist = chain[6:7, ]),
                restarts = list(restarts = 2, perturb = 3))
  # Under the memory checkers, which run threads one at a time: two cases.
  if (small_run()) cases <- cases[c("plain", "start")]
  for (name in names(cases)) {
    run <- function(th) {
      set.seed(2)
      do.call(hill_climb, c(list(d, threads = th, progress = FALSE), cases[[name]]))
    }
    one <- run(1)
    for (th in if (small_run()) 2 else c(2, 4)) {
      many <- run(th)
      for (field in c("adjacency", "score", "steps", "computed"))
        expect_identical(many[[field]], one[[field]], info = paste(name, th, field))
    }
  }
})

test_that("an error in a worker thread ends the search with that error", {
  skip_if(small_run(), "large count tables")
  # v (65536 levels) may only be a child; once it has a parent, the
  # column of v needs a table over two parents of 100 levels that is too
  # large, which a worker thread meets while the others take its tasks.
  set.seed(3)
  N <- 5000
  d <- data.frame(v = factor(sample(65536, N, TRUE), levels = 1:65536),
                  u = factor(sample(100, N, TRUE), levels = 1:100),
                  a = factor(sample(100, N, TRUE), levels = 1:100))
  for (i in 1:78) d[[paste0("x", i)]] <- factor(sample(2, N, TRUE))
  bl <- data.frame(from = "v", to = setdiff(names(d), "v"))
  # v looks like an identifier, and is kept as a variable on purpose.
  old <- options(tarnwick.keep_ids = TRUE)
  on.exit(options(old))
  for (th in c(1, 4))
    expect_error(suppressMessages(hill_climb(d, score = "loglik", blacklist = bl, threads = th,
                                             progress = FALSE)),
                 "more than can be allocated safely", info = th)
  # The threads serve the next search as before.
  small <- asia_sample(500, seed = 1)
  expect_identical(hill_climb(small, threads = 4), hill_climb(small, threads = 1))
})

test_that("the threads kept between searches serve nested, failed and forked searches", {
  d <- sample_network(shipped("child"), 2000, seed = 9)
  one <- hill_climb(d, threads = 1, progress = FALSE)
  # A search from inside another's progress function, while the outer
  # one's threads are still storing its last column.
  inner <- NULL
  outer <- hill_climb(d, threads = 3, progress = function(step, ...) {
    if (step == 2) inner <<- hill_climb(d, threads = 3, progress = FALSE)
  })
  expect_identical(outer$adjacency, one$adjacency)
  expect_identical(inner$adjacency, one$adjacency)
  # A search ended by an error leaves the threads to the next one.
  expect_error(hill_climb(d, threads = 3, progress = function(...) stop("halt")), "halt")
  expect_identical(hill_climb(d, threads = 3, progress = FALSE)$adjacency, one$adjacency)
  # A forked child has none of its parent's threads and starts its own.
  skip_on_os("windows")
  skip_if(small_run(), "forks under the memory checkers")
  fits <- parallel::mclapply(1:2, function(i) hill_climb(d, threads = 3, progress = FALSE)$score,
                             mc.cores = 2)
  expect_identical(unlist(fits), rep(one$score, 2))
})

test_that("one policy sets the threads of the search, the data coding and the sampling", {
  count <- Tarnwick:::thread_count
  cores <- Tarnwick:::usable_cores()
  old <- options(tarnwick.threads = NULL)
  on.exit(options(old))
  expect_identical(count(), 1L)
  expect_identical(count(3), min(3L, cores))
  options(tarnwick.threads = 2)
  expect_identical(count(), min(2L, cores))
  expect_identical(count(1e4), cores)
  limit <- Sys.getenv("OMP_THREAD_LIMIT", NA)
  Sys.setenv(OMP_THREAD_LIMIT = "1")
  expect_identical(count(4), 1L)
  if (is.na(limit)) Sys.unsetenv("OMP_THREAD_LIMIT") else Sys.setenv(OMP_THREAD_LIMIT = limit)
  expect_error(count(0), "`threads` must be a whole number, 1 or more")
  options(tarnwick.threads = "2")
  expect_error(count(), "`threads` must be a whole number")
  options(tarnwick.threads = NULL)
  skip_if(cores < 2, "one processor")
  # The kept pool holds what the last call asked for, beside the caller:
  # no more threads run than a call's count.
  kept <- Tarnwick:::kept_threads
  d <- sample_network(shipped("child"), 25000, seed = 8)
  options(tarnwick.threads = 2)
  fit2 <- hill_climb(d)
  expect_identical(kept(), 1L)
  expect_identical(hill_climb(d, threads = 1)$computed, fit2$computed)
  expect_identical(kept(), 0L)
  # Sampling: 2^18 records are 64 blocks, enough for two threads.
  big <- sample_network(shipped("asia"), 2^18, seed = 1, threads = 2)
  expect_identical(kept(), 1L)
  expect_identical(sample_network(shipped("asia"), 2^18, seed = 1, threads = 1), big)
  options(tarnwick.threads = 1)
  expect_identical(sample_network(shipped("asia"), 2^18, seed = 1), big)
  skip_on_os("windows")
  skip_if(small_run(), "forks under the memory checkers")
  # A forked child counts the option as 1, and a count it is given as given.
  options(tarnwick.threads = 2)
  counts <- parallel::mclapply(1:2, function(i) c(count(), count(2)), mc.cores = 2)
  expect_identical(counts, rep(list(c(1L, 2L)), 2))
})

test_that("a threaded search in each worker of a cluster gives the serial result", {
  skip_if(small_run(), "no cluster under the memory checkers")
  d <- sample_network(shipped("child"), 25000, seed = 8)
  one <- hill_climb(d, threads = 1)
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  fits <- parallel::clusterCall(cl, function(d) {
    fit <- Tarnwick::hill_climb(d, threads = 2)
    list(fit = fit, kept = Tarnwick:::kept_threads())
  }, d)
  for (f in fits) {
    for (field in c("adjacency", "score", "steps", "computed"))
      expect_identical(f$fit[[field]], one[[field]], info = field)
    expect_identical(f$kept, min(1L, Tarnwick:::usable_cores() - 1L))
  }
})

# Runs f() under an elapsed-time limit: the error it ended with (NULL if it
# returned) and how long it ran past the limit.
interrupted <- function(f, limit = 0.5) {
  start <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = limit, transient = TRUE)
  on.exit(setTimeLimit())
  e <- tryCatch({
    f()
    NULL
  }, error = identity)
  setTimeLimit()
  list(error = e, late = proc.time()[["elapsed"]] - start - limit)
}

test_that("long computations stop on an interrupt, with R's own error, at any thread count", {
  skip_if(small_run(), "long cases under the memory checkers")
  skip_on_cran()
  # Each case would run for several seconds or more; stopped after half a
  # second, it must end with the time limit's error (not an answer, an NA
  # or a package error) soon after.
  alarm <- shipped("alarm")
  big <- sample_network(shipped("andes"), 2e5, seed = 1)
  rows <- sample_network(alarm, 200, seed = 2)
  holes <- sample_network(alarm, 2e5, seed = 3)
  set.seed(4)
  for (v in names(holes)) holes[[v]][runif(nrow(holes)) < 0.3] <- NA
  # 800 numeric columns, each with up to two parents among the 20 before.
  wide <- matrix(rnorm(2000 * 800), 2000)
  for (j in 2:800) {
    k <- sample(max(1, j - 20):(j - 1), min(2, j - 1))
    wide[, j] <- wide[, j] + drop(wide[, k, drop = FALSE] %*% rep(0.4, length(k)))
  }
  wide <- as.data.frame(wide)
  cases <- list(
    weighted_query = function(t) query(alarm, "HYPOVOLEMIA", list(CVP = "LOW"), method = "lw",
                                       n = 1e9, seed = 1, threads = t),
    weighted_prediction = function(t) predict(alarm, rows, "HYPOVOLEMIA", method = "lw",
                                              n = 2e6, seed = 1, threads = t),
    exact_imputation = function(t) impute(alarm, holes, threads = t),
    mmpc = function(t) mmpc(big, threads = t),
    pc_stable = function(t) pc_stable(big, threads = t),
    ges = function(t) ges(wide, threads = t))
  for (name in names(cases)) for (t in c(1, 2)) {
    r <- interrupted(function() cases[[name]](t))
    info <- paste(name, t, "threads")
    expect_s3_class(r$error, "error")
    expect_false(inherits(r$error, "tarnwick_error"), info = info)
    expect_lt(r$late, 2.5, label = info)
  }
})
