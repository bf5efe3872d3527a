# Independence tests, PC-stable, max-min parents and children, and the
# hybrid search over their candidates.

# G^2 or X^2 of x and y given z, record by record: a cell's records each
# add log(n / e) (G^2 / 2) or n / e (X^2 + N), with n the cell's count
# and e its expected count; the degrees of freedom count every level.
ci_r <- function(data, x, y, z = character(), test = "mi") {
  N <- nrow(data)
  key <- if (length(z)) do.call(paste, data[z]) else rep("", N)
  count <- function(...) {
    k <- paste(..., sep = "|")
    id <- match(k, unique(k))
    tabulate(id)[id]
  }
  n <- count(data[[x]], data[[y]], key)
  e <- count(data[[x]], key) * count(data[[y]], key) / count(key)
  stat <- if (test == "mi") 2 * sum(log(n / e)) else sum(n / e) - N
  df <- (nlevels(data[[x]]) - 1) * (nlevels(data[[y]]) - 1) *
    prod(vapply(data[z], nlevels, 1))
  c(statistic = stat, df = df, p = pchisq(stat, df, lower.tail = FALSE))
}

# Factors of `levels` levels each, y and w depending on x.
level_data <- function(N, levels, seed) {
  with_seed_r(seed, {
    x <- sample.int(levels[1], N, TRUE)
    d <- data.frame(x = x, y = (x + sample.int(3, N, TRUE)) %% levels[2] + 1,
                    z = sample.int(levels[3], N, TRUE), w = (x * 7 + sample.int(2, N, TRUE)) %% levels[4] + 1)
    d[] <- Map(function(v, r) factor(v, levels = seq_len(r)), d, levels)
    d
  })
}

test_that("discrete tests equal hand counts, by every way of counting", {
  # Few levels count by bit sets, tens of levels densely, hundreds by
  # sorting the records' cells; one level is never seen.
  cases <- list(few = c(2, 3, 3, 2), tens = c(12, 20, 15, 9), many = c(150, 120, 90, 60),
                unseen = c(3, 4, 5, 3))
  for (name in names(cases)) {
    d <- level_data(if (name == "many") 3000 else 800, cases[[name]], seed = 3)
    if (name == "unseen") d$z[d$z == "5"] <- "4"
    for (test in c("mi", "x2")) for (z in list(character(), "z", c("z", "w"))) {
      got <- ci_test("x", "y", z, d, test)
      want <- ci_r(d, "x", "y", z, test)
      info <- paste(name, test, length(z))
      expect_equal(got$statistic, unname(want["statistic"]), tolerance = 1e-10, info = info)
      expect_equal(got$df, unname(want["df"]), info = info)
      expect_equal(got$p_value, unname(want["p"]), tolerance = 1e-9, info = info)
    }
  }
})

test_that("a known G^2 and X^2, with an empty cell", {
  # 2 x 2 table (10, 0; 5, 5): G^2 = 2 (10 log(4/3) + 5 log(2/3) + 5 log 2).
  d <- data.frame(x = factor(rep(c("a", "b"), c(10, 10))),
                  y = factor(c(rep("u", 10), rep("u", 5), rep("v", 5))))
  g <- ci_test("x", "y", data = d)
  expect_equal(g$statistic, 2 * (10 * log(4 / 3) + 5 * log(2 / 3) + 5 * log(2)))
  expect_equal(g$df, 1)
  expect_equal(ci_test("x", "y", data = d, test = "x2")$statistic, 20 / 3)
  expect_output(print(g), "mi test of x ~ y: statistic = 8.63046, df = 1, p-value = 0.003306")
})

test_that("Gaussian tests equal partial correlations from lm() residuals", {
  d <- gaussian_sample(400, seed = 2)
  for (z in list(character(), "c", c("c", "e"))) {
    rx <- if (length(z)) residuals(lm(d$a ~ ., d[z])) else d$a - mean(d$a)
    ry <- if (length(z)) residuals(lm(d$b ~ ., d[z])) else d$b - mean(d$b)
    r <- cor(rx, ry)
    N <- nrow(d)
    k <- length(z)
    t <- r * sqrt((N - 2 - k) / (1 - r^2))
    cases <- list(cor = c(r, N - 2 - k, 2 * pt(-abs(t), N - 2 - k)),
                  zf = c(atanh(r) * sqrt(N - k - 3), N - k - 3,
                         2 * pnorm(-abs(atanh(r) * sqrt(N - k - 3)))),
                  `mi-g` = c(-N * log(1 - r^2), 1, pchisq(-N * log(1 - r^2), 1, lower.tail = FALSE)))
    for (test in names(cases)) {
      got <- ci_test("a", "b", z, d, test)
      expect_equal(c(got$statistic, got$df, got$p_value), cases[[test]], tolerance = 1e-9,
                   info = paste(test, length(z)))
    }
  }
  expect_equal(ci_test("a", "b", data = d)$test, "cor")
})

test_that("permutation tests agree with the asymptotic ones, reproducibly", {
  d <- asia_sample(3000, seed = 40)
  g <- gaussian_sample(400, seed = 41)
  # Cases where the chi-square and t references are good: the Monte Carlo
  # p-value lies within four standard errors of the asymptotic one.
  cases <- list(list(d, "either", "dysp", "bronc", "mi"), list(d, "tub", "bronc", character(), "x2"),
                list(d, "asia", "smoke", character(), "mi"), list(g, "a", "d", "c", "cor"),
                list(g, "b", "e", c("a", "d"), "cor"))
  for (k in cases) {
    base <- ci_test(k[[2]], k[[3]], k[[4]], data = k[[1]], test = k[[5]])
    mc <- ci_test(k[[2]], k[[3]], k[[4]], data = k[[1]], test = paste0("mc-", k[[5]]), B = 4000, seed = 1)
    info <- paste(k[[2]], k[[3]], k[[5]])
    expect_equal(mc$statistic, base$statistic, tolerance = 1e-12, info = info)
    expect_identical(mc$df, 4000)
    se <- sqrt(max(base$p_value * (1 - base$p_value), 0.01) / 4000)
    expect_lt(abs(mc$p_value - base$p_value), 4 * se)
    expect_identical(ci_test(k[[3]], k[[2]], k[[4]], data = k[[1]], test = paste0("mc-", k[[5]]),
                             B = 4000, seed = 1)$p_value, mc$p_value, info = info)
    # The sequential form stops early where the test cannot reject.
    smc <- ci_test(k[[2]], k[[3]], k[[4]], data = k[[1]], test = paste0("smc-", k[[5]]), B = 4000, seed = 1)
    if (base$p_value > 0.2) expect_lt(smc$df, 4000)
  }
  set.seed(3)
  first <- ci_test("either", "dysp", "bronc", data = d, test = "mc-mi", B = 500)
  set.seed(3)
  expect_identical(ci_test("either", "dysp", "bronc", data = d, test = "mc-mi", B = 500), first)
  one <- pc_stable(d, test = "mc-mi", B = 200, seed = 5, threads = 1)
  expect_identical(pc_stable(d, test = "mc-mi", B = 200, seed = 5, threads = 2), one)
  expect_identical(mmpc(g, test = "smc-cor", B = 200, seed = 5, threads = 2),
                   mmpc(g, test = "smc-cor", B = 200, seed = 5, threads = 1))
  expect_error(ci_test("a", "b", data = g, test = "mc-mi"), "is for factors")
  expect_error(ci_test("asia", "smoke", data = d, test = "mc-mi", B = 0), "`B` must be a whole number")
})

test_that("the Jonckheere-Terpstra test equals its pairwise count", {
  jt_r <- function(d, x, y, z) {
    strata <- if (length(z)) interaction(d[z], drop = TRUE) else factor(rep(1, nrow(d)))
    J <- E <- V <- 0
    for (s in levels(strata)) {
      xs <- as.integer(d[[x]][strata == s])
      ys <- as.integer(d[[y]][strata == s])
      N <- length(xs)
      if (N < 2) next
      for (g in unique(xs)) for (h in unique(xs)) if (g < h)
        J <- J + sum(outer(ys[xs == g], ys[xs == h], "<")) + 0.5 * sum(outer(ys[xs == g], ys[xs == h], "=="))
      n <- as.numeric(table(xs))
      t <- as.numeric(table(ys))
      E <- E + (N^2 - sum(n^2)) / 4
      V <- V + (N * (N - 1) * (2 * N + 5) - sum(n * (n - 1) * (2 * n + 5)) - sum(t * (t - 1) * (2 * t + 5))) / 72 +
        sum(n * (n - 1)) * sum(t * (t - 1)) / (8 * N * (N - 1)) +
        if (N > 2) sum(n * (n - 1) * (n - 2)) * sum(t * (t - 1) * (t - 2)) / (36 * N * (N - 1) * (N - 2)) else 0
    }
    (J - E) / sqrt(V)
  }
  d <- with_seed_r(42, {
    a <- sample(1:3, 300, TRUE)
    b <- pmin(4, pmax(1, a + sample(-1:1, 300, TRUE)))
    data.frame(a = ordered(a), b = ordered(b), c = ordered(sample(1:2, 300, TRUE)),
               e = ordered(pmin(3, b %/% 2 + sample(0:1, 300, TRUE))))
  })
  for (k in list(list("a", "b", character()), list("b", "a", character()), list("a", "c", character()),
                 list("a", "b", "c"), list("a", "e", "b"), list("a", "e", c("b", "c")))) {
    r <- ci_test(k[[1]], k[[2]], k[[3]], data = d, test = "jt")
    expect_equal(r$statistic, jt_r(d, k[[1]], k[[2]], k[[3]]), tolerance = 1e-12)
    expect_equal(r$p_value, 2 * pnorm(-abs(r$statistic)), tolerance = 1e-12)
    expect_true(is.na(r$df))
  }
  expect_s3_class(pc_stable(d, test = "jt"), "tarnwick_cpdag")
  plain <- transform(d, a = factor(a, ordered = FALSE))
  expect_error(ci_test("a", "b", data = plain, test = "jt"), "not ordered factors: a")
})

test_that("Chow-Liu trees and ARACNE follow the pairs' mutual information", {
  information_r <- function(d) {
    n <- ncol(d)
    w <- matrix(0, n, n, dimnames = list(names(d), names(d)))
    for (i in seq_len(n - 1)) for (j in (i + 1):n) {
      w[i, j] <- w[j, i] <- if (is.factor(d[[i]])) {
        p <- prop.table(table(d[[i]], d[[j]]))
        e <- outer(rowSums(p), colSums(p))
        sum(p[p > 0] * log(p[p > 0] / e[p > 0]))
      } else -log(1 - cor(d[[i]], d[[j]])^2) / 2
    }
    w
  }
  tree_r <- function(w) {
    n <- nrow(w)
    inside <- c(TRUE, rep(FALSE, n - 1))
    a <- w * 0
    for (s in seq_len(n - 1)) {
      best <- which(w == max(w[inside, !inside]) & outer(inside, !inside), arr.ind = TRUE)[1, ]
      a[best[1], best[2]] <- a[best[2], best[1]] <- 1
      inside[best[2]] <- TRUE
    }
    a
  }
  aracne_r <- function(w) {
    n <- nrow(w)
    a <- 1 - diag(n)
    dimnames(a) <- dimnames(w)
    for (i in 1:(n - 2)) for (j in (i + 1):(n - 1)) for (k in (j + 1):n) {
      e <- rbind(c(i, j), c(i, k), c(j, k))[which.min(c(w[i, j], w[i, k], w[j, k])), ]
      a[e[1], e[2]] <- a[e[2], e[1]] <- 0
    }
    a
  }
  for (d in list(asia_sample(3000, seed = 50), gaussian_sample(300, seed = 51))) {
    w <- information_r(d)
    for (th in 1:2) {
      expect_identical(adjacency(chow_liu(d, threads = th)) != 0, tree_r(w) != 0)
      expect_identical(adjacency(aracne(d, threads = th)) != 0, aracne_r(w) != 0)
    }
  }
  d <- asia_sample(3000, seed = 50)
  tree <- chow_liu(d, whitelist = data.frame(from = "asia", to = "dysp"),
                   blacklist = data.frame(from = "either", to = "tub"))
  expect_true("dysp" %in% tree$neighbours$asia)
  expect_false("tub" %in% tree$neighbours$either)
  expect_identical(sum(lengths(tree$neighbours)) / 2, ncol(d) - 1)
  expect_error(aracne(d, mi = "mi-g"), "is for numeric data")
  expect_error(chow_liu(transform(d, asia = as.numeric(asia))), "not both")
  fit <- hybrid(d, restrict = "aracne")
  expect_identical(fit$algorithm, "aracne + hill climbing")
  expect_true(all(adjacency(fit)[adjacency(aracne(d)) == 0] == 0))
})

test_that("ci_test refuses what it cannot test", {
  d <- asia_sample(100, seed = 1)
  cases <- list(
    list(quote(ci_test("smoke", "smoke", data = d)), "different columns"),
    list(quote(ci_test("smoke", "nope", data = d)), "not columns of `data`: nope"),
    list(quote(ci_test("smoke", "lung", data = d, test = "cor")), "is for numeric data"),
    list(quote(ci_test("a", "b", data = gaussian_sample(20, 1), test = "mi")), "is for factors"),
    list(quote(ci_test("smoke", "lung", data = d, test = "g2")), "`test` must be one of"),
    list(quote(pc_stable(d, alpha = 2)), "`alpha` must be one number between 0 and 1"),
    list(quote(mmpc(d, max_sx = -1)), "`max_sx` must be a whole number"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("pc_stable recovers the class of small networks from large samples", {
  chain <- with_seed_r(4, {
    a <- sample(0:1, 20000, TRUE)
    b <- (a + (runif(20000) < 0.2)) %% 2
    c <- (b + (runif(20000) < 0.2)) %% 2
    data.frame(a = factor(a), b = factor(b), c = factor(c))
  })
  collider <- with_seed_r(5, {
    a <- sample(0:1, 20000, TRUE)
    b <- sample(0:1, 20000, TRUE)
    data.frame(a = factor(a), b = factor(b), c = factor((a + b + (runif(20000) < 0.1)) %% 3))
  })
  truth <- list(chain = rbind(c(0, 1, 0), c(0, 0, 1), c(0, 0, 0)),
                collider = rbind(c(0, 0, 1), c(0, 0, 1), c(0, 0, 0)))
  for (name in names(truth)) {
    d <- if (name == "chain") chain else collider
    p <- pc_stable(d)
    a <- truth[[name]]
    dimnames(a) <- list(names(d), names(d))
    expect_identical(Tarnwick::adjacency(p), cpdag(a), info = name)
  }
  if (!small_run()) {
    net <- faithful_asia()
    d <- sample_network(net, 50000, seed = 1)
    p <- pc_stable(d)
    expect_identical(Tarnwick::adjacency(p), cpdag(Tarnwick::adjacency(net)))
    expect_identical(shd(p, net), 0L)
    expect_identical(compare_networks(p, net)$undirected, 3L)
    expect_output(print(p), "directed arcs: 5   undirected: 3")
  }
})

test_that("the Markov blanket learners find blankets, classes and neighbours", {
  net <- faithful_asia()
  d <- sample_network(net, if (small_run()) 5000 else 50000, seed = 4)
  truth <- Tarnwick::adjacency(net)
  blanket_r <- function(v) {
    pa <- names(which(truth[, v] != 0))
    ch <- names(which(truth[v, ] != 0))
    sort(unique(c(pa, ch, unlist(lapply(ch, function(c) names(which(truth[, c] != 0)))))))
  }
  learners <- list(gs = gs, iamb = iamb, inter_iamb = inter_iamb, fast_iamb = fast_iamb,
                   iamb_fdr = iamb_fdr)
  for (name in names(learners)) {
    g <- learners[[name]](d)
    expect_s3_class(g, "tarnwick_cpdag")
    expect_identical(g$algorithm, gsub("_", "-", name))
    # Every blanket member is in the true blanket, symmetric, and the
    # skeleton keeps to the blankets; the class has a consistent extension.
    for (v in names(d)) {
      expect_true(all(g$blankets[[v]] %in% blanket_r(v)), info = paste(name, v))
      for (u in g$blankets[[v]]) expect_true(v %in% g$blankets[[u]], info = paste(name, v, u))
    }
    a <- Tarnwick::adjacency(g)
    s <- (a + t(a)) > 0
    for (v in names(d)) expect_true(all(names(which(s[v, ])) %in% g$blankets[[v]]), info = name)
    expect_true(is_acyclic(Tarnwick::adjacency(consistent_dag(g))))
    if (!small_run()) expect_lte(shd(g, net), 3L)
    expect_identical(learners[[name]](d, threads = 2), g, info = name)
  }
  expect_true("dysp" %in% iamb(d, whitelist = data.frame(from = "asia", to = "dysp"))$blankets$asia)
  gg <- iamb(gaussian_sample(2000, seed = 5))
  expect_identical(sort(gg$blankets$c), c("a", "b", "d"))
  for (f in list(si_hiton_pc, hpc)) {
    h <- f(d)
    expect_s3_class(h, "tarnwick_skeleton")
    if (!small_run()) expect_identical(Tarnwick::adjacency(h) != 0, (truth + t(truth)) != 0)
    a <- Tarnwick::adjacency(f(d, symmetry = "or", whitelist = data.frame(from = "asia", to = "dysp"),
                               blacklist = data.frame(from = c("smoke", "lung"), to = c("lung", "smoke"))))
    expect_identical(a, t(a))
    expect_equal(c(a["asia", "dysp"], a["smoke", "lung"]), c(1, 0))
  }
  expect_identical(si_hiton_pc(d)$algorithm, "si-hiton-pc")
  expect_identical(hpc(d)$algorithm, "hpc")
  expect_identical(h2pc(d)$algorithm, "hpc + hill climbing")
  expect_identical(h2pc(d)[c("adjacency", "score")],
                   hill_climb(d, candidates = hpc(d))[c("adjacency", "score")])
  # A spouse (lung and tub share the child either) is not a neighbour.
  expect_false("lung" %in% hpc(d)$neighbours$tub)
})

test_that("constraint learners give the same result at any thread count", {
  d <- sample_network(shipped(if (small_run()) "child" else "alarm"),
                      if (small_run()) 1000 else 5000, seed = 3)
  and <- Tarnwick::adjacency(mmpc(d))
  or <- Tarnwick::adjacency(mmpc(d, symmetry = "or"))
  expect_identical(or, t(or))
  expect_true(all(or[and == 1] == 1))
  expect_gt(sum(or), sum(and))
  for (f in list(pc_stable, mmpc, si_hiton_pc, hpc, iamb)) {
    one <- f(d, threads = 1)
    for (th in if (small_run()) 2 else c(2, 4)) expect_identical(f(d, threads = th), one)
  }
  g <- gaussian_sample(500, seed = 1)
  expect_identical(pc_stable(g, threads = 3), pc_stable(g, threads = 1))
})

test_that("the lists bind the constraint learners", {
  d <- sample_network(faithful_asia(), 5000, seed = 2)
  black <- data.frame(from = c("smoke", "lung"), to = c("lung", "smoke"))
  white <- data.frame(from = c("asia", "dysp"), to = c("xray", "tub"))
  for (f in list(pc_stable, mmpc)) {
    a <- Tarnwick::adjacency(f(d, blacklist = black, whitelist = white))
    expect_equal(a["smoke", "lung"] + a["lung", "smoke"], 0)
    expect_equal(a["asia", "xray"], 1)
  }
  p <- Tarnwick::adjacency(pc_stable(d, whitelist = white))
  expect_equal(p[cbind(c("asia", "xray", "dysp", "tub"), c("xray", "asia", "tub", "dysp"))],
               c(1, 0, 1, 0))
  # One direction blacklisted orients the pair the other way.
  one <- Tarnwick::adjacency(pc_stable(d, blacklist = data.frame(from = "smoke", to = "bronc")))
  expect_equal(one[cbind(c("bronc", "smoke"), c("smoke", "bronc"))], c(1, 0))
})

test_that("a consistent extension keeps the class", {
  for (name in c("asia", "child", "insurance")) {
    truth <- Tarnwick::adjacency(shipped(name))
    dag <- consistent_dag(cpdag(truth))
    expect_true(Tarnwick:::is_dag(dag), info = name)
    expect_identical(cpdag(dag), cpdag(truth), info = name)
  }
  p <- pc_stable(sample_network(faithful_asia(), 5000, seed = 2))
  expect_identical(cpdag(consistent_dag(p)), Tarnwick::adjacency(p))
})

test_that("the compiled consistent extension is the plain R one, warnings and errors alike", {
  skip_if_not_installed("Matrix")
  outcome <- function(f, x) {
    warned <- FALSE
    value <- withCallingHandlers(tryCatch(f(x), tarnwick_error = function(e) conditionMessage(e)),
                                 warning = function(w) {
                                   warned <<- TRUE
                                   invokeRestart("muffleWarning")
                                 })
    list(value = value, warned = warned)
  }
  # Random partially directed graphs: some extend, some have no extension,
  # some have directed cycles.
  set.seed(8)
  kinds <- character()
  for (i in seq_len(if (small_run()) 40 else 400)) {
    n <- sample(3:12, 1)
    nm <- paste0("v", seq_len(n))
    s <- matrix(runif(n * n) < runif(1, 0.2, 0.7), n, n)
    s <- s | t(s)
    diag(s) <- FALSE
    a <- s * 1
    w <- which(s & upper.tri(s), arr.ind = TRUE)
    one_way <- which(runif(nrow(w)) < runif(1, 0, 0.8))
    back <- runif(length(one_way)) < 0.5
    a[w[one_way[back], , drop = FALSE]] <- 0
    a[w[one_way[!back], 2:1, drop = FALSE]] <- 0
    dimnames(a) <- list(nm, nm)
    want <- outcome(consistent_dag_r, a)
    expect_identical(outcome(consistent_dag, a), want, info = i)
    if (i %% 20 == 0 && !is.character(want$value)) {
      sparse <- outcome(consistent_dag, Matrix::Matrix(a, sparse = TRUE))
      expect_identical(as.matrix(sparse$value), want$value, info = i)
    }
    kinds <- c(kinds, if (is.character(want$value)) "cycle" else if (want$warned) "none" else "extends")
  }
  expect_setequal(unique(kinds), c("cycle", "none", "extends"))
})

test_that("the search over candidates keeps to them, and equals the open search over all pairs", {
  d <- sample_network(shipped("child"), if (small_run()) 500 else 3000, seed = 1)
  nodes <- names(d)
  n <- length(nodes)
  all_pairs <- matrix(1, n, n, dimnames = list(nodes, nodes)) - diag(n)
  for (search in list(hill_climb, tabu_search)) {
    open <- search(d)
    expect_identical(search(d, candidates = all_pairs)[c("adjacency", "score", "steps")],
                     open[c("adjacency", "score", "steps")])
  }
  cand <- mmpc(d)
  fit <- hill_climb(d, candidates = cand)
  a <- Tarnwick::adjacency(fit)
  expect_true(all(a[Tarnwick::adjacency(cand) == 0] == 0))
  # By name: each node's candidate parents.
  few <- list(Disease = c("BirthAsphyxia", "LVH"), LVH = "Disease", Age = "Disease")
  b <- Tarnwick::adjacency(hill_climb(d, candidates = few, whitelist = data.frame(from = "Sick", to = "Grunting")))
  allowed <- matrix(0, n, n, dimnames = list(nodes, nodes))
  for (v in names(few)) allowed[few[[v]], v] <- 1
  allowed["Sick", "Grunting"] <- 1
  expect_true(all(b[allowed == 0] == 0))
  expect_equal(b["Sick", "Grunting"], 1)
  # A start arc outside the candidates may go, and never comes back.
  start <- data.frame(from = "Age", to = "Grunting")
  kept <- Tarnwick::adjacency(hill_climb(d, candidates = few, start = start))
  expect_true(all(kept[allowed == 0 & !(row(kept) == match("Age", nodes) &
                                          col(kept) == match("Grunting", nodes))] == 0))
  expect_identical(hill_climb(d, candidates = few, start = start, score = "loglik")$adjacency["Age", "Grunting"], 1)
  expect_error(hill_climb(d, candidates = list(Nope = "Age")), "unknown variables: Nope")
  expect_error(hill_climb(d, candidates = matrix(1, 2, 2)), "must be a 20 x 20 matrix")
})

test_that("hybrid learners restrict and then maximise", {
  d <- sample_network(faithful_asia(), if (small_run()) 2000 else 20000, seed = 1)
  fit <- mmhc(d)
  expect_s3_class(fit, "tarnwick_fit")
  expect_identical(fit$algorithm, "mmpc + hill climbing")
  expect_true(all(Tarnwick::adjacency(fit)[Tarnwick::adjacency(fit$candidates) == 0] == 0))
  expect_equal(fit$score, network_score(Tarnwick::adjacency(fit), d))
  tabu <- hybrid(d, restrict = "pc_stable", maximize = "tabu_search",
                 restrict_args = list(alpha = 0.01), maximize_args = list(score = "bde"))
  expect_identical(tabu$algorithm, "pc-stable + tabu search")
  expect_identical(tabu$score_name, "bde")
  expect_identical(tabu$candidates$alpha, 0.01)
  expect_error(hybrid(d, maximize_args = list(candidates = list())), "must not give `candidates`")
  if (!small_run()) expect_identical(shd(fit, faithful_asia()), 0L)
  s <- fit$candidates
  a <- Tarnwick::adjacency(s)
  expect_identical(a, t(a))
  expect_identical(sort(names(which(a["lung", ] == 1))), sort(s$neighbours$lung))
  expect_output(print(s), sprintf("edges: %d", sum(a) / 2))
  g <- gaussian_sample(2000, seed = 4)
  expect_identical(mmhc(g)[c("adjacency", "score")],
                   hill_climb(g, candidates = mmpc(g))[c("adjacency", "score")])
  if (requireNamespace("igraph", quietly = TRUE)) {
    # An undirected pair of a class is one edge, marked as such.
    p <- pc_stable(d)
    a <- Tarnwick::adjacency(p) != 0
    g <- as_igraph(p)
    expect_identical(igraph::ecount(g), as.numeric(sum(a & !t(a)) + sum(a & t(a)) / 2))
    expect_identical(sum(igraph::edge_attr(g, "undirected")), as.integer(sum(a & t(a)) / 2))
    expect_identical(Tarnwick::adjacency(g), Tarnwick::adjacency(p))
  }
})

test_that("pc_stable always returns the class of a DAG, whatever the conflicts", {
  # Small samples of random linear networks give v-structures that
  # conflict; every result must still be a class some DAG has.
  conflicts <- 0
  for (seed in 1:6) {
    set.seed(seed)
    p <- 25
    a <- matrix(0, p, p, dimnames = list(paste0("V", 1:p), paste0("V", 1:p)))
    for (j in 2:p) {
      k <- min(j - 1, rpois(1, 1.3))
      if (k) a[sample(j - 1, k), j] <- 1
    }
    x <- matrix(0, 150, p, dimnames = list(NULL, rownames(a)))
    for (j in 1:p) x[, j] <- x %*% (a[, j] * runif(p, 0.5, 1)) + rnorm(150)
    d <- as.data.frame(x[, sample(p)])
    for (orientation in c("strength", "discovery")) {
      pc <- pc_stable(d, test = "zf", alpha = 0.05, orientation = orientation)
      info <- paste(seed, orientation)
      expect_silent(dag <- consistent_dag(pc))
      expect_identical(unname(adjacency(pc)), unname(cpdag(dag)), info = info)
      conflicts <- conflicts + pc$conflicts
    }
  }
  expect_gt(conflicts, 0)  # the cases do hold conflicts
})

test_that("the compiled orientation is the plain R one on random skeletons and separating sets", {
  # Random sets part most unjoined pairs, so colliders conflict, Meek's
  # rules close cycles and the elimination gets stuck: every path of the
  # orientation, with and without lists, in both orders.
  case <- function(seed) {
    set.seed(seed)
    n <- sample(4:12, 1)
    nodes <- paste0("v", seq_len(n))
    s <- matrix(runif(n * n) < runif(1, 0.15, 0.6), n, n, dimnames = list(nodes, nodes))
    s <- s | t(s)
    diag(s) <- FALSE
    list_of <- function(share) if (runif(1) < 0.3) {
      m <- matrix(runif(n * n) < share, n, n, dimnames = list(nodes, nodes))
      diag(m) <- FALSE
      m
    }
    white <- list_of(0.05)
    black <- list_of(0.08)
    pairs <- which(!s & upper.tri(s), arr.ind = TRUE)
    pairs <- pairs[order(pairs[, 1], pairs[, 2]), , drop = FALSE]
    pairs <- pairs[runif(nrow(pairs)) < 0.85, , drop = FALSE]
    sets <- lapply(seq_len(nrow(pairs)), function(k) {
      others <- setdiff(seq_len(n), pairs[k, ])
      sort(others[runif(length(others)) < runif(1, 0, 0.5)]) - 1L
    })
    p <- as.double(ifelse(runif(nrow(pairs)) < 0.2, 0.5, runif(nrow(pairs), 0.05, 1)))
    result <- list(neighbours = lapply(seq_len(n), function(v) which(s[v, ]) - 1L),
                   x = pairs[, 1] - 1L, y = pairs[, 2] - 1L, p = p, sets = sets, tests = 0)
    # The run holds its lists as arc rows, the oracle as matrices.
    rows <- function(m) if (!is.null(m)) {
      w <- which(m, arr.ind = TRUE)
      Tarnwick:::arc_rows(w[, 1], w[, 2], n)
    }
    list(s = s * 1, black = black, white = white,
         run = list(nodes = nodes, result = result, test = "cor", black = rows(black), white = rows(white)))
  }
  conflicts <- 0
  for (seed in seq_len(if (small_run()) 30 else 300)) {
    k <- case(seed)
    r <- k$run$result
    parted <- matrix(0L, nrow(k$s), nrow(k$s))
    parted[cbind(c(r$x, r$y) + 1, c(r$y, r$x) + 1)] <- seq_along(r$x)
    for (orientation in c("strength", "discovery")) {
      want <- suppressWarnings(orient_oracle(k$s, lapply(r$sets, `+`, 1L), parted, r$p,
                                             k$black, k$white, orientation))
      got <- Tarnwick:::class_of_skeleton(k$run, 0.05, "pc-stable", orientation)
      info <- paste(seed, orientation)
      expect_identical(got$conflicts, attr(want, "conflicts"), info = info)
      attr(want, "conflicts") <- NULL
      expect_identical(got$adjacency, want, info = info)
      conflicts <- conflicts + got$conflicts
    }
  }
  expect_gt(conflicts, 0)
})

test_that("a wide skeleton lists the marginal separations its orientation reads, and the same class", {
  # Above the dense size, of the pairs the empty set parts only those with
  # a common neighbour are listed; the class, the other separations and
  # the count of tests are the narrow run's.
  key <- function(s) paste(s$x, s$y)
  alarm <- sample_network(shipped("alarm"), 2000, seed = 3)
  alarm_black <- data.frame(from = c("CVP", "PAP", "SHUNT", "INTUBATION"),
                            to = c("HR", "SHUNT", "PAP", "VENTLUNG"))
  cases <- list(list(alarm, threads = 1), list(alarm, threads = 2),
                list(alarm, whitelist = data.frame(from = "HR", to = "CVP")),
                list(alarm, whitelist = data.frame(from = "HR", to = "CVP"), blacklist = alarm_black),
                list(gaussian_sample(500, seed = 2), threads = 2))
  for (args in cases) {
    narrow <- do.call(pc_stable, args)
    old <- options(tarnwick.dense_nodes = 4)
    wide <- do.call(pc_stable, args)
    options(old)
    expect_false("adjacency" %in% names(unclass(wide)))
    expect_identical(wide$adjacency, narrow$adjacency)
    expect_identical(wide[c("tests", "conflicts")], narrow[c("tests", "conflicts")])
    at <- match(key(wide$separating), key(narrow$separating))
    expect_false(anyNA(at))
    expect_identical(`rownames<-`(narrow$separating[at, ], NULL), wide$separating)
    a <- narrow$adjacency != 0
    a <- a | t(a)
    left <- narrow$separating[!key(narrow$separating) %in% key(wide$separating), ]
    expect_true(all(lengths(left$set) == 0))
    expect_true(all((a %*% a)[cbind(left$x, left$y)] == 0))
  }
})

test_that("lists over more than 5,000 nodes bind each block as they bind it alone", {
  skip_if(small_run(), "5,000 columns are too many under the memory checkers")
  # Above 5,000 nodes the lists are held as each node's sorted arcs, not
  # as n x n masks. Copies of one block, each with its records in another
  # order, are independent of each other: at a tiny alpha no pair across
  # copies is joined, so each copy learns what the block learns alone
  # under the same lists, and each pair across copies costs one test.
  block <- with_seed_r(5, {
    x <- matrix(rnorm(300 * 30), 300, 30)
    for (j in 2:30) {
      pa <- sample(j - 1, min(j - 1, 2))
      x[, j] <- x[, j] + x[, pa, drop = FALSE] %*% runif(length(pa), 0.8, 1.2)
    }
    as.data.frame(x)
  })
  names(block) <- paste0("v", seq_along(block))
  open <- arcs(mmpc(block, alpha = 1e-10))
  open <- open[open$from < open$to, ]
  unjoined <- setdiff(paste(names(block)[1], names(block)[-1]), paste(open$from, open$to))[1]
  unjoined <- strsplit(unjoined, " ")[[1]]
  lists <- list(blacklist = data.frame(from = c(open$from[1], open$to[1], open$to[2]),
                                       to = c(open$to[1], open$from[1], open$from[2])),
                whitelist = data.frame(from = unjoined[1], to = unjoined[2]))
  copies <- 5010 %/% ncol(block) + 1
  renamed <- function(a, k) data.frame(from = paste0(a$from, "_", k), to = paste0(a$to, "_", k))
  wide <- do.call(cbind, lapply(seq_len(copies), function(k) {
    rows <- with_seed_r(k, sample(nrow(block)))
    stats::setNames(block[rows, ], paste0(names(block), "_", k))
  }))
  wide_lists <- lapply(lists, function(l) do.call(rbind, lapply(seq_len(copies), function(k) renamed(l, k))))
  key <- function(a) sort(paste(a$from, a$to))
  across <- choose(ncol(wide), 2) - copies * choose(ncol(block), 2)
  for (learner in list(mmpc, pc_stable)) {
    alone <- do.call(learner, c(list(block, alpha = 1e-10), lists))
    together <- do.call(learner, c(list(wide, alpha = 1e-10), wide_lists))
    expected <- do.call(rbind, lapply(seq_len(copies), function(k) renamed(arcs(alone), k)))
    expect_identical(key(arcs(together)), key(expected))
    expect_equal(together$tests, copies * alone$tests + across)
    if (!is.null(alone$conflicts)) expect_equal(together$conflicts, copies * alone$conflicts)
  }
  # The class extended and fitted on its arcs: each copy's DAG is the
  # block's (the elimination takes the copies in node order).
  if (requireNamespace("Matrix", quietly = TRUE)) {
    dag <- Matrix::summary(consistent_dag(adjacency(together, sparse = TRUE)))
    one <- arcs(consistent_dag(alone))
    expect_identical(key(data.frame(from = names(wide)[dag$i], to = names(wide)[dag$j])),
                     key(do.call(rbind, lapply(seq_len(copies), function(k) renamed(one, k)))))
  }
  expect_equal(as.numeric(logLik(fit_network(together, wide), wide)),
               as.numeric(logLik(fit_network(alone, block), block)) * copies, tolerance = 1e-9)
  expect_false(any(paste(lists$blacklist$from[1:2], lists$blacklist$to[1:2]) %in% key(arcs(alone))))
  expect_true(paste(unjoined, collapse = " ") %in% key(arcs(alone)))
})

test_that("mmpc and pc_stable on a cluster give the local result, and name a failing worker", {
  skip_if(small_run(), "no cluster under the memory checkers")
  d <- sample_network(shipped("alarm"), 3000, seed = 6)
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  for (args in list(list(), list(symmetry = "or", whitelist = data.frame(from = "HR", to = "CVP")),
                    list(test = "mc-mi", B = 50, seed = 2))) {
    expect_identical(do.call(mmpc, c(list(d, cluster = cl), args)), do.call(mmpc, c(list(d), args)))
    expect_identical(do.call(pc_stable, c(list(d, cluster = cl), args[names(args) != "symmetry"])),
                     do.call(pc_stable, c(list(d), args[names(args) != "symmetry"])))
  }
  expect_identical(pc_stable(d, max_sx = 1, cluster = cl), pc_stable(d, max_sx = 1))
  parallel::clusterCall(cl[2], function() options(tarnwick.threads = -1))
  expect_error(mmpc(d, cluster = cl), "worker 2 of `cluster` \\(.*\\) failed")
  expect_error(pc_stable(d, cluster = cl), "worker 2 of `cluster` \\(.*\\) failed")
  parallel::clusterCall(cl[2], function() options(tarnwick.threads = NULL))
  expect_identical(mmpc(d, cluster = cl), mmpc(d))
  expect_error(mmpc(d, cluster = "x"), "must be a cluster")
  # Wide data: the workers share the pass of the empty set, and the
  # separations listed are the local run's; and a cluster of one worker.
  g <- gaussian_sample(500, seed = 2)
  old <- options(tarnwick.dense_nodes = 4)
  black <- data.frame(from = c("CVP", "PAP", "SHUNT", "INTUBATION"), to = c("HR", "SHUNT", "PAP", "VENTLUNG"))
  for (args in list(list(d), list(d, max_sx = 0), list(d, whitelist = data.frame(from = "HR", to = "CVP")),
                    list(d, whitelist = data.frame(from = "HR", to = "CVP"), blacklist = black),
                    list(g), list(g, test = "mc-cor", B = 50, seed = 3)))
    expect_identical(do.call(pc_stable, c(args, cluster = list(cl))), do.call(pc_stable, args))
  options(old)
  one <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(one), add = TRUE)
  expect_identical(pc_stable(g, cluster = one), pc_stable(g))
  expect_identical(mmpc(g, cluster = one), mmpc(g))
})

test_that("every learner finishes on more columns than records", {
  set.seed(8)
  wide <- list(numbers = as.data.frame(matrix(rnorm(12 * 40), 12)),
               factors = as.data.frame(lapply(1:40, function(i) factor(sample(c("a", "b"), 12, TRUE)))))
  names(wide$factors) <- paste0("F", 1:40)
  learners <- list(pc_stable = pc_stable, mmpc = mmpc, si_hiton_pc = si_hiton_pc, hpc = hpc,
                   gs = gs, iamb = iamb, fast_iamb = fast_iamb, chow_liu = chow_liu,
                   hill_climb = hill_climb, ges = ges, mmhc = mmhc, h2pc = h2pc)
  for (kind in names(wide)) for (name in names(learners)) {
    d <- wide[[kind]]
    out <- tryCatch(learners[[name]](d), tarnwick_error = function(e) e)
    if (inherits(out, "tarnwick_error")) {
      expect_true(nzchar(conditionMessage(out)), info = paste(name, kind))
    } else {
      a <- Tarnwick::adjacency(out)
      expect_identical(dim(a), c(40L, 40L), info = paste(name, kind))
      expect_false(anyNA(a), info = paste(name, kind))
    }
  }
})

test_that("constraint learners draw a progress line on request and learn the same", {
  d <- sample_network(faithful_asia(), 2000, seed = 6)
  old <- options(cli.progress_show_after = 0)
  on.exit(options(old))
  for (f in list(pc_stable, mmpc, hpc, iamb)) {
    shown <- utils::capture.output(got <- f(d, progress = TRUE), type = "message")
    expect_identical(got, f(d))
  }
  expect_error(mmpc(d, progress = "yes"), "must be TRUE or FALSE")
  # Refused before any worker is asked.
  expect_error(mmpc(d, progress = TRUE, cluster = structure(list(), class = "cluster")),
               "leave `progress` FALSE")
})
