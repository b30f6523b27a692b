# The engine and the counter against the plain-R model: same results, same
# generator state afterwards.

reference_cases <- list(
  typical = engine_args(nsim = 40L),
  lognormal = engine_args(s = 0.05, nsim = 40L),
  lognormal_wide = engine_args(H = 8L, h = 0.5, s = 2, T = 10, nsim = 60L),
  stop_all_found = engine_args(H = 5L, T = 100, nsim = 60L,
                               stop_when_all_found = TRUE),
  stop_all_found_lognormal = engine_args(H = 5L, s = 0.3, T = 100, nsim = 60L,
                                         stop_when_all_found = TRUE),
  one_item = engine_args(H = 1L, a = 0.2, T = 3, nsim = 200L),
  one_item_stop = engine_args(H = 1L, a = 0.2, T = 3, nsim = 200L,
                              stop_when_all_found = TRUE),
  q_zero = engine_args(q = 0, nsim = 40L),
  q_negative = engine_args(q = -0.5, T = 5, nsim = 40L),
  no_handling = engine_args(h = 0, T = 2, nsim = 40L),
  shape_small = engine_args(k = 0.3, nsim = 40L),
  shape_large = engine_args(k = 5, nsim = 40L),
  tiny_T = engine_args(T = 1e-3, nsim = 300L),
  infinite_T = engine_args(H = 10L, T = Inf, nsim = 30L,
                           stop_when_all_found = TRUE),
  # past bout 1000 (interrupt polls) and past 255 bouts (found-flag reuse)
  many_bouts = engine_args(H = 3L, a = 1, h = 0.2, T = 1.5, nsim = 2600L),
  many_bouts_stop = engine_args(H = 2L, a = 1, h = 0.2, T = 50, nsim = 1200L,
                                stop_when_all_found = TRUE),
  many_items = engine_args(H = 100000L, a = 1e-4, T = 30, nsim = 4L)
)

test_that("the engine and the counter make the plain-R model's draws", {
  for (name in names(reference_cases)) {
    args <- reference_cases[[name]]
    engine <- with_seed_state(42, function() call_engine(args))
    counter <- with_seed_state(42, function() call_counter(args))
    model <- with_seed_state(42, function() do.call(reference_bouts, args))
    expect_identical(engine, list(value = model$value$found, seed = model$seed),
                     label = paste("engine", name))
    expect_identical(counter, list(value = model$value$encounters, seed = model$seed),
                     label = paste("counter", name))
  }
})

test_that("the counter leaves the generator where the engine's call does", {
  for (name in c("typical", "lognormal", "stop_all_found_lognormal")) {
    args <- reference_cases[[name]]
    engine <- with_seed_state(3, function() call_engine(args))
    counter <- with_seed_state(3, function() call_counter(args, cap = 1e9))
    expect_identical(counter$seed, engine$seed, label = name)
  }
})

test_that("the engine's found counts behave as the model says", {
  set.seed(11)
  # One item: found once the first search ends within T.
  one <- call_engine(engine_args(H = 1L, a = 0.2, T = 3, nsim = 500L))
  expect_setequal(unique(one), 0:1)
  # Every item is found when the bout runs until they all are.
  all <- call_engine(engine_args(H = 10L, s = 0.2, T = Inf, nsim = 50L,
                                 stop_when_all_found = TRUE))
  expect_identical(all, rep(10L, 50L))
})
