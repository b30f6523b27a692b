# Runs the test suites of zarvek and of its companion zarveklaws against the
# installed packages and ends with the line
# "N passed, N failed, N skipped", counted from the expectations themselves
# (a file skipped as a whole counts as one skip). ZARVEK_TEST_LEVEL=native
# runs only the tests of the compiled routines (see helper-native.R).
# Exits non-zero on any failure or error.
Sys.setenv(NOT_CRAN = "true")
suppressPackageStartupMessages({
  library(testthat)
  library(zarvek)
})
started <- proc.time()[["elapsed"]]
counts <- c(passed = 0L, failed = 0L, skipped = 0L)
# Each failure's file, test and first lines, repeated at the end so that the
# tail of a long log says what failed.
failures <- character()
Counter <- R6::R6Class("Counter", inherit = testthat::Reporter, public = list(
  file = "",
  start_file = function(filename) self$file <- filename,
  add_result = function(context, test, result) {
    kind <- if (inherits(result, "expectation_success")) "passed"
            else if (inherits(result, c("expectation_failure", "expectation_error"))) "failed"
            else if (inherits(result, "expectation_skip")) "skipped"
    if (!is.null(kind)) counts[[kind]] <<- counts[[kind]] + 1L
    if (identical(kind, "failed")) {
      message <- head(strsplit(conditionMessage(result), "\n")[[1L]], 4L)
      failures <<- c(failures, sprintf("FAILED %s: %s\n  %s", self$file, test,
                                       paste(message, collapse = "\n  ")))
    }
  }
))
reporter <- testthat::MultiReporter$new(list(
  testthat::ProgressReporter$new(show_praise = FALSE), Counter$new()
))
# The companion package's kernels are compiled code: their suite runs at
# every level.
for (suite in list(c("zarveklaws/tests/testthat", "zarveklaws"),
                   c("tests/testthat", "zarvek"))) {
  testthat::test_dir(
    suite[[1L]], package = suite[[2L]], load_package = "installed",
    reporter = reporter, stop_on_failure = FALSE
  )
}
if (length(failures)) cat(failures, sep = "\n")
level <- Sys.getenv("ZARVEK_TEST_LEVEL", "full")
cat(sprintf("test suite (level %s): %.0f s\n", level,
            proc.time()[["elapsed"]] - started))
cat(sprintf("%d passed, %d failed, %d skipped\n",
            counts[["passed"]], counts[["failed"]], counts[["skipped"]]))
if (counts[["failed"]] > 0L || counts[["passed"]] == 0L) quit(status = 1L)
