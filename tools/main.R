# The package's main job: learn the ALARM network back from records drawn
# from it, show how close the search came, and use the learned network as
# a model (fitted tables, likelihood of fresh records, two diagnoses); then
# every learner of the package on the same records, time and SHD.
# With --progress (or in an interactive session) a status line shows the
# search's steps as it goes.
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
# The status line shows from the first step on.
if (show_progress) options(cli.progress_show_after = 0)
started <- proc.time()[["elapsed"]]
fit <- hill_climb(data, progress = show_progress)
elapsed <- proc.time()[["elapsed"]] - started

cmp <- compare_networks(fit, truth)
cat(sprintf("\nLearned %d arcs in %d steps and %.3f s\n", sum(fit$adjacency), fit$steps, elapsed))
cat(sprintf("BIC of the learned network %.2f, of the true network %.2f\n", fit$score,
            bic_score(truth, data)))
cat(sprintf("Against the true DAG: %d found, %d reversed, %d missing, %d extra\n",
            cmp$found, cmp$reversed, cmp$missing, cmp$extra))
cat(sprintf("On the equivalence classes (CPDAGs): %d true positives, %d false positives, %d false negatives, SHD %d\n\n",
            cmp$tp, cmp$fp, cmp$fn, cmp$shd))
# Every arc of either network, as learned: a reversed arc in the learned
# direction (the true network holds it the other way).
table <- cmp$arcs
rev <- table$status == "reversed"
table[rev, c("from", "to")] <- table[rev, c("to", "from")]
table$status[rev] <- "reversed (shown as learned)"
table$status[table$status == "missing"] <- "missing (true arc not learned)"
print(table[order(table$status, table$from, table$to), ], row.names = FALSE, right = FALSE)

# The learned network as a model: its parameters fitted to the same
# records, scored on fresh ones and asked for a diagnosis, beside the true
# network. Bayesian estimation (iss 1) leaves no probability at zero, so
# that no fresh record is impossible under the learned network.
fitted <- fit_network(fit, data, method = "bayes", iss = 1)
fresh <- sample_network(alarm, 5000, seed = seed + 1)
cat(sprintf("\nLog-likelihood per record of 5,000 fresh records: learned %.4f, true %.4f\n",
            as.numeric(logLik(fitted, fresh)) / 5000, as.numeric(logLik(alarm, fresh)) / 5000))
diagnosis <- function(target, evidence) {
  learned <- query(fitted, target, evidence)[[target]]
  true <- query(alarm, target, evidence)[[target]]
  cat(sprintf("\nP(%s | %s):\n", target,
              paste(names(evidence), unlist(evidence), sep = " = ", collapse = ", ")))
  print(round(rbind(learned = learned, true = true), 4))
}
diagnosis("HYPOVOLEMIA", list(CVP = "LOW", BP = "LOW"))
diagnosis("INTUBATION", list(SAO2 = "LOW", MINVOL = "ZERO", PRESS = "HIGH"))

# The package's learners side by side on the same records: time, and SHD
# to the true equivalence class.
learners <- list(
  "hill_climb (BIC)" = function() hill_climb(data),
  "hill_climb (EBIC)" = function() hill_climb(data, score = "ebic"),
  "tabu_search" = function() tabu_search(data),
  "ges" = function() ges(data),
  "ges over mmpc candidates" = function() ges(data, candidates = mmpc(data, symmetry = "or")),
  "pc_stable" = function() pc_stable(data),
  "mmhc" = function() mmhc(data),
  "hybrid (pc_stable, hill climbing)" = function() hybrid(data, restrict = "pc_stable"))
results <- list()
side <- do.call(rbind, lapply(names(learners), function(name) {
  t <- system.time(learned <- learners[[name]]())[["elapsed"]]
  results[[name]] <<- learned
  data.frame(learner = name, seconds = round(t, 3), shd = shd(learned, truth))
}))
cat("\nThe package's learners on the same records (SHD to the true class):\n")
print(side, row.names = FALSE, right = FALSE)
best <- side$learner[which.min(side$shd)]
cmp <- compare_networks(results[[best]], truth)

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
# Okabe-Ito colours, safe for colour-blind readers, and a line style of
# its own for each kind of arc, so that the kinds part in grey too.
colours <- c(found = "#0072B2", reversed = "#E69F00", undirected = "#009E73",
             missing = "#999999", extra = "#D55E00", true = "grey20")
styles <- c(found = 1, reversed = 5, undirected = 4, missing = 2, extra = 3, true = 1)
draw <- function(title, arcs) {
  plot(NA, xlim = range(layout[, 1]) + c(-1.5, 1.5), ylim = range(layout[, 2]) + c(-0.4, 0.4),
       axes = FALSE, xlab = "", ylab = "", main = title)
  labels <- rownames(layout)
  # Labels as large as fits: the widest box takes at most 90% of the
  # narrowest gap between neighbours in a layer.
  gaps <- unlist(lapply(split(layout[, 1], layout[, 2]), function(x) diff(sort(x))))
  gap <- if (length(gaps)) min(gaps) else 3
  cex <- min(0.7, 0.9 * gap / (max(strwidth(labels, cex = 1)) * 1.15))
  half_w <- strwidth(labels, cex = cex) * 1.15 / 2
  half_h <- rep(strheight("Ag", cex = cex) * 1.1, length(labels))
  names(half_w) <- names(half_h) <- labels
  # Where the segment from a node's centre along d leaves its box.
  exit <- function(node, d) min(half_w[[node]] / max(abs(d[1]), 1e-9),
                                half_h[[node]] / max(abs(d[2]), 1e-9))
  for (r in seq_len(nrow(arcs))) {
    p0 <- layout[arcs$from[r], ]
    p1 <- layout[arcs$to[r], ]
    d <- p1 - p0
    s0 <- exit(arcs$from[r], d)
    s1 <- exit(arcs$to[r], d)
    # An undirected pair of a learned class is a line without a head; an
    # extra one is listed once.
    head <- if (arcs$kind[r] == "undirected" || arcs$undirected[r]) 0 else 2
    arrows(p0[1] + d[1] * s0, p0[2] + d[2] * s0, p1[1] - d[1] * s1, p1[2] - d[2] * s1,
           length = 0.08, lwd = 2, col = colours[[arcs$kind[r]]], lty = styles[[arcs$kind[r]]],
           code = head)
  }
  rect(layout[, 1] - half_w, layout[, 2] - half_h, layout[, 1] + half_w, layout[, 2] + half_h,
       col = "grey96", border = "grey40")
  text(layout[, 1], layout[, 2], labels, cex = cex)
}
true_arcs <- arcs(truth)
true_arcs$kind <- "true"
true_arcs$undirected <- FALSE
learned_arcs <- cmp$arcs
learned_arcs$kind <- learned_arcs$status
learned <- attr(cmp, "learned")
learned_arcs$undirected <- learned[cbind(learned_arcs$from, learned_arcs$to)] != 0 &
  learned[cbind(learned_arcs$to, learned_arcs$from)] != 0
# A reversed arc is drawn the way it was learned.
rev <- learned_arcs$status == "reversed"
learned_arcs[rev, c("from", "to")] <- learned_arcs[rev, c("to", "from")]
dir.create(dirname(png_file), showWarnings = FALSE, recursive = TRUE)
png(png_file, width = 2600, height = 1000, res = 120)
par(mfrow = c(1, 2), mar = c(1, 1, 3, 1))
draw("True ALARM network", true_arcs)
draw(sprintf("Learned by %s from %d records (SHD %d to the true class)", best, records,
             cmp$shd), learned_arcs)
kinds <- c("found", "reversed", "undirected", "missing", "extra")
legend("bottomright", c("found", "reversed (drawn as learned)", "undirected in the class",
                        "missing (true arc)", "extra"),
       col = colours[kinds], lwd = 2, lty = styles[kinds], bty = "n")
invisible(dev.off())
cat("\nDrawing of both networks:", png_file, "\n")
