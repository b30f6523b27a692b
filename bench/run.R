# Benchmarks of the installed zarvek, each printed as a ratio of two things
# timed side by side in one run: the pairs are interleaved and the ratio is
# that of their medians, so drift on a shared machine cancels out.
# Run with: make bench
suppressPackageStartupMessages(library(zarvek))
Rcpp::sourceCpp(file.path("bench", "floor.cpp"))
source(file.path("tests", "testthat", "helper-native.R"))

reps <- as.integer(Sys.getenv("ZARVEK_BENCH_REPS", "7"))

# Times f and g alternately `reps` times; returns their medians in seconds,
# with the range of the repetitions' own ratios f / g as attribute "range".
# f and g are called with the repetition's number, which is also its seed.
side_by_side <- function(f, g, n = reps) {
  times <- matrix(NA_real_, n, 2)
  for (r in seq_len(n)) {
    for (j in 1:2) {
      set.seed(r)
      started <- bench::hires_time()
      if (j == 1) f(r) else g(r)
      times[r, j] <- bench::hires_time() - started
    }
  }
  out <- apply(times, 2, stats::median)
  attr(out, "range") <- range(times[, 1] / times[, 2])
  out
}

# Prints the ratio of two medians, with the range of the repetitions'
# ratios, against a goal it must not exceed or, with `at_least`, must reach.
report <- function(what, medians, goal = NULL, at_least = FALSE) {
  ratio <- medians[1] / medians[2]
  met <- if (is.null(goal)) "" else
    if (if (at_least) ratio >= goal else ratio <= goal) "  (goal met)" else
      "  (GOAL MISSED)"
  spread <- attr(medians, "range")
  spread <- if (length(spread) == 2L && all(is.finite(spread))) {
    sprintf(" (%.3g-%.3g)", spread[1], spread[2])
  } else ""
  cat(sprintf("%-58s %7.3f%s   [%.4g s vs %.4g s]%s\n", what, ratio, spread,
              medians[1], medians[2], met))
}

# The same draws, checked: the floor must leave the generator where the
# engine does, or the comparison would be meaningless.
same_draws <- function(f, g) {
  set.seed(1); f(1); a <- .Random.seed
  set.seed(1); g(1); identical(a, .Random.seed)
}

cat("zarvek benchmark:", format(Sys.time()), "\n")
cat(sprintf("R %s, %d repetitions per pair: ratio of the medians (range of the repetitions' ratios)\n\n", getRversion(), reps))

cat("Engine / generator floor (goal <= 1.05)\n")
runs <- list(
  "typical: H = 20, a = 0.5, h = 0.1, T = 24" =
    list(H = 20L, a = 0.5, h = 0.1, q = 1, k = 1, s = 0, T = 24, nsim = 20000L),
  "lognormal handling: s = 0.05" =
    list(H = 20L, a = 0.5, h = 0.1, q = 1, k = 1, s = 0.05, T = 24, nsim = 20000L),
  "large H: H = 1e5, a = 5e-6, T = 240" =
    list(H = 100000L, a = 5e-6, h = 0.1, q = 1, k = 1, s = 0, T = 240, nsim = 20000L)
)
for (name in names(runs)) {
  p <- runs[[name]]
  engine <- function(r) call_engine(do.call(engine_args, p))
  draws <- function(r) floor_clock(p$H, p$a, p$h, p$q, p$k, p$s, p$T, p$nsim)
  stopifnot(same_draws(engine, draws))
  report(paste0("  ", name), side_by_side(engine, draws), goal = 1.05)
}
p <- list(H = 20L, a = 0.5, q = 1, k = 1, nsim = 40000L)
engine <- function(r) {
  call_engine(engine_args(p$H, p$a, 0.1, p$q, p$k, 0, Inf, p$nsim, TRUE))
}
# The encounters of each repetition's run, counted from its seed.
encounters <- vapply(seq_len(reps), function(r) {
  set.seed(r)
  count_encounters(p$H, p$a, 0.1, p$q, p$k, T = Inf, nsim = p$nsim,
                 stop_when_all_found = TRUE)
}, numeric(1))
draws <- function(r) floor_pairs(p$H, p$a, 0.1, p$q, p$k, encounters[r])
stopifnot(same_draws(engine, draws))
report("  stop when all found: H = 20, T = Inf", side_by_side(engine, draws),
       goal = 1.05)

cat("\nCost per bout independent of H (q = 0: the same encounters; goal <= 1.2)\n")
per_bout <- function(H) {
  function(r) call_engine(engine_args(H, 0.5, 0.1, 0, 1, 0, 24, 20000L, FALSE))
}
report("  H = 1e6 / H = 10", side_by_side(per_bout(1000000L), per_bout(10L)),
       goal = 1.2)

cat("\nWhat the compiled engine saves over a loop written in R\n")
source(file.path("tests", "testthat", "helper-reference.R"))
small <- engine_args(nsim = 200L)
report("  plain-R model / engine (same 200 bouts)",
       side_by_side(function(r) do.call(reference_bouts, small),
                    function(r) call_engine(small)))

cat("\nProgress bar: chunked run / single call (goal <= 1.02)\n")
# A run of about 4 s: cli shows the bar after its default 2 s.
big <- list(H = 20, a = 0.5, h = 0.1, T = 24, nsim = 400000)
report("  simulate_bouts(progress = TRUE) / progress = FALSE",
       side_by_side(function(r) suppressMessages(do.call(simulate_bouts, c(big, progress = TRUE))),
                    function(r) do.call(simulate_bouts, c(big, progress = FALSE))),
       goal = 1.02)

if (requireNamespace("future.apply", quietly = TRUE)) {
  cat("\nParallel sweep over 6 densities, two local workers\n")
  densities <- c(10, 20, 40, 80, 160, 320)
  sweep <- function(parallel) {
    function(r) functional_response(densities, a = 0.05, h = 0.5, T = 240,
                                    nsim = 20000, parallel = parallel,
                                    progress = FALSE)
  }
  future::plan("sequential")
  med <- side_by_side(sweep(FALSE), sweep(TRUE))
  # parallel = TRUE draws from L'Ecuyer-CMRG streams, which cost more per
  # draw than R's default Mersenne-Twister.
  report("  parallel = FALSE / parallel = TRUE under a sequential plan", med)
  future::plan("multisession", workers = 2)
  sweep(TRUE)(0)  # starts the workers
  med <- side_by_side(sweep(FALSE), sweep(TRUE))
  future::plan("sequential")
  report("  speed-up: parallel = FALSE / parallel = TRUE on 2 workers", med)
}

cat("\nFitting an experiment (60 observations: 6 densities x 10 bouts)\n")
trials <- subset(foraging_trials, treatment == "control")
fit_with_intervals <- function(estimate) {
  function(r) {
    fit <- fit_functional_response(found ~ H, trials, T = 24, estimate = estimate)
    confint(fit)
  }
}
# The usual alternative: Rogers' random-parasite mean curve with a binomial
# likelihood, fitted by optim(), with 999 bootstrap refits for intervals.
binomial_fit <- function(data) {
  nll <- function(theta) {
    a <- exp(theta[1]); h <- exp(theta[2])
    p <- -expm1(-a * 24 / (1 + a * h * data$H))
    -sum(dbinom(data$found, data$H, p, log = TRUE))
  }
  exp(stats::optim(log(c(0.05, 0.5)), nll)$par)
}
bootstrap <- function(r) {
  refits <- replicate(999, binomial_fit(trials[sample(nrow(trials), replace = TRUE), ]))
  apply(refits, 1, stats::quantile, c(0.025, 0.975))
}
exact <- side_by_side(fit_with_intervals(c("a", "h")), bootstrap, n = 3)
report("  exact fit + profile intervals (a, h) / 999 binomial bootstrap refits",
       exact, goal = 1 / 100)
cat(sprintf("  absolute: fit of a and h with profile intervals %.3f s (goal < 0.5 s)\n",
            exact[1]))
free_q <- side_by_side(fit_with_intervals(c("a", "h", "q")), function(r) NULL, n = 3)
cat(sprintf("  absolute: fit of a, h and q with profile intervals %.3f s (goal < 2 s)\n",
            free_q[1]))
loglik <- zarvek:::group_loglik(trials$found, trials$H, rep(24, nrow(trials)),
                                zarvek::parasite())
densities <- unique(trials$H)
many <- function(f) function(r) for (i in 1:200) f()
report("  one likelihood evaluation / one expected_found() (same 6 densities)",
       side_by_side(many(function() loglik(0.05, 0.5, 1, 1)),
                    many(function() expected_found(densities, 0.05, 0.5, T = 24))))

cat("\nParameter models and kept profiles (both treatments, 120 observations)\n")
with_intervals <- function(...) {
  function(r) confint(fit_functional_response(found ~ H, foraging_trials, T = 24, ...))
}
report("  group a, shared h / `| treatment` (fits + profile intervals)",
       side_by_side(with_intervals(parameters = list(a ~ treatment)),
                    with_intervals(), n = 3))
kept <- fit_functional_response(found ~ H | treatment, foraging_trials, T = 24)
invisible(summary(kept))
report("  summary() second call / first call",
       side_by_side(function(r) summary(kept), function(r) {
         fresh <- kept
         fresh$cache <- new.env()
         summary(fresh)
       }, n = 3))
saturated <- data.frame(H = rep(c(7, 13, 29, 103, 235, 440), each = 3))
saturated$found <- saturated$H
slow <- side_by_side(function(r) {
  suppressWarnings(summary(fit_functional_response(found ~ H, saturated, T = 197.6)))
}, function(r) NULL, n = 2)
cat(sprintf("  absolute: saturated data (every item found, H up to 440), fit + summary() %.1f s (goal < 10 s)\n",
            slow[1]))

cat("\nLognormal handling (the same 6 densities, a = 0.05, h = 0.5, T = 24)\n")
few <- function(f) function(r) for (i in 1:10) f()
for (s in c(0.1, 0.5, 1)) {
  report(sprintf("  expected_found() with s = %g / with s = 0", s),
         side_by_side(few(function() expected_found(densities, 0.05, 0.5, s = s, T = 24)),
                      few(function() expected_found(densities, 0.05, 0.5, T = 24))),
         goal = 50)
}
report("  one likelihood evaluation with s = 0.25 / with s = 0 (h, s as before)",
       side_by_side(few(function() loglik(0.05, 0.5, 1, 1, 0.25)),
                    few(function() loglik(0.05, 0.5, 1, 1))), goal = 8)
# A new h at every evaluation: the law of the handling sums is built afresh.
fresh_h <- function(r) for (i in 1:10) loglik(0.05, 0.5 + 1e-3 * (10 * r + i), 1, 1, 0.25)
report("  the same at a new h each time / with s = 0",
       side_by_side(fresh_h, few(function() loglik(0.05, 0.5, 1, 1))), goal = 8)
report("  fit with s free + profile intervals / with s = 0 (control group)",
       side_by_side(fit_with_intervals(c("a", "h", "s")),
                    fit_with_intervals(c("a", "h")), n = 3), goal = 20)
fit_s <- suppressWarnings(fit_functional_response(found ~ H, trials, T = 24,
                                                  estimate = c("a", "h", "s")))
grDevices::pdf(NULL)
# plot() keeps what it drew in the fit, so a redraw computes nothing: the
# first drawing is timed on a copy with an empty cache.
first_plot <- function(fit) {
  function(r) {
    fit$cache <- new.env(parent = emptyenv())
    plot(fit)
  }
}
report("  plot(fit) / fitted(fit), s estimated, first drawing",
       side_by_side(first_plot(fit_s), function(r) fitted(fit_s), n = 3))
report("  plot(fit) / fitted(fit), s estimated, redrawn",
       side_by_side(function(r) plot(fit_s), function(r) fitted(fit_s), n = 3),
       goal = 3)
# For scale: the same two calls for the fit with fixed handling.
fit_0 <- fit_functional_response(found ~ H, trials, T = 24)
report("  plot(fit) / fitted(fit), fixed handling, first drawing (for scale)",
       side_by_side(first_plot(fit_0), function(r) fitted(fit_0), n = 3))
report("  plot(fit), s estimated / fixed handling, first drawings",
       side_by_side(first_plot(fit_s), first_plot(fit_0), n = 3))
invisible(grDevices::dev.off())
report("  dfound(0:2000, H = 1e4, a = 0.01, h = 0.01, s = 0.5, T = 24) / s = 0",
       side_by_side(function(r) dfound(0:2000, 1e4, 0.01, 0.01, s = 0.5, T = 24),
                    function(r) dfound(0:2000, 1e4, 0.01, 0.01, T = 24), n = 1),
       goal = 10)
with_s <- side_by_side(function(r) {
  fit <- fit_functional_response(found ~ H, trials, T = 24, estimate = c("a", "h", "s"))
  confint(fit, "s")
}, function(r) NULL, n = 3)
cat(sprintf("  absolute: fit of a, h and s with the profile interval of s %.2f s\n",
            with_s[1]))

cat("\nPredation experiments: prey removed or replaced (the same 60 observations)\n")
loglik_of <- function(process) {
  zarvek:::group_loglik(trials$found, trials$H, rep(24, nrow(trials)), process)
}
depleting <- loglik_of(depletion())
report("  one depletion likelihood evaluation / random-parasite (q = 1)",
       side_by_side(many(function() depleting(0.05, 0.5, 1, 1)),
                    many(function() loglik(0.05, 0.5, 1, 1))), goal = 3)
report("  the same with q = 1.2 (negative-binomial mixture)",
       side_by_side(few(function() depleting(0.05, 0.5, 1.2, 1)),
                    few(function() loglik(0.05, 0.5, 1.2, 1))))
replacing <- loglik_of(replacement())
report("  one replacement likelihood evaluation / random-parasite",
       side_by_side(many(function() replacing(0.05, 0.5, 1, 1)),
                    many(function() loglik(0.05, 0.5, 1, 1))))
report("  depletion simulation per bout (R) / the engine per bout",
       side_by_side(function(r) rfound(20000, 20, 0.05, 0.5, T = 24, process = "depletion"),
                    function(r) rfound(20000, 20, 0.05, 0.5, T = 24)))
report("  replacement simulation per bout (R) / the engine per bout",
       side_by_side(function(r) rfound(20000, 20, 0.05, 0.5, T = 24, process = "replacement"),
                    function(r) rfound(20000, 20, 0.05, 0.5, T = 24)))
pulex <- subset(amphipods, species == "G.pulex")
published <- side_by_side(function(r) {
  fit <- suppressWarnings(fit_functional_response(eaten ~ density, pulex, T = 40,
                                                  process = "depletion"))
  confint(fit)
}, function(r) NULL, n = 3)
cat(sprintf("  absolute: published depletion experiment (amphipods, G. pulex, 112 bouts),\n    fit of a and h with profile intervals %.3f s (goal < 1 s)\n",
            published[1]))
published_q <- side_by_side(function(r) {
  fit <- suppressWarnings(fit_functional_response(eaten ~ density, pulex, T = 40,
                                                  process = "depletion",
                                                  estimate = c("a", "h", "q")))
  confint(fit)
}, function(r) NULL, n = 3)
cat(sprintf("  absolute: the same with q free, %.2f s\n", published_q[1]))

cat("\nAttack rates that vary among bouts (the same 60 observations; goal <= 30)\n")
for (process in list(parasite(), replacement(), depletion())) {
  varying <- loglik_of(process)
  report(sprintf("  one %s likelihood evaluation, cv_a = 0.5 / cv_a = 0",
                 process$name),
         side_by_side(many(function() varying(0.05, 0.5, 1, 1, 0, 0.5)),
                      many(function() varying(0.05, 0.5, 1, 1, 0, 0))),
         goal = 30)
}
report("  the same for depletion with q = 1.2 (mixture over shapes)",
       side_by_side(few(function() depleting(0.05, 0.5, 1.2, 1, 0, 0.5)),
                    few(function() depleting(0.05, 0.5, 1.2, 1, 0, 0))),
       goal = 30)
report("  lognormal handling (s = 0.25), cv_a = 0.5 / cv_a = 0",
       side_by_side(few(function() loglik(0.05, 0.5, 1, 1, 0.25, 0.5)),
                    few(function() loglik(0.05, 0.5, 1, 1, 0.25, 0))),
       goal = 30)
published_cv <- side_by_side(function(r) {
  summary(fit_functional_response(eaten ~ density, pulex, T = 40,
                                  process = "depletion",
                                  estimate = c("a", "h", "cv_a")))
}, function(r) NULL, n = 3)
cat(sprintf("  absolute: amphipods (G. pulex) with cv_a estimated, fit + summary() (profiles, check) %.2f s\n",
            published_cv[1]))
plain_fit <- fit_functional_response(found ~ H, trials, T = 24)
report("  check_fit(nsim = 999) / the fit it checks",
       side_by_side(function(r) check_fit(plain_fit, seed = r),
                    function(r) fit_functional_response(found ~ H, trials, T = 24),
                    n = 3))

cat("\nDesign studies (6 densities x 10 bouts, a and h with profile intervals)\n")
study <- function(nexp, parallel) {
  function(r) design_power(H = c(2, 5, 10, 20, 40, 80), replicates = 10,
                           a = 0.05, h = 0.5, T = 24, nexp = nexp,
                           parallel = parallel, progress = FALSE)
}
# The same fitting work written out by hand, one experiment after another.
by_hand <- function(nexp) {
  function(r) {
    for (i in seq_len(nexp)) {
      data <- simulate_experiment(c(2, 5, 10, 20, 40, 80), 10, 0.05, 0.5, T = 24)
      confint(fit_functional_response(found ~ H, data, T = 24))
    }
  }
}
report("  design_power() per experiment / fit + intervals by hand",
       side_by_side(study(20, FALSE), by_hand(20), n = 3), goal = 1.2)
if (requireNamespace("future.apply", quietly = TRUE)) {
  future::plan("multisession", workers = 2)
  study(4, TRUE)(0)  # starts the workers
  speed <- side_by_side(study(200, FALSE), study(200, TRUE), n = 2)
  future::plan("sequential")
  report("  speed-up of 200 experiments: sequential / 2 workers", speed,
         goal = 1.6, at_least = TRUE)
}

cat("\nPeak memory of one engine call beyond its result vector\n")
peak <- function(H) {
  code <- sprintf(paste(
    "library(zarvek)",
    sprintf("source('%s')", native_helper()),
    "hwm <- function() process_memory('VmHWM') * 1024^2",
    "invisible(simulate_bouts(10, 1, 0, T = 1, nsim = 1)); gc()",
    "before <- hwm()",
    "invisible(call_engine(engine_args(%dL, 1, 0, 1, 1, 0, 1e-9, 1L, FALSE)))",
    "cat(hwm() - before)", sep = "\n"), H)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                 stdout = TRUE)
  as.numeric(out[length(out)])
}
for (H in c(1e7, 1e8)) {
  grown <- peak(as.integer(H))
  cat(sprintf("  H = %.0e: peak grew by %.4g bytes = %.3f bytes per item\n",
              H, grown, grown / H))
}

cat("\nThe explorer in a browser (Chromium, 1280 x 1000 window)\n")
source(file.path("tests", "testthat", "helper-browser.R"))
`%||%` <- function(x, y) if (is.null(x)) y else x
reason <- browser_skip_reason()
if (is.null(reason)) {
  app <- start_explorer()
  b <- open_explorer(app$url)
  # Clicks on the tracks of the h and a sliders, alternating ends, each
  # timed from the slider's change to the redrawn tab.
  clicks <- rep(list(c("model_h", 0.8), c("model_h", 0.2),
                     c("model_a", 0.5), c("model_a", 0.1)), 4)
  seconds <- vapply(clicks, function(c) {
    slider_latency(b, c[1], as.numeric(c[2]))
  }, numeric(1))
  b$close()
  app$process$kill_tree()
  cat(sprintf(paste0("  absolute: slider change to redrawn Model tab, median %.3f s ",
                     "(range %.3f to %.3f over %d clicks) (goal < 0.5 s)%s\n"),
              stats::median(seconds), min(seconds), max(seconds),
              length(seconds),
              if (stats::median(seconds) < 0.5) "  (goal met)" else "  (GOAL MISSED)"))
} else {
  cat("  skipped:", reason, "\n")
}

# The model ladder of depletion experiments, the doubling densities and the
# type III design study, in CPU seconds.
source(file.path("bench", "ladder.R"))
