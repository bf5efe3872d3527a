# Exact queries against enumeration of the whole joint distribution.

# P(x) of every joint configuration of a small discrete network: a data
# frame of the configurations (levels as strings) and their probability.
enumerate_joint <- function(net) {
  grid <- expand.grid(net$levels, stringsAsFactors = FALSE, KEEP.OUT.ATTRS = FALSE)
  p <- rep(1, nrow(grid))
  for (v in net$nodes) {
    fam <- c(v, net$parents[[v]])
    index <- do.call(cbind, lapply(fam, function(u) match(grid[[u]], net$levels[[u]])))
    p <- p * net$cpt[[v]][index]
  }
  grid$p <- p
  grid
}

# The posterior of `target` given `evidence` by summing the joint.
enumerated <- function(joint, target, evidence) {
  keep <- rep(TRUE, nrow(joint))
  for (v in names(evidence)) keep <- keep & joint[[v]] == evidence[[v]]
  sums <- tapply(joint$p[keep], joint[keep, target, drop = FALSE], sum)
  sums[is.na(sums)] <- 0
  list(posterior = sums / sum(sums), evidence = sum(joint$p[keep]))
}

test_that("marginal and joint queries on asia equal enumeration", {
  net <- asia_network()
  joint <- enumerate_joint(net)
  set.seed(7)
  cases <- list(list("lung", list()), list("lung", list(smoke = "yes", xray = "yes")),
                list(c("tub", "lung"), list(dysp = "yes")),
                list(c("either", "asia", "bronc"), list(dysp = "no", xray = "yes", smoke = "no")),
                list("asia", list(tub = "yes")), list("smoke", list(either = "no", lung = "no")))
  for (i in 1:6) {
    ev <- sample(net$nodes, sample(0:4, 1))
    tg <- sample(setdiff(net$nodes, ev), sample(1:2, 1))
    cases[[length(cases) + 1]] <- list(tg, stats::setNames(lapply(ev, function(v) sample(c("no", "yes"), 1)), ev))
  }
  for (cs in cases) {
    target <- cs[[1]]
    evidence <- cs[[2]]
    truth <- enumerated(joint, target, evidence)
    if (truth$evidence == 0) {
      expect_error(query(net, target, evidence), "the evidence has probability zero")
      next
    }
    info <- paste(paste(target, collapse = ","), "|", paste(names(evidence), evidence, collapse = ","))
    j <- query(net, target, evidence, type = "joint")
    expect_equal(as.vector(j), as.vector(truth$posterior), tolerance = 1e-12, info = info)
    expect_equal(attr(j, "evidence"), truth$evidence, tolerance = 1e-12, info = info)
    expect_identical(dimnames(j), net$levels[target], info = info)
    m <- query(net, target, evidence)
    for (t in target) {
      expect_equal(unname(m[[t]]), as.vector(enumerated(joint, t, evidence)$posterior),
                   tolerance = 1e-12, info = paste(info, t))
      expect_identical(names(m[[t]]), c("no", "yes"))
    }
  }
})

test_that("queries on a larger network agree with counts of a large sample", {
  alarm <- shipped("alarm")
  q <- query(alarm, "HYPOVOLEMIA", list(CVP = "LOW", BP = "LOW"))
  d <- sample_network(alarm, 2e5, seed = 1)
  keep <- d$CVP == "LOW" & d$BP == "LOW"
  seen <- as.vector(table(d$HYPOVOLEMIA[keep])) / sum(keep)
  expect_equal(unname(q$HYPOVOLEMIA), seen, tolerance = 0.05)
  expect_equal(attr(q, "evidence"), mean(keep), tolerance = 0.05)
  # No evidence: the marginal sums to one.
  expect_equal(sum(query(alarm, "HR")$HR), 1, tolerance = 1e-12)
  expect_error(query(shipped("alarm"), "HR", list(), max_cells = 2), "exact inference needs a table of")
})

test_that("Gaussian queries are the conditional normal distribution", {
  # a ~ N(1, 2^2); b = 3 + 0.5 a + N(0, 1).
  net <- structure(list(nodes = c("a", "b"), parents = list(a = character(), b = "a"),
                        coefficients = list(a = c("(Intercept)" = 1), b = c("(Intercept)" = 3, a = 0.5)),
                        sd = c(a = 2, b = 1), records = 10), class = "tarnwick_gaussian")
  prior <- query(net, c("a", "b"), type = "joint")
  expect_equal(unname(prior$mean), c(1, 3.5))
  expect_equal(unname(prior$covariance), matrix(c(4, 2, 2, 2), 2))
  post <- query(net, "a", list(b = 5))
  # cov(a, b) / var(b) = 2 / 2; var(a | b) = 4 - 2^2 / 2.
  expect_equal(unname(post$mean), 1 + (5 - 3.5))
  expect_equal(unname(post$sd), sqrt(2))
  expect_equal(attr(post, "evidence"), dnorm(5, 3.5, sqrt(2), log = TRUE))
})

test_that("bad queries get a clear error", {
  net <- asia_network()
  cases <- list(
    list(quote(query(net, "cancer")), "unknown nodes in `target`: cancer"),
    list(quote(query(net, character())), "`target` must name one node or more"),
    list(quote(query(net, "lung", list(xray = "maybe"))), "the evidence on `xray` must be one of its levels: no, yes"),
    list(quote(query(net, "lung", list(lung = "yes"))), "both asked about and observed: lung"),
    list(quote(query(net, "lung", list(pet = "cat"))), "unknown nodes in `evidence`: pet"),
    list(quote(query(net, "lung", list("yes"))), "must be a named list"),
    list(quote(query(net, "lung", list(tub = "yes", either = "no"))), "the evidence has probability zero"),
    list(quote(query(list(), "lung")), "`network` must be a network")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
  call_unchanged(query, net, "lung", list(smoke = "yes"))
})

test_that("predictions are the most probable level given the row, or given the parents", {
  net <- asia_network()
  d <- sample_network(net, 40, seed = 3)
  d$lung[c(2, 5)] <- NA
  d$xray[7] <- NA
  d$smoke[9] <- NA
  for (node in c("either", "lung", "smoke")) {
    p <- predict(net, d, node, type = "prob")
    cls <- predict(net, d, node)
    for (i in seq_len(nrow(d))) {
      row <- d[i, setdiff(names(d), node)]
      ev <- lapply(row[!is.na(unlist(lapply(row, as.character)))], as.character)
      q <- query(net, node, ev)[[node]]
      expect_equal(p[i, ], q, tolerance = 1e-12, info = paste(node, i))
      expect_identical(as.character(cls[i]), names(q)[which.max(q)], info = paste(node, i))
    }
  }
  pp <- predict(net, d, "dysp", type = "prob", method = "parents")
  tab <- net$cpt$dysp
  for (i in seq_len(nrow(d))) {
    col <- tab[, as.character(d$either[i]), as.character(d$bronc[i])]
    expect_equal(pp[i, ], col, info = i)
  }
  expect_identical(colnames(pp), c("no", "yes"))
  lw <- predict(net, d[1:8, ], "lung", type = "prob", method = "lw", n = 20000, seed = 1)
  exact <- predict(net, d[1:8, ], "lung", type = "prob")
  expect_true(all(abs(lw - exact) < 0.03))
  expect_identical(predict(net, d[1:8, ], "lung", type = "prob", method = "lw", n = 20000,
                           seed = 1, threads = 2), lw)
  # The names and form of earlier versions still work, with a warning.
  expect_warning(expect_warning(old <- predict(net, d, node = "lung", prob = TRUE),
                                class = "tarnwick_deprecated"), class = "tarnwick_deprecated")
  expect_identical(attr(old, "prob"), predict(net, d, "lung", type = "prob"))
  expect_identical(as.vector(old), as.vector(predict(net, d, "lung")))
  expect_warning(old <- predict(net, d, "lung", "parents"), class = "tarnwick_deprecated")
  expect_identical(old, predict(net, d, "lung", method = "parents"))
  expect_error(predict(net, d, "cancer"), "must name one node")
  expect_error(predict(net, d[c("smoke", "xray")], "lung"), "no column for: either")
  expect_error(predict(net, transform(d, smoke = "often"), "lung"), "values the network lacks: often")
})

test_that("Gaussian predictions are conditional means", {
  set.seed(9)
  N <- 300
  a <- rnorm(N)
  b <- 1 + 0.8 * a + rnorm(N)
  c <- -1 + 0.5 * b + rnorm(N, sd = 0.5)
  d <- data.frame(a = a, b = b, c = c)
  s <- matrix(0, 3, 3, dimnames = list(names(d), names(d)))
  s["a", "b"] <- s["b", "c"] <- 1
  net <- fit_network(s, d)
  expect_equal(predict(net, d, "c", method = "parents"), unname(fitted(lm(c ~ b, d))), tolerance = 1e-10)
  d[3, "a"] <- NA
  p <- predict(net, d, "b")
  for (i in c(1, 3, 10)) {
    row <- unlist(d[i, c("a", "c")])
    expect_equal(p[i], query(net, "b", as.list(row[!is.na(row)]))$mean[[1]], tolerance = 1e-10)
  }
})

test_that("likelihood weighting is within a few standard errors, the same for any thread count", {
  alarm <- shipped("alarm")
  ev <- list(CVP = "LOW", BP = "LOW", HRBP = "HIGH")
  exact <- query(alarm, c("HYPOVOLEMIA", "LVFAILURE"), ev)
  lw <- query(alarm, c("HYPOVOLEMIA", "LVFAILURE"), ev, method = "lw", n = 2e5, seed = 4)
  for (t in names(exact)) {
    z <- abs(lw[[t]] - exact[[t]]) / attr(lw, "se")[[t]]
    expect_true(all(z < 5), info = t)
    expect_true(all(attr(lw, "se")[[t]] > 0 & attr(lw, "se")[[t]] < 0.01), info = t)
  }
  expect_equal(attr(lw, "evidence"), attr(exact, "evidence"), tolerance = 0.05)
  expect_gt(attr(lw, "effective"), 1000)
  again <- query(alarm, c("HYPOVOLEMIA", "LVFAILURE"), ev, method = "lw", n = 2e5, seed = 4,
                 threads = 1)
  threaded <- query(alarm, c("HYPOVOLEMIA", "LVFAILURE"), ev, method = "lw", n = 2e5, seed = 4,
                    threads = 3)
  expect_identical(again, threaded)
  expect_identical(again, lw)
  j <- query(asia_network(), c("tub", "lung"), list(dysp = "yes"), type = "joint", method = "lw",
             n = 1e5, seed = 1)
  je <- query(asia_network(), c("tub", "lung"), list(dysp = "yes"), type = "joint")
  expect_true(all(abs(j - je) <= 5 * attr(j, "se") + 1e-12))
  expect_error(query(asia_network(), "lung", list(tub = "yes", either = "no"), method = "lw", n = 100),
               "no record drawn agrees with the evidence")
  expect_error(query(asia_network(), "lung", method = "lw", n = 0), "`n` must be a whole number")
})

test_that("interventions cut a node from its parents and fix it", {
  net <- asia_network()
  expect_equal(query(net, "lung", intervention = list(xray = "yes"))$lung,
               query(net, "lung")$lung, ignore_attr = TRUE)
  expect_equal(query(net, "xray", intervention = list(lung = "yes"))$xray[["yes"]],
               net$cpt$xray["yes", "yes"], tolerance = 1e-12)
  cut <- intervene(net, list(either = "no"))
  expect_identical(parents(cut, "either"), character())
  expect_identical(query(cut, "dysp", list(bronc = "yes"))$dysp,
                   query(net, "dysp", list(bronc = "yes", either = "no"))$dysp)
  g <- custom_network("[x][y|x]", list(x = list(coef = 1, sd = 2), y = list(coef = c(0.5, 3), sd = 1)))
  expect_equal(query(g, "x", intervention = list(y = 10))$mean[["x"]], 1)
  q <- query(g, "y", intervention = list(x = 2))
  expect_equal(c(q$mean[["y"]], q$sd[["y"]]), c(6.5, 1))
  m <- custom_network("[g][x|g]", list(g = c(a = 0.25, b = 0.75),
                                       x = list(coef = matrix(c(-1, 2), 2), sd = c(1, 0.5))))
  expect_equal(query(m, "x", intervention = list(g = "a"))$x[["mean"]], -1)
  expect_equal(query(m, "g", intervention = list(x = 5))$g, c(a = 0.25, b = 0.75))
  expect_error(intervene(net, list(lung = "maybe")), "must be one of its levels: no, yes")
  expect_error(intervene(net, list(zz = "yes")), "unknown nodes in `intervention`: zz")
  expect_error(intervene(g, list(x = NA_real_)), "one finite number")
})

test_that("event probabilities agree with exact queries, by every method", {
  net <- asia_network()
  exact <- event_probability(net, list(lung = "yes", bronc = "no"), list(smoke = "yes"), method = "exact")
  j <- query(net, c("lung", "bronc"), list(smoke = "yes"), type = "joint")
  expect_equal(as.numeric(exact), j["yes", "no"], tolerance = 1e-12)
  ls <- event_probability(net, ~ lung == "yes" & bronc == "no", ~ smoke == "yes", n = 1e5, seed = 1)
  lw <- event_probability(net, quote(lung == "yes" & bronc == "no"), list(smoke = "yes"),
                          method = "lw", n = 1e5, seed = 2)
  for (p in list(ls, lw)) expect_lt(abs(p - exact) / attr(p, "se"), 4)
  # A disjunction given rare evidence, by weighting.
  either <- query(net, "either", list(xray = "yes", dysp = "yes"))$either[["yes"]]
  lw <- event_probability(net, ~ tub == "yes" | lung == "yes", list(xray = "yes", dysp = "yes"),
                          method = "lw", n = 1e5, seed = 3)
  expect_lt(abs(lw - either) / attr(lw, "se"), 4)
  expect_identical(as.numeric(event_probability(net, list(lung = "yes"), list(lung = "no"),
                                                method = "exact")), 0)
  # Conditional sampling by rejection.
  s <- sample_network(net, 4000, seed = 4, evidence = ~ xray == "yes")
  expect_true(all(s$xray == "yes"))
  p <- query(net, "lung", list(xray = "yes"))$lung[["yes"]]
  expect_lt(abs(mean(s$lung == "yes") - p) / sqrt(p * (1 - p) / 4000), 4)
  expect_identical(sample_network(net, 50, seed = 5, evidence = list(smoke = "no")),
                   sample_network(net, 50, seed = 5, evidence = list(smoke = "no")))
  # Numeric nodes in events.
  g <- custom_network("[x][y|x]", list(x = list(coef = 0, sd = 1), y = list(coef = c(0, 1), sd = 1)))
  p <- event_probability(g, ~ y > 0, ~ x > 1, n = 1e5, seed = 6)
  truth <- integrate(function(x) dnorm(x) * pnorm(x), 1, Inf)$value / pnorm(1, lower.tail = FALSE)
  expect_lt(abs(p - truth) / attr(p, "se"), 4)
  expect_error(event_probability(net, ~ nothere == "yes"), "cannot be evaluated")
  expect_error(event_probability(net, ~ lung, n = 10), "TRUE or FALSE")
  expect_error(event_probability(g, list(x = 1), method = "exact"), "takes a discrete network")
})

test_that("most probable explanations and MAP assignments are the joint's maxima", {
  net <- asia_network()
  for (ev in list(list(dysp = "yes", xray = "yes"), list(asia = "yes"), list())) {
    free <- setdiff(net$nodes, names(ev))
    j <- query(net, free, ev, type = "joint")
    r <- most_probable(net, ev)
    expect_equal(r$probability, max(j) * attr(j, "evidence"), tolerance = 1e-12)
    expect_equal(r$posterior, max(j), tolerance = 1e-12)
    expect_identical(unname(r$assignment), mapply(function(v, k) net$levels[[v]][k], free,
                                                  which(j == max(j), arr.ind = TRUE)[1, ], USE.NAMES = FALSE))
  }
  target <- c("tub", "lung", "bronc")
  j <- query(net, target, list(dysp = "yes"), type = "joint")
  r <- most_probable(net, list(dysp = "yes"), target = target)
  expect_equal(r$posterior, max(j), tolerance = 1e-12)
  # On alarm: the assignment's probability is that of its whole record, and
  # no single node's other level beats it.
  alarm <- shipped("alarm")
  ev <- list(CVP = "LOW", BP = "LOW", HR = "HIGH")
  r <- most_probable(alarm, ev)
  record <- as.data.frame(as.list(c(r$assignment, unlist(ev))), stringsAsFactors = TRUE)[alarm$nodes]
  for (v in alarm$nodes) record[[v]] <- factor(as.character(record[[v]]), levels = alarm$levels[[v]])
  best <- as.numeric(logLik(alarm, record))
  expect_equal(log(r$probability), best, tolerance = 1e-10)
  for (v in names(r$assignment)) for (l in setdiff(alarm$levels[[v]], r$assignment[[v]])) {
    other <- record
    other[[v]][1] <- l
    expect_lte(as.numeric(logLik(alarm, other)), best + 1e-12)
  }
  expect_error(most_probable(net, list(lung = "maybe")), "must be one of its levels")
  expect_error(most_probable(net, list(lung = "yes"), target = "lung"), "both asked about and observed")
})

test_that("on a confounded network the interventional distribution is the hand-computed one", {
  # z confounds x and y: z -> x, z -> y, x -> y.
  pz <- c(z0 = 0.3, z1 = 0.7)
  px <- matrix(c(0.9, 0.1, 0.2, 0.8), 2, dimnames = list(x = c("x0", "x1"), z = names(pz)))
  py <- array(c(0.8, 0.2, 0.4, 0.6, 0.7, 0.3, 0.1, 0.9), c(2, 2, 2),
              dimnames = list(y = c("y0", "y1"), x = c("x0", "x1"), z = names(pz)))
  net <- custom_network("[z][x|z][y|x:z]", list(z = pz, x = px, y = py))
  do <- sum(pz * py["y1", "x1", ])                       # sum_z P(z) P(y1 | x1, z)
  seen <- sum(pz * px["x1", ] * py["y1", "x1", ]) / sum(pz * px["x1", ])
  expect_equal(query(net, "y", intervention = list(x = "x1"))$y[["y1"]], do, tolerance = 1e-12)
  expect_equal(query(net, "y", list(x = "x1"))$y[["y1"]], seen, tolerance = 1e-12)
  expect_gt(abs(do - seen), 0.01)
})
