# Exact expectations against closed forms and against the simulation.

skip_unless_full_suite()

test_that("with exponential searches and no handling the expectations are Poisson", {
  grid <- expand.grid(H = c(1, 3, 20, 500), T = c(0.01, 1, 24, 1e4), q = c(1, 0, -0.5))
  for (i in seq_len(nrow(grid))) {
    g <- grid[i, ]
    lambda <- 0.5 * g$H^g$q * g$T
    label <- paste(names(g), g, collapse = " ")
    expect_equal(expected_encounters(g$H, a = 0.5, h = 0, q = g$q, T = g$T),
                 lambda, tolerance = 1e-10, label = label)
    expect_equal(expected_found(g$H, a = 0.5, h = 0, q = g$q, T = g$T),
                 g$H * (1 - exp(-lambda / g$H)), tolerance = 1e-10, label = label)
  }
  # A mean of ten billion is summed over its transition only.
  expect_equal(expected_encounters(1e6, a = 1, h = 0, T = 1e4), 1e10,
               tolerance = 1e-10)
})

test_that("expectations handle the edges of time and handling", {
  expect_identical(expected_encounters(c(5, 10), 1, 0.1, T = 0), c(0, 0))
  # Handling longer than the bout: at most one encounter, P(S_1 <= T).
  expect_equal(expected_encounters(4, 1, h = 10, T = 2), pexp(2, rate = 4))
  expect_equal(expected_found(4, 1, h = 10, T = 2), pexp(2, rate = 4))
  # Gamma searches with k = 2 and no handling: N = floor(Poisson / 2).
  lambda <- 2 * 4 * 3  # rate of the underlying Poisson stream, times T
  n <- 0:200
  expect_equal(expected_encounters(4, a = 1, h = 0, k = 2, T = 3),
               sum(floor(n / 2) * dpois(n, lambda)), tolerance = 1e-10)
  expect_error(expected_found(c(4, 2.5), 1, 0, T = 1),
               "`H` must hold whole numbers, each at least 1: element 2 is 2.5.",
               fixed = TRUE)
  expect_error(expected_found(5, -1, 0, T = 1),
               "`a` must be finite and > 0, not -1.", fixed = TRUE)
  expect_error(expected_encounters(5, 1, 0, T = Inf),
               "`T` must be finite and >= 0, not Inf.", fixed = TRUE)
})

test_that("the simulation agrees with the exact expectations", {
  skip_on_cran()
  cases <- list(
    list(H = 20, a = 0.05, h = 0.5, k = 1, T = 24),
    list(H = 8, a = 0.3, h = 1.2, k = 4, T = 30),
    list(H = 50, a = 0.02, h = 0.2, k = 0.5, q = 0.7, T = 10)
  )
  set.seed(2024)
  for (case in cases) {
    nsim <- 4000
    found <- do.call(simulate_bouts, c(case, nsim = nsim, progress = FALSE))
    # Encounters of single bouts, for their standard error.
    encounters <- replicate(nsim, do.call(count_encounters, c(case, nsim = 1)))
    label <- paste(names(case), case, collapse = " ")
    # Four standard errors: a false alarm about once in 16,000 runs.
    expect_lt(abs(mean(found) - do.call(expected_found, case)),
              4 * sd(found) / sqrt(nsim), label = label)
    expect_lt(abs(mean(encounters) - do.call(expected_encounters, case)),
              4 * sd(encounters) / sqrt(nsim), label = label)
  }
})
