# The exact distribution of items found: its totals, its closed forms, its
# support, its tails on the log scale, and agreement with the engine.

skip_unless_full_suite()

test_that("the distribution sums to 1 and its mean is the renewal expectation", {
  cases <- list(
    list(H = 20, a = 0.05, h = 0.5, T = 24),
    list(H = 1, a = 0.3, h = 0.2, T = 5),
    list(H = 8, a = 0.3, h = 1.2, k = 4, T = 30),
    list(H = 50, a = 0.02, h = 0.2, k = 0.5, q = 0.7, T = 10),
    list(H = 300, a = 0.01, h = 0, T = 2),
    list(H = 12, a = 2, h = 0.05, q = -0.5, k = 2.5, T = 3),
    list(H = 5, a = 1, h = 10, T = 2),
    list(H = 40, a = 1, h = 0.1, T = 0)
  )
  for (case in cases) {
    p <- do.call(dfound, c(list(x = 0:case$H), case))
    label <- paste(names(case), case, collapse = " ")
    expect_true(all(p >= 0), label = label)
    expect_lt(abs(sum(p) - 1), 1e-12, label = label)
    expect_lt(abs(sum(0:case$H * p) - do.call(expected_found, case)), 1e-10,
              label = label)
  }
})

test_that("with Poisson encounters it is binomial, to the far tails on the log scale", {
  # h = 0, k = 1: D is binomial(H, 1 - exp(-a H^(q-1) T)).
  for (case in list(list(H = 1000, a = 0.35, q = 1, T = 1),
                    list(H = 60, a = 0.05, q = 1.3, T = 2),
                    list(H = 3, a = 4, q = 0, T = 0.1))) {
    x <- 0:case$H
    prob <- -expm1(-case$a * case$H^(case$q - 1) * case$T)
    exact <- dbinom(x, case$H, prob, log = TRUE)
    got <- dfound(x, case$H, case$a, h = 0, q = case$q, T = case$T, log = TRUE)
    representable <- exact > log(1e-300)
    expect_true(all(is.finite(got[representable])))
    expect_lt(max(abs(got - exact)[representable] / pmax(1, abs(exact[representable]))),
              1e-9)
    expect_equal(dfound(x, case$H, case$a, h = 0, q = case$q, T = case$T),
                 exp(exact), tolerance = 1e-10)
  }
  # The H = 1000 case reaches probabilities far below 1e-300.
  expect_lt(min(dbinom(0:1000, 1000, -expm1(-0.35), log = TRUE)), log(1e-300))
})

test_that("a whole law and a few of its counts agree, however they are mixed", {
  # The whole law at 500 items over some 4000 encounters is stepped
  # through once without a table; a few counts read a table of counts by
  # encounters.
  counts <- c(0, 480, 495, 498, 499, 500)
  whole <- dfound(0:500, 500, a = 0.5, h = 0.002, T = 24)
  few <- dfound(counts, 500, a = 0.5, h = 0.002, T = 24)
  expect_equal(few, whole[counts + 1], tolerance = 1e-13)
  expect_gt(few[5], 0.1)
  expect_equal(sum(whole), 1, tolerance = 1e-12)
})

test_that("impossible counts have probability 0, and x and H recycle", {
  # Handling of 1 in a bout of 3.5 leaves room for at most 4 encounters.
  x <- c(-1, 2.5, 4, 5, 11, NA)
  p <- dfound(x, H = 10, a = 1, h = 1, T = 3.5)
  expect_identical(p[c(1, 2, 4, 5)], c(0, 0, 0, 0))
  expect_gt(p[3], 0)
  expect_identical(p[6], NA_real_)
  expect_identical(dfound(x, 10, 1, 1, T = 3.5, log = TRUE)[c(1, 2, 4, 5)],
                   rep(-Inf, 4))
  expect_identical(dfound(numeric(0), 10, 1, 1, T = 3.5), numeric(0))
  expect_identical(dfound(c(1, 2, 1, 2), H = c(2, 5), a = 0.4, h = 0.1, T = 6),
                   c(dfound(1, 2, 0.4, 0.1, T = 6), dfound(2, 5, 0.4, 0.1, T = 6),
                     dfound(1, 2, 0.4, 0.1, T = 6), dfound(2, 5, 0.4, 0.1, T = 6)))
})

test_that("dfound() refuses bad parameters, naming them", {
  cases <- list(
    list(list(x = "1"), "`x` must be a numeric vector, not a character (1)."),
    list(list(H = c(5, 0)), "`H` must hold whole numbers, each at least 1: element 2 is 0."),
    list(list(a = -1), "`a` must be finite and > 0, not -1."),
    list(list(h = NA), "`h` must be a single number, not NA."),
    list(list(k = 0), "`k` must be finite and > 0, not 0."),
    list(list(T = Inf), "`T` must be finite and >= 0, not Inf."),
    list(list(log = NA), "`log` must be TRUE or FALSE, not NA.")
  )
  base <- list(x = 1, H = 5, a = 1, h = 0.1, T = 2)
  for (case in cases) {
    expect_error(do.call(dfound, with_args(base, case[[1]])), case[[2]],
                 fixed = TRUE, class = "zarvek_error")
  }
})

test_that("simulated bouts follow the exact distribution (chi-square)", {
  skip_on_cran()
  cases <- list(list(H = 20, a = 0.05, h = 0.5, T = 24),
                list(H = 15, a = 0.1, h = 0.3, q = 0.8, k = 2, T = 10))
  set.seed(404)
  for (case in cases) {
    nsim <- 20000
    found <- do.call(simulate_bouts, c(case, nsim = nsim, progress = FALSE))
    p <- do.call(dfound, c(list(x = 0:case$H), case))
    # At this seed; a false alarm at 0.001 about once in 1000 seeds.
    expect_gt(pooled_chisq_p(found, p), 0.001,
              label = paste(names(case), case, collapse = " "))
  }
})

test_that("a likelihood's counts alone take the whole law's probabilities", {
  # Fits of processes whose count is the number of encounters compute the
  # law of encounters only at the observed counts.
  cases <- list(
    list(H = 30, a = 0.1, h = 0.3, q = 1, k = 1, cv = 0, T = 10),
    list(H = 30, a = 0.1, h = 0.3, q = 1, k = 1, cv = 0.5, T = 10),
    list(H = 25, a = 0.05, h = 0.2, q = 1.3, k = 1, cv = 0.4, T = 12),
    list(H = 20, a = 0.2, h = 0.5, q = 1, k = 2, cv = 0, T = 6),
    list(H = 200, a = 0.02, h = 0.01, q = 1, k = 1, cv = 0.3, T = 5),
    # Every prey found: the last count gathers P(N >= H).
    list(H = 12, a = 5, h = 0.01, q = 1, k = 1, cv = 0.2, T = 3)
  )
  process <- depletion()
  for (case in cases) {
    search <- with(case, process$search(H, a, q, k, cv))
    whole <- with(case, zarvek:::encounter_probs(search, T, h, lump = H))
    n <- unique(c(0, 1, 3, case$H - 1, case$H, floor(case$H / 2)))
    points <- with(case, zarvek:::encounter_points(search, T, h, n, lump = H))
    expected <- whole[n + 1]
    expected[is.na(expected)] <- 0
    expect_equal(points[n + 1], expected, tolerance = 1e-12,
                 label = paste(names(case), case, collapse = " "))
    # Counts not asked for are not computed.
    expect_true(all(points[-(n + 1)] == 0))
  }
  # Beyond 1 + T / h encounters nothing fits; no time, no encounter.
  search <- process$search(30, 0.5, 1, 1, 0)
  expect_identical(zarvek:::encounter_points(search, 1, 0.25, c(5, 6), lump = 30),
                   numeric(7))
  expect_identical(zarvek:::encounter_points(search, 0, 0.25, 3, lump = 30), 1)
})
