# The learned network as a model, against the peers: fitting parameters
# (bnlearn's bn.fit), exact queries (gRain's junction tree: compile, then
# random queries with evidence on 0-10 nodes), prediction (bnlearn's
# predict, "parents" and "bayes-lw") and cross-validation (bn.cv with the
# same folds). Writes model.csv.
#   Rscript bench/scripts/model.R PEER_LIB [out-dir] [fit|query|predict|cv]
# With a last argument, runs that part alone and replaces its rows of
# model.csv.
args <- commandArgs(TRUE)
peer_lib <- args[1]
out_dir <- if (length(args) >= 2) args[2] else "bench/results"
only <- if (length(args) >= 3) args[3] else NULL
part <- function(name) is.null(only) || only == name
# The peers need newer packages than the machine may have: their library first.
.libPaths(c(peer_lib, .libPaths()))
suppressPackageStartupMessages({
  library(Tarnwick)
  library(bnlearn)
  library(gRain)
})
timed <- function(expr) system.time(expr)[["elapsed"]]
# For tasks of a few milliseconds, where the clock ticks in milliseconds:
# the median over `times` rounds of the mean of `reps` runs.
median_time <- function(expr, times = 7, reps = 10) {
  e <- substitute(expr)
  f <- parent.frame()
  stats::median(vapply(seq_len(times), function(i)
    system.time(for (r in seq_len(reps)) eval(e, f))[["elapsed"]] / reps, 1))
}
shipped <- function(name) system.file("extdata", paste0(name, ".bif.gz"), package = "Tarnwick")
peer_net <- function(name) {
  tmp <- tempfile(fileext = ".bif")
  writeLines(readLines(gzfile(shipped(name))), tmp)
  read.bif(tmp)
}
rows <- list()
add <- function(task, network, detail, ours, peer, agree) {
  rows[[length(rows) + 1]] <<- data.frame(task = task, network = network, detail = detail,
                                          tarnwick_s = ours, peer_s = peer, ratio = peer / ours,
                                          agreement = agree)
  cat(sprintf("%-14s %-7s %-28s tarnwick %8.3f s  peer %8.3f s  ratio %6.1f  %s\n", task,
              network, detail, ours, peer, peer / ours, agree))
}

# Fitting: the same structure (the true one) on N = 10,000 records.
for (name in if (part("fit")) c("alarm", "andes", "pigs")) {
  net <- read_bif(shipped(name))
  d <- sample_network(net, 10000, seed = 2026)
  fitted <- fit_network(net, d)
  ours <- median_time(fit_network(net, d))
  g <- bn.net(peer_net(name))
  pf <- bn.fit(g, d)
  peer <- median_time(bn.fit(g, d))
  worst <- 0
  for (v in net$nodes) {
    pt <- pf[[v]]$prob
    o <- aperm(fitted$cpt[[v]], match(names(dimnames(pt)), names(dimnames(fitted$cpt[[v]]))))
    ok <- !is.na(pt)
    worst <- max(worst, abs(as.vector(o)[ok] - as.vector(pt)[ok]))
  }
  add("fit", name, "mle, N = 10,000, median of 7 x 10", ours, peer, sprintf("max diff %.1e", worst))
}

# Exact queries: compile (the peer) and random queries; ours has nothing
# to compile. The peer's time for 1,000 queries is measured on fewer
# where each takes long, and scaled.
for (name in if (part("query")) c("alarm", "hepar2", "andes", "pigs", "link")) {
  net <- read_bif(shipped(name))
  # The peer is not run on link: compiling it takes longer than the rest
  # of this benchmark together.
  peer_compile <- if (name != "link") timed(g <- compile(as.grain(peer_net(name)))) else NA
  set.seed(1)
  queries <- lapply(seq_len(1000), function(q) {
    k <- sample(0:10, 1)
    ev_nodes <- sample(net$nodes, k)
    sim <- sample_network(net, 1, seed = q)
    list(target = sample(setdiff(net$nodes, ev_nodes), 1),
         evidence = stats::setNames(lapply(ev_nodes, function(v) as.character(sim[[v]])), ev_nodes))
  })
  ours_list <- vector("list", 1000)
  ours <- timed(for (q in 1:1000) ours_list[[q]] <- tryCatch(
    query(net, queries[[q]]$target, queries[[q]]$evidence)[[1]], error = function(e) NULL))
  m <- if (name %in% c("alarm", "hepar2")) 1000 else 100
  worst <- NA
  if (name == "link") {
    add("exact query", name, "1,000 queries (peer not run)", ours, NA, "-")
    next
  }
  worst <- 0
  peer <- timed(for (q in 1:m) {
    qq <- queries[[q]]
    gq <- if (length(qq$evidence)) setEvidence(g, evidence = qq$evidence) else g
    p <- querygrain(gq, nodes = qq$target)[[1]]
    if (!is.null(ours_list[[q]])) worst <- max(worst, abs(ours_list[[q]][names(p)] - p))
  }) * 1000 / m
  add("exact query", name, sprintf("1,000 queries%s", if (m < 1000) " (peer: 100, x10)" else ""),
      ours, peer + peer_compile, sprintf("max diff %.1e", worst))
}

alarm <- read_bif(shipped("alarm"))
# Prediction on 10,000 fresh alarm records of a node from all the others.
if (part("predict")) {
  train <- sample_network(alarm, 20000, seed = 2026)
  fresh <- sample_network(alarm, 10000, seed = 7)
  fitted <- fit_network(alarm, train)
  pf <- bn.fit(bn.net(peer_net("alarm")), train)
  target <- "HYPOVOLEMIA"
  ours <- timed(p1 <- predict(fitted, fresh, target, method = "exact"))
  peer <- timed(q1 <- predict(pf, node = target, data = fresh[setdiff(names(fresh), target)],
                              method = "bayes-lw", n = 500))
  add("predict", "alarm", "exact vs bayes-lw, 10,000 rows", ours, peer,
      sprintf("accuracy %.4f vs %.4f (%d not predicted)", mean(p1 == fresh[[target]]),
              mean(q1 == fresh[[target]], na.rm = TRUE), sum(is.na(q1))))
  ours <- timed(p2 <- predict(fitted, fresh, target, method = "parents"))
  peer <- timed(q2 <- predict(pf, node = target, data = fresh, method = "parents"))
  add("predict", "alarm", "parents, 10,000 rows", ours, peer,
      sprintf("same predictions: %s", identical(as.character(p2), as.character(q2))))
}

# Cross-validation: hill climbing on BIC, 10 folds of alarm (N = 5,000).
if (part("cv")) {
  d <- sample_network(alarm, 5000, seed = 2026)
  set.seed(3)
  folds <- unname(split(sample.int(nrow(d)), rep_len(1:10, nrow(d))))
  # Bayesian tables (iss 1): under maximum likelihood some test record has
  # probability zero in every fold, and both losses are infinite.
  ours <- timed(cv <- cross_validate(d, folds = folds, fit = "bayes", iss = 1))
  peer <- timed(pcv <- bn.cv(d, "hc", algorithm.args = list(score = "bic"), method = "custom-folds",
                             folds = folds, loss = "logl", fit = "bayes", fit.args = list(iss = 1)))
  peer_losses <- vapply(pcv, function(f) f$loss, 1)
  add("cross-validate", "alarm", "10 folds, N = 5,000, logl, bayes", ours, peer,
      sprintf("max fold loss diff %.1e", max(abs(cv$folds$loss - peer_losses))))
}
res <- do.call(rbind, rows)
file <- file.path(out_dir, "model.csv")
if (!is.null(only) && file.exists(file)) {
  tasks <- c(fit = "fit", query = "exact query", predict = "predict", cv = "cross-validate")
  old <- utils::read.csv(file, stringsAsFactors = FALSE)
  old <- old[old$task != tasks[[only]], ]
  res <- rbind(old, res)
  res <- res[order(match(res$task, tasks)), ]
}
utils::write.csv(res, file, row.names = FALSE)
