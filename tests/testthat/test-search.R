# The structure search: the compiled engine against the entry-point engine,
# independent scores and brute-force local optimality.

test_that("both engines reach the same network, a true local optimum, on asia and child", {
  asia <- asia_sample(800, seed = 11)
  child <- sample_network(shipped("child"), if (small_run()) 300 else 1500, seed = 4)
  cases <- list(
    list(data = asia, blacklist = NULL, max_steps = Inf),
    list(data = asia, blacklist = data.frame(from = c("either", "lung", "smoke"),
                                             to = c("lung", "either", "bronc")), max_steps = Inf),
    list(data = asia, blacklist = NULL, max_steps = 3),
    list(data = child, blacklist = NULL, max_steps = Inf),
    list(data = child, blacklist = data.frame(from = "Disease", to = "LungParench"), max_steps = 6)
  )
  # The memory checkers run the asia cases only.
  for (i in if (small_run()) 1:3 else seq_along(cases)) {
    cs <- cases[[i]]
    fit <- hill_climb(cs$data, blacklist = cs$blacklist, max_steps = cs$max_steps, progress = FALSE)
    ref <- hill_climb(cs$data, blacklist = cs$blacklist, max_steps = cs$max_steps,
                      engine = "entry_points", progress = FALSE)
    a <- fit$adjacency
    expect_identical(a, ref$adjacency, info = i)
    expect_equal(fit$score, ref$score, tolerance = 1e-12, info = i)
    expect_identical(fit$steps, ref$steps, info = i)
    expect_identical(dimnames(a), list(names(cs$data), names(cs$data)), info = i)
    expect_true(is_acyclic(a), info = i)
    expect_equal(fit$score, bic_r(cs$data, a), tolerance = 1e-10, info = i)
    if (!is.null(cs$blacklist)) expect_true(all(a[as.matrix(cs$blacklist)] == 0), info = i)
    if (is.finite(cs$max_steps)) expect_identical(fit$steps, cs$max_steps, info = i)
  }
  # Brute force on asia: no single allowed change raises the score.
  fit <- hill_climb(asia, progress = FALSE)
  allowed <- matrix(TRUE, 8, 8)
  scores <- vapply(neighbours_r(unname(fit$adjacency), allowed), function(b) bic_r(asia, b), 0)
  expect_true(all(scores <= fit$score + 1e-8))
})

test_that("every discrete score equals an independent computation", {
  d <- asia_sample(700, seed = 3)
  truth <- Tarnwick::adjacency(asia_network())
  for (s in c("bic", "aic", "loglik", "bde", "k2", "bds", "fnml", "qnml")) {
    for (iss in c(1, 7.5)) {
      expect_equal(network_score(truth, d, score = s, iss = iss), score_r(d, truth, s, iss),
                   tolerance = 1e-10, info = paste(s, iss))
    }
    fit <- hill_climb(d, score = s, progress = FALSE)
    expect_equal(fit$score, score_r(d, fit$adjacency, s), tolerance = 1e-10, info = s)
    expect_identical(fit$score_name, s)
  }
  # Levels that never occur still count in the parameters.
  d2 <- d
  levels(d2$asia) <- c("no", "yes", "maybe")
  expect_equal(bic_score(truth, d2), score_r(d2, truth), tolerance = 1e-10)
  expect_lt(bic_score(truth, d2), bic_score(truth, d))
})

test_that("the predictive score is the held-out log-likelihood of the fitted tables", {
  train <- asia_sample(600, seed = 30)
  test <- asia_sample(400, seed = 31)
  truth <- Tarnwick::adjacency(asia_network())
  held_out_r <- function(a) as.numeric(logLik(fit_network(a, train), test))
  expect_equal(network_score(truth, train, "pred-loglik", newdata = test), held_out_r(truth),
               tolerance = 1e-10)
  for (fit in list(hill_climb(train, score = "pred-loglik", newdata = test),
                   tabu_search(train, score = "pred-loglik", newdata = test))) {
    expect_equal(fit$score, held_out_r(fit$adjacency), tolerance = 1e-10)
    expect_identical(fit$score_name, "pred-loglik")
  }
  g <- ges(train, score = "pred-loglik", newdata = test)
  expect_equal(g$score, held_out_r(adjacency(consistent_dag(g))), tolerance = 1e-10)
  # A parent configuration training never saw is uniform; a held-out
  # record in a cell training never saw has probability zero.
  rare <- train[!(train$smoke == "yes" & train$lung == "yes"), ]
  a <- truth * 0
  a["smoke", "lung"] <- 1
  expect_identical(network_score(a, rare, "pred-loglik", newdata = test), -Inf)
  unseen <- rare
  a2 <- truth * 0
  a2[c("smoke", "lung"), "dysp"] <- 1
  lone <- function(v) sum(log(prop.table(table(unseen[[v]]))[as.character(test[[v]])]))
  both <- test$smoke == "yes" & test$lung == "yes"
  seen <- interaction(unseen$smoke, unseen$lung)
  p_dysp <- prop.table(table(seen, unseen$dysp), 1)
  dysp <- ifelse(both, 0.5, p_dysp[cbind(as.character(interaction(test$smoke, test$lung)),
                                           as.character(test$dysp))])
  expected <- sum(vapply(setdiff(names(test), "dysp"), lone, 0)) + sum(log(dysp))
  expect_true(any(both) && is.finite(expected))
  expect_equal(network_score(a2, unseen, "pred-loglik", newdata = test), expected, tolerance = 1e-10)
  expect_error(hill_climb(train, score = "pred-loglik"), "give them as `newdata`")
  expect_error(network_score(truth, train, "pred-loglik", newdata = test[1:3]), "no column for")
  holes <- test
  holes$lung[2] <- NA
  expect_error(network_score(truth, train, "pred-loglik", newdata = holes), "missing values in `lung`")
})

test_that("parents whose configurations pass the table limit are scored exactly", {
  set.seed(8)
  N <- 3000
  d <- as.data.frame(lapply(1:7, function(i) factor(sample(50, N, TRUE), levels = 1:60)))
  names(d) <- paste0("v", 1:7)
  a <- matrix(0, 7, 7)
  a[1:6, 7] <- 1  # 60^6 parent configurations, nearly all unseen
  expect_equal(network_score(a, d, "bic"), score_r(d, a, "bic"), tolerance = 1e-10)
  expect_equal(network_score(a, d, "bde", iss = 2), score_r(d, a, "bde", 2), tolerance = 1e-10)
  fit <- hill_climb(d, start = a, max_steps = 2, progress = FALSE)
  expect_equal(fit$score, score_r(d, fit$adjacency), tolerance = 1e-10)
})

test_that("whitelist, blacklist, start and max_parents hold in the result", {
  d <- sample_network(shipped("child"), 2000, seed = 9)
  nodes <- names(d)
  white <- data.frame(from = c("BirthAsphyxia", "Age"), to = c("Disease", "Grunting"))
  black <- data.frame(from = c("Disease", "LungParench"), to = c("LungParench", "Disease"))
  start <- Tarnwick::adjacency(shipped("child"))
  cases <- list(
    white = list(whitelist = white),
    black = list(blacklist = black),
    both = list(whitelist = white, blacklist = black),
    cap1 = list(max_parents = 1),
    cap0 = list(max_parents = 0),
    start = list(start = start),
    start_df = list(start = Tarnwick::arcs(start)[1:5, ], whitelist = Tarnwick::arcs(start)[1:2, ]),
    tabu_white = list(whitelist = white, tabu = TRUE)
  )
  for (name in names(cases)) {
    cs <- cases[[name]]
    f <- if (isTRUE(cs$tabu)) tabu_search else hill_climb
    cs$tabu <- NULL
    fit <- do.call(f, c(list(d, progress = FALSE), cs))
    a <- fit$adjacency
    expect_true(is_acyclic(a), info = name)
    expect_equal(fit$score, bic_r(d, a), tolerance = 1e-10, info = name)
    if (!is.null(cs$whitelist)) expect_true(all(a[as.matrix(cs$whitelist)] == 1), info = name)
    if (!is.null(cs$blacklist)) expect_true(all(a[as.matrix(cs$blacklist)] == 0), info = name)
    if (!is.null(cs$max_parents)) expect_true(all(colSums(a) <= cs$max_parents), info = name)
  }
  expect_identical(sum(hill_climb(d, max_parents = 0, progress = FALSE)$adjacency), 0)
})

test_that("tabu search and restarts never end below hill climbing, and restarts reproduce", {
  d <- sample_network(shipped(if (small_run()) "asia" else "insurance"), 3000, seed = 5)
  hc <- hill_climb(d, progress = FALSE)
  tb <- tabu_search(d, tabu = 15, progress = FALSE)
  expect_gte(tb$score, hc$score - 1e-8)
  expect_equal(tb$score, bic_r(d, tb$adjacency), tolerance = 1e-10)
  set.seed(3)
  r1 <- hill_climb(d, restarts = 4, perturb = 3, progress = FALSE)
  set.seed(3)
  r2 <- hill_climb(d, restarts = 4, perturb = 3, progress = FALSE)
  expect_identical(r1, r2)
  expect_gte(r1$score, hc$score - 1e-8)
  expect_equal(r1$score, bic_r(d, r1$adjacency), tolerance = 1e-10)
})

test_that("the result prints, lists its arcs and reports progress", {
  d <- asia_sample(300, seed = 2)
  # Off by default; TRUE gives one status line, redrawn in place on a
  # terminal and written line by line elsewhere.
  expect_silent(hill_climb(d, max_steps = 2))
  fit <- hill_climb(d, max_steps = 2)
  expect_identical(fit$steps, 2)
  expect_output(print(fit), "nodes: 8   arcs: 2\n  score: bic -[0-9.]+\n  steps: 2")
  expect_identical(nrow(Tarnwick::arcs(fit)), 2L)
  expect_true(all(fit$adjacency[as.matrix(Tarnwick::arcs(fit))] == 1))
  seen <- character()
  hill_climb(d, max_steps = 3, progress = function(step, operation, from, to, score)
    seen <<- c(seen, paste(step, operation, from, to)))
  expect_length(seen, 3)
  expect_match(seen, "^[1-3] add [a-z]+ [a-z]+$")
  expect_silent(none <- hill_climb(d, max_steps = 0, progress = FALSE))
  expect_identical(none$adjacency, matrix(0, 8, 8, dimnames = list(names(d), names(d))))
})

test_that("progress = TRUE shows one status line of step, score and arcs", {
  d <- asia_sample(300, seed = 2)
  # The line counts arcs from the start structure, move by move.
  line <- Tarnwick:::status_line(cli = FALSE)
  r <- Tarnwick:::progress_reporter(TRUE, names(d), 2, line = line)
  shown <- capture_output({
    r$step(1, "add", 1, 3, -10.5)
    r$step(2, "reverse", 1, 3, -9.25)
    r$step(3, "delete", 1, 3, -9)
    r$done()
  })
  expect_match(shown, paste0("(?s)^.step 1, score -10.5000, 3 arcs.step 2, score -9.2500, 3 arcs ",
                             ".step 3, score -9.0000, 2 arcs$"), perl = TRUE)
  # Through cli, once its bar shows; line by line where the output is not
  # a terminal.
  skip_if_not_installed("cli")
  old <- options(cli.progress_show_after = 0)
  on.exit(options(old))
  shown <- capture_messages(hill_climb(d, max_steps = 2, progress = TRUE))
  expect_match(paste(shown, collapse = ""), "^searching: step 1, score -[0-9.]+, 1 arcs")
})

test_that("character and logical columns are taken as factors, said once", {
  d <- asia_sample(300, seed = 4)
  as_read <- transform(d, asia = as.character(asia), tub = tub == "yes")
  expect_message(fit <- hill_climb(as_read), "^taking columns asia, tub as factors\n$")
  expect_identical(fit$adjacency, hill_climb(d)$adjacency)
  expect_equal(fit$score, hill_climb(d)$score, tolerance = 1e-12)
  expect_message(s <- network_score(fit$adjacency, as_read), "taking columns asia, tub")
  expect_equal(s, fit$score, tolerance = 1e-12)
})

test_that("an interrupted search returns control to R and holds nothing", {
  d <- sample_network(shipped("alarm"), 2000, seed = 1)
  long <- function() hill_climb(d, restarts = 1e6, progress = FALSE)
  interrupted <- function() {
    setTimeLimit(elapsed = 0.3, transient = TRUE)
    on.exit(setTimeLimit())
    tryCatch(long(), error = function(e) conditionMessage(e))
  }
  expect_match(interrupted(), "time limit")
  gc()
  before <- sum(gc()[, 1])
  for (i in 1:3) interrupted()
  gc()
  expect_lt(sum(gc()[, 1]) - before, 1000)
  after <- hill_climb(d, max_steps = 1)
  expect_identical(after$steps, 1)
  expect_equal(after$score, network_score(after$adjacency, d), tolerance = 1e-12)
})

test_that("bad input gets a clear error and no argument changes", {
  d <- asia_sample(20, seed = 3)
  bl <- data.frame(from = "asia", to = "tub")
  cases <- list(
    list(quote(hill_climb(transform(d, asia = as.complex(as.integer(asia))))), "must be a factor; not: asia \\(convert"),
    list(quote(hill_climb(replace(d, cbind(c(2, 5, 9), c(1, 1, 3)), NA))), "`data` has missing values: asia \\(2\\), tub \\(1\\); use missing = "),
    list(quote(naive_bayes(transform(d, asia = as.integer(asia)), "lung")), "mixes factors .* and numeric columns \\(asia\\)"),
    list(quote(hill_climb(d[1])), "at least two columns"),
    list(quote(hill_climb(d[0, ])), "no rows"),
    list(quote(hill_climb(as.matrix(d))), "must be a data frame"),
    list(quote(hill_climb(d, blacklist = data.frame("asia", "cancer"))), "unknown variables: cancer"),
    list(quote(hill_climb(d, whitelist = data.frame("cancer", "asia"))), "unknown variables: cancer"),
    list(quote(hill_climb(d, blacklist = c("asia", "tub"))), "two-column"),
    list(quote(hill_climb(d, score = "mdl")), "unknown score \"mdl\""),
    list(quote(hill_climb(d, iss = -1, score = "bde")), "`iss` must be a positive number"),
    list(quote(hill_climb(d, iss = "a")), "`iss` must be a positive number"),
    list(quote(hill_climb(d, max_parents = -1)), "`max_parents` must be a whole number"),
    list(quote(hill_climb(d, max_parents = "2")), "`max_parents` must be a whole number"),
    list(quote(tabu_search(d, tabu = 0)), "`tabu` must be a whole number, 1 or more"),
    list(quote(tabu_search(d, tabu = "x")), "`tabu` must be a whole number"),
    list(quote(hill_climb(d, restarts = -2)), "`restarts` must be a whole number"),
    list(quote(hill_climb(d, threads = 0)), "`threads` must be a whole number, 1 or more"),
    list(quote(hill_climb(d, whitelist = bl, blacklist = bl)), "both in `whitelist` and `blacklist`: asia -> tub"),
    list(quote(hill_climb(d, whitelist = data.frame(c("asia", "tub"), c("tub", "asia")))), "`whitelist` has a cycle"),
    list(quote(hill_climb(d, start = data.frame(c("asia", "tub"), c("tub", "asia")))), "`start` has a cycle"),
    list(quote(hill_climb(d, start = data.frame("asia", "tub"), blacklist = bl)), "`start` holds blacklisted arcs: asia -> tub"),
    list(quote(hill_climb(d, start = matrix(0, 8, 8), whitelist = bl)), "`start` lacks whitelisted arcs: asia -> tub"),
    list(quote(hill_climb(d, start = Tarnwick::adjacency(asia_network()), max_parents = 1)), "more than `max_parents` parents at the start for: either, dysp"),
    list(quote(hill_climb(d, start = matrix(0, 7, 7))), "`start` must be a 8 x 8 adjacency matrix"),
    list(quote(hill_climb(d, start = Matrix::Matrix(0, 7, 7, sparse = TRUE))), "`start` must be a 8 x 8 adjacency matrix"),
    list(quote(hill_climb(d[rev(names(d))], start = asia_network())), "the dimnames of `start` must be the columns of `data`, in order"),
    list(quote(hill_climb(d, engine = "entry_points", max_parents = 2)), "entry-point engine supports only"),
    list(quote(network_score(matrix(0, 7, 7), d)), "must be a 8 x 8 matrix"),
    list(quote(network_score(Tarnwick::adjacency(asia_network()) + t(Tarnwick::adjacency(asia_network())), d)), "has a cycle"),
    list(quote(hill_climb(replace(d, cbind(20, 8), NA), threads = 2)), "`data` has missing values"),
    list(quote(hill_climb(replace(d, cbind(1, 1), NA), engine = "entry_points")), "`data` has missing values"),
    list(quote(network_score(matrix(0, 8, 8), replace(d, cbind(5, 3), NA))), "`data` has missing values"),
    list(quote(hill_climb(data.frame(x = c(1, NA, 3, 4), y = 1:4))), "`data` has missing values")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
  args <- list(d, blacklist = bl, start = data.frame(from = "smoke", to = "lung"))
  call_unchanged(hill_climb, d, blacklist = bl, start = data.frame(from = "smoke", to = "lung"),
                 progress = FALSE)
  call_unchanged(network_score, Tarnwick::adjacency(asia_network()), d, "bde")
  # The argument order of earlier versions, with a warning.
  expect_warning(old <- network_score(d, asia_network()), class = "tarnwick_deprecated")
  expect_identical(old, network_score(asia_network(), d))
})

test_that("Gaussian networks score as lm() residuals give and learn the true skeleton", {
  d <- gaussian_sample(400, seed = 7)
  a <- matrix(0, 5, 5, dimnames = list(names(d), names(d)))
  a["a", "b"] <- a["a", "c"] <- a["b", "c"] <- a["c", "d"] <- 1
  for (s in c("bic", "aic", "loglik")) {
    expect_equal(network_score(a, d, s), gaussian_r(d, a, s), tolerance = 1e-10, info = s)
    fit <- hill_climb(d, score = s, progress = FALSE)
    expect_true(is_acyclic(fit$adjacency), info = s)
    expect_equal(fit$score, gaussian_r(d, fit$adjacency, s), tolerance = 1e-10, info = s)
    expect_identical(fit$score_name, paste0(s, "-g"))
  }
  fit <- hill_climb(d, progress = FALSE)
  expect_identical((fit$adjacency + t(fit$adjacency))[1:4, 1:4] > 0, (a + t(a))[1:4, 1:4] > 0)
  expect_gte(tabu_search(d, progress = FALSE)$score, fit$score - 1e-8)
  capped <- hill_climb(d, max_parents = 1, whitelist = data.frame(from = "e", to = "a"),
                       progress = FALSE)
  expect_true(all(colSums(capped$adjacency) <= 1))
  expect_identical(capped$adjacency["e", "a"], 1)
  # Integer columns are numeric too.
  d2 <- transform(d, e = as.integer(round(10 * e)))
  fit2 <- hill_climb(d2, progress = FALSE)
  expect_equal(fit2$score, network_score(fit2$adjacency, d2), tolerance = 1e-12)
  expect_error(hill_climb(d, score = "bde"), "score \"bde\" is for factors")
  # The Gaussian posterior, with the default prior and with one of its own.
  nu <- c(a = 1, b = 0, c = 2, d = -1, e = 0.5)
  for (prior in list(list(1, NULL, NULL), list(3, 12, nu))) {
    expected <- bge_r(d, a, prior[[1]], if (is.null(prior[[2]])) 7 else prior[[2]],
                      if (is.null(prior[[3]])) colMeans(d) else prior[[3]])
    expect_equal(network_score(a, d, "bge", iss_mu = prior[[1]], iss_w = prior[[2]], nu = prior[[3]]),
                 expected, tolerance = 1e-10)
  }
  fit <- hill_climb(d, score = "bge", progress = FALSE)
  expect_equal(fit$score, bge_r(d, fit$adjacency), tolerance = 1e-10)
  expect_identical(fit$score_name, "bge")
  expect_equal(ges(d, score = "bge")$score, bge_r(d, adjacency(consistent_dag(ges(d, score = "bge")))),
               tolerance = 1e-10)
  expect_error(network_score(a, d, "bge", iss_w = 6), "`iss_w` must be a number greater than")
  expect_error(network_score(a, d, "bge", nu = 1:2), "`nu` must give a finite prior mean")
  expect_error(hill_climb(asia_sample(100, seed = 1), score = "bge"), "score \"bge\" is for numeric data")
  expect_error(network_score(a, d[1:2, ]), "at least 3 rows")
})

test_that("degenerate Gaussian columns: a constant one is refused, an exact sum scores -Inf", {
  d <- with_seed_r(8, data.frame(a = rnorm(100), b = rnorm(100)))
  d$c <- d$a + d$b
  sum_of <- Tarnwick::adjacency(matrix(c(0, 0, 1, 0, 0, 1, 0, 0, 0), 3, byrow = TRUE,
                                       dimnames = list(names(d), names(d))))
  expect_identical(network_score(sum_of, d), -Inf)
  fit <- hill_climb(d)
  expect_true(is.finite(fit$score))
  expect_false(all(fit$adjacency[c("a", "b"), "c"] == 1) && all(fit$adjacency[, "c"][-3] == 1))
  expect_lt(abs(fit$score), 1000)
  flat <- d
  flat$k <- 3
  expect_error(hill_climb(flat), "`data` has constant columns: k", fixed = TRUE)
  expect_error(hill_climb(asia_sample(50, seed = 1),
                          blacklist = data.frame(from = NA, to = "lung")),
               "`blacklist` has missing variable names", fixed = TRUE)
})

test_that("the extended BIC is BIC less 4 gamma log n a parent, and hill climbing climbs it", {
  d <- asia_sample(2000, seed = 1)
  g <- gaussian_sample(500, seed = 2)
  for (case in list(list(d, adjacency(asia_network())[names(d), names(d)]),
                    list(g, Tarnwick::adjacency(hill_climb(g))))) {
    data <- case[[1]]
    a <- case[[2]]
    n <- ncol(data)
    for (gamma in c(0, 0.5, 1)) {
      expect_equal(network_score(a, data, score = "ebic", gamma = gamma),
                   network_score(a, data) - 4 * gamma * log(n) * sum(a != 0), tolerance = 1e-12)
    }
    fit <- hill_climb(data, score = "ebic", gamma = 1)
    expect_equal(fit$score, network_score(fit, data, score = "ebic", gamma = 1), tolerance = 1e-9)
    expect_lte(sum(Tarnwick::adjacency(fit)), sum(Tarnwick::adjacency(hill_climb(data))))
  }
  expect_identical(hill_climb(g, score = "ebic")$score_name, "ebic-g")
  expect_error(hill_climb(d, score = "ebic", gamma = -1), "`gamma` must be a number, 0 or more",
               class = "tarnwick_error_argument")
  # Factors and numeric columns together: the same charge on the
  # conditional Gaussian BIC.
  set.seed(3)
  m <- data.frame(f = factor(rep(c("a", "b"), 100)), h = factor(sample(c("u", "v"), 200, TRUE)),
                  x = rnorm(200))
  m$y <- m$x + (m$f == "a") + rnorm(200)
  am <- matrix(0, 4, 4, dimnames = list(names(m), names(m)))
  am["f", "y"] <- am["x", "y"] <- am["f", "h"] <- 1
  expect_equal(network_score(am, m, score = "ebic"), network_score(am, m) - 2 * log(4) * 3,
               tolerance = 1e-12)
  fit <- hill_climb(m, score = "ebic")
  expect_equal(fit$score, network_score(fit, m, score = "ebic"), tolerance = 1e-9)
  expect_identical(fit$score_name, "ebic-cg")
})

test_that("a learned network of many nodes holds its arcs, and answers as the dense one", {
  d <- asia_sample(3000, seed = 1)
  dense <- hill_climb(d)
  old <- options(tarnwick.dense_nodes = 4)
  on.exit(options(old))
  lists <- hill_climb(d)
  expect_false("adjacency" %in% names(lists))
  net <- asia_network()
  same <- list(
    adjacency = function(x) x$adjacency, cell = function(x) x[["adjacency"]],
    matrix = function(x) Tarnwick::adjacency(x), arcs = function(x) Tarnwick::arcs(x),
    shd = function(x) shd(x, net), parents = function(x) parents(x, "either"),
    score = function(x) network_score(x, d), fit = function(x) fit_network(x, d)$cpt,
    printed = function(x) utils::capture.output(print(x)),
    start = function(x) hill_climb(d, start = x, max_steps = 1)$score)
  for (name in names(same)) expect_identical(same[[name]](lists), same[[name]](dense), info = name)
  if (requireNamespace("Matrix", quietly = TRUE))
    expect_identical(as.matrix(Tarnwick::adjacency(lists, sparse = TRUE)), dense$adjacency)
  g <- gaussian_sample(500, seed = 3)
  options(old)
  dense_fit <- fit_network(hill_climb(g), g)
  options(tarnwick.dense_nodes = 4)
  expect_identical(fit_network(hill_climb(g), g), dense_fit)
  expect_error(fit_network(lists, d[-1]), "no column for: asia")
  expect_identical(mmhc(d)$adjacency, {
    options(old)
    mmhc(d)$adjacency
  })
})

test_that("a search over more than 5,000 nodes is the union of its independent blocks", {
  # Above 5,000 nodes the network keeps a topological order and searches
  # paths instead of its n x n reachability bits. Copies of one block
  # under other names cannot interact: each copy must learn what the
  # block alone learns (on the dense state), arc for arc.
  # (Smaller blocks and fewer records under the memory checkers.)
  block <- with_seed_r(7, {
    p <- if (small_run()) 6 else 30
    N <- if (small_run()) 200 else 300
    x <- matrix(rnorm(N * p), N, p)
    for (j in 2:p) {
      pa <- sample(j - 1, min(j - 1, 2))
      x[, j] <- x[, j] + x[, pa, drop = FALSE] %*% runif(length(pa), 0.6, 1.2)
    }
    as.data.frame(x[, sample(p)])
  })
  names(block) <- paste0("v", seq_along(block))
  copies <- 5010 %/% ncol(block) + 1
  wide <- do.call(cbind, lapply(seq_len(copies), function(k) {
    stats::setNames(block, paste0(names(block), "_", k))
  }))
  within <- function(nodes) stats::setNames(lapply(nodes, function(v) setdiff(nodes, v)), nodes)
  groups <- split(names(wide), rep(seq_len(copies), each = ncol(block)))
  candidates <- unlist(lapply(groups, within), recursive = FALSE, use.names = FALSE)
  names(candidates) <- names(wide)
  alone <- hill_climb(block, candidates = within(names(block)))
  together <- hill_climb(wide, candidates = candidates)
  expected <- do.call(rbind, lapply(seq_len(copies), function(k) {
    a <- arcs(alone)
    data.frame(from = paste0(a$from, "_", k), to = paste0(a$to, "_", k))
  }))
  key <- function(a) sort(paste(a$from, a$to))
  expect_identical(key(arcs(together)), key(expected))
  expect_equal(unname(together$steps), unname(alone$steps) * copies)
  expect_equal(together$score, alone$score * copies, tolerance = 1e-9)
  # Scored and fitted by its arcs, with no n x n matrix.
  expect_equal(network_score(together, wide), together$score, tolerance = 1e-9)
  expect_equal(as.numeric(logLik(fit_network(together, wide), wide)),
               as.numeric(logLik(fit_network(alone, block), block)) * copies, tolerance = 1e-9)
})
