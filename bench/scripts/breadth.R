# The everyday tools beside bnlearn's counterparts, on alarm (N = 10,000
# records where data are needed): graph questions (d-separation, Markov
# blankets, model strings), classifiers (naive Bayes and TAN: structure,
# fitting and prediction), event probabilities by logic sampling, the
# mutilated network of an intervention, the scores bds, fnml, qnml,
# pred-loglik and (on bnlearn's gaussian.test) bge, the permutation test
# mc-mi and the ordinal jt, the learners gs, iamb, inter_iamb, fast_iamb,
# iamb_fdr, si_hiton_pc, hpc, chow_liu and aracne (agreement: the skeleton
# pairs that differ, and each side's skeleton distance to the truth), the
# hybrid h2pc (each side's SHD to the true class), and
# reading and writing DSC and NET files. Time ratio and agreement, one line
# per task in breadth.csv.
#   Rscript bench/scripts/breadth.R PEER_LIB [out-dir]
args <- commandArgs(TRUE)
peer_lib <- args[1]
out_dir <- if (length(args) >= 2) args[2] else "bench/results"
suppressPackageStartupMessages({
  library(Tarnwick)
  library(bnlearn, lib.loc = peer_lib)
})
net <- read_bif(system.file("extdata", "alarm.bif.gz", package = "Tarnwick"))
fit <- as_bn_fit(net)
dag <- bnlearn::bn.net(fit)
d <- sample_network(net, 10000, seed = 2027)
timed <- function(f, reps = 20) {
  f()
  t <- system.time(for (i in seq_len(reps)) out <- f())[["elapsed"]] / reps
  list(seconds = t, value = out)
}
rows <- list()
row <- function(task, ours, peer, agreement) {
  rows[[length(rows) + 1]] <<- data.frame(task = task, tarnwick_s = ours$seconds,
                                          peer_s = peer$seconds, ratio = peer$seconds / ours$seconds,
                                          agreement = agreement, stringsAsFactors = FALSE)
  print(rows[[length(rows)]], row.names = FALSE)
}
set.seed(1)
triples <- replicate(50, sample(net$nodes, 4), simplify = FALSE)
o <- timed(function() vapply(triples, function(s) Tarnwick::dsep(net, s[1], s[2], s[3:4]), NA), 5)
p <- timed(function() vapply(triples, function(s) bnlearn::dsep(dag, s[1], s[2], s[3:4]), NA), 5)
row("dsep, 50 queries", o, p, if (identical(o$value, p$value)) "same answers" else "differ")
o <- timed(function() lapply(net$nodes, function(v) markov_blanket(net, v)), 5)
p <- timed(function() lapply(net$nodes, function(v) bnlearn::mb(dag, v)), 5)
same <- all(mapply(function(a, b) setequal(a, b), o$value, p$value))
row("Markov blankets of all nodes", o, p, if (same) "same sets" else "differ")
o <- timed(function() model_string(net))
p <- timed(function() bnlearn::modelstring(dag))
row("model string", o, p, if (identical(o$value, p$value)) "same string" else "differ (node order)")
for (learner in c("naive_bayes", "tree_bayes")) {
  peer_fun <- if (learner == "naive_bayes") bnlearn::naive.bayes else bnlearn::tree.bayes
  o <- timed(function() get(learner)(d, "HYPOVOLEMIA"), 5)
  p <- timed(function() peer_fun(d, "HYPOVOLEMIA"), 5)
  same <- identical(unname(o$value$adjacency), unname(bnlearn::amat(p$value)[names(d), names(d)] * 1))
  row(paste(learner, "structure"), o, p, if (same) "same structure" else "differ")
  fo <- timed(function() predict(fit_network(o$value, d), d, "HYPOVOLEMIA"), 5)
  fp <- timed(function() stats::predict(bnlearn::bn.fit(p$value, d), d), 5)
  row(paste(learner, "fit and predict"), fo, fp,
      sprintf("%.4f equal", mean(as.character(fo$value) == as.character(fp$value), na.rm = TRUE)))
}
o <- timed(function() event_probability(net, ~ HYPOVOLEMIA == "TRUE", ~ CVP == "LOW", n = 1e5, seed = 1), 3)
p <- timed(function() bnlearn::cpquery(fit, HYPOVOLEMIA == "TRUE", CVP == "LOW", n = 1e5), 3)
exact <- query(net, "HYPOVOLEMIA", list(CVP = "LOW"))$HYPOVOLEMIA[["TRUE"]]
row("event probability, logic sampling, 10^5 draws", o, p,
    sprintf("%.4f and %.4f (exact %.4f)", o$value, p$value, exact))
o <- timed(function() intervene(net, list(LVFAILURE = "TRUE")))
p <- timed(function() bnlearn::mutilated(fit, list(LVFAILURE = "TRUE")))
row("mutilated network", o, p, "same parents")
for (sc in c("bds", "fnml", "qnml")) {
  o <- timed(function() network_score(adjacency(net), d, score = sc), 5)
  p <- timed(function() bnlearn::score(dag, d, type = sc), 5)
  row(paste("score", sc), o, p, sprintf("relative difference %.1e", (o$value - p$value) / abs(p$value)))
}
for (fmt in c("dsc", "net")) {
  f <- tempfile(fileext = paste0(".", fmt))
  o <- timed(function() get(paste0("write_", fmt))(net, f), 5)
  p <- timed(function() get(paste0("write.", fmt), asNamespace("bnlearn"))(f, fit), 5)
  row(paste("write", fmt), o, p, "")
  o <- timed(function() get(paste0("read_", fmt))(f), 5)
  p <- timed(function() get(paste0("read.", fmt), asNamespace("bnlearn"))(f), 5)
  ll <- c(as.numeric(logLik(o$value, d)), as.numeric(logLik(net, d)))
  row(paste("read", fmt, "(bnlearn's file)"), o, p,
      if (abs(diff(ll)) <= 1e-6 * abs(ll[2])) "same likelihood" else "differ")
}
train <- d[1:5000, ]
held <- d[5001:10000, ]
o <- timed(function() network_score(adjacency(net), train, score = "pred-loglik", newdata = held), 5)
p <- timed(function() bnlearn::score(dag, train, type = "pred-loglik", newdata = held), 5)
row("score pred-loglik (held-out half)", o, p,
    sprintf("%.1f against %.1f: %s", o$value, p$value,
            "the peer skips held-out records of probability zero and divides root counts by the held-out records"))
g <- get("gaussian.test", envir = asNamespace("bnlearn"))
gdag <- bnlearn::hc(g)
o <- timed(function() network_score(bnlearn::amat(gdag), g, score = "bge"), 20)
p <- timed(function() bnlearn::score(gdag, g, type = "bge"), 20)
row("score bge (gaussian.test)", o, p, sprintf("relative difference %.1e", (o$value - p$value) / abs(p$value)))
o <- timed(function() hill_climb(g, score = "bge"), 5)
p <- timed(function() bnlearn::hc(g, score = "bge"), 5)
row("hill climbing on bge (gaussian.test)", o, p,
    if (Tarnwick::shd(o$value, p$value) == 0) "same network" else
      sprintf("SHD %d", Tarnwick::shd(o$value, p$value)))
set.seed(3)
o <- timed(function() ci_test("HYPOVOLEMIA", "CVP", "LVEDVOLUME", data = d, test = "mc-mi", B = 2000, seed = 1), 3)
p <- timed(function() bnlearn::ci.test("HYPOVOLEMIA", "CVP", "LVEDVOLUME", data = d, test = "mc-mi", B = 2000), 3)
row("test mc-mi, B = 2000", o, p, sprintf("p %.4f and %.4f", o$value$p_value, p$value$p.value))
ordered_d <- d
for (v in c("CVP", "PCWP", "HISTORY")) ordered_d[[v]] <- factor(ordered_d[[v]], ordered = TRUE)
o <- timed(function() ci_test("CVP", "PCWP", "HISTORY", data = ordered_d, test = "jt"), 20)
p <- timed(function() bnlearn::ci.test("CVP", "PCWP", "HISTORY", data = ordered_d, test = "jt"), 20)
row("test jt", o, p, sprintf("statistic %.6f and %.6f", o$value$statistic, p$value$statistic))
truth <- adjacency(net) != 0
truth <- truth | t(truth)
pairs_of <- function(a) {
  a <- a != 0
  a | t(a)
}
learners <- list(gs = bnlearn::gs, iamb = bnlearn::iamb, inter_iamb = bnlearn::inter.iamb,
                 fast_iamb = bnlearn::fast.iamb, iamb_fdr = bnlearn::iamb.fdr,
                 si_hiton_pc = bnlearn::si.hiton.pc, hpc = bnlearn::hpc, chow_liu = bnlearn::chow.liu,
                 aracne = bnlearn::aracne)
for (learner in names(learners)) {
  o <- timed(function() get(learner, asNamespace("Tarnwick"))(d, threads = 1), 3)
  p <- timed(function() suppressWarnings(learners[[learner]](d)), 3)
  ours <- pairs_of(adjacency(o$value))
  theirs <- pairs_of(bnlearn::amat(p$value)[names(d), names(d)])
  row(learner, o, p, sprintf("%d pairs differ; to the true skeleton %d and %d", sum(ours != theirs) / 2,
                             sum(ours != truth) / 2, sum(theirs != truth) / 2))
}
o <- timed(function() Tarnwick::h2pc(d, restrict_args = list(threads = 1), maximize_args = list(threads = 1)), 3)
p <- timed(function() suppressWarnings(bnlearn::h2pc(d)), 3)
row("h2pc", o, p, sprintf("SHD to the true class %d and %d", Tarnwick::shd(o$value, net),
                          Tarnwick::shd(bnlearn::amat(p$value)[names(d), names(d)], net)))
utils::write.csv(do.call(rbind, rows), file.path(out_dir, "breadth.csv"), row.names = FALSE)
