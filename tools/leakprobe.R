# Memory growth over many calls: after a warm-up, every failure kind is
# called 1e5 times and every entry point succeeds 1e4 times; R's cell count
# per call must stay at or below 0.01 and the resident size within 2 MB.
# Exits 1 if any kind grows.
library(Tarnwick)

m <- matrix(0, 6, 6)
m[1, 2] <- m[2, 3] <- 1
arc <- rbind(c(0, 2), c(3, 4))
none <- matrix(0, 0, 2)
neighbours <- mat_after_what_to_add_bn(list(m, m), arc)

failures <- list(
  not_compatible = function() what_is_impossible_bn("a"),
  not_a_matrix = function() what_to_add_bn(m, 1:3),
  as_list = function() CompareColumns(new("externalptr"), m),
  element_type = function() mat_after_what_to_add_bn(list(m, "a"), arc),
  element_shape = function() CompareColumns(list(m, 1:36), m),
  not_square = function() what_to_invert_bn(matrix(0, 6, 7), none),
  one_column = function() what_to_add_bn(m, matrix(0, 2, 1)),
  impossible_index = function() what_to_invert_bn(m, rbind(c(0, 6))),
  arcs_index = function() mat_after_what_to_invert_bn(list(m, m), rbind(c(0, 1), c(NaN, 1))),
  short_list = function() mat_after_what_to_delete_bn(list(m), arc),
  larger_element = function() CompareColumns(list(m, matrix(0, 7, 6)), m)
)
successes <- list(
  what_is_impossible_bn = function() what_is_impossible_bn(m),
  what_to_add_bn = function() what_to_add_bn(m, arc),
  what_to_delete_bn = function() what_to_delete_bn(m),
  what_to_invert_bn = function() what_to_invert_bn(m, arc),
  mat_after_what_to_add_bn = function() mat_after_what_to_add_bn(list(m, m), arc),
  mat_after_what_to_delete_bn = function() mat_after_what_to_delete_bn(list(m, m), arc),
  mat_after_what_to_invert_bn = function() mat_after_what_to_invert_bn(list(m, m), arc),
  CompareColumns = function() CompareColumns(neighbours, m)
)

rss_mb <- function() {
  s <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", s)) / 1024
}
cells <- function() {
  g <- gc(full = TRUE)
  g[1, 1] + g[2, 1]
}
probe <- function(kind, call, n) {
  f <- function() tryCatch(call(), error = function(e) conditionMessage(e))
  # R's heap and malloc's arenas step up once, also after the first full
  # gc(): absorb that before measuring.
  for (i in seq_len(n / 2)) f()
  invisible(gc(full = TRUE))
  for (i in seq_len(n / 2)) f()
  c0 <- cells()
  r0 <- rss_mb()
  t0 <- proc.time()[["elapsed"]]
  for (i in seq_len(n)) f()
  data.frame(kind = kind, calls = n,
             cells = cells() - c0,
             dRSS_MB = round(rss_mb() - r0, 2),
             us_per_call = round(1e6 * (proc.time()[["elapsed"]] - t0) / n, 1))
}

for (name in names(failures)) {
  if (!inherits(tryCatch(failures[[name]](), error = identity), "error"))
    stop("failure kind ", name, " did not fail")
}
# The cells that measuring itself leaves live are the same for any call:
# a probe of a call that does nothing tells how many to take off.
measure <- function(calls, n) {
  res <- do.call(rbind, Map(probe, names(calls), calls, n))
  base <- probe("nothing", function() NULL, n)$cells
  res$cells_per_call <- round((res$cells - base) / n, 4)
  res$cells <- NULL
  res
}
# The search: failures thrown deep inside it (a cyclic start, a progress
# function that fails, an interrupt-like time limit), and whole searches.
d <- asia_sample(200, seed = 1)
settings <- list(score = "bic", iss = 1, forbidden = matrix(0, 0, 2), required = matrix(0, 0, 2),
                 start = rbind(c(0, 1), c(1, 0)), max_parents = Inf, max_steps = Inf, tabu = 0,
                 max_tabu = 0, restarts = 0, perturb = 1, seed = 1, threads = 2, progress = NULL,
                 rows = NULL, candidates = NULL)
search <- function(s) .Call("tarnwick_search", d, rep(2L, 8), names(d), s, PACKAGE = "Tarnwick")
searches <- list(
  cyclic_start = function() search(settings),
  failing_progress = function() search(modifyList(settings, list(
    start = matrix(0, 0, 2), progress = function(...) stop("stop here")))),
  bad_rows = function() search(modifyList(settings, list(start = matrix(0, 0, 2), rows = 0L)))
)
for (name in names(searches)) {
  if (!inherits(tryCatch(searches[[name]](), error = identity), "error"))
    stop("failure kind ", name, " did not fail")
}
# The fitted network: fitting, exact and weighted queries, and their
# failures (a code outside its levels, evidence of probability zero).
net <- asia_network()
bad_codes <- d
bad_codes$tub <- structure(c(0L, as.integer(d$tub)[-1]), levels = levels(d$tub), class = "factor")
models <- list(
  bad_code = function() fit_network(hill_climb(d), bad_codes),
  impossible_evidence = function() query(net, "lung", list(tub = "yes", either = "no")),
  impossible_weighted = function() query(net, "lung", list(tub = "yes", either = "no"),
                                         method = "lw", n = 100, seed = 1),
  # More records than can be drawn.
  too_many_records = function() sample_network(net, 1e15)
)
# An allocation R refuses once the network's tables are read into C++
# (alarm's, so that a leak of them would show in 300 calls; each refusal
# takes a while).
alarm <- read_bif(system.file("extdata", "alarm.bif.gz", package = "Tarnwick"))
refusals <- list(refused_allocation = function() sample_network(alarm, 2e11))
if (!inherits(tryCatch(refusals[[1]](), error = identity), "error"))
  stop("failure kind refused_allocation did not fail")
for (name in names(models)) {
  if (!inherits(tryCatch(models[[name]](), error = identity), "error"))
    stop("failure kind ", name, " did not fail")
}
models$fit <- function() fit_network(net, d)
models$query <- function() query(net, "lung", list(smoke = "yes", xray = "yes"))
models$weighted <- function() query(net, "lung", list(smoke = "yes"), method = "lw", n = 1000,
                                    seed = 1, threads = 2)
searches$hill_climb <- function() hill_climb(d, threads = 2, progress = FALSE)
searches$candidates <- function() hill_climb(d, candidates = list(lung = "smoke", either = c("lung", "tub")))
# Tests and the constraint learners, with a failure inside the tests (a
# conditioning variable outside the data).
searches$bad_test <- function() .Call("tarnwick_ci_test", d, rep(2L, 8), "mi", 0L, 1L, 9L,
                                      FALSE, PACKAGE = "Tarnwick")
searches$ci_test <- function() ci_test("smoke", "dysp", c("lung", "bronc"), d)
searches$pc_stable <- function() pc_stable(d, threads = 2)
searches$mmhc <- function() mmhc(d, restrict_args = list(threads = 2))
searches$gaussian <- function() hill_climb(data.frame(a = 1:20 + 0, b = sin(1:20), c = cos(1:20)),
                                           progress = FALSE)
# Incomplete and mixed data: searches, tests and exact imputation.
holey <- d
for (v in names(holey)) holey[[v]][seq(match(v, names(holey)), nrow(holey), by = 9)] <- NA
searches$available <- function() hill_climb(holey, missing = "available", threads = 2)
searches$available_pc <- function() pc_stable(holey, missing = "available", threads = 2)
models$impute <- function() impute(net, holey)
mixed <- data.frame(a = d$asia, x = as.integer(d$smoke) + sin(seq_len(nrow(d))),
                    y = cos(seq_len(nrow(d))) + as.integer(d$lung), b = d$tub)
searches$mixed <- function() hill_climb(mixed, threads = 2)
holey_mixed <- mixed
holey_mixed$x[seq(3, nrow(mixed), by = 7)] <- NA
holey_mixed$a[seq(5, nrow(mixed), by = 11)] <- NA
searches$mixed_available <- function() hill_climb(holey_mixed, missing = "available")
res <- rbind(measure(failures, 1e5), measure(successes, 1e4), measure(searches, 1500),
             measure(models, 1500), measure(refusals, 300))
print(res, row.names = FALSE)
bad <- res$cells_per_call > 0.01 | res$dRSS_MB > 2
if (any(bad)) {
  cat("growth in:", res$kind[bad], "\n")
  quit(status = 1)
}
cat("no growth\n")
