# Thread speed-ups of hill_climb on andes and pigs at 1, 2 and 4 threads,
# at two data sizes, with the machine's own ceiling beside them: the
# speed-up k independent single-threaded searches get when run at once in
# k forked processes (k x the time of one / the time of k at once). On a
# machine whose cores are all free that ceiling is k; a shared or
# throttled one gives less, and no threaded code beats it.
#   Rscript bench/threads.R [out-dir]
args <- commandArgs(TRUE)
out_dir <- if (length(args) >= 1) args[1] else "bench"
suppressPackageStartupMessages(library(Tarnwick))
cores <- parallel::detectCores()
runs <- 5
timed <- function(expr) {
  gc(full = TRUE)
  system.time(expr)[["elapsed"]]
}
rows <- list()
for (name in c("andes", "pigs")) {
  net <- read_bif(system.file("extdata", paste0(name, ".bif.gz"), package = "Tarnwick"))
  for (N in c(10000, 50000)) {
    data <- sample_network(net, N, seed = 2026)
    one <- hill_climb(data, threads = 1, progress = FALSE)
    base <- stats::median(vapply(seq_len(runs), function(i)
      timed(hill_climb(data, threads = 1, progress = FALSE)), 0))
    for (th in c(1, 2, 4)) {
      if (th > cores) next
      same <- TRUE
      t <- if (th == 1) base else stats::median(vapply(seq_len(runs), function(i) {
        fit <- NULL
        s <- timed(fit <- hill_climb(data, threads = th, progress = FALSE))
        same <<- same && identical(fit$adjacency, one$adjacency) && fit$score == one$score
        s
      }, 0))
      # The same searches, three in a row in each of th processes at once
      # (three, so that starting the processes weighs little).
      at_once <- if (th == 1) base else stats::median(vapply(seq_len(3), function(i) {
        gc(full = TRUE)
        system.time(parallel::mclapply(seq_len(th), function(k) {
          for (r in 1:3) s <- hill_climb(data, threads = 1, progress = FALSE)$score
          s
        }, mc.cores = th))[["elapsed"]] / 3
      }, 0))
      rows[[length(rows) + 1]] <- data.frame(
        network = name, n = length(net$nodes), N = N, threads = th, seconds = t,
        speedup = base / t, target = 0.6 * th, ceiling = th * base / at_once,
        same_network = same)
      cat(sprintf("%-6s N=%5d %d threads: %.3f s (median of %d), speed-up %.2f (target %.1f, machine ceiling %.2f), same network: %s\n",
                  name, N, th, t, runs, base / t, 0.6 * th, th * base / at_once, same))
    }
  }
}
res <- do.call(rbind, rows)
cat(sprintf("cores: %d\n", cores))
utils::write.csv(res, file.path(out_dir, "threads.csv"), row.names = FALSE)
