# The session's random number state (generator kinds and .Random.seed) is
# saved before `code` runs and put back after, whatever `code` does to it.
keeping_rng <- function(code) {
  kinds <- RNGkind()
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit({
    # Setting the kinds reseeds, so the old state goes back last.
    if (!identical(RNGkind(), kinds)) RNGkind(kinds[1], kinds[2], kinds[3])
    if (had) assign(".Random.seed", old, envir = globalenv())
    else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
      rm(".Random.seed", envir = globalenv())
  })
  code
}

# Runs `code` after set.seed(seed), leaving the session's stream as it was;
# with a NULL seed, runs it on the session's stream.
with_seed <- function(seed, code) {
  if (is.null(check_seed(seed))) return(code)
  keeping_rng({
    set.seed(seed)
    code
  })
}
