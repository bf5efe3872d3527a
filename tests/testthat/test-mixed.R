# Conditional Gaussian networks over factors and numeric columns.

# A mixed data set: factors a (3 levels, one never seen with `unseen`), e
# (given a) and g (given e); numeric b, c (given a and b), f (given c and
# e) and h (given c, e and g).
mixed_sample <- function(N, seed) {
  with_seed_r(seed, {
    a <- factor(sample(c("x", "y", "z"), N, TRUE), levels = c("x", "y", "z", "w"))
    b <- rnorm(N)
    c <- 1 + 2 * b + as.integer(a) + rnorm(N, sd = 0.5 + as.integer(a) / 3)
    e <- factor(ifelse(runif(N) < ifelse(a == "x", 0.8, 0.3), "u", "v"))
    g <- factor(ifelse(runif(N) < ifelse(e == "u", 0.7, 0.2), "p", "q"))
    f <- c - 3 * (e == "u") + rnorm(N)
    h <- 0.5 * c + (g == "p") * f + rnorm(N)
    data.frame(a = a, b = b, c = c, e = e, f = f, g = g, h = h)
  })
}

# The local score of a continuous node: per configuration of its discrete
# parents, lm() on its continuous parents with variance RSS / (n - p - 1),
# and (p + 2) parameters per configuration, seen or not.
mixed_local_r <- function(d, v, parents, score) {
  discrete <- parents[vapply(d[parents], is.factor, TRUE)]
  continuous <- setdiff(parents, discrete)
  groups <- if (length(discrete)) interaction(d[discrete], drop = TRUE) else factor(rep(1, nrow(d)))
  q <- prod(lengths(lapply(d[discrete], levels)))
  ll <- 0
  for (g in levels(groups)) {
    part <- d[groups == g, , drop = FALSE]
    fit <- lm(stats::reformulate(if (length(continuous)) continuous else "1", v), data = part)
    s2 <- sum(residuals(fit)^2) / (nrow(part) - length(continuous) - 1)
    ll <- ll + sum(dnorm(residuals(fit), 0, sqrt(s2), log = TRUE))
  }
  k <- (length(continuous) + 2) * q
  switch(score, loglik = ll, aic = ll - k, bic = ll - log(nrow(d)) / 2 * k)
}

# One family scored as network_score() scores it.
family_score <- function(d, v, parents, score) {
  a <- matrix(0, ncol(d), ncol(d), dimnames = list(names(d), names(d)))
  a[parents, v] <- 1
  roots <- setdiff(names(d), v)
  network_score(a, d, score) - sum(vapply(roots, function(u) family_score_root(d, u, score), 0))
}
family_score_root <- function(d, u, score) {
  if (is.factor(d[[u]])) {
    k <- table(d[[u]])
    ll <- sum(k[k > 0] * log(k[k > 0] / nrow(d)))
    return(switch(score, loglik = ll, aic = ll - (length(k) - 1),
                  bic = ll - log(nrow(d)) / 2 * (length(k) - 1)))
  }
  mixed_local_r(d, u, character(), score)
}

test_that("conditional Gaussian local scores are sums of per-configuration regressions", {
  d <- mixed_sample(600, seed = 1)
  families <- list(list("b", character()), list("c", "a"), list("c", "b"), list("c", c("a", "b")),
                   list("h", c("c", "e", "g")), list("h", c("a", "e", "f", "c")))
  for (fam in families) for (score in c("loglik", "aic", "bic"))
    expect_equal(family_score(d, fam[[1]], fam[[2]], score), mixed_local_r(d, fam[[1]], fam[[2]], score),
                 tolerance = 1e-10, info = paste(score, fam[[1]], paste(fam[[2]], collapse = " ")))
  # A configuration seen with too few records for its regression has no density.
  few <- d
  few$a[1:2] <- "w"
  expect_identical(family_score(few, "c", c("a", "b"), "bic"), -Inf)
  wrong <- matrix(0, 7, 7, dimnames = list(names(d), names(d)))
  wrong["b", "a"] <- 1
  expect_error(network_score(wrong, d), "`structure` has arcs from continuous to discrete nodes.*: b -> a")
})

test_that("a numeric node constant within a configuration of its factors has no density", {
  d <- with_seed_r(1, data.frame(g = factor(rep(c("a", "b"), each = 100)),
                                 y = c(rnorm(100), rep(0, 100))))
  s <- matrix(c(0, 0, 1, 0), 2, dimnames = list(c("g", "y"), c("g", "y")))
  for (value in c(0, 3.3)) {
    d$y[101:200] <- value
    expect_identical(network_score(s, d), -Inf, info = value)
    for (learner in list(hill_climb, ges))
      expect_identical(sum(adjacency(learner(d)) != 0), 0L, info = value)
  }
})

test_that("searches on mixed data never weigh an arc from a continuous to a discrete node", {
  d <- mixed_sample(3000, seed = 2)
  # g depends on f here: a discrete child of a continuous variable.
  d$g <- factor(ifelse(d$f > 0, "p", "q"))
  fit <- hill_climb(d)
  expect_identical(fit$score_name, "bic-cg")
  wrong <- outer(!vapply(d, is.factor, TRUE), vapply(d, is.factor, TRUE))
  expect_false(any(fit$adjacency != 0 & wrong))
  expect_equal(fit$score, network_score(fit$adjacency, d), tolerance = 1e-10)
  expect_identical(hill_climb(d, threads = 2)$adjacency, fit$adjacency)
  expect_identical(tabu_search(d)$score_name, "bic-cg")
  expect_error(hill_climb(d, whitelist = data.frame(from = "f", to = "g")),
               "`whitelist` has arcs from continuous to discrete nodes.*f -> g")
  expect_error(hill_climb(d, score = "bde"), "score \"bde\" is for factors")
})

test_that("mixed networks are fitted per configuration and sampled", {
  d <- mixed_sample(4000, seed = 3)
  a <- matrix(0, 7, 7, dimnames = list(names(d), names(d)))
  a[cbind(c("a", "b", "a", "c", "e", "e", "c", "g", "f"), c("c", "c", "e", "f", "f", "g", "h", "h", "h"))] <- 1
  net <- fit_network(a, d)
  expect_s3_class(net, "tarnwick_mixed")
  for (lev in c("x", "y", "z")) {
    ref <- lm(c ~ b, data = d[d$a == lev, ])
    expect_equal(unname(net$coefficients$c[paste("a =", lev), ]), unname(coef(ref)), tolerance = 1e-10)
    expect_equal(unname(net$sd$c[paste("a =", lev)]), sigma(ref), tolerance = 1e-10)
  }
  # The level never seen has no regression.
  expect_true(all(is.na(net$coefficients$c["a = w", ])))
  expect_equal(net$cpt$e[, "x"], c(u = mean(d$e[d$a == "x"] == "u"), v = mean(d$e[d$a == "x"] == "v")))
  s <- sample_network(net, 20000, seed = 4)
  expect_identical(lapply(s[c("a", "e", "g")], levels), lapply(d[c("a", "e", "g")], levels))
  refit <- fit_network(a, s)
  expect_equal(refit$coefficients$h, net$coefficients$h, tolerance = 0.05)
  expect_identical(sample_network(net, 10, seed = 5), sample_network(net, 10, seed = 5))
})

test_that("searches on incomplete mixed data climb the node-average likelihood", {
  d <- mixed_sample(if (small_run()) 600 else 2000, seed = 4)[c("a", "b", "c", "e", "f")]
  d$a <- droplevels(d$a)
  with_seed_r(5, for (v in names(d)) d[[v]][stats::runif(nrow(d)) < 0.1] <- NA)
  a <- matrix(0, 5, 5, dimnames = list(names(d), names(d)))
  a[cbind(c("a", "b", "a", "c", "e"), c("c", "c", "e", "f", "f"))] <- 1
  # By hand: each family's log-likelihood on its complete records, over
  # their number.
  by_hand <- sum(vapply(names(d), function(v) {
    pa <- names(d)[a[, v] != 0]
    x <- d[stats::complete.cases(d[c(v, pa)]), , drop = FALSE]
    ll <- if (is.factor(x[[v]])) {
      k <- table(x[c(v, pa)])
      rows <- if (length(pa)) apply(k, seq_along(pa) + 1, sum) else sum(k)
      sum(k[k > 0] * log(k[k > 0])) - sum(rows[rows > 0] * log(rows[rows > 0]))
    } else {
      mixed_local_r(x, v, pa, "loglik")
    }
    ll / nrow(x)
  }, 0))
  expect_equal(network_score(a, d, "loglik", missing = "available"), by_hand, tolerance = 1e-10)
  fit <- hill_climb(d, missing = "available")
  expect_identical(fit$score_name, "bic-cg")
  expect_equal(fit$score, network_score(fit$adjacency, d, missing = "available"), tolerance = 1e-10)
  wrong <- outer(!vapply(d, is.factor, TRUE), vapply(d, is.factor, TRUE))
  expect_false(any(fit$adjacency != 0 & wrong))
})

test_that("structural EM learns conditional Gaussian networks from incomplete mixed data", {
  full <- mixed_sample(if (small_run()) 800 else 3000, seed = 6)[c("a", "b", "c", "e", "f")]
  full$a <- droplevels(full$a)
  d <- full
  with_seed_r(7, for (v in names(d)) d[[v]][stats::runif(nrow(d)) < 0.1] <- NA)
  em <- structural_em(d, max_iter = 3)
  expect_s3_class(em$network, "tarnwick_mixed")
  expect_false(anyNA(em$imputed))
  expect_s3_class(structural_em(d[1:150, ], impute = "exact", max_iter = 1)$network,
                  "tarnwick_mixed")
  # A numeric cell is its regression's mean in its parents' configuration.
  net <- em$network
  filled <- impute(net, d, "parents")
  v <- "c"
  pa <- net$parents[[v]]
  rows <- which(is.na(d[[v]]) & stats::complete.cases(d[pa]))
  if (length(pa) && length(rows)) {
    dp <- pa[vapply(d[pa], is.factor, TRUE)]
    cp <- setdiff(pa, dp)
    key <- if (length(dp)) do.call(paste, c(lapply(dp, function(u) paste(u, "=", d[[u]][rows])), sep = ", ")) else ""
    b <- net$coefficients[[v]][key, , drop = FALSE]
    want <- b[, 1] + if (length(cp)) rowSums(b[, -1, drop = FALSE] * as.matrix(d[rows, cp])) else 0
    expect_equal(filled[[v]][rows], unname(want), tolerance = 1e-12)
  }
  fit <- hill_climb(d, missing = "em")
  expect_identical(fit$score_name, "bic-cg")
  expect_s3_class(fit$em$network, "tarnwick_mixed")
})

test_that("mixed networks give likelihoods and predictions, against hand computation", {
  N <- 3000
  d <- with_seed_r(13, {
    g <- factor(sample(c("a", "b"), N, TRUE, prob = c(0.3, 0.7)))
    x <- ifelse(g == "a", 1, -1) + rnorm(N)
    y <- ifelse(g == "a", 0.5, 2) + ifelse(g == "a", 1, -0.5) * x + rnorm(N, sd = 0.7)
    data.frame(g = g, x = x, y = y)
  })
  s <- matrix(0, 3, 3, dimnames = list(names(d), names(d)))
  s["g", "x"] <- s["g", "y"] <- s["x", "y"] <- 1
  net <- fit_network(s, d)
  fresh <- d[1:40, ]
  pg <- net$cpt$g
  bx <- net$coefficients$x
  by <- net$coefficients$y
  dens_x <- function(x, k) dnorm(x, bx[k, 1], net$sd$x[k])
  dens_y <- function(y, x, k) dnorm(y, by[k, 1] + by[k, 2] * x, net$sd$y[k])
  k <- as.integer(fresh$g)
  by_hand <- sum(log(pg[k]) + log(dens_x(fresh$x, k)) + log(dens_y(fresh$y, fresh$x, k)))
  ll <- logLik(net, fresh)
  expect_equal(as.numeric(ll), by_hand, tolerance = 1e-10)
  expect_identical(attr(ll, "df"), 1 + 2 * 2 + 2 * 3)
  # The factor from the rest of the record: by enumeration of its levels.
  joint <- sapply(1:2, function(k) pg[k] * dens_x(fresh$x, k) * dens_y(fresh$y, fresh$x, k))
  post <- predict(net, fresh, "g", type = "prob")
  expect_equal(unname(post), unname(joint / rowSums(joint)), tolerance = 1e-10)
  expect_identical(predict(net, fresh, "g"), factor(c("a", "b")[max.col(joint)], levels = c("a", "b")))
  # A continuous node from its factor and its child: by numerical integration.
  mean_by_integral <- sapply(1:10, function(i) {
    f <- function(x) dens_x(x, k[i]) * dens_y(fresh$y[i], x, k[i])
    integrate(function(x) x * f(x), -Inf, Inf)$value / integrate(f, -Inf, Inf)$value
  })
  expect_equal(predict(net, fresh[1:10, ], "x"), mean_by_integral, tolerance = 1e-6)
  expect_equal(predict(net, fresh, "x", method = "parents"), unname(bx[k, 1]), tolerance = 1e-12)
  expect_error(predict(net, fresh, "x", type = "prob"), "`x` is continuous")
  expect_warning(p <- predict(net, transform(fresh, y = replace(y, 3, NA)), "g"),
                 "1 row misses values the prediction reads")
  expect_true(is.na(p[3]) && !anyNA(p[-3]))
  # Likelihood weighting against integration over the unobserved x.
  q <- query(net, c("g", "x"), list(y = 1.5), method = "lw", n = 1e5, seed = 3)
  mass <- sapply(1:2, function(k) pg[k] * integrate(function(x) dens_x(x, k) * dens_y(1.5, x, k),
                                                    -Inf, Inf)$value)
  expect_lt(max(abs(q$g - mass / sum(mass)) / attr(q$g, "se")), 4)
  mean_x <- sum(sapply(1:2, function(k) pg[k] * integrate(function(x) x * dens_x(x, k) *
                                                            dens_y(1.5, x, k), -Inf, Inf)$value)) / sum(mass)
  expect_lt(abs(q$x[["mean"]] - mean_x) / attr(q$x, "se")[["mean"]], 4)
  # Exactly: the same integrals (to integrate()'s precision).
  e <- query(net, c("g", "x"), list(y = 1.5))
  expect_equal(e$g, stats::setNames(mass / sum(mass), c("a", "b")), tolerance = 1e-6)
  expect_equal(e$x[["mean"]], mean_x, tolerance = 1e-6)
  expect_equal(attr(e, "evidence"), log(sum(mass)), tolerance = 1e-6)
  ex2 <- sum(sapply(1:2, function(k) pg[k] * integrate(function(x) x^2 * dens_x(x, k) *
                                                          dens_y(1.5, x, k), -Inf, Inf)$value)) / sum(mass)
  expect_equal(e$x[["sd"]], sqrt(ex2 - mean_x^2), tolerance = 1e-6)
  expect_equal(sum(attr(e$x, "components")$weight), 1)
  # Evidence on the factor: the regressions of that configuration alone.
  e <- query(net, "y", list(g = "b", x = 0.5))
  expect_equal(e$y[["mean"]], by[2, 1] + by[2, 2] * 0.5, tolerance = 1e-12)
  expect_equal(e$y[["sd"]], net$sd$y[[2]], tolerance = 1e-12)
  expect_equal(query(net, "g")$g, pg[1:2], tolerance = 1e-12, ignore_attr = TRUE)
  expect_error(query(net, "x", list(g = "zz"), method = "lw"), "one of its levels \\(a, b\\)")
})

test_that("mixed data are cross-validated and bootstrapped", {
  d <- mixed_sample(400, seed = 14)
  folds <- list(1:200, 201:400)
  cv <- cross_validate(d, folds = folds)
  train <- d[-folds[[1]], ]
  net <- fit_network(hill_climb(train), train)
  expect_equal(cv$folds$loss[1], -as.numeric(logLik(net, d[folds[[1]], ])) / 200, tolerance = 1e-12)
  factor_target <- names(d)[vapply(d, is.factor, TRUE)][1]
  expect_s3_class(cross_validate(d, folds = folds, loss = "pred", target = factor_target),
                  "tarnwick_cv")
  expect_identical(nrow(boot_strength(d, R = 2)), ncol(d) * (ncol(d) - 1L))
})

test_that("exact answers of a mixed network agree with likelihood weighting", {
  skip_if(small_run(), "2 x 10^5 weighted draws in R")
  d <- mixed_sample(2000, seed = 15)
  net <- fit_network(hill_climb(d), d)
  ev <- list(h = 2, e = "u")
  exact <- query(net, c("a", "g", "f"), ev)
  lw <- query(net, c("a", "g", "f"), ev, method = "lw", n = 2e5, seed = 4)
  for (v in c("a", "g")) {
    se <- pmax(attr(lw[[v]], "se"), 1e-4)
    expect_lt(max(abs(exact[[v]] - lw[[v]]) / se), 5, label = v)
  }
  expect_lt(abs(exact$f[["mean"]] - lw$f[["mean"]]) / attr(lw$f, "se")[["mean"]], 5)
})

test_that("mixed records are imputed from queries of the network", {
  d <- mixed_sample(1500, seed = 16)
  net <- fit_network(hill_climb(d), d)
  holes <- d[1:30, ]
  holes$a[1:10] <- NA
  holes$f[5:15] <- NA
  filled <- impute(net, holes)
  expect_false(anyNA(filled))
  for (r in c(1, 5, 12)) {
    missing <- names(holes)[is.na(holes[r, ])]
    ev <- lapply(holes[r, setdiff(names(holes), missing)], function(x) if (is.factor(x)) as.character(x) else x)
    a <- query(net, missing, ev)
    if ("a" %in% missing) expect_identical(as.character(filled$a[r]), names(which.max(a$a)))
    if ("f" %in% missing) expect_equal(filled$f[r], a$f[["mean"]], tolerance = 1e-12)
  }
  expect_identical(impute(net, holes, method = "lw", n = 2000, seed = 1),
                   impute(net, holes, method = "lw", n = 2000, seed = 1))
})

# The conditional Gaussian test from lm() fits: each numeric variable
# regressed, per configuration of the factors it is compared on, on the
# numeric conditioning columns before it, with variance RSS / (n - p - 1).
mi_cg_r <- function(d, x, y, z) {
  if (!is.factor(d[[x]]) && is.factor(d[[y]])) { t <- x; x <- y; y <- t }
  zd <- z[vapply(d[z], is.factor, TRUE)]
  zc <- setdiff(z, zd)
  ll <- function(v, regressors, factors) {
    groups <- if (length(factors)) interaction(d[factors], drop = TRUE) else factor(rep(1, nrow(d)))
    sum(vapply(levels(groups), function(g) {
      fit <- lm(stats::reformulate(c("1", regressors), v), data = d[groups == g, , drop = FALSE])
      r <- residuals(fit)
      sum(dnorm(r, 0, sqrt(sum(r^2) / (length(r) - fit$rank)), log = TRUE))
    }, 0))
  }
  if (!is.factor(d[[x]])) return(2 * (ll(y, c(zc, x), zd) - ll(y, zc, zd)))
  if (!is.factor(d[[y]])) return(2 * (ll(y, zc, c(zd, x)) - ll(y, zc, zd)))
  groups <- if (length(zd)) interaction(d[zd], drop = TRUE) else factor(rep(1, nrow(d)))
  g2 <- sum(vapply(levels(groups), function(g) {
    t <- table(d[[x]][groups == g], d[[y]][groups == g])
    e <- outer(rowSums(t), colSums(t)) / sum(t)
    2 * sum(t[t > 0] * log(t[t > 0] / e[t > 0]))
  }, 0))
  shared <- 0
  for (j in seq_along(zc)) {
    before <- zc[seq_len(j - 1)]
    shared <- shared + ll(zc[j], before, c(zd, x, y)) - ll(zc[j], before, c(zd, x)) -
      ll(zc[j], before, c(zd, y)) + ll(zc[j], before, zd)
  }
  g2 + 2 * shared
}

test_that("the conditional Gaussian test equals its lm() computation", {
  d <- mixed_sample(300, seed = 21)
  d$a <- droplevels(d$a)
  cases <- list(
    numbers = list("b", "f", character(), 1), numbers_given_factor = list("c", "f", "e", 2),
    numbers_given_both = list("f", "h", c("g", "c"), 2),
    factor_number = list("a", "c", character(), 2 * 2), number_factor = list("c", "a", character(), 4),
    factor_number_given_both = list("e", "h", c("g", "c", "b"), 1 * 2 * 4),
    factors_given_number = list("a", "e", "c", 2 * 1 * 3),
    factors_given_both = list("e", "g", c("a", "c", "f"), 1 * 1 * 3 * 6))
  for (name in names(cases)) {
    k <- cases[[name]]
    r <- ci_test(k[[1]], k[[2]], k[[3]], data = d, test = "mi-cg")
    expect_identical(r$test, "mi-cg")
    expect_equal(r$statistic, mi_cg_r(d, k[[1]], k[[2]], k[[3]]), tolerance = 1e-9, info = name)
    expect_identical(r$df, k[[4]], info = name)
    expect_equal(r$p_value, pchisq(r$statistic, r$df, lower.tail = FALSE), tolerance = 1e-9, info = name)
    expect_equal(ci_test(k[[2]], k[[1]], k[[3]], data = d, test = "mi-cg")$statistic, r$statistic,
                 tolerance = 1e-12, info = name)
  }
  # A level seen in one record cannot estimate a variance: that record leaves the test.
  rare <- d
  rare$e <- factor(ifelse(seq_len(nrow(d)) == 1, "w", as.character(d$e)))
  expect_equal(ci_test("e", "f", data = rare)$statistic, mi_cg_r(rare[-1, ], "e", "f", character()),
               tolerance = 1e-9)
  # Exactly determined within a level: infinitely dependent.
  exact <- d
  exact$f[exact$e == "u"] <- 2
  expect_identical(ci_test("e", "f", data = exact)$statistic, Inf)
  holes <- d
  holes$c[c(3, 50)] <- NA
  holes$e[7] <- NA
  expect_equal(ci_test("c", "e", "b", data = holes, missing = "available")$statistic,
               ci_test("c", "e", "b", data = holes[-c(3, 7, 50), ])$statistic, tolerance = 1e-12)
  expect_error(ci_test("c", "e", data = d, test = "mi"), "on factors and numeric columns together use \"mi-cg\"")
})

test_that("constraint learners and hybrids learn conditional Gaussian networks", {
  d <- mixed_sample(3000, seed = 22)
  d$a <- droplevels(d$a)
  numeric_to_factor <- function(a) any(a[!vapply(d, is.factor, TRUE), vapply(d, is.factor, TRUE)] != 0)
  truth <- c("a-c", "b-c", "a-e", "e-g", "c-f", "e-f", "c-h", "g-h", "f-h")
  skeleton <- function(a) {
    s <- which(a + t(a) != 0 & upper.tri(a), arr.ind = TRUE)
    sort(vapply(seq_len(nrow(s)), function(i) paste(sort(names(d)[s[i, ]]), collapse = "-"), ""))
  }
  sorted <- sort(vapply(strsplit(truth, "-"), function(p) paste(sort(p), collapse = "-"), ""))
  p <- pc_stable(d)
  expect_identical(p$test, "mi-cg")
  expect_false(numeric_to_factor(adjacency(p)))
  expect_identical(skeleton(adjacency(p)), sorted)
  for (learned in list(consistent_dag(p), mmhc(d), hybrid(d, maximize = "ges"))) {
    a <- adjacency(learned)
    expect_false(numeric_to_factor(a))
    expect_true(is.finite(network_score(if (inherits(learned, "tarnwick_cpdag")) consistent_dag(learned) else learned, d)))
  }
  nb <- mmpc(d)$neighbours
  pairs <- unlist(lapply(names(nb), function(v) vapply(nb[[v]], function(u) paste(sort(c(u, v)), collapse = "-"), "")))
  expect_identical(sort(unique(pairs)), sorted)
  expect_error(pc_stable(d, whitelist = data.frame(from = "c", to = "a")), "both in `whitelist` and `blacklist`")
})
