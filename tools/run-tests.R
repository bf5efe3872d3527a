# Runs tests/testthat against the installed package and prints the closing
# count line; exits non-zero when any test fails.
# The package's own runs include the tests CRAN's would skip (the long
# interrupt cases).
Sys.setenv(NOT_CRAN = "true")
suppressPackageStartupMessages({
  library(testthat)
  library(Tarnwick)
})
results <- as.data.frame(test_dir("tests/testthat", package = "Tarnwick",
                                  load_package = "installed",
                                  reporter = "summary", stop_on_failure = FALSE))
failed <- results$failed > 0 | results$error
skipped <- !failed & results$skipped
cat(sprintf("%d passed, %d failed%s\n", sum(!failed & !skipped), sum(failed),
            if (any(skipped)) sprintf(", %d skipped", sum(skipped)) else ""))
quit(status = if (any(failed)) 1 else 0)
