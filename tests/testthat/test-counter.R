# The counter's cap and the parameters it uses unchecked, against the
# plain-R model.

test_that("the cap gives up with Inf exactly when the count reaches it", {
  args <- engine_args(H = 5L, T = 6, nsim = 20L)
  set.seed(9)
  total <- call_counter(args)
  expect_gt(total, 2)
  caps <- list(above = total + 1, at = total, below = total - 1, one = 1,
               zero = 0, negative = -3, fractional = total - 0.5,
               nan = NaN, inf = Inf)
  for (name in names(caps)) {
    cap <- caps[[name]]
    native <- with_seed_state(9, function() call_counter(args, cap))
    model <- with_seed_state(9, function() {
      do.call(reference_bouts, c(args, cap = cap))$encounters
    })
    expect_identical(native, model, label = name)
    expect_identical(native$value,
                     if (isTRUE(cap <= total)) Inf else total, label = name)
  }
})

test_that("a run without encounters counts 0 whatever the cap", {
  for (cap in c(-1, 0, 1, NaN)) {
    expect_identical(call_counter(engine_args(T = 0), cap), 0)
    expect_identical(call_counter(engine_args(nsim = 0L), cap), 0)
  }
})

test_that("parameters the engine rejects shape the count instead", {
  cases <- list(
    negative_a = engine_args(a = -1, nsim = 5L),
    zero_T = engine_args(T = 0),
    negative_T = engine_args(T = -2),
    nan_T = engine_args(T = NaN),
    nan_k = engine_args(k = NaN, nsim = 3L),
    no_handling_lognormal = engine_args(h = 0, s = 0.5, nsim = 5L),
    nan_s = engine_args(s = NaN, nsim = 5L),
    zero_nsim = engine_args(nsim = 0L),
    negative_nsim = engine_args(nsim = -4L),
    na_nsim = engine_args(nsim = NA_integer_)
  )
  for (name in names(cases)) {
    args <- cases[[name]]
    native <- with_seed_state(4, function() call_counter(args))
    model <- with_seed_state(4, function() do.call(reference_bouts, args)$encounters)
    expect_identical(native, model, label = name)
  }
  # No bouts, no draws.
  set.seed(4)
  fresh <- .Random.seed
  expect_identical(with_seed_state(4, function() call_counter(cases$zero_nsim))$seed,
                   fresh)
  # A NaN clock still meets an item and then ends the bout.
  expect_identical(call_counter(cases$negative_a), 5)
})
