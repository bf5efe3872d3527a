# Interrupt latency of each long-running family: every case would run for
# many seconds; it is stopped by setTimeLimit(elapsed = LIMIT) and must end
# with an error soon after, at each thread count.
#   Rscript tools/interrupt-probe.R [limit] [threads...]
suppressPackageStartupMessages(library(Tarnwick))
args <- commandArgs(TRUE)
limit <- if (length(args)) as.numeric(args[1]) else 0.5
threads <- if (length(args) > 1) as.integer(args[-1]) else c(1L, 2L, 4L)
net <- function(name) read_bif(system.file("extdata", paste0(name, ".bif.gz"), package = "Tarnwick"))
alarm <- net("alarm")
andes <- net("andes")
big <- sample_network(andes, 200000, seed = 1)
holes <- sample_network(alarm, 200000, seed = 2)
set.seed(3)
for (v in names(holes)) holes[[v]][runif(nrow(holes)) < 0.3] <- NA
rows <- sample_network(alarm, 2000, seed = 4)
cases <- list(
  sample_network = function(t) sample_network(alarm, 1.5e7, seed = 1, threads = t),
  query_lw = function(t) query(alarm, "HYPOVOLEMIA", list(CVP = "LOW"), method = "lw", n = 3e8,
                               seed = 1, threads = t),
  predict_lw = function(t) predict(alarm, rows, "HYPOVOLEMIA", method = "lw", n = 2e6, seed = 1,
                                   threads = t),
  impute_exact = function(t) impute(alarm, holes, threads = t),
  mmpc = function(t) mmpc(big, threads = t),
  pc_stable = function(t) pc_stable(big, threads = t),
  hill_climb = function(t) hill_climb(big, threads = t),
  structural_em = function(t) hill_climb(holes, missing = "em", threads = t)
)
for (name in names(cases)) for (t in threads) {
  start <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = limit, transient = TRUE)
  outcome <- tryCatch({ cases[[name]](t); "returned" },
                      error = function(e) paste0(class(e)[1], ": ", conditionMessage(e)))
  setTimeLimit()
  late <- proc.time()[["elapsed"]] - start - limit
  cat(sprintf("%-15s threads %d  %6.2f s past the limit  %s\n", name, t, late, substr(outcome, 1, 60)))
}
