# Constraint learners on a cluster against one local process: mmpc and
# pc_stable on random sparse discrete networks (bench/lib/random-networks.R)
# of 1,000 and 3,000 nodes, N = 5,000, locally on one thread and on a PSOCK
# cluster of 2 workers of one thread each (this machine has 2 cores); time
# and whether the result is identical. One line per run in cluster.csv.
#   Rscript bench/scripts/cluster.R [out-dir] [sizes...]
args <- commandArgs(TRUE)
out_dir <- if (length(args) >= 1) args[1] else "bench/results"
sizes <- if (length(args) >= 2) as.integer(args[-1]) else c(1000, 3000)
suppressPackageStartupMessages(library(Tarnwick))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "..", "lib", "random-networks.R"))
cl <- parallel::makePSOCKcluster(2)
on.exit(parallel::stopCluster(cl))
rows <- list()
for (n in sizes) {
  d <- sample_network(random_network(n, seed = 1), 5000, seed = 1)
  for (learner in c("mmpc", "pc_stable")) {
    f <- get(learner)
    local <- system.time(a <- f(d, threads = 1))[["elapsed"]]
    spread <- system.time(b <- f(d, threads = 1, cluster = cl))[["elapsed"]]
    rows[[length(rows) + 1]] <- data.frame(nodes = n, learner = learner, local_s = local,
                                           cluster_s = spread, speedup = local / spread,
                                           identical = identical(a, b))
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
utils::write.csv(do.call(rbind, rows), file.path(out_dir, "cluster.csv"), row.names = FALSE)
