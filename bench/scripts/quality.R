# Orientation quality of the PC algorithm on random linear-Gaussian networks
# (about one parent a node, weights 0.5-1 of either sign, N = 2,000, columns
# in random order): pc_stable against bnlearn's pc.stable and pcalg's pc
# (stable skeleton), all with the Fisher-z test at alpha = 0.01. For each:
# time, SHD to the true CPDAG (counted on the pairs, for every result, as
# a peer's may not be a class) and whether the result is a class some DAG
# has (bnlearn's cextend() as the judge). One line per run in quality.csv.
#   Rscript bench/scripts/quality.R PEER_LIB [out-dir] [nodes...]
args <- commandArgs(TRUE)
peer_lib <- args[1]
out_dir <- if (length(args) >= 2) args[2] else "bench/results"
sizes <- if (length(args) >= 3) as.integer(args[-(1:2)]) else c(100L, 200L)
seeds <- 1:5
suppressPackageStartupMessages({
  library(Tarnwick)
  library(bnlearn, lib.loc = peer_lib)
  library(pcalg, lib.loc = peer_lib)
})
# Differences over the pairs: none, one way, the other way, undirected.
pair_shd <- function(x, y) {
  state <- function(m) {
    m <- m != 0
    ifelse(m & t(m), 3, ifelse(m, 1, ifelse(t(m), 2, 0)))
  }
  u <- upper.tri(x)
  sum(state(x)[u] != state(y)[u])
}
is_class <- function(m, nodes) {
  g <- bnlearn::empty.graph(nodes)
  ok <- tryCatch({
    bnlearn::amat(g) <- (m != 0) * 1
    bnlearn::cextend(g)
    TRUE
  }, error = function(e) FALSE)
  ok
}
rows <- list()
for (p in sizes) for (seed in seeds) {
  set.seed(seed)
  a <- matrix(0, p, p, dimnames = list(paste0("V", 1:p), paste0("V", 1:p)))
  for (j in 2:p) {
    k <- min(j - 1, rpois(1, 1))
    if (k) a[sample(j - 1, k), j] <- 1
  }
  w <- a * matrix(runif(p * p, 0.5, 1) * sample(c(-1, 1), p * p, TRUE), p)
  N <- 2000
  x <- matrix(0, N, p, dimnames = list(NULL, rownames(a)))
  for (j in 1:p) x[, j] <- x %*% w[, j] + rnorm(N)
  d <- as.data.frame(x[, sample(p)])
  truth <- Tarnwick::cpdag(a[names(d), names(d)])
  runs <- list(
    pc_stable = function() adjacency(Tarnwick::pc_stable(d, test = "zf", alpha = 0.01)),
    pc.stable = function() bnlearn::amat(bnlearn::pc.stable(d, test = "zf", alpha = 0.01)),
    pcalg_pc = function() as(pcalg::pc(list(C = cor(d), n = N), indepTest = pcalg::gaussCItest,
                                       alpha = 0.01, labels = names(d),
                                       skel.method = "stable")@graph, "matrix"))
  for (name in names(runs)) {
    t <- system.time(m <- suppressWarnings(runs[[name]]()))[["elapsed"]]
    rows[[length(rows) + 1]] <- data.frame(nodes = p, seed = seed, learner = name, seconds = t,
                                           shd = pair_shd(m, truth), class = is_class(m, names(d)))
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
utils::write.csv(do.call(rbind, rows), file.path(out_dir, "quality.csv"), row.names = FALSE)
