# Attack rates that vary among bouts (cv_a), the check of a fit, and tests
# on the edge of a parameter's range.

skip_unless_full_suite()

test_that("the mixed law matches adaptive integration over the bout's rate", {
  cases <- list(
    list(process = "parasite", H = 12, q = 1, k = 1, s = 0, cv = 0.01, x = c(0, 3, 7, 12)),
    list(process = "parasite", H = 30, q = 1.3, k = 2, s = 0, cv = 0.8, x = c(0, 5, 15, 30)),
    list(process = "replacement", H = 20, q = 1, k = 0.5, s = 0, cv = 3, x = c(0, 4, 15, 40)),
    list(process = "depletion", H = 10, q = 1, k = 1, s = 0, cv = 0.01, x = c(0, 4, 8, 10)),
    list(process = "depletion", H = 10, q = 1, k = 1, s = 0, cv = 3, x = c(0, 2, 6, 10)),
    list(process = depletion("initial"), H = 20, q = 1.4, k = 1, s = 0, cv = 0.8, x = c(0, 6, 15, 20)),
    list(process = "depletion", H = 6, q = 1.2, k = 2, s = 0, cv = 1.5, x = c(0, 3, 6)),
    list(process = "parasite", H = 8, q = 1, k = 1, s = 0.2, cv = 0.8, x = c(2, 6)),
    list(process = "depletion", H = 8, q = 1, k = 1, s = 0.2, cv = 0.8, x = c(2, 6))
  )
  for (g in cases) {
    label <- paste(format(zarvek:::as_process(g$process)$label), "cv_a", g$cv,
                   "k", g$k, "s", g$s)
    ours <- dfound(g$x, g$H, 0.06, 0.4, g$q, g$k, g$s, cv_a = g$cv, T = 10,
                   process = g$process)
    # The lattice of lognormal handling (in the reference too) limits that
    # comparison to about 1e-9.
    tol <- if (g$s > 0) 1e-8 else 1e-11
    reference <- mixture_by_integration(g$x, g$H, 0.06, 0.4, g$q, g$k, g$s,
                                        cv_a = g$cv, T = 10,
                                        process = g$process,
                                        tol = if (g$s > 0) 1e-10 else 1e-12)
    expect_lt(max(abs(ours - reference)), tol, label = label)
    whole <- dfound(0:200, g$H, 0.06, 0.4, g$q, g$k, g$s, cv_a = g$cv,
                    T = 10, process = g$process)
    expect_equal(sum(whole), 1, tolerance = 1e-12, label = label)
    expect_equal(expected_found(g$H, 0.06, 0.4, g$q, g$k, g$s, cv_a = g$cv,
                                T = 10, process = g$process),
                 sum(0:200 * whole), tolerance = 1e-9, label = label)
  }
})

test_that("the mixed search law keeps the far tails that pbeta() loses", {
  # R's pbeta() on the log scale can return -Inf (with a warning) or even 0
  # for values near exp(-700) and below; the series takes those. Where
  # pbeta() is sound the two agree, in both tails.
  set.seed(11)
  z <- stats::runif(3000, 0, 0.5)^3
  a <- 10^stats::runif(3000, -1, 4)
  b <- 10^stats::runif(3000, -1, 4)
  lower <- stats::runif(3000) < 0.5
  ours <- zarvek:::log_pbeta(z, a, b, lower)
  theirs <- suppressWarnings(ifelse(
    lower, stats::pbeta(z, a, b, log.p = TRUE),
    stats::pbeta(z, a, b, lower.tail = FALSE, log.p = TRUE)))
  sound <- is.finite(theirs) & theirs < -1e-100 & theirs > -700
  expect_gt(sum(sound), 1000)
  expect_lt(max(abs(ours[sound] / theirs[sound] - 1)), 1e-10)
  expect_true(all(is.finite(ours) & ours <= 0))
  # Near cv_a = 0 the log scale of R 4.2's pbeta() gives NaN for a
  # probability within 1e-244 of 1; the law is then the gamma law's to
  # within the variation's own effect.
  expect_equal(zarvek:::mixed_gamma_cdf(0.2073816, 35, 0.0002981423, 5e-6),
               stats::pgamma(0.2073816, 35, scale = 0.0002981423, log.p = TRUE),
               tolerance = 1e-4)
  # Far in the lower tail of a search sum with cv_a, against the integral
  # over the bout's rate u of the gamma law at rate u (scaled by its peak).
  # pbeta() gives -Inf for this one (about exp(-597)).
  shape <- 5000; cv <- 1 / sqrt(37); t <- 233
  alpha <- 1 / cv^2
  log_f <- function(u) {
    stats::pgamma(t * u, shape, log.p = TRUE) + stats::dgamma(u, alpha, alpha, log = TRUE)
  }
  peak <- stats::optimize(log_f, c(0.3, 100), maximum = TRUE)
  integral <- stats::integrate(function(u) exp(log_f(u) - peak$objective),
                               peak$maximum * 0.7, peak$maximum * 1.4,
                               rel.tol = 1e-12)$value
  expect_warning(mixed <- zarvek:::mixed_gamma_cdf(t, shape, 1, cv), NA)
  expect_equal(mixed, log(integral) + peak$objective, tolerance = 1e-9)
})

test_that("both tails taken in one pass are each the one-tail call's, to the bit", {
  # The law of encounters takes the lower tails across the middle of its
  # range from the same pass as the upper ones: beside a tail above 1/2
  # pbeta() gave its complement anyway, and a complement far out is the
  # power series' (with the first z and shapes, both series regions).
  set.seed(12)
  z <- c(stats::runif(2000, 0, 0.5)^3, 1e-9, 0.5)
  a <- c(10^stats::runif(2000, -1, 4), 3e3, 2)
  b <- c(10^stats::runif(2000, -1, 4), 2, 2)
  lower <- stats::runif(length(z)) < 0.5
  both <- zarvek:::log_pbeta(z, a, b, lower, other = TRUE)
  expect_identical(both$value, zarvek:::log_pbeta(z, a, b, lower))
  expect_identical(both$other, zarvek:::log_pbeta(z, a, b, !lower))
  expect_true(any(both$other < -700) && any(both$value < -700))
  # So for whole laws: the same search without its two-tail pass gives the
  # same law, over attack rates that vary a little or much, handling or
  # none, and laws cut at either floor.
  cases <- expand.grid(cv = c(5e-6, 0.05, 2), h = c(0, 0.01), floor = c(-750, -60))
  for (i in seq_len(nrow(cases))) {
    g <- cases[i, ]
    search <- zarvek:::search_gamma(120, 0.4, 1, 1.5, g$cv)
    one <- search
    one$tails <- NULL
    label <- paste(names(g), g, collapse = " ")
    expect_identical(zarvek:::encounter_probs(search, 20, g$h, floor = g$floor),
                     zarvek:::encounter_probs(one, 20, g$h, floor = g$floor),
                     label = label)
    expect_identical(zarvek:::encounter_points(search, 20, g$h, c(0, 3, 40, 200), lump = 900),
                     zarvek:::encounter_points(one, 20, g$h, c(0, 3, 40, 200), lump = 900),
                     label = label)
  }
})

test_that("depletion at many prey integrates over the rate as exactly as it sums", {
  # The quadrature that serves large H, against the exact sums over
  # attempts at an H where both apply.
  for (cv in c(0.01, 0.3, 1, 3)) {
    for (bt in c(0.02, 3)) {
      exact <- zarvek:::attempts_order_cdf(60, 1, cv)
      integrated <- zarvek:::quadrature_order_cdf(60, 1, cv)
      n <- 1:60
      for (upper in c(FALSE, TRUE)) {
        a <- exact(n, rep(bt, 60), upper = upper)
        b <- integrated(n, rep(bt, 60), upper = upper)
        big <- a > log(1e-20)
        expect_lt(max(abs(a - b)[big]), 1e-11, label = paste(cv, bt, upper))
      }
    }
  }
  # And the law at H = 400, where it serves, sums to 1 with the right mean.
  p <- dfound(0:400, 400, 0.002, 0.3, cv_a = 0.7, T = 10, process = "depletion")
  expect_equal(sum(p), 1, tolerance = 1e-12)
  set.seed(9)
  draws <- rfound(3000, 400, 0.002, 0.3, cv_a = 0.7, T = 10, process = "depletion")
  expect_lt(abs(mean(draws) - sum(0:400 * p)), 4 * sd(draws) / sqrt(3000))
})

test_that("densities whose tables would crowd the law store take quadrature, with the same law", {
  # Three densities whose bouts make thousands of attempts: their tables
  # (about 120 MB each) do not fit the store together, so the largest take
  # quadrature in one call, and the law at each count read is the one each
  # density gives alone (from its table).
  process <- zarvek:::as_process("depletion")
  H <- c(411, 452, 483)
  reads <- lapply(H, function(h) zarvek:::points_plan(20:23, process$saturation(h)))
  together <- zarvek:::encounter_laws(process, H, 6.08, 0.0313, 1, 1, 0, 0.695, 0.7017,
                                      reads = reads)
  for (i in seq_along(H)) {
    alone <- zarvek:::encounter_laws(process, H[i], 6.08, 0.0313, 1, 1, 0, 0.695,
                                     0.7017, reads = reads[i])[[1]]
    expect_equal(together[[i]][21:24], alone[21:24], tolerance = 1e-12, label = H[i])
  }
  # The rule: the largest tables are declined until the rest fit.
  declined <- character(0)
  searches <- lapply(c(a = 6e6, b = 1e6, c = 8e6, d = 0), function(cells) {
    list(tables = if (cells > 0) list(cells = function(t) cells, decline = function() {
      declined <<- c(declined, as.character(cells))
    }))
  })
  zarvek:::keep_tables(searches, 1)
  expect_identical(declined, "8e+06")
})

test_that("the law joins that of one attack rate as cv_a falls to 0", {
  for (process in c("parasite", "replacement", "depletion")) {
    for (s in c(0, 0.2)) {
      plain <- dfound(0:25, 20, 0.05, 0.5, s = s, T = 24, process = process)
      near <- dfound(0:25, 20, 0.05, 0.5, s = s, cv_a = 1e-7, T = 24,
                     process = process)
      expect_lt(max(abs(near - plain)), 1e-10, label = paste(process, s))
      expect_equal(expected_found(20, 0.05, 0.5, s = s, cv_a = 1e-7, T = 24,
                                  process = process),
                   expected_found(20, 0.05, 0.5, s = s, T = 24,
                                  process = process), tolerance = 1e-9)
    }
  }
  # Far tails keep their relative accuracy on the log scale.
  far <- dfound(c(0, 40), 40, 0.05, 0.5, cv_a = 0.5, T = 24, log = TRUE)
  expect_true(all(is.finite(far)))
  expect_equal(pfound(39, 40, 0.05, 0.5, cv_a = 0.5, T = 24,
                      lower.tail = FALSE),
               dfound(40, 40, 0.05, 0.5, cv_a = 0.5, T = 24), tolerance = 1e-10)
})

test_that("bouts drawn with varying rates follow the mixed law", {
  set.seed(20261217)
  for (process in c("parasite", "replacement", "depletion")) {
    draws <- rfound(4000, 15, 0.05, 0.4, cv_a = 0.7, T = 24, process = process)
    p <- dfound(0:max(draws, 15), 15, 0.05, 0.4, cv_a = 0.7, T = 24,
                process = process)
    # At this seed; a false alarm at 0.001 about once in 1000 seeds.
    expect_gt(pooled_chisq_p(draws, p), 0.001, label = process)
  }
})

test_that("varying rates are drawn first, then the bouts, as documented", {
  cv <- 0.6
  alpha <- 1 / cv^2
  ours <- with_seed_state(11, function() {
    rfound(25, 8, 0.1, 0.3, cv_a = cv, T = 12)
  })
  model <- with_seed_state(11, function() {
    u <- rgamma(25, alpha, alpha)
    vapply(u, function(ui) {
      reference_bouts(8, 0.1 * ui, 0.3, T = 12, nsim = 1)$found
    }, integer(1))
  })
  expect_identical(ours, model)
  for (process in c("replacement", "depletion")) {
    for (s in c(0, 0.2)) {
      ours <- with_seed_state(12, function() {
        rfound(30, 9, 0.1, 0.3, k = 2, s = s, cv_a = cv, T = 12,
               process = process)
      })
      model <- with_seed_state(12, function() {
        reference_captures(9, 0.1, 0.3, k = 2, s = s, T = 12, nsim = 30,
                           process = process, cv_a = cv)
      })
      expect_identical(ours, model, label = paste(process, s))
    }
  }
  # cv_a = 0 draws no factors: the same bouts as before.
  set.seed(3)
  plain <- rfound(10, 8, 0.1, 0.3, T = 12, process = "depletion")
  set.seed(3)
  expect_identical(rfound(10, 8, 0.1, 0.3, cv_a = 0, T = 12,
                          process = "depletion"), plain)
})

test_that("cv_a is checked everywhere it is taken", {
  bad <- list(list(-0.1, "`cv_a` must be finite and >= 0, not -0.1."),
              list(Inf, "`cv_a` must be finite and >= 0, not Inf."),
              list(NA_real_, "`cv_a` must be a single number, not NA."))
  for (b in bad) {
    expect_error(dfound(1, 5, 0.1, 0.2, cv_a = b[[1]], T = 5), b[[2]], fixed = TRUE)
    expect_error(rfound(1, 5, 0.1, 0.2, cv_a = b[[1]], T = 5), b[[2]], fixed = TRUE)
    expect_error(expected_found(5, 0.1, 0.2, cv_a = b[[1]], T = 5), b[[2]],
                 fixed = TRUE)
    expect_error(simulate_experiment(5, 2, 0.1, 0.2, cv_a = b[[1]], T = 5),
                 b[[2]], fixed = TRUE)
    expect_error(functional_response(5, 0.1, 0.2, cv_a = b[[1]], T = 5),
                 b[[2]], fixed = TRUE)
  }
  single <- data.frame(H = c(2, 5, 10, 20), found = c(1, 3, 5, 8))
  expect_error(fit_functional_response(found ~ H, single, T = 24,
                                       estimate = c("a", "h", "cv_a")),
               "cannot estimate cv_a without replicates", fixed = TRUE)
})

test_that("a fit estimates cv_a, and the check and tests see the variation", {
  set.seed(7)
  data <- simulate_experiment(c(2, 5, 10, 20, 40, 80), 15, a = 0.05, h = 0.5,
                              cv_a = 0.6, T = 24)
  plain <- fit_functional_response(found ~ H, data, T = 24)
  check <- check_fit(plain, seed = 1)
  expect_s3_class(check$dispersion, "htest")
  expect_lt(check$dispersion$p.value, 0.01)
  expect_gt(check$dispersion$estimate, 1.3)
  expect_output(print(plain), "Dispersion test rejects")
  # The fits with cv_a and with cv_h say which variation the counts show.
  expect_identical(check$variation$points_at, "search")
  expect_output(print(check), "Consider estimating `cv_a`", fixed = TRUE)
  varying <- suppressWarnings(update(plain, estimate = c("a", "h", "cv_a")))
  ci <- confint(varying)
  expect_true(ci["cv_a", 1] < 0.6 && 0.6 < ci["cv_a", 2])
  expect_true(ci["a", 1] < 0.05 && 0.05 < ci["a", 2])
  expect_gt(check_fit(varying, seed = 1, variation = FALSE)$dispersion$p.value, 0.05)
  table <- anova(plain, varying, test = "LRT")
  lr <- table$Chisq[2]
  expect_equal(table[["Pr(>Chisq)"]][2], 0.5 * pchisq(lr, 1, lower.tail = FALSE))
  expect_match(paste(attr(table, "heading"), collapse = ""), "Self and Liang")
  # By default the row takes the score test, which rejects here too.
  expect_lt(anova(plain, varying)[["Pr(>Chisq)"]][2], 0.01)
  expect_output(print(summary(varying)), "Dispersion: ratio")
  # The fitted means and simulation use the fitted variation.
  expect_equal(unname(fitted(varying)[1]),
               expected_found(2, coef(varying)[["a"]], coef(varying)[["h"]],
                              cv_a = coef(varying)[["cv_a"]], T = 24))
})

test_that("the check accepts data drawn from the fitted law and keeps the generator", {
  set.seed(8)
  data <- simulate_experiment(c(3, 8, 20, 50), 12, a = 0.08, h = 0.4, T = 12,
                              process = "depletion")
  fit <- fit_functional_response(found ~ H, data, T = 12, process = "depletion")
  set.seed(99)
  before <- .Random.seed
  check <- check_fit(fit, nsim = 199, seed = 5)
  expect_identical(.Random.seed, before)
  expect_gt(check$dispersion$p.value, 0.05)
  expect_gt(check$uniformity$p.value, 0.05)
  # The residuals are those residuals() draws after the same seed.
  set.seed(5)
  expect_equal(check$residuals, residuals(fit))
  expect_identical(nrow(check$variances), 4L)
  expect_equal(check$variances$fitted,
               expected_found(c(3, 8, 20, 50), coef(fit)[["a"]],
                              coef(fit)[["h"]], T = 12, process = "depletion"))
  expect_output(print(check), "Observed and model variance")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(check), check)
})

test_that("the handling bound names the bout closest to 1 + T/h", {
  # Counts that saturate near 9, and one bout of 12.
  data <- data.frame(H = rep(c(5, 10, 20, 40), each = 3),
                     found = c(3, 4, 4, 6, 7, 6, 8, 9, 8, 9, 9, 12))
  fit <- fit_functional_response(found ~ H, data, T = 10,
                                 process = "replacement")
  bound <- zarvek:::handling_bound(fit)
  h <- coef(fit)[["h"]]
  expect_identical(bound$found, 12L)
  expect_identical(bound$H, 40L)
  expect_identical(bound$most, ceiling(10 / h))
  expect_lte(bound$found, bound$most)
  expect_output(print(summary(fit)), "12 in a bout at H = 40")
  # Far from its bound a count earns no line.
  expect_false(zarvek:::bound_matters(list(found = 3L, most = 20)))
  # Lognormal handling has no such bound.
  expect_null(zarvek:::handling_bound(update(fit, fixed = list(s = 0.1))))
})

test_that("anova() can refer the statistic to a parametric bootstrap", {
  set.seed(4)
  data <- simulate_experiment(c(2, 8, 30), 6, a = 0.05, h = 0.5, T = 24)
  plain <- fit_functional_response(found ~ H, data, T = 24)
  varying <- suppressWarnings(update(plain, estimate = c("a", "h", "cv_a")))
  set.seed(1)
  before <- .Random.seed
  boot <- anova(plain, varying, nsim = 19, seed = 3)
  expect_identical(.Random.seed, before)
  p <- boot[["Pr(>Chisq)"]][2]
  # (1 + exceedances) / 20, at least 1/20.
  expect_true(p >= 1 / 20 && p <= 1 && abs(p * 20 - round(p * 20)) < 1e-9)
  expect_identical(anova(plain, varying, nsim = 19, seed = 3), boot)
  expect_match(paste(attr(boot, "heading"), collapse = ""), "parametric bootstrap")
  expect_identical(row.names(boot), c("plain", "varying"))
})

test_that("anova() gives the score test of a spread held at 0 by default", {
  # The score test written out from dfound(): the slope of the
  # log-likelihood in v = cv^2 at 0 and the expected information over each
  # density's whole count law, at the fit of a and h.
  set.seed(12)
  H <- rep(c(4, 8, 16, 32, 48, 64), each = 4)
  found <- rfound(length(H), H, a = 0.05, h = 0.5, cv_a = 0.2, T = 24,
                  process = "depletion")
  data <- data.frame(H, found)
  plain <- fit_functional_response(found ~ H, data, T = 24, process = "depletion")
  by_hand <- function(spread) {
    a <- coef(plain)[["a"]]
    h <- coef(plain)[["h"]]
    log_law <- function(H, a, h, v) {
      args <- list(0:H, H, a = a, h = h, T = 24, process = "depletion")
      args[[spread]] <- sqrt(v)
      log(do.call(dfound, args))
    }
    score <- 0
    information <- matrix(0, 3, 3)
    for (d in unique(H)) {
      l0 <- log_law(d, a, h, 0)
      S <- cbind((log_law(d, a, h, 1e-4) - l0) / 1e-4,
                 (log_law(d, a * exp(1e-6), h, 0) - log_law(d, a * exp(-1e-6), h, 0)) / 2e-6,
                 (log_law(d, a, h * exp(1e-6), 0) - log_law(d, a, h * exp(-1e-6), 0)) / 2e-6)
      S[!is.finite(S)] <- 0
      information <- information + sum(H == d) * crossprod(S * exp(l0 / 2))
      score <- score + sum(S[found[H == d] + 1, 1])
    }
    score / sqrt(information[1, 1] - information[1, 2:3] %*%
                   solve(information[2:3, 2:3], information[2:3, 1]))
  }
  for (spread in c("cv_a", "cv_h")) {
    varying <- suppressWarnings(update(plain, estimate = c("a", "h", spread)))
    table <- anova(plain, varying)
    z <- table$Rao[2]
    expect_equal(z, drop(by_hand(spread)), tolerance = 1e-5, info = spread)
    expect_equal(table[["Pr(>Chisq)"]][2], pnorm(z, lower.tail = FALSE))
    lrt <- anova(plain, varying, test = "LRT")
    expect_identical(table$Chisq, lrt$Chisq)
    expect_null(lrt$Rao)
    expect_match(paste(attr(table, "heading"), collapse = ""), "one-sided score test")
  }
  # Other comparisons keep their likelihood-ratio tests and no Rao column;
  # a comparison that adds a spread and q mixes chi-squared laws.
  free_q <- update(plain, estimate = c("a", "h", "q"))
  expect_identical(anova(plain, free_q)[["Pr(>Chisq)"]],
                   anova(plain, free_q, test = "LRT")[["Pr(>Chisq)"]])
  expect_null(anova(plain, free_q)$Rao)
  both <- suppressWarnings(update(plain, estimate = c("a", "h", "q", "cv_a")))
  table <- anova(plain, both)
  expect_null(table$Rao)
  expect_equal(table[["Pr(>Chisq)"]][2],
               zarvek:::boundary_p(table$Chisq[2], 2L, 1L))
  expect_match(paste(attr(table, "heading"), collapse = ""), "Self and Liang")
  # The bootstrap is of the likelihood-ratio statistic.
  expect_error(anova(plain, varying, test = "Rao", nsim = 9),
               "`nsim` gives a bootstrap of the likelihood-ratio statistic", fixed = TRUE)
})

test_that("p-values on the edge of the range mix chi-squared distributions", {
  p <- zarvek:::boundary_p
  expect_equal(p(3.2, 1, 1L), 0.5 * pchisq(3.2, 1, lower.tail = FALSE))
  expect_equal(p(0, 1, 1L), 1)
  expect_equal(p(5, 3, 1L), 0.5 * pchisq(5, 2, lower.tail = FALSE) +
                 0.5 * pchisq(5, 3, lower.tail = FALSE))
  expect_equal(p(4, 2, 2L), 0.5 * pchisq(4, 1, lower.tail = FALSE) +
                 0.25 * pchisq(4, 2, lower.tail = FALSE))
  expect_equal(p(4, 2, 0L), pchisq(4, 2, lower.tail = FALSE))
})

test_that("design studies and sweeps take cv_a", {
  set.seed(2)
  fr <- functional_response(c(5, 20), 0.05, 0.5, cv_a = 0.5, T = 24, nsim = 300,
                            progress = FALSE)
  expect_equal(fr$expected, expected_found(c(5, 20), 0.05, 0.5, cv_a = 0.5,
                                           T = 24))
  expect_lt(max(abs(fr$mean - fr$expected) / fr$se), 4)
  expect_output(print(fr), "cv_a = 0.5")
  set.seed(2)
  design <- design_power(c(2, 10, 40), 8, a = 0.05, h = 0.5, cv_a = 0.5,
                         T = 24, estimate = c("a", "h", "cv_a"), nexp = 3,
                         progress = FALSE)
  expect_true(all(c("bias_cv_a", "coverage_cv_a") %in% names(design)))
})

test_that("a law that leaves every count fixed has no dispersion ratio, and says so", {
  data <- data.frame(H = rep(c(50, 100, 200), each = 4))
  data$found <- data$H
  fit <- suppressWarnings(fit_functional_response(found ~ H, data, T = 0.5, process = "depletion",
                                                  estimate = c("a", "h", "cv_a")))
  check <- check_fit(fit, nsim = 99, seed = 1, variation = FALSE)
  expect_identical(unname(check$dispersion$estimate), NA_real_)
  expect_output(print(summary(fit)),
                "Dispersion: no ratio (the fitted law leaves every count fixed)", fixed = TRUE)
})
