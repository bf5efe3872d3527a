# Peak memory of one search, each in a fresh R process: the resident size
# with the data loaded, and the peak during hill_climb() above it.
#   Rscript bench/scripts/memory.R [out-dir]
out_dir <- if (length(commandArgs(TRUE))) commandArgs(TRUE)[1] else "bench/results"
one <- function(name, N) {
  code <- sprintf('
    suppressPackageStartupMessages(library(Tarnwick))
    net <- read_bif(system.file("extdata", "%s.bif.gz", package = "Tarnwick"))
    d <- sample_network(net, %d, seed = 2026)
    rm(net); invisible(gc(full = TRUE))
    kb <- function(field) as.numeric(gsub("[^0-9]", "", grep(field, readLines("/proc/self/status"), value = TRUE)))
    cat("5", file = "/proc/self/clear_refs")
    before <- kb("^VmRSS")
    t <- system.time(fit <- hill_climb(d, progress = FALSE))[["elapsed"]]
    cat(before / 1024, kb("^VmHWM") / 1024, t, sum(fit$adjacency), "\\n")', name, N)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)
  v <- as.numeric(strsplit(trimws(out[length(out)]), " ")[[1]])
  data.frame(network = name, N = N, data_loaded_mb = round(v[1]), search_peak_mb = round(v[2]),
             search_extra_mb = round(v[2] - v[1]), seconds = v[3], arcs = v[4])
}
res <- do.call(rbind, Map(one, c("andes", "pigs", "link"), c(10000, 10000, 10000)))
print(res, row.names = FALSE)
utils::write.csv(res, file.path(out_dir, "memory.csv"), row.names = FALSE)
