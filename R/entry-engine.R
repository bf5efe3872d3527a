# The hill-climbing search run on the package's entry points: each step
# lists the candidate arcs, builds the neighbouring structures, finds the
# nodes whose parents changed and scores only those. Same moves, tie rule
# and stopping rule as the compiled engine (see ?hill_climb).
entry_point_search <- function(data, o) {
  prepared <- learning_data(data)
  data <- prepared$data
  if (prepared$kind != "factor") abort("the entry-point engine learns discrete networks only", kind = "unsupported")
  score <- check_score(o$score, prepared$kind, o$iss)
  iss <- o$iss
  blacklist <- o$blacklist
  max_steps <- o$max_steps
  nodes <- names(data)
  n <- length(nodes)
  reporter <- progress_reporter(o$progress, nodes)
  on.exit(reporter$done())
  report <- reporter$step
  allowed <- matrix(1, n, n)
  allowed[arc_matrix(blacklist, nodes, "blacklist")] <- 0
  impossible <- what_is_impossible_bn(allowed)
  # A reversal of f -> t must not make the impossible arc t -> f.
  no_reversal <- impossible[, 2:1, drop = FALSE]

  scorer <- entry_scorer(data, score, iss, o$gamma)
  current <- matrix(0, n, n)
  local <- scorer(seq_len(n), rep(list(integer()), n))
  steps <- 0
  while (steps < max_steps) {
    best <- best_neighbour(current, local, impossible, no_reversal, scorer)
    if (is.null(best) || !(best$gain > sqrt(.Machine$double.eps) * max(1, abs(sum(local))))) break
    current <- best$adjacency
    local <- best$local
    steps <- steps + 1
    if (!is.null(report)) report(steps, best$operation, best$arc[1] + 1, best$arc[2] + 1, sum(local))
  }
  dimnames(current) <- list(nodes, nodes)
  new_learned(current, sum(local), score, steps, scorer(NULL), "hill climbing", "entry_points")
}

# scorer(nodes, parents): local scores of 1-based nodes given 1-based
# parent vectors, memoised; scorer(NULL) is the number counted so far.
entry_scorer <- function(data, score, iss, gamma) {
  cache <- new.env(hash = TRUE)
  computed <- 0
  function(nodes, parents) {
    if (is.null(nodes)) return(computed)
    keys <- paste(nodes, vapply(parents, function(p) paste(sort(p), collapse = ","), ""))
    out <- numeric(length(keys))
    hit <- vapply(keys, exists, TRUE, envir = cache, inherits = FALSE)
    if (any(hit)) out[hit] <- unlist(mget(keys[hit], envir = cache))
    if (any(!hit)) {
      fresh <- local_scores(data, score, iss, nodes[!hit] - 1L,
                            lapply(parents[!hit], function(p) p - 1L), "factor", gamma)
      for (i in seq_along(fresh)) assign(keys[!hit][i], fresh[i], envir = cache)
      out[!hit] <- fresh
      computed <<- computed + length(fresh)
    }
    out
  }
}

# Which nodes each node reaches by a directed path of one arc or more.
reachability <- function(a) {
  reach <- a != 0
  repeat {
    grown <- reach | (reach %*% reach) > 0
    if (identical(grown, reach)) return(reach)
    reach <- grown
  }
}

# The best acyclic neighbour of `current`, scored through the entry points.
best_neighbour <- function(current, local, impossible, no_reversal, scorer) {
  reach <- reachability(current)
  # what_to_add_bn keeps both directions of an impossible pair out; the
  # blacklist forbids only the direction it names, so the impossible arcs
  # are dropped here instead.
  add <- what_to_add_bn(current, matrix(0, 0, 2))
  add <- add[!paste(add[, 1], add[, 2]) %in% paste(impossible[, 1], impossible[, 2]), , drop = FALSE]
  # Adding f -> t closes a cycle when t already reaches f.
  add <- add[!reach[add[, 2:1, drop = FALSE] + 1], , drop = FALSE]
  delete <- what_to_delete_bn(current)
  invert <- what_to_invert_bn(current, no_reversal)
  # Reversing f -> t closes a cycle when another child of f reaches t.
  keep <- vapply(seq_len(nrow(invert)), function(r) {
    f <- invert[r, 1] + 1
    t <- invert[r, 2] + 1
    others <- setdiff(which(current[f, ] != 0), t)
    !any(reach[others, t])
  }, TRUE)
  invert <- invert[keep, , drop = FALSE]

  passes <- list(
    add = list(add, mat_after_what_to_add_bn),
    delete = list(delete, mat_after_what_to_delete_bn),
    reverse = list(invert, mat_after_what_to_invert_bn)
  )
  tol <- 1e-9 * max(1, abs(sum(local)))
  best <- NULL
  for (operation in names(passes)) {
    candidates <- passes[[operation]][[1]]
    if (nrow(candidates) == 0) next
    neighbours <- passes[[operation]][[2]](rep(list(current), nrow(candidates)), candidates)
    changed <- CompareColumns(neighbours, current) == 0
    # Every changed node's fresh score, in one call for the whole pass.
    which_nodes <- lapply(seq_len(nrow(candidates)), function(i) which(changed[i, ]))
    flat <- unlist(which_nodes)
    owner <- rep(seq_along(which_nodes), lengths(which_nodes))
    fresh <- scorer(flat, lapply(seq_along(flat), function(k)
      which(neighbours[[owner[k]]][, flat[k]] != 0)))
    for (i in seq_len(nrow(candidates))) {
      nodes <- which_nodes[[i]]
      new_scores <- fresh[owner == i]
      gain <- sum(new_scores) - sum(local[nodes])
      if (is.null(best) || gain > best$gain + tol) {
        new_local <- local
        new_local[nodes] <- new_scores
        best <- list(gain = gain, operation = operation, arc = candidates[i, ],
                     adjacency = neighbours[[i]], local = new_local)
      }
    }
  }
  best
}
