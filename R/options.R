# The options of a search, completed and checked in one place for
# hill_climb(), tabu_search() and boot_strength(): the defaults live here.
# Checks that need the data (variable names, the score's kind) come later,
# in learn().
search_options <- function(score = "bic", blacklist = NULL, whitelist = NULL, start = NULL,
                           max_parents = Inf, max_steps = Inf, restarts = 0, perturb = 1,
                           iss = 1, gamma = 0.5, threads = NULL, progress = FALSE,
                           engine = c("compiled", "entry_points"), tabu = 0, max_tabu = tabu,
                           candidates = NULL, missing = c("error", "em", "available"),
                           iss_mu = 1, iss_w = NULL, nu = NULL, newdata = NULL) {
  if (identical(engine, "entry points")) {
    deprecated("engine = \"entry points\"", "engine = \"entry_points\"")
    engine <- "entry_points"
  }
  engine <- check_choice(engine)
  missing <- check_choice(missing)
  if (!is.character(score) || length(score) != 1 || is.na(score))
    abort("`score` must be one string")
  check_iss(iss)
  check_gamma(gamma)
  if (!is.numeric(max_parents) || length(max_parents) != 1 || is.na(max_parents) ||
      max_parents < 0 || (is.finite(max_parents) && max_parents != round(max_parents)))
    abort("`max_parents` must be a whole number, 0 or more, or Inf")
  check_steps(max_steps)
  check_count(restarts, "restarts", 0)
  check_count(perturb, "perturb", 1)
  check_count(tabu, "tabu", 0)
  check_count(max_tabu, "max_tabu", 0)
  # Checked here; counted where the search runs (a worker of a cluster, a
  # forked child), as the thread policy says.
  thread_count(threads)
  if (!is.function(progress) && !isTRUE(progress) && !isFALSE(progress))
    abort("`progress` must be TRUE, FALSE or a function")
  if (engine == "entry_points" && missing != "error")
    abort("the entry-point engine refuses missing values; use engine = \"compiled\"", kind = "unsupported")
  if (engine == "entry_points" &&
      (!is.null(whitelist) || !is.null(start) || !identical(max_parents, Inf) ||
       !identical(restarts, 0) || tabu > 0 || !is.null(candidates)))
    abort("the entry-point engine supports only `score`, `iss`, `blacklist` and `max_steps`; ",
         "use engine = \"compiled\" for `whitelist`, `start`, `max_parents`, `restarts`, ",
         "`candidates` and tabu search", kind = "unsupported")
  list(score = score, blacklist = blacklist, whitelist = whitelist, start = start,
       max_parents = max_parents, max_steps = max_steps, restarts = restarts,
       perturb = perturb, iss = iss, gamma = gamma, threads = threads, progress = progress,
       engine = engine, tabu = tabu, max_tabu = max_tabu, candidates = candidates,
       missing = missing, iss_mu = iss_mu, iss_w = iss_w, nu = nu, newdata = newdata)
}
