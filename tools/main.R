# The package's main job: learn the ALARM network back from records drawn
# from it, with a live status line, and show how close the search came.
#   Rscript tools/main.R [records] [seed] [png] [--progress]
suppressPackageStartupMessages(library(Tarnwick))
args <- commandArgs(trailingOnly = TRUE)
show_progress <- interactive() || "--progress" %in% args
args <- setdiff(args, "--progress")
records <- if (length(args) >= 1) as.integer(args[1]) else 20000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 2026L
png_file <- if (length(args) >= 3) args[3] else file.path("out", "alarm-search.png")

alarm <- read_bif(system.file("extdata", "alarm.bif.gz", package = "Tarnwick"))
truth <- adjacency(alarm)
data <- sample_network(alarm, records, seed = seed)
cat(sprintf("Learning the ALARM network (37 nodes, 46 arcs) from %d records (seed %d)\n",
            records, seed))
progress <- FALSE
if (show_progress) {
  options(cli.progress_show_after = 0)
  bar <- cli::cli_progress_bar(format = "searching: step {cli::pb_current}, BIC {score}",
                               total = NA, clear = FALSE, .envir = environment())
  score <- NA
  progress <- function(step, operation, from, to, value) {
    score <<- sprintf("%.2f", value)
    cli::cli_progress_update(set = step, id = bar)
  }
}
started <- proc.time()[["elapsed"]]
fit <- hill_climb(data, progress = progress)
elapsed <- proc.time()[["elapsed"]] - started
if (show_progress) cli::cli_progress_done(id = bar)

cmp <- compare_networks(fit, truth)
cat(sprintf("\nLearned %d arcs in %d steps and %.3f s\n", sum(fit$adjacency), fit$steps, elapsed))
cat(sprintf("BIC of the learned network %.2f, of the true network %.2f\n", fit$score,
            bic_score(data, truth)))
cat(sprintf("Against the true DAG: %d found, %d reversed, %d missing, %d extra\n",
            cmp$found, cmp$reversed, cmp$missing, cmp$extra))
cat(sprintf("On the equivalence classes (CPDAGs): %d true positives, %d false positives, %d false negatives, SHD %d\n\n",
            cmp$tp, cmp$fp, cmp$fn, cmp$shd))
print(cmp$arcs[order(cmp$arcs$status, cmp$arcs$from), ], row.names = FALSE)

# Both networks on one layered (Sugiyama) layout of the true network.
g <- as_igraph(truth)
layout <- igraph::layout_with_sugiyama(g, hgap = 3, maxiter = 500)$layout
rownames(layout) <- alarm$nodes
# Each layer spread evenly across the width, in the layout's order.
width <- max(vapply(split(layout[, 1], layout[, 2]), length, 1L)) * 3
for (y in unique(layout[, 2])) {
  i <- which(layout[, 2] == y)
  i <- i[order(layout[i, 1])]
  layout[i, 1] <- seq(0, width, length.out = length(i) + 2)[-c(1, length(i) + 2)]
}
colours <- c(found = "forestgreen", reversed = "darkorange", missing = "grey60", extra = "firebrick")
draw <- function(title, arcs) {
  plot(NA, xlim = range(layout[, 1]) + c(-1.5, 1.5), ylim = range(layout[, 2]) + c(-0.4, 0.4),
       axes = FALSE, xlab = "", ylab = "", main = title)
  for (r in seq_len(nrow(arcs))) {
    p0 <- layout[arcs$from[r], ]
    p1 <- layout[arcs$to[r], ]
    d <- p1 - p0
    shrink <- min(0.17 / max(abs(d[2]), 1e-9), 1.2 / max(abs(d[1]), 1e-9), 0.45)
    arrows(p0[1] + d[1] * shrink, p0[2] + d[2] * shrink, p1[1] - d[1] * shrink,
           p1[2] - d[2] * shrink, length = 0.08, lwd = 2, col = arcs$colour[r],
           lty = if (arcs$colour[r] == colours[["missing"]]) 2 else 1)
  }
  symbols(layout[, 1], layout[, 2], rectangles = cbind(rep(2.4, nrow(layout)), rep(0.3, nrow(layout))),
          inches = FALSE, add = TRUE, bg = "grey96", fg = "grey40")
  text(layout[, 1], layout[, 2], rownames(layout), cex = 0.55)
}
true_arcs <- arcs(truth)
true_arcs$colour <- "grey20"
learned_arcs <- cmp$arcs
learned_arcs$colour <- colours[learned_arcs$status]
# A reversed arc is drawn the way it was learned.
rev <- learned_arcs$status == "reversed"
learned_arcs[rev, c("from", "to")] <- learned_arcs[rev, c("to", "from")]
dir.create(dirname(png_file), showWarnings = FALSE, recursive = TRUE)
png(png_file, width = 2600, height = 1000, res = 120)
par(mfrow = c(1, 2), mar = c(1, 1, 3, 1))
draw("True ALARM network", true_arcs)
draw(sprintf("Learned from %d records (SHD %d)", records, cmp$shd), learned_arcs)
legend("bottomright", names(colours), col = colours, lwd = 2, lty = c(1, 1, 2, 1), bty = "n")
invisible(dev.off())
cat("\nDrawing of both networks:", png_file, "\n")
