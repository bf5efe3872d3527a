# Structural EM side by side with bnlearn's structural.em on alarm records
# with cells missing completely at random: time (one thread each), BIC of
# the learned network on the complete records, SHD to the true network.
# Each run in its own R process, past `limit` seconds recorded as not
# finished; one line per run appended to em.csv.
#   Rscript bench/scripts/em.R PEER_LIB [out-dir]   (from the package root)
source("bench/lib/child.R")
args <- commandArgs(TRUE)
peer_lib <- args[1]
out_dir <- if (length(args) >= 2) args[2] else "bench/results"
out <- file.path(out_dir, "em.csv")
limit <- as.numeric(Sys.getenv("TARNWICK_BENCH_LIMIT", "600"))
cases <- expand.grid(impute = c("parents", "exact"), share = c(0.1, 0.3), N = c(5000, 20000),
                     stringsAsFactors = FALSE)
# TARNWICK_BENCH_IMPUTE=parents (say) and TARNWICK_BENCH_RECORDS=20000 run those cases only.
pick <- Sys.getenv("TARNWICK_BENCH_IMPUTE", "")
if (nzchar(pick)) cases <- cases[cases$impute == pick, ]
pick <- Sys.getenv("TARNWICK_BENCH_RECORDS", "")
if (nzchar(pick)) cases <- cases[cases$N == as.numeric(pick), ]

one <- function(N, share, impute, who) {
  code <- sprintf('
    suppressPackageStartupMessages(library(Tarnwick))
    net <- read_bif(system.file("extdata", "alarm.bif.gz", package = "Tarnwick"))
    full <- sample_network(net, %d, seed = 2026)
    d <- full
    set.seed(7)
    for (v in names(d)) d[[v]][stats::runif(nrow(d)) < %g] <- NA
    if ("%s" == "tarnwick") {
      t <- system.time(em <- structural_em(d, impute = "%s", threads = 1))[["elapsed"]]
      a <- adjacency(em$fit)
    } else {
      # Exact imputation loads gRain from the same library.
      .libPaths(c("%s", .libPaths()))
      suppressPackageStartupMessages(library(bnlearn))
      t <- system.time(em <- bnlearn::structural.em(d, maximize = "hc", fit = "mle",
                                                     impute = "%s", max.iter = 5))[["elapsed"]]
      a <- bnlearn::amat(em)
      a[] <- as.numeric(a)
    }
    cat(sprintf("RESULT,%%d,%%g,%%s,%%s,%%.3f,%%.2f,%%d\\n", %d, %g, "%s", "%s", t,
                network_score(a, full), Tarnwick::shd(a, adjacency(net)[names(d), names(d)])))',
    N, share, who, impute, peer_lib, impute, N, share, impute, who)
  run_child(code, out, sprintf("%d,%g,%s,%s,NA,NA,NA", N, share, impute, who), limit)
}

# TARNWICK_BENCH_WHO=tarnwick (or bnlearn) runs one package only.
who_all <- c("tarnwick", "bnlearn")
if (nzchar(Sys.getenv("TARNWICK_BENCH_WHO"))) who_all <- Sys.getenv("TARNWICK_BENCH_WHO")

if (!interactive() && sys.nframe() == 0) {
  if (!file.exists(out)) cat("records,missing,impute,package,seconds,bic,shd\n", file = out)
  for (i in seq_len(nrow(cases))) for (who in who_all)
    one(cases$N[i], cases$share[i], cases$impute[i], who)
}
