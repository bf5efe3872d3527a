# Bootstrap arc strengths on alarm (R = 100 resamples of N = 5000 records),
# serially and on a 4-worker PSOCK cluster, against bnlearn's
# boot.strength() with the same cluster size.
#   Rscript bench/scripts/bootstrap.R PEER_LIB [out-dir]
args <- commandArgs(TRUE)
peer_lib <- args[1]
out_dir <- if (length(args) >= 2) args[2] else "bench/results"
suppressPackageStartupMessages({
  library(Tarnwick)
  library(bnlearn, lib.loc = peer_lib)
  library(parallel)
})
alarm <- read_bif(system.file("extdata", "alarm.bif.gz", package = "Tarnwick"))
d <- sample_network(alarm, 5000, seed = 2026)
R <- 100
set.seed(1)
serial <- system.time(s1 <- boot_strength(d, R = R))[["elapsed"]]
set.seed(1)
peer_serial <- system.time(boot.strength(d, R = R, algorithm = "hc",
                                         algorithm.args = list(score = "bic")))[["elapsed"]]
cl <- makePSOCKcluster(4)
invisible(clusterCall(cl, function(lib) .libPaths(c(lib, .libPaths())), peer_lib))
invisible(clusterEvalQ(cl, { library(Tarnwick); library(bnlearn) }))
set.seed(1)
clustered <- system.time(s2 <- boot_strength(d, R = R, cluster = cl))[["elapsed"]]
set.seed(1)
peer_clustered <- system.time(boot.strength(d, R = R, algorithm = "hc", cluster = cl,
                                            algorithm.args = list(score = "bic")))[["elapsed"]]
stopCluster(cl)
res <- data.frame(run = c("serial", "4-worker PSOCK cluster"), tarnwick_s = c(serial, clustered),
                  peer_s = c(peer_serial, peer_clustered),
                  ratio = c(peer_serial / serial, peer_clustered / clustered),
                  same_as_serial = c(TRUE, identical(s1, s2)))
print(res, row.names = FALSE)
cat(sprintf("cores: %d\n", detectCores()))
utils::write.csv(res, file.path(out_dir, "bootstrap.csv"), row.names = FALSE)
