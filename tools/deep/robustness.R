# Fits over random and degenerate data sets: each must be refused with a
# zarvek_error before fitting, or give a fit whose methods all work, with
# numbers that are finite or explained (NA standard errors under a warning,
# interval limits at the edge of the range with a note), and whose plot
# draws. Prints the slowest data sets and the spread of the CPU times, then
# times six data sets that once took minutes against the median.
# Usage: Rscript tools/deep/robustness.R [seed] [count]
if (!"zarvek" %in% loadedNamespaces()) suppressPackageStartupMessages(library(zarvek))
args <- commandArgs(trailingOnly = TRUE)
seed <- if (length(args) >= 1L) as.integer(args[1L]) else 20261217L
count <- if (length(args) >= 2L) as.integer(args[2L]) else 300L
set.seed(seed)
cat(sprintf("robustness: %d data sets from seed %d\n", count, seed))

# One random data set: densities 1-500, 1-10 replicates, durations 0.1-1000,
# parameters over many orders of magnitude, counts simulated or degenerate.
random_data <- function() {
  process <- sample(c("parasite", "replacement", "depletion"), 1L)
  H <- sort(unique(round(10^stats::runif(sample(2:7, 1L), 0, log10(500)))))
  reps <- sample(1:10, 1L)
  T <- signif(10^stats::runif(1L, -1, 3), 4)
  a <- 10^stats::runif(1L, -4, 1)
  h <- 10^stats::runif(1L, -3, 1) * T / 50
  kind <- sample(c("simulated", "simulated", "simulated", "zero", "all",
                   "half", "one"), 1L)
  # Attack rates that vary among bouts in some data sets, and cv_a
  # estimated in about a third of the fits.
  cv_a <- if (stats::runif(1L) < 0.3) 10^stats::runif(1L, -1, 0.3) else 0
  estimate <- if (stats::runif(1L) < 1 / 3) c("a", "h", "cv_a") else c("a", "h")
  Hs <- rep(H, each = reps)
  found <- switch(kind,
    simulated = {
      # The most encounters a simulation may make here is bounded, so
      # that a draw of an extreme parameter set stays quick.
      busy <- expected_encounters(max(H), a, h, T = T)
      if (busy > 2e4) a <- a * 2e4 / busy
      rfound(length(Hs), Hs, a, h, cv_a = cv_a, T = T, process = process)
    },
    zero = 0L * Hs,
    all = Hs,
    half = Hs %/% 2L,
    one = pmin(Hs, 1L))
  # Handling times that vary among bouts estimated in a sixth of the fits
  # of simulated data without cv_a, where bouts hold at most a few hundred
  # encounters: each tail of such a law is an integral over the bout's
  # factor, and where the data push h far out (one item found in every
  # bout, say) the law's tail reaches tens of thousands of encounters,
  # which takes minutes (an open problem).
  if (stats::runif(1L) < 1 / 6 && kind == "simulated" && !"cv_a" %in% estimate &&
      expected_encounters(max(H), a, h, T = T) < 500) {
    estimate <- c(estimate, "cv_h")
  }
  list(data = data.frame(H = Hs, found = found), T = T, process = process,
       kind = kind, estimate = estimate)
}

# Finite, or explained: NA where the fit warned of a flat likelihood.
check_methods <- function(fit) {
  problems <- character(0)
  flag <- function(ok, what) if (!ok) problems <<- c(problems, what)
  s <- summary(fit)
  tab <- s$coefficients
  flag(all(is.finite(tab$Estimate)), "estimate not finite")
  flag(!any(is.nan(as.matrix(tab[c(3, 4)]))), "NaN interval limit")
  flag(all(is.na(tab[[2]]) | is.finite(tab[[2]])), "bad standard error")
  flag(all(is.finite(fitted(fit))), "fitted not finite")
  flag(all(is.finite(predict(fit, interval = "confidence")[, "fit"])), "predict")
  r <- residuals(fit, type = "pearson")
  flag(!any(is.nan(r)), "NaN residual")
  flag(all(is.finite(logLik(fit))), "logLik")
  sims <- simulate(fit, nsim = 1)
  flag(!anyNA(sims), "simulate")
  check <- check_fit(fit, nsim = 99)
  flag(!is.na(check$dispersion$p.value), "dispersion p-value")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  plot(fit)
  problems
}

# Every data set is drawn before any is fitted, so that the sample does not
# depend on what the fits and their checks draw: runs of different code
# with one seed time the same data sets.
cases <- lapply(seq_len(count), function(i) random_data())
# Times are CPU seconds of this process: on a shared machine the elapsed
# time of one data set moves by a fifth or more from run to run with the
# load of others.
cpu <- function() sum(proc.time()[1:2])
started <- proc.time()[[3]]
times <- numeric(count)
outcome <- character(count)
bad <- 0L
for (i in seq_len(count)) {
  case <- cases[[i]]
  if (nzchar(Sys.getenv("ZARVEK_ROBUSTNESS_VERBOSE"))) {
    cat(sprintf("%d: %s, %s, T = %s, estimate %s\n  H = %s\n  found = %s\n", i,
                case$process, case$kind, format(case$T, digits = 17),
                paste(case$estimate, collapse = " "), deparse1(case$data$H),
                deparse1(case$data$found)))
  }
  t0 <- cpu()
  result <- tryCatch(
    withCallingHandlers({
      fit <- fit_functional_response(found ~ H, case$data, T = case$T,
                                     process = case$process,
                                     estimate = case$estimate)
      check_methods(fit)
    }, warning = function(w) {
      if (grepl("NaNs produced", conditionMessage(w))) {
        stop("a bare 'NaNs produced' warning reached the user")
      }
      invokeRestart("muffleWarning")
    }),
    zarvek_error = function(e) "refused",
    error = function(e) paste("ERROR:", class(e)[1L], conditionMessage(e)))
  times[i] <- cpu() - t0
  if (nzchar(Sys.getenv("ZARVEK_ROBUSTNESS_VERBOSE"))) {
    cat(sprintf("  took %.2f s\n", times[i]))
  }
  if (times[i] > 5) {
    cat(sprintf("data set %d (%s, %s, T = %g, H %s, %d rows) took %.1f CPU s\n", i,
                case$process, case$kind, case$T,
                paste(unique(case$data$H), collapse = " "), nrow(case$data),
                times[i]))
  }
  outcome[i] <- if (identical(result, "refused")) "refused" else
    if (length(result) && is.character(result) && any(nzchar(result))) "problem" else "fitted"
  if (outcome[i] == "problem") {
    bad <- bad + 1L
    cat(sprintf("data set %d (%s, %s, T = %s, estimate %s): %s\n  H = %s\n  found = %s\n", i,
                case$process, case$kind, format(case$T, digits = 17),
                paste(case$estimate, collapse = " "),
                paste(result, collapse = "; "), deparse1(case$data$H),
                deparse1(case$data$found)))
  }
}
cat(sprintf("%d fitted, %d refused, %d with problems, in %.0f s\n",
            sum(outcome == "fitted"), sum(outcome == "refused"), bad,
            proc.time()[[3]] - started))
slowest <- order(times, decreasing = TRUE)[1:3]
cat(sprintf("slowest fit + methods + check_fit() + plot(): %s CPU s (data sets %s)\n",
            paste(format(times[slowest], digits = 3), collapse = ", "),
            paste(slowest, collapse = ", ")))
spread <- stats::quantile(times, c(0, 0.25, 0.5, 0.75, 0.9, 1))
cat(sprintf("CPU times (s): %s\n", paste(sprintf("%s %.3g", names(spread), spread),
                                    collapse = ", ")))
cat(sprintf("slowest / median: %.1f (goal <= 30)\n", max(times) / stats::median(times)))

# Six data sets that once took minutes, each timed through the call that
# was slow (summary() after the fit, or plot()), in units of the sample's
# median.
reproducers <- list(
  function() {
    d <- data.frame(H = rep(c(2, 7, 38, 442, 827), each = 5),
                    found = c(0, 0, 0, 1, 0, 1, 2, 1, 2, 0, 8, 5, 4, 4, 7, 76, 67, 58,
                              69, 70, 109, 89, 107, 110, 103))
    summary(fit_functional_response(found ~ H, d, T = 8.67, process = "depletion",
                                    estimate = c("a", "h", "cv_a"),
                                    fixed = list(s = 0.00064)))
  },
  function() {
    d <- data.frame(g = rep(c("A", "B"), each = 30),
                    H = rep(rep(c(3, 35, 40, 164, 324), each = 6), 2),
                    found = c(3, 2, 2, 2, 0, 1, 13, 9, 19, 26, 10, 27, 13, 7, 2, 26, 2,
                              11, 26, 23, 16, 25, 5, 35, 34, 34, 33, 41, 26, 25, 2, 2, 2,
                              3, 0, 1, 11, 16, 17, 7, 28, 25, 23, 26, 14, 29, 18, 16, 37,
                              41, 36, 38, 25, 16, 39, 37, 32, 43, 9, 43))
    summary(fit_functional_response(found ~ H, d, T = 0.398, process = "depletion",
                                    estimate = c("a", "h", "cv_a"),
                                    parameters = list(a ~ g)))
  },
  function() {
    d <- data.frame(g = rep(c("A", "B"), each = 15),
                    H = rep(rep(c(1, 13, 244), each = 5), 2),
                    found = c(0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 21, 14, 18, 26, 17, 0, 0, 0,
                              0, 0, 0, 3, 1, 0, 0, 26, 28, 24, 28, 28))
    summary(fit_functional_response(found ~ H, d, T = 20.3, process = "depletion",
                                    fixed = list(q = 1.42), parameters = list(a ~ g)))
  },
  function() {
    d <- data.frame(H = rep(c(2, 3, 345, 447, 451), each = 6),
                    found = c(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 4, 4, 5, 3, 4, 5, 4, 4,
                              4, 5, 4, 4, 5, 4, 4, 4, 5, 5))
    summary(fit_functional_response(found ~ H, d, T = 6.87, process = "depletion",
                                    estimate = c("a", "h", "cv_a"),
                                    fixed = list(k = 1.6)))
  },
  function() {
    d <- data.frame(H = rep(c(200, 500, 1000), 2))
    d$found <- d$H
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    plot(suppressWarnings(fit_functional_response(found ~ H, d, T = 24)))
  },
  function() {
    d <- data.frame(H = rep(c(2, 21, 69, 303), each = 6),
                    found = c(0, 0, 0, 0, 0, 0, 4, 1, 2, 1, 3, 6, 21, 26, 26, 22, 28, 24,
                              371, 317, 350, 351, 341, 365))
    summary(fit_functional_response(found ~ H, d, T = 23.8, process = "replacement",
                                    fixed = list(q = 1.81, s = 0.0063)))
  })
taken <- vapply(reproducers, function(f) {
  clear_law_cache()
  t0 <- cpu()
  suppressWarnings(f())
  cpu() - t0
}, numeric(1))
cat(sprintf("the six reproducers (fit + summary(), or + plot() for the 5th): %s CPU s; in medians: %s (goal <= 30)\n",
            paste(sprintf("%.2f", taken), collapse = ", "),
            paste(sprintf("%.1f", taken / stats::median(times)), collapse = ", ")))
quit(status = if (bad > 0L) 1L else 0L)
