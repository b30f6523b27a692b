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

# Fits with cv_a estimated at random densities up to 500: the R heap may
# grow by what the law store holds (its budget) and little more, however
# many fits run. ZARVEK_MEMORY_FITS sets how many (200 by default). The
# budget is the default one: an occupancy table at a few hundred prey
# takes up to 128 MB, and a smaller store would rebuild it at every step.
fits <- as.integer(Sys.getenv("ZARVEK_MEMORY_FITS", "200"))
budget <- 256 * 2^20
options(zarvek.cache_bytes = budget)
heap <- function() sum(gc()[, 2L]) * 2^20
set.seed(20261218)
one_fit <- function() {
  H <- sort(sample(2:500, 4L))
  data <- data.frame(H = rep(H, each = 3L))
  data$found <- rfound(nrow(data), data$H, a = 0.05, h = 0.2, cv_a = 0.5, T = 12,
                       process = "depletion")
  fit <- suppressWarnings(fit_functional_response(
    found ~ H, data, T = 12, process = "depletion", estimate = c("a", "h", "cv_a")))
  invisible(coef(fit))
}
clear_law_cache()
one_fit()
before <- heap()
peak <- 0
for (i in seq_len(fits)) {
  one_fit()
  peak <- max(peak, heap() - before)
}
good <- peak <= budget + 32 * 2^20 && law_cache_bytes() <= budget
ok <- ok && good
cat(sprintf(paste("memory: %d fits with cv_a at densities up to 500: R heap at most %+.1f MB",
                  "over the first fit's, law store %.1f MB of its %.0f MB budget  %s\n"),
            fits, peak / 2^20, law_cache_bytes() / 2^20, budget / 2^20,
            if (good) "within budget" else "GREW"))
if (!ok) quit(status = 1L)
