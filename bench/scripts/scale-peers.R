# pcalg's ges and pc beside the package's on the random linear-Gaussian
# networks of bench/scripts/scale.R (random_gaussian(), N = 1,000), each
# run in its own R process under a time limit (SCALE_LIMIT seconds, 1,800
# unless set): pcalg::ges() on GaussL0penObsScore (its BIC) with its three
# phases, and ges(score = "bic") and ges(score = "ebic", faithful = TRUE)
# on one thread; pcalg::pc() (the stable skeleton, Fisher's z) and
# pc_stable(test = "zf"), each at alpha 1e-4 with at most 2 conditioning
# variables, on one thread. Time and adjacency precision and recall
# against the truth, into scale-peers.csv (NA seconds: not finished in
# the limit), replacing the rows of the runs made. SCALE_WHO picks the
# runs (bic, ebic, pcalg, pc, pcalg-pc; all unless set). PEER_LIB holds
# pcalg.
#   PEER_LIB=/path Rscript bench/scripts/scale-peers.R [out-dir] [sizes...]
args <- commandArgs(TRUE)
out_dir <- if (length(args) >= 1) args[1] else "bench/results"
sizes <- if (length(args) >= 2) as.integer(args[-1]) else c(1000, 2000)
limit <- as.integer(Sys.getenv("SCALE_LIMIT", "1800"))
peer_lib <- Sys.getenv("PEER_LIB")
here <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                                value = TRUE))), "..", "lib", "random-networks.R"))
one <- function(n, who) {
  run <- switch(who,
    pcalg = 'suppressPackageStartupMessages(library(pcalg, lib.loc = Sys.getenv("PEER_LIB")))
      fit <- pcalg::ges(new("GaussL0penObsScore", d), phase = c("forward", "backward", "turning"), iterate = TRUE)
      a <- as(fit$essgraph, "matrix") != 0',
    bic = 'a <- adjacency(ges(d, score = "bic", faithful = TRUE, threads = 1)) != 0',
    ebic = 'a <- adjacency(ges(d, score = "ebic", faithful = TRUE, threads = 1)) != 0',
    pc = 'a <- adjacency(pc_stable(d, test = "zf", alpha = 1e-4, max_sx = 2, threads = 1)) != 0',
    "pcalg-pc" = 'suppressPackageStartupMessages(library(pcalg, lib.loc = Sys.getenv("PEER_LIB")))
      fit <- pcalg::pc(list(C = cor(d), n = nrow(d)), pcalg::gaussCItest, alpha = 1e-4, labels = names(d),
                       skel.method = "stable", m.max = 2)
      a <- as(fit@graph, "matrix") != 0')
  code <- sprintf('
    suppressPackageStartupMessages(library(Tarnwick))
    source("%s")
    g <- random_gaussian(%d, 1000)
    d <- g$data
    t <- system.time({ %s })[["elapsed"]]
    w <- which(a | t(a), arr.ind = TRUE)
    w <- w[w[, 1] < w[, 2], , drop = FALSE]
    key <- function(a, b) paste(pmin(a, b), pmax(a, b))
    found <- key(w[, 1], w[, 2])
    truth <- unique(key(g$from, g$to))
    cat("RESULT", t, mean(found %%in%% truth), mean(truth %%in%% found), "\\n")', here, n, run)
  out <- suppressWarnings(system2("timeout", c(limit, file.path(R.home("bin"), "Rscript"), "-e",
                                               shQuote(code)), stdout = TRUE, stderr = FALSE))
  line <- grep("^RESULT", out, value = TRUE)
  v <- if (length(line)) as.numeric(strsplit(trimws(sub("RESULT", "", line)), " +")[[1]]) else rep(NA, 3)
  row <- data.frame(nodes = n, learner = c(pcalg = "pcalg ges (BIC)", bic = "ges (faithful, bic)",
                                           ebic = "ges (faithful, ebic)",
                                           pc = "pc_stable (zf, alpha 1e-4, max_sx 2)",
                                           "pcalg-pc" = "pcalg pc (stable, alpha 1e-4, m.max 2)")[[who]],
                    seconds = v[1], precision = v[2], recall = v[3])
  print(row, row.names = FALSE)
  row
}
who <- strsplit(Sys.getenv("SCALE_WHO", "bic,ebic,pcalg,pc,pcalg-pc"), ",")[[1]]
rows <- list()
for (n in sizes) for (w in who) rows[[length(rows) + 1]] <- one(n, w)
res <- do.call(rbind, rows)
file <- file.path(out_dir, "scale-peers.csv")
if (file.exists(file)) {
  old <- utils::read.csv(file)
  res <- rbind(old[!paste(old$nodes, old$learner) %in% paste(res$nodes, res$learner), ], res)
  res <- res[order(res$nodes, res$learner), ]
}
utils::write.csv(res, file, row.names = FALSE)
