skip_unless_full_suite()

test_that("Rogers' curve solves its own equation, far tails and h = 0 included", {
  cases <- expand.grid(H = c(1, 5, 50, 2000), a = c(1e-4, 0.05, 3),
                       h = c(0.01, 0.5, 20), T = c(1, 40))
  for (i in seq_len(nrow(cases))) {
    with(cases[i, ], {
      ne <- zarvek:::rogers_curve(H, a, h, T)
      expect_gte(ne, 0)
      expect_lte(ne, H)
      # The equation's residual over its slope is the error in Ne: the
      # slope is large where few prey are eaten, so the residual alone
      # would mislead.
      residual <- ne - H * (1 - exp(a * (ne * h - T)))
      slope <- 1 - H * a * h * exp(a * (ne * h - T))
      expect_lt(abs(residual / slope), 1e-10 * ne, label = paste(H, a, h, T))
    })
  }
  expect_equal(zarvek:::rogers_curve(c(3, 30), 0.2, 0, 5), c(3, 30) * -expm1(-1))
  # Lambert's W from the log of its argument, where exp() would overflow.
  lz <- c(-700, -20, 0, 1, 30, 800)
  w <- zarvek:::lambert_w_log(lz)
  expect_equal(log(w) + w, lz, tolerance = 1e-13)
})

test_that("the binomial fit is the maximum of the binomial likelihood and compares by AIC", {
  set.seed(11)
  H <- rep(c(2, 5, 10, 20, 40, 80), each = 40)
  p <- zarvek:::rogers_curve(H, 0.05, 0.5, 24) / H
  d <- data.frame(H = H, eaten = rbinom(length(H), H, p))
  fit <- fit_binomial_response(eaten ~ H, d, T = 24)
  expect_s3_class(fit, "zarvek_binomial")
  # 240 bouts recover the truth within a few standard errors.
  expect_lt(max(abs(coef(fit) - c(0.05, 0.5)) / sqrt(diag(vcov(fit)))), 4)
  ll <- sum(dbinom(d$eaten, d$H, fitted(fit) / d$H, log = TRUE))
  expect_equal(as.numeric(logLik(fit)), ll, tolerance = 1e-10)
  expect_equal(attr(logLik(fit), "df"), 2)
  expect_equal(nobs(fit), 240L)
  nudged <- zarvek:::rogers_curve(H, coef(fit)[["a"]] * 1.02, coef(fit)[["h"]], 24) / H
  expect_lt(sum(dbinom(d$eaten, H, nudged, log = TRUE)), ll)
  # Binomial data show the binomial's spread.
  expect_lt(abs(fit$pearson$ratio - 1), 0.3)
  exact <- fit_functional_response(eaten ~ H, d, T = 24, process = "depletion")
  expect_identical(AIC(fit, exact)$df, c(2, 2))
  expect_output(print(fit), "Binomial model around Rogers' random-predator equation")
})

test_that("the beta-binomial fit takes the extra spread, around either mean", {
  pulex <- subset(amphipods, species == "G.pulex")
  binomial <- fit_binomial_response(eaten ~ density, pulex, T = 40)
  expect_lt(binomial$pearson$p.value, 0.01)
  expect_output(print(binomial), "this mean curve is not one forager's")
  beta <- fit_binomial_response(eaten ~ density, pulex, T = 40,
                                dispersion = "beta-binomial", mean = "exact")
  cf <- coef(beta)
  expect_named(cf, c("a", "h", "rho"))
  mean <- expected_found(pulex$density, cf[["a"]], cf[["h"]], T = 40,
                         process = "depletion")
  p <- mean / pulex$density
  shape <- 1 / cf[["rho"]] - 1
  y <- pulex$eaten
  n <- pulex$density
  ll <- sum(lchoose(n, y) + lbeta(y + p * shape, n - y + (1 - p) * shape) -
              lbeta(p * shape, (1 - p) * shape))
  expect_equal(as.numeric(logLik(beta)), ll, tolerance = 1e-8)
  expect_gt(as.numeric(logLik(beta)), as.numeric(logLik(binomial)) + 10)
  expect_gt(beta$pearson$p.value, 0.05)
})

test_that("the binomial fit refuses what it cannot fit and keeps the caller's generator", {
  d <- data.frame(H = c(5, 10, 5, 10), eaten = c(1, 3, 2, 4), g = c("x", "x", "y", "y"),
                  hours = 12)
  expect_error(fit_binomial_response(eaten ~ H | g, d, T = 12), "fit each group")
  expect_error(fit_binomial_response(eaten ~ H, transform(d, eaten = H + 1), T = 12),
               "exceeds column `H`")
  expect_error(fit_binomial_response(eaten ~ H, d, T = -1), "`T` must be")
  expect_error(fit_binomial_response(eaten ~ H, d, T = 12, dispersion = "poisson"),
               "should be one of")
  set.seed(3)
  before <- .Random.seed
  fit <- fit_binomial_response(eaten ~ H, d, T = hours, nsim = 19)
  expect_identical(.Random.seed, before)
  expect_identical(fit$data$T, rep(12, 4))
})
