# Thread speed-ups of hill_climb on andes and pigs at 1, 2 and 4 threads,
# at two data sizes, with the machine's own ceiling beside them: the
# speed-up k independent single-threaded searches get when run at once in
# k forked processes (k x the time of one / the time of k at once). On a
# machine whose cores are all free that ceiling is k; a shared or
# throttled one gives less (measured as noisily as the rest). The thread
# counts take turns, round after round, so that a machine whose speed
# drifts over minutes weighs on all of them alike; each figure is the
# median of its rounds.
# Each round times every search twice: once right after a full garbage
# collection, which leaves the other processors idle for about 30 ms, and
# at once again. On a virtual machine a processor that has been idle can
# run slowly for its first milliseconds of work, which a search of a few
# tens of milliseconds on several threads feels and one on the calling
# (busy) thread does not; the first figure shows that, the second what
# the threads themselves give.
#   Rscript bench/scripts/threads.R [out-dir]
args <- commandArgs(TRUE)
out_dir <- if (length(args) >= 1) args[1] else "bench/results"
suppressPackageStartupMessages(library(Tarnwick))
cores <- parallel::detectCores()
counts <- c(1, 2, 4)[c(1, 2, 4) <= cores]
rounds <- 11
clock <- function() as.numeric(Sys.time())
timed <- function(expr, collect = TRUE) {
  if (collect) gc(full = TRUE)
  t0 <- clock()
  expr
  clock() - t0
}
rows <- list()
for (name in c("andes", "pigs")) {
  net <- read_bif(system.file("extdata", paste0(name, ".bif.gz"), package = "Tarnwick"))
  for (N in c(10000, 50000)) {
    data <- sample_network(net, N, seed = 2026)
    one <- hill_climb(data, threads = 1, progress = FALSE)
    times <- matrix(NA_real_, rounds, length(counts))
    idle <- matrix(NA_real_, rounds, length(counts))
    at_once <- matrix(NA_real_, rounds, length(counts))
    same <- TRUE
    for (r in seq_len(rounds)) {
      for (j in seq_along(counts)) {
        fit <- NULL
        idle[r, j] <- timed(fit <- hill_climb(data, threads = counts[j], progress = FALSE))
        same <- same && identical(fit$adjacency, one$adjacency) && fit$score == one$score
        times[r, j] <- timed(fit <- hill_climb(data, threads = counts[j], progress = FALSE),
                             collect = FALSE)
        same <- same && identical(fit$adjacency, one$adjacency) && fit$score == one$score
        # The same search single-threaded in each of k processes at once,
        # twice in a row there, so that starting the processes weighs little.
        if (counts[j] > 1) {
          at_once[r, j] <- timed(parallel::mclapply(seq_len(counts[j]), function(k) {
            for (i in 1:2) s <- hill_climb(data, threads = 1, progress = FALSE)$score
            s
          }, mc.cores = counts[j])) / 2
        }
      }
    }
    t <- apply(times, 2, stats::median)
    t_idle <- apply(idle, 2, stats::median)
    together <- apply(at_once, 2, stats::median)
    for (j in seq_along(counts)) {
      th <- counts[j]
      ceiling <- if (th == 1) 1 else th * t[1] / together[j]
      rows[[length(rows) + 1]] <- data.frame(
        network = name, n = length(net$nodes), N = N, threads = th, seconds = t[j],
        speedup = t[1] / t[j], target = 0.6 * th, ceiling = ceiling,
        idle_seconds = t_idle[j], idle_speedup = t_idle[1] / t_idle[j], same_network = same)
      cat(sprintf("%-6s N=%5d %d threads: %.4f s (median of %d), speed-up %.2f (target %.1f, machine ceiling %.2f); after idle %.4f s, speed-up %.2f; same network: %s\n",
                  name, N, th, t[j], rounds, t[1] / t[j], 0.6 * th, ceiling, t_idle[j],
                  t_idle[1] / t_idle[j], same))
    }
  }
}
res <- do.call(rbind, rows)
cat(sprintf("cores: %d\n", cores))
utils::write.csv(res, file.path(out_dir, "threads.csv"), row.names = FALSE)
