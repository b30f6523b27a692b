# Ctrl-C stops every run, also bouts that would never end, and leaves the
# session usable with the generator's state written back and the run's
# memory released.

test_that("an interrupt stops a run and leaves the session working", {
  skip_on_cran()
  skip_if_not_installed("processx")
  for (name in names(endless_runs)) {
    expect_identical(as.vector(interrupt_problems(endless_runs[[name]])),
                     character(0), label = name)
  }
})

test_that("allocation failures are R errors that leave the session working", {
  skip_on_cran()
  skip_if_not_installed("processx")
  # Address space is limited with ulimit, which the sanitizers cannot run under.
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")))
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "library(zarvek)",
    "set.seed(1); before <- .Random.seed",
    "e <- tryCatch(.Call('_zarvek_motor_tamsel_cpp', .Machine$integer.max, 0.5, 0.1, 1, 1, 0, 1, 1L, FALSE, PACKAGE = 'zarvek'), error = identity)",
    "cat('flags:', class(e)[1], conditionMessage(e), identical(before, .Random.seed), '\\n')",
    "e <- tryCatch(.Call('_zarvek_motor_tamsel_cpp', 20L, 0.5, 0.1, 1, 1, 0, 1, .Machine$integer.max, FALSE, PACKAGE = 'zarvek'), error = identity)",
    "cat('result:', grepl('cannot allocate', conditionMessage(e)), identical(before, .Random.seed), '\\n')",
    next_call_works
  ), script)
  out <- processx::run("bash", c("-c", sprintf("ulimit -v 1500000 && '%s' '%s'",
                                             file.path(R.home("bin"), "Rscript"), script)),
                       env = c("current", R_LIBS = paste(.libPaths(), collapse = ":")),
                       error_on_status = FALSE)
  lines <- strsplit(out$stdout, "\n")[[1]]
  expect_identical(lines, c("flags: std::bad_alloc std::bad_alloc TRUE ",
                            "result: TRUE TRUE ", "next call: TRUE "),
                   info = out$stderr)
})
