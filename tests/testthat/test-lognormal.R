# Theory for lognormal handling times: the lattice law of the handling sums
# against quadrature, against a finer lattice, against fixed handling as s
# falls to 0, and against the simulation; and fits that estimate s.

skip_unless_full_suite()

# P(N >= 2) = E[G(T - Y)] for one lognormal handling time Y, by adaptive
# quadrature over the standard normal variable behind Y, which stays smooth
# for any spread.
second_term <- function(h, s, k, scale, T) {
  sigma <- sqrt(log1p((s / h)^2))
  mu <- log(h) - sigma^2 / 2
  # Beyond 12 standard deviations lies a probability below 1e-32.
  top <- min((log(T) - mu) / sigma, 12)
  integrate(function(z) {
    dnorm(z) * pgamma(T - exp(mu + sigma * z), 2 * k, scale = scale)
  }, -12, top, rel.tol = 1e-12, abs.tol = 0, subdivisions = 2000L)$value
}

test_that("the second term matches quadrature over the handling time", {
  cases <- expand.grid(s = c(0.005, 0.15, 0.5, 2), k = c(0.5, 1, 3),
                       scale = c(0.05, 0.5, 2), T = c(1.2, 10))
  for (i in seq_len(nrow(cases))) {
    g <- cases[i, ]
    search <- zarvek:::search_gamma(1 / (g$k * g$scale), 1, 1, g$k)
    tails <- zarvek:::lognormal_tails(0.5, g$s, g$T, g$k, list(search))[[1]]
    exact <- second_term(0.5, g$s, g$k, g$scale, g$T)
    expect_equal(tails[2], exact, tolerance = 1e-6,
                 label = paste(names(g), g, collapse = " "))
  }
})

test_that("a lattice of a third of the step changes the expectations by < 1e-8", {
  # Under fourth-order convergence the error at the usual step is then about
  # as small; the cases span small and large spreads, shapes, q and T.
  cases <- list(
    list(H = c(2, 10, 80), a = 0.05, h = 0.5, s = 0.05, k = 1, q = 1, T = 24),
    list(H = c(2, 10, 80), a = 0.05, h = 0.5, s = 2, k = 1, q = 1, T = 24),
    list(H = c(3, 30), a = 0.1, h = 0.5, s = 0.5, k = 0.5, q = 1, T = 24),
    list(H = c(3, 30), a = 0.1, h = 0.5, s = 0.5, k = 3, q = 0.5, T = 5),
    list(H = c(4, 40), a = 2, h = 0.2, s = 0.3, k = 1, q = 0, T = 2),
    # Hundreds of encounters: the later ones on coarser lattices.
    list(H = c(50, 400), a = 0.05, h = 0.05, s = 0.1, k = 1, q = 1, T = 24)
  )
  for (case in cases) {
    scales <- 1 / (case$a * case$k * case$H^case$q)
    step <- zarvek:::handling_step(case$T, case$k, scales)
    searches <- lapply(case$H, zarvek:::search_gamma, a = case$a, q = case$q,
                       k = case$k)
    finer <- zarvek:::lattice_tails(case$h, case$s, case$T, case$k, searches,
                                    step = step / 3)
    reference <- vapply(seq_along(scales), function(i) {
      tails <- finer[[i]]
      sum(tails * (1 - 1 / case$H[i])^(seq_along(tails) - 1))
    }, numeric(1))
    expect_equal(do.call(expected_found, case), reference, tolerance = 1e-8,
                 label = paste(names(case), case, collapse = " "))
  }
})

test_that("narrow handling sums take a quadrature rule that agrees with the lattice", {
  # The rule of a sum of m handling times has the sum's cumulants: m times
  # those of one, here by quadrature over the lognormal density.
  h <- 0.5
  s <- 0.2
  sigma <- sqrt(log1p((s / h)^2))
  mu <- log(h) - sigma^2 / 2
  central <- vapply(2:5, function(j) {
    integrate(function(y) (y - h)^j * dlnorm(y, mu, sigma), 0, Inf,
              rel.tol = 1e-12)$value
  }, numeric(1))
  cumulants <- function(m) m * c(central[1:2], central[3] - 3 * central[1]^2,
                                 central[4] - 10 * central[2] * central[1])
  for (m in c(1, 7)) {
    rule <- zarvek:::handling_sum_rule(m, h, s)
    moment <- function(j) sum(rule$w * rule$x^j)
    expect_equal(c(moment(0), moment(1)), c(1, 0), tolerance = 1e-12)
    expect_equal(c(moment(2), moment(3), moment(4) - 3 * moment(2)^2,
                   moment(5) - 10 * moment(3) * moment(2)),
                 cumulants(m), tolerance = 1e-9, info = m)
    two <- function(j) sum(rule$w2 * rule$x2^j)
    expect_equal(c(two(0), two(1), two(2), two(3)), c(1, 0, cumulants(m)[1:2]),
                 tolerance = 1e-12, info = m)
  }
  # As s falls the rule tends to Gauss-Hermite's (nodes 0 and +-sqrt(3)).
  tiny <- zarvek:::handling_sum_rule(4, 1, 1e-9)
  expect_equal(sort(tiny$x[1, ]) / (2e-9), c(-sqrt(3), 0, sqrt(3)), tolerance = 1e-6)
  expect_equal(tiny$w[1, order(tiny$x[1, ])], c(1, 4, 1) / 6, tolerance = 1e-6)
  # Where the handling sums are narrow, the rule serves: the second term
  # against quadrature to 1e-10, and every term against a lattice of a
  # third of the usual step to its error, about 1e-9.
  search <- zarvek:::search_gamma(1 / 2, 1, 1, 1)
  narrow <- zarvek:::narrow_handling_tails(0.5, 0.002, 10, 1, list(search))[[1]]
  expect_equal(narrow[2], second_term(0.5, 0.002, 1, 2, 10), tolerance = 1e-10)
  cases <- list(
    list(H = c(2, 20, 80), a = 0.05, h = 0.5, s = 5e-4, k = 1, cv = 0, T = 24),
    list(H = c(5, 50), a = 0.5, h = 0.05, s = 1e-5, k = 2, cv = 0, T = 24),
    list(H = c(5, 50), a = 0.1, h = 0.5, s = 1e-4, k = 1, cv = 0.5, T = 24)
  )
  for (case in cases) {
    searches <- lapply(case$H, zarvek:::search_gamma, a = case$a, q = 1,
                       k = case$k, cv = case$cv)
    narrow <- zarvek:::narrow_handling_tails(case$h, case$s, case$T, case$k, searches)
    step <- zarvek:::handling_step(case$T, case$k, zarvek:::search_scales(searches))
    finer <- zarvek:::lattice_tails(case$h, case$s, case$T, case$k, searches,
                                    step = step / 3)
    label <- paste(names(case), case, collapse = " ")
    expect_false(is.null(narrow), label = label)
    for (i in seq_along(searches)) {
      n <- seq_len(min(length(narrow[[i]]), length(finer[[i]])))
      expect_lt(max(abs(narrow[[i]][n] - finer[[i]][n])), 1e-8, label = label)
    }
  }
  # Beyond its reach (wide sums, or terms low in the left tail of the
  # searches, k < 1) the lattice serves.
  searches <- lapply(c(5, 50), zarvek:::search_gamma, a = 0.1, q = 1, k = 1)
  expect_null(zarvek:::narrow_handling_tails(0.5, 0.1, 24, 1, searches))
  expect_null(zarvek:::narrow_handling_tails(0.5, 0.15, 1.2, 3, list(
    zarvek:::search_gamma(1 / 6, 1, 1, 3))))
  expect_null(zarvek:::narrow_handling_tails(0.5, 1e-4, 24, 0.5, lapply(
    c(5, 50), zarvek:::search_gamma, a = 0.1, q = 1, k = 0.5)))
})

test_that("the rule serves long bouts where its error is measured, and joins the lattice past it", {
  # Depletion with varying attack rates among many prey, a hundred
  # encounters and more a bout: the sums of handling times are too wide
  # beside (T - m h) / (n k), but the rule's measured error lets it serve
  # every term, nearer a lattice of a quarter of the step than the lattice
  # itself is.
  H <- c(38, 442, 827)
  searches <- lapply(H, function(H) {
    zarvek:::depletion_search(H, 0.023, 1, 1, "current", 0.053)
  })
  h <- 0.0266
  T <- 8.67
  step <- zarvek:::handling_step(T, 1, zarvek:::search_scales(searches))
  narrow <- zarvek:::narrow_handling_tails(h, 0.00064, T, 1, searches)
  lattice <- zarvek:::lattice_tails(h, 0.00064, T, 1, searches)
  finer <- zarvek:::lattice_tails(h, 0.00064, T, 1, searches, step = step / 4)
  for (i in seq_along(H)) {
    expect_identical(length(narrow[[i]]), length(finer[[i]]), label = H[i])
    rule_error <- max(abs(narrow[[i]] - finer[[i]]))
    expect_lt(rule_error, 1e-9, label = H[i])
    expect_lt(rule_error, max(abs(lattice[[i]] - finer[[i]])) / 10, label = H[i])
  }
  # With wider handling the sums of a hundred handling times are too wide
  # for the rule deep in the tail of the two largest densities, which take
  # the lattice from there on.
  s <- 0.002
  narrow <- zarvek:::narrow_handling_tails(h, s, T, 1, searches, partial = TRUE)
  expect_identical(narrow$complete, c(TRUE, FALSE, FALSE))
  expect_null(zarvek:::narrow_handling_tails(h, s, T, 1, searches))
  law <- zarvek:::lognormal_tails(h, s, T, 1, searches)
  lattice <- zarvek:::lattice_tails(h, s, T, 1, searches)
  finer <- zarvek:::lattice_tails(h, s, T, 1, searches, step = step / 4)
  for (i in seq_along(H)) {
    # The rule's terms, nearer a lattice of a quarter of the step than the
    # lattice itself is, then the lattice's own.
    given <- seq_along(narrow$tails[[i]])
    expect_identical(law[[i]][given], narrow$tails[[i]], label = H[i])
    expect_lt(max(abs(law[[i]][given] - finer[[i]][given])), 1e-9, label = H[i])
    expect_identical(length(law[[i]]), length(lattice[[i]]), label = H[i])
    expect_equal(law[[i]][-given], lattice[[i]][-given], tolerance = 1e-13,
                 label = H[i])
  }
})

test_that("depletion's lognormal means hold under a finer lattice and as s falls to 0", {
  cases <- list(
    list(H = c(3, 12, 40), a = 0.05, h = 0.5, s = 0.3, k = 1, q = 1, T = 24),
    list(H = c(4, 15), a = 0.1, h = 0.4, s = 0.6, k = 2, q = 1.3, T = 10),
    list(H = c(4, 15), a = 0.1, h = 0.4, s = 0.2, k = 1.5, q = 0.8, T = 10)
  )
  for (case in cases) {
    label <- paste(names(case), case, collapse = " ")
    searches <- lapply(case$H, function(H) {
      zarvek:::depletion_search(H, case$a, case$q, case$k, "current")
    })
    step <- zarvek:::handling_step(case$T, case$k, zarvek:::search_scales(searches))
    finer <- zarvek:::lattice_tails(case$h, case$s, case$T, case$k, searches,
                                    step = step / 3)
    got <- do.call(expected_found, c(case, process = "depletion"))
    expect_equal(got, vapply(finer, sum, numeric(1)), tolerance = 1e-7, label = label)
    fixed <- utils::modifyList(case, list(s = 0))
    tiny <- utils::modifyList(case, list(s = 1e-6 * case$h))
    expect_equal(do.call(expected_found, c(tiny, process = "depletion")),
                 do.call(expected_found, c(fixed, process = "depletion")),
                 tolerance = 1e-6, label = label)
  }
})

test_that("as s falls to 0 the theory joins fixed handling", {
  cases <- list(list(H = c(2, 20, 80), a = 0.05, h = 0.5, k = 1, T = 24),
                list(H = c(5, 50), a = 0.2, h = 1.5, k = 2.5, q = 0.8, T = 10))
  for (case in cases) {
    tiny <- c(case, s = 1e-6 * case$h)
    label <- paste(names(case), case, collapse = " ")
    expect_equal(do.call(expected_found, tiny), do.call(expected_found, case),
                 tolerance = 1e-6, label = label)
    expect_equal(do.call(expected_encounters, tiny),
                 do.call(expected_encounters, case), tolerance = 1e-6,
                 label = label)
    H <- case$H[1]
    args <- c(list(x = 0:H, H = H), case[setdiff(names(case), "H")])
    expect_lt(max(abs(do.call(dfound, c(args, s = 1e-6 * case$h)) -
                        do.call(dfound, args))), 1e-6, label = label)
  }
})

test_that("the distribution sums to 1 and its mean is expected_found()", {
  cases <- list(list(H = 20, a = 0.05, h = 0.5, s = 0.4, T = 24),
                list(H = 7, a = 0.3, h = 1, s = 3, k = 0.7, T = 12),
                list(H = 1, a = 1, h = 2, s = 1, T = 3))
  for (case in cases) {
    p <- do.call(dfound, c(list(x = 0:case$H), case))
    label <- paste(names(case), case, collapse = " ")
    expect_equal(sum(p), 1, tolerance = 1e-12, label = label)
    expect_equal(sum(0:case$H * p), do.call(expected_found, case),
                 tolerance = 1e-9, label = label)
  }
  # More spread in handling lets more short handlings in: at high density,
  # where handling limits the count, the mean rises with s.
  means <- vapply(c(0, 0.25, 0.5, 1), function(s) {
    expected_found(80, a = 0.05, h = 0.5, s = s, T = 24)
  }, numeric(1))
  expect_true(all(diff(means) > 0))
})

test_that("the simulation agrees with the theory for lognormal handling", {
  skip_on_cran()
  cases <- list(list(H = 20, a = 0.05, h = 0.5, s = 0.5, T = 24),
                list(H = 60, a = 0.1, h = 0.3, s = 0.9, k = 2, q = 0.8, T = 10))
  set.seed(31)
  for (case in cases) {
    nsim <- 20000
    found <- do.call(simulate_bouts, c(case, nsim = nsim, progress = FALSE))
    encounters <- replicate(4000, do.call(count_encounters, c(case, nsim = 1)))
    label <- paste(names(case), case, collapse = " ")
    # Four standard errors: a false alarm about once in 16,000 runs.
    expect_lt(abs(mean(found) - do.call(expected_found, case)),
              4 * sd(found) / sqrt(nsim), label = label)
    expect_lt(abs(mean(encounters) - do.call(expected_encounters, case)),
              4 * sd(encounters) / sqrt(4000), label = label)
    # And the whole distribution, sparse tails pooled (chi-square at 0.001).
    p <- do.call(dfound, c(list(x = 0:case$H), case))
    expect_gt(pooled_chisq_p(found, p), 0.001, label = label)
  }
})

test_that("lognormal handling is checked like the simulation checks it", {
  for (f in list(expected_found, expected_encounters)) {
    expect_error(f(5, a = 1, h = 0, s = 0.1, T = 2),
                 "`h` must be > 0 when `s` > 0 (lognormal handling has mean `h`).",
                 fixed = TRUE, class = "zarvek_error")
    expect_error(f(5, a = 1, h = 1, s = -1, T = 2),
                 "`s` must be finite and >= 0, not -1.", fixed = TRUE)
  }
  expect_error(dfound(1, 5, a = 1, h = 0, s = 1, T = 2),
               "`h` must be > 0 when `s` > 0", fixed = TRUE)
  expect_identical(expected_found(c(3, 9), a = 1, h = 1, s = 1, T = 0), c(0, 0))
  expect_identical(dfound(0:2, 2, a = 1, h = 1, s = 1, T = 0), c(1, 0, 0))
})

test_that("functional_response() reports the expectation for lognormal handling", {
  set.seed(8)
  fr <- functional_response(H = c(5, 40), a = 0.05, h = 0.5, s = 0.5, T = 24,
                            nsim = 200, progress = FALSE)
  expect_equal(fr$expected,
               expected_found(c(5, 40), a = 0.05, h = 0.5, s = 0.5, T = 24))
})

test_that("a fit estimates s with a profile interval, and s = 0 stays the default", {
  set.seed(14)
  data <- simulate_experiment(H = c(3, 10, 40), replicates = 25, a = 0.08,
                              h = 0.4, s = 0.8, T = 12)
  fixed_handling <- fit_functional_response(found ~ H, data, T = 12)
  expect_identical(names(coef(fixed_handling)), c("a", "h"))
  expect_identical(fixed_handling$fixed, list(q = 1, k = 1, s = 0, cv_a = 0, cv_h = 0))
  fit <- update(fixed_handling, estimate = c("a", "h", "s"))
  expect_identical(names(coef(fit)), c("a", "h", "s"))
  ci <- confint(fit, "s")
  expect_true(ci[1] < 0.8 && 0.8 < ci[2])
  expect_true(ci[1] < coef(fit)[["s"]] && coef(fit)[["s"]] < ci[2])
  # The likelihood is dfound()'s with the estimated s.
  par <- coef(fit)
  expect_equal(logLik(fit)[1],
               sum(dfound(data$found, data$H, par[["a"]], par[["h"]],
                          s = par[["s"]], T = 12, log = TRUE)))
  expect_equal(unname(fitted(fit)[1]),
               expected_found(3, par[["a"]], par[["h"]], s = par[["s"]], T = 12))
  # The models nest: s = 0 is the fixed-handling fit.
  table <- anova(fixed_handling, fit)
  expect_equal(table$Df[2], 1)
  # simulate() draws lognormal handling through the engine.
  set.seed(5)
  sims <- simulate(fit, nsim = 1)
  set.seed(5)
  expect_identical(simulate_bouts(3, par[["a"]], par[["h"]], s = par[["s"]],
                                  T = 12, nsim = 25, progress = FALSE),
                   sims$sim_1[data$H == 3])
})

test_that("the interval of an s estimated at about 0 ends where the profile reaches the critical value", {
  data <- subset(foraging_trials, treatment == "control")
  fit <- suppressWarnings(fit_functional_response(found ~ H, data, T = 24,
                                                  estimate = c("a", "h", "s")))
  expect_lt(coef(fit)[["s"]], 1e-3)
  ci <- confint(fit, "s")
  expect_identical(ci[1, 1], 0)
  # Held at the upper limit, with a and h refitted, s loses qchisq(0.95, 1)
  # of deviance, to the profile's tolerance on the signed root.
  held <- update(fit, estimate = c("a", "h"), fixed = list(s = ci[1, 2]))
  root <- sqrt(2 * (logLik(fit)[1] - logLik(held)[1]))
  expect_lt(abs(root - qnorm(0.975)), 2e-3)
})

test_that("fits refuse an s they cannot estimate", {
  one_each <- data.frame(H = c(2, 5, 10), found = c(1, 3, 4))
  expect_error(fit_functional_response(found ~ H, one_each, T = 24,
                                       estimate = c("a", "h", "s")),
               "cannot estimate s without replicates", fixed = TRUE)
  data <- data.frame(H = rep(c(2, 5, 10), 2), found = c(1, 3, 4, 2, 2, 5))
  expect_error(fit_functional_response(found ~ H, data, T = 24,
                                       estimate = c("a", "s"), fixed = list(h = 0)),
               "`h` must be > 0 when `s` is estimated (lognormal handling has mean `h`).",
               fixed = TRUE)
  expect_error(fit_functional_response(found ~ H, data, T = 24,
                                       fixed = list(s = -1)),
               "`s` must be finite and >= 0, not -1.", fixed = TRUE)
})

test_that("data from fixed handling put s at 0, with a warning that says so", {
  data <- foraging_trials[foraging_trials$treatment == "control", ]
  fixed_handling <- fit_functional_response(found ~ H, data, T = 24)
  expect_warning(fit <- update(fixed_handling, estimate = c("a", "h", "s")),
                 "s is estimated at about 0: the counts show no sign of handling times that vary",
                 fixed = TRUE)
  expect_lt(coef(fit)[["s"]], 1e-3)
  expect_equal(logLik(fit)[1], logLik(fixed_handling)[1], tolerance = 1e-10)
  # It starts at about 0, after a fit of a and h there (which the count of
  # evaluations includes), and does not walk log s down from its starting
  # value (50 evaluations and 173 gradients before).
  expect_lt(sum(fit$components[[1]]$report$evaluations), 100)
})

test_that("kept laws of the handling sums give what a fresh build gives", {
  step <- 24 / 600
  fresh <- zarvek:::handling_chain(0.5, 0.25, step, 600L)
  want <- lapply(0:40, fresh)
  # Kept for only a few laws at a time, asked in any order.
  small <- zarvek:::handling_chain(0.5, 0.25, step, 600L, most_weights = 2000)
  for (m in c(5, 40, 3, 0, 17, 40, 39)) {
    expect_identical(small(m), want[[m + 1L]], info = m)
  }
  # The session's kept laws: a second evaluation reuses them and agrees.
  args <- list(x = 0:20, H = 20, a = 0.05, h = 0.5, s = 0.25, T = 24)
  first <- do.call(dfound, args)
  expect_identical(do.call(dfound, args), first)
  for (h in c(0.4, 0.6, 0.7, 0.8, 0.9)) dfound(0:20, 20, 0.05, h, s = 0.25, T = 24)
  expect_identical(do.call(dfound, args), first)
})

test_that("laws made in blocks are the laws made one handling at a time", {
  # On one lattice the blocks (L_c * L_j, two first laws to a transform)
  # and single handlings differ only by rounding: a heavy-tailed handling
  # time whose laws fill the lattice, and narrow ones; an odd block (nine
  # laws before the coarser lattice at 59, whose laws are made otherwise).
  weights <- function(law, top) {
    out <- numeric(top)
    out[law$from + seq_along(law$p)] <- law$p
    out
  }
  cases <- list(list(h = 0.0018, s = 0.0063, step = 0.011, top = 2155L, at = numeric(0), to = 150),
                list(h = 0.05, s = 0.01, step = 0.02, top = 1200L, at = numeric(0), to = 150),
                list(h = 0.3, s = 0.2, step = 0.05, top = 500L, at = 59, to = 57))
  for (case in cases) {
    blocks <- zarvek:::handling_chain(case$h, case$s, case$step, case$top, case$at)
    single <- zarvek:::handling_chain(case$h, case$s, case$step, case$top, case$at,
                                      block = 1L)
    gap <- vapply(seq_len(case$to), function(m) {
      max(abs(weights(blocks(m), case$top) - weights(single(m), case$top)))
    }, numeric(1))
    expect_lt(max(gap), 1e-14)
  }
})

test_that("terms taken in blocks of the running sums are the terms taken one at a time", {
  # A density that takes the gamma lattice instead of the running sums
  # sends every density through the loop of one term at a time: the others'
  # terms must not change. Heavy-tailed handling whose laws fill the
  # lattice, densities that end early, at the counts read or where the
  # searches alone leave no room, laws that move to coarser lattices, rates
  # that vary among bouts, and a limit.
  cases <- list(list(H = c(2, 21, 69, 303), a = 4.9e-4, q = 1.81, h = 0.0018, s = 0.0063,
                     k = 1, cv = 0, max_n = c(7, 7, 29, 372), limit = Inf),
                list(H = c(5, 20, 80), a = 0.05, q = 1, h = 0.5, s = 0.25, k = 2,
                     cv = 0.4, max_n = c(Inf, Inf, 30), limit = Inf),
                list(H = c(10, 200), a = 2, q = 1, h = 0.05, s = 0.02, k = 3, cv = 0,
                     max_n = c(Inf, Inf), limit = 100, beyond = TRUE),
                # (tails that P(S_n <= T) ends, below the lattice's rounding)
                list(H = c(2, 5, 8), a = 0.01, q = 1, h = 0.1, s = 0.3, k = 1, cv = 0,
                     max_n = c(Inf, Inf, Inf), limit = Inf))
  T <- 24
  for (case in cases) {
    searches <- lapply(case$H, zarvek:::search_gamma, a = case$a, q = case$q,
                       k = case$k, cv = case$cv)
    for (i in seq_along(searches)) searches[[i]]$max_n <- case$max_n[i]
    apart <- searches[[1L]]
    apart$poisson <- NULL
    step <- zarvek:::handling_step(T, case$k, zarvek:::search_scales(searches))
    tails <- function(x) zarvek:::lattice_tails(case$h, case$s, T, case$k, x, case$limit, step)
    blocks <- tails(searches)
    alone <- tails(c(searches, list(apart)))
    expect_identical(blocks, alone[seq_along(searches)])
    # (terms past the limit give no law at all; the others run on)
    if (isTRUE(case$beyond)) {
      expect_true(all(vapply(blocks, is.null, logical(1))))
    } else {
      expect_true(all(lengths(blocks) > 3))
    }
  }
})

test_that("the running Poisson sums give E[G(T - L)] as laws move, coarsen and end", {
  # Each expectation against ppois() / pnbinom() at the law's nodes: laws
  # that move up and back down the lattice, onto lattices twice and four
  # times as coarse, with densities leaving as their terms end, and rates
  # large enough that the first Poisson term underflows (k = 40).
  froms <- c(0, 10, 40, 80, 120, 90, 150, 200, 110, 60, 110, 60, 30, 70)
  coarseness <- c(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2)
  wanted <- matrix(TRUE, length(froms), 3)
  wanted[6:14, 2] <- FALSE
  wanted[11:14, 3] <- FALSE
  cases <- list(list(k = 1, scales = c(0.3, 1, 5), cv = 0),
                list(k = 2, scales = c(0.3, 1, 5), cv = 0.5),
                list(k = 40, scales = c(0.01, 0.02, 0.05), cv = 0),
                list(k = 40, scales = c(0.01, 0.02, 0.05), cv = 0.1))
  top <- 400L
  step <- 0.05
  set.seed(2)
  # The same steps in blocks: each block on one lattice and with one set of
  # densities, which gives the same numbers as one step at a time.
  blocks <- cumsum(c(TRUE, diff(coarseness) != 0 |
                       rowSums(wanted[-1L, ] != wanted[-nrow(wanted), ]) > 0))
  for (case in cases) {
    laws <- lapply(seq_along(froms), function(j) {
      width <- min(ceiling(top / 2^coarseness[j]) - froms[j], 40 + j)
      list(from = froms[j], p = runif(width), coarseness = coarseness[j])
    })
    expected <- zarvek:::poisson_lattice(top, step, case$k, case$scales, case$cv)
    in_blocks <- zarvek:::poisson_lattice(top, step, case$k, case$scales, case$cv)
    together <- do.call(rbind, lapply(split(seq_along(froms), blocks), function(j) {
      in_blocks(j + 1, laws[j], wanted[j[1L], ])
    }))
    for (j in seq_along(froms)) {
      n <- j + 1
      law <- laws[[j]]
      got <- expected(n, list(law), wanted[j, ])
      expect_identical(got, together[j, , drop = FALSE])
      nodes <- (law$from + seq_along(law$p) - 1) * 2^law$coarseness
      rate <- outer((top - nodes) * step, case$scales, `/`)
      lower <- if (case$cv > 0) {
        stats::pnbinom(n * case$k - 1, size = 1 / case$cv^2, mu = rate)
      } else {
        stats::ppois(n * case$k - 1, rate)
      }
      want <- sum(law$p) - colSums(law$p * lower)
      expect_lt(max(abs(got - want)[wanted[j, ]]) / sum(law$p), 1e-12)
    }
  }
})

test_that("likelihoods use a coarser lattice within 1e-5 of the fine one", {
  H <- rep(c(2, 5, 10, 20, 40, 80), each = 10)
  cases <- list(list(a = 0.05, h = 0.5, s = 0.25, k = 1, process = "parasite"),
                list(a = 0.02, h = 1, s = 0.5, k = 1, process = "replacement"),
                list(a = 0.05, h = 0.5, s = 0.25, k = 2, process = "parasite"),
                list(a = 0.05, h = 0.5, s = 0.25, k = 1, process = "depletion"))
  for (case in cases) {
    set.seed(4)
    found <- rfound(length(H), H, a = case$a, h = case$h, s = case$s,
                    k = case$k, T = 24, process = case$process)
    coarse <- zarvek:::group_loglik(found, H, rep(24, length(H)),
                                    zarvek:::as_process(case$process))
    fine <- sum(dfound(found, H, a = case$a, h = case$h, s = case$s,
                       k = case$k, T = 24, process = case$process, log = TRUE))
    expect_equal(coarse(case$a, case$h, 1, case$k, case$s), fine,
                 tolerance = 1e-5 / abs(fine), info = case$process)
  }
})

test_that("a lognormal law read at some counts ends past the largest, the same there", {
  # A likelihood reads its counts alone: the terms past the largest are not
  # computed, and the law at the counts is the whole law's.
  for (name in c("replacement", "depletion")) {
    process <- zarvek:::as_process(name)
    H <- c(5, 40, 300)
    counts <- list(c(1, 3), c(10, 14, 20), c(90, 120))
    reads <- lapply(seq_along(H), function(i) {
      zarvek:::points_plan(counts[[i]], process$saturation(H[i]))
    })
    whole <- zarvek:::encounter_laws(process, H, 0.02, 0.05, 1, 1, 0.03, 0.3, 12,
                                     fineness = 8)
    read <- zarvek:::encounter_laws(process, H, 0.02, 0.05, 1, 1, 0.03, 0.3, 12,
                                    fineness = 8, reads = reads)
    for (i in seq_along(H)) {
      expect_identical(length(read[[i]]), as.integer(max(counts[[i]]) + 2),
                       label = paste(name, H[i]))
      expect_identical(read[[i]][counts[[i]] + 1], whole[[i]][counts[[i]] + 1],
                       label = paste(name, H[i]))
    }
  }
})
