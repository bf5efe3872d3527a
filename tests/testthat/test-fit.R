# Fitted parameters and the log-likelihood of data under a fitted network.

# A tiny discrete data set in which a -> c and b -> c, with one (a, b)
# configuration never seen.
tiny <- function() {
  data.frame(a = factor(c("x", "x", "y", "y", "x", "y", "x"), levels = c("x", "y")),
             b = factor(c("u", "v", "u", "u", "u", "u", "v"), levels = c("u", "v")),
             c = factor(c("p", "q", "q", "r", "p", "q", "p"), levels = c("p", "q", "r")))
}
tiny_structure <- function() {
  a <- matrix(0, 3, 3, dimnames = list(c("a", "b", "c"), c("a", "b", "c")))
  a["a", "c"] <- a["b", "c"] <- 1
  a
}

test_that("tables equal hand counts, by maximum likelihood and by Bayes", {
  d <- tiny()
  net <- fit_network(tiny_structure(), d)
  expect_s3_class(net, "tarnwick_network")
  expect_identical(net$parents$c, c("a", "b"))
  expect_identical(dimnames(net$cpt$c), list(c = c("p", "q", "r"), a = c("x", "y"), b = c("u", "v")))
  expect_equal(as.vector(net$cpt$a), c(4, 3) / 7, tolerance = 1e-15)
  hand <- function(cfg_a, cfg_b) {
    keep <- d$a == cfg_a & d$b == cfg_b
    as.vector(table(d$c[keep])) / sum(keep)
  }
  expect_equal(net$cpt$c[, "x", "u"], stats::setNames(hand("x", "u"), c("p", "q", "r")))
  expect_equal(net$cpt$c[, "y", "u"], stats::setNames(hand("y", "u"), c("p", "q", "r")))
  expect_equal(net$cpt$c[, "x", "v"], stats::setNames(hand("x", "v"), c("p", "q", "r")))
  # (y, v) never occurs: uniform, and print says so.
  expect_equal(unname(net$cpt$c[, "y", "v"]), rep(1 / 3, 3))
  expect_identical(net$fitted$unseen, c(a = 0L, b = 0L, c = 1L))
  expect_output(print(net), "never seen, given uniform distributions: c \\(1\\)")
  bayes <- fit_network(tiny_structure(), d, method = "bayes", iss = 6)
  alpha <- 6 / 12
  n <- table(d$c[d$a == "x" & d$b == "u"])
  expect_equal(unname(bayes$cpt$c[, "x", "u"]), as.vector((n + alpha) / (sum(n) + 3 * alpha)))
  expect_equal(unname(bayes$cpt$c[, "y", "v"]), rep(1 / 3, 3))
  expect_equal(as.vector(bayes$cpt$a), as.vector((table(d$a) + 3) / (7 + 6)))
  # Every table sums to 1 over the node's levels.
  for (p in bayes$cpt) expect_equal(as.vector(colSums(matrix(p, dim(p)[1]))), rep(1, length(p) / dim(p)[1]))
})

test_that("a fitted network round-trips through BIF, samples and scores", {
  d <- sample_network(shipped("alarm"), 3000, seed = 3)
  fit <- hill_climb(d)
  net <- fit_network(fit, d)
  expect_identical(Tarnwick::adjacency(net), fit$adjacency)
  f <- tempfile(fileext = ".bif")
  write_bif(net, f)
  back <- read_bif(f)
  for (v in net$nodes) expect_equal(back$cpt[[v]], net$cpt[[v]], tolerance = 1e-14, info = v)
  expect_identical(names(sample_network(net, 10, seed = 1)), net$nodes)
  # The log-likelihood of the data the tables were fitted to is the
  # "loglik" score of the structure; AIC() and BIC() follow from df.
  ll <- logLik(net, d)
  expect_equal(as.numeric(ll), network_score(fit$adjacency, d, "loglik"), tolerance = 1e-12)
  expect_identical(attr(ll, "nobs"), 3000L)
  expect_equal(-BIC(ll) / 2, network_score(fit$adjacency, d, "bic"), tolerance = 1e-12)
  expect_equal(-AIC(ll) / 2, network_score(net, d, "aic"), tolerance = 1e-12)
  # Columns in another order, extra columns and text columns change nothing.
  shuffled <- cbind(extra = 1, d[rev(names(d))])
  shuffled$HR <- as.character(shuffled$HR)
  expect_message(ll2 <- logLik(net, shuffled), "taking column HR as factors")
  expect_equal(ll2, ll)
  # The true network scores fresh records better than a learned one fitted
  # to few records.
  fresh <- sample_network(shipped("alarm"), 2000, seed = 4)
  expect_gt(as.numeric(logLik(shipped("alarm"), fresh)), as.numeric(logLik(net, fresh)))
})

test_that("Gaussian regressions equal lm() and score as network_score does", {
  set.seed(5)
  N <- 400
  a <- rnorm(N)
  b <- 0.5 * a + rnorm(N)
  c <- 2 - a + 0.3 * b + rnorm(N, sd = 0.5)
  d <- data.frame(a = a, b = b, c = c)
  s <- matrix(0, 3, 3, dimnames = list(names(d), names(d)))
  s["a", "b"] <- s["a", "c"] <- s["b", "c"] <- 1
  net <- fit_network(s, d)
  expect_s3_class(net, "tarnwick_gaussian")
  ref <- lm(c ~ a + b, d)
  expect_equal(unname(net$coefficients$c), unname(coef(ref)), tolerance = 1e-12)
  expect_equal(net$sd[["c"]], summary(ref)$sigma, tolerance = 1e-12)
  expect_equal(net$sd[["a"]], sd(a), tolerance = 1e-12)
  expect_identical(Tarnwick::adjacency(net), s)
  expect_output(print(net), "3 nodes, 3 arcs, 9 parameters")
  ll <- logLik(net, d)
  expect_equal(as.numeric(ll), network_score(s, d, "loglik"), tolerance = 1e-10)
  expect_identical(attr(ll, "df"), 9)
  x <- sample_network(net, 20000, seed = 2)
  expect_equal(unname(coef(lm(c ~ a + b, x))), unname(coef(ref)), tolerance = 0.05)
  # Fresh records may hold a constant column, and be few.
  fresh <- data.frame(a = c(0.5, 0.5), b = c(1, -1), c = c(2, 1))
  m <- cbind(1, fresh$a, fresh$b) %*% net$coefficients$c
  expect_equal(as.numeric(logLik(net, fresh)),
               sum(dnorm(fresh$a, net$coefficients$a[[1]], net$sd[["a"]], log = TRUE),
                   dnorm(fresh$b, drop(cbind(1, fresh$a) %*% net$coefficients$b), net$sd[["b"]],
                         log = TRUE),
                   dnorm(fresh$c, drop(m), net$sd[["c"]], log = TRUE)), tolerance = 1e-12)
})

test_that("bad input to fitting gets a clear error", {
  d <- tiny()
  cases <- list(
    list(quote(fit_network(tiny_structure(), d, iss = 0)), "`iss` must be a positive number"),
    list(quote(fit_network(tiny_structure(), d, method = "x")), "`method` must be one of \"mle\", \"bayes\""),
    list(quote(fit_network(tiny_structure()[1:2, ], d)), "must be a learned network, a network or a square"),
    list(quote(fit_network(matrix(0, 2, 2), d)), "must be a 3 x 3 matrix over the columns"),
    list(quote(fit_network(tiny_structure(), d[1:2])), "`data` has no column for: c"),
    list(quote(fit_network(tiny_structure() + t(tiny_structure()), d)), "has a cycle"),
    list(quote(fit_network(tiny_structure(), replace(d, cbind(1, 3), NA))), "missing values: c \\(1\\)"),
    list(quote(fit_network(tiny_structure(), transform(d, b = structure(c(1L, 2L, 3L, 1L, 1L, 2L, 0L),
                                                                   levels = c("u", "v"), class = "factor")))),
         "column 2 has a code outside its 2 levels"),
    list(quote(logLik(fit_network(tiny_structure(), d), d[1:2])), "no column for: c"),
    list(quote(fit_network(matrix(0, 5, 5, dimnames = rep(list(letters[1:5]), 2)),
                           gaussian_sample(50, 1), method = "bayes")),
         "method = \"bayes\" fits the tables of discrete nodes"),
    list(quote(fit_network(rbind(c(0, 0, 1), c(0, 0, 1), c(0, 0, 0)),
                           transform(data.frame(a = 1:30 / 7, c = sin(1:30)), b = 2 * a)[c("a", "b", "c")])),
         "the parents of `c` are collinear"),
    list(quote(logLik(fit_network(tiny_structure(), d), transform(d, a = factor("z")))),
         "column `a` of `data` has levels the network lacks: z")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
  net <- call_unchanged(fit_network, tiny_structure(), d)
  call_unchanged(logLik, net, d)
})

test_that("cross-validation scores each fold with a network learned and fitted without it", {
  d <- asia_sample(600, seed = 5)
  folds <- list(1:200, 201:400, 401:600)
  cv <- cross_validate(d, folds = folds)
  for (i in 1:3) {
    train <- d[-folds[[i]], ]
    net <- fit_network(hill_climb(train), train)
    expect_equal(cv$folds$loss[i], -as.numeric(logLik(net, d[folds[[i]], ])) / 200,
                 tolerance = 1e-12, info = i)
  }
  expect_equal(cv$mean, mean(cv$folds$loss))
  expect_output(print(cv), "3 folds in 1 run, log-likelihood loss per record")
  bayes <- cross_validate(d, folds = folds, fit = "bayes", iss = 2)
  train <- d[-folds[[3]], ]
  net <- fit_network(hill_climb(train), train, method = "bayes", iss = 2)
  expect_equal(bayes$folds$loss[3], -as.numeric(logLik(net, d[folds[[3]], ])) / 200, tolerance = 1e-12)
  pred <- cross_validate(d, folds = folds, loss = "pred", target = "either", max_parents = 2)
  train <- d[-folds[[2]], ]
  net <- fit_network(hill_climb(train, max_parents = 2), train)
  expect_equal(pred$folds$loss[2], mean(predict(net, d[folds[[2]], ], "either") != d$either[folds[[2]]]))
  # Random folds, runs and restarts reproduce under set.seed(), also on a cluster.
  set.seed(2)
  a <- cross_validate(d, k = 4, runs = 2, restarts = 1)
  set.seed(2)
  b <- cross_validate(d, k = 4, runs = 2, restarts = 1)
  expect_identical(a, b)
  expect_identical(nrow(a$folds), 8L)
  expect_identical(sort(unique(a$folds$records)), c(150))
  skip_if(small_run(), "no cluster under the memory checkers")
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  set.seed(2)
  expect_identical(cross_validate(d, k = 4, runs = 2, restarts = 1, cluster = cl), a)
})

test_that("bad cross-validation input gets a clear error", {
  d <- asia_sample(50, seed = 1)
  expect_error(cross_validate(d, k = 1), "`k` must be a whole number, 2 or more")
  expect_error(cross_validate(d, k = 51), "at most the number of records, 50")
  expect_error(cross_validate(d, loss = "pred"), "`target` must name one column")
  expect_error(cross_validate(d, folds = list(1:5, 5:9)), "distinct row numbers")
  expect_error(cross_validate(d, folds = list(1:5)), "a list of two vectors")
  expect_error(cross_validate(d, algorithm = "pc"), "`algorithm` must be")
  expect_error(cross_validate(d, loss = "mse", target = "either"), "predicts a numeric `target`")
})

test_that("cross-validation weighs folds by their records and counts the unpredictable", {
  d <- asia_sample(600, seed = 6)
  # Under asia, lung = yes with either = no is impossible, whatever tub is.
  d[1, c("lung", "either")] <- c("yes", "no")
  folds <- list(1:100, 101:600)
  expect_warning(cv <- cross_validate(d, folds = folds, loss = "pred", target = "tub"),
                 "1 held-out record has evidence of probability zero")
  train <- d[-folds[[1]], ]
  net <- fit_network(hill_climb(train), train)
  p <- suppressWarnings(predict(net, d[folds[[1]], ], "tub"))
  expect_true(is.na(p[1]))
  expect_warning(predict(net, d[1:3, ], "tub"), "1 row has evidence of probability zero")
  expect_equal(cv$folds$loss[1], mean(is.na(p) | p != d$tub[folds[[1]]]))
  expect_equal(cv$mean, sum(cv$folds$loss * c(100, 500)) / 600)
  # Numeric targets; the equivalence search as the learner.
  g <- gaussian_sample(300, 7)
  folds <- list(1:100, 101:200, 201:300)
  for (loss in c("mse", "cor")) {
    cv <- cross_validate(g, folds = folds, loss = loss, target = "c", algorithm = "ges")
    train <- g[-folds[[2]], ]
    net <- fit_network(ges(train), train)
    p <- predict(net, g[folds[[2]], ], "c")
    expect_equal(cv$folds$loss[2], if (loss == "mse") mean((p - g$c[folds[[2]]])^2) else
      cor(p, g$c[folds[[2]]]), tolerance = 1e-12, info = loss)
  }
  expect_output(print(cv), "correlation of predicted and observed c")
  # Any learner of the package, with its own options.
  folds <- list(1:300, 301:600)
  for (learner in c("pc_stable", "mmhc")) {
    args <- if (learner == "pc_stable") list(alpha = 0.01) else list(restrict_args = list(alpha = 0.01))
    cv <- do.call(cross_validate, c(list(d, folds = folds, algorithm = learner), args))
    train <- d[-folds[[2]], ]
    learned <- do.call(learner, c(list(train), args))
    net <- fit_network(learned, train)
    expect_equal(cv$folds$loss[2], -as.numeric(logLik(net, d[folds[[2]], ])) / 300,
                 tolerance = 1e-12, info = learner)
  }
  expect_identical(nrow(boot_strength(d, R = 2, algorithm = "pc_stable")), 56L)
  # Incomplete records: learned and fitted on the available cells, scored
  # by the probability of their observed cells.
  holes <- d
  holes$smoke[c(2, 350, 400)] <- NA
  holes$dysp[c(2, 500)] <- NA
  cv <- cross_validate(holes, folds = folds, missing = "available")
  train <- holes[-folds[[2]], ]
  net <- fit_network(hill_climb(train, missing = "available"), train, missing = "available")
  test <- holes[folds[[2]], ]
  full <- !is.na(test$smoke) & !is.na(test$dysp)
  by_hand <- as.numeric(logLik(net, test[full, ])) + sum(vapply(which(!full), function(r) {
    seen <- names(test)[!is.na(test[r, ])]
    gone <- setdiff(names(test), seen)
    log(attr(query(net, gone, lapply(test[r, seen], as.character)), "evidence"))
  }, 1))
  expect_equal(cv$folds$loss[2], -by_hand / 300, tolerance = 1e-10)
  expect_error(cross_validate(d, algorithm = "pc_stable", score = "bic"), "not options of pc_stable")
})
