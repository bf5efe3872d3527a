# Markdown tables of the last benchmark runs (bench/*.csv), for the README.
#   Rscript bench/report.R [dir]
dir <- if (length(commandArgs(TRUE))) commandArgs(TRUE)[1] else "bench"
md <- function(d, header) {
  cat("| ", paste(header, collapse = " | "), " |\n", sep = "")
  cat("|", paste(rep("---", length(header)), collapse = "|"), "|\n", sep = "")
  for (i in seq_len(nrow(d))) cat("| ", paste(unlist(d[i, ]), collapse = " | "), " |\n", sep = "")
  cat("\n")
}
f <- function(x, digits) ifelse(is.na(x), "-", formatC(x, format = "f", digits = digits))
s <- utils::read.csv(file.path(dir, "search.csv"), stringsAsFactors = FALSE)
s <- s[order(s$network == "gaussian", s$n, seq_len(nrow(s))), ]
md(data.frame(s$network, s$n, s$N, s$search, f(s$tarnwick_s, 3), f(s$peer_s, 2), f(s$ratio, 1),
              f(s$tarnwick_bic, 1), f(s$peer_bic, 1),
              ifelse(is.na(s$bic_diff_pct), "-", sprintf("%+.3f", s$bic_diff_pct)),
              s$tarnwick_arcs, ifelse(is.na(s$peer_arcs), "-", s$peer_arcs), f(s$peak_mb, 0)),
   c("network", "n", "N", "search", "Tarnwick (s)", "bnlearn (s)", "ratio", "Tarnwick BIC",
     "bnlearn BIC", "diff %", "arcs", "peer arcs", "peak MB"))
if (file.exists(file.path(dir, "threads.csv"))) {
  h <- utils::read.csv(file.path(dir, "threads.csv"), stringsAsFactors = FALSE)
  md(data.frame(h$network, h$n, format(h$N, big.mark = ",", scientific = FALSE), h$threads,
                f(h$seconds, 4), f(h$speedup, 2), f(h$target, 1), f(h$ceiling, 2),
                f(h$idle_seconds, 4), f(h$idle_speedup, 2), h$same_network),
     c("network", "n", "N", "threads", "seconds (median of 11)", "speed-up", "target",
       "machine ceiling", "after idle (s)", "speed-up after idle", "same network"))
}
if (file.exists(file.path(dir, "networks.csv"))) {
  w <- utils::read.csv(file.path(dir, "networks.csv"), stringsAsFactors = FALSE)
  md(data.frame(w$task, w$network, ifelse(is.na(w$records), "-", format(w$records, big.mark = ",", scientific = FALSE)),
                f(w$tarnwick_s, 3), f(w$peer_s, 3), f(w$ratio, 1)),
     c("task", "network", "records", "Tarnwick (s)", "bnlearn (s)", "ratio"))
}
if (file.exists(file.path(dir, "bootstrap.csv"))) {
  b <- utils::read.csv(file.path(dir, "bootstrap.csv"), stringsAsFactors = FALSE)
  md(data.frame(b$run, f(b$tarnwick_s, 2), f(b$peer_s, 2), f(b$ratio, 1), b$same_as_serial),
     c("boot_strength, alarm, R = 100, N = 5000", "Tarnwick (s)", "bnlearn boot.strength (s)", "ratio", "same strengths as serial"))
}
if (file.exists(file.path(dir, "memory.csv"))) {
  m <- utils::read.csv(file.path(dir, "memory.csv"), stringsAsFactors = FALSE)
  md(data.frame(m$network, m$N, m$data_loaded_mb, m$search_peak_mb, m$search_extra_mb,
                f(m$seconds, 2), m$arcs),
     c("network", "N", "R with the data (MB)", "peak during the search (MB)", "search's own (MB)",
       "seconds", "arcs"))
}
