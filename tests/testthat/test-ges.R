# Greedy equivalence search.

# A linear Gaussian network of seven nodes with two v-structures:
# x1 -> x3 <- x2, x3 -> x4, x4 -> x5 <- x6; x7 alone.
seven_gaussian <- function(N, seed) {
  with_seed_r(seed, {
    x1 <- rnorm(N)
    x2 <- rnorm(N)
    x3 <- 0.8 * x1 - 0.7 * x2 + rnorm(N)
    x4 <- 0.9 * x3 + rnorm(N)
    x6 <- rnorm(N)
    x5 <- 0.6 * x4 + 0.8 * x6 + rnorm(N)
    data.frame(x5 = x5, x1 = x1, x7 = rnorm(N), x3 = x3, x6 = x6, x4 = x4, x2 = x2)
  })
}
seven_truth <- function(nodes) {
  a <- matrix(0, 7, 7, dimnames = list(nodes, nodes))
  a["x1", "x3"] <- a["x2", "x3"] <- a["x3", "x4"] <- a["x4", "x5"] <- a["x6", "x5"] <- 1
  a
}

# Whether class `a` (a CPDAG over the columns of `data`) is a local
# optimum of `score`: no DAG one arc away (added, deleted or reversed)
# from any DAG of the class scores higher. The DAGs of the class are the
# orientations of its undirected pairs whose class is the class.
local_optimum_r <- function(a, data, score = "bic") {
  und <- which(a != 0 & t(a) != 0 & upper.tri(a), arr.ind = TRUE)
  here <- NULL
  best <- -Inf
  for (k in seq_len(2^nrow(und)) - 1) {
    d <- (a != 0 & t(a) == 0) * 1
    for (e in seq_len(nrow(und))) {
      i <- und[e, 1]
      j <- und[e, 2]
      if (bitwAnd(k, 2^(e - 1))) d[i, j] <- 1 else d[j, i] <- 1
    }
    dimnames(d) <- dimnames(a)
    if (!is_acyclic(d) || !identical(unname(cpdag(d)), unname(a * 1))) next
    s <- network_score(d, data, score = score)
    here <- if (is.null(here)) s else here
    expect_equal(s, here, tolerance = 1e-9)  # the class has one score
    for (i in seq_len(nrow(d))) for (j in seq_len(nrow(d))) {
      if (i == j) next
      changes <- if (d[i, j]) list(c(0, 0), c(0, 1)) else if (!d[j, i]) list(c(1, 0)) else list()
      for (ch in changes) {
        e <- d
        e[i, j] <- ch[1]
        e[j, i] <- ch[2]
        if (is_acyclic(e)) best <- max(best, network_score(e, data, score = score))
      }
    }
  }
  list(score = here, best_neighbour = best)
}

test_that("ges recovers the classes of small networks from many records", {
  skip_if(small_run(), "10^5 records")
  cases <- list(
    gaussian = list(data = seven_gaussian(1e5, 1), truth = function(d) seven_truth(names(d))),
    discrete = list(data = sample_network(faithful_asia(), 1e5, seed = 2),
                    truth = function(d) adjacency(asia_network())[names(d), names(d)]))
  for (name in names(cases)) {
    d <- cases[[name]]$data
    g <- ges(d)
    expect_s3_class(g, "tarnwick_cpdag")
    expect_identical(unname(adjacency(g)), unname(cpdag(cases[[name]]$truth(d))), info = name)
    expect_identical(shd(g, cases[[name]]$truth(d)), 0L, info = name)
  }
})

test_that("the score of a class is that of its consistent extensions, for every score", {
  d <- sample_network(faithful_asia(), 2000, seed = 3)
  n <- gaussian_sample(800, 4)
  cases <- list(list(d, "bic"), list(d, "aic"), list(d, "bde"), list(d, "ebic"), list(d, "k2"),
                list(d, "bds"), list(d, "fnml"), list(d, "qnml"),
                list(n, "bic"), list(n, "aic"), list(n, "ebic"))
  for (case in cases) {
    g <- ges(case[[1]], score = case[[2]], iss = 5)
    info <- paste(names(case[[1]])[1], case[[2]])
    expect_equal(g$score, network_score(consistent_dag(g), case[[1]], score = case[[2]], iss = 5),
                 tolerance = 1e-9, info = info)
    expect_identical(g$score_name, if (is.factor(case[[1]][[1]])) case[[2]] else
      paste0(case[[2]], "-g"), info = info)
    expect_silent(consistent_dag(g))
  }
})

test_that("on tiny networks the result is a local optimum over every insert, delete and turn", {
  for (seed in 1:4) {
    d <- if (seed %% 2) seven_gaussian(300, seed)[, 1:5] else
      sample_network(faithful_asia(), 300, seed = seed)[, c(1, 2, 3, 4, 5)]
    for (turning in c(TRUE, FALSE)) {
      g <- ges(d, turning = turning)
      r <- local_optimum_r(adjacency(g), d)
      expect_equal(g$score, r$score, tolerance = 1e-9)
      if (turning) expect_lte(r$best_neighbour, r$score + 1e-7 * abs(r$score))
    }
  }
})

test_that("every step leaves a completed class, from any start", {
  # Each step re-completes the class only below the nodes it changed; the
  # class returned must be that of its own consistent extension. Dense
  # random networks and dense random starts make many deletions and turns.
  for (seed in 1:8) {
    set.seed(seed)
    p <- 14 + seed
    a <- random_dag(p, 2)
    x <- matrix(rnorm(300 * p), 300, p)
    for (j in seq_len(p)) x[, j] <- x[, j] + x %*% (a[, j] * 0.6)
    d <- as.data.frame(x)
    start <- random_dag(p, 3)
    dimnames(start) <- list(names(d), names(d))
    for (g in list(ges(d), ges(d, start = start), ges(d, start = start, faithful = TRUE))) {
      cls <- adjacency(g)
      expect_identical(unname(cpdag(consistent_dag(g))), unname(cls * 1))
    }
  }
})

test_that("ges gives the same class on any number of threads", {
  set.seed(5)
  p <- 250
  N <- if (small_run()) 120 else 400
  a <- random_dag(p, 1)
  x <- matrix(rnorm(N * p), N, p)
  for (j in seq_len(p)) x[, j] <- x[, j] + x %*% (a[, j] * 0.7)
  d <- as.data.frame(x)
  one <- ges(d, threads = 1)
  for (k in c(2, 4)) {
    other <- ges(d, threads = k)
    expect_identical(other$adjacency, one$adjacency)
    expect_identical(other$score, one$score)
    expect_identical(other$steps, one$steps)
  }
  expect_gt(sum(one$steps), 100)
})

test_that("ges keeps the lists and the parent cap", {
  d <- seven_gaussian(5000, 6)
  a <- function(x) adjacency(x) != 0
  # Both ways blacklisted: never joined.
  g <- ges(d, blacklist = data.frame(from = c("x3", "x4"), to = c("x4", "x3")))
  expect_false(a(g)["x3", "x4"] || a(g)["x4", "x3"])
  # One way: the other way, or not at all.
  g <- ges(d, blacklist = data.frame(from = "x1", to = "x3"))
  expect_false(a(g)["x1", "x3"])
  g <- ges(d, blacklist = data.frame(from = "x4", to = "x3"))
  expect_true(a(g)["x3", "x4"] && !a(g)["x4", "x3"])
  # A whitelisted arc stays, in its direction, even against the data.
  g <- ges(d, whitelist = data.frame(from = c("x7", "x4"), to = c("x1", "x3")))
  expect_true(a(g)["x7", "x1"] && !a(g)["x1", "x7"] && a(g)["x4", "x3"] && !a(g)["x3", "x4"])
  expect_equal(g$score, network_score(consistent_dag(g), d), tolerance = 1e-9)
  # One parent at most: a forest, every pair undirected.
  g <- ges(d, max_parents = 1)
  expect_true(all(a(g) == t(a(g))))
  expect_lte(max(colSums(consistent_dag(g))), 1)
  # Candidates: only those pairs are joined.
  cand <- list(x3 = c("x1", "x2", "x4"), x5 = "x4")
  g <- ges(d, candidates = cand)
  joined <- which(a(g) & upper.tri(a(g)), arr.ind = TRUE)
  pairs <- paste(pmin(names(d)[joined[, 1]], names(d)[joined[, 2]]),
                 pmax(names(d)[joined[, 1]], names(d)[joined[, 2]]))
  expect_true(all(pairs %in% c("x1 x3", "x2 x3", "x3 x4", "x4 x5")))
  # The faithfulness heuristic finds the class here too.
  expect_identical(unname(adjacency(ges(seven_gaussian(1e4, 7), faithful = TRUE))),
                   unname(cpdag(seven_truth(names(d)))))
})

test_that("ges learns mixed and incomplete data", {
  d <- sample_network(faithful_asia(), 3000, seed = 8)
  with_seed_r(9, d$level <- ifelse(d$smoke == "yes", 1, 0) + rnorm(3000))
  g <- ges(d)
  dag <- consistent_dag(g)
  numeric <- "level"
  expect_true(all(dag[numeric, names(d) != numeric] == 0))  # no arc into a factor
  expect_true(dag["smoke", "level"] == 1)
  expect_equal(g$score, network_score(dag, d), tolerance = 1e-9)
  m <- d[, 1:8]
  m[with_seed_r(10, sample(3000, 200)), "lung"] <- NA
  expect_s3_class(ges(m, missing = "available"), "tarnwick_cpdag")
  em <- ges(m, missing = "em")
  expect_s3_class(em$em, "tarnwick_em")
  expect_s3_class(fit_network(em, sample_network(faithful_asia(), 100, seed = 1)),
                  "tarnwick_network")
})

test_that("ges refuses bad arguments, naming them, and changes none", {
  d <- gaussian_sample(200, 11)
  bad <- list(
    score = list(list(score = "nope"), "score"),
    cyclic = list(list(whitelist = data.frame(from = c("a", "b"), to = c("b", "a"))), "whitelist"),
    unknown = list(list(blacklist = data.frame(from = "a", to = "zz")), "zz"),
    max_parents = list(list(max_parents = -1), "max_parents"),
    gamma = list(list(score = "ebic", gamma = -1), "gamma"),
    faithful = list(list(faithful = NA), "faithful"),
    turning = list(list(turning = "yes"), "turning"),
    threads = list(list(threads = 0), "threads"))
  for (name in names(bad)) {
    expect_error(do.call(ges, c(list(d), bad[[name]][[1]])), bad[[name]][[2]],
                 class = "tarnwick_error", info = name)
  }
  wl <- data.frame(from = "a", to = "b")
  call_unchanged(ges, d, whitelist = wl, blacklist = data.frame(from = "c", to = "d"))
})

test_that("a hybrid of mmpc and ges joins candidates only", {
  d <- seven_gaussian(3000, 12)
  h <- hybrid(d, maximize = "ges", restrict_args = list(symmetry = "or"))
  expect_s3_class(h, "tarnwick_cpdag")
  expect_identical(h$algorithm, "mmpc + ges")
  joined <- adjacency(h) != 0
  expect_true(all(!joined | (adjacency(h$candidates) != 0)))
})

test_that("ges shares its screen on a cluster with the local result, and names a failing worker", {
  skip_if(small_run(), "no cluster under the memory checkers")
  d <- sample_network(shipped("alarm"), 2000, seed = 6)
  g <- seven_gaussian(500, 1)
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  cases <- list(list(d), list(d, score = "bde", whitelist = data.frame(from = "HR", to = "CVP")),
                list(d, candidates = mmpc(d)), list(g, score = "ebic"),
                list(g, start = data.frame(from = "x7", to = "x1")))
  for (args in cases) {
    args$faithful <- TRUE
    expect_identical(do.call(ges, c(args, list(cluster = cl))), do.call(ges, args))
  }
  parallel::clusterCall(cl[2], function() options(tarnwick.threads = -1))
  expect_error(ges(d, faithful = TRUE, cluster = cl), "worker 2 of `cluster` \\(.*\\) failed")
  parallel::clusterCall(cl[2], function() options(tarnwick.threads = NULL))
  expect_identical(ges(g, faithful = TRUE, cluster = cl), ges(g, faithful = TRUE))
  expect_error(ges(d, cluster = cl), "set faithful = TRUE")
  expect_error(ges(d, faithful = TRUE, cluster = cl, progress = TRUE), "leave `progress` FALSE")
  expect_error(ges(d, faithful = TRUE, cluster = "x"), "must be a cluster")
})
