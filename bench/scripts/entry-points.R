# Times every entry point against what an R user would write instead in
# vectorised base R, and against a floor: a compiled loop that touches the
# same bytes once with no logic. Prints a table and writes a plot.
#   Rscript bench/scripts/entry-points.R [out-dir]
suppressPackageStartupMessages({
  library(Tarnwick)
  library(bench)
  library(Rcpp)
})
out_dir <- if (length(commandArgs(TRUE))) commandArgs(TRUE)[1] else "bench/results"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
set.seed(42)

cppFunction('
// One streaming read of a matrix and one write of a k x 2 result.
NumericMatrix floor_scan(NumericMatrix a, int k) {
  const double* p = a.begin();
  const R_xlen_t cells = Rf_xlength(a);
  double acc[4] = {0, 0, 0, 0};
  R_xlen_t i = 0;
  for (; i + 4 <= cells; i += 4)
    for (int u = 0; u < 4; ++u) acc[u] += p[i + u];
  for (; i < cells; ++i) acc[0] += p[i];
  NumericMatrix out(Rcpp::no_init(k, 2));
  double* o = out.begin();
  for (R_xlen_t i = 0; i < 2 * (R_xlen_t)k; ++i) o[i] = acc[0] + acc[1] + acc[2] + acc[3];
  return out;
}')
cppFunction('
// One copy of each of the first k elements of a list of matrices.
List floor_copy(List m, int k) {
  List out(k);
  for (int i = 0; i < k; ++i) {
    SEXP e = m[i];
    SEXP c = PROTECT(Rf_allocVector(REALSXP, Rf_xlength(e)));
    std::copy(REAL(e), REAL(e) + Rf_xlength(e), REAL(c));
    out[i] = c;
    UNPROTECT(1);
  }
  return out;
}')
cppFunction('
// One read of every cell of every element of a list.
double floor_read(List m) {
  double acc[4] = {0, 0, 0, 0};
  for (R_xlen_t i = 0; i < m.size(); ++i) {
    SEXP e = m[i];
    const double* p = REAL(e);
    const R_xlen_t cells = Rf_xlength(e);
    R_xlen_t j = 0;
    for (; j + 4 <= cells; j += 4)
      for (int u = 0; u < 4; ++u) acc[u] += p[j + u];
    for (; j < cells; ++j) acc[0] += p[j];
  }
  return acc[0] + acc[1] + acc[2] + acc[3];
}')

# What an R user would write: which() over the cell tests, in row order.
in_row_order <- function(w) {
  w <- w[w[, 1] != w[, 2], , drop = FALSE]
  w <- w[order(w[, 1], w[, 2]), , drop = FALSE] - 1
  storage.mode(w) <- "double"
  dimnames(w) <- NULL
  w
}
base_impossible <- function(a) in_row_order(which(a == 0, arr.ind = TRUE))
base_add <- function(a, imp) {
  a[imp + 1] <- 1
  in_row_order(which(a == 0 & t(a) == 0, arr.ind = TRUE))
}
base_delete <- function(a) in_row_order(which(a == 1 & t(a) == 0, arr.ind = TRUE))
base_invert <- function(a, imp) {
  a[imp + 1] <- 0
  in_row_order(which(a == 1 & t(a) == 0, arr.ind = TRUE))
}
base_after <- function(value) {
  function(m, arcs) lapply(seq_len(nrow(arcs)), function(i) {
    x <- m[[i]]
    x[arcs[i, 1] + 1, arcs[i, 2] + 1] <- value
    x
  })
}
base_after_invert <- function(m, arcs) lapply(seq_len(nrow(arcs)), function(i) {
  x <- m[[i]]
  x[arcs[i, 1] + 1, arcs[i, 2] + 1] <- 0
  x[arcs[i, 2] + 1, arcs[i, 1] + 1] <- 1
  x
})
base_compare <- function(m, ref) {
  sums <- colSums(ref)
  out <- t(vapply(m, function(x) as.double(colSums(x) == sums), numeric(ncol(ref))))
  dim(out) <- c(length(m), ncol(ref))
  out
}

random_dag <- function(n, parents = 2) {
  a <- matrix(0, n, n)
  a[upper.tri(a)] <- rbinom(n * (n - 1) / 2, 1, min(1, 2 * parents / (n - 1)))
  o <- sample(n)
  a[o, o]
}
dense <- function(n) matrix(rbinom(n * n, 1, 0.5) + 0, n, n)
random_pairs <- function(n, k) {
  p <- cbind(sample(n, k, TRUE), sample(n, k, TRUE)) - 1
  storage.mode(p) <- "double"
  p[p[, 1] != p[, 2], , drop = FALSE]
}

# Median wall time of each function over repeated runs, one function at a
# time after a warm-up run, with a full garbage collection before every
# run so that none pays for another's garbage. (Taking the functions in
# turns would make each pay for the heap the one before it left.)
median_times <- function(fs) {
  vapply(fs, function(f) {
    invisible(gc(full = TRUE))
    once <- bench::bench_time(f())[["real"]]
    reps <- max(5, min(40, ceiling(0.5 / once)))
    t <- numeric(reps)
    for (r in seq_len(reps)) {
      invisible(gc(full = TRUE))
      t0 <- bench::hires_time()
      f()
      t[r] <- bench::hires_time() - t0
    }
    median(t)
  }, 0)
}

rows <- list()
time_three <- function(entry, input, size, impl, base, floor, work_bytes = 0) {
  stopifnot(identical(impl(), base()))  # the same result, or no comparison
  t <- setNames(median_times(list(impl, base, floor)), c("impl", "base", "floor"))
  mem <- as.numeric(bench::bench_memory(impl())$mem_alloc)
  rows[[length(rows) + 1]] <<- data.frame(
    entry = entry, input = input, n = size, median_s = t[["impl"]],
    floor_s = t[["floor"]], base_s = t[["base"]],
    floor_impl = t[["floor"]] / t[["impl"]], base_impl = t[["base"]] / t[["impl"]],
    r_alloc_MB = mem / 2^20, work_MB = work_bytes / 2^20)
  cat(sprintf("%-28s %-7s n=%-5d %9.3g s  floor/impl %5.2f  base/impl %7.1f\n", entry, input,
              size, t[["impl"]], t[["floor"]] / t[["impl"]], t[["base"]] / t[["impl"]]))
}
# The bit mask a scan keeps besides its result: one bit per cell.
mask_bytes <- function(a) nrow(a) * ceiling(ncol(a) / 64) * 8

scans <- list(
  what_is_impossible_bn = list(impl = function(a, imp) what_is_impossible_bn(a),
                               base = function(a, imp) base_impossible(a)),
  what_to_add_bn = list(impl = what_to_add_bn, base = base_add),
  what_to_delete_bn = list(impl = function(a, imp) what_to_delete_bn(a),
                           base = function(a, imp) base_delete(a)),
  what_to_invert_bn = list(impl = what_to_invert_bn, base = base_invert)
)
for (n in c(200, 1000, 3000)) {
  for (kind in c("sparse", "dense")) {
    a <- if (kind == "sparse") random_dag(n) else dense(n)
    imp <- random_pairs(n, n)
    w <- mask_bytes(a)
    for (entry in names(scans)) {
      impl <- scans[[entry]]$impl
      base <- scans[[entry]]$base
      k <- nrow(impl(a, imp))
      time_three(entry, kind, n, function() impl(a, imp), function() base(a, imp),
                 function() floor_scan(a, k), w)
    }
  }
}

for (n in c(20, 100)) {
  dag <- random_dag(n)
  add <- what_to_add_bn(dag, matrix(0, 0, 2))
  k <- nrow(add)
  mats <- rep(list(dag), k)
  input <- sprintf("k=%d", k)  # every addable neighbour
  time_three("mat_after_what_to_add_bn", input, n, function() mat_after_what_to_add_bn(mats, add),
             function() base_after(1)(mats, add), function() floor_copy(mats, k))
  time_three("mat_after_what_to_delete_bn", input, n, function() mat_after_what_to_delete_bn(mats, add),
             function() base_after(0)(mats, add), function() floor_copy(mats, k))
  time_three("mat_after_what_to_invert_bn", input, n, function() mat_after_what_to_invert_bn(mats, add),
             function() base_after_invert(mats, add), function() floor_copy(mats, k))
  neighbours <- mat_after_what_to_add_bn(mats, add)
  time_three("CompareColumns", input, n, function() CompareColumns(neighbours, dag),
             function() base_compare(neighbours, dag), function() floor_read(neighbours), 16 * n)
  rm(mats, neighbours)
  invisible(gc())
}

results <- do.call(rbind, rows)
rownames(results) <- NULL
cat("\n")
shown <- transform(results, median_ms = signif(median_s * 1e3, 3), floor_impl = round(floor_impl, 2),
                   base_impl = round(base_impl, 1), r_alloc_MB = round(r_alloc_MB, 3),
                   work_MB = round(work_MB, 3))
print(shown[, c("entry", "input", "n", "median_ms", "floor_impl", "base_impl", "r_alloc_MB", "work_MB")],
      row.names = FALSE)
utils::write.csv(results, file.path(out_dir, "entry-points.csv"), row.names = FALSE)

png(file.path(out_dir, "entry-points.png"), width = 1600, height = 850, res = 110)
par(mfrow = c(2, 4), mar = c(4, 4, 2.5, 1))
for (e in unique(results$entry)) {
  r <- results[results$entry == e, ]
  r <- r[order(r$input, r$n), ]
  ylim <- range(c(r$median_s, r$floor_s, r$base_s))
  plot(NA, log = "xy", xlim = range(r$n), ylim = ylim, xlab = "n (nodes)", ylab = "median time (s)",
       main = e, cex.main = 0.95)
  # Scans have a sparse and a dense series; the lists one series of sizes.
  series <- if (all(r$input %in% c("sparse", "dense"))) r$input else rep("neighbours", nrow(r))
  for (input in unique(series)) {
    s <- r[series == input, ]
    lty <- if (input == "dense") 2 else 1
    lines(s$n, s$median_s, type = "b", col = "black", lty = lty, pch = 19)
    lines(s$n, s$floor_s, type = "b", col = "steelblue", lty = lty, pch = 1)
    lines(s$n, s$base_s, type = "b", col = "firebrick", lty = lty, pch = 2)
  }
  if (e == results$entry[1]) {
    legend("topleft", c("Tarnwick", "floor", "base R", "sparse DAG (solid)", "dense (dashed)"),
           col = c("black", "steelblue", "firebrick", "grey40", "grey40"), lty = c(1, 1, 1, 1, 2),
           pch = c(19, 1, 2, NA, NA), bty = "n", cex = 0.8)
  }
}
invisible(dev.off())
cat("\nwrote", file.path(out_dir, "entry-points.csv"), "and", file.path(out_dir, "entry-points.png"), "\n")
