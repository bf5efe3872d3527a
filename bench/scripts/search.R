# Structure search side by side with the bnlearn package's hc() and
# tabu() on records drawn from the standard networks (fixed seeds): times,
# the ratio peer/package, both BIC values as the peer scores them, arc
# counts and peak memory of the compiled search (thread speed-ups: bench/threads.R).
#   Rscript bench/scripts/search.R PEER_LIB [out-dir] [networks...]
# PEER_LIB is the private library bnlearn was installed into; bnlearn is
# only loaded here, as a yardstick, never by the package.
args <- commandArgs(TRUE)
peer_lib <- args[1]
out_dir <- if (length(args) >= 2) args[2] else "bench/results"
only <- if (length(args) >= 3) args[-(1:2)] else NULL
suppressPackageStartupMessages({
  library(Tarnwick)
  library(bnlearn, lib.loc = peer_lib)
})
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

cases <- data.frame(
  network = c("asia", "child", "insurance", "alarm", "hailfinder", "hepar2", "andes", "pigs", "link"),
  N = c(20000, 20000, 20000, 20000, 20000, 10000, 10000, 10000, 10000),
  stringsAsFactors = FALSE
)
if (!is.null(only)) cases <- cases[cases$network %in% only, ]

timed <- function(expr) {
  gc(full = TRUE)
  # Resets the process's peak resident size, so VmHWM is this run's peak.
  try(cat("5", file = "/proc/self/clear_refs"), silent = TRUE)
  t <- system.time(value <- force(expr))[["elapsed"]]
  hwm <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  list(value = value, time = t, peak_mb = as.numeric(gsub("[^0-9]", "", hwm)) / 1024)
}
peer_bic <- function(a, data) {
  g <- empty.graph(names(data))
  amat(g) <- unname(a) * 1
  dimnames(amat(g))
  score(g, data, type = "bic")
}
peer_amat <- function(fit) {
  a <- amat(fit)
  a[] <- as.numeric(a)
  a
}

rows <- list()
# One table row: `ours` and `peer` as timed() gives them (peer NULL when it
# was not run), with the BIC values the peer gives their networks.
record <- function(network, n, N, search, ours, ours_bic, peer = NULL, p_bic = NA,
                   peak_mb = ours$peak_mb) {
  rows[[length(rows) + 1]] <<- data.frame(
    network = network, n = n, N = N, search = search, tarnwick_s = ours$time,
    peer_s = if (is.null(peer)) NA else peer$time,
    ratio = if (is.null(peer)) NA else peer$time / ours$time,
    tarnwick_bic = ours_bic, peer_bic = p_bic, bic_diff_pct = 100 * (ours_bic - p_bic) / abs(p_bic),
    tarnwick_arcs = sum(ours$value$adjacency),
    peer_arcs = if (is.null(peer)) NA else nrow(arcs(peer$value)),
    peak_mb = peak_mb, stringsAsFactors = FALSE)
}
cores <- parallel::detectCores()
for (i in seq_len(nrow(cases))) {
  name <- cases$network[i]
  N <- cases$N[i]
  net <- read_bif(system.file("extdata", paste0(name, ".bif.gz"), package = "Tarnwick"))
  data <- sample_network(net, N, seed = 2026)
  n <- length(net$nodes)
  ours <- timed(hill_climb(data, progress = FALSE))
  ours_bic <- peer_bic(ours$value$adjacency, data)
  if (n > 500) {
    # The peer takes far longer than the others put together here.
    cat(sprintf("%-10s n=%3d N=%5d  hc: tarnwick %7.3f s  BIC %.1f  peak %.0f MB (peer not run)\n",
                name, n, N, ours$time, ours_bic, ours$peak_mb))
    record(name, n, N, "hill climbing", ours, ours_bic)
    next
  }
  peer <- timed(hc(data, score = "bic"))
  p_bic <- peer_bic(peer_amat(peer$value), data)
  record(name, n, N, "hill climbing", ours, ours_bic, peer, p_bic)
  cat(sprintf("%-10s n=%3d N=%5d  hc: tarnwick %7.3f s  peer %7.3f s  ratio %6.1f  BIC %.1f vs %.1f (%+.3f%%)  peak %.0f MB\n",
              name, n, N, ours$time, peer$time, peer$time / ours$time, ours_bic, p_bic,
              100 * (ours_bic - p_bic) / abs(p_bic), ours$peak_mb))
  if (n <= 40) {
    ep <- timed(hill_climb(data, engine = "entry_points", progress = FALSE))
    cat(sprintf("%-10s entry-point engine %.2f s, same network: %s\n", name, ep$time,
                identical(ep$value$adjacency, ours$value$adjacency)))
    record(name, n, N, "hill climbing (entry points)", ep, peer_bic(ep$value$adjacency, data),
           peer, p_bic, peak_mb = NA)
  }
  if (name %in% c("alarm", "hailfinder", "andes")) {
    tb <- timed(tabu_search(data, progress = FALSE))
    ptb <- timed(tabu(data, score = "bic"))
    t_bic <- peer_bic(tb$value$adjacency, data)
    pt_bic <- peer_bic(peer_amat(ptb$value), data)
    record(name, n, N, "tabu", tb, t_bic, ptb, pt_bic)
    cat(sprintf("%-10s tabu: tarnwick %.3f s peer %.3f s ratio %.1f  BIC %.1f vs %.1f (hc %.1f)\n",
                name, tb$time, ptb$time, ptb$time / tb$time, t_bic, pt_bic, ours_bic))
    set.seed(1)
    rs <- timed(hill_climb(data, restarts = 5, perturb = 5, progress = FALSE))
    set.seed(1)
    prs <- timed(hc(data, score = "bic", restart = 5, perturb = 5))
    r_bic <- peer_bic(rs$value$adjacency, data)
    pr_bic <- peer_bic(peer_amat(prs$value), data)
    record(name, n, N, "hc, 5 restarts", rs, r_bic, prs, pr_bic)
    cat(sprintf("%-10s restarts: tarnwick %.3f s peer %.3f s ratio %.1f  BIC %.1f vs %.1f\n",
                name, rs$time, prs$time, prs$time / rs$time, r_bic, pr_bic))
  }
}

# A linear Gaussian network made here: 200 nodes, about two parents each.
if (is.null(only) || "gaussian" %in% only) {
  set.seed(2026)
  n <- 200
  N <- 10000
  order <- sample(n)
  x <- matrix(0, N, n)
  true_parents <- 0
  for (k in seq_len(n)) {
    v <- order[k]
    pa <- if (k > 1) order[seq_len(k - 1)][stats::runif(k - 1) < min(1, 2 / (k - 1))] else integer()
    true_parents <- true_parents + length(pa)
    beta <- stats::runif(length(pa), 0.5, 1.5) * sample(c(-1, 1), length(pa), TRUE)
    signal <- if (length(pa)) as.vector(x[, pa, drop = FALSE] %*% beta) else 0
    # Standardised, so that variances do not grow along the order.
    x[, v] <- as.vector(scale(signal + stats::rnorm(N)))
  }
  gd <- as.data.frame(x)
  names(gd) <- paste0("X", seq_len(n))
  ours <- timed(hill_climb(gd, progress = FALSE))
  peer <- timed(hc(gd, score = "bic-g"))
  score_g <- function(a) {
    g <- empty.graph(names(gd))
    amat(g) <- unname(a) * 1
    score(g, gd, type = "bic-g")
  }
  o_bic <- score_g(ours$value$adjacency)
  p_bic <- score_g(peer_amat(peer$value))
  record("gaussian", n, N, "hill climbing, Gaussian BIC", ours, o_bic, peer, p_bic)
  cat(sprintf("gaussian   n=%d N=%d (%d true arcs) hc: tarnwick %.3f s peer %.3f s ratio %.1f  BIC %.1f vs %.1f\n",
              n, N, true_parents, ours$time, peer$time, peer$time / ours$time, o_bic, p_bic))
}

res <- do.call(rbind, rows)
hcr <- res[res$search == "hill climbing", ]
if (file.exists(file.path(out_dir, "search.csv")) && !is.null(only)) {
  # A partial run keeps the other rows of the last full one.
  old <- utils::read.csv(file.path(out_dir, "search.csv"), stringsAsFactors = FALSE)
  res <- rbind(old[!old$network %in% res$network, ], res)
  hcr <- res[res$search == "hill climbing", ]
  hcr <- hcr[order(hcr$n), ]
}
utils::write.csv(res, file.path(out_dir, "search.csv"), row.names = FALSE)
cat(sprintf("\nmean BIC difference (hill climbing): %+.4f%%; cores: %d\n",
            mean(hcr$bic_diff_pct, na.rm = TRUE), cores))
hcr <- hcr[!is.na(hcr$peer_s), ]

png(file.path(out_dir, "search.png"), width = 900, height = 600, res = 110)
plot(hcr$n, hcr$peer_s, log = "xy", pch = 17, col = "firebrick", type = "b",
     ylim = range(c(hcr$peer_s, hcr$tarnwick_s)), xlab = "nodes", ylab = "seconds (log scale)",
     main = "Hill climbing on BIC: time against network size")
lines(hcr$n, hcr$tarnwick_s, type = "b", pch = 19, col = "forestgreen")
text(hcr$n, hcr$peer_s, hcr$network, pos = 3, cex = 0.7)
legend("topleft", c("bnlearn hc()", "Tarnwick hill_climb()"), col = c("firebrick", "forestgreen"),
       pch = c(17, 19), lty = 1, bty = "n")
invisible(dev.off())
