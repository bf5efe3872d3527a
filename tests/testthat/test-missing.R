# Missing values: imputation from a network and structural EM.

# The most probable value of each missing cell given the row's observed
# cells, by enumerating every joint configuration of the network.
impute_r <- function(net, data) {
  nodes <- net$nodes
  grid <- expand.grid(net$levels[nodes], stringsAsFactors = FALSE)
  logp <- rep(0, nrow(grid))
  for (v in nodes) {
    fam <- c(v, net$parents[[v]])
    p <- net$cpt[[v]]
    idx <- matrix(vapply(seq_along(fam), function(k) match(grid[[fam[k]]], dimnames(p)[[k]]),
                         integer(nrow(grid))), ncol = length(fam))
    logp <- logp + log(p[idx])
  }
  out <- data
  for (i in seq_len(nrow(data))) {
    seen <- nodes[!is.na(unlist(lapply(data[i, nodes], as.character)))]
    keep <- rep(TRUE, nrow(grid))
    for (v in seen) keep <- keep & grid[[v]] == as.character(data[[v]][i])
    w <- exp(logp[keep])
    for (v in setdiff(nodes, seen)) {
      post <- tapply(w, factor(grid[[v]][keep], levels = net$levels[[v]]), sum)
      out[[v]][i] <- net$levels[[v]][which.max(post)]
    }
  }
  out
}

holes <- function(d, share, seed) {
  with_seed_r(seed, for (v in names(d)) d[[v]][stats::runif(nrow(d)) < share] <- NA)
  d
}

test_that("exact imputation equals enumeration of the posterior", {
  net <- asia_network()
  d <- holes(sample_network(net, 60, seed = 3), 0.3, seed = 4)
  expect_identical(impute(net, d), impute_r(net, d))
  # A complete row and the other columns are left as they are.
  d$note <- seq_len(nrow(d))
  filled <- impute(net, d, "parents")
  expect_identical(filled$note, d$note)
  expect_false(anyNA(filled[net$nodes]))
  expect_identical(filled[stats::complete.cases(d), ], d[stats::complete.cases(d), ])
})

test_that("exact imputation is exact prediction, cell by cell, for any thread count", {
  net <- shipped("alarm")
  # Half the cells missing: records whose missing nodes form large groups.
  d <- holes(sample_network(net, if (small_run()) 40 else 300, seed = 1), 0.5, seed = 2)
  slow <- d
  for (v in net$nodes) {
    miss <- which(is.na(d[[v]]))
    if (length(miss))
      slow[[v]][miss] <- as.character(predict(net, d[miss, , drop = FALSE], v, method = "exact"))
  }
  expect_identical(impute(net, d), slow)
  old <- options(tarnwick.threads = 2)
  on.exit(options(old))
  expect_identical(impute(net, d), slow)
})

test_that("imputation from the parents is prediction from the parents, node by node", {
  net <- shipped("alarm")
  d <- holes(sample_network(net, 500, seed = 1), 0.2, seed = 2)
  slow <- d
  for (v in net$nodes[Tarnwick:::topological_order(Tarnwick::adjacency(net))]) {
    miss <- which(is.na(d[[v]]))
    if (length(miss))
      slow[[v]][miss] <- as.character(predict(net, slow[miss, c(v, net$parents[[v]]), drop = FALSE],
                                              v, method = "parents"))
  }
  expect_identical(impute(net, d, "parents"), slow)
})

test_that("imputation from the parents fills parents first", {
  net <- asia_network()
  d <- sample_network(net, 5, seed = 1)
  d$smoke[] <- factor("yes", levels = c("no", "yes"))
  d$lung[] <- NA
  d$smoke[1] <- NA
  filled <- impute(net, d, "parents")
  # smoke's marginal favours "no"; lung then follows P(lung | smoke).
  expect_identical(as.character(filled$smoke[1]), net$levels$smoke[which.max(net$cpt$smoke)])
  best <- function(s) net$levels$lung[which.max(net$cpt$lung[, s])]
  expect_identical(as.character(filled$lung), vapply(as.character(filled$smoke), best, ""),
                   ignore_attr = TRUE)
})

test_that("structural EM learns the class back from incomplete records", {
  net <- faithful_asia()
  N <- if (small_run()) 2000 else 20000
  d <- holes(sample_network(net, N, seed = 5), 0.1, seed = 6)
  em <- structural_em(d, impute = if (small_run()) "parents" else "exact")
  expect_s3_class(em, "tarnwick_em")
  expect_false(anyNA(em$imputed))
  expect_identical(em$iterations, length(em$scores))
  expect_identical(Tarnwick::adjacency(em$network), em$fit$adjacency)
  expect_output(print(em), "Network learned by structural EM")
  if (!small_run()) {
    expect_identical(shd(em$fit, net), 0L)
    two <- structural_em(d[1:3000, ], impute = "parents", max_iter = 2)
    expect_lte(two$iterations, 2)
  }
})

test_that("incomplete data that cannot be learned from are refused", {
  d <- holes(asia_sample(200, seed = 1), 0.1, seed = 2)
  d$asia <- factor(NA, levels = c("no", "yes"))
  expect_error(structural_em(d), "`data` has columns with no observed value: asia", fixed = TRUE)
  expect_error(impute(asia_network(), d["smoke"]), "`data` has no column for: asia")
  expect_error(structural_em(d[-1], max_iter = 0), "`max_iter` must be a whole number")
})

test_that("available-case scores are the node-average likelihood of each family's complete records", {
  net <- asia_network()
  d <- holes(sample_network(net, 1500, seed = 7), 0.15, seed = 8)
  a <- Tarnwick::adjacency(net)[names(d), names(d)]
  by_hand <- sum(vapply(net$nodes, function(v) {
    x <- d[c(v, net$parents[[v]])]
    x <- x[stats::complete.cases(x), , drop = FALSE]
    key <- if (ncol(x) > 1) do.call(paste, x[-1]) else rep("", nrow(x))
    cells <- table(paste(x[[1]], key))
    rows <- table(key)
    (sum(cells * log(cells)) - sum(rows * log(rows))) / nrow(x)
  }, 0))
  nal <- network_score(a, d, "loglik", missing = "available")
  expect_equal(nal, by_hand, tolerance = 1e-12)
  params <- sum(vapply(net$nodes, function(v) prod(lengths(net$levels[c(v, net$parents[[v]])])) -
                         prod(lengths(net$levels[net$parents[[v]]])), 0))
  expect_equal(network_score(a, d, missing = "available"),
               nal - params * nrow(d)^(-5 / 4) / ncol(d), tolerance = 1e-12)
  # On complete records it is the log-likelihood over N.
  full <- sample_network(net, 1500, seed = 7)
  expect_equal(network_score(a, full, "loglik", missing = "available") * nrow(full),
               network_score(a, full, "loglik"), tolerance = 1e-12)
  # Tables from each family's complete records.
  fitted <- fit_network(a, d, missing = "available")
  x <- d[c("dysp", "bronc", "either")]
  x <- x[stats::complete.cases(x), ]
  expect_equal(fitted$cpt$dysp, fit_network(Tarnwick::adjacency(net)[c("dysp", "bronc", "either"),
                                                                     c("dysp", "bronc", "either")],
                                            x)$cpt$dysp)
  expect_identical(fitted$fitted$missing, "available")
  expect_error(network_score(a, d, "bde", missing = "available"), "the scores are \"loglik\"")
  expect_error(network_score(a, d, "aic", missing = "available"), "the scores are \"loglik\"")
})

test_that("learners say how missing values can be treated", {
  d <- holes(asia_sample(200, seed = 1), 0.05, seed = 2)
  choices <- "use missing = \"em\" \\(expectation-maximisation\\) or missing = \"available\""
  calls <- list(
    quote(hill_climb(d)), quote(tabu_search(d)), quote(pc_stable(d)), quote(mmpc(d)),
    quote(mmhc(d)), quote(ci_test("asia", "tub", data = d)), quote(network_score(matrix(0, 8, 8), d)),
    quote(fit_network(matrix(0, 8, 8), d))
  )
  for (call in calls) expect_error(eval(call), paste0("`data` has missing values: asia \\(\\d+\\).*", choices),
                                   info = deparse(call))
  expect_error(hill_climb(d, score = "bde", missing = "available"), "the scores are \"loglik\"")
  expect_error(hill_climb(replace(gaussian_sample(30, 1), cbind(1:30, 2), NA), missing = "available"),
               "`data` has columns with no observed value: b")
  expect_error(hill_climb(d, missing = "em", engine = "entry_points"), "refuses missing values")
})

test_that("tests on incomplete data use the records complete on their variables", {
  d <- holes(asia_sample(3000, seed = 1), 0.1, seed = 3)
  cases <- list(list("smoke", "dysp", character()), list("smoke", "dysp", "lung"),
                list("tub", "xray", c("either", "lung", "smoke")), list("asia", "bronc", "dysp"))
  for (k in cases) for (test in c("mi", "x2")) {
    got <- ci_test(k[[1]], k[[2]], k[[3]], d, test, missing = "available")
    whole <- d[stats::complete.cases(d[unlist(k)]), ]
    want <- ci_test(k[[1]], k[[2]], k[[3]], whole, test)
    expect_equal(unlist(got[c("statistic", "df", "p_value")]),
                 unlist(want[c("statistic", "df", "p_value")]), tolerance = 1e-10,
                 info = paste(test, unlist(k)))
  }
  # Without holes, test-wise deletion is the plain learner.
  full <- asia_sample(3000, seed = 4)
  for (threads in 1:2)
    expect_identical(pc_stable(full, missing = "available", threads = threads)[c("adjacency", "separating", "tests")],
                     pc_stable(full)[c("adjacency", "separating", "tests")])
  expect_identical(mmpc(full, missing = "available")$neighbours, mmpc(full)$neighbours)
})

test_that("a search on incomplete data climbs the node-average likelihood", {
  d <- holes(asia_sample(2000, seed = 5), 0.1, seed = 6)
  for (score in c("bic", "loglik")) {
    fit <- hill_climb(d, score = score, missing = "available")
    expect_equal(fit$score, network_score(fit$adjacency, d, score, missing = "available"),
                 tolerance = 1e-12)
    # No single arc added to or deleted from the result scores higher.
    a <- fit$adjacency
    for (i in 1:8) for (j in 1:8) if (i != j && !a[j, i]) {
      b <- a
      b[i, j] <- 1 - b[i, j]
      if (Tarnwick:::is_dag(b))
        expect_lte(network_score(b, d, score, missing = "available"), fit$score + 1e-12)
    }
  }
  two <- hill_climb(d, missing = "available", threads = 2)
  expect_identical(two$adjacency, hill_climb(d, missing = "available")$adjacency)
  h <- mmhc(d, missing = "available")
  expect_true(all(h$adjacency <= Tarnwick::adjacency(h$candidates)))
})

test_that("missing = \"em\" runs structural EM around the learner", {
  d <- holes(asia_sample(2000, seed = 1), 0.05, seed = 2)
  fit <- hill_climb(d, missing = "em", score = "bde", iss = 5)
  expect_s3_class(fit, "tarnwick_fit")
  expect_identical(fit$score_name, "bde")
  expect_named(fit$em, c("network", "imputed", "scores", "iterations"))
  expect_false(anyNA(fit$em$imputed))
  expect_identical(hill_climb(d, missing = "em")$adjacency, structural_em(d)$fit$adjacency)
  p <- suppressWarnings(pc_stable(d, missing = "em"))
  expect_s3_class(p, "tarnwick_cpdag")
  expect_true(p$em$iterations >= 1)
  net <- fit_network(Tarnwick::adjacency(asia_network()), d, missing = "em")
  expect_identical(net$fitted$missing, "em")
  expect_equal(network_score(Tarnwick::adjacency(asia_network())[names(d), names(d)], d,
                             missing = "em"),
               network_score(Tarnwick::adjacency(asia_network())[names(d), names(d)], impute(net, d)))
})

test_that("EM fills records that inference cannot, from their parents", {
  # c = "z" is never seen with b = "q" on complete records, so the last
  # record has probability zero whatever its a; EM must still complete it.
  d <- data.frame(a = factor(rep(c("x", "y"), 20)), b = factor(rep(c("p", "q"), each = 20)))
  d$c <- factor(ifelse(d$b == "p", "z", "w"))
  d <- rbind(d, data.frame(a = NA, b = "q", c = "z"))
  a <- matrix(0, 3, 3, dimnames = list(names(d), names(d)))
  a["a", "c"] <- a["b", "c"] <- a["a", "b"] <- 1
  net <- fit_network(a, d, missing = "em")
  expect_false(anyNA(unlist(net$cpt)))
  expect_true(is.finite(network_score(a, d, missing = "em")))
})

test_that("Gaussian networks learn from incomplete numeric data", {
  d <- gaussian_sample(1500, 1)
  with_seed_r(2, for (v in names(d)) d[[v]][stats::runif(nrow(d)) < 0.15] <- NA)
  a <- matrix(0, 5, 5, dimnames = list(names(d), names(d)))
  a[cbind(c("a", "a", "b", "c"), c("b", "c", "c", "d"))] <- 1
  # By hand: each family's regression on its complete records, variance
  # RSS / (n - p - 1), its log-likelihood over n.
  by_hand <- sum(vapply(names(d), function(v) {
    pa <- names(d)[a[, v] != 0]
    x <- d[stats::complete.cases(d[c(v, pa)]), c(v, pa), drop = FALSE]
    fit <- lm(stats::reformulate(if (length(pa)) pa else "1", v), data = x)
    s2 <- sum(residuals(fit)^2) / (nrow(x) - length(pa) - 1)
    sum(dnorm(residuals(fit), 0, sqrt(s2), log = TRUE)) / nrow(x)
  }, 0))
  nal <- network_score(a, d, "loglik", missing = "available")
  expect_equal(nal, by_hand, tolerance = 1e-12)
  expect_equal(network_score(a, d, missing = "available"),
               nal - (sum(a) + 2 * 5) * nrow(d)^(-5 / 4) / 5, tolerance = 1e-12)
  fit <- hill_climb(d, missing = "available")
  expect_equal(fit$score, network_score(fit$adjacency, d, missing = "available"), tolerance = 1e-10)
  expect_identical(hill_climb(d, missing = "available", threads = 2)$adjacency, fit$adjacency)
  for (z in list(character(), "b", c("b", "d"))) {
    got <- ci_test("a", "c", z, d, "cor", missing = "available")
    whole <- d[stats::complete.cases(d[c("a", "c", z)]), ]
    want <- ci_test("a", "c", z, whole, "cor")
    expect_equal(unlist(got[c("statistic", "df", "p_value")]), unlist(want[c("statistic", "df", "p_value")]),
                 tolerance = 1e-10)
  }
  full <- gaussian_sample(500, 3)
  expect_identical(pc_stable(full, missing = "available")[c("adjacency", "tests")],
                   pc_stable(full)[c("adjacency", "tests")])
  net <- fit_network(a, d, missing = "available")
  x <- d[stats::complete.cases(d[c("c", "a", "b")]), ]
  expect_equal(unname(net$coefficients$c), unname(coef(lm(c ~ a + b, data = x))), tolerance = 1e-10)
  em <- structural_em(d, max_iter = 2)
  expect_s3_class(em$network, "tarnwick_gaussian")
  expect_false(anyNA(em$imputed))
})
