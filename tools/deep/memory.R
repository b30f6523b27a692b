# Resident memory under repetition: rounds of 100,000 failing and 100,000
# small successful calls of each kind must leave the process's memory flat.
suppressPackageStartupMessages(library(zarvek))
source(file.path("tests", "testthat", "helper-native.R"))
rss <- function() process_memory("VmRSS")
calls <- list(
  engine_error = function() try(call_engine(engine_args(a = -1, T = 5, nsim = 3L)),
                                silent = TRUE),
  conversion_error = function() try(call_counter(engine_args(H = "x", a = 1, T = 5, nsim = 3L)),
                                    silent = TRUE),
  engine_value = function() call_engine(engine_args(s = 0.05, T = 1, nsim = 3L)),
  counter_value = function() call_counter(engine_args(T = 1, nsim = 3L,
                                                      stop_when_all_found = TRUE), cap = 5)
)
# R's heap can take more than one round to reach its working size (its
# collector's trigger moves in steps), so the check measures three rounds
# after the first: a leak grows the process in every round, a heap that is
# still settling in one of them only.
ok <- TRUE
for (name in names(calls)) {
  f <- calls[[name]]
  for (i in 1:100000) f()
  growth <- vapply(1:3, function(round) {
    invisible(gc())
    before <- rss()
    for (i in 1:100000) f()
    invisible(gc())
    rss() - before
  }, numeric(1))
  good <- min(growth) < 2
  ok <- ok && good
  cat(sprintf("memory: 3 x 100,000 calls of %-16s resident memory %s MB  %s\n",
              name, paste(sprintf("%+.2f", growth), collapse = " "),
              if (good) "flat" else "GREW"))
}
if (!ok) quit(status = 1L)
