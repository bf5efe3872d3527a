# The package's main job: learn the asia network back from records drawn
# from it, and show how close the search came.
#   Rscript tools/main.R [records] [seed] [png]
suppressPackageStartupMessages(library(Tarnwick))
args <- commandArgs(trailingOnly = TRUE)
records <- if (length(args) >= 1) as.integer(args[1]) else 5000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 2026L
png_file <- if (length(args) >= 3) args[3] else file.path("out", "asia-search.png")

truth <- asia_network()$adjacency
data <- asia_sample(records, seed = seed)
cat(sprintf("Learning the asia network from %d records (seed %d)\n", records, seed))
started <- proc.time()[["elapsed"]]
fit <- hill_climb(data, progress = TRUE)
elapsed <- proc.time()[["elapsed"]] - started

arc_names <- function(a) {
  w <- which(a != 0, arr.ind = TRUE)
  if (!nrow(w)) return(character())
  paste(rownames(a)[w[, 1]], "->", colnames(a)[w[, 2]])
}
learned <- fit$adjacency
found <- arc_names(truth * learned)
reversed <- arc_names(truth * t(learned))
missing <- arc_names(truth * (1 - learned) * (1 - t(learned)))
extra <- arc_names(learned * (1 - truth) * (1 - t(truth)))
show <- function(label, arcs) {
  cat(sprintf("  %-9s %d%s\n", label, length(arcs),
              if (length(arcs)) paste0(": ", paste(arcs, collapse = ", ")) else ""))
}
cat(sprintf("\nLearned %d arcs in %d steps, BIC %.2f (the true network scores %.2f)\n",
            sum(learned), fit$steps, fit$score, bic_score(data, truth)))
cat("Against the true network (8 arcs):\n")
show("found", found)
show("reversed", reversed)
show("missing", missing)
show("extra", extra)
cat(sprintf("Search time: %.3f s\n", elapsed))

# Both networks side by side, on the layout the asia network is usually
# drawn with; the learned one colours its arcs by how they compare.
layout <- rbind(asia = c(1, 4), smoke = c(3.5, 4), tub = c(1, 3), lung = c(3, 3),
                bronc = c(4.5, 3), either = c(2, 2), xray = c(1, 1), dysp = c(3.5, 1))
draw <- function(a, title, colour) {
  plot(NA, xlim = c(0.3, 5.2), ylim = c(0.5, 4.5), axes = FALSE, xlab = "", ylab = "", main = title)
  w <- which(a != 0, arr.ind = TRUE)
  for (r in seq_len(nrow(w))) {
    p0 <- layout[rownames(a)[w[r, 1]], ]
    p1 <- layout[colnames(a)[w[r, 2]], ]
    d <- p1 - p0
    # Start and end where the line leaves and meets the boxes.
    d <- d * min(0.45 / abs(d[1]), 0.22 / abs(d[2]))
    arrows(p0[1] + d[1], p0[2] + d[2], p1[1] - d[1], p1[2] - d[2],
           length = 0.12, lwd = 2, col = colour(w[r, 1], w[r, 2]))
  }
  symbols(layout[, 1], layout[, 2], rectangles = cbind(rep(0.8, 8), rep(0.35, 8)),
          inches = FALSE, add = TRUE, bg = "grey95", fg = "grey30")
  text(layout[, 1], layout[, 2], rownames(layout))
}
dir.create(dirname(png_file), showWarnings = FALSE, recursive = TRUE)
png(png_file, width = 1400, height = 650, res = 110)
par(mfrow = c(1, 2), mar = c(1, 1, 3, 1))
draw(truth, "True asia network", function(i, j) "grey20")
draw(learned, sprintf("Learned from %d records", records), function(i, j) {
  if (truth[i, j] != 0) "forestgreen" else if (truth[j, i] != 0) "darkorange" else "firebrick"
})
legend("bottomright", c("found", "reversed", "extra"), col = c("forestgreen", "darkorange", "firebrick"),
       lwd = 2, bty = "n")
invisible(dev.off())
cat("Drawing of both networks:", png_file, "\n")
