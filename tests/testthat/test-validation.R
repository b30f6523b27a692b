# The engine's parameter checks: messages, which rule wins, and no draw made
# by a rejected call. The counter checks H only.

invalid <- "invalid parameters (need finite a > 0, k > 0, h >= 0, s >= 0, T > 0)"

validation_cases <- list(
  list(list(H = 0L), "H must be >= 1"),
  list(list(H = -5L), "H must be >= 1"),
  list(list(nsim = 0L), "nsim must be >= 1"),
  list(list(nsim = -1L), "nsim must be >= 1"),
  # H before nsim before the parameters
  list(list(H = 0L, nsim = 0L, a = -1), "H must be >= 1"),
  list(list(nsim = 0L, a = -1), "nsim must be >= 1"),
  list(list(a = 0), invalid),
  list(list(a = -1), invalid),
  list(list(a = NaN), invalid),
  list(list(a = Inf), invalid),
  list(list(a = NA_real_), invalid),
  list(list(k = 0), invalid),
  list(list(k = Inf), invalid),
  list(list(h = -0.1), invalid),
  list(list(h = Inf), invalid),
  list(list(s = -1), invalid),
  list(list(s = Inf), invalid),
  list(list(T = 0), invalid),
  list(list(T = -1), invalid),
  list(list(T = NaN), invalid),
  list(list(q = Inf), invalid),
  list(list(q = NaN), invalid),
  list(list(s = 0.1, h = 0), "h must be > 0 when s > 0"),
  # the parameter check comes before the handling-time check
  list(list(s = 0.1, h = 0, T = 0), invalid)
)

test_that("the engine rejects bad parameters before drawing anything", {
  set.seed(5)
  fresh <- .Random.seed
  for (case in validation_cases) {
    args <- with_args(engine_args(), case[[1]])
    got <- error_and_seed(5, function() call_engine(args))
    label <- paste(names(case[[1]]), case[[1]], sep = "=", collapse = ", ")
    expect_identical(class(got$error),
                     c("Rcpp::exception", "C++Error", "error", "condition"))
    expect_identical(conditionMessage(got$error), case[[2]], label = label)
    # The condition has a cppstack field, and it is NULL: no stack trace.
    expect_identical(names(got$error), c("message", "call", "cppstack"))
    expect_null(got$error$cppstack)
    expect_identical(got$seed, fresh, label = label)
  }
})

test_that("the engine accepts the edges of its parameter ranges", {
  accepted <- list(list(h = 0), list(q = -2), list(q = 0), list(T = 1e-300),
                   list(T = Inf, stop_when_all_found = TRUE),
                   list(k = 1e-3), list(nsim = 1L))
  for (case in accepted) {
    args <- with_args(engine_args(), case)
    result <- call_engine(args)
    expect_type(result, "integer")
    expect_length(result, args$nsim)
  }
})

test_that("the counter checks H and nothing else", {
  set.seed(5)
  fresh <- .Random.seed
  got <- error_and_seed(5, function() call_counter(engine_args(H = 0L)))
  expect_identical(conditionMessage(got$error), "H must be >= 1")
  expect_s3_class(got$error, "Rcpp::exception")
  expect_identical(got$seed, fresh)
})
