# The R functions: what they reject that the boundary would coerce, and the
# chunked progress run matching a single call.

test_that("the wrappers reject bad input, naming the argument, its rule and the function", {
  cases <- list(
    list(list(H = 20.5), "`H` must be a whole number within R's integer range, not 20.5."),
    list(list(H = 1e10), "`H` must be a whole number within R's integer range, not 1e+10."),
    list(list(H = 0), "`H` must be at least 1, not 0."),
    list(list(nsim = 2.5), "`nsim` must be a whole number within R's integer range, not 2.5."),
    list(list(nsim = 0), "`nsim` must be at least 1, not 0."),
    list(list(H = "20"), "`H` must be a single number, not a character (20)."),
    list(list(a = c(1, 2)), "`a` must be a single number, not a numeric vector of length 2."),
    list(list(h = NULL), "`h` must be a single number, not NULL."),
    list(list(T = NA), "`T` must be a single number, not NA."),
    list(list(q = factor(1)), "`q` must be a single number, not a factor (1)."),
    list(list(a = 0), "`a` must be finite and > 0, not 0."),
    list(list(a = Inf), "`a` must be finite and > 0, not Inf."),
    list(list(h = -0.1), "`h` must be finite and >= 0, not -0.1."),
    list(list(q = NaN), "`q` must be a single number, not NA."),
    list(list(q = -Inf), "`q` must be finite, not -Inf."),
    list(list(k = 0), "`k` must be finite and > 0, not 0."),
    list(list(s = -1), "`s` must be finite and >= 0, not -1."),
    list(list(T = 0), "`T` must be > 0 (Inf is allowed), not 0."),
    list(list(h = 0, s = 1), "`h` must be > 0 when `s` > 0 (lognormal handling has mean `h`)."),
    list(list(stop_when_all_found = NA), "`stop_when_all_found` must be TRUE or FALSE, not NA."),
    list(list(stop_when_all_found = 1), "`stop_when_all_found` must be TRUE or FALSE, not a numeric (1)."),
    list(list(T = Inf), "`T` = Inf needs `stop_when_all_found = TRUE`: otherwise no bout ever ends.")
  )
  base <- list(H = 20, a = 0.5, h = 0.1, T = 24, nsim = 10)
  for (case in cases) {
    args <- with_args(base, case[[1]])
    err <- error_and_seed(1, function() do.call(simulate_bouts, args))
    expect_identical(conditionMessage(err$error), case[[2]], label = deparse(case[[1]]))
    expect_s3_class(err$error, "zarvek_error")
    expect_identical(err$seed, with_seed_state(1, function() NULL)$seed)
  }
  # The condition's call is the user's own.
  err <- tryCatch(simulate_bouts(H = 5, a = 0, h = 0.1, T = 24), error = identity)
  expect_identical(deparse(conditionCall(err)),
                   "simulate_bouts(H = 5, a = 0, h = 0.1, T = 24)")
  # A run that can never end is refused by the counter too, unless capped.
  expect_error(count_encounters(20, 0.5, 0.1, T = Inf),
               "`T` = Inf needs `stop_when_all_found = TRUE` or a finite `cap`: otherwise no bout ever ends.",
               fixed = TRUE)
  expect_error(count_encounters(20, 0.5, 0.1, T = 24, cap = NA),
               "`cap` must be a single number, not NA.", fixed = TRUE)
  # A duration given by position lands in q: the missing T is named.
  missing_T <- "`T` (the duration of a bout) is missing; give it by name, as in `T = 24`."
  for (call in list(quote(simulate_bouts(20, 0.5, 0.1, 24)),
                    quote(count_encounters(20, 0.5, 0.1, 24)),
                    quote(functional_response(20, 0.5, 0.1, 24)),
                    quote(expected_found(20, 0.5, 0.1, 24)),
                    quote(expected_encounters(20, 0.5, 0.1, 24)),
                    quote(dfound(1, 20, 0.5, 0.1, 24)),
                    quote(simulate_experiment(20, 2, 0.5, 0.1, 24)),
                    quote(design_power(c(2, 20), 2, 0.5, 0.1, 24)),
                    quote(fit_functional_response(found ~ H, foraging_trials)))) {
    expect_error(eval(call), missing_T, fixed = TRUE, class = "zarvek_error",
                 label = deparse(call))
  }
  # The original names are the same functions.
  expect_identical(motor_tamsel, simulate_bouts)
  expect_identical(contar_vueltas, count_encounters)
})

test_that("the wrappers return what the entry points return", {
  set.seed(6)
  via_wrapper <- list(simulate_bouts(20, 0.5, 0.1, T = 24, nsim = 30, progress = FALSE),
                      count_encounters(20, 0.5, 0.1, T = 24, nsim = 30, cap = 1e6))
  set.seed(6)
  direct <- list(call_engine(engine_args(nsim = 30L)),
                 call_counter(engine_args(nsim = 30L), cap = 1e6))
  expect_identical(via_wrapper, direct)
  expect_identical(count_encounters(20, 0.5, 0.1, T = Inf, stop_when_all_found = FALSE,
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
      suppressMessages(do.call(simulate_bouts, c(args, progress = TRUE)))
    })
    single <- with_seed_state(12, function() do.call(simulate_bouts, c(args, progress = FALSE)))
    expect_identical(chunked, single)
  }
})
