# Runs the test suite against the installed package and ends with the line
# "N passed, N failed, N skipped", counted from the expectations themselves.
# Exits non-zero on any failure or error.
Sys.setenv(NOT_CRAN = "true")
suppressPackageStartupMessages({
  library(testthat)
  library(zarvek)
})
results <- testthat::test_dir(
  "tests/testthat", package = "zarvek", load_package = "installed",
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
)
outcomes <- unlist(lapply(results, function(test) {
  vapply(test$results, function(e) class(e)[1L], character(1))
}))
passed <- sum(outcomes == "expectation_success")
failed <- sum(outcomes %in% c("expectation_failure", "expectation_error"))
skipped <- sum(outcomes == "expectation_skip")
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
if (failed > 0L || passed == 0L) quit(status = 1L)
