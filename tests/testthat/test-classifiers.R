# Bayesian network classifiers.

test_that("naive Bayes predicts by its class prior and per-class tables", {
  d <- asia_sample(2000, seed = 3)
  nb <- naive_bayes(d, "lung")
  expect_identical(parents(nb, "lung"), character())
  expect_true(all(vapply(setdiff(names(d), "lung"), function(v) identical(parents(nb, v), "lung"), NA)))
  net <- fit_network(nb, d, method = "bayes")
  p <- predict(net, d[1:50, ], "lung", type = "prob")
  by_hand <- t(vapply(1:50, function(i) {
    s <- net$cpt$lung
    for (v in setdiff(names(d), "lung")) s <- s * net$cpt[[v]][as.character(d[[v]][i]), ]
    s / sum(s)
  }, numeric(2)))
  expect_equal(unname(p), unname(by_hand), tolerance = 1e-12)
  expect_identical(nb$target, "lung")
  expect_equal(nb$score, network_score(nb, d))
})

test_that("tree-augmented naive Bayes spans the features by their most informative tree", {
  d <- asia_sample(3000, seed = 4)[, c("lung", "smoke", "bronc", "dysp", "either")]
  tan <- tree_bayes(d, "lung", root = "smoke")
  a <- adjacency(tan)
  features <- setdiff(names(d), "lung")
  expect_true(all(a["lung", features] == 1))
  tree <- a[features, features]
  expect_identical(sum(tree), 3)
  expect_identical(parents(tan, "smoke"), "lung")  # the root has the class alone
  cmi <- function(x, y) {
    p <- table(d[[x]], d[[y]], d$lung) / nrow(d)
    pc <- apply(p, 3, sum)
    total <- 0
    for (c in seq_along(pc)) {
      q <- p[, , c]
      e <- outer(rowSums(q), colSums(q)) / pc[c]
      total <- total + sum(q[q > 0] * log(q[q > 0] / e[q > 0]))
    }
    total
  }
  pairs <- utils::combn(features, 2)
  w <- apply(pairs, 2, function(p) cmi(p[1], p[2]))
  trees <- utils::combn(ncol(pairs), 3)
  spans <- apply(trees, 2, function(k) {
    m <- matrix(0, 4, 4, dimnames = list(features, features))
    for (e in k) m[pairs[1, e], pairs[2, e]] <- m[pairs[2, e], pairs[1, e]] <- 1
    reach <- diag(4) + m
    for (i in 1:3) reach <- (reach %*% (diag(4) + m) > 0) * 1
    all(reach > 0)
  })
  best <- max(apply(trees[, spans, drop = FALSE], 2, function(k) sum(w[k])))
  ours <- sum(w[apply(pairs, 2, function(p) tree[p[1], p[2]] + tree[p[2], p[1]] > 0)])
  expect_equal(ours, best, tolerance = 1e-12)
  expect_error(tree_bayes(d, "lung", root = "lung"), "`root` must name")
  expect_error(naive_bayes(gaussian_sample(50, 1), "a"), "factors only")
})

test_that("classifiers are cross-validated by their prediction error", {
  d <- asia_sample(600, seed = 5)
  folds <- list(1:300, 301:600)
  for (learner in c("naive_bayes", "tree_bayes")) {
    cv <- suppressWarnings(cross_validate(d, folds = folds, algorithm = learner, loss = "pred",
                                          target = "lung"))
    train <- d[-folds[[1]], ]
    net <- fit_network(get(learner)(train, "lung"), train)
    wrong <- suppressWarnings(predict(net, d[folds[[1]], ], "lung")) != d$lung[folds[[1]]]
    expect_equal(cv$folds$loss[1], mean(is.na(wrong) | wrong), info = learner)
  }
})
