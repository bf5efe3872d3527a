# Hill climbing on networks whose variables take 10 to 60 levels (random
# networks of bench/lib/random-networks.R, N = 10,000), side by side with
# bnlearn's hc(): time, and the BIC each reaches (the peer's score).
#   Rscript bench/scripts/levels.R PEER_LIB [out-dir] [sizes...]
args <- commandArgs(TRUE)
peer_lib <- args[1]
out_dir <- if (length(args) >= 2) args[2] else "bench/results"
sizes <- if (length(args) >= 3) as.integer(args[-(1:2)]) else c(30, 100, 200, 400)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
suppressPackageStartupMessages({
  library(Tarnwick)
  library(bnlearn, lib.loc = peer_lib)
})
source(file.path(here, "..", "lib", "random-networks.R"))
rows <- list()
for (n in sizes) {
  net <- random_network(n, parents = 1.5, levels = c(10, 60), seed = 5, max_parents = 3,
                        concentration = 1)
  d <- sample_network(net, 10000, seed = 5)
  ours <- median(vapply(1:3, function(i) system.time(fit <- hill_climb(d))[["elapsed"]], 0))
  fit <- hill_climb(d)
  peer <- system.time(pf <- suppressWarnings(bnlearn::hc(d)))[["elapsed"]]
  row <- data.frame(nodes = n, N = nrow(d), tarnwick_s = ours, peer_s = peer, ratio = peer / ours,
                    tarnwick_bic = fit$score,
                    peer_bic = suppressWarnings(bnlearn::score(pf, d, type = "bic")),
                    tarnwick_arcs = sum(fit$adjacency), peer_arcs = narcs(pf))
  print(row, row.names = FALSE)
  rows[[length(rows) + 1]] <- row
}
utils::write.csv(do.call(rbind, rows), file.path(out_dir, "levels.csv"), row.names = FALSE)
