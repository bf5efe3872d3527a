# Constraint-based and hybrid learning side by side with bnlearn on records
# of the standard networks: time (one thread each), SHD to the true
# network's CPDAG and BIC of the result (an equivalence class scored by a
# consistent extension). Each learner of each network runs in its own R
# process (bnlearn's may take many minutes; a run past `limit` seconds is
# recorded as not finished), one line per run appended to constraint.csv.
#   Rscript bench/scripts/constraint.R PEER_LIB [out-dir] [networks...]   (from the package root)
source("bench/lib/child.R")
args <- commandArgs(TRUE)
peer_lib <- args[1]
out_dir <- if (length(args) >= 2) args[2] else "bench/results"
only <- if (length(args) >= 3) args[-(1:2)] else NULL
limit <- as.numeric(Sys.getenv("TARNWICK_BENCH_LIMIT", "1800"))
cases <- data.frame(network = c("alarm", "hailfinder", "hepar2", "andes", "pigs"),
                    N = c(20000, 20000, 10000, 10000, 10000), stringsAsFactors = FALSE)
if (!is.null(only)) cases <- cases[cases$network %in% only, ]
learners <- c(tarnwick = "hill_climb tabu_search pc_stable mmhc hybrid_pc",
              bnlearn = "hc tabu pc.stable mmhc h2pc")
# TARNWICK_BENCH_WHO=tarnwick (or bnlearn) runs one package's learners only.
who_only <- Sys.getenv("TARNWICK_BENCH_WHO", "")
if (nzchar(who_only)) learners <- learners[who_only]
# TARNWICK_BENCH_LEARNER=h2pc (say) runs that learner only.
learner_only <- Sys.getenv("TARNWICK_BENCH_LEARNER", "")
out <- file.path(out_dir, "constraint.csv")

one <- function(network, N, who, learner) {
  code <- sprintf('
    peer_lib <- "%s"
    suppressPackageStartupMessages(library(Tarnwick))
    net <- read_bif(system.file("extdata", "%s.bif.gz", package = "Tarnwick"))
    d <- sample_network(net, %d, seed = 2026)
    truth <- adjacency(net)
    learner <- "%s"
    if ("%s" == "tarnwick") {
      t <- system.time(fit <- switch(learner, hill_climb = hill_climb(d),
        tabu_search = tabu_search(d), pc_stable = pc_stable(d),
        mmhc = mmhc(d), hybrid_pc = hybrid(d, restrict = "pc_stable")))[["elapsed"]]
      a <- if (inherits(fit, "tarnwick_cpdag")) suppressWarnings(consistent_dag(fit)) else adjacency(fit)
      s <- shd(fit, truth)
    } else {
      suppressPackageStartupMessages(library(bnlearn, lib.loc = peer_lib))
      t <- system.time(fit <- switch(learner, hc = bnlearn::hc(d), tabu = bnlearn::tabu(d),
        pc.stable = bnlearn::pc.stable(d, test = "mi"),
        mmhc = bnlearn::mmhc(d), h2pc = bnlearn::h2pc(d)))[["elapsed"]]
      p <- bnlearn::amat(fit)
      p[] <- as.numeric(p)
      cls <- structure(list(adjacency = p * 1), class = "tarnwick_cpdag")
      # The peer returns a DAG from its hybrids and hc, a CPDAG from pc.stable.
      s <- if (learner == "pc.stable") Tarnwick::shd(cls, truth) else Tarnwick::shd(p, truth)
      a <- if (learner == "pc.stable") suppressWarnings(Tarnwick::consistent_dag(cls)) else p
    }
    bic <- network_score(a, d)
    cat(sprintf("RESULT,%%s,%%d,%%s,%%s,%%.3f,%%d,%%.2f,%%d\\n", "%s", nrow(d), "%s", learner, t, s, bic, sum(a)))',
    peer_lib, network, N, learner, who, network, who)
  run_child(code, out, sprintf("%s,%d,%s,%s,NA,NA,NA,NA", network, N, who, learner), limit)
}
if (!file.exists(out))
  cat("network,N,package,learner,seconds,shd,bic,arcs\n", file = out)
for (i in seq_len(nrow(cases)))
  for (who in names(learners))
    for (l in strsplit(learners[[who]], " ")[[1]])
      if (!nzchar(learner_only) || l == learner_only) one(cases$network[i], cases$N[i], who, l)
