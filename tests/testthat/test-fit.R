# Fitting the model to experiments: recovery of known parameters, the
# methods of the fitted object, the tests between fits, and the refusals.

skip_unless_full_suite()

# One experiment simulated through the engine.
experiment <- function(H, reps, a, h, q = 1, k = 1, T = 24, seed = 1) {
  set.seed(seed)
  do.call(rbind, lapply(H, function(items) {
    data.frame(H = items, found = simulate_bouts(items, a, h, q, k, T = T,
                                                 nsim = reps, progress = FALSE))
  }))
}

test_that("a fit recovers known parameters, with intervals that cover them", {
  data <- experiment(c(2, 5, 10, 20, 40, 80), reps = 40, a = 0.05, h = 0.5)
  fit <- fit_functional_response(found ~ H, data, T = 24)
  expect_s3_class(fit, "zarvek_fit")
  expect_identical(names(coef(fit)), c("a", "h"))
  z <- (coef(fit) - c(0.05, 0.5)) / sqrt(diag(vcov(fit)))
  expect_true(all(abs(z) < 3))
  for (method in c("profile", "wald")) {
    ci <- confint(fit, method = method)
    expect_identical(dimnames(ci), list(c("a", "h"), c("2.5 %", "97.5 %")))
    expect_true(all(ci[, 1] < c(0.05, 0.5) & c(0.05, 0.5) < ci[, 2]), label = method)
    expect_true(all(ci[, 1] < coef(fit) & coef(fit) < ci[, 2]), label = method)
  }
  # At each end of a profile interval the likelihood has dropped by
  # qchisq(0.95, 1) / 2, the other parameter re-estimated.
  ci <- confint(fit, "a")
  h_at <- function(a) {
    optimize(function(h) -sum(dfound(data$found, data$H, a, h, T = 24, log = TRUE)),
             c(0.2, 1))$objective
  }
  expect_equal(h_at(ci[1]) + logLik(fit)[1], qchisq(0.95, 1) / 2, tolerance = 1e-3)
  expect_equal(h_at(ci[2]) + logLik(fit)[1], qchisq(0.95, 1) / 2, tolerance = 1e-3)
})

test_that("the fitted object answers R's usual questions consistently", {
  data <- foraging_trials[foraging_trials$treatment == "control", ]
  fit <- fit_functional_response(found ~ H, data, T = 24)
  par <- coef(fit)
  # The likelihood is dfound()'s.
  ll <- logLik(fit)
  expect_equal(as.numeric(ll),
               sum(dfound(data$found, data$H, par[["a"]], par[["h"]], T = 24, log = TRUE)),
               tolerance = 1e-12)
  expect_identical(attr(ll, "df"), 2L)
  expect_identical(attr(ll, "nobs"), 60L)
  expect_identical(nobs(fit), 60L)
  expect_equal(AIC(fit), -2 * as.numeric(ll) + 4)
  expect_equal(BIC(fit), -2 * as.numeric(ll) + 2 * log(60))
  v <- vcov(fit)
  expect_identical(dimnames(v), list(c("a", "h"), c("a", "h")))
  expect_true(all(eigen(v)$values > 0))
  # Fitted values are the exact means; predictions at new densities too.
  expect_equal(unname(fitted(fit)),
               expected_found(data$H, par[["a"]], par[["h"]], T = 24))
  expect_equal(predict(fit), unname(fitted(fit)))
  new <- data.frame(H = c(3, 30, 300))
  band <- predict(fit, new, interval = "confidence")
  expect_identical(colnames(band), c("fit", "lwr", "upr"))
  expect_equal(band[, "fit"], expected_found(new$H, par[["a"]], par[["h"]], T = 24))
  expect_true(all(0 < band[, "lwr"] & band[, "lwr"] < band[, "fit"] &
                    band[, "fit"] < band[, "upr"] & band[, "upr"] < new$H))
  expect_gt(predict(fit, new, T = 48)[2], band[2, "fit"])
  expect_error(predict(fit, new, interval = "confidence", level = 2),
               "`level` must be between 0 and 1.", fixed = TRUE)
  expect_error(predict(fit, data.frame(density = 3)),
               "`newdata` needs the density column `H`.", fixed = TRUE)
  # Residuals: Pearson ones standardise by the exact variance; quantile ones
  # are reproducible from the seed and look standard normal for a true model.
  pearson <- residuals(fit, type = "pearson")
  response <- residuals(fit, type = "response")
  expect_equal(response, data$found - fitted(fit), tolerance = 1e-9,
               ignore_attr = TRUE)
  expect_true(all(sign(pearson) == sign(response)))
  set.seed(5)
  r <- residuals(fit)
  set.seed(5)
  expect_identical(residuals(fit), r)
  expect_lt(abs(mean(r)), 0.4)
  expect_gt(shapiro.test(r)$p.value, 0.01)
  # Each residual comes from its smaller tail; the other, which sums of
  # probabilities can push past 1 by rounding, is never transformed.
  expect_silent(z <- zarvek:::normal_scores(c(0.2, 0.95, NA), c(1 + 4e-16, 0.05, NA)))
  expect_identical(z, c(qnorm(0.2), -qnorm(0.05), NA))
  # update() refits through the stored call.
  again <- update(fit, estimate = "a", fixed = list(h = 0.5))
  expect_identical(names(coef(again)), "a")
})

test_that("simulate() follows stats::simulate() and draws through the engine", {
  data <- foraging_trials[foraging_trials$treatment == "warm", ]
  fit <- fit_functional_response(found ~ H, data, T = 24)
  set.seed(99)
  before <- .Random.seed
  sims <- simulate(fit, nsim = 3, seed = 11)
  expect_identical(.Random.seed, before)
  expect_identical(dim(sims), c(60L, 3L))
  expect_identical(names(sims), c("sim_1", "sim_2", "sim_3"))
  expect_identical(attr(sims, "seed")[1], 11)
  expect_identical(simulate(fit, nsim = 3, seed = 11), sims)
  expect_true(all(sims <= data$H & sims >= 0))
  # Without a seed it draws from the current stream, which moves on.
  set.seed(3)
  a <- simulate(fit)
  expect_false(identical(.Random.seed, {set.seed(3); .Random.seed}))
  # One density's rows hold engine draws made in one call.
  par <- coef(fit)
  set.seed(4)
  first <- simulate(fit, nsim = 2)
  set.seed(4)
  expect_identical(simulate_bouts(2, par[["a"]], par[["h"]], T = 24, nsim = 20,
                                  progress = FALSE),
                   c(first$sim_1[data$H == 2], first$sim_2[data$H == 2]))
})

test_that("anova() tests q = 1 and whether groups differ", {
  # A response whose attack rate grows with density (q = 1.6).
  data <- experiment(c(2, 4, 8, 16, 32, 64), reps = 15, a = 0.004, h = 0.3,
                     q = 1.6, seed = 8)
  # With q held at 1 these data show no sign of handling.
  expect_warning(type2 <- fit_functional_response(found ~ H, data, T = 24),
                 "h is estimated at its lower bound 0: the data do not bound it below.",
                 fixed = TRUE)
  free_q <- fit_functional_response(found ~ H, data, T = 24,
                                    estimate = c("a", "h", "q"))
  table <- anova(type2, free_q)
  expect_s3_class(table, "anova")
  expect_identical(row.names(table), c("type2", "free_q"))
  expect_identical(table$Df, c(NA, 1L))
  expect_equal(table$Chisq[2], 2 * (free_q$loglik - type2$loglik))
  expect_lt(table[["Pr(>Chisq)"]][2], 0.001)
  expect_equal(coef(free_q)[["q"]], 1.6, tolerance = 0.15)
  # Order of the arguments does not matter.
  expect_identical(anova(free_q, type2)$Chisq, table$Chisq)

  pooled <- fit_functional_response(found ~ H, foraging_trials, T = 24)
  apart <- fit_functional_response(found ~ H | treatment, foraging_trials, T = 24)
  expect_identical(names(coef(apart)), c("a:control", "a:warm", "h:control", "h:warm"))
  # Separate parameters per group are separate fits of each group.
  control <- fit_functional_response(
    found ~ H, foraging_trials[foraging_trials$treatment == "control", ], T = 24)
  own <- c("a:control", "h:control")
  expect_equal(coef(apart)[own], coef(control), tolerance = 1e-6, ignore_attr = TRUE)
  expect_equal(confint(apart)[own, ], confint(control), tolerance = 1e-4,
               ignore_attr = TRUE)
  versus <- anova(pooled, apart)
  expect_identical(versus$Df, c(NA, 2L))
  expect_lt(versus[["Pr(>Chisq)"]][2], 0.05)
  predicted <- predict(apart, data.frame(H = c(10, 10), treatment = c("warm", "control")))
  expect_equal(predicted[2], unname(fitted(control)[control$data$H == 10][1]))
  expect_error(anova(type2, pooled), "the fits must use the same observations",
               fixed = TRUE, class = "zarvek_error")
})

test_that("bad data are refused before fitting, naming the column and row", {
  good <- data.frame(H = c(2, 5, 10, 20), found = c(1, 3, 5, 6), trt = "x")
  with_row <- function(col, value, row = 3) {
    data <- good
    data[[col]][row] <- value
    data
  }
  cases <- list(
    list(list(data = with_row("found", 11)), paste("column `found` exceeds column `H` in row 3 (11 > 10), which the parasite",
                 "process cannot produce. If eaten prey were replaced during the bouts,",
                 "use `process = \"replacement\"`.")),
    list(list(data = with_row("found", -1)), "column `found` must hold whole numbers >= 0: row 3 has -1."),
    list(list(data = with_row("found", 2.5)), "column `found` must hold whole numbers >= 0: row 3 has 2.5."),
    list(list(data = with_row("H", 0.5, 1)), "column `H` must hold whole numbers >= 1: row 1 has 0.5."),
    list(list(data = with_row("H", Inf)), "column `H` must hold whole numbers >= 1: row 3 has Inf."),
    list(list(T = c(24, 24, 0, 24)), "`T` must be positive and finite: row 3 has 0."),
    list(list(T = Inf), "`T` must be positive and finite: row 1 has Inf."),
    list(list(T = c(1, 2)), "`T` must be one number or one per row of `data` (4), not a numeric vector of length 2."),
    list(list(formula = found ~ density), "column `density` named in `formula` is not in `data`."),
    list(list(formula = found ~ H + trt), "`formula` must look like `found ~ H` or `found ~ H | group`, with a column name in each place."),
    list(list(formula = ~ H), "`formula` must look like `found ~ H` or `found ~ H | group`."),
    list(list(formula = trt ~ H), "column `trt` must be numeric, not character."),
    list(list(data = list(H = 1)), "`data` must be a data frame, not a list (1)."),
    list(list(fixed = list(q = 1, b = 2)), "`fixed` must be a named list with names from a, h, q, k, s, cv_a and cv_h."),
    list(list(fixed = list(q = 1, k = 0)), "`k` must be finite and > 0, not 0."),
    list(list(fixed = list(h = 1)), "`h` is both estimated and given in `fixed`: leave it out of one of them."),
    list(list(estimate = "a"), "`h` is neither estimated nor given in `fixed`: add it to `estimate`, or give its value in `fixed`."),
    list(list(estimate = c("a", "b")), "`estimate` must name parameters from a, h, q, k, s, cv_a and cv_h, not a character vector of length 2."),
    list(list(estimate = character(0)), "`estimate` must name parameters from a, h, q, k, s, cv_a and cv_h, not a character vector of length 0."),
    list(list(parameters = list(q ~ trt)), "`parameters` gives a model for `q`, which is not estimated: add it to `estimate`."),
    list(list(parameters = list(a ~ colour)), "column `colour` named in `parameters` is not in `data`."),
    list(list(parameters = list(a ~ trt), formula = found ~ H | trt), "give either `| group` in `formula` or `parameters`, not both: `| group` is short for every estimated parameter depending on the group."),
    list(list(parameters = list(a ~ H, a ~ 1)), "`parameters` gives two models for `a`."),
    list(list(parameters = "a"), "`parameters` must be a list of formulas such as `a ~ treatment`, not a character (a)."),
    list(list(control = list(rel.tol = 1)), "`control` must come from fit_control(), not a list (1)."),
    list(list(start = list(q = 1)), "`start` must be a named list of estimated parameters (a, h)."),
    list(list(data = good[c(2, 2, 2), ]), "cannot estimate a, h from 1 distinct density: each of them needs its own density (or duration). Add densities, or hold some of them in `fixed`."),
    list(list(estimate = c("a", "h", "k")), "cannot estimate k without replicates: the shape of search intervals, the spread of handling times and variation among bouts show only in the spread of counts at one density.")
  )
  base <- list(formula = found ~ H, data = good, T = 24)
  for (case in cases) {
    expect_error(do.call(fit_functional_response, with_args(base, case[[1]])),
                 case[[2]], fixed = TRUE, class = "zarvek_error",
                 label = deparse(case[[1]]))
  }
  # Rows with missing values are dropped, and the user is told.
  holes <- rbind(good, data.frame(H = NA, found = 2, trt = "x"))
  expect_message(fit <- fit_functional_response(found ~ H, holes, T = 24),
                 "Dropped 1 row with missing values.", fixed = TRUE)
  expect_identical(nobs(fit), 4L)
  expect_error(fit_functional_response(found ~ H, holes, T = 24, na.action = na.fail),
               "missing values in object", fixed = TRUE)
})

test_that("estimates at a boundary warn and are marked", {
  nothing <- data.frame(H = rep(c(5, 10, 20), each = 3), found = 0)
  expect_warning(fit <- fit_functional_response(found ~ H, nothing, T = 2,
                                                estimate = "a", fixed = list(h = 0.1)),
                 "no item was ever found", fixed = TRUE)
  expect_warning(s <- summary(fit), NA)
  expect_identical(s$coefficients$note, "at its lower bound 0; not bounded below")
  expect_identical(unname(confint(fit)[1, 1]), 0)
  # A handling time the counts say nothing of: its interval is open on
  # both sides, which its note says once.
  few <- data.frame(H = rep(c(2, 8, 30), each = 4),
                    found = c(0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1))
  fit <- suppressWarnings(fit_functional_response(found ~ H, few, T = 1))
  s <- suppressWarnings(summary(fit))
  expect_identical(s$coefficients$note, c("", "not bounded by the data"))
  everything <- data.frame(H = rep(c(2, 3, 4), each = 3), found = rep(c(2, 3, 4), each = 3))
  expect_warning(fit_functional_response(found ~ H, everything, T = 100,
                                         estimate = "a", fixed = list(h = 0.1)),
                 "every item was always found", fixed = TRUE)
})

test_that("print, summary and plot show the fit without touching the generator", {
  apart <- fit_functional_response(found ~ H | treatment, foraging_trials, T = 24)
  expect_output(print(apart), "a:control")
  expect_output(print(summary(apart)), "95% profile-likelihood intervals")
  expect_output(print(summary(apart)), "Convergence: yes")
  set.seed(1)
  before <- .Random.seed
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(apart, log = "x"), apart)
  expect_identical(.Random.seed, before)
})

test_that("a redrawn plot reuses the curves kept in the fit, a new level does not", {
  fit <- fit_functional_response(found ~ H, subset(foraging_trials, treatment == "control"),
                                 T = 24)
  pdf(NULL)
  on.exit(dev.off())
  plot(fit)
  kept <- fit$cache$plots
  expect_length(kept, 1L)
  plot(fit, log = "x", main = "again")
  expect_identical(fit$cache$plots, kept)
  plot(fit, level = 0.9)
  expect_length(fit$cache$plots, 2L)
  # What was kept is what a fresh computation gives.
  grid <- sort(unique(c(fit$data$H, round(seq(2, 80, length.out = 40)))))
  frame <- zarvek:::prediction_frame(fit, data.frame(H = grid), 24, NULL)
  expect_equal(kept[[1]]$fit, unname(predict(fit, data.frame(H = grid))))
  expect_identical(kept[[1]]$spread, zarvek:::prediction_band(fit, frame, 0.9))
})

test_that("the band plot() draws is predict()'s, from a dozen densities", {
  data <- subset(foraging_trials, treatment == "control")
  fits <- list(fit_functional_response(found ~ H, data, T = 24),
               fit_functional_response(found ~ H, data, T = 24,
                                       process = "replacement"))
  for (fit in fits) {
    grid <- data.frame(H = sort(unique(c(data$H, round(seq(2, 80, length.out = 40))))))
    exact <- predict(fit, grid, interval = "confidence")
    frame <- zarvek:::prediction_frame(fit, grid, 24, NULL)
    drawn <- zarvek:::plot_band(fit, frame, exact[, "fit"], 0.95)
    width <- exact[, "upr"] - exact[, "lwr"]
    expect_lt(max(abs(drawn - exact[, c("lwr", "upr")]) / width), 0.002)
  }
})

test_that("a duration column is read by name, and predation counts get a hint once", {
  data <- data.frame(offered = rep(c(4, 8, 16, 32), each = 4),
                     consumed = c(2, 3, 1, 2, 4, 5, 3, 4, 7, 6, 8, 6, 9, 10, 8, 11),
                     hrs = rep(c(24, 12), 8))
  hints <- zarvek:::hints
  hints$predation <- NULL
  on.exit(hints$predation <- NULL)
  expect_message(
    by_name <- fit_functional_response(consumed ~ offered, data, T = hrs),
    "If `consumed` counts prey eaten, give process = \"depletion\"", fixed = TRUE)
  expect_silent(by_value <- fit_functional_response(consumed ~ offered, data, T = data$hrs))
  expect_identical(coef(by_name), coef(by_value))
  expect_identical(update(by_name)$coefficients, by_name$coefficients)
  expect_error(fit_functional_response(consumed ~ offered, data, T = hours),
               "`T` must be a number, one number per row of `data`, or the name of a column of `data`: object 'hours' not found",
               fixed = TRUE, class = "zarvek_error")
  expect_silent(fit_functional_response(consumed ~ offered, data, T = 24,
                                        process = "depletion"))
})

test_that("boundary warnings name the bound, with values on the parameter's own scale", {
  f <- list(theta = c(a = log(5), h = log(1e-9), q = 0.4, `log(a):gB` = 0.2),
            lower = c(a = -20, h = -25, q = 0.3, `log(a):gB` = -10),
            upper = c(a = log(5) + 0.1, h = 20, q = 10, `log(a):gB` = 10))
  message <- function(name, label) zarvek:::edge_message(f, name, label, "")
  expect_identical(message("a", "a"),
                   "a reached the upper end of its search range (5): the data do not bound it above.")
  expect_identical(message("h", "h"),
                   "h is estimated at its lower bound 0: the data do not bound it below.")
  expect_identical(message("q", "q"),
                   "q reached the lower end of its search range (0.4): the data do not bound it below.")
  expect_identical(message("log(a):gB", "log(a):gB"),
                   "the data leave log(a):gB flat: they do not bound it.")
})

test_that("a count beyond the handling bound has likelihood 0, as the laws say", {
  # A bout of length T holds fewer than 1 + T/h encounters: with T = 4 and
  # 5 found, h = 1 leaves no room; h just below it does, and the likelihood
  # is then the laws' own.
  found <- c(0, 2, 5, 3)
  H <- c(3, 6, 8, 8)
  for (process in c("parasite", "replacement", "depletion")) {
    loglik <- zarvek:::group_loglik(found, H, rep(4, 4), zarvek:::as_process(process))
    expect_identical(loglik(0.8, 1, 1, 1), -Inf)
    expect_identical(dfound(5, 8, a = 0.8, h = 1, T = 4, process = process), 0)
    laws <- sum(dfound(found, H, a = 0.8, h = 0.999, T = 4, process = process,
                       log = TRUE))
    expect_equal(loglik(0.8, 0.999, 1, 1), laws, tolerance = 1e-12,
                 info = process)
    # Handling times that vary have no such bound.
    expect_true(is.finite(loglik(0.8, 1, 1, 1, s = 0.3)))
  }
})

test_that("an estimate at its bound keeps the other standard errors and a converged fit", {
  # A spread the optimiser leaves at 5e-6 (its log-likelihood within
  # rounding of cv_a = 0), and a handling time the optimiser takes to 1e-9.
  spread <- data.frame(H = rep(c(4, 8, 16, 32, 48, 64), each = 8), found = c(
    4, 2, 3, 1, 2, 3, 4, 1, 5, 6, 4, 3, 6, 5, 5, 5, 12, 9, 10, 9, 13, 11, 11, 10,
    17, 16, 19, 17, 18, 18, 18, 19, 23, 22, 23, 23, 21, 23, 25, 16,
    27, 28, 27, 30, 25, 29, 25, 28))
  # Bythotrephes of medium size eating prey in 12 h (from frair's data).
  handling <- data.frame(H = rep(c(1, 2, 3, 4, 6, 8, 12, 16), each = 3), found = c(
    0, 1, 0, 0, 1, 1, 0, 1, 0, 1, 2, 3, 5, 4, 4, 8, 6, 6, 8, 10, 9, 8, 9, 11))
  cases <- list(
    list(data = spread, T = 24, estimate = c("a", "h", "cv_a"), at = "cv_a"),
    list(data = handling, T = 12, estimate = c("a", "h"), at = "h"))
  for (case in cases) {
    expect_warning(fit <- fit_functional_response(found ~ H, case$data, T = case$T,
                                                  process = "depletion",
                                                  estimate = case$estimate),
                   sprintf("^%s is estimated at", case$at))
    se <- sqrt(diag(vcov(fit)))
    expect_true(is.na(se[[case$at]]), info = case$at)
    expect_true(all(is.finite(se[names(se) != case$at])), info = case$at)
    # The others' covariance is the curvature with the bound held.
    f <- fit$components[[1]]
    rest <- names(f$theta) != case$at
    expect_equal(as.vector(vcov(fit)[rest, rest]),
                 as.vector(solve(f$hessian[rest, rest]) *
                             outer(coef(fit)[rest], coef(fit)[rest])))
    s <- summary(fit)
    expect_match(s$coefficients[case$at, "note"], "^at its lower bound 0")
    expect_identical(nzchar(s$coefficients$note), !rest)
    out <- paste(capture.output(print(s)), collapse = "\n")
    expect_match(out, sprintf("Convergence: yes (%s at its lower bound 0; no standard error there)",
                              case$at), fixed = TRUE)
    expect_match(paste(capture.output(print(fit)), collapse = "\n"),
                 sprintf("%s +[0-9.e-]+ +at its lower bound 0", case$at))
  }
  # A small spread the data do tell from 0 is not at the bound.
  set.seed(7)
  H <- rep(c(4, 8, 16, 32, 64), each = 10)
  found <- rfound(length(H), H, a = 0.05, h = 0.5, cv_a = 0.6, T = 24,
                  process = "depletion")
  fit <- fit_functional_response(found ~ H, data.frame(H, found), T = 24,
                                 process = "depletion",
                                 estimate = c("a", "h", "cv_a"))
  expect_length(fit$components[[1]]$boundary, 0)
  expect_true(all(is.finite(sqrt(diag(vcov(fit))))))
})

test_that("profile limits beside a spread at about 0 lie where the deviance reaches the critical value", {
  # Every item found (cv_a at its bound, h near it, an impossible region
  # above h), and one item found in every bout (a flat likelihood, whose
  # spread is estimated well above 0 and still flagged at its bound).
  cases <- list(
    list(data = data.frame(H = rep(c(1, 3, 6, 18, 87, 491), each = 2),
                           found = rep(c(1, 3, 6, 18, 87, 491), each = 2)),
         T = 36.83, process = "replacement"),
    list(data = data.frame(H = rep(c(15, 55, 103), each = 3), found = 1),
         T = 0.1566, process = "parasite"))
  critical <- qchisq(0.95, 1)
  for (case in cases) {
    fit <- suppressWarnings(fit_functional_response(
      found ~ H, case$data, T = case$T, process = case$process,
      estimate = c("a", "h", "cv_a")))
    ci <- confint(fit)
    expect_identical(ci["cv_a", 1], 0)
    at <- function(parameter, value) {
      fixed <- stats::setNames(list(value), parameter)
      refit <- suppressWarnings(fit_functional_response(
        found ~ H, case$data, T = case$T, process = case$process,
        estimate = setdiff(c("a", "h", "cv_a"), parameter), fixed = fixed))
      2 * (as.numeric(logLik(fit)) - as.numeric(logLik(refit)))
    }
    expect_gt(ci["cv_a", 2], coef(fit)[["cv_a"]])
    expect_equal(at("cv_a", ci["cv_a", 2]), critical, tolerance = 2e-3)
    if (case$process == "replacement") {
      expect_equal(at("a", ci["a", 1]), critical, tolerance = 2e-3)
      expect_equal(at("h", ci["h", 2]), critical, tolerance = 2e-3)
    }
  }
})

test_that("an interval that reaches a wall of impossible values ends at the wall", {
  # Every prey found, prey removed: a handling time past T / (20 - 1) leaves
  # no time to handle the twentieth, and up to it an attack rate large
  # enough keeps the fit as good as the best.
  H <- rep(c(5, 10, 20), each = 3)
  data <- data.frame(H = H, found = H)
  for (estimate in list(c("a", "h"), c("a", "h", "cv_a"))) {
    fit <- suppressWarnings(fit_functional_response(found ~ H, data, T = 6,
      process = "depletion", estimate = estimate))
    expect_equal(confint(fit)["h", 2], 6 / 19, tolerance = 1e-8, info = length(estimate))
  }
  # With 429 prey in a short bout, only search near the attack rate's
  # ceiling leaves all of them a chance above the laws' floor close to the
  # wall (the points there had been taken as impossible, and the limit read
  # 0.35% short of it).
  H <- rep(c(4, 15, 70, 429), each = 7)
  fit <- suppressWarnings(fit_functional_response(found ~ H, data.frame(H = H, found = H),
                                                  T = 0.5199, process = "depletion"))
  expect_equal(confint(fit)["h", 2], 0.5199 / 428, tolerance = 1e-6)
})

test_that("a profile's inner Newton steps reach the inner optimum, a floor and a bound", {
  newton <- zarvek:::newton_inner
  # A correlated valley, started with a curvature ten times too stiff in one
  # coefficient (as the fit's is at a far profile point).
  A <- matrix(c(720, -260, -260, 108), 2)
  m <- c(-3.8, -3.6)
  f <- function(x) 50 + drop(crossprod(x - m, A %*% (x - m))) / 2
  wrong <- A * c(1, sqrt(10)) %o% c(1, sqrt(10))
  out <- newton(f, m + c(0.2, -0.3), f(m + c(0.2, -0.3)), wrong, c(-30, -30),
                c(10, 10), 1e-4, tol = 1e-9)
  expect_true(out$settled)
  expect_equal(out$par, m, tolerance = 1e-5)
  # A logarithm bound for its floor, and a coefficient held at its bound.
  g <- function(x) 1 + exp(x[1]) + (x[2] + 1)^2
  out <- newton(g, c(-6, 1), g(c(-6, 1)), diag(c(exp(-6), 2)), c(-30, 0),
                c(5, 5), 1e-4, tol = 1e-9)
  expect_true(out$settled)
  expect_equal(out$objective, g(c(-30, 0)), tolerance = 1e-9)
  expect_identical(out$par[2], 0)
  # A curvature flat or negative along a coefficient takes the bend
  # measured there (a fit under which every count is certain has a
  # curvature of 0); one whose correlations make it indefinite leaves the
  # fit to nlminb().
  for (flat in list(-A, 0 * A)) {
    out <- newton(f, m + 0.1, f(m + 0.1), flat, c(-30, -30), c(10, 10), 1e-4, tol = 1e-9)
    expect_true(out$settled)
    expect_equal(out$par, m, tolerance = 1e-5)
  }
  twisted <- matrix(c(720, 400, 400, 108), 2)
  out <- newton(f, m + 0.1, f(m + 0.1), twisted, c(-30, -30), c(10, 10), 1e-4, tol = 1e-9)
  expect_false(out$settled)
  expect_equal(out$par, m + 0.1)
})

test_that("a profile point far inside its limit stops on a flat ridge", {
  # A handling time past T with two captures in 30 bouts: at cv_h = 1 the
  # likelihood is flat as h grows without bound, where a full inner fit
  # walks h to its edge (93 evaluations). Its deviance is known to lie far
  # below the critical value after a few.
  d <- data.frame(H = rep(c(7, 9, 419), each = 10),
                  found = c(rep(0, 20), 0, 1, 0, 1, rep(0, 6)))
  fit <- suppressWarnings(fit_functional_response(found ~ H, d, T = 0.638,
                                                  estimate = c("a", "h", "cv_h")))
  component <- fit$components[[1]]
  calls <- 0
  nll <- component$nll
  component$nll <- function(theta) {
    calls <<- calls + 1
    nll(theta)
  }
  critical <- qchisq(0.95, 1)
  deviance <- zarvek:::profile_deviance(component, 3, fit$control,
                                        critical = critical)(log(1))
  expect_gte(deviance, 0)
  expect_lte(deviance, critical / 4)
  expect_lt(calls, 20)
})

test_that("a fit stopped short is settled by Newton steps on its Hessian", {
  d <- subset(foraging_trials, treatment == "control")
  full <- fit_functional_response(found ~ H, d, T = 24)
  # nlminb() stopped by its iteration limit close to the optimum: the steps
  # on the Hessian the fit measures there reach it, and the fit says it
  # converged.
  for (most in 5:8) {
    expect_no_warning(fit <- fit_functional_response(found ~ H, d, T = 24,
                                                     control = fit_control(iter.max = most)))
    expect_equal(coef(fit), coef(full), tolerance = 1e-5, label = most)
    expect_identical(fit$optim[[1]]$convergence, 0L)
  }
})

test_that("a fit along a flat ridge beside a steep one reaches the maximum", {
  # Every bout alike: the likelihood is steep in a and nearly flat over
  # three units of log h, where nlminb() within bounds creeps. The
  # reference maximises the same log-likelihood through dfound(), without
  # bounds.
  d <- data.frame(H = rep(c(10, 481), each = 6), found = rep(c(5, 240), each = 6))
  fit <- suppressWarnings(fit_functional_response(found ~ H, d, T = 95.86,
                                                  process = "parasite"))
  loglik <- function(p) {
    sum(dfound(d$found, d$H, exp(p[1]), exp(p[2]), T = 95.86,
               process = "parasite", log = TRUE))
  }
  best <- stats::optim(log(c(0.005, 0.005)), loglik, method = "BFGS",
                       control = list(fnscale = -1, reltol = 1e-12))
  expect_equal(as.numeric(logLik(fit)), best$value, tolerance = 1e-8)
  expect_equal(unname(coef(fit)), exp(best$par), tolerance = 1e-3)
})

test_that("a fit of cv_h led to a handling time of about 0 tries the start itself", {
  # Fitted without the spread first, the handling time runs to about 0,
  # where cv_h shows nothing: the fit had stopped there, 5.2 short in
  # log-likelihood of the maximum with both well above 0, which a start
  # from the starting values (cv_h at its own) reaches.
  d <- data.frame(H = rep(c(3, 231, 361, 455), each = 6),
                  found = c(0, 1, 0, 0, 0, 0, 10, 13, 7, 4, 2, 6,
                            8, 6, 7, 6, 6, 4, 7, 10, 7, 5, 4, 2))
  estimate <- c("a", "h", "cv_h")
  fit <- suppressWarnings(fit_functional_response(found ~ H, d, T = 2.191,
                                                  process = "depletion",
                                                  estimate = estimate))
  from <- suppressWarnings(fit_functional_response(
    found ~ H, d, T = 2.191, process = "depletion", estimate = estimate,
    start = list(a = 0.1, h = 0.1, cv_h = 0.5)))
  expect_equal(as.numeric(logLik(fit)), -48.12268, tolerance = 1e-6)
  expect_equal(as.numeric(logLik(fit)), as.numeric(logLik(from)), tolerance = 1e-8)
  expect_equal(coef(fit), coef(from), tolerance = 1e-4)
})

test_that("a profile finds a spread that fits best far above its estimate of 0", {
  # cv_h is estimated at 0, but with h held far above its estimate the
  # best cv_h lies at its upper bound (a few bouts handling fast do what
  # the others could not): the inner fits, starting near 0 where the
  # likelihood is flat or the counts impossible, must still get there. So
  # the data bound h only together with a fixed handling spread.
  d <- data.frame(H = rep(c(2, 10, 12, 90, 92, 366), each = 7),
                  found = c(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                            0, 0, 0, 0, 1, 0, 0, 2, 1, 2, 3, 7, 3, 6,
                            3, 0, 3, 3, 3, 3, 1, 15, 5, 11, 10, 10, 12, 9))
  fit <- suppressWarnings(fit_functional_response(
    found ~ H, d, T = 10.59, process = "parasite", estimate = c("a", "h", "cv_h")))
  expect_lt(coef(fit)[["cv_h"]], 1e-4)
  held <- suppressWarnings(fit_functional_response(
    found ~ H, d, T = 10.59, process = "parasite", estimate = c("a", "cv_h"),
    fixed = list(h = 0.535)))
  expect_gt(coef(held)[["cv_h"]], 10)
  expect_lt(2 * (as.numeric(logLik(fit)) - as.numeric(logLik(held))), qchisq(0.95, 1))
  expect_identical(confint(fit, "h")[1, 2], Inf)
})

test_that("profile limits agree with refits held at them where inner fits meet plateaus", {
  # Each limit, refitted with its coefficient held there and the others
  # fitted afresh, lies at the critical deviance. The inner fits of each
  # profile had stayed on a plateau of a logarithm: `a` a first point far
  # out whose best handling time sat at its bound near 0 (the limit fell on
  # the estimate); `b` a handling time estimated at 0, which with the
  # attack rate held higher fits best at 0.08 (the limit read where the
  # deviance was 3.1); `c` an attack rate far up, where search is so quick
  # that the counts no longer show it, while the best one with h held lower
  # lies beyond a valley (the limit read where the deviance was 0.02); `d`
  # every item found, where with cv_a held high the best attack rate lies
  # at its ceiling, which unit Newton steps up its logarithm had not
  # reached (the limit read where the deviance was 1.77); `e` one item
  # found in each bout, where the best attack rate with h held below T is
  # finite, while its ceiling's plateau fits worse (a jump to that ceiling
  # put the limit at T); `f` every item found again, where an inner fit
  # stopped before the attack rate reached its ceiling reads a deviance of
  # 49 where it is 1.4, and the limit falls on that false step (read where
  # the deviance was 1.44); `g` every item found, where a point beyond the
  # upper limit of h, met once from far off, had read a deviance of 5.8,
  # and the limit fell on it (read where the deviance was 2.45; with cv_a
  # near 0 this refit agrees to 1%); `h` one item found in every bout of
  # 70, where with h held just below T the best attack rate lies 1e11 times
  # below the estimate's, beyond a plateau where a second capture is
  # certain (the lower limit read T itself, where the deviance is 0); `i`
  # nearly every prey found and removed, where with cv_a held high the best
  # attack rate and handling time lie along a ridge beside values the data
  # rule out: quarter steps back from those values walked it a quarter unit
  # at a time, and the limit read 1.47 where the deviance is 2.24 (inner
  # fits on that ridge can stop 0.05 short, hence the tolerance).
  cases <- list(
    a = list(data = data.frame(H = rep(c(1, 2, 5, 61, 106, 125), each = 9),
                               found = c(rep(1, 9), rep(2, 9), rep(5, 9),
                                         61, 61, 60, 61, 61, 61, 61, 61, 61,
                                         103, 106, 103, 104, 101, 104, 104, 102, 104,
                                         122, 122, 122, 119, 123, 118, 122, 121, 122)),
             T = 14.36, process = "parasite", estimate = c("a", "h", "cv_a"),
             held = "a", side = 1L),
    b = list(data = data.frame(H = rep(c(7, 9, 21), each = 5),
                               found = c(1, 1, 0, 0, 3, 2, 0, 2, 0, 1, 2, 5, 6, 1, 4)),
             T = 1.744, process = "depletion", estimate = c("a", "h"),
             held = "a", side = 2L),
    c = list(data = data.frame(H = rep(c(1, 82, 220), each = 7),
                               found = c(rep(1, 7), rep(82, 7),
                                         220, 218, 220, 218, 216, 217, 218)),
             T = 847, process = "parasite", estimate = c("a", "h"),
             held = "h", side = 1L),
    d = list(data = data.frame(H = rep(c(1, 6, 333), each = 5),
                               found = rep(c(1, 6, 333), each = 5)),
             T = 2.509, process = "parasite", estimate = c("a", "h", "cv_a"),
             held = "cv_a", side = 2L),
    e = list(data = data.frame(H = c(1, 3, 22, 72, 184), found = 1),
             T = 14.86, process = "parasite", estimate = c("a", "h"),
             held = "h", side = 1L),
    f = list(data = data.frame(H = rep(c(6, 7, 8, 9, 11, 34, 218), each = 4),
                               found = rep(c(6, 7, 8, 9, 11, 34, 218), each = 4)),
             T = 7.15, process = "parasite", estimate = c("a", "h", "cv_a"),
             held = "cv_a", side = 2L),
    g = list(data = data.frame(H = rep(c(2, 3, 9, 24, 27, 155), each = 8),
                               found = rep(c(2, 3, 9, 24, 27, 155), each = 8)),
             T = 2.553, process = "parasite", estimate = c("a", "h", "cv_a"),
             held = "h", side = 2L, tolerance = 1e-2),
    h = list(data = data.frame(H = rep(c(5, 17, 22, 85, 107, 126, 259), each = 10),
                               found = 1),
             T = 267.7, process = "parasite", estimate = c("a", "h"),
             held = "h", side = 1L),
    i = list(data = data.frame(H = rep(c(1, 3, 64, 189, 437), each = 6),
                               found = c(rep(c(1, 3, 64, 189), each = 6),
                                         437, 436, 436, 433, 434, 436)),
             T = 3.957, process = "depletion", estimate = c("a", "h", "cv_a"),
             held = "cv_a", side = 2L, tolerance = 2e-2))
  for (name in names(cases)) {
    g <- cases[[name]]
    fit <- suppressWarnings(fit_functional_response(
      found ~ H, g$data, T = g$T, process = g$process, estimate = g$estimate))
    limit <- suppressWarnings(confint(fit, g$held))[1, g$side]
    expect_true(is.finite(limit) && limit > 0, label = name)
    fixed <- stats::setNames(list(limit), g$held)
    held <- suppressWarnings(fit_functional_response(
      found ~ H, g$data, T = g$T, process = g$process,
      estimate = setdiff(g$estimate, g$held), fixed = fixed))
    expect_equal(2 * as.numeric(logLik(fit) - logLik(held)), qchisq(0.95, 1),
                 tolerance = if (is.null(g$tolerance)) 1e-3 else g$tolerance,
                 label = name)
  }
})

test_that("a better maximum met by a profile becomes the fit every method describes", {
  d <- subset(foraging_trials, treatment == "control")
  # An optimiser stopped after two iterations leaves the maximum to the
  # profiles.
  said <- capture_warnings(fit <- fit_functional_response(found ~ H, d, T = 24,
                             control = fit_control(iter.max = 2, restarts = 0)))
  expect_match(said, "did not converge", all = FALSE)
  before <- logLik(fit)
  said <- capture_warnings(s <- summary(fit))
  expect_match(said, "^a profile found a log-likelihood .* higher than the fit's")
  expect_gt(as.numeric(logLik(fit)), as.numeric(before))
  expect_identical(coef(fit), stats::setNames(s$coefficients$Estimate,
                                              rownames(s$coefficients)))
  expect_identical(s$loglik, logLik(fit))
  expect_identical(s$aic, AIC(fit))
  expect_identical(unname(sqrt(diag(vcov(fit)))), s$coefficients[["Std. Error"]])
  expect_equal(unname(fitted(fit)),
               vapply(seq_len(nrow(d)), function(i) {
                 expected_found(d$H[i], a = coef(fit)[["a"]], h = coef(fit)[["h"]],
                                T = 24)
               }, numeric(1)), tolerance = 1e-8)
  expect_output(print(fit), format(coef(fit)[["a"]], digits = 4), fixed = TRUE)
  # The check that summary() reports is the settled fit's.
  expect_identical(s$dispersion, check_fit(fit, seed = 1, variation = FALSE)$dispersion)
  # Close to the maximum a full fit finds.
  good <- fit_functional_response(found ~ H, d, T = 24)
  expect_lt(as.numeric(logLik(good) - logLik(fit)), 0.5)
})

test_that("starting values leave out densities where nothing was found", {
  # With q = 1.81 the empty lowest density, read as half an encounter,
  # once set the line and started a 13 times too high.
  d <- data.frame(H = rep(c(2, 21, 69, 303), each = 6), T = 23.8,
                  found = c(0,0,0,0,0,0, 4,1,2,1,3,6, 21,26,26,22,28,24,
                            371,317,350,351,341,365))
  start <- zarvek:::auto_start(d, zarvek:::replacement(), list(q = 1.81))
  expect_lt(abs(log(start$a / 4.86e-4)), log(1.25))
  # Where fewer than two densities have finds, they all count.
  empty <- transform(d, found = ifelse(H < 303, 0L, found))
  start <- zarvek:::auto_start(empty, zarvek:::replacement(), list(q = 1.81))
  expect_true(is.finite(start$a) && start$a > 0)
  # Where nothing was found anywhere, every time per encounter is the same
  # and the line's slope is rounding: it once started the attack rate at
  # 1e14, whose search range then stopped at 1,400, a log-likelihood of
  # -0.83 where it rises to 0 as a falls.
  none <- data.frame(H = rep(c(3, 16, 473), each = 6), found = 0L)
  start <- zarvek:::auto_start(transform(none, T = 6.845), zarvek:::replacement(), list())
  expect_lt(start$a, 0.01)
  fit <- suppressWarnings(fit_functional_response(found ~ H, none, T = 6.845,
                                                  process = "replacement",
                                                  estimate = c("a", "h", "cv_a")))
  expect_gt(as.numeric(logLik(fit)), -1e-6)
})
