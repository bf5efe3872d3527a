# Plots of benchmark results, drawn from their CSV files.

# Learning time and peak memory against the number of nodes (scale.csv),
# log-log, one line per learner, into the PNG `file`.
plot_scale <- function(res, file) {
  # One line per series: the learner, and the records and threads where a
  # table gives them.
  series <- if (is.null(res$series)) res$learner else res$series
  labels <- unique(series)
  cols <- rep_len(c("#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9", "#000000",
                    "#F0E442"), length(labels))
  grDevices::png(file, width = 900, height = 540, res = 110)
  op <- graphics::par(mfrow = c(1, 2), mar = c(4.2, 4.2, 2, 1), oma = c(4, 0, 0, 0))
  for (what in c("seconds", "peak_mb")) {
    graphics::plot(res$nodes, res[[what]], log = "xy", type = "n", xlab = "nodes",
                   ylab = if (what == "seconds") "seconds" else "peak resident MB",
                   main = if (what == "seconds") "Time" else "Memory")
    for (k in seq_along(labels)) {
      r <- res[series == labels[k], ]
      graphics::lines(r$nodes, r[[what]], type = "b", pch = 19, col = cols[k], lty = k)
    }
  }
  # One legend for both panels, below them.
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  graphics::legend("bottom", labels, col = cols, lty = seq_along(labels), pch = 19, bty = "n",
                   cex = 0.75, ncol = 2)
  graphics::par(op)
  invisible(grDevices::dev.off())
}

# SHD to the true class against time (quality.csv), one panel per network
# or size of random network, each learner its mean over the seeds, coloured
# by package, into the PNG `file`.
plot_quality <- function(res, file) {
  res <- res[!is.na(res$seconds), ]
  groups <- unique(res$group)
  cols <- c(tarnwick = "#0072B2", bnlearn = "#D55E00", pcalg = "#009E73")
  grDevices::png(file, width = 1200, height = 1200, res = 110)
  side <- ceiling(sqrt(length(groups)))
  op <- graphics::par(mfrow = c(side, side), mar = c(4, 4, 2, 1))
  for (g in groups) {
    r <- res[res$group == g, ]
    m <- stats::aggregate(cbind(seconds, shd) ~ package + learner, data = r, FUN = mean)
    graphics::plot(m$seconds, m$shd, log = "x", pch = 19, col = cols[m$package],
                   xlab = "seconds (one thread, log scale)", ylab = "SHD to the true class",
                   main = g, xlim = range(m$seconds) * c(0.5, 3),
                   ylim = range(0, m$shd) * c(1, 1.1))
    graphics::text(m$seconds, m$shd, m$learner, pos = 4, cex = 0.6, col = cols[m$package])
  }
  graphics::legend("topright", names(cols), col = cols, pch = 19, bty = "n")
  graphics::par(op)
  invisible(grDevices::dev.off())
}
