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
