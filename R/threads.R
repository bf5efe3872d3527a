# How many threads a call uses: `threads` when given, else the option
# tarnwick.threads (default 1), which in a forked child (parallel's
# mclapply, a FORK cluster) counts as 1, since its parent's threads are
# not there and its siblings share the processors. Capped by the
# processors the process may run on and by OMP_THREAD_LIMIT.
thread_count <- function(threads = NULL) {
  asked <- !is.null(threads)
  if (!asked) threads <- getOption("tarnwick.threads", 1)
  if (!is.numeric(threads) || length(threads) != 1 || is.na(threads) || threads < 1 ||
      threads != round(threads))
    abort("`threads` must be a whole number, 1 or more")
  if (!asked && forked()) threads <- 1
  limit <- suppressWarnings(as.integer(Sys.getenv("OMP_THREAD_LIMIT", "")))
  if (!is.na(limit) && limit >= 1) threads <- min(threads, limit)
  as.integer(min(threads, usable_cores()))
}

# The processors this process may run on, read once a session (its
# affinity mask, where the system has one).
usable_cores <- local({
  cores <- NULL
  function() {
    if (is.null(cores)) cores <<- native("tarnwick_cores")
    cores
  }
})

forked <- function() native("tarnwick_forked")

# Threads the package keeps running between calls (for tests).
kept_threads <- function() native("tarnwick_kept_threads")
