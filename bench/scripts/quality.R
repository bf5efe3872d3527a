# Structure quality of every learner, the package's and the peers', on the
# same records: the benchmark networks (alarm, insurance, hailfinder at N =
# 20,000; hepar2, child, andes at N = 10,000) and random linear-Gaussian
# networks (100, 200 and 1,000 nodes, about one parent a node, weights
# 0.5-1 of either sign, N = 2,000, seeds 1-5). Columns are in random
# order, as learners can profit when the causal order is the column order.
# Each learner runs in its own R process, one thread: time, SHD to the
# true CPDAG (counted on the pairs, so that a result that is no class
# counts too), the BIC of the result (of a consistent extension for a
# class), and whether the result is a class some DAG has (bnlearn's
# cextend() as the judge). A peer learner that does not finish within the
# time limit on a case is not run on the other seeds of that size.
# One line per run in quality.csv; quality.png plots SHD against time.
#   Rscript bench/scripts/quality.R PEER_LIB [out-dir] [limit-seconds] [workers] [packages]
# (PEER_LIB holds bnlearn and pcalg.) `packages` (comma-separated, such as
# "tarnwick" or "tarnwick:ges,pcalg:ges") runs only those packages or
# learners, replacing their rows in an existing quality.csv; the
# environment variable QUALITY_GROUPS (a regular expression, such as
# "^gaussian (100|200)$") keeps only the matching groups of cases. Internally, with --run, one learner
# on one case:  Rscript bench/scripts/quality.R --run PEER_LIB CASE.rds LEARNER
args <- commandArgs(TRUE)

learners <- list(
  tarnwick = c("hill_climb", "hill_climb_ebic", "tabu_search", "ges", "ges_ebic", "pc_stable",
               "mmhc", "mmpc_ges"),
  bnlearn = c("hc", "tabu", "pc.stable", "mmhc", "h2pc"),
  pcalg = c("ges", "pc"))

# Differences over the pairs: none, one way, the other way, undirected.
pair_shd <- function(x, y) {
  state <- function(m) {
    m <- m != 0
    ifelse(m & t(m), 3, ifelse(m, 1, ifelse(t(m), 2, 0)))
  }
  u <- upper.tri(x)
  sum(state(x)[u] != state(y)[u])
}

if (identical(args[1], "--run")) {
  peer_lib <- args[2]
  case <- readRDS(args[3])
  who <- strsplit(args[4], ":", fixed = TRUE)[[1]]
  suppressPackageStartupMessages(library(Tarnwick))
  d <- case$data
  gaussian <- is.numeric(d[[1]])
  test <- if (gaussian) "zf" else "mi"
  alpha <- if (gaussian) 0.01 else 0.05
  nodes <- names(d)
  as_matrix <- function(m) {
    m <- (m != 0) * 1
    dimnames(m) <- list(nodes, nodes)
    m
  }
  run <- switch(who[1], tarnwick = switch(who[2],
    hill_climb = function() adjacency(hill_climb(d)),
    hill_climb_ebic = function() adjacency(hill_climb(d, score = "ebic")),
    tabu_search = function() adjacency(tabu_search(d)),
    ges = function() adjacency(ges(d)),
    ges_ebic = function() adjacency(ges(d, score = "ebic")),
    pc_stable = function() adjacency(pc_stable(d, test = test, alpha = alpha)),
    mmhc = function() adjacency(mmhc(d, restrict_args = list(test = test, alpha = alpha))),
    mmpc_ges = function() adjacency(ges(d, candidates = mmpc(d, test = test, alpha = alpha,
                                                             symmetry = "or")))),
  bnlearn = {
    suppressPackageStartupMessages(library(bnlearn, lib.loc = peer_lib))
    bt <- if (gaussian) "zf" else "mi"
    switch(who[2],
      hc = function() bnlearn::amat(bnlearn::hc(d)),
      tabu = function() bnlearn::amat(bnlearn::tabu(d)),
      pc.stable = function() bnlearn::amat(bnlearn::pc.stable(d, test = bt, alpha = alpha)),
      mmhc = function() bnlearn::amat(bnlearn::mmhc(d, restrict.args = list(test = bt, alpha = alpha))),
      h2pc = function() bnlearn::amat(bnlearn::h2pc(d, restrict.args = list(test = bt, alpha = alpha))))
  },
  pcalg = {
    suppressPackageStartupMessages(library(pcalg, lib.loc = peer_lib))
    switch(who[2],
      ges = function() {
        if (!gaussian) return(NULL)
        g <- pcalg::ges(new("GaussL0penObsScore", d), phase = c("forward", "backward", "turning"),
                        iterate = TRUE)
        as(g$essgraph, "matrix")
      },
      pc = function() {
        if (gaussian) {
          suff <- list(C = stats::cor(d), n = nrow(d))
          test_fun <- pcalg::gaussCItest
        } else {
          codes <- vapply(d, function(x) as.integer(x) - 1L, integer(nrow(d)))
          suff <- list(dm = codes, nlev = vapply(d, nlevels, 1L), adaptDF = FALSE)
          test_fun <- pcalg::disCItest
        }
        as(pcalg::pc(suff, indepTest = test_fun, alpha = alpha, labels = nodes,
                     skel.method = "stable", u2pd = "relaxed")@graph, "matrix")
      })
  })
  gc()
  t <- system.time(m <- suppressWarnings(run()))[["elapsed"]]
  if (is.null(m)) quit(status = 3)
  m <- as_matrix(m)
  # The BIC of the result: of a consistent extension for a class.
  ext <- suppressWarnings(tryCatch(consistent_dag(m), error = function(e) NULL))
  bic <- if (is.null(ext)) NA else network_score(ext, d, score = "bic")
  is_class <- tryCatch({
    suppressPackageStartupMessages(library(bnlearn, lib.loc = peer_lib))
    g <- bnlearn::empty.graph(nodes)
    bnlearn::amat(g) <- m
    bnlearn::cextend(g)
    TRUE
  }, error = function(e) FALSE)
  cat(sprintf("RESULT,%.4f,%d,%.4f,%s,%d\n", t, pair_shd(m, case$truth), bic, is_class, sum(m != 0 & t(m) == 0) + sum(m != 0 & t(m) != 0) / 2))
  quit(status = 0)
}

peer_lib <- args[1]
out_dir <- if (length(args) >= 2) args[2] else "bench/results"
limit <- if (length(args) >= 3) as.numeric(args[3]) else 600
workers <- if (length(args) >= 4) as.integer(args[4]) else 3L
only <- if (length(args) >= 5) strsplit(args[5], ",", fixed = TRUE)[[1]] else names(learners)
groups <- Sys.getenv("QUALITY_GROUPS", ".")
suppressPackageStartupMessages(library(Tarnwick))
source("bench/lib/plots.R")
work <- tempfile("quality")
dir.create(work)

# The cases, each saved once: data and the true CPDAG over their columns.
cases <- list()
add_case <- function(name, group, truth_dag, d) {
  truth <- cpdag(truth_dag[names(d), names(d)])
  file <- file.path(work, paste0(name, ".rds"))
  saveRDS(list(data = d, truth = truth), file)
  cases[[length(cases) + 1]] <<- data.frame(case = name, group = group, nodes = ncol(d),
                                            N = nrow(d), file = file, stringsAsFactors = FALSE)
}
for (net in c("alarm", "insurance", "hailfinder", "hepar2", "child", "andes")) {
  x <- read_bif(system.file("extdata", paste0(net, ".bif.gz"), package = "Tarnwick"))
  N <- if (net %in% c("alarm", "insurance", "hailfinder")) 20000 else 10000
  d <- sample_network(x, N, seed = 2026)
  set.seed(7)
  add_case(net, net, adjacency(x), d[, sample(ncol(d))])
}
for (p in c(100L, 200L, 1000L)) for (seed in 1:5) {
  set.seed(seed)
  a <- matrix(0, p, p, dimnames = list(paste0("V", 1:p), paste0("V", 1:p)))
  for (j in 2:p) {
    k <- min(j - 1, rpois(1, 1))
    if (k) a[sample(j - 1, k), j] <- 1
  }
  w <- a * matrix(runif(p * p, 0.5, 1) * sample(c(-1, 1), p * p, TRUE), p)
  N <- 2000
  x <- matrix(0, N, p, dimnames = list(NULL, rownames(a)))
  for (j in 1:p) x[, j] <- x %*% w[, j] + rnorm(N)
  add_case(sprintf("gaussian%d_%d", p, seed), sprintf("gaussian %d", p), a,
           as.data.frame(x[, sample(p)]))
}
cases <- do.call(rbind, cases)

runs <- do.call(rbind, lapply(names(learners), function(pkg)
  data.frame(package = pkg, learner = learners[[pkg]], stringsAsFactors = FALSE)))
chosen <- function(package, learner) package %in% only | paste0(package, ":", learner) %in% only
runs <- runs[chosen(runs$package, runs$learner), ]
cases <- cases[grepl(groups, cases$group), ]
runs <- merge(cases, runs)
runs <- runs[!(runs$package == "pcalg" & runs$learner == "ges" & !startsWith(runs$group, "gaussian")), ]
runs <- runs[order(runs$group, runs$case, runs$package, runs$learner), ]

# Runs of one (group, package, learner) go in seed order on one worker,
# so that one that does not finish stops the rest of its group.
chains <- split(seq_len(nrow(runs)), paste(runs$group, runs$package, runs$learner))
one <- function(idx) {
  out <- list()
  for (i in idx) {
    r <- runs[i, ]
    res <- suppressWarnings(system2("timeout", c(limit, "Rscript", "bench/scripts/quality.R", "--run",
                                                 peer_lib, r$file, paste0(r$package, ":", r$learner)),
                                    stdout = TRUE, stderr = FALSE))
    line <- grep("^RESULT,", res, value = TRUE)
    row <- r[c("case", "group", "nodes", "N", "package", "learner")]
    if (length(line)) {
      v <- strsplit(line, ",")[[1]]
      row$seconds <- as.numeric(v[2])
      row$shd <- as.integer(v[3])
      row$bic <- as.numeric(v[4])
      row$class <- as.logical(v[5])
      row$edges <- as.integer(v[6])
    } else {
      row$seconds <- NA
      row$shd <- NA
      row$bic <- NA
      row$class <- NA
      row$edges <- NA
    }
    out[[length(out) + 1]] <- row
    cat(paste(unlist(row), collapse = " "), "\n")
    if (!length(line)) break
  }
  do.call(rbind, out)
}
results <- do.call(rbind, parallel::mclapply(chains, one, mc.cores = workers,
                                            mc.preschedule = FALSE))
csv <- file.path(out_dir, "quality.csv")
if ((!setequal(only, names(learners)) || groups != ".") && file.exists(csv)) {
  kept <- utils::read.csv(csv, stringsAsFactors = FALSE)
  replaced <- chosen(kept$package, kept$learner) & grepl(groups, kept$group)
  results <- rbind(kept[!replaced, ], results)
  results <- results[order(results$group, results$case, results$package, results$learner), ]
}
utils::write.csv(results, file.path(out_dir, "quality.csv"), row.names = FALSE)
plot_quality(results, file.path(out_dir, "quality.png"))
