# Calls that between them take every path of both entry points: results of
# each kind, every error the routines raise, every conversion error, and the
# counter's cap. Sourced by the valgrind and gctorture checks.
suppressPackageStartupMessages(library(zarvek))

source(file.path("tests", "testthat", "helper-native.R"))
engine <- function(...) call_engine(engine_args(...))
counter <- function(..., cap = Inf) call_counter(engine_args(...), cap)

success_paths <- list(
  engine_fixed = function() engine(),
  engine_lognormal = function() engine(s = 0.05),
  engine_stop = function() engine(H = 4L, T = Inf, stop_when_all_found = TRUE, s = 0.2),
  engine_one_item = function() engine(H = 1L, T = 3),
  engine_many_bouts = function() engine(H = 3L, T = 1, nsim = 1200L),
  engine_coerced = function() engine(H = 20.5, nsim = as.raw(3), stop_when_all_found = NA),
  counter_uncapped = function() counter(),
  counter_capped = function() counter(cap = 10),
  counter_no_bouts = function() counter(nsim = -1L),
  counter_nan_clock = function() counter(a = -1),
  counter_lognormal_h0 = function() counter(h = 0, s = 1),
  wrapper_chunked = function() suppressMessages(
    simulate_bouts(20, 0.5, 0.1, T = 2, nsim = 300, progress = TRUE)),
  sweep = function() functional_response(c(2, 5), 0.5, 0.1, T = 4, nsim = 20,
                                         progress = FALSE)
)

error_paths <- list(
  H_below_one = function() engine(H = 0L),
  nsim_below_one = function() engine(nsim = 0L),
  invalid_parameters = function() engine(a = -1),
  lognormal_without_h = function() engine(h = 0, s = 0.5),
  counter_H = function() counter(H = NA),
  length = function() engine(T = c(1, 2)),
  type = function() counter(cap = "x"),
  null = function() engine(stop_when_all_found = NULL),
  wrapper = function() simulate_bouts(2.5, 1, 1, T = 1)
)

# The value, or the error's class and message, of each path, run from a
# fixed seed, with the generator's state afterwards.
run_paths <- function(paths, times = 1L) {
  lapply(paths, function(path) {
    for (i in seq_len(times)) {
      set.seed(1)
      out <- tryCatch(path(), error = function(e) {
        list(class = class(e), message = conditionMessage(e))
      })
    }
    list(out = out, seed = .Random.seed)
  })
}
