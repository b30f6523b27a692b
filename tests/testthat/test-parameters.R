# Parameter models (treatments and covariates on a, h, ...), what is
# estimated, the profile object and its cache, refits and bootstrap
# intervals.

skip_unless_full_suite()

two_groups <- function(a, h, reps = 15, seed = 21) {
  set.seed(seed)
  H <- c(2, 5, 10, 20, 40, 80)
  rbind(
    data.frame(treatment = "cold", simulate_experiment(H, reps, a[1], h[1], T = 24)),
    data.frame(treatment = "warm", simulate_experiment(H, reps, a[2], h[2], T = 24))
  )
}

test_that("every parameter by group is the `| group` fit", {
  short <- fit_functional_response(found ~ H | treatment, foraging_trials, T = 24)
  long <- fit_functional_response(found ~ H, foraging_trials, T = 24,
                                  parameters = list(a ~ 0 + treatment,
                                                    h ~ 0 + treatment))
  expect_equal(logLik(long)[1], logLik(short)[1], tolerance = 1e-8)
  expect_identical(names(coef(long)),
                   c("a:treatmentcontrol", "a:treatmentwarm",
                     "h:treatmentcontrol", "h:treatmentwarm"))
  expect_equal(unname(coef(long)), unname(coef(short)[c(1, 2, 3, 4)]),
               tolerance = 1e-4)
  # Each group is fitted by itself: the same as fitting it alone.
  alone <- fit_functional_response(found ~ H, subset(foraging_trials,
                                                     treatment == "warm"), T = 24)
  expect_equal(unname(coef(short)[c("a:warm", "h:warm")]), unname(coef(alone)),
               tolerance = 1e-6)
  expect_equal(unname(confint(short)[c("a:warm", "h:warm"), ]),
               unname(confint(alone)), tolerance = 1e-4)
})

test_that("a shared handling time and per-parameter tests", {
  data <- two_groups(a = c(0.04, 0.08), h = c(0.5, 0.5))
  shared_h <- fit_functional_response(found ~ H, data, T = 24,
                                      parameters = list(a ~ treatment))
  expect_identical(names(coef(shared_h)),
                   c("log(a):(Intercept)", "log(a):treatmentwarm", "h"))
  ci <- confint(shared_h)
  expect_true(ci["log(a):(Intercept)", 1] < log(0.04) && log(0.04) < ci["log(a):(Intercept)", 2])
  expect_true(ci["log(a):treatmentwarm", 1] < log(2) && log(2) < ci["log(a):treatmentwarm", 2])
  expect_true(ci["h", 1] < 0.5 && 0.5 < ci["h", 2])
  # vcov, confint and summary share the names.
  expect_identical(rownames(vcov(shared_h)), names(coef(shared_h)))
  expect_identical(row.names(summary(shared_h)$coefficients), names(coef(shared_h)))
  # Does h differ? Does a?
  apart <- update(shared_h, parameters = list(a ~ treatment, h ~ treatment))
  shared_a <- update(shared_h, parameters = list(h ~ treatment))
  pooled <- update(shared_h, parameters = NULL)
  h_test <- anova(shared_h, apart)
  expect_identical(h_test$Df, c(NA, 1L))
  expect_gt(h_test[["Pr(>Chisq)"]][2], 0.01)
  a_test <- anova(shared_a, apart)
  expect_lt(a_test[["Pr(>Chisq)"]][2], 1e-4)
  expect_equal(logLik(apart)[1],
               logLik(fit_functional_response(found ~ H | treatment, data, T = 24))[1],
               tolerance = 1e-6)
  expect_lt(logLik(pooled)[1], logLik(shared_h)[1])
  # Predictions take the treatment.
  new <- data.frame(H = c(10, 10), treatment = c("cold", "warm"))
  p <- predict(shared_h, new)
  par <- coef(shared_h)
  expect_equal(p, c(expected_found(10, exp(par[[1]]), par[["h"]], T = 24),
                    expected_found(10, exp(par[[1]] + par[[2]]), par[["h"]], T = 24)))
  expect_error(predict(shared_h, data.frame(H = 10)),
               "`newdata` needs the column `treatment`, which the parameter models use.",
               fixed = TRUE, class = "zarvek_error")
})

test_that("a continuous covariate on the attack rate", {
  set.seed(31)
  temperature <- rep(c(12, 16, 20, 24), each = 18)
  H <- rep(c(2, 5, 10, 20, 40, 80), 12)
  a <- exp(log(0.05) + 0.08 * (temperature - 18))
  found <- vapply(seq_along(H), function(i) {
    rfound(1, H[i], a[i], 0.4, T = 24)
  }, integer(1))
  data <- data.frame(H, found, temperature)
  fit <- fit_functional_response(found ~ H, data, T = 24,
                                 parameters = list(a ~ I(temperature - 18)))
  expect_identical(names(coef(fit)),
                   c("log(a):(Intercept)", "log(a):I(temperature - 18)", "h"))
  ci <- confint(fit)
  expect_true(ci[2, 1] < 0.08 && 0.08 < ci[2, 2])
  expect_output(print(fit), "Parameter models: log(a) ~ I(temperature - 18)", fixed = TRUE)
  expect_equal(predict(fit, data.frame(H = 20, temperature = 18)),
               expected_found(20, exp(coef(fit)[[1]]), coef(fit)[["h"]], T = 24))
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(fit), fit)
})

test_that("parameter models that cannot be fitted are refused", {
  data <- data.frame(H = rep(c(2, 5, 10), 4), found = c(1, 3, 4, 2, 2, 5, 1, 2, 6, 2, 3, 5),
                     site = rep(c("x", "y"), each = 6), same = 1)
  expect_error(fit_functional_response(found ~ H, data, T = 24,
                                       parameters = list(a ~ site + I(2 * (site == "x")))),
               "the model for `a` has terms the data cannot tell apart (3 columns, rank 2): drop or merge some.",
               fixed = TRUE, class = "zarvek_error")
  expect_error(fit_functional_response(found ~ H, data, T = 24,
                                       parameters = list(a ~ log(same - 1))),
               "the model for `a` gives missing or infinite values.",
               fixed = TRUE, class = "zarvek_error")
  # One density in two groups of the model for a: two cells, not densities.
  one_density <- data.frame(H = 5, found = c(2, 3, 2, 4, 3, 4), g = rep(c("A", "B"), each = 3))
  expect_error(fit_functional_response(found ~ H, one_density, T = 24,
                                       parameters = list(a ~ g)),
               "cannot estimate log(a):(Intercept), log(a):gB, h from 2 distinct pairs of density and parameter group: each of them needs its own density (or duration).",
               fixed = TRUE, class = "zarvek_error")
})

test_that("profiles are objects with methods, computed once and kept", {
  fit <- fit_functional_response(found ~ H, subset(foraging_trials, treatment == "control"),
                                 T = 24)
  first <- summary(fit)
  expect_gt(length(fit$cache$limits), 0)
  # A second summary reads the kept limits: change one and it shows.
  key <- names(fit$cache$limits)[1L]
  kept <- fit$cache$limits[[key]]
  fit$cache$limits[[key]] <- c(-1, 1)
  expect_equal(unname(confint(fit)[1, ]), exp(c(-1, 1)))
  fit$cache$limits[[key]] <- kept
  expect_equal(summary(fit)$coefficients, first$coefficients)
  pr <- profile(fit)
  expect_s3_class(pr, "profile")
  expect_identical(names(pr), c("a", "h"))
  expect_true(all(c("tau", "value", "theta") %in% names(pr$a)))
  expect_true(all(diff(pr$a$tau) > 0))
  # Interpolated limits agree with the solved ones.
  expect_equal(confint(pr), confint(fit), tolerance = 2e-3)
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(pr), pr)
})

test_that("refit() and bootstrap intervals", {
  fit <- fit_functional_response(found ~ H, subset(foraging_trials, treatment == "warm"),
                                 T = 24)
  y <- simulate(fit, seed = 3)[[1]]
  again <- refit(fit, y)
  direct <- fit_functional_response(found ~ H, data.frame(H = fit$data$H, found = y),
                                    T = 24)
  expect_equal(coef(again), coef(direct))
  expect_error(refit(fit, y[-1]), "`newresp` must hold 60 whole numbers >= 0, one per observation.",
               fixed = TRUE, class = "zarvek_error")
  expect_error(refit(fit, y + 100), "`newresp` exceeds the density", class = "zarvek_error")
  skip_on_cran()
  set.seed(4)
  boot <- confint(fit, method = "boot", nsim = 40, progress = FALSE)
  set.seed(4)
  expect_identical(confint(fit, method = "boot", nsim = 40, progress = FALSE), boot)
  expect_identical(attr(boot, "nsim"), 40L)
  profile_ci <- confint(fit)
  expect_true(all(abs(log(boot / profile_ci)) < 0.25))
})

test_that("fit_control() checks and carries the optimiser's settings", {
  expect_s3_class(fit_control(), "zarvek_control")
  expect_error(fit_control(rel.tol = -1), "`rel.tol` must be finite and > 0, not -1.",
               fixed = TRUE, class = "zarvek_error")
  fit <- fit_functional_response(found ~ H, subset(foraging_trials, treatment == "warm"),
                                 T = 24, control = fit_control(restarts = 0))
  expect_identical(fit$control$restarts, 0L)
  expect_output(print(fit_control()), "rel.tol = 1e-10")
})

test_that("fits of hard data return with every method working", {
  # Every item always found: the data bound the parameters on one side.
  H5 <- c(2, 5, 10, 20, 40)
  expect_warning(fit <- fit_functional_response(
    found ~ H, data.frame(H = rep(H5, 3), found = rep(H5, 3)), T = 24),
    "every item was always found")
  s <- suppressWarnings(summary(fit))
  expect_false(anyNA(s$coefficients$Estimate))
  expect_false(any(is.nan(as.matrix(s$coefficients[3:4]))))
  expect_true(all(is.finite(predict(fit, interval = "confidence"))))
  # A profile whose lower end the old start for the nuisance parameter
  # missed: the deviance at h = 6.9 is below 3.84, so the interval reaches
  # below it.
  d189 <- data.frame(H = rep(c(2, 7, 35, 63, 375), each = 6),
                     found = c(2,2,2,2,2,2, 7,7,7,7,7,7, 32,33,34,32,33,35,
                               47,50,47,48,46,45, 80,80,78,81,78,82))
  fit <- suppressWarnings(fit_functional_response(found ~ H, d189, T = 629.4836))
  ci <- suppressWarnings(confint(fit, "h"))
  expect_lt(ci[1], 6.9)
  expect_gt(ci[1], 6.7)
  # Near-deterministic search intervals make the likelihood lumpy; the
  # polished fit reaches at least the likelihood of the truth.
  set.seed(7)
  lumpy <- simulate_experiment(c(2, 5, 10, 20, 40, 80), 10, a = 0.05, h = 0.5,
                               k = 200, T = 24)
  fit <- fit_functional_response(found ~ H, lumpy, T = 24, fixed = list(k = 200))
  truth <- sum(dfound(lumpy$found, lumpy$H, 0.05, 0.5, k = 200, T = 24, log = TRUE))
  expect_gte(logLik(fit)[1], truth)
  # A k the data cannot bound above is reported as such, not as a number.
  free_k <- suppressWarnings(update(fit, estimate = c("a", "h", "k"), fixed = list()))
  expect_identical(unname(suppressWarnings(confint(free_k, "k"))[2]), Inf)
  expect_match(summary(free_k)$coefficients["k", "note"], "not bounded above")
})

test_that("a design study without a test of q plots its widths", {
  set.seed(2)
  study <- design_power(c(2, 5, 10, 20), 3, a = 0.05, h = 0.5, T = 24, nexp = 2,
                        progress = FALSE)
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(study), study)
  expect_error(plot(study, what = "power"), "did not test q = 1", class = "zarvek_error")
})
