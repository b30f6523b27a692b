# The sum of two gammas against integration and the series summed in R,
# far tails included, and its refusals.

# P(X + Y <= x) by integration over X, and the series on the log scale:
# X + Y is a gamma on the smaller scale whose shape a negative binomial
# (size the other's shape, probability the ratio of the scales) raises.
by_integration <- function(a1, s1, a2, s2, x, upper = FALSE) {
  lower <- stats::integrate(function(u) stats::dgamma(u, a1, scale = s1) *
                              stats::pgamma(x - u, a2, scale = s2),
                            0, x, rel.tol = 1e-13, abs.tol = 0,
                            subdivisions = 2000L)$value
  if (upper) 1 - lower else lower
}
by_series <- function(a1, s1, a2, s2, x, upper = FALSE) {
  if (s1 > s2) return(by_series(a2, s2, a1, s1, x, upper))
  z <- x / s1
  j <- 0:ceiling(z + 60 * sqrt(z) + 40 * a2 * s2 / s1 + 400)
  terms <- stats::dnbinom(j, a2, s1 / s2, log = TRUE) +
    stats::pgamma(z, a1 + a2 + j, lower.tail = !upper, log.p = TRUE)
  max(terms) + log(sum(exp(terms - max(terms))))
}

test_that("both tails match integration, in either order of the scales", {
  cases <- rbind(c(2, 1, 3, 4, 10), c(3, 4, 2, 1, 10), c(0.4, 0.5, 0.7, 2, 1.5),
                 c(5, 0.1, 0.6, 1, 0.2), c(40, 0.05, 8, 0.3, 3), c(1, 1, 1, 1.0001, 2))
  for (i in seq_len(nrow(cases))) {
    g <- cases[i, ]
    for (upper in c(FALSE, TRUE)) {
      want <- by_integration(g[1], g[2], g[3], g[4], g[5], upper)
      got <- exp(gamma_pair_tails(g[1], g[2], g[3], g[4], g[5], upper))
      expect_equal(got, want, tolerance = 1e-11, info = paste(c(g, upper)))
    }
    both <- exp(gamma_pair_tails(g[1], g[2], g[3], g[4], g[5])) +
      exp(gamma_pair_tails(g[1], g[2], g[3], g[4], g[5], TRUE))
    expect_equal(both, 1, tolerance = 1e-14, info = paste(g))
  }
})

test_that("far tails keep their relative accuracy", {
  # (log probabilities from about -26 to -880, lower and upper tails)
  cases <- rbind(c(600, 0.0017, 64, 0.0026, 0.13), c(600, 0.0017, 64, 0.0026, 2.9),
                 c(250, 0.01, 62, 0.067, 0.4), c(250, 0.01, 62, 0.067, 12),
                 c(2, 0.3, 1.5, 0.02, 9), c(30, 1, 0.8, 0.05, 0.5))
  for (i in seq_len(nrow(cases))) {
    g <- cases[i, ]
    for (upper in c(FALSE, TRUE)) {
      want <- by_series(g[1], g[2], g[3], g[4], g[5], upper)
      got <- gamma_pair_tails(g[1], g[2], g[3], g[4], g[5], upper)
      expect_equal(got, want, tolerance = 1e-11, info = paste(c(g, upper, want)))
    }
  }
})

test_that("a tail whose terms span far more than a double's range keeps to doubles", {
  # (the upper tail 10 spreads below the mean: its terms run from exp(-2300)
  # at j = 0 up to the peak near j = 4300; such a run once came out NaN and
  # looped without end)
  args <- list(184.897, 0.4216, 23.8768, 0.017214, 41.2406)
  lower <- do.call(gamma_pair_tails, args)
  upper <- do.call(gamma_pair_tails, c(args, upper = TRUE))
  expect_equal(lower, by_series(184.897, 0.4216, 23.8768, 0.017214, 41.2406),
               tolerance = 1e-11)
  expect_false(is.nan(upper))
  expect_equal(upper, log1p(-exp(lower)), tolerance = 1e-12)
})

test_that("a gamma of scale 0, equal scales and the ends of the range are single gammas", {
  expect_equal(gamma_pair_tails(2, 0, 3, 1.5, 4), pgamma(4, 3, scale = 1.5, log.p = TRUE))
  expect_equal(gamma_pair_tails(2, 1.5, 3, 0, 4, upper = TRUE),
               pgamma(4, 2, scale = 1.5, lower.tail = FALSE, log.p = TRUE))
  expect_equal(gamma_pair_tails(2, 1.5, 3, 1.5, 4), pgamma(4, 5, scale = 1.5, log.p = TRUE))
  expect_identical(gamma_pair_tails(2, 1, 3, 2, c(-1, 0, Inf)), c(-Inf, -Inf, 0))
  expect_identical(gamma_pair_tails(2, 1, 3, 2, c(-1, 0, Inf), upper = TRUE), c(0, 0, -Inf))
  expect_identical(gamma_pair_tails(2, 1, 3, 2, numeric(0)), numeric(0))
})

test_that("a tail spread over more terms than allowed is NaN, and bad input is refused", {
  # (at the mean of a sum whose terms spread over about 800 shapes)
  expect_true(is.nan(gamma_pair_tails(1e6, 1, 1e6, 2, 3e6, max_terms = 100)))
  expect_equal(exp(gamma_pair_tails(1e6, 1, 1e6, 2, 3e6, max_terms = 1e5)), 0.5,
               tolerance = 1e-3)
  bad <- list(
    list(quote(gamma_pair_tails(0, 1, 1, 1, 1)), "`shape1` and `shape2` must hold finite numbers above 0."),
    list(quote(gamma_pair_tails(1, 1, Inf, 1, 1)), "`shape1` and `shape2` must hold finite numbers above 0."),
    list(quote(gamma_pair_tails(1, -1, 1, 1, 1)), "`scale1` and `scale2` must hold finite numbers of at least 0, not both 0."),
    list(quote(gamma_pair_tails(1, 0, 1, 0, 1)), "`scale1` and `scale2` must hold finite numbers of at least 0, not both 0."),
    list(quote(gamma_pair_tails(1, 1, 1, 1, NA)), "`x` must not hold NA."),
    list(quote(gamma_pair_tails(1:2, 1, 1, 1, 1:3)), "`shape1`, `scale1`, `shape2`, `scale2` and `x` must have length 1 or a common length."),
    list(quote(gamma_pair_tails(1, 1, 1, 2, 1, upper = NA)), "`upper` must be TRUE or FALSE."),
    list(quote(gamma_pair_tails(1, 1, 1, 2, 1, upper = c(TRUE, FALSE))), "`upper` must be TRUE or FALSE."),
    list(quote(gamma_pair_tails(1, 1, 1, 2, 1, max_terms = 0)), "`max_terms` must be a number from 1 to 1e8."),
    list(quote(gamma_pair_tails(1, 1, 1, 2, 1, max_terms = 1e9)), "`max_terms` must be a number from 1 to 1e8.")
  )
  for (b in bad) expect_error(eval(b[[1]]), b[[2]], fixed = TRUE)
})
