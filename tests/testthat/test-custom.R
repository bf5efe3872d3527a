# Networks built by hand.

test_that("a network built from asia's own tables is asia", {
  net <- asia_network()
  tables <- lapply(net$cpt, function(p) {
    names(dimnames(p))[1] <- ""
    p
  })
  # Named dimensions may come in any order.
  tables$either <- aperm(structure(net$cpt$either,
                                   dimnames = stats::setNames(dimnames(net$cpt$either),
                                                              c("either", "tub", "lung"))), c(3, 1, 2))
  built <- custom_network(adjacency(net), tables)
  expect_s3_class(built, "tarnwick_network")
  expect_equal(query(built, "lung", list(xray = "yes")), query(net, "lung", list(xray = "yes")))
  expect_identical(unname(built$cpt$either), unname(net$cpt$either))
  expect_identical(model_string(built), model_string(net))
})

test_that("Gaussian and mixed networks are built from coefficients", {
  g <- custom_network("[x][y|x]", list(x = list(coef = 1, sd = 2),
                                       y = list(coef = c(x = 3, "(Intercept)" = 0.5)[2:1], sd = 1)))
  expect_s3_class(g, "tarnwick_gaussian")
  q <- query(g, "y")
  expect_equal(q$mean[["y"]], 0.5 + 3 * 1)
  expect_equal(q$sd[["y"]], sqrt(9 * 4 + 1))
  m <- custom_network("[g][x|g]", list(g = c(a = 0.25, b = 0.75),
                                       x = list(coef = matrix(c(-1, 2), 2), sd = c(1, 0.5))))
  expect_s3_class(m, "tarnwick_mixed")
  e <- query(m, "g", list(x = 1.5))
  w <- c(0.25 * dnorm(1.5, -1, 1), 0.75 * dnorm(1.5, 2, 0.5))
  expect_equal(e$g, stats::setNames(w / sum(w), c("a", "b")), tolerance = 1e-12)
})

test_that("hand-built tables are checked, naming the node", {
  ok <- list(a = c(u = 0.5, v = 0.5), b = matrix(c(0.1, 0.9, 0.6, 0.4), 2,
                                                   dimnames = list(c("p", "q"), c("u", "v"))))
  cases <- list(
    sums = list(replace(ok, "a", list(c(u = 0.5, v = 0.6))), "probabilities of `a` must sum to 1"),
    near = list(replace(ok, "a", list(c(u = 0.5, v = 0.5 + 1e-7))), "probabilities of `a` must sum to 1"),
    shape = list(replace(ok, "b", list(matrix(0.5, 2, 3, dimnames = list(c("p", "q"), NULL)))),
                 "table of `b` must be an array of 2 x 2"),
    root_as_vector = list(replace(ok, "b", list(c(p = 0.5, q = 0.5))), "over `b` and its parents: a"),
    parent_levels = list(replace(ok, "b", list(matrix(c(0.1, 0.9, 0.6, 0.4), 2,
                                                      dimnames = list(c("p", "q"), c("u", "w"))))),
                         "names levels of `a` its own table lacks: w"),
    absent = list(ok["a"], "no table for: b"),
    extra = list(c(ok, list(c = c(x = 1))), "names nodes the structure lacks: c"),
    numeric_parent = list(list(a = list(coef = 0, sd = 1), b = ok$b), "the factor `b` has numeric parents: a"),
    coefficients = list(list(a = list(coef = 0, sd = 1), b = list(coef = 1, sd = 1)),
                        "coefficients of `b` must be an intercept and one per numeric parent"),
    sd = list(list(a = list(coef = 0, sd = 0), b = list(coef = c(0, 1), sd = 1)),
              "standard deviation of `a` must be a positive number"))
  for (name in names(cases))
    expect_error(custom_network("[a][b|a]", cases[[name]][[1]]), cases[[name]][[2]],
                 class = "tarnwick_error", info = name)
  expect_error(custom_network("[a|b][b|a]", ok), "cycle")
  expect_s3_class(custom_network("[a][b|a]", ok), "tarnwick_network")
})
