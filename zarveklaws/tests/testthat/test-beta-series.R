test_that("the beta series gives the distribution function, far tails included", {
  log_lower <- function(x, a, b) {
    a * log(x) + b * log1p(-x) - log(a) - lbeta(a, b) + log(beta_power_series(x, a, b))
  }
  # Where pbeta() keeps its digits, the two agree.
  cases <- expand.grid(x = c(0.01, 0.1, 0.3), a = c(0.5, 3, 40, 300), b = c(0.7, 5, 60))
  ok <- pmax(1, (cases$a + cases$b) / (cases$a + 1)) * cases$x <= 0.99
  cases <- cases[ok, ]
  expect_equal(log_lower(cases$x, cases$a, cases$b),
               pbeta(cases$x, cases$a, cases$b, log.p = TRUE), tolerance = 1e-12)
  # Far in the tail, against the integral of the density about x (scaled by
  # its value there).
  x <- 0.0069891222; a <- 551.0599; b <- 4.287981
  density <- function(t) (a - 1) * log(t) + (b - 1) * log1p(-t) - lbeta(a, b)
  scaled <- integrate(function(t) exp(density(t) - density(x)), x * (1 - 200 / a), x,
                      rel.tol = 1e-12)$value
  expect_equal(log_lower(x, a, b), log(scaled) + density(x), tolerance = 1e-12)
  expect_identical(beta_power_series(0, 2, 3), 1)
  expect_error(beta_power_series(0.99, 2, 3), "`x` must lie")
  expect_error(beta_power_series(0.5, -1, 3), "finite numbers above 0")
  expect_error(beta_power_series(c(0.1, 0.2), 1, 3), "one length")
})
