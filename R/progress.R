# What a search reports as it goes: `step`, NULL for nothing or a
# function(step, operation, from, to, score) of 1-based node numbers;
# `screen`, NULL or a function("screen", done, all) for the equivalence
# search's screen of every pair (with progress = TRUE only); and done(),
# which closes the report once the search ends, however it ends. `line` is
# used only for progress = TRUE.
progress_reporter <- function(progress, nodes, arcs = 0, line = status_line()) {
  if (isFALSE(progress)) return(list(step = NULL, done = function() invisible()))
  if (is.function(progress)) {
    return(list(step = function(step, operation, from, to, score)
      progress(step, operation, nodes[from], nodes[to], score), done = function() invisible()))
  }
  list(step = function(step, operation, from, to, score) {
    arcs <<- arcs + switch(operation, add = , insert = 1, delete = -1, 0)
    line$show(sprintf("step %d, score %.4f, %d arcs", as.integer(step), score, arcs))
  }, screen = function(what, done, all) {
    line$show(sprintf("screening every pair: %.0f %% done", 100 * done / max(1, all)))
  }, done = line$done)
}

# One line of text redrawn in place: a cli status bar where cli is
# installed (shown once the search has run for cli.progress_show_after
# seconds, 2 by default), else a carriage-return line.
status_line <- function(cli = requireNamespace("cli", quietly = TRUE), label = "searching") {
  if (cli) {
    env <- new.env()
    id <- cli::cli_progress_bar(format = paste0(label, ": {cli::pb_status}"), total = NA,
                                clear = FALSE, .auto_close = FALSE, .envir = env)
    return(list(show = function(text) cli::cli_progress_update(id = id, status = text,
                                                               .envir = env),
                done = function() cli::cli_progress_done(id = id, .envir = env)))
  }
  width <- 0
  list(show = function(text) {
    cat("\r", formatC(text, width = -width), sep = "")
    width <<- nchar(text)
    utils::flush.console()
  }, done = function() if (width > 0) cat("\n"))
}
