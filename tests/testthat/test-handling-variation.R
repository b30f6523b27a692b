# Handling times that vary among bouts (cv_h): the law, its simulation, and
# fits that estimate it.

skip_unless_full_suite()

test_that("the law with varying handling matches adaptive integration over the factor", {
  cases <- list(
    list(process = "parasite", H = 5, q = 1, k = 1, cv_a = 0, cv_h = 0.5, x = c(0, 2, 4, 5)),
    list(process = "parasite", H = 8, q = 1.2, k = 2, cv_a = 0.6, cv_h = 2, x = c(0, 3, 8)),
    list(process = "replacement", H = 6, q = 1, k = 1, cv_a = 0, cv_h = 0.1, x = c(0, 2, 5, 12)),
    list(process = "depletion", H = 8, q = 1, k = 1, cv_a = 0, cv_h = 2, x = c(0, 3, 6, 8)),
    list(process = "depletion", H = 10, q = 1.4, k = 1, cv_a = 0.8, cv_h = 0.5, x = c(1, 5, 10)),
    list(process = depletion("initial"), H = 10, q = 0.8, k = 2, cv_a = 0, cv_h = 0.01, x = c(0, 4, 9))
  )
  for (g in cases) {
    label <- paste(zarvek:::as_process(g$process)$name, "cv_a", g$cv_a,
                   "cv_h", g$cv_h)
    ours <- dfound(g$x, g$H, 0.2, 0.4, g$q, g$k, cv_a = g$cv_a,
                   cv_h = g$cv_h, T = 6, process = g$process)
    reference <- handling_mixture_by_integration(
      g$x, g$H, 0.2, 0.4, g$q, g$k, cv_a = g$cv_a, cv_h = g$cv_h, T = 6,
      process = g$process)
    expect_lt(max(abs(ours - reference)), 1e-10, label = label)
    whole <- dfound(0:150, g$H, 0.2, 0.4, g$q, g$k, cv_a = g$cv_a,
                    cv_h = g$cv_h, T = 6, process = g$process)
    expect_equal(sum(whole), 1, tolerance = 1e-12, label = label)
    expect_equal(expected_found(g$H, 0.2, 0.4, g$q, g$k, cv_a = g$cv_a,
                                cv_h = g$cv_h, T = 6, process = g$process),
                 sum(0:150 * whole), tolerance = 1e-12, label = label)
    expect_equal(pfound(g$x, g$H, 0.2, 0.4, g$q, g$k, cv_a = g$cv_a,
                        cv_h = g$cv_h, T = 6, process = g$process),
                 cumsum(whole)[g$x + 1], tolerance = 1e-12, label = label)
  }
})

test_that("varying handling joins fixed handling as cv_h falls, and lets fast bouts do more", {
  for (process in c("parasite", "replacement", "depletion")) {
    fixed <- dfound(0:30, 20, 0.05, 0.5, cv_a = 0.3, T = 24, process = process)
    near <- dfound(0:30, 20, 0.05, 0.5, cv_a = 0.3, cv_h = 1e-5, T = 24,
                   process = process)
    expect_lt(max(abs(near - fixed)), 1e-8, label = process)
  }
  # Handling so short, or a factor so narrow, that the factor's spread
  # moves a count's chance not at all (the law at the factor's mean) or
  # smoothly (the factor's Gauss rule): a fit that drives h or cv_h to its
  # bound lives there. Each case mixes these counts with integrated ones.
  # A handling time past T leaves room for a second capture only in bouts
  # that handle faster: none that a factor of spread 5e-6 draws in double
  # precision, some at 0.05.
  for (g in list(list(h = 1e-7, cv_h = 0.5), list(h = 0.4, cv_h = 5e-6),
                 list(h = 0.02, cv_h = 2e-4), list(h = 0.4, cv_h = 0.01),
                 list(h = 7, cv_h = 5e-6), list(h = 7, cv_h = 0.05))) {
    ours <- dfound(0:12, 6, 0.4, g$h, cv_a = 0.3, cv_h = g$cv_h, T = 6)
    reference <- handling_mixture_by_integration(0:12, 6, 0.4, g$h, cv_a = 0.3,
                                                 cv_h = g$cv_h, T = 6,
                                                 process = "parasite")
    expect_lt(max(abs(ours - reference)), 1e-10,
              label = paste("h", g$h, "cv_h", g$cv_h))
  }
  # Factors so skewed that most of their mass lies below the smallest
  # double still give whole laws.
  for (cv_h in c(5, 20)) {
    expect_equal(sum(dfound(0:20, 20, 0.05, 0.5, cv_h = cv_h, T = 24)), 1,
                 tolerance = 1e-10, label = paste("cv_h", cv_h))
  }
  # At most 1 + T/h = 5 encounters fit with h = 6 in every bout; a bout that
  # handles faster can make more.
  expect_identical(dfound(6, 20, 1, 6, T = 24, process = "replacement"), 0)
  expect_gt(dfound(6, 20, 1, 6, cv_h = 0.5, T = 24, process = "replacement"),
            1e-3)
  expect_error(dfound(1, 20, 1, 6, cv_h = -1, T = 24), "`cv_h` must be finite and >= 0")
})

test_that("lognormal handling that varies among bouts matches integration over the factor", {
  # P(N >= n) against the law without cv_h at handling h v, s v, on a
  # lattice of a quarter of the step, integrated over the factor by
  # adaptive bisection, with the handling on the narrow-sums rule
  # (s = 0.05) and on the lattice, with and without cv_a.
  cases <- list(
    list(process = "parasite", q = 1, cv_a = 0, s = 0.3, cv_h = 0.5),
    list(process = "replacement", q = 1, cv_a = 0.4, s = 0.6, cv_h = 2),
    list(process = "depletion", q = 1, cv_a = 0, s = 0.05, cv_h = 1),
    list(process = "depletion", q = 1, cv_a = 0.3, s = 0.3, cv_h = 0.5)
  )
  for (g in cases) {
    label <- paste(g$process, "cv_a", g$cv_a, "s", g$s, "cv_h", g$cv_h)
    process <- zarvek:::as_process(g$process)
    searches <- list(process$search(8, 0.3, g$q, 1, g$cv_a))
    searches[[1]]$max_n <- min(searches[[1]]$max_n, process$saturation(8))
    ours <- zarvek:::lognormal_tails(0.5, g$s, 5, 1, searches, cv_h = g$cv_h)[[1]]
    step <- zarvek:::handling_step(5, 1, searches[[1]]$scale) / 4
    reference <- integrate_law_over_factor(g$cv_h, function(v) {
      tails <- zarvek:::lattice_tails(0.5 * v, g$s * v, 5, 1, searches,
                                      step = step, fineness = 80)[[1]]
      c(tails, numeric(length(ours)))[seq_along(ours)]
    })
    # (the law's own lattice, at its usual step, is off the finer one by
    # about 1e-8 where s is large)
    expect_lt(max(abs(ours - reference)), 2e-8, label = label)
    expect_equal(sum(dfound(0:200, 8, 0.3, 0.5, g$q, s = g$s, cv_a = g$cv_a,
                            cv_h = g$cv_h, T = 5, process = g$process)),
                 1, tolerance = 1e-9, label = label)
  }
  # The integrals over the factor at many handling totals for one count,
  # which share one rule where the totals lie close beside the factor's
  # spread, against integrate(): a narrow factor with totals a factor 3
  # apart takes each total alone.
  search <- zarvek:::search_gamma(12, 0.3, 1, 1)
  totals <- seq(1, 3, length.out = 9)
  for (cv_h in c(0.001, 0.02, 0.3)) {
    ours <- exp(zarvek:::mixed_room_tail(search, rep(5, 9), totals, 6, cv_h))
    reference <- vapply(totals, function(c) {
      integrate(function(v) {
        room <- 6 - c * v
        ifelse(room > 0, exp(search$cdf(rep(5, length(v)), pmax(room, 1e-300))), 0) *
          dgamma(v, 1 / cv_h^2, 1 / cv_h^2)
      }, max(0, 1 - 14 * cv_h), 1 + 14 * cv_h, rel.tol = 1e-12)$value
    }, numeric(1))
    expect_lt(max(abs(ours - reference)), 1e-10, label = paste("cv_h", cv_h))
  }
  # Handling times so spread beside fast searches (a coefficient of
  # variation of 20) that their sums would need a lattice of about 1e8
  # nodes: refused, as a fit's impossible point.
  expect_error(dfound(0:3, 8, 5, 0.01, s = 0.2, cv_h = 1, T = 6),
               "lattice nodes for its sums of handling times",
               class = "zarvek_law_refused")
})

test_that("bouts with varying handling draw their factors first and match the law", {
  # The draws, written out: every bout's attack-rate factor, then every
  # bout's handling factor, then the bouts one at a time, each with its
  # handling times (mean and spread) scaled by its factor.
  by_hand <- function(n, H, a, h, s, cv_a, cv_h, T, process) {
    u <- if (cv_a > 0) rgamma(n, 1 / cv_a^2, 1 / cv_a^2) else rep(1, n)
    v <- rgamma(n, 1 / cv_h^2, 1 / cv_h^2)
    vapply(seq_len(n), function(i) {
      rfound(1, H, a * u[i], h * v[i], s = s * v[i], T = T, process = process)
    }, integer(1))
  }
  for (case in list(list(process = "parasite", cv_a = 0, s = 0),
                    list(process = "depletion", cv_a = 0.4, s = 0),
                    list(process = "replacement", cv_a = 0.4, s = 0),
                    list(process = "parasite", cv_a = 0.4, s = 0.3))) {
    label <- paste(case$process, "s", case$s)
    set.seed(3)
    ours <- rfound(40, 15, 0.05, 0.5, s = case$s, cv_a = case$cv_a,
                   cv_h = 0.7, T = 24, process = case$process)
    after <- .Random.seed
    set.seed(3)
    expect_identical(ours, by_hand(40, 15, 0.05, 0.5, case$s, case$cv_a, 0.7,
                                   24, case$process), label = label)
    expect_identical(.Random.seed, after, label = label)
  }
  # Simulation against the law (seeded; the chi-square test would reject a
  # true law in 1 run of 100).
  for (case in list(list(process = "parasite", s = 0),
                    list(process = "depletion", s = 0),
                    list(process = "replacement", s = 0.4))) {
    set.seed(20)
    draws <- rfound(6000, 20, 0.05, 0.5, s = case$s, cv_a = 0.3, cv_h = 0.6,
                    T = 24, process = case$process)
    law <- dfound(0:80, 20, 0.05, 0.5, s = case$s, cv_a = 0.3, cv_h = 0.6,
                  T = 24, process = case$process)
    expect_gt(pooled_chisq_p(draws, law), 0.01,
              label = paste(case$process, "s", case$s))
  }
  # The other functions that simulate or average take it too.
  set.seed(4)
  sweep <- functional_response(c(5, 20), 0.05, 0.5, cv_h = 0.6, T = 24,
                               nsim = 400, process = "depletion")
  expect_equal(sweep$expected,
               expected_found(c(5, 20), 0.05, 0.5, cv_h = 0.6, T = 24,
                              process = "depletion"))
  expect_lt(max(abs(sweep$mean - sweep$expected) / sweep$se), 4)
  expect_output(print(sweep), "s = 0, cv_h = 0.6, T = 24", fixed = TRUE)
})

test_that("a fit estimates cv_h, tests it at its bound, and reports it at 0", {
  set.seed(11)
  H <- rep(c(4, 8, 16, 32, 48, 64), each = 8)
  found <- rfound(length(H), H, a = 0.05, h = 0.5, cv_h = 0.5, T = 24,
                  process = "depletion")
  d <- data.frame(H, found)
  varying <- fit_functional_response(found ~ H, d, T = 24, process = "depletion",
                                     estimate = c("a", "h", "cv_h"))
  fixed <- update(varying, estimate = c("a", "h"))
  # The likelihood is the law's.
  expect_equal(as.numeric(logLik(varying)),
               sum(dfound(found, H, coef(varying)[["a"]], coef(varying)[["h"]],
                          cv_h = coef(varying)[["cv_h"]], T = 24,
                          process = "depletion", log = TRUE)),
               tolerance = 1e-10)
  ci <- confint(varying)
  expect_true(ci["h", 1] < 0.5 && 0.5 < ci["h", 2])
  expect_true(ci["cv_h", 1] < 0.5 && 0.5 < ci["cv_h", 2])
  test <- anova(fixed, varying, test = "LRT")
  expect_lt(test[2, "Pr(>Chisq)"], 1e-4)
  expect_match(attr(test, "heading")[2], "cv_h held at 0", fixed = TRUE)
  expect_equal(test[2, "Pr(>Chisq)"],
               0.5 * pchisq(test[2, "Chisq"], 1, lower.tail = FALSE))
  # check_fit() of the fit with cv_a in place of cv_h says the counts
  # follow varying handling, and suggests it.
  searching <- update(varying, estimate = c("a", "h", "cv_a"))
  check <- check_fit(searching, nsim = 199, seed = 1)
  expect_identical(check$variation$points_at, "handling")
  expect_equal(check$variation$loglik[["cv_h"]], as.numeric(logLik(varying)),
               tolerance = 1e-6)
  expect_output(print(check), "Consider estimating `cv_h`", fixed = TRUE)
  expect_null(check_fit(searching, nsim = 199, seed = 1, variation = FALSE)$variation)
  # Counts with no variation in handling: cv_h at its bound, a and h keep
  # their standard errors.
  set.seed(12)
  d$found <- rfound(length(H), H, a = 0.05, h = 0.5, T = 24, process = "depletion")
  said <- capture_warnings(at_zero <- update(varying, data = d))
  if ("cv_h" %in% at_zero$components[[1]]$boundary) {
    expect_match(said, "cv_h is estimated at about 0", all = FALSE)
    expect_true(all(is.finite(sqrt(diag(vcov(at_zero))[c("a", "h")]))))
  } else {
    expect_lt(coef(at_zero)[["cv_h"]], 0.3)
  }
})

test_that("a spread estimated at 0, on counts that vary no more than the law allows, is not compared", {
  # The same count in every bout of a density: cv_a at its bound, and no
  # fit of cv_h in its place (which took over three minutes on such data).
  d <- data.frame(H = rep(c(10, 40), each = 3), found = rep(c(5, 20), each = 3))
  fit <- suppressWarnings(fit_functional_response(found ~ H, d, T = 1.5,
                                                  estimate = c("a", "h", "cv_a")))
  expect_identical(fit$components[[1]]$at_zero, "cv_a")
  check <- check_fit(fit, nsim = 19, seed = 1)
  expect_gt(check$dispersion$p.value, 0.05)
  expect_null(check$variation)
})

test_that("a fit with lognormal handling estimates cv_h", {
  # A small experiment, since this law costs tens of times the law without
  # cv_h. Its log-likelihood is the law's (fits take the lattice at a
  # coarser step, which moves it by about 1e-6).
  set.seed(5)
  d <- data.frame(H = rep(c(2, 4, 8, 16), each = 6))
  d$found <- rfound(nrow(d), d$H, a = 0.2, h = 0.5, s = 0.2, cv_h = 0.6,
                    T = 6, process = "depletion")
  fit <- fit_functional_response(found ~ H, d, T = 6, process = "depletion",
                                 estimate = c("a", "h", "cv_h"),
                                 fixed = list(s = 0.2))
  expect_identical(vapply(fit$optim, `[[`, integer(1), "convergence"), 0L)
  est <- coef(fit)
  expect_equal(as.numeric(logLik(fit)),
               sum(log(dfound(d$found, d$H, est[["a"]], est[["h"]], s = 0.2,
                              cv_h = est[["cv_h"]], T = 6,
                              process = "depletion"))),
               tolerance = 1e-7)
})

test_that("handling that fills the bout, with quick search, mixes over the factor as integration does", {
  # G_n(T - (n - 1) h v) falls from 1 to 0 over a narrow range of the
  # factor: each count's integral is split where it falls.
  process <- zarvek:::as_process("replacement")
  search <- process$search(300, 7.4, 1, 1, 0)
  n <- c(20, 28, 32, 34, 36, 40)
  for (cv_h in c(0.06, 0.5)) {
    ours <- exp(zarvek:::mixed_handling_tail(search, n, 0.55, 0.016, cv_h))
    reference <- integrate_law_over_factor(cv_h, function(v) {
      room <- 0.55 - (n - 1) * 0.016 * v
      ifelse(room > 0, exp(search$cdf(n, pmax(room, 1e-300))), 0)
    })
    expect_equal(ours, reference, tolerance = 1e-9, label = paste("cv_h", cv_h))
  }
})

test_that("a law read at its counts alone, without a most encounters, is the whole law there and refused alike", {
  # Replacement: no most encounters. Fixed handling leaves room for 35
  # encounters; with cv_h the law reaches past 700.
  process <- zarvek:::as_process("replacement")
  search <- process$search(31, 7.4, 1, 1, 0)
  n <- c(0, 3, 25, 31, 34)
  for (case in list(list(cv_h = 0, limit = 20), list(cv_h = 0.5, limit = 200))) {
    whole <- zarvek:::encounter_probs(search, 0.55, 0.016, cv_h = case$cv_h)
    points <- zarvek:::encounter_points(search, 0.55, 0.016, n, cv_h = case$cv_h)
    expect_equal(points[n + 1], whole[n + 1], tolerance = 1e-13, info = case$cv_h)
    expect_null(zarvek:::encounter_probs(search, 0.55, 0.016, limit = case$limit,
                                         cv_h = case$cv_h))
    expect_null(zarvek:::encounter_points(search, 0.55, 0.016, n, limit = case$limit,
                                          cv_h = case$cv_h))
  }
})

test_that("a whole law that lumps its far counts ends where its tail does, and a likelihood ends sooner where no count can tell", {
  # 303 prey: the law lumps at about 13,600 encounters, but ends near
  # 1,800. Started from the renewal range and doubled, it is the law
  # taken without the lump.
  process <- zarvek:::as_process("parasite")
  search <- process$search(303, 4.78, 1, 1, 0)
  lumped <- zarvek:::encounter_probs(search, 0.3233, 0.0026, lump = process$saturation(303),
                                     cv_h = 0.43)
  free <- zarvek:::encounter_probs(search, 0.3233, 0.0026, cv_h = 0.43)
  expect_identical(lumped, free)
  expect_lt(length(lumped), 2500)
  expect_equal(sum(lumped), 1, tolerance = 1e-14)
  # A likelihood takes the law only until its tail falls below exp(-60),
  # or exp(-120) where some count is too unlikely for that to be safe (the
  # second point, where 55 of 303 found is below exp(-21)), or whole where
  # some count is too unlikely for either (the third, where 55 of 303 found
  # is below exp(-81)): each way it is the log-likelihood of the whole law.
  d <- data.frame(H = rep(c(3, 50, 303), each = 3),
                  found = c(3, 1, 2, 30, 34, 28, 80, 55, 76))
  loglik <- zarvek:::group_loglik(d$found, d$H, rep(0.3233, 9), process)
  points <- list(list(a = 4.78, h = 0.0026, cv_h = 0.43),
                 list(a = 20, h = 0.001, cv_h = 0.35),
                 list(a = 40, h = 0.0003, cv_h = 0.3))
  for (i in seq_along(points)) {
    par <- points[[i]]
    label <- paste(par, collapse = " ")
    each <- log(dfound(d$found, d$H, par$a, par$h, cv_h = par$cv_h, T = 0.3233))
    expect_equal(loglik(par$a, par$h, 1, 1, 0, 0, par$cv_h), sum(each),
                 tolerance = 1e-13, label = label)
    expect_equal(sum(min(each) < zarvek:::fit_law_floors + 39) + 1, i,
                 label = label)
  }
  # The lump at 303 prey, where no count up to 80 is more likely than
  # exp(-120), and the bound it rests on.
  cap <- zarvek:::occupancy(303, c(55, 80))$enough(-120)
  expect_lt(cap, 300)
  below <- sum(zarvek:::occupancy(303, 0:80)$mix(c(numeric(cap), 1)))
  expect_lt(log(below), -120)
  # A mean from a law that ends at exp(-60), and one whose first
  # encounter is rarer than exp(-20) (taken whole).
  for (a in c(0.2, 1e-55)) {
    whole <- dfound(0:40, 5, a, 0.4, cv_h = 0.5, T = 6)
    expect_equal(expected_found(5, a, 0.4, cv_h = 0.5, T = 6), sum(0:40 * whole),
                 tolerance = 1e-12, label = paste("a", a))
  }
  expect_gt(expected_found(5, 1e-55, 0.4, cv_h = 0.5, T = 6), 1e-54)
})

test_that("a law's kept first count and median are guesses only: wrong ones change no law", {
  # Each law keeps its first count (where P(N < n) rises above its floor)
  # and its median for the next law of about the same settings; the
  # counts below a kept median take no upper tail. Against each law taken
  # with nothing kept (clear_law_cache() forgets the guesses), guesses
  # planted at 0, far too low, a little off, and far too high (past the
  # median, and past the law's first range) give every law to the bit:
  # one that lies past the median is caught and the counts it skipped are
  # taken.
  cases <- list(
    list(process = "parasite", H = 458, a = 0.311, h = 0.0492, cv_h = 0.0103, T = 19.3),
    list(process = "replacement", H = 120, a = 2, h = 0.05, cv_h = 0.5, T = 6),
    list(process = "depletion", H = 200, a = 0.9, h = 0.04, cv_h = 0.3, T = 5)
  )
  for (case in cases) {
    search <- zarvek:::as_process(case$process)$search(case$H, case$a, 1, 1, 0)
    law <- function() with(case, zarvek:::encounter_probs(search, T, h, cv_h = cv_h,
                                                         floor = -60))
    settings <- function(level) c(case$T, search$interval, case$h, case$cv_h, level)
    plant <- function(first, median) {
      zarvek:::law_firsts$keep(settings(-60), first)
      zarvek:::law_medians$keep(settings(log(0.5)), median)
    }
    clear_law_cache()
    truth <- law()
    first <- which(truth > 0)[1L]
    median <- which(cumsum(truth) >= 0.5)[1L]
    for (shift in c(-Inf, -1e3, -40, -2, 2, 40, 1e4)) {
      plant(max(first + shift, 0), max(median + shift, 0))
      expect_identical(law(), truth, label = paste(case$process, shift))
    }
  }
})

test_that("far in the law's upper tail the mixture reaches the small factors that hold its mass", {
  # With gamma search, S_m + c V is a sum of two gammas: one of scale
  # theta1 (the smaller) plus one of scale theta2, which is a gamma of
  # scale theta1 whose shape is raised by a negative binomial J (size the
  # slower one's shape, probability theta1 / theta2). So P(S_m + c V <= T)
  # is the mean of the gamma distribution function at T / theta1 over J,
  # summed here term by term on the log scale.
  two_gammas <- function(a1, s1, a2, s2, t) {
    if (s1 > s2) return(two_gammas(a2, s2, a1, s1, t))
    x <- t / s1
    j <- 0:ceiling(x + 40 * sqrt(x) + 200)
    terms <- stats::dnbinom(j, a2, s1 / s2, log = TRUE) +
      stats::pgamma(x, a1 + a2 + j, log.p = TRUE)
    max(terms) + log(sum(exp(terms - max(terms))))
  }
  cases <- list(list(H = 30, a = 1.52, k = 1, T = 4.8, cv_h = 0.127, h = 0.0167,
                     n = c(250, 280, 312)),
                list(H = 303, a = 2.1, k = 2, T = 0.133, cv_h = 0.0779, h = 0.0152,
                     n = 152))
  for (g in cases) {
    search <- zarvek:::search_gamma(g$H, g$a, 1, g$k)
    ours <- zarvek:::mixed_handling_tail(search, g$n, g$T, g$h, g$cv_h)
    alpha <- 1 / g$cv_h^2
    exact <- vapply(g$n, function(n) {
      two_gammas(n * g$k, search$scale, alpha, (n - 1) * g$h / alpha, g$T)
    }, numeric(1))
    # (values from exp(-54) to exp(-593))
    expect_equal(ours, exact, tolerance = 1e-10, label = paste("H", g$H))
  }
})

test_that("a factor spread widely gives the lower tails of the count as integration does", {
  # With cv_h = 4.5 the factor's negative binomial spreads over more terms
  # than the series allows for P(S_n + c V > T), and the series' lower
  # tail, 1 minus it, serves where it is at most 1 - 1e-3. The reference
  # integrates over log y, y = c V, up to the kink at y = T.
  search <- zarvek:::search_gamma(162, 0.04343, 1, 1)
  T <- 159.6
  h <- 0.8769
  cv_h <- 4.549
  alpha <- 1 / cv_h^2
  n <- c(3, 10, 40, 120, 400)
  declined <- zarveklaws::gamma_pair_tails(n, search$scale, alpha,
                                           (n - 1) * h / alpha, T, upper = TRUE)
  expect_true(all(is.nan(declined)))
  reference <- vapply(n, function(m) {
    theta <- (m - 1) * h / alpha
    inner <- function(w) {
      y <- exp(w)
      exp(alpha * w - y / theta - lgamma(alpha) - alpha * log(theta)) *
        stats::pgamma(T - y, m, scale = search$scale, lower.tail = FALSE)
    }
    # (in pieces, narrower toward the kink, each to 1e-18 of the tails'
    # scale)
    breaks <- log(T) - c(700, 60, 10, 2, 0.2, 0)
    sum(vapply(1:5, function(i) {
      stats::integrate(inner, breaks[i], breaks[i + 1], rel.tol = 1e-12,
                       abs.tol = 1e-18, subdivisions = 2000L)$value
    }, numeric(1))) + stats::pgamma(T, alpha, scale = theta, lower.tail = FALSE)
  }, numeric(1))
  ours <- exp(zarvek:::mixed_handling_tail(search, n, T, h, cv_h, lower = TRUE))
  expect_equal(ours, reference, tolerance = 1e-10)
})

test_that("search far quicker than the factor spreads handling takes the rule of the search sum", {
  # With 2770 attacks an hour on 97 items, a search interval is 4e-6 h
  # against handling of 7e-3 h that varies by 90% among bouts: G_m falls
  # from 1 to 0 over a sliver of the factor's range, and each tail is
  # E_S[F((T - S) / c)] over the gamma law of S_m, F the factor's
  # distribution function. The reference integrates that over s.
  search <- zarvek:::search_gamma(97, 2770, 1, 1)
  T <- 1.893
  h <- 0.0071
  cv_h <- 0.9
  alpha <- 1 / cv_h^2
  n <- c(40, 150, 260, 300, 340)
  reference <- function(m, lower) {
    f <- function(s) {
      stats::dgamma(s, m, scale = search$scale) *
        stats::pgamma((T - s) / ((m - 1) * h), alpha, alpha, lower.tail = !lower)
    }
    centre <- m * search$scale
    spread <- sqrt(m) * search$scale
    stats::integrate(f, max(0, centre - 60 * spread), centre + 60 * spread,
                     rel.tol = 1e-13, abs.tol = 0)$value
  }
  for (lower in c(FALSE, TRUE)) {
    ruled <- zarvek:::quick_search_tails(n, (n - 1) * h, T, 1, search$scale, alpha, lower)
    expect_false(anyNA(ruled))
    ours <- exp(zarvek:::mixed_handling_tail(search, n, T, h, cv_h, lower = lower))
    expect_equal(ours, vapply(n, reference, numeric(1), lower = lower),
                 tolerance = 1e-11, label = paste("lower", lower))
  }
  # The law's central probabilities, differences of tails near 1/2, keep
  # their digits (quadrature to 1e-8 of each tail had left 1e-3 there).
  law <- zarvek:::encounter_laws(parasite(), 97, 2770, h, 1, 1, 0, 0, T, cv_h = cv_h)[[1]]
  x <- c(200, 250, 300)
  exact <- vapply(x, reference, numeric(1), lower = FALSE) -
    vapply(x + 1, reference, numeric(1), lower = FALSE)
  expect_equal(law[x + 1], exact, tolerance = 1e-10)
})

test_that("the search sum's rule agrees with integration over random laws, both tails", {
  # Gamma search of shape 1 to 3, scales from 6e-6 to 0.05, factors of CV
  # 0.02 to 1 and bouts of 7 to 1,100 handling times: every tail the rule
  # takes, against the integral over s of the search sum's density times
  # the factor's tail. (Above exp(-700), where the reference keeps its
  # digits.)
  set.seed(11)
  worst <- 0
  ruled <- 0
  for (r in 1:40) {
    k <- sample(1:3, 1L)
    theta <- exp(stats::runif(1L, -12, -3))
    alpha <- 1 / exp(stats::runif(1L, log(0.02), 0))^2
    h <- exp(stats::runif(1L, -6, 0))
    T <- h * exp(stats::runif(1L, 2, 7))
    m <- unique(round(exp(seq(log(2), log(3 * T / h), length.out = 25))))
    # The rule serves exactly where its own test passes at its nodes (the
    # bound that skips counts beforehand must drop none of those).
    passes <- vapply(m, function(n) {
      shape <- n * k
      c <- (n - 1) * h
      u <- (T - shape * theta * (1 + zarvek:::gamma_factor_rule(1 / sqrt(shape), 6L)$z /
                                   sqrt(shape))) / c
      hazard <- function(x, tail) {
        exp(stats::dgamma(x, alpha, alpha, log = TRUE) -
              stats::pgamma(x, alpha, alpha, lower.tail = tail, log.p = TRUE)) / c
      }
      steepest <- max(hazard(min(u), TRUE), hazard(max(u), FALSE))
      c > 0 && T - shape * theta >= 40 * sqrt(shape) * theta && min(u) > 0 &&
        steepest * sqrt(shape) * theta <= 0.05
    }, logical(1))
    for (lower in c(FALSE, TRUE)) {
      ours <- zarvek:::quick_search_tails(m, (m - 1) * h, T, k, theta, alpha, lower)
      expect_identical(!is.na(ours), passes)
      for (i in which(!is.na(ours) & ours > -700)) {
        f <- function(s) {
          exp(stats::dgamma(s, m[i] * k, scale = theta, log = TRUE) +
                stats::pgamma((T - s) / ((m[i] - 1) * h), alpha, alpha,
                              lower.tail = !lower, log.p = TRUE) - ours[i])
        }
        centre <- m[i] * k * theta
        spread <- sqrt(m[i] * k) * theta
        ratio <- stats::integrate(f, max(0, centre - 40 * spread), centre + 40 * spread,
                                  rel.tol = 1e-12, abs.tol = 0, subdivisions = 2000L)$value
        worst <- max(worst, abs(ratio - 1))
        ruled <- ruled + 1
      }
    }
  }
  expect_gt(ruled, 200)
  expect_lt(worst, 1e-12)
})

test_that("the tilted rule of the factor agrees with the exact series over random laws, both tails", {
  # Gamma search of shape 1 to 3, factors of CV 0.005 to 1 and bouts of 3
  # to 1,100 handling times: every tail the rule takes, against the sum of
  # the two gammas as a negative-binomial mixture (zarveklaws), exact
  # where it has the terms, on the log scale (relative error).
  set.seed(21)
  worst <- 0
  ruled <- 0
  for (r in 1:30) {
    k <- sample(1:3, 1L)
    theta <- exp(stats::runif(1L, -12, -2))
    cv_h <- exp(stats::runif(1L, log(0.005), 0))
    alpha <- 1 / cv_h^2
    h <- exp(stats::runif(1L, -6, 0))
    T <- h * exp(stats::runif(1L, 1, 7))
    search <- zarvek:::search_gamma(1, 1 / (k * theta), 1, k)
    m <- unique(round(exp(seq(log(2), log(3 * T / h + 5), length.out = 12))))
    c <- (m - 1) * h
    for (lower in c(FALSE, TRUE)) {
      ours <- zarvek:::tilted_factor_tails(search, m, c, T, cv_h, lower)
      exact <- zarveklaws::gamma_pair_tails(m * k, theta, alpha, c / alpha, T,
                                            upper = lower, max_terms = 1e7)
      both <- !is.na(ours) & !is.nan(exact)
      worst <- max(worst, abs(ours - exact)[both])
      ruled <- ruled + sum(both)
    }
  }
  expect_gt(ruled, 150)
  expect_lt(worst, 2e-11)
})

test_that("the Gauss-Jacobi rule below the kink agrees with the integral over random laws, both tails", {
  # Prey removed as eaten (and gamma search whose attack rate varies),
  # factors of CV 0.1 to 2.5, handling from a hundredth of the bout to
  # the whole: every tail the rule takes, against the tanh-sinh integral
  # refined to 1e-13, on the log scale (relative error).
  set.seed(22)
  worst <- 0
  ruled <- 0
  asked <- 0
  for (r in 1:24) {
    H <- sample(c(3, 10, 40, 150, 400), 1L)
    a <- 10^stats::runif(1L, -3, 0)
    h <- 10^stats::runif(1L, -2, 0)
    cv_h <- stats::runif(1L, 0.1, 2.5)
    T <- 10^stats::runif(1L, -0.5, 1.5)
    search <- if (r <= 18) {
      zarvek:::depletion_search(H, a, 1, 1, "current")
    } else {
      zarvek:::search_gamma(H, a, 1, 1, stats::runif(1L, 0.1, 1))
    }
    m <- unique(pmin(H, round(seq(2, min(H, 60), length.out = 12))))
    c <- (m - 1) * h
    for (lower in c(FALSE, TRUE)) {
      ours <- zarvek:::jacobi_factor_tails(search, m, c, T, cv_h, lower)
      took <- !is.na(ours)
      asked <- asked + length(m)
      if (!any(took)) next
      integral <- zarvek:::mixed_room_tail(search, m[took], c[took], T, cv_h, lower,
                                           tol = 1e-13, jacobi = FALSE)
      worst <- max(worst, abs(ours[took] - integral)[is.finite(integral)])
      ruled <- ruled + sum(took)
    }
  }
  expect_gt(ruled / asked, 0.5)
  expect_lt(worst, 2e-12)
})

test_that("a depletion law takes the factor's rule where its search sums change slowly across the factor", {
  # The fastest interval's scale sends every count here to an integral;
  # the slope of the search law across the factor's range shows that most
  # need none. The rule's tails agree with the integrals, and counts in
  # the factor's far tail, where the search law ends in its floor near the
  # smallest double, keep theirs.
  # (`quick`: the rule takes most counts)
  cases <- list(list(H = 167, a = 5, q = 1, k = 1, h = 0.685, cv_h = 0.0045, T = 85.85, quick = TRUE),
                list(H = 150, a = 42, q = 1, k = 2, h = 0.035, cv_h = 0.016, T = 1.21, quick = TRUE),
                list(H = 20, a = 70, q = 1.3, k = 1, h = 0.955, cv_h = 0.053, T = 30.6, quick = FALSE),
                list(H = 60, a = 0.8, q = 1, k = 1, h = 0.05, cv_h = 0.4, T = 12, quick = FALSE))
  for (g in cases) {
    search <- zarvek:::depletion_search(g$H, g$a, g$q, g$k, "current")
    calls <- 0
    counted <- search
    counted$cdf <- function(n, t, upper = FALSE) {
      calls <<- calls + length(n)
      search$cdf(n, t, upper)
    }
    integral <- search
    integral$log_concave <- FALSE
    n <- 2:g$H
    for (lower in c(FALSE, TRUE)) {
      calls <- 0
      ours <- zarvek:::mixed_handling_tail(counted, n, g$T, g$h, g$cv_h, lower)
      reference <- zarvek:::mixed_handling_tail(integral, n, g$T, g$h, g$cv_h, lower,
                                                jacobi = FALSE)
      label <- paste("H", g$H, "lower", lower)
      keep <- reference > -700
      expect_equal(ours[keep], reference[keep], tolerance = 1e-11, label = label)
      expect_identical(is.finite(ours), is.finite(reference), label = label)
      # (about 450 values of the search law a count by the integral)
      if (g$quick) expect_lt(calls / length(n), 200, label = label)
    }
  }
})
