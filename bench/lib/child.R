# One benchmark run in a fresh R process: runs `code` with Rscript (for at
# most `limit` seconds, when given), appends the line it prints after
# "RESULT," to the CSV file `out` (or `unmeasured`, the same fields with NA
# where nothing was measured, when it printed none), and echoes it.
run_child <- function(code, out, unmeasured, limit = NULL) {
  rscript <- file.path(R.home("bin"), "Rscript")
  command <- if (is.null(limit)) rscript else "timeout"
  args <- c(if (!is.null(limit)) c(limit, rscript), "-e", shQuote(code))
  res <- suppressWarnings(system2(command, args, stdout = TRUE, stderr = FALSE))
  line <- grep("^RESULT,", res, value = TRUE)
  if (!length(line)) line <- paste0("RESULT,", unmeasured)
  cat(sub("^RESULT,", "", line), "\n", sep = "", file = out, append = TRUE)
  cat(line, "\n")
}
