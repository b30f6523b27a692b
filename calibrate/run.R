# Calibration of the fit's statistical claims over many experiments simulated
# from known parameters: coverage of the 95% profile intervals, size of the
# likelihood-ratio test of q = 1, and the median estimates against the truth;
# then the coverage of the interval for s when handling times vary; the same
# for depletion experiments (prey removed as eaten); and the size and power
# of the per-parameter test of a common h between two groups; the bias of
# an estimated shape k; attack rates that vary among bouts (cv_a): coverage
# with cv_a estimated, the size of the test of q = 1 under variation, and
# the size and power of the dispersion test and of the tests of cv_a = 0
# and s = 0;
# the edges of the model in a depletion design (handling times that vary
# among bouts, which variation check_fit() points at, standard errors at a
# bound, the size of the tests of cv_a = 0, cv_h = 0 and s = 0).
# Run with: make calibrate   (ZARVEK_CALIBRATE_N sets the number of
# experiments, 400 by default; ZARVEK_CALIBRATE_CORES the worker processes;
# ZARVEK_CALIBRATE_PARTS picks parts by name: fixed, lognormal, depletion,
# groups, shape, variation, dispersion, bootstrap, edges.)
suppressPackageStartupMessages(library(zarvek))

n_exp <- as.integer(Sys.getenv("ZARVEK_CALIBRATE_N", "400"))
cores <- as.integer(Sys.getenv("ZARVEK_CALIBRATE_CORES",
                               max(1L, parallel::detectCores())))
seed <- 20261216L
densities <- c(2, 5, 10, 20, 40, 80)
replicates <- 10
T <- 24
truth <- c(a = 0.05, h = 0.5)
parts <- strsplit(Sys.getenv("ZARVEK_CALIBRATE_PARTS",
                            "fixed,lognormal,depletion,groups,shape,variation,dispersion,bootstrap,edges"),
                 ",")[[1]]

share <- function(x) {
  p <- mean(x)
  sprintf("%5.1f%% (Monte Carlo SE %.1f%%)", 100 * p, 100 * sqrt(p * (1 - p) / length(x)))
}

# The sizes of the tests of spreads held at 0, by the 50:50 mixture
# (test = "LRT") and by the score test (anova()'s default), from the
# p-value columns `lrt` and `rao` of `results`: one row per null, with its
# label and what a rejection rejects.
boundary_sizes <- function(results, nulls) {
  for (i in seq_len(nrow(nulls))) {
    with(nulls[i, ], {
      cat(sprintf("test of %s at 5%% (test = \"LRT\", 50:50 mixture) rejects %s: %s   [goal 3%%-7%%]\n",
                  label, what, share(results[, lrt] < 0.05)))
      cat(sprintf("score test of %s at 5%% (the default) rejects %s: %s   [goal 3%%-7%%]\n",
                  label, what, share(results[, rao] < 0.05)))
    })
  }
}

# One experiment's fit of a and h with profile intervals, and the
# likelihood-ratio test of q = 1 against q estimated.
fit_and_test <- function(data, process = "parasite") {
  fit <- suppressWarnings(fit_functional_response(found ~ H, data, T = T,
                                                  process = process))
  ci <- confint(fit)
  free_q <- suppressWarnings(update(fit, estimate = c("a", "h", "q")))
  lr <- anova(fit, free_q)[["Pr(>Chisq)"]][2]
  c(coef(fit), covers = ci[, 1] <= truth & truth <= ci[, 2],
    width = ci[, 2] - ci[, 1], p_q = lr,
    converged = all(c(fit$optim[[1]]$convergence, free_q$optim[[1]]$convergence) == 0))
}

cat("zarvek calibration:", format(Sys.time()), "\n")
cat(sprintf("%d experiments of %d densities x %d replicates, T = %g, a = %g, h = %g, seed %d\n\n",
            n_exp, length(densities), replicates, T, truth[["a"]], truth[["h"]], seed))

if ("fixed" %in% parts) {
  # The experiments are drawn in order from one seed, then fitted in parallel:
  # a fit draws no random numbers, so the figures do not depend on `cores`.
  set.seed(seed)
  experiments <- lapply(seq_len(n_exp), function(i) {
    data.frame(H = rep(densities, each = replicates),
               found = unlist(lapply(densities, function(H) {
                 simulate_bouts(H, truth[["a"]], truth[["h"]], T = T,
                                nsim = replicates, progress = FALSE)
               })))
  })

  started <- proc.time()[[3]]
  results <- do.call(rbind, parallel::mclapply(experiments, fit_and_test,
                                               mc.cores = cores))
  elapsed <- proc.time()[[3]] - started

  cat(sprintf("95%% profile interval for a covers the truth: %s   [goal 93%%-97%%]\n",
              share(results[, "covers.a"])))
  cat(sprintf("95%% profile interval for h covers the truth: %s   [goal 93%%-97%%]\n",
              share(results[, "covers.h"])))
  cat(sprintf("LR test of q = 1 at 5%% rejects a true q = 1: %s   [goal 3%%-7%%]\n",
              share(results[, "p_q"] < 0.05)))
  for (p in names(truth)) {
    med <- stats::median(results[, p])
    cat(sprintf("median estimate of %s: %.5g (truth %g, %+.2f%%)   mean: %.5g (%+.2f%%)   [goal: median within 2%%]\n",
                p, med, truth[[p]], 100 * (med / truth[[p]] - 1), mean(results[, p]),
                100 * (mean(results[, p]) / truth[[p]] - 1)))
  }
  cat(sprintf("median interval width: a %.4g, h %.4g\n",
              stats::median(results[, "width.a"]), stats::median(results[, "width.h"])))
  cat(sprintf("fits converged: %s\n", share(results[, "converged"] == 1)))
  cat(sprintf("\n%.1f s on %d cores (%.2f s per experiment: fit, two profile intervals, fit with q free)\n",
              elapsed, cores, elapsed * cores / n_exp))
}

if ("lognormal" %in% parts) {
  # Lognormal handling: the same design with handling times that vary (true
  # s = 0.5, a coefficient of variation of 1), fitted with s free. Each fit
  # builds the law of the handling sums at every likelihood evaluation, so
  # this part runs fewer experiments (ZARVEK_CALIBRATE_N_S, 200 by default).
  n_s <- as.integer(Sys.getenv("ZARVEK_CALIBRATE_N_S", "200"))
  truth_s <- c(a = 0.05, h = 0.5, s = 0.5)
  cat(sprintf("\n%d experiments with lognormal handling: a = %g, h = %g, s = %g (same design)\n\n",
              n_s, truth_s[["a"]], truth_s[["h"]], truth_s[["s"]]))
  set.seed(seed + 1L)
  experiments_s <- lapply(seq_len(n_s), function(i) {
    simulate_experiment(densities, replicates, truth_s[["a"]], truth_s[["h"]],
                        s = truth_s[["s"]], T = T)
  })
  one_s <- function(data) {
    fit <- suppressWarnings(fit_functional_response(found ~ H, data, T = T,
                                                    estimate = c("a", "h", "s")))
    ci <- confint(fit, "s")
    c(coef(fit), covers = ci[1] <= truth_s[["s"]] && truth_s[["s"]] <= ci[2],
      lower_zero = ci[1] == 0, width = ci[2] - ci[1],
      converged = fit$optim[[1]]$convergence == 0)
  }
  started <- proc.time()[[3]]
  results_s <- do.call(rbind, parallel::mclapply(experiments_s, one_s, mc.cores = cores))
  elapsed_s <- proc.time()[[3]] - started
  cat(sprintf("95%% profile interval for s covers the truth: %s   [goal 93%%-97%%]\n",
              share(results_s[, "covers"] == 1)))
  cat(sprintf("intervals for s reaching down to s = 0 (fixed handling not excluded): %s\n",
              share(results_s[, "lower_zero"] == 1)))
  for (p in names(truth_s)) {
    med <- stats::median(results_s[, p])
    cat(sprintf("median estimate of %s: %.5g (truth %g, %+.2f%%)\n",
                p, med, truth_s[[p]], 100 * (med / truth_s[[p]] - 1)))
  }
  cat(sprintf("median interval width for s: %.4g\n", stats::median(results_s[, "width"])))
  cat(sprintf("fits converged: %s\n", share(results_s[, "converged"] == 1)))
  cat(sprintf("\n%.1f s on %d cores (%.2f s per experiment: fit with s free, profile interval of s)\n",
              elapsed_s, cores, elapsed_s * cores / n_s))
}

if ("depletion" %in% parts) {
  # Depletion: prey removed as eaten, the same design and parameters, fitted
  # with the depletion law (ZARVEK_CALIBRATE_N_D experiments, 400 by default).
  n_d <- as.integer(Sys.getenv("ZARVEK_CALIBRATE_N_D", "400"))
  cat(sprintf("\n%d depletion experiments: a = %g, h = %g, q = 1 (same design)\n\n",
              n_d, truth[["a"]], truth[["h"]]))
  set.seed(seed + 2L)
  experiments_d <- lapply(seq_len(n_d), function(i) {
    simulate_experiment(densities, replicates, truth[["a"]], truth[["h"]], T = T,
                        process = "depletion")
  })
  started <- proc.time()[[3]]
  results_d <- do.call(rbind, parallel::mclapply(experiments_d, fit_and_test,
                                                 process = "depletion",
                                                 mc.cores = cores))
  elapsed_d <- proc.time()[[3]] - started
  for (p in names(truth)) {
    cat(sprintf("95%% profile interval for %s covers the truth: %s   [goal 93%%-97%%]\n",
                p, share(results_d[, paste0("covers.", p)])))
  }
  cat(sprintf("LR test of q = 1 at 5%% rejects a true q = 1: %s   [goal 3%%-7%%]\n",
              share(results_d[, "p_q"] < 0.05)))
  for (p in names(truth)) {
    med <- stats::median(results_d[, p])
    cat(sprintf("median estimate of %s: %.5g (truth %g, %+.2f%%)\n",
                p, med, truth[[p]], 100 * (med / truth[[p]] - 1)))
  }
  cat(sprintf("fits converged: %s\n", share(results_d[, "converged"] == 1)))
  cat(sprintf("\n%.1f s on %d cores (%.2f s per experiment: fit, two profile intervals, fit with q free)\n",
              elapsed_d, cores, elapsed_d * cores / n_d))
}

# Per-parameter tests between two groups: each experiment has 6 densities x
# 10 bouts per group, attack rates 0.05 and 0.08; the test of a common h
# (a ~ group against a ~ group, h ~ group) when h is common (its size) and
# when the second group's h is 30% longer (its power).
if ("groups" %in% parts) {
  n_g <- as.integer(Sys.getenv("ZARVEK_CALIBRATE_N_G", "400"))
  cat(sprintf("\n%d experiments of two groups (a = 0.05 and 0.08), test of a common h\n\n",
              n_g))
  two <- function(h2) {
    rbind(data.frame(group = "one", simulate_experiment(densities, replicates, 0.05,
                                                        0.5, T = T)),
          data.frame(group = "two", simulate_experiment(densities, replicates, 0.08,
                                                        h2, T = T)))
  }
  set.seed(seed + 3L)
  same_h <- lapply(seq_len(n_g), function(i) two(0.5))
  longer_h <- lapply(seq_len(n_g), function(i) two(0.65))
  h_test <- function(data) {
    shared <- suppressWarnings(fit_functional_response(found ~ H, data, T = T,
                                                       parameters = list(a ~ group)))
    apart <- suppressWarnings(update(shared, parameters = list(a ~ group, h ~ group)))
    anova(shared, apart)[["Pr(>Chisq)"]][2]
  }
  started <- proc.time()[[3]]
  p_same <- unlist(parallel::mclapply(same_h, h_test, mc.cores = cores))
  p_longer <- unlist(parallel::mclapply(longer_h, h_test, mc.cores = cores))
  cat(sprintf("LR test of a common h at 5%% rejects a common h: %s   [goal 3%%-7%%]\n",
              share(p_same < 0.05)))
  cat(sprintf("its power when h is 30%% longer in one group: %s\n",
              share(p_longer < 0.05)))
  cat(sprintf("\n%.1f s on %d cores\n", proc.time()[[3]] - started, cores))
}

# The shape k of search intervals, estimated: 6 densities x 10 bouts with
# gamma intervals of shape 2; the bias of its median estimate and the
# coverage of its profile interval.
if ("shape" %in% parts) {
  n_k <- as.integer(Sys.getenv("ZARVEK_CALIBRATE_N_K", "200"))
  cat(sprintf("\n%d experiments with k = 2 (same design), k estimated\n\n", n_k))
  set.seed(seed + 4L)
  experiments_k <- lapply(seq_len(n_k), function(i) {
    simulate_experiment(densities, replicates, truth[["a"]], truth[["h"]], k = 2,
                        T = T)
  })
  one_k <- function(data) {
    fit <- suppressWarnings(fit_functional_response(found ~ H, data, T = T,
                                                    estimate = c("a", "h", "k")))
    ci <- suppressWarnings(confint(fit, "k"))
    c(coef(fit), covers = ci[1] <= 2 && 2 <= ci[2], open = is.infinite(ci[2]))
  }
  started <- proc.time()[[3]]
  results_k <- do.call(rbind, parallel::mclapply(experiments_k, one_k, mc.cores = cores))
  med <- stats::median(results_k[, "k"])
  cat(sprintf("median estimate of k: %.4g (truth 2, %+.1f%%)\n", med, 100 * (med / 2 - 1)))
  cat(sprintf("95%% profile interval for k covers the truth: %s   [goal 93%%-97%%]\n",
              share(results_k[, "covers"] == 1)))
  cat(sprintf("intervals for k not bounded above by the data: %s\n",
              share(results_k[, "open"] == 1)))
  cat(sprintf("\n%.1f s on %d cores\n", proc.time()[[3]] - started, cores))
}

# Attack rates that vary among bouts: each bout's rate is a times a gamma
# factor with mean 1 and coefficient of variation 0.5 (same design). Each
# experiment is fitted without variation (its coverage, and the power of
# the dispersion test to see what it misses) and with cv_a estimated (the
# coverage of a, h and cv_a, the size of the test of q = 1 with cv_a
# estimated, and the power of the test of cv_a = 0).
if ("variation" %in% parts) {
  n_v <- as.integer(Sys.getenv("ZARVEK_CALIBRATE_N_V", "400"))
  truth_v <- c(a = 0.05, h = 0.5, cv_a = 0.5)
  cat(sprintf("\n%d experiments with attack rates that vary among bouts: a = %g, h = %g, cv_a = %g (same design)\n\n",
              n_v, truth_v[["a"]], truth_v[["h"]], truth_v[["cv_a"]]))
  set.seed(seed + 5L)
  experiments_v <- lapply(seq_len(n_v), function(i) {
    simulate_experiment(densities, replicates, truth_v[["a"]], truth_v[["h"]],
                        cv_a = truth_v[["cv_a"]], T = T)
  })
  one_v <- function(i) {
    data <- experiments_v[[i]]
    plain <- suppressWarnings(fit_functional_response(found ~ H, data, T = T))
    plain_ci <- confint(plain)
    check <- check_fit(plain, nsim = 999, seed = i)
    varying <- suppressWarnings(update(plain, estimate = c("a", "h", "cv_a")))
    ci <- suppressWarnings(confint(varying))
    with_q <- suppressWarnings(update(varying, estimate = c("a", "h", "cv_a", "q")))
    covers <- ci[, 1] <= truth_v & truth_v <= ci[, 2]
    c(coef(varying), covers = covers,
      plain_covers = plain_ci[, 1] <= truth_v[1:2] & truth_v[1:2] <= plain_ci[, 2],
      p_dispersion = check$dispersion$p.value,
      p_cv = anova(plain, varying)[["Pr(>Chisq)"]][2],
      p_q = anova(varying, with_q)[["Pr(>Chisq)"]][2],
      converged = all(c(varying$optim[[1]]$convergence,
                        with_q$optim[[1]]$convergence) == 0))
  }
  started <- proc.time()[[3]]
  results_v <- do.call(rbind, parallel::mclapply(seq_len(n_v), one_v, mc.cores = cores))
  elapsed_v <- proc.time()[[3]] - started
  for (p in names(truth_v)) {
    cat(sprintf("cv_a estimated: 95%% profile interval for %s covers the truth: %s   [goal 93%%-97%%]\n",
                p, share(results_v[, paste0("covers.", p)] == 1)))
  }
  cat(sprintf("cv_a estimated: LR test of q = 1 at 5%% rejects a true q = 1: %s   [goal 3%%-7%%]\n",
              share(results_v[, "p_q"] < 0.05)))
  for (p in names(truth_v)) {
    med <- stats::median(results_v[, p])
    cat(sprintf("median estimate of %s: %.5g (truth %g, %+.2f%%)\n",
                p, med, truth_v[[p]], 100 * (med / truth_v[[p]] - 1)))
  }
  for (p in c("a", "h")) {
    cat(sprintf("without cv_a: 95%% profile interval for %s covers the truth: %s\n",
                p, share(results_v[, paste0("plain_covers.", p)] == 1)))
  }
  cat(sprintf("dispersion test of the fit without cv_a at 5%%: power %s   [goal >= 90%%]\n",
              share(results_v[, "p_dispersion"] < 0.05)))
  cat(sprintf("test of cv_a = 0 (the score test, the default) at 5%%: power %s\n",
              share(results_v[, "p_cv"] < 0.05)))
  cat(sprintf("fits converged: %s\n", share(results_v[, "converged"] == 1)))
  cat(sprintf("\n%.1f s on %d cores (%.2f s per experiment)\n",
              elapsed_v, cores, elapsed_v * cores / n_v))
}

# Under the model (one attack rate for all bouts): the size of the
# dispersion test, and of the test of cv_a = 0 against the 50:50 mixture of
# chi-squared distributions with 0 and 1 degrees of freedom.
if ("dispersion" %in% parts) {
  n_0 <- as.integer(Sys.getenv("ZARVEK_CALIBRATE_N_0", "400"))
  cat(sprintf("\n%d experiments with one attack rate (cv_a = 0; same design and parameters)\n\n",
              n_0))
  set.seed(seed + 6L)
  experiments_0 <- lapply(seq_len(n_0), function(i) {
    simulate_experiment(densities, replicates, truth[["a"]], truth[["h"]], T = T)
  })
  one_0 <- function(i) {
    plain <- suppressWarnings(fit_functional_response(found ~ H, experiments_0[[i]],
                                                      T = T))
    check <- check_fit(plain, nsim = 999, seed = i)
    varying <- suppressWarnings(update(plain, estimate = c("a", "h", "cv_a")))
    with_s <- suppressWarnings(update(plain, estimate = c("a", "h", "s")))
    c(p_dispersion = check$dispersion$p.value,
      p_uniform = check$uniformity$p.value,
      p_cv = anova(plain, varying, test = "LRT")[["Pr(>Chisq)"]][2],
      rao_cv = anova(plain, varying)[["Pr(>Chisq)"]][2],
      p_s = anova(plain, with_s, test = "LRT")[["Pr(>Chisq)"]][2],
      rao_s = anova(plain, with_s)[["Pr(>Chisq)"]][2],
      zero_lr = 2 * (varying$loglik - plain$loglik) < 1e-6)
  }
  started <- proc.time()[[3]]
  results_0 <- do.call(rbind, parallel::mclapply(seq_len(n_0), one_0, mc.cores = cores))
  cat(sprintf("dispersion test at 5%% rejects the true model: %s   [goal 3%%-7%%]\n",
              share(results_0[, "p_dispersion"] < 0.05)))
  cat(sprintf("residual uniformity test at 5%% rejects the true model: %s\n",
              share(results_0[, "p_uniform"] < 0.05)))
  boundary_sizes(results_0, data.frame(
    label = c("cv_a = 0", "s = 0"), what = c("a true cv_a = 0", "fixed handling"),
    lrt = c("p_cv", "p_s"), rao = c("rao_cv", "rao_s")))
  cat(sprintf("likelihood-ratio statistic 0 (estimate at cv_a = 0): %s   [theory: 50%%]\n",
              share(results_0[, "zero_lr"] == 1)))
  cat(sprintf("\n%.1f s on %d cores\n", proc.time()[[3]] - started, cores))
}

# The same test of cv_a = 0 by parametric bootstrap (anova(nsim = 99)):
# fewer experiments, since each refits both models 99 times
# (ZARVEK_CALIBRATE_N_B, 100 by default).
if ("bootstrap" %in% parts) {
  n_b <- as.integer(Sys.getenv("ZARVEK_CALIBRATE_N_B", "100"))
  cat(sprintf("\n%d experiments with one attack rate, test of cv_a = 0 by parametric bootstrap (99 data sets each)\n\n",
              n_b))
  set.seed(seed + 7L)
  experiments_b <- lapply(seq_len(n_b), function(i) {
    simulate_experiment(densities, replicates, truth[["a"]], truth[["h"]], T = T)
  })
  one_b <- function(i) {
    plain <- suppressWarnings(fit_functional_response(found ~ H, experiments_b[[i]],
                                                      T = T))
    varying <- suppressWarnings(update(plain, estimate = c("a", "h", "cv_a")))
    anova(plain, varying, nsim = 99, seed = i)[["Pr(>Chisq)"]][2]
  }
  started <- proc.time()[[3]]
  p_b <- unlist(parallel::mclapply(seq_len(n_b), one_b, mc.cores = cores))
  cat(sprintf("bootstrap test of cv_a = 0 at 5%% rejects a true cv_a = 0: %s   [goal 3%%-7%%]\n",
              share(p_b <= 0.05)))
  cat(sprintf("\n%.1f s on %d cores\n", proc.time()[[3]] - started, cores))
}

# The edges of the model (the design of a depletion experiment: densities 4
# to 64, 8 bouts each, T = 24, a = 0.05, h = 0.5): handling times that vary
# among bouts (cv_h = 0.5), fitted with cv_h (coverage, bias of h) and with
# cv_a only (whether check_fit() points at handling); attack rates that vary
# (cv_a = 0.5), fitted with cv_a (whether it points at handling); and data
# with neither, fitted with cv_a and with cv_h (standard errors at the
# bound, convergence, and the size of the tests of cv_a = 0 and cv_h = 0).
if ("edges" %in% parts) {
  n_e <- as.integer(Sys.getenv("ZARVEK_CALIBRATE_N_E", "400"))
  H_e <- rep(c(4, 8, 16, 32, 48, 64), each = 8)
  cat(sprintf(paste0("\n%d depletion experiments per case: densities 4 to 64, 8 bouts ",
                     "each, T = 24, a = 0.05, h = 0.5\n\n"), n_e))
  draw <- function(i, offset, ...) {
    set.seed(seed + offset + i)
    data.frame(H = H_e, found = rfound(length(H_e), H_e, a = 0.05, h = 0.5,
                                       T = 24, process = "depletion", ...))
  }
  fit_e <- function(data, estimate) {
    suppressWarnings(fit_functional_response(found ~ H, data, T = 24,
                                             process = "depletion",
                                             estimate = estimate))
  }
  one_h <- function(i) {
    data <- draw(i, 100000L, cv_h = 0.5)
    varying <- fit_e(data, c("a", "h", "cv_h"))
    ci <- suppressWarnings(confint(varying))
    truth_h <- c(a = 0.05, h = 0.5, cv_h = 0.5)
    other <- fit_e(data, c("a", "h", "cv_a"))
    check <- check_fit(other, nsim = 199, seed = i)
    c(coef(varying), covers = ci[, 1] <= truth_h & truth_h <= ci[, 2],
      handling = identical(check$variation$points_at, "handling"))
  }
  one_a <- function(i) {
    data <- draw(i, 200000L, cv_a = 0.5)
    check <- check_fit(fit_e(data, c("a", "h", "cv_a")), nsim = 199, seed = i)
    c(handling = identical(check$variation$points_at, "handling"))
  }
  one_0 <- function(i) {
    data <- draw(i, 300000L)
    plain <- fit_e(data, c("a", "h"))
    with_a <- fit_e(data, c("a", "h", "cv_a"))
    with_h <- fit_e(data, c("a", "h", "cv_h"))
    with_s <- fit_e(data, c("a", "h", "s"))
    s <- suppressWarnings(summary(with_a))
    se <- s$coefficients[c("a", "h"), "Std. Error"]
    c(na_se = anyNA(se), no = any(s$convergence != 0L | !s$hessian_ok),
      stopped = any(s$convergence != 0L),
      p_a = anova(plain, with_a, test = "LRT")[["Pr(>Chisq)"]][2],
      p_h = anova(plain, with_h, test = "LRT")[["Pr(>Chisq)"]][2],
      rao_a = anova(plain, with_a)[["Pr(>Chisq)"]][2],
      rao_h = anova(plain, with_h)[["Pr(>Chisq)"]][2],
      p_s = anova(plain, with_s, test = "LRT")[["Pr(>Chisq)"]][2],
      rao_s = anova(plain, with_s)[["Pr(>Chisq)"]][2])
  }
  started <- proc.time()[[3]]
  results_h <- do.call(rbind, parallel::mclapply(seq_len(n_e), one_h, mc.cores = cores))
  for (p in c("a", "h", "cv_h")) {
    cat(sprintf("cv_h = 0.5, cv_h estimated: 95%% profile interval for %s covers the truth: %s   [goal 93%%-97%%]\n",
                p, share(results_h[, paste0("covers.", p)] == 1)))
  }
  for (p in c("a", "h", "cv_h")) {
    med <- stats::median(results_h[, p])
    truth_p <- c(a = 0.05, h = 0.5, cv_h = 0.5)[[p]]
    cat(sprintf("cv_h = 0.5: median estimate of %s: %.5g (truth %g, %+.2f%%)%s\n",
                p, med, truth_p, 100 * (med / truth_p - 1),
                if (p == "h") "   [goal within 5%]" else ""))
  }
  cat(sprintf("cv_h = 0.5, fitted with cv_a: check_fit() points at handling: %s   [goal >= 80%%]\n",
              share(results_h[, "handling"] == 1)))
  results_a <- unlist(parallel::mclapply(seq_len(n_e), one_a, mc.cores = cores))
  cat(sprintf("cv_a = 0.5, fitted with cv_a: check_fit() points at handling: %s   [goal <= 7%%]\n",
              share(results_a == 1)))
  results_0 <- do.call(rbind, parallel::mclapply(seq_len(n_e), one_0, mc.cores = cores))
  cat(sprintf("no variation, cv_a estimated: NA standard error of a or h: %s   [goal 0%%]\n",
              share(results_0[, "na_se"] == 1)))
  cat(sprintf("no variation, cv_a estimated: \"Convergence: NO\": %s, of which the optimiser stopped: %s\n",
              share(results_0[, "no"] == 1), share(results_0[, "stopped"] == 1)))
  boundary_sizes(results_0, data.frame(
    label = c("cv_a = 0", "cv_h = 0", "s = 0"),
    what = c("a true cv_a = 0", "a true cv_h = 0", "fixed handling"),
    lrt = c("p_a", "p_h", "p_s"), rao = c("rao_a", "rao_h", "rao_s")))
  cat(sprintf("\n%.1f s on %d cores\n", proc.time()[[3]] - started, cores))
}
