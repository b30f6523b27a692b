# Resident memory under repetition: 100,000 failing and 100,000 small
# successful calls of each kind must leave the process's memory flat.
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
ok <- TRUE
for (name in names(calls)) {
  f <- calls[[name]]
  for (i in 1:100000) f()  # lets R's heap grow to its working size first
  invisible(gc())
  before <- rss()
  for (i in 1:100000) f()
  invisible(gc())
  growth <- rss() - before
  good <- growth < 2
  ok <- ok && good
  cat(sprintf("memory: 100,000 calls of %-16s resident memory %+.2f MB  %s\n",
              name, growth, if (good) "flat" else "GREW"))
}
if (!ok) quit(status = 1L)
