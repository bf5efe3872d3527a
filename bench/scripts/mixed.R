# Conditional Gaussian networks side by side with bnlearn: hill climbing on
# records of random mixed networks (a third of the nodes continuous), one
# thread each. Each package runs in its own R process, its time the median
# of three runs (a single one moves by tens of percent at these sizes); one
# line per case appended to mixed.csv: nodes, records, package, seconds,
# BIC of the result (bic-cg, scored by Tarnwick), SHD to the true network.
#   Rscript bench/scripts/mixed.R PEER_LIB [out-dir]   (from the package root)
source("bench/lib/child.R")
args <- commandArgs(TRUE)
peer_lib <- args[1]
out_dir <- if (length(args) >= 2) args[2] else "bench/results"
out <- file.path(out_dir, "mixed.csv")
cases <- data.frame(n = c(30, 60, 100), N = c(10000, 10000, 10000))

one <- function(n, N, who) {
  code <- sprintf('
    suppressPackageStartupMessages(library(Tarnwick))
    source("%s")
    x <- mixed_network_data(%d, %d, seed = %d)
    d <- x$data
    timed <- function(learn) {
      t <- numeric(3)
      for (k in 1:3) t[k] <- system.time(fit <- learn())[["elapsed"]]
      list(fit = fit, seconds = median(t))
    }
    if ("%s" == "tarnwick") {
      run <- timed(function() hill_climb(d, threads = 1))
      a <- adjacency(run$fit)
    } else {
      suppressPackageStartupMessages(library(bnlearn, lib.loc = "%s"))
      run <- timed(function() bnlearn::hc(d, score = "bic-cg"))
      a <- bnlearn::amat(run$fit)
      a[] <- as.numeric(a)
    }
    cat(sprintf("RESULT,%%d,%%d,%%s,%%.3f,%%.3f,%%d\\n", %d, %d, "%s", run$seconds, network_score(a, d),
                Tarnwick::shd(a, x$truth)))',
    normalizePath("bench/lib/mixed-networks.R"), n, N, 2026 + n, who, peer_lib, n, N, who)
  run_child(code, out, sprintf("%d,%d,%s,NA,NA,NA", n, N, who))
}

if (!interactive() && sys.nframe() == 0) {
  if (!file.exists(out)) cat("nodes,records,package,seconds,bic,shd\n", file = out)
  for (i in seq_len(nrow(cases))) for (who in c("tarnwick", "bnlearn")) one(cases$n[i], cases$N[i], who)
}
