# Reading BIF files and drawing records, side by side with the bnlearn
# package's read.bif() and rbn(): medians of a few runs.
#   Rscript bench/scripts/networks.R PEER_LIB [out-dir]
args <- commandArgs(TRUE)
peer_lib <- args[1]
out_dir <- if (length(args) >= 2) args[2] else "bench/results"
suppressPackageStartupMessages({
  library(Tarnwick)
  library(bnlearn, lib.loc = peer_lib)
})
median_time <- function(expr, times = 3) {
  expr <- substitute(expr)
  env <- parent.frame()
  stats::median(vapply(seq_len(times), function(i) {
    gc()
    system.time(eval(expr, env))[["elapsed"]]
  }, 0))
}
# The peer reads plain files only.
unzipped <- function(file) {
  plain <- tempfile(fileext = ".bif")
  con <- gzfile(file, "r")
  on.exit(close(con))
  writeLines(readLines(con), plain)
  plain
}
rows <- list()
for (name in c("alarm", "andes", "pigs", "link")) {
  file <- system.file("extdata", paste0(name, ".bif.gz"), package = "Tarnwick")
  plain <- unzipped(file)
  ours <- median_time(read_bif(file))
  peer <- median_time(read.bif(plain))
  rows[[length(rows) + 1]] <- data.frame(task = "read BIF", network = name, records = NA,
                                         tarnwick_s = ours, peer_s = peer, ratio = peer / ours)
  cat(sprintf("read %-6s tarnwick %.3f s  peer %.3f s  ratio %.1f\n", name, ours, peer, peer / ours))
}
alarm_file <- system.file("extdata", "alarm.bif.gz", package = "Tarnwick")
alarm <- read_bif(alarm_file)
fitted <- read.bif(unzipped(alarm_file))
# One thread (the default) and four, against the peer's one.
for (run in list(c(1e4, 1), c(1e5, 1), c(1e6, 1), c(1e6, 4))) {
  n <- run[1]
  ours <- median_time(sample_network(alarm, n, seed = 1, threads = run[2]))
  peer <- median_time({ set.seed(1); rbn(fitted, n) })
  task <- if (run[2] == 1) "sample" else sprintf("sample, %d threads", run[2])
  rows[[length(rows) + 1]] <- data.frame(task = task, network = "alarm", records = n,
                                         tarnwick_s = ours, peer_s = peer, ratio = peer / ours)
  cat(sprintf("%s alarm %g records: tarnwick %.3f s  peer %.3f s  ratio %.1f\n", task, n, ours,
              peer, peer / ours))
}
utils::write.csv(do.call(rbind, rows), file.path(out_dir, "networks.csv"), row.names = FALSE)
