# Conditional Gaussian networks side by side with bnlearn: hill climbing on
# records of random mixed networks (a third of the nodes continuous), one
# thread each. Each package runs in its own R process; one line per run
# appended to mixed.csv: nodes, records, package, seconds, BIC of the
# result (bic-cg, scored by Tarnwick), SHD to the true network.
#   Rscript bench/mixed.R PEER_LIB [out-dir]   (from the package root)
args <- commandArgs(TRUE)
peer_lib <- args[1]
out_dir <- if (length(args) >= 2) args[2] else "bench"
out <- file.path(out_dir, "mixed.csv")
cases <- data.frame(n = c(30, 60, 100), N = c(10000, 10000, 10000))

one <- function(n, N, who) {
  code <- sprintf('
    suppressPackageStartupMessages(library(Tarnwick))
    source("%s")
    x <- mixed_network_data(%d, %d, seed = %d)
    d <- x$data
    if ("%s" == "tarnwick") {
      t <- system.time(fit <- hill_climb(d, threads = 1))[["elapsed"]]
      a <- adjacency(fit)
    } else {
      suppressPackageStartupMessages(library(bnlearn, lib.loc = "%s"))
      t <- system.time(fit <- bnlearn::hc(d, score = "bic-cg"))[["elapsed"]]
      a <- bnlearn::amat(fit)
      a[] <- as.numeric(a)
    }
    cat(sprintf("RESULT,%%d,%%d,%%s,%%.3f,%%.3f,%%d\\n", %d, %d, "%s", t, network_score(d, a),
                Tarnwick::shd(a, x$truth)))',
    normalizePath("bench/mixed-networks.R"), n, N, 2026 + n, who, peer_lib, n, N, who)
  res <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                                  stdout = TRUE, stderr = FALSE))
  line <- grep("^RESULT,", res, value = TRUE)
  if (!length(line)) line <- sprintf("RESULT,%d,%d,%s,NA,NA,NA", n, N, who)
  cat(sub("^RESULT,", "", line), "\n", sep = "", file = out, append = TRUE)
  cat(line, "\n")
}

if (!interactive() && sys.nframe() == 0) {
  if (!file.exists(out)) cat("nodes,records,package,seconds,bic,shd\n", file = out)
  for (i in seq_len(nrow(cases))) for (who in c("tarnwick", "bnlearn")) one(cases$n[i], cases$N[i], who)
}
