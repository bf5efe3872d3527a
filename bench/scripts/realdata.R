# Real data sets nobody here wrote, through the package and bnlearn side by
# side: MASS's survey and birthwt, datasets' airquality and mtcars,
# bnlearn's learning.test, gaussian.test, clgaussian.test, marks and
# coronary, and where installed carData's Chile and mlbench's
# HouseVotes84 (the package suggests none of them). Each is made
# complete (records with a missing value dropped), its character and
# logical columns factors and its other columns doubles, and then: hill
# climbing against hc() (BIC, "bic-g" or "bic-cg"; agreement: the BIC of
# both results by bnlearn's score()), fitting the peer's network against
# bn.fit() (agreement: the log-likelihood of the records), prediction of
# the first node with parents from them against predict(method = "parents")
# (agreement: the share of equal predictions, or the largest difference
# of numeric ones), and 5-fold cross-validation against bn.cv() (the mean
# losses, on folds of their own). One line per task in realdata.csv.
#   Rscript bench/scripts/realdata.R PEER_LIB [out-dir]
args <- commandArgs(TRUE)
peer_lib <- args[1]
out_dir <- if (length(args) >= 2) args[2] else "bench/results"
suppressPackageStartupMessages({
  library(Tarnwick)
  library(bnlearn, lib.loc = peer_lib)
})
sets <- list()
add <- function(name, d) {
  d <- stats::na.omit(as.data.frame(d))
  d[] <- lapply(d, function(x) if (is.character(x) || is.logical(x)) factor(x) else
    if (is.factor(x)) droplevels(factor(x, ordered = FALSE)) else as.double(x))
  # Constant columns and identifiers have no place in a network.
  keep <- vapply(d, function(x) length(unique(x)) > 1 && length(unique(x)) < 0.9 * nrow(d) ||
                   is.double(x) && length(unique(x)) > 1, TRUE)
  sets[[name]] <<- d[keep]
}
add("survey", MASS::survey)
add("birthwt", MASS::birthwt)
add("airquality", datasets::airquality)
add("mtcars", datasets::mtcars)
for (nm in c("learning.test", "gaussian.test", "clgaussian.test", "marks", "coronary")) {
  e <- new.env()
  utils::data(list = nm, package = "bnlearn", lib.loc = peer_lib, envir = e)
  add(nm, get(nm, envir = e))
}
if (requireNamespace("carData", quietly = TRUE)) add("Chile", carData::Chile)
if (requireNamespace("mlbench", quietly = TRUE)) {
  e <- new.env()
  utils::data("HouseVotes84", package = "mlbench", envir = e)
  add("HouseVotes84", e$HouseVotes84)
}

timed <- function(f, reps = 5) {
  f()
  t <- system.time(for (i in seq_len(reps)) out <- f())[["elapsed"]] / reps
  list(seconds = t, value = out)
}
rows <- list()
row <- function(data, task, ours, peer, agreement) {
  rows[[length(rows) + 1]] <<- data.frame(data = data, task = task, tarnwick_s = ours,
                                          peer_s = peer, ratio = peer / ours,
                                          agreement = agreement, stringsAsFactors = FALSE)
  print(rows[[length(rows)]], row.names = FALSE)
}
for (name in names(sets)) {
  d <- sets[[name]]
  kind <- if (all(vapply(d, is.factor, TRUE))) "discrete" else
    if (all(vapply(d, is.double, TRUE))) "gaussian" else "mixed"
  type <- switch(kind, discrete = "bic", gaussian = "bic-g", mixed = "bic-cg")
  ours <- timed(function() suppressMessages(Tarnwick::hill_climb(d)))
  peer <- timed(function() bnlearn::hc(d, score = type))
  mine <- bnlearn::empty.graph(names(d))
  bnlearn::amat(mine) <- ours$value$adjacency
  b1 <- bnlearn::score(mine, d, type = type)
  b2 <- bnlearn::score(peer$value, d, type = type)
  row(name, "hill climbing", ours$seconds, peer$seconds,
      if (abs(b1 - b2) <= 1e-9 * abs(b2)) "same BIC" else sprintf("BIC %+.4f %%", 100 * (b1 - b2) / abs(b2)))
  a <- bnlearn::amat(peer$value)
  fo <- timed(function() Tarnwick::fit_network(a, d), 20)
  fp <- timed(function() bnlearn::bn.fit(peer$value, d), 20)
  l1 <- as.numeric(logLik(fo$value, d))
  l2 <- as.numeric(logLik(fp$value, d))
  row(name, "fitting", fo$seconds, fp$seconds,
      if (abs(l1 - l2) <= 1e-8 * abs(l2)) "same log-likelihood" else sprintf("log-likelihood %+.2e", l1 - l2))
  # The first node with parents (bnlearn breaks ties of a root's table at
  # random, the package takes the first level).
  with_parents <- names(d)[colSums(a) > 0]
  target <- if (length(with_parents)) with_parents[1] else names(d)[1]
  po <- timed(function() predict(fo$value, d, target, method = "parents"), 20)
  pp <- timed(function() stats::predict(fp$value, target, d, method = "parents"), 20)
  agree <- if (is.factor(d[[target]])) sprintf("%.4f equal", mean(as.character(po$value) == as.character(pp$value))) else
    sprintf("differ by %.1e", max(abs(po$value - pp$value)))
  row(name, paste("prediction of", target), po$seconds, pp$seconds, agree)
  loss <- "logl"
  set.seed(1)
  co <- timed(function() Tarnwick::cross_validate(d, k = 5), 1)
  cp <- timed(function() bnlearn::bn.cv(d, "hc", k = 5, loss = loss,
                                        algorithm.args = list(score = type)), 1)
  peer_loss <- mean(vapply(cp$value, function(f) f$loss, 1))
  row(name, "5-fold cross-validation", co$seconds, cp$seconds,
      sprintf("loss %.4f against %.4f", co$value$mean, peer_loss))
}
utils::write.csv(do.call(rbind, rows), file.path(out_dir, "realdata.csv"), row.names = FALSE)
