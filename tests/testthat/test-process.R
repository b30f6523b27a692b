# The three processes through one table of cases: each law sums to 1, has
# the mean expected_found() gives, agrees with pfound()/qfound() and with
# simulation; then each law against an independent computation, the
# simulation against a plain-R model, and the refusals.

skip_unless_full_suite()

process_cases <- list(
  list(process = "parasite", H = 15, a = 0.1, h = 0.3, q = 0.8, k = 2, s = 0, T = 10),
  list(process = "replacement", H = 12, a = 0.1, h = 0.3, q = 1.4, k = 2, s = 0, T = 10),
  list(process = "replacement", H = 6, a = 0.2, h = 0.4, q = 1, k = 1, s = 0.2, T = 10),
  list(process = "depletion", H = 12, a = 0.1, h = 0.3, q = 1, k = 1, s = 0, T = 10),
  list(process = "depletion", H = 12, a = 0.1, h = 0.3, q = 1.3, k = 2, s = 0, T = 10),
  list(process = "depletion", H = 12, a = 0.1, h = 0.3, q = 0.7, k = 0.6, s = 0, T = 10),
  list(process = "depletion", H = 10, a = 0.1, h = 0.3, q = 1.4, k = 2, s = 0.2, T = 10),
  list(process = depletion("initial"), H = 12, a = 0.1, h = 0.3, q = 1.3, k = 1, s = 0, T = 10)
)
case_label <- function(case) {
  proc <- if (is.character(case$process)) case$process else case$process$label
  paste(proc, paste(names(case)[-1], case[-1], collapse = " "))
}

test_that("every process's law sums to 1 and has the expected mean", {
  for (case in process_cases) {
    top <- 60
    p <- do.call(dfound, c(list(x = 0:top), case))
    label <- case_label(case)
    expect_true(all(p >= 0), label = label)
    expect_lt(abs(sum(p) - 1), 1e-10, label = label)
    expect_lt(abs(sum(0:top * p) - do.call(expected_found, case)), 1e-8,
              label = label)
    # pfound() sums the same law from either tail; qfound() inverts it.
    cdf <- do.call(pfound, c(list(x = 0:top), case))
    expect_equal(cdf, pmin(cumsum(p), 1), tolerance = 1e-12, label = label)
    upper <- do.call(pfound, c(list(x = 0:top, lower.tail = FALSE), case))
    expect_equal(upper, 1 - cdf, tolerance = 1e-10, label = label)
    probs <- c(0.05, 0.5, 0.95)
    x <- do.call(qfound, c(list(p = probs), case))
    expect_true(all(cdf[x + 1] >= probs & c(0, cdf)[x + 1] < probs), label = label)
  }
})

test_that("simulated bouts of every process follow its law (chi-square)", {
  skip_on_cran()
  set.seed(7)
  for (case in process_cases) {
    nsim <- 10000
    found <- do.call(rfound, c(list(n = nsim), case[names(case) != "x"]))
    top <- max(60, max(found))
    p <- do.call(dfound, c(list(x = 0:top), case))
    # At this seed; a false alarm at 0.001 about once in 1000 seeds.
    expect_gt(pooled_chisq_p(found, p), 0.001, label = case_label(case))
  }
})

test_that("depletion's law matches direct integration over the search intervals", {
  # H = 3: P(N >= n) = P(S_n <= T - (n - 1) h) for n = 1, 2, 3.
  for (case in list(list(q = 1.4, k = 2.5, form = "current"),
                    list(q = 0.6, k = 0.7, form = "current"),
                    list(q = 2, k = 1, form = "current"),
                    list(q = 1.5, k = 3, form = "initial"))) {
    H <- 3; a <- 0.3; h <- 0.4; T <- 5
    rates <- zarvek:::depletion_rates(H, a, case$q, case$form)
    above <- vapply(1:3, function(n) {
      depletion_cdf_by_quadrature(n, T - (n - 1) * h, rates, case$k)
    }, numeric(1))
    exact <- -diff(c(1, above, 0))
    got <- dfound(0:3, H, a, h, case$q, case$k, T = T,
                  process = depletion(case$form))
    expect_equal(got, exact, tolerance = 1e-8, label = paste(case, collapse = " "))
  }
})

test_that("depletion is binomial without handling, to the far tails on the log scale", {
  # With h = 0 and k = 1 each of the H prey is caught by T independently,
  # with probability 1 - exp(-a H^(q - 1) T) under either form of q.
  for (case in list(list(H = 400, a = 0.02, q = 1, T = 300),
                    list(H = 60, a = 0.01, q = 1.3, T = 2))) {
    x <- 0:case$H
    prob <- -expm1(-case$a * case$H^(case$q - 1) * case$T)
    exact <- dbinom(x, case$H, prob, log = TRUE)
    got <- dfound(x, case$H, case$a, 0, case$q, T = case$T,
                  process = depletion("initial"), log = TRUE)
    representable <- exact > log(1e-300)
    expect_lt(max(abs(got - exact)[representable] /
                    pmax(1, abs(exact[representable]))), 1e-9)
  }
  # The mixture used for other shapes and exponents gives the same tails.
  H <- 40; b <- 0.05; t <- c(1, 10, 40, 200)
  n <- rep(c(1, 5, 20, 40), each = length(t))
  t <- rep(t, 4)
  rates <- b * (H - seq_len(H) + 1)
  mixture <- zarvek:::mixture_order_cdf(rates, 1)
  closed <- zarvek:::binomial_order_cdf(H, b)
  for (upper in c(FALSE, TRUE)) {
    m <- mixture(n, t, upper)
    cf <- closed(n, t, upper)
    finite <- cf > log(1e-300)
    expect_lt(max(abs(m - cf)[finite] / pmax(1, abs(cf[finite]))), 1e-10)
  }
  # Some of the last call's captures at the same times are served from its
  # sums; any other time is computed afresh.
  rates <- 0.05 * (H - seq_len(H) + 1)^1.6
  for (cv in c(0, 0.7)) {
    mixture <- zarvek:::mixture_order_cdf(rates, 1, cv)
    ns <- 1:30
    room <- 40 - 0.5 * (ns - 1)
    mixture(ns, room, upper = TRUE)
    part <- c(3, 7:12)
    fresh <- zarvek:::mixture_order_cdf(rates, 1, cv)
    expect_equal(mixture(ns[part], room[part]), fresh(ns[part], room[part]),
                 tolerance = 1e-13)
    expect_equal(mixture(ns[part], room[part] + 1),
                 fresh(ns[part], room[part] + 1), tolerance = 1e-13)
  }
})

test_that("the compiled mixture kernel gives the R loop's tails", {
  # The kernel runs in zarveklaws; the R loop it replaced stays as the
  # reference. Exponents above and below 1, whole and fractional shapes,
  # with and without variation, times where the lower tail is far down and
  # where the upper one is. (For fractional shapes the loop convolves long
  # laws by FFT, which loses the smallest entries of K's law and with them
  # the far lower tails, by up to 13 on the log scale at q = 1.7: there the
  # kernel, which sums every term, is checked against integration in
  # zarveklaws' own tests.)
  cases <- rbind(expand.grid(q = c(-0.5, 0.3, 1.7), k = 1:3, cv = c(0, 0.2, 1.5)),
                 expand.grid(q = 0.3, k = c(0.6, 1.6), cv = c(0, 0.2, 1.5)))
  H <- 25
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    rates <- zarvek:::depletion_rates(H, 0.08, case$q, "current")
    beta <- 1 / (case$k * max(rates))
    n <- rep(c(1, 2, 7, 25), each = 3)
    t <- rep(c(0.1, 3, 40), 4)
    for (upper in c(FALSE, TRUE)) {
      tails <- lapply(c(TRUE, FALSE), function(compiled) {
        zarvek:::mixture_tails(rates, case$k, beta, n, t, case$cv, compiled)
      })
      side <- if (upper) "upper" else "lower"
      got <- tails[[1L]][[side]]
      ref <- tails[[2L]][[side]]
      expect_identical(is.finite(got), is.finite(ref))
      finite <- is.finite(ref)
      expect_lt(max(abs(got - ref)[finite] / pmax(1, abs(ref[finite]))), 1e-11,
                label = paste(side, "tail, case", i))
    }
  }
})

test_that("replacement counts are the engine's encounters", {
  # The encounter counter runs the parasite process and counts encounters,
  # which is the replacement process's count.
  H <- 8; a <- 0.15; h <- 0.4; T <- 12
  set.seed(11)
  encounters <- vapply(1:4000, function(i) {
    count_encounters(H, a, h, T = T, nsim = 1)
  }, numeric(1))
  p <- dfound(0:60, H, a, h, T = T, process = "replacement")
  expect_equal(mean(encounters), sum(0:60 * p),
               tolerance = 4 * sd(encounters) / sqrt(4000) / sum(0:60 * p))
  expect_equal(expected_found(c(3, 30), a, h, T = T, process = "replacement"),
               expected_encounters(c(3, 30), a, h, T = T))
  expect_equal(expected_encounters(c(3, 30), a, h, T = T, process = "depletion"),
               expected_found(c(3, 30), a, h, T = T, process = "depletion"))
})

test_that("rfound() draws as the engine and as the plain-R model of captures", {
  # The random-parasite process is the engine's.
  for (H in c(1, 20)) {
    a <- with_seed_state(3, function() rfound(50, H, 0.2, 0.3, s = 0.1, T = 10))
    b <- with_seed_state(3, function() {
      simulate_bouts(H, 0.2, 0.3, s = 0.1, T = 10, nsim = 50, progress = FALSE)
    })
    expect_identical(a, b)
  }
  cases <- expand.grid(process = c("replacement", "depletion", "depletion_initial"),
                       s = c(0, 0.2), q = c(1, 1.3), k = c(1, 2.5),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    g <- cases[i, ]
    proc <- switch(g$process, depletion_initial = depletion("initial"), g$process)
    ours <- with_seed_state(i, function() {
      rfound(40, 9, 0.1, 0.3, g$q, g$k, g$s, T = 12, process = proc)
    })
    model <- with_seed_state(i, function() {
      reference_captures(9, 0.1, 0.3, g$q, g$k, g$s, T = 12, nsim = 40,
                         process = g$process)
    })
    expect_identical(ours, model, label = paste(names(g), g, collapse = " "))
  }
  # Densities recycle over the bouts; runs of one density draw together.
  set.seed(5)
  mixed <- rfound(6, c(4, 4, 9, 9, 9, 4), 0.1, 0.3, T = 12, process = "depletion")
  set.seed(5)
  runs <- c(rfound(2, 4, 0.1, 0.3, T = 12, process = "depletion"),
            rfound(3, 9, 0.1, 0.3, T = 12, process = "depletion"),
            rfound(1, 4, 0.1, 0.3, T = 12, process = "depletion"))
  expect_identical(mixed, runs)
  expect_identical(rfound(0, 5, 0.1, 0.3, T = 1), integer(0))
})

test_that("supports follow the process", {
  # Replacement counts may exceed H; the others stop at H.
  expect_gt(dfound(7, 5, 1, 0.1, T = 10, process = "replacement"), 0)
  expect_identical(dfound(7, 5, 1, 0.1, T = 10, process = "depletion"), 0)
  expect_identical(qfound(1, 5, 1, 0.1, T = 10, process = "replacement"), Inf)
  expect_identical(qfound(1, 5, 1, 0.1, T = 10, process = "depletion"), 5)
  expect_identical(qfound(0, 5, 1, 0.1, T = 10, process = "depletion"), 0)
  # Handling of 1 in a bout of 3.5 leaves room for at most 4 captures.
  p <- dfound(0:6, 10, 1, 1, T = 3.5, process = "depletion")
  expect_gt(p[5], 0)
  expect_identical(p[6:7], c(0, 0))
  # pfound() counts the whole numbers below a fractional quantile.
  expect_identical(pfound(2.7, 10, 0.1, 0.2, T = 5, process = "depletion"),
                   pfound(2, 10, 0.1, 0.2, T = 5, process = "depletion"))
  expect_identical(pfound(-1, 10, 0.1, 0.2, T = 5), 0)
  expect_identical(pfound(c(10, 11), 10, 0.1, 0.2, T = 5, lower.tail = FALSE), c(0, 0))
})

test_that("processes are refused clearly, before the generator moves", {
  cases <- list(
    list(list(process = "predator"),
         "`process` must be one of \"parasite\", \"replacement\", \"depletion\", not \"predator\"."),
    list(list(process = 1),
         "`process` must be one of \"parasite\", \"replacement\", \"depletion\", or a process object such as depletion(), not a numeric (1)."),
    list(list(H = 0), "`H` must hold whole numbers, each at least 1: element 1 is 0."),
    list(list(T = 0), "`T` must be finite and > 0, not 0.")
  )
  base <- list(n = 5, H = 5, a = 0.1, h = 0.2, T = 5, process = "depletion")
  for (case in cases) {
    args <- with_args(base, case[[1]])
    got <- error_and_seed(1, function() do.call(rfound, args))
    expect_s3_class(got$error, "zarvek_error")
    expect_identical(conditionMessage(got$error), case[[2]])
    expect_identical(got$seed, with_seed_state(1, function() NULL)$seed)
  }
  expect_error(dfound(1, 5, 0.1, 0.2, T = 5, process = "host"),
               "`process` must be one of", class = "zarvek_error")
  expect_error(qfound(1.5, 5, 0.1, 0.2, T = 5),
               "`p` must hold probabilities, between 0 and 1.", fixed = TRUE,
               class = "zarvek_error")
  expect_error(depletion("both"), "`q_acts_on` must be \"current\" or \"initial\", not a character (both).",
               fixed = TRUE, class = "zarvek_error")
  expect_error(functional_response(5, 0.1, 0.2, T = 5, process = "replacement",
                                   stop_when_all_found = TRUE),
               "`stop_when_all_found` applies to processes whose bouts can end once every item is found (parasite), not replacement.",
               fixed = TRUE, class = "zarvek_error")
})

test_that("fits recover known values under every process", {
  skip_on_cran()
  for (proc in list("parasite", "replacement", "depletion", depletion("initial"))) {
    set.seed(99)
    data <- simulate_experiment(c(2, 5, 10, 20, 40, 80), 30, a = 0.05, h = 0.5,
                                q = 1.2, T = 24, process = proc)
    fit <- fit_functional_response(found ~ H, data, T = 24, process = proc,
                                   estimate = c("a", "h", "q"))
    label <- if (is.character(proc)) proc else proc$label
    z <- (coef(fit) - c(0.05, 0.5, 1.2)) / sqrt(diag(vcov(fit)))
    expect_true(all(abs(z) < 3.5), label = label)
    # The likelihood is dfound()'s under the same process.
    par <- coef(fit)
    expect_equal(as.numeric(logLik(fit)),
                 sum(dfound(data$found, data$H, par[["a"]], par[["h"]], par[["q"]],
                            T = 24, process = proc, log = TRUE)), tolerance = 1e-10,
                 label = label)
    expect_equal(unname(fitted(fit)),
                 expected_found(data$H, par[["a"]], par[["h"]], par[["q"]],
                                T = 24, process = proc), label = label)
    expect_identical(fit$process$name, if (is.character(proc)) proc else proc$name)
    sims <- simulate(fit, nsim = 2, seed = 1)
    expect_identical(dim(sims), c(nrow(data), 2L))
    expect_false(anyNA(residuals(fit)))
  }
})

test_that("fits follow the process in their checks and comparisons", {
  data <- data.frame(H = c(2, 2, 5, 5, 10, 10), found = c(3, 2, 6, 4, 9, 12))
  expect_error(fit_functional_response(found ~ H, data, T = 24, process = "depletion"),
               "column `found` exceeds column `H` in row 1 (3 > 2), which the depletion process",
               fixed = TRUE, class = "zarvek_error")
  fit <- fit_functional_response(found ~ H, data, T = 24, process = "replacement")
  expect_output(print(fit), "Process: replacement")
  ok <- data.frame(H = c(2, 2, 5, 5, 10, 10), found = c(1, 2, 3, 4, 5, 7))
  one <- fit_functional_response(found ~ H, ok, T = 24, process = "depletion")
  other <- fit_functional_response(found ~ H, ok, T = 24, process = "parasite")
  expect_error(anova(one, other),
               "fits of different processes are not nested: compare them by AIC() instead.",
               fixed = TRUE, class = "zarvek_error")
  # Replacement means may exceed H, and so may their bands.
  band <- predict(fit, data.frame(H = c(2, 50)), interval = "confidence")
  expect_true(all(band[, "lwr"] < band[, "fit"] & band[, "fit"] < band[, "upr"]))
  expect_gt(band[1, "fit"], 2)
})

test_that("experiments, sweeps and design studies simulate the process asked for", {
  set.seed(8)
  trial <- simulate_experiment(c(3, 30), 50, a = 0.5, h = 0.1, T = 24,
                               process = "replacement")
  expect_gt(max(trial$found[trial$H == 3]), 3)
  set.seed(8)
  again <- c(rfound(50, 3, 0.5, 0.1, T = 24, process = "replacement"),
             rfound(50, 30, 0.5, 0.1, T = 24, process = "replacement"))
  expect_identical(trial$found, again)
  set.seed(9)
  sweep <- functional_response(c(5, 20), 0.05, 0.5, T = 24, nsim = 200,
                               process = "depletion", progress = FALSE)
  expect_equal(sweep$expected, expected_found(c(5, 20), 0.05, 0.5, T = 24,
                                              process = "depletion"))
  expect_output(print(sweep), "Process: depletion")
  set.seed(10)
  study <- design_power(c(2, 5, 10, 20), 4, a = 0.05, h = 0.5, T = 24,
                        process = "depletion", nexp = 2, progress = FALSE)
  expect_output(print(study), "Process: depletion")
  expect_true(all(is.finite(study$bias_a)))
})

test_that("equal results compare equal: one process object per set of arguments", {
  expect_identical(depletion(), depletion("current"))
  expect_identical(parasite(), as_process("parasite"))
  expect_false(identical(depletion("initial"), depletion()))
  # Seeded runs carry the process and still compare identical().
  runs <- lapply(1:2, function(i) {
    set.seed(11)
    list(sweep = functional_response(c(4, 12), a = 0.1, h = 0.5, T = 24, nsim = 20,
                                     process = "depletion"),
         draws = rfound(10, 8, a = 0.1, h = 0.5, cv_a = 0.3, T = 24,
                        process = "replacement"),
         design = design_power(H = c(4, 8, 16), replicates = 3, a = 0.05, h = 0.5,
                               T = 24, nexp = 2, process = "depletion",
                               progress = FALSE))
  })
  expect_identical(runs[[1]], runs[[2]])
})

test_that("a process defined outside the package works wherever a process is taken", {
  # Replacement under another name and label: nothing may ask which
  # process it is, so every result matches replacement's.
  twin <- do.call(new_process, c(list(name = "twin", label = "twin of replacement"),
                                 unclass(replacement())[-(1:2)]))
  expect_s3_class(twin, "zarvek_process")
  expect_output(print(twin), "<zarvek process: twin of replacement>", fixed = TRUE)
  both <- function(f, ...) {
    list(f(..., process = twin), f(..., process = "replacement"))
  }
  same <- function(f, ...) {
    got <- both(f, ...)
    expect_identical(got[[1]], got[[2]])
  }
  same(dfound, 0:6, H = 8, a = 0.1, h = 0.5, cv_a = 0.3, T = 24)
  same(pfound, 0:6, H = 8, a = 0.1, h = 0.5, T = 24)
  same(qfound, c(0.1, 0.5, 0.9), H = 8, a = 0.1, h = 0.5, T = 24)
  same(expected_found, c(4, 8), a = 0.1, h = 0.5, T = 24)
  same(expected_encounters, c(4, 8), a = 0.1, h = 0.5, T = 24)
  seeded <- function(f, ...) {
    function(...) {
      set.seed(5)
      out <- f(...)
      attr(out, "parameters")$process <- NULL
      attr(out, "process") <- NULL
      out
    }
  }
  same(seeded(rfound), 12, H = 8, a = 0.1, h = 0.5, T = 24)
  same(seeded(functional_response), c(4, 8), a = 0.1, h = 0.5, T = 24, nsim = 20)
  same(seeded(design_power), H = c(4, 8, 16), replicates = 2, a = 0.05, h = 0.5,
       T = 24, nexp = 2, progress = FALSE)
  set.seed(6)
  data <- data.frame(H = rep(c(4, 8, 16, 32), each = 5))
  data$found <- rfound(nrow(data), data$H, a = 0.05, h = 0.5, T = 24, process = twin)
  fits <- both(fit_functional_response, found ~ H, data, T = 24)
  expect_identical(coef(fits[[1]]), coef(fits[[2]]))
  expect_identical(confint(fits[[1]]), confint(fits[[2]]))
  expect_identical(check_fit(fits[[1]], nsim = 99, seed = 1, variation = FALSE)$dispersion$p.value,
                   check_fit(fits[[2]], nsim = 99, seed = 1, variation = FALSE)$dispersion$p.value)
  expect_match(fits[[1]]$process$label, "twin", fixed = TRUE)
})

test_that("new_process() refuses pieces the package could not call", {
  slots <- unclass(replacement())[-(1:2)]
  make <- function(...) {
    changes <- list(...)
    pieces <- slots
    pieces[names(changes)] <- changes
    do.call(new_process, c(list(name = "p", label = "p"), pieces))
  }
  cases <- list(
    list(list(search = 1), "`search` of a process must be a function of 5 arguments, not a numeric (1)."),
    list(list(simulate = function(H, a) H),
         "`simulate` of a process must be a function of 10 arguments, not a function of 2 arguments."),
    list(list(at_most_H = NA), "`at_most_H` of a process must be TRUE or FALSE, not"),
    list(list(count_words = ""), "`count_words` of a process must be one non-empty string")
  )
  for (case in cases) {
    expect_error(do.call(make, case[[1]]), case[[2]], fixed = TRUE, class = "zarvek_error")
  }
})
