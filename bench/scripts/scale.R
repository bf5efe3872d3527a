# Learning at scale: random sparse networks (bench/lib/random-networks.R: about
# 1.5 parents a node, 2-4 levels) of 2,000 to 20,000 nodes, N = 10,000
# records, learned on one thread by max-min hill climbing (the candidate
# search) and, up to 5,000 nodes, by hill climbing over every pair. Each run
# in its own R process, which reads the records (drawn and saved by
# another process, so that drawing them leaves nothing behind): time, peak
# resident size and its part above the loaded data, arcs, and arcs of the
# true network found.
# Sizes written g10000 (and so on) are random linear-Gaussian networks
# instead (bench/lib/random-networks.R: about one parent a node, N = 1,000,
# each column standardised), learned by max-min parents and children
# (at most 3 conditioning variables) and hill climbing on the
# extended BIC over its candidates, at SCALE_ALPHA (0.01 unless set) on
# SCALE_THREADS threads (1 unless set): time, peak resident
# size, and adjacency precision and recall against the truth, into
# scale-gaussian.csv.
# Discrete runs take SCALE_RECORDS records (10,000 unless set) on
# SCALE_THREADS threads.
# Sizes written ges10000 learn the same Gaussian networks by greedy
# equivalence search with the heuristic of fast GES on the extended BIC,
# on SCALE_THREADS threads, into scale-ges.csv; sizes written pc10000 by
# PC-stable (SCALE_ALPHA, 0.001 unless set for these, at most 2
# conditioning variables), into scale-pc.csv; sizes written pcl10000 the
# same with lists (a blacklist of n random arcs, a whitelist of every
# 100th true arc), into scale-lists.csv.
#   Rscript bench/scripts/scale.R [out-dir] [sizes...]
args <- commandArgs(TRUE)
out_dir <- if (length(args) >= 1) args[1] else "bench/results"
sizes <- if (length(args) >= 2) args[-1] else c(2000, 5000, 10000, 20000)
ges_sizes <- as.integer(sub("^ges", "", grep("^ges", sizes, value = TRUE)))
pc_sizes <- as.integer(sub("^pc", "", grep("^pc[0-9]", sizes, value = TRUE)))
list_sizes <- as.integer(sub("^pcl", "", grep("^pcl", sizes, value = TRUE)))
gaussian_sizes <- as.integer(sub("^g", "", grep("^g[0-9]", sizes, value = TRUE)))
sizes <- as.integer(grep("^(g|pc)", sizes, value = TRUE, invert = TRUE))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "..", "lib", "plots.R"))
here <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                                value = TRUE))), "..", "lib", "random-networks.R"))
rscript <- function(code) system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                                  stdout = TRUE)
data_file <- function(n) file.path(tempdir(), sprintf("scale-%d.rds", n))
# Records of the discrete runs (SCALE_RECORDS, 10,000 unless set).
records <- as.integer(Sys.getenv("SCALE_RECORDS", "10000"))
draw <- function(n) {
  rscript(sprintf('
    suppressPackageStartupMessages(library(Tarnwick))
    source("%s")
    net <- random_network(%d, seed = 1)
    saveRDS(list(data = sample_network(net, %d, seed = 1), truth = arcs(net)),
            "%s", compress = FALSE)', here, n, records, data_file(n)))
}
one <- function(n, learner) {
  code <- sprintf('
    suppressPackageStartupMessages(library(Tarnwick))
    x <- readRDS("%s")
    d <- x$data
    truth <- x$truth
    rm(x); invisible(gc(full = TRUE))
    kb <- function(field) as.numeric(gsub("[^0-9]", "", grep(field, readLines("/proc/self/status"), value = TRUE)))
    before <- kb("^VmRSS")
    cat("5", file = "/proc/self/clear_refs")
    options(tarnwick.threads = %d)
    t <- system.time(fit <- if ("%s" == "mmhc") mmhc(d) else hill_climb(d))[["elapsed"]]
    ar <- arcs(fit)
    found <- paste(ar$from, ar$to) %%in%% paste(truth$from, truth$to)
    cat("RESULT", before / 1024, kb("^VmHWM") / 1024, t, nrow(ar), sum(found), nrow(truth), "\\n")',
    data_file(n), as.integer(Sys.getenv("SCALE_THREADS", "1")), learner)
  out <- rscript(code)
  v <- as.numeric(strsplit(trimws(sub("RESULT", "", grep("^RESULT", out, value = TRUE))), " +")[[1]])
  row <- data.frame(nodes = n, learner = learner, records = records,
                    threads = as.integer(Sys.getenv("SCALE_THREADS", "1")), seconds = v[3],
                    data_mb = round(v[1]),
                    peak_mb = round(v[2]), learning_mb = round(v[2] - v[1]), arcs = v[4],
                    true_arcs_found = v[5], true_arcs = v[6])
  print(row, row.names = FALSE)
  row
}
gaussian <- function(n, threads = as.integer(Sys.getenv("SCALE_THREADS", "1")),
                     alpha = as.numeric(Sys.getenv("SCALE_ALPHA", "0.01"))) {
  code <- sprintf('
    suppressPackageStartupMessages(library(Tarnwick))
    source("%s")
    g <- random_gaussian(%d, 1000)
    d <- g$data
    set.seed(2)
    nn <- names(d)
    white <- data.frame(from = nn[g$from], to = nn[g$to])[seq(1, length(g$from), by = 100), ]
    black <- data.frame(from = sample(nn, length(nn), TRUE), to = sample(nn, length(nn), TRUE))
    black <- black[black$from != black$to & !paste(black$from, black$to) %%in%% paste(white$from, white$to), ]
    kb <- function(field) as.numeric(gsub("[^0-9]", "", grep(field, readLines("/proc/self/status"), value = TRUE)))
    invisible(gc(full = TRUE))
    before <- kb("^VmRSS")
    cat("5", file = "/proc/self/clear_refs")
    t1 <- system.time(m <- mmpc(d, max_sx = 3, alpha = %g, threads = %d))[["elapsed"]]
    t2 <- system.time(fit <- hill_climb(d, candidates = m, score = "ebic", threads = %d))[["elapsed"]]
    ar <- arcs(fit)
    key <- function(a, b) paste(pmin(a, b), pmax(a, b))
    found <- unique(key(match(ar$from, names(d)), match(ar$to, names(d))))
    truth <- key(g$from, g$to)
    cat("RESULT", before / 1024, kb("^VmHWM") / 1024, t1, t2, length(found), mean(found %%in%% truth),
        mean(truth %%in%% found), length(truth), "\\n")', here, n, alpha, threads, threads)
  out <- rscript(code)
  v <- as.numeric(strsplit(trimws(sub("RESULT", "", grep("^RESULT", out, value = TRUE))), " +")[[1]])
  row <- data.frame(nodes = n, learner = "mmhc (ebic)", alpha = alpha, threads = threads,
                    mmpc_seconds = v[3], search_seconds = v[4], data_mb = round(v[1]),
                    peak_mb = round(v[2]), pairs = v[5], precision = v[6], recall = v[7],
                    true_pairs = v[8])
  print(row, row.names = FALSE)
  row
}
# An equivalence class learned from a random Gaussian network: `ges` with
# the faithful heuristic on the extended BIC, or `pc` (PC-stable at
# SCALE_ALPHA, at most 2 conditioning variables); the last column is the
# steps of ges, the tests of PC.
class_run <- function(n, learner = "ges", threads = as.integer(Sys.getenv("SCALE_THREADS", "1")),
                      alpha = as.numeric(Sys.getenv("SCALE_ALPHA", "0.001"))) {
  call <- if (learner == "ges") sprintf('ges(d, score = "ebic", faithful = TRUE, threads = %d)', threads) else
    sprintf("pc_stable(d, alpha = %g, max_sx = 2, threads = %d%s)", alpha, threads,
            if (learner == "pc-lists") ", blacklist = black, whitelist = white" else "")
  code <- sprintf('
    suppressPackageStartupMessages(library(Tarnwick))
    source("%s")
    g <- random_gaussian(%d, 1000)
    d <- g$data
    set.seed(2)
    nn <- names(d)
    white <- data.frame(from = nn[g$from], to = nn[g$to])[seq(1, length(g$from), by = 100), ]
    black <- data.frame(from = sample(nn, length(nn), TRUE), to = sample(nn, length(nn), TRUE))
    black <- black[black$from != black$to & !paste(black$from, black$to) %%in%% paste(white$from, white$to), ]
    kb <- function(field) as.numeric(gsub("[^0-9]", "", grep(field, readLines("/proc/self/status"), value = TRUE)))
    invisible(gc(full = TRUE))
    before <- kb("^VmRSS")
    cat("5", file = "/proc/self/clear_refs")
    t <- system.time(fit <- %s)[["elapsed"]]
    ar <- arcs(fit)
    key <- function(a, b) paste(pmin(a, b), pmax(a, b))
    found <- unique(key(match(ar$from, names(d)), match(ar$to, names(d))))
    truth <- key(g$from, g$to)
    cat("RESULT", before / 1024, kb("^VmHWM") / 1024, t, length(found), mean(found %%in%% truth),
        mean(truth %%in%% found), length(truth), if (is.null(fit$steps)) fit$tests else sum(fit$steps),
        "\\n")', here, n, call)
  out <- rscript(code)
  v <- as.numeric(strsplit(trimws(sub("RESULT", "", grep("^RESULT", out, value = TRUE))), " +")[[1]])
  row <- data.frame(nodes = n, learner = if (learner == "ges") "ges (faithful, ebic)" else
                      sprintf("pc_stable (alpha %g, max_sx 2%s)", alpha,
                              if (learner == "pc-lists") ", lists" else ""),
                    threads = threads, seconds = v[3], data_mb = round(v[1]), peak_mb = round(v[2]),
                    pairs = v[4], precision = v[5], recall = v[6], true_pairs = v[7], v[8])
  names(row)[11] <- if (learner == "ges") "steps" else "tests"
  print(row, row.names = FALSE)
  row
}
# Time and memory against the nodes, log-log, from the tables in out_dir:
# the discrete runs by learner, records and threads, and the equivalence
# search on Gaussian data.
scale_plot <- function(out_dir) {
  parts <- list()
  f <- file.path(out_dir, "scale.csv")
  if (file.exists(f)) {
    d <- utils::read.csv(f)
    d$series <- sprintf("%s, discrete, N = %s, %d thread%s",
                        ifelse(d$learner == "mmhc", "mmhc", "hill climbing, every pair"),
                        format(d$records, big.mark = ","), d$threads, ifelse(d$threads > 1, "s", ""))
    parts$d <- d[c("nodes", "seconds", "peak_mb", "series")]
  }
  for (f in file.path(out_dir, c("scale-ges.csv", "scale-pc.csv"))) {
    if (!file.exists(f)) next
    g <- utils::read.csv(f)
    g$series <- sprintf("%s, Gaussian, N = 1,000, %d thread%s",
                        sub("^ges$", "ges (faithful)", sub(" \\(.*", "", g$learner)), g$threads,
                        ifelse(g$threads > 1, "s", ""))
    parts[[f]] <- g[c("nodes", "seconds", "peak_mb", "series")]
  }
  if (length(parts)) plot_scale(do.call(rbind, parts), file.path(out_dir, "scale.png"))
}
if (length(ges_sizes)) {
  res <- do.call(rbind, lapply(ges_sizes, class_run))
  utils::write.csv(res, file.path(out_dir, "scale-ges.csv"), row.names = FALSE)
  scale_plot(out_dir)
}
if (length(pc_sizes)) {
  res <- do.call(rbind, lapply(pc_sizes, class_run, learner = "pc"))
  utils::write.csv(res, file.path(out_dir, "scale-pc.csv"), row.names = FALSE)
  scale_plot(out_dir)
}
if (length(list_sizes)) {
  res <- do.call(rbind, lapply(list_sizes, class_run, learner = "pc-lists"))
  utils::write.csv(res, file.path(out_dir, "scale-lists.csv"), row.names = FALSE)
}
if (length(gaussian_sizes)) {
  res <- do.call(rbind, lapply(gaussian_sizes, gaussian))
  utils::write.csv(res, file.path(out_dir, "scale-gaussian.csv"), row.names = FALSE)
}
if (!length(sizes)) quit(save = "no")
rows <- list()
for (n in sizes) {
  draw(n)
  rows[[length(rows) + 1]] <- one(n, "mmhc")
  if (n <= 5000) rows[[length(rows) + 1]] <- one(n, "hill_climb")
  unlink(data_file(n))
}
res <- do.call(rbind, rows)
utils::write.csv(res, file.path(out_dir, "scale.csv"), row.names = FALSE)
scale_plot(out_dir)
