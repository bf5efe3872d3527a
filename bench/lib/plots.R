# Plots of benchmark results, drawn from their CSV files.

# Learning time and peak memory against the number of nodes (scale.csv),
# log-log, one line per learner, into the PNG `file`.
plot_scale <- function(res, file) {
  grDevices::png(file, width = 900, height = 450, res = 110)
  op <- graphics::par(mfrow = c(1, 2), mar = c(4.2, 4.2, 2, 1))
  for (what in c("seconds", "peak_mb")) {
    graphics::plot(res$nodes, res[[what]], log = "xy", type = "n", xlab = "nodes",
                   ylab = if (what == "seconds") "seconds (one thread)" else "peak resident MB",
                   main = if (what == "seconds") "Time" else "Memory")
    for (l in unique(res$learner)) {
      r <- res[res$learner == l, ]
      graphics::lines(r$nodes, r[[what]], type = "b", pch = 19,
                      col = if (l == "mmhc") "#0072B2" else "#D55E00", lty = if (l == "mmhc") 1 else 2)
    }
    graphics::legend("topleft", c("mmhc (candidates)", "hill climbing, every pair"),
                     col = c("#0072B2", "#D55E00"), lty = 1:2, pch = 19, bty = "n")
  }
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
