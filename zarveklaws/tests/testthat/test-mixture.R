# The kernel against laws known in closed form, and its refusals.

# log P(S_n <= t) and log P(S_n > t) for n = 1, 2 exponential captures at
# rates l1 then l2 (l1 > l2), mixed over a gamma rate multiplier with
# coefficient of variation cv: each exp(-l t) becomes (1 + l t cv^2)^(-1 /
# cv^2).
closed_tails <- function(l1, l2, t, cv) {
  survive <- function(l) if (cv == 0) exp(-l * t) else exp(-log1p(l * t * cv^2) / cv^2)
  upper <- rbind(survive(l1),
                 (l1 * survive(l2) - l2 * survive(l1)) / (l1 - l2))
  list(lower = log1p(-upper), upper = log(upper))
}

test_that("two captures match the hypoexponential law, with and without variation", {
  l1 <- 2; l2 <- 0.7
  t <- c(0.01, 0.3, 2, 9)
  for (cv in c(0, 0.4, 1.2)) {
    exact <- closed_tails(l1, l2, t, cv)
    # Times in units of the fastest scale 1 / l1; generous caps.
    got <- mixture_tails_gamma(c(1, l2 / l1), 1, c(5000, 5000),
                               rep(1:2, each = length(t)), rep(t * l1, 2), cv)
    expect_equal(got$lower, as.vector(t(exact$lower)), tolerance = 1e-10)
    expect_equal(got$upper, as.vector(t(exact$upper)), tolerance = 1e-10)
  }
})

test_that("fractional shapes match integration over the first capture time", {
  # P(S_2 <= t) for S_2 = G_1 + G_2, G_j gamma with shape k and rate l_j,
  # mixed over a gamma rate multiplier rho with mean 1 when cv > 0.
  l1 <- 2; l2 <- 0.7
  given <- function(t, k, rho) {
    stats::integrate(function(u) stats::dgamma(u, k, rho * l1) *
                       stats::pgamma(t - u, k, rho * l2),
                     0, t, rel.tol = 1e-12, abs.tol = 0,
                     subdivisions = 1000L)$value
  }
  exact <- function(t, k, cv) {
    if (cv == 0) return(given(t, k, 1))
    alpha <- 1 / cv^2
    # (beyond these quantiles of rho lies less than 2e-16)
    stats::integrate(Vectorize(function(rho) stats::dgamma(rho, alpha, alpha) *
                                 given(t, k, rho)),
                     stats::qgamma(1e-16, alpha, alpha),
                     stats::qgamma(1e-16, alpha, alpha, lower.tail = FALSE),
                     rel.tol = 1e-11, abs.tol = 0)$value
  }
  t <- c(0.4, 3, 12)
  for (case in list(c(0.6, 0), c(1.6, 0), c(2.5, 0), c(1.6, 0.5))) {
    k <- case[[1L]]
    cv <- case[[2L]]
    got <- mixture_tails_gamma(c(1, l2 / l1), k, c(5000, 5000), rep(2, 3),
                               t * l1, cv)
    want <- vapply(t, exact, numeric(1), k = k, cv = cv)
    expect_equal(exp(got$lower), want, tolerance = 1e-9, info = paste(case))
    expect_equal(exp(got$lower) + exp(got$upper), rep(1, 3), tolerance = 1e-13,
                 info = paste(case))
  }
})

test_that("rates that barely vary keep the digits of the tail near 1", {
  # With cv = 2e-6 the ladder's negative binomial terms have size 2.5e11,
  # where R 4.2's dnbinom(mu = ) is off by 2e-7 of the value: the tails
  # near 1 then missed by 2e-8 and a law summed to 1 + 5e-8.
  l1 <- 5; l2 <- 4
  t <- c(0.5, 2, 5)
  for (cv in c(2e-6, 1e-4)) {
    exact <- closed_tails(l1, l2, t, cv)
    got <- mixture_tails_gamma(c(1, l2 / l1), 1, c(5000, 5000),
                               rep(1:2, each = length(t)), rep(t * l1, 2), cv)
    expect_lt(max(abs(exp(got$lower) - exp(as.vector(t(exact$lower))))), 1e-13)
    expect_equal(got$upper, as.vector(t(exact$upper)), tolerance = 1e-10)
  }
})

test_that("equal rates give the gamma law, far into both tails", {
  # With every p = 1 the n-th capture time is gamma with shape n k.
  x <- c(0.05, 3, 40, 400)
  for (k in 1:3) {
    n <- rep(c(1, 4, 30), each = length(x))
    got <- mixture_tails_gamma(rep(1, 30), k, rep(0, 30), n, rep(x, 3), 0)
    expect_equal(got$lower, pgamma(rep(x, 3), n * k, log.p = TRUE),
                 tolerance = 1e-12)
    expect_equal(got$upper, pgamma(rep(x, 3), n * k, lower.tail = FALSE,
                                   log.p = TRUE), tolerance = 1e-12)
  }
})

test_that("the two tails are complements and the order of n does not matter", {
  p <- (20:1 / 20)^0.6
  n <- c(20, 3, 1, 11, 3)
  x <- c(30, 1, 0.2, 12, 7)
  got <- mixture_tails_gamma(p, 2, rep(3000, 20), n, x, 0.5)
  expect_equal(exp(got$lower) + exp(got$upper), rep(1, 5), tolerance = 1e-13)
  sorted <- order(n)
  again <- mixture_tails_gamma(p, 2, rep(3000, 20), n[sorted], x[sorted], 0.5)
  expect_identical(again$lower, got$lower[sorted])
  expect_identical(again$upper, got$upper[sorted])
})

test_that("a time of 0 finds nothing and a cap of 0 counts the rest as beyond", {
  got <- mixture_tails_gamma(c(1, 0.5), 1, c(0, 0), 1:2, c(0, 0), 0)
  expect_identical(got$lower, c(-Inf, -Inf))
  expect_identical(got$upper, c(0, 0))
  # All of K's mass past the cap goes to the upper tail, which stays exact.
  capped <- mixture_tails_gamma(c(1, 0.5), 1, c(0, 0), 2, 3, 0)
  full <- mixture_tails_gamma(c(1, 0.5), 1, c(500, 500), 2, 3, 0)
  expect_lt(capped$lower, full$lower)
  expect_gte(capped$upper, full$upper)
})

test_that("bad arguments are refused with a message", {
  bad <- list(
    list(list(1, 0, 10, 1, 1, 0), "`k` must be a finite number above 0."),
    list(list(1, Inf, 10, 1, 1, 0), "`k` must be a finite number above 0."),
    list(list(1, 1, 10, 1, 1, -1), "`cv` must be a finite number of at least 0."),
    list(list(1, 1, 10, 1, 1, NA), "`cv` must be a finite number of at least 0."),
    list(list(1, 1, 10, 1, c(1, 2), 0), "`x` must have one value per `n`."),
    list(list(1, 1, 10, 0, 1, 0), "`n` must hold whole numbers of at least 1."),
    list(list(1, 1, 10, NA, 1, 0), "`n` must hold whole numbers of at least 1."),
    list(list(1, 1, 10, 1, NaN, 0), "`x` must hold numbers of at least 0."),
    list(list(1, 1, 10, 2, 1, 0),
         "`p` and `caps` must hold a value for every capture up to max(n)."),
    list(list(0, 1, 10, 1, 1, 0), "`p` must hold probabilities in (0, 1]."),
    list(list(1, 1, -1, 1, 1, 0),
         "`caps` must hold whole numbers from 0 below 2^31 - 1."),
    list(list(1, 1, Inf, 1, 1, 0),
         "`caps` must hold whole numbers from 0 below 2^31 - 1.")
  )
  for (case in bad) {
    expect_error(do.call(mixture_tails_gamma, case[[1L]]), case[[2L]],
                 fixed = TRUE)
  }
})

test_that("tail bounds hold and stay near the exact quantile", {
  set.seed(1)
  size <- 10^runif(300, -3, 9)
  mu <- 10^runif(300, -3, 5)
  for (log_p in c(-92, -800)) {
    s <- nbinom_tail_bound(log_p, size, mu)
    # The tail from s on, summed from the probabilities themselves (R's
    # pnbinom() underflows this far out).
    tail <- mapply(function(s, r, m) {
      d <- dnbinom(s + 0:20000, r, mu = m, log = TRUE)
      max(d) + log(sum(exp(d - max(d))))
    }, s, size, mu)
    expect_true(all(tail <= log_p))
    exact <- suppressWarnings(qnbinom(log_p, size, mu = mu, lower.tail = FALSE,
                                      log.p = TRUE))
    expect_lt(stats::median(s / exact), 1.1)
  }
  expect_identical(nbinom_tail_bound(-10, 1, c(0, Inf)), c(0, Inf))
  expect_error(nbinom_tail_bound(0, 1, 1), "`log_p` must be a finite number below 0.",
               fixed = TRUE)
  expect_error(nbinom_tail_bound(-1, c(1, 2), 1:3),
               "`size` must have length 1 or that of `mu`.", fixed = TRUE)
  expect_error(nbinom_tail_bound(-1, 0, 1), "`size` must hold finite numbers above 0.",
               fixed = TRUE)
  expect_error(nbinom_tail_bound(-1, 1, NA), "`mu` must hold numbers of at least 0.",
               fixed = TRUE)
})

test_that("occupancy sums match the direct sums over every attempt", {
  # Occupancy of m attempts among H prey, built by its recursion.
  H <- 6
  top <- 400
  row <- c(1, numeric(H))
  above <- below <- matrix(0, H, top + 1)
  for (m in 0:top) {
    if (m > 0) row <- row * (0:H) / H + c(0, row[-(H + 1)]) * (H - 0:H + 1) / H
    above[, m + 1] <- rev(cumsum(rev(row)))[-1]
    below[, m + 1] <- cumsum(row)[-(H + 1)]
  }
  # Means far from 0 make the sums start at the mode and walk both ways,
  # past the exact value taken every 64 terms.
  n <- rep(1:H, 4)
  mu <- rep(c(0.5, 8, 60, 250), each = H)
  for (alpha in c(0.3, 2, 50)) {
    w <- outer(mu, 0:top, function(m, x) dnbinom(x, alpha, mu = m))
    beyond <- pnbinom(top, alpha, mu = mu, lower.tail = FALSE)
    expect_equal(occupancy_mixture(above, n, mu, alpha, TRUE),
                 rowSums(w * above[n, ]) + beyond, tolerance = 1e-12)
    expect_equal(occupancy_mixture(below, n, mu, alpha, FALSE),
                 rowSums(w * below[n, ]), tolerance = 1e-12)
  }
  # A size of 2.5e11 (a coefficient of variation of 2e-6), with the weights
  # from the Poisson ones and the exact log ratio, a sum of logs that
  # keeps its digits (R 4.2's dnbinom(mu = ) loses 2e-7 of the value here).
  alpha <- 2.5e11
  log_w <- outer(mu, 0:top, function(m, x) {
    dpois(x, m, log = TRUE) + c(0, cumsum(log1p((0:(top - 1)) / alpha)))[x + 1] -
      (alpha + x) * log1p(m / alpha) + m
  })
  expect_equal(occupancy_mixture(below, n, mu, alpha, FALSE),
               rowSums(exp(log_w) * below[n, ]), tolerance = 1e-12)
  expect_identical(occupancy_mixture(above, 2, 0, 2, TRUE), above[2, 1])
  expect_error(occupancy_mixture(above, 7, 1, 2, TRUE), "`n` must hold rows of `table`.",
               fixed = TRUE)
  expect_error(occupancy_mixture(above, 1, 1, 0, TRUE),
               "`alpha` must be a finite number above 0.", fixed = TRUE)
  expect_error(occupancy_mixture(above, 1:2, 1, 2, TRUE),
               "`mu` must have one value per `n`.", fixed = TRUE)
  expect_error(occupancy_mixture(above, 1, -1, 2, TRUE),
               "`mu` must hold finite numbers of at least 0.", fixed = TRUE)
})

test_that("occupancy sums use only the columns asked for", {
  above <- matrix(c(0, rep(1, 50)), 1)
  # Columns 0 .. 2: P(M >= 1) from the first two terms plus all past 2.
  expect_equal(occupancy_mixture(above, 1, 3, 2, TRUE, columns = 3),
               1 - dnbinom(0, 2, mu = 3), tolerance = 1e-14)
  expect_error(occupancy_mixture(above, 1, 3, 2, TRUE, columns = 52),
               "`columns` must be a whole number from 1 to ncol(table).",
               fixed = TRUE)
})
