# The package's interface as a whole: conditions, classes and their
# methods, drawings and conversions.

test_that("a bad argument to any exported function is a classed error naming that function", {
  d <- asia_sample(300, seed = 1)
  g <- gaussian_sample(200, seed = 2)
  net <- asia_network()
  fit <- hill_climb(d)
  gnet <- fit_network(hill_climb(g), g)
  # Each case: the call, the function its error must name, and the kind.
  cases <- list(
    list(quote(hill_climb(d, score = "nope")), "hill_climb", "argument"),
    list(quote(hill_climb(d, missing = "zz")), "hill_climb", "argument"),
    list(quote(hill_climb(d, max_parents = -1)), "hill_climb", "argument"),
    list(quote(tabu_search(d, tabu = -1)), "tabu_search", "argument"),
    list(quote(hill_climb(list(1, 2))), "hill_climb", "data"),
    list(quote(pc_stable(d, alpha = 2)), "pc_stable", "argument"),
    list(quote(mmpc(d, symmetry = "xor")), "mmpc", "argument"),
    list(quote(mmhc(d, restrict_args = 1)), "mmhc", "argument"),
    list(quote(hybrid(d, restrict = "h2pc")), "hybrid", "argument"),
    list(quote(ci_test("asia", "nope", data = d)), "ci_test", "argument"),
    list(quote(ci_test("asia", "tub", data = d, test = "zf")), "ci_test", "unsupported"),
    list(quote(network_score(net, d, score = "bge")), "network_score", "unsupported"),
    list(quote(network_score(net, d, score = "nope")), "network_score", "argument"),
    list(quote(bic_score(matrix(1, 8, 8), d)), "bic_score", "argument"),
    list(quote(fit_network(fit, d, method = "x")), "fit_network", "argument"),
    list(quote(fit_network(fit, d, iss = 0)), "fit_network", "argument"),
    list(quote(query(net, "nope")), "query", "argument"),
    list(quote(query(net, "lung", type = "x")), "query", "argument"),
    list(quote(query(gnet, "a", method = "lw")), "query", "unsupported"),
    list(quote(query(list(), "a")), "query", "argument"),
    list(quote(predict(net, d, "nope")), "predict", "argument"),
    list(quote(predict(net, d, "lung", type = "x")), "predict", "argument"),
    list(quote(predict(gnet, g, "a", type = "prob")), "predict", "unsupported"),
    list(quote(impute(net, d, method = "x")), "impute", "argument"),
    list(quote(impute(net, d[1:3])), "impute", "data"),
    list(quote(sample_network(net, -1)), "sample_network", "argument"),
    list(quote(sample_network(net, 5, threads = 0)), "sample_network", "argument"),
    list(quote(structural_em(d, algorithm = "x")), "structural_em", "argument"),
    list(quote(cross_validate(d, k = 1)), "cross_validate", "argument"),
    list(quote(boot_strength(d, R = 0)), "boot_strength", "argument"),
    list(quote(averaged_network(1)), "averaged_network", "argument"),
    list(quote(shd(fit, matrix(0, 2, 2))), "shd", "argument"),
    list(quote(compare_networks(fit, matrix(1, 8, 8))), "compare_networks", "argument"),
    list(quote(cpdag(matrix(1, 2, 3))), "cpdag", "argument"),
    list(quote(consistent_dag(1)), "consistent_dag", "argument"),
    list(quote(read_bif(c("a", "b"))), "read_bif", "argument"),
    list(quote(write_bif(gnet, tempfile())), "write_bif", "unsupported"),
    list(quote(write_bif(net, NA_character_)), "write_bif", "argument"),
    list(quote(asia_sample(-2)), "asia_sample", "argument"),
    list(quote(adjacency(1:3)), "adjacency", "argument"),
    list(quote(arcs(matrix(0, 2, 3))), "arcs", "argument"),
    list(quote(logLik(net, 1)), "logLik", "data")
  )
  for (cs in cases) {
    err <- tryCatch(eval(cs[[1]]), error = identity)
    what <- deparse(cs[[1]])
    expect_s3_class(err, "tarnwick_error")
    expect_s3_class(err, paste0("tarnwick_error_", cs[[3]]))
    expect_identical(as.character(conditionCall(err)[[1]]), cs[[2]], info = what)
    expect_true(nzchar(conditionMessage(err)), info = what)
  }
  # Errors of the compiled core carry the user's call too.
  err <- tryCatch(query(net, "lung", list(smoke = "yes"), max_cells = 1), error = identity)
  expect_s3_class(err, "tarnwick_error_data")
  expect_identical(as.character(conditionCall(err)[[1]]), "query")
})

# A network with one thing wrong, by name.
broken_networks <- function() {
  net <- asia_network()
  g <- structure(list(nodes = c("a", "b"), parents = list(a = character(), b = "a"),
                      coefficients = list(a = c(`(Intercept)` = 0), b = c(`(Intercept)` = 1, a = 2)),
                      sd = c(a = 1, b = 1), records = 10), class = "tarnwick_gaussian")
  edit <- function(x, change) change(x)
  list(
    cycle = list(edit(net, function(x) {
      x$parents$asia <- "dysp"
      x$cpt$asia <- array(0.5, c(2, 2))
      x
    }), "cycle through: asia, tub, either, dysp"),
    unknown_parent = list(edit(net, function(x) { x$parents$tub <- "nowhere"; x }),
                          "unknown nodes: nowhere"),
    own_parent = list(edit(net, function(x) { x$parents$smoke <- "smoke"; x }),
                      "`smoke` is its own parent"),
    dimensions = list(edit(net, function(x) { x$cpt$tub <- array(0.5, c(2, 3)); x }),
                      "table of `tub` must be an array of 2 x 2"),
    negative = list(edit(net, function(x) { x$cpt$asia <- c(yes = 1.15, no = -0.15); x }),
                    "entries outside \\[0, 1\\]"),
    sums = list(edit(net, function(x) { x$cpt$asia[] <- c(0.3, 0.3); x }), "do not sum to 1"),
    levels = list(edit(net, function(x) { x$levels$asia <- c("yes", "yes"); x }),
                  "levels of `asia` must be distinct"),
    sd = list(edit(g, function(x) { x$sd[["b"]] <- -1; x }), "standard deviation of `b`"),
    coefficients = list(edit(g, function(x) { x$coefficients$b <- 1; x }), "coefficients of `b`")
  )
}

test_that("a malformed network is refused where it enters, naming what is wrong", {
  d <- asia_sample(50, seed = 1)
  for (name in names(broken_networks())) {
    cs <- broken_networks()[[name]]
    x <- cs[[1]]
    err <- tryCatch(if (inherits(x, "tarnwick_gaussian")) query(x, "b") else query(x, "lung"),
                    error = identity)
    expect_s3_class(err, "tarnwick_error_data")
    expect_match(conditionMessage(err), cs[[2]], info = name)
    if (!inherits(x, "tarnwick_gaussian")) {
      for (f in list(function(x) query(x, "tub", method = "lw", n = 100, seed = 1),
                     function(x) predict(x, d, "lung", method = "lw", n = 10, seed = 1),
                     function(x) sample_network(x, 10), function(x) write_bif(x, tempfile()),
                     function(x) impute(x, d), function(x) logLik(x, d)))
        expect_error(f(x), cs[[2]], class = "tarnwick_error_data", info = name)
    }
  }
})

test_that("the constructors build valid objects of every class, and the generics take each", {
  d <- asia_sample(500, seed = 1)
  g <- gaussian_sample(300, seed = 2)
  m <- data.frame(s = factor(rep(c("x", "y"), 150)), y = rnorm(300), z = rnorm(300))
  objects <- list(fit = hill_climb(d), cpdag = pc_stable(d), skeleton = mmpc(d),
                  network = fit_network(hill_climb(d), d), gaussian = fit_network(hill_climb(g), g),
                  mixed = fit_network(hill_climb(m), m))
  for (name in names(objects)) {
    x <- objects[[name]]
    a <- adjacency(x)
    expect_true(is.matrix(a) && nrow(a) == ncol(a), info = name)
    expect_identical(nrow(arcs(x)), as.integer(sum(a != 0)), info = name)
    expect_output(print(x), ".", info = name)
    expect_output(print(summary(x)), "nodes: ", info = name)
  }
  for (name in c("network", "gaussian", "mixed")) {
    x <- objects[[name]]
    expect_identical(nrow(simulate(x, 7, seed = 1)), 7L, info = name)
    expect_identical(simulate(x, 7, seed = 1), sample_network(x, 7, seed = 1), info = name)
    expect_true(nobs(x) > 0, info = name)
  }
  expect_identical(coef(objects$gaussian), objects$gaussian$coefficients)
  expect_identical(as.data.frame(objects$fit), arcs(objects$fit))
  # A class is fitted as its consistent extension.
  expect_identical(adjacency(fit_network(objects$cpdag, d)),
                   consistent_dag(objects$cpdag)[names(d), names(d)])
  # Results of learners carry their class.
  s <- boot_strength(d, R = 3)
  expect_s3_class(s, c("tarnwick_strength", "data.frame"))
  expect_identical(class(as.data.frame(s)), "data.frame")
  expect_output(print(s), "3 resamples of hill_climb")
  expect_s3_class(compare_networks(objects$fit, asia_network()), "tarnwick_comparison")
  expect_output(print(compare_networks(objects$fit, asia_network())), "SHD")
})

test_that("prints say how a score was computed and whether EM ran", {
  d <- asia_sample(2000, seed = 3)
  d$lung[1:200] <- NA
  expect_output(print(hill_climb(d, missing = "available")),
                "penalised node-average likelihood \\(bic\\)")
  em <- hill_climb(d, missing = "em")
  expect_output(print(em), "structural EM: [0-9]+ iteration")
  expect_s3_class(em$em, "tarnwick_em")
  shown <- capture.output(print(em$em))
  expect_lt(length(shown), 8)
})

test_that("plot() draws every kind of object", {
  d <- asia_sample(1000, seed = 1)
  fit <- hill_climb(d)
  objects <- list(fit = fit, cpdag = pc_stable(d), skeleton = mmpc(d),
                  network = asia_network(), comparison = compare_networks(fit, asia_network()),
                  strength = boot_strength(d, R = 3))
  # The PNG device's font library keeps caches the memory checkers count as
  # leaks, so under them the drawings go to PDF.
  for (name in names(objects)) {
    file <- tempfile(fileext = if (small_run()) ".pdf" else ".png")
    if (small_run()) grDevices::pdf(file) else grDevices::png(file, 800, 600)
    layout <- plot(objects[[name]])
    grDevices::dev.off()
    expect_gt(file.size(file), 1000)
    expect_identical(sort(rownames(layout)), sort(names(d)), info = name)
  }
})

test_that("structures and networks convert to and from igraph and bnlearn", {
  d <- asia_sample(1000, seed = 1)
  p <- pc_stable(d)
  if (requireNamespace("igraph", quietly = TRUE)) {
    g <- as_igraph(p)
    expect_identical(adjacency(g), adjacency(p))
    expect_identical(network_score(as_igraph(asia_network()), d), network_score(asia_network(), d))
  }
  skip_if_not_installed("bnlearn")
  net <- asia_network()
  bn <- as_bn(net)
  expect_s3_class(bn, "bn")
  expect_identical(adjacency(bn), adjacency(net))
  expect_identical(adjacency(as_bn(p)), adjacency(p))
  fitted <- as_bn_fit(net)
  back <- as_network(fitted)
  expect_identical(adjacency(back), adjacency(net))
  for (v in net$nodes) {
    # The same table, whatever the order of the parents.
    p <- back$cpt[[v]]
    q <- net$cpt[[v]]
    names(dimnames(p))[1] <- names(dimnames(q))[1] <- v
    expect_equal(as.vector(aperm(p, names(dimnames(q)))), as.vector(q), info = v)
  }
  # A bn or bn.fit is taken where a structure or a network is.
  expect_identical(query(fitted, "lung", list(smoke = "yes")), query(net, "lung", list(smoke = "yes")))
  expect_identical(adjacency(fit_network(bn, d)), adjacency(fit_network(net, d)))
  expect_identical(shd(bn, net), 0L)
  g <- gaussian_sample(300, seed = 2)
  gnet <- fit_network(hill_climb(g), g)
  gback <- as_network(as_bn_fit(gnet))
  expect_equal(gback$coefficients, gnet$coefficients)
  expect_equal(gback$sd, gnet$sd)
  expect_equal(as.numeric(logLik(gnet, g)), as.numeric(logLik(as_bn_fit(gnet), g)))
})

test_that("a discrete network converts to gRain with the same answers", {
  skip_if_not_installed("gRain")
  net <- asia_network()
  g <- as_grain(net)
  answer <- gRain::querygrain(gRain::setEvidence(g, evidence = list(smoke = "yes", xray = "yes")),
                              nodes = "lung")$lung
  expect_equal(as.vector(answer), unname(query(net, "lung", list(smoke = "yes", xray = "yes"))$lung),
               tolerance = 1e-12)
  expect_error(as_grain(fit_network(hill_climb(gaussian_sample(100, seed = 1)),
                                    gaussian_sample(100, seed = 1))),
               class = "tarnwick_error_unsupported")
})

test_that("a factor with no levels is refused by name, whatever the row count", {
  # At a row count that is a multiple of 4 the compiled code check once
  # read past a zero level count.
  for (n in c(300, 301)) {
    d <- data.frame(a = factor(rep(NA, n)), b = factor(rep(c("x", "y"), length.out = n)))
    a <- matrix(0, 2, 2, dimnames = list(names(d), names(d)))
    calls <- list(fit = function() fit_network(a, d), search = function() hill_climb(d),
                  score = function() network_score(a, d), pc = function() pc_stable(d),
                  available = function() hill_climb(d, missing = "available"),
                  test = function() ci_test("a", "b", data = d),
                  em = function() fit_network(a, d, missing = "em"))
    for (name in names(calls))
      expect_error(calls[[name]](), "factors with no levels \\(every value missing\\): a",
                   class = "tarnwick_error_data", info = paste(name, n))
  }
})

test_that("no odd argument of the model side crashes, changes an argument or fails without a message", {
  set.seed(20270102)
  d <- asia_sample(200, seed = 1)
  net <- asia_network()
  fit <- hill_climb(d)
  holes <- d
  holes$lung[c(3, 9, 40)] <- NA
  g <- data.frame(x = rnorm(60), y = rnorm(60))
  g$z <- g$x + g$y + rnorm(60)
  gnet <- fit_network(hill_climb(g), g)
  cyclic <- net
  cyclic$parents$asia <- "dysp"
  cyclic$cpt$asia <- array(0.5, c(2, 2))
  negative <- net
  negative$cpt$asia[] <- c(-0.15, 1.15)
  odd_data <- list(
    na_factor = transform(d, tub = factor(rep(NA, 200))),
    one_level = transform(d, tub = factor(rep("yes", 200))),
    many_levels = transform(d, tub = factor(sample(paste0("l", 1:200), 200, TRUE))),
    duplicated = d[c(1, 1, 2:8)], reordered = d[8:1], empty = d[0, ], one_row = d[1, ],
    with_holes = holes, numbers = g, infinite = transform(g, x = c(Inf, g$x[-1])))
  odd <- c(list(
    null = NULL, na = NA, nan = NaN, inf = Inf, negative = -1, zero = 0, huge = 1e16,
    fraction = 0.5, string = "zz", empty_string = "", strings = c("a", "b"), none = character(0),
    list = list(1, "a"), call = quote(stop("evaluated")), symbol = as.name("zz_not_defined"),
    fun = eval(quote(function(x) x), baseenv()), cyclic = cyclic, negative_table = negative, gaussian = gnet,
    evidence_zero = list(tub = "yes", either = "no"), unknown_node = list(zz = "yes"),
    unknown_level = list(tub = "often")), odd_data)
  calls <- list(
    fit_network = list(fit_network, list(structure = fit, data = d, method = "mle", iss = 1,
                                          missing = "error")),
    query = list(query, list(network = net, target = "lung", evidence = list(smoke = "yes"),
                             method = "exact", n = 500, seed = 1, threads = 1)),
    predict = list(predict, list(object = net, newdata = d[1:5, ], target = "lung",
                                 type = "class", method = "exact", n = 200, seed = 1)),
    query_lw = list(query, list(network = net, target = "lung", evidence = list(smoke = "yes"),
                                method = "lw", n = 500, seed = 1, threads = 2)),
    predict_lw = list(predict, list(object = net, newdata = d[1:3, ], target = "lung",
                                    type = "prob", method = "lw", n = 200, seed = 1, threads = 2)),
    impute = list(impute, list(network = net, data = holes, method = "exact", seed = 1)),
    impute_lw = list(impute, list(network = net, data = holes, method = "lw", n = 50, seed = 1)),
    sample_network = list(sample_network, list(network = net, n = 10, seed = 1, threads = 1)),
    logLik = list(logLik, list(object = net, data = d)),
    network_score = list(network_score, list(structure = fit, data = d, score = "bic", iss = 1)),
    ci_test = list(ci_test, list(x = "lung", y = "dysp", z = "smoke", data = d, test = "mi")),
    pc_stable = list(pc_stable, list(data = d, alpha = 0.05, max_sx = Inf, threads = 1)),
    mmpc = list(mmpc, list(data = d, alpha = 0.05, threads = 1)),
    cross_validate = list(cross_validate, list(data = d, k = 3, loss = "logl")),
    boot_strength = list(boot_strength, list(data = d, R = 2)),
    structural_em = list(structural_em, list(data = holes, impute = "parents", max_iter = 2)),
    write_bif = list(write_bif, list(network = net, file = tempfile())))
  problems <- character()
  count <- 0
  for (name in names(calls)) {
    f <- calls[[name]][[1]]
    base <- calls[[name]][[2]]
    for (arg in names(base)) for (value in names(odd)) {
      args <- base
      args[arg] <- list(odd[[value]])
      before <- serialize(args, NULL)
      what <- paste0(name, "(", arg, " = ", value, ")")
      out <- tryCatch(suppressWarnings(suppressMessages(do.call(f, args, quote = TRUE))),
                      error = identity)
      count <- count + 1
      if (!identical(serialize(args, NULL), before)) problems <- c(problems, paste(what, "changed an argument"))
      if (inherits(out, "error")) {
        msg <- conditionMessage(out)
        if (!nzchar(msg)) problems <- c(problems, paste(what, "failed without a message"))
        if (identical(msg, "evaluated")) problems <- c(problems, paste(what, "evaluated a call"))
        # predict() and logLik() are stats' generics: an object no method
        # takes is theirs to refuse.
        foreign <- arg == "object" && startsWith(msg, "no applicable method")
        if (!inherits(out, "tarnwick_error") && !foreign)
          problems <- c(problems, paste0(what, " failed outside the package's checks: ", msg))
      }
    }
  }
  expect_gt(count, 1000)
  if (nzchar(Sys.getenv("FUZZ_OUT"))) writeLines(unique(problems), Sys.getenv("FUZZ_OUT"))
  expect_identical(unique(problems), character())
})

test_that("columns rarely meant as variables are refused or named", {
  d <- asia_sample(300, seed = 2)
  ids <- list(name = transform(d, name = factor(sprintf("p%03d", 1:300))),
              row = transform(gaussian_sample(300, 1), X = 1:300))
  for (case in names(ids)) {
    expect_error(hill_climb(ids[[case]]), "look like identifiers.*: (name|X); drop them",
                 class = "tarnwick_error_data", info = case)
    old <- options(tarnwick.keep_ids = TRUE)
    expect_s3_class(suppressMessages(hill_climb(ids[[case]], max_steps = 1)), "tarnwick_fit")
    options(old)
  }
  g <- transform(gaussian_sample(300, 1), flag = rep(0:1, 150))
  expect_message(hill_climb(g), "few whole values are taken as Gaussian: flag \\(2 values\\)")
  expect_message(hill_climb(transform(d, smoke = factor(smoke, ordered = TRUE)), max_steps = 1),
                 "ordered factors are taken as unordered .*: smoke")
  wide <- transform(d, code = factor(rep(sprintf("c%02d", 1:100), 3)))
  expect_message(hill_climb(wide, max_steps = 1), "many levels for 300 records.*code \\(100 levels\\)")
  # Said once for a call that learns many times.
  expect_identical(length(testthat::capture_messages(boot_strength(g, R = 2))), 1L)
  # Records a fitted network is evaluated on are not judged.
  net <- fit_network(hill_climb(gaussian_sample(300, 1)), gaussian_sample(300, 1))
  expect_silent(logLik(net, transform(gaussian_sample(30, 2), a = 1)))
})

test_that("structures are taken and given sparse, as arcs or as dense matrices alike", {
  skip_if_not_installed("Matrix")
  d <- asia_sample(2000, seed = 60)
  net <- asia_network()
  for (x in list(net, hill_climb(d), pc_stable(d), mmpc(d), fit_network(hill_climb(d), d), ges(d))) {
    s <- adjacency(x, sparse = TRUE)
    expect_s4_class(s, "dgCMatrix")
    expect_identical(as.matrix(s), adjacency(x) * 1)
  }
  forms <- list(dense = adjacency(net), sparse = adjacency(net, sparse = TRUE), arcs = arcs(net), network = net)
  for (name in names(forms)) {
    a <- forms[[name]]
    expect_identical(network_score(a, d), network_score(net, d), info = name)
    expect_identical(logLik(fit_network(a, d), d), logLik(fit_network(net, d), d), info = name)
    expect_identical(hill_climb(d, start = a), hill_climb(d, start = adjacency(net)), info = name)
    expect_identical(ges(d, start = a), ges(d, start = adjacency(net)), info = name)
    expect_identical(shd(a, net), 0L, info = name)
  }
})
