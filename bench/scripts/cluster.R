# Constraint learners on a cluster against one local process: mmpc and
# pc_stable on random sparse discrete networks (bench/lib/random-networks.R)
# of 1,000 and 3,000 nodes, N = 5,000, locally on one thread and on a PSOCK
# cluster of 2 workers of one thread each (this machine has 2 cores); time
# and whether the result is identical. Sizes written g20000 are random
# linear-Gaussian networks (N = 1,000) instead, learned by mmpc (alpha
# 0.001, at most 3 conditioning variables), by pc_stable (alpha 1e-4, at
# most 2 conditioning variables; the workers share the pass of the empty
# set, then each level's pairs) and by ges with the faithful heuristic on
# the extended BIC, whose screen the workers share. One line per run in
# cluster.csv, replacing the rows of the runs made.
#   Rscript bench/scripts/cluster.R [out-dir] [sizes...]
args <- commandArgs(TRUE)
out_dir <- if (length(args) >= 1) args[1] else "bench/results"
sizes <- if (length(args) >= 2) args[-1] else c(1000, 3000)
suppressPackageStartupMessages(library(Tarnwick))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "..", "lib", "random-networks.R"))
cl <- parallel::makePSOCKcluster(2)
on.exit(parallel::stopCluster(cl))
rows <- list()
learners <- list(mmpc = mmpc, pc_stable = pc_stable,
                 `mmpc (alpha 0.001)` = function(d, ...) mmpc(d, alpha = 0.001, max_sx = 3, ...),
                 `ges (faithful, ebic)` = function(d, ...) ges(d, score = "ebic", faithful = TRUE, ...),
                 `pc_stable (alpha 1e-4)` = function(d, ...) pc_stable(d, alpha = 1e-4, max_sx = 2, ...))
for (size in sizes) {
  gaussian <- grepl("^g", size)
  n <- as.integer(sub("^g", "", size))
  d <- if (gaussian) random_gaussian(n, 1000)$data else
    sample_network(random_network(n, seed = 1), 5000, seed = 1)
  for (learner in if (gaussian) names(learners)[3:5] else names(learners)[1:2]) {
    f <- learners[[learner]]
    local <- system.time(a <- f(d, threads = 1))[["elapsed"]]
    spread <- system.time(b <- f(d, threads = 1, cluster = cl))[["elapsed"]]
    rows[[length(rows) + 1]] <- data.frame(nodes = n, learner = learner, local_s = local,
                                           cluster_s = spread, speedup = local / spread,
                                           identical = identical(a, b))
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
res <- do.call(rbind, rows)
file <- file.path(out_dir, "cluster.csv")
if (file.exists(file)) {
  old <- utils::read.csv(file)
  res <- rbind(old[!paste(old$nodes, old$learner) %in% paste(res$nodes, res$learner), ], res)
}
utils::write.csv(res, file, row.names = FALSE)
