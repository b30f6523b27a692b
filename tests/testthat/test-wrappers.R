# The R functions: what they reject that the boundary would coerce, and the
# chunked progress run matching a single call.

test_that("the wrappers reject what the boundary would silently coerce", {
  cases <- list(
    list(list(H = 20.5), "`H` must be a whole number within R's integer range, not 20.5."),
    list(list(H = 1e10), "`H` must be a whole number within R's integer range, not 1e+10."),
    list(list(nsim = 2.5), "`nsim` must be a whole number within R's integer range, not 2.5."),
    list(list(H = "20"), "`H` must be a single number, not a character (20)."),
    list(list(a = c(1, 2)), "`a` must be a single number, not a numeric vector of length 2."),
    list(list(h = NULL), "`h` must be a single number, not NULL."),
    list(list(T = NA), "`T` must be a single number, not NA."),
    list(list(q = factor(1)), "`q` must be a single number, not a factor (1)."),
    list(list(stop_when_all_found = NA), "`stop_when_all_found` must be TRUE or FALSE, not NA."),
    list(list(stop_when_all_found = 1), "`stop_when_all_found` must be TRUE or FALSE, not a numeric (1)."),
    list(list(T = Inf), "`T` = Inf needs `stop_when_all_found = TRUE`: otherwise no bout ever ends.")
  )
  base <- list(H = 20, a = 0.5, h = 0.1, T = 24, nsim = 10)
  for (case in cases) {
    args <- with_args(base, case[[1]])
    expect_error(do.call(motor_tamsel, args), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
  }
  expect_error(contar_vueltas(20, 0.5, 0.1, T = 24, cap = NA),
               "`cap` must be a single number, not NA.", fixed = TRUE)
  # The engine's own checks still speak for the model's ranges.
  expect_error(motor_tamsel(20, a = -1, h = 0.1, T = 24),
               "invalid parameters (need finite a > 0, k > 0, h >= 0, s >= 0, T > 0)",
               fixed = TRUE)
})

test_that("the wrappers return what the entry points return", {
  set.seed(6)
  via_wrapper <- list(motor_tamsel(20, 0.5, 0.1, T = 24, nsim = 30, progress = FALSE),
                      contar_vueltas(20, 0.5, 0.1, T = 24, nsim = 30, cap = 1e6))
  set.seed(6)
  direct <- list(call_engine(engine_args(nsim = 30L)),
                 call_counter(engine_args(nsim = 30L), cap = 1e6))
  expect_identical(via_wrapper, direct)
  expect_identical(contar_vueltas(20, 0.5, 0.1, T = Inf, stop_when_all_found = FALSE,
                                  cap = 100), Inf)
})

test_that("a run in chunks for a progress bar is a single call in disguise", {
  skip_if_not_installed("cli")
  withr_opts <- options(cli.progress_show_after = 0)
  on.exit(options(withr_opts))
  for (args in list(list(H = 20, a = 0.5, h = 0.1, T = 24, nsim = 5000),
                    list(H = 4, a = 1, h = 0.1, s = 0.2, T = 30, nsim = 3001,
                         stop_when_all_found = TRUE))) {
    chunked <- with_seed_state(12, function() {
      suppressMessages(do.call(motor_tamsel, c(args, progress = TRUE)))
    })
    single <- with_seed_state(12, function() do.call(motor_tamsel, c(args, progress = FALSE)))
    expect_identical(chunked, single)
  }
  err <- tryCatch(motor_tamsel(20, 0.5, h = 0, s = 1, T = 24, progress = TRUE),
                  error = conditionMessage)
  expect_identical(err, "h must be > 0 when s > 0")
})
