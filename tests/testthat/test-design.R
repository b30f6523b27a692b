# Simulated experiments and the precision and power of designs.

skip_unless_full_suite()

test_that("a simulated experiment is the engine's bouts, density by density", {
  set.seed(21)
  trial <- simulate_experiment(H = c(3, 10), replicates = c(2, 4), a = 0.1,
                               h = 0.2, T = 12)
  set.seed(21)
  bouts <- c(simulate_bouts(3, 0.1, 0.2, T = 12, nsim = 2, progress = FALSE),
             simulate_bouts(10, 0.1, 0.2, T = 12, nsim = 4, progress = FALSE))
  expect_identical(trial, data.frame(H = c(3L, 3L, 10L, 10L, 10L, 10L), found = bouts))
  set.seed(21)
  expect_identical(simulate_experiment(c(3, 10), c(2, 4), 0.1, 0.2, T = 12), trial)
  expect_identical(nrow(simulate_experiment(c(3, 10, 30), 5, 0.1, 0.2, T = 12)), 15L)
})

test_that("bad designs and parameters are refused before anything is drawn", {
  cases <- list(
    list(quote(simulate_experiment(c(3, 0), 2, 0.1, 0.2, T = 12)),
         "`H` must hold whole numbers, each at least 1: element 2 is 0."),
    list(quote(simulate_experiment(3, 2.5, 0.1, 0.2, T = 12)),
         "`replicates` must hold whole numbers, each at least 1: element 1 is 2.5."),
    list(quote(simulate_experiment(c(3, 5, 9), c(2, 4), 0.1, 0.2, T = 12)),
         "`replicates` must be one number or one per density (3), not 2."),
    list(quote(simulate_experiment(3, 2, 0, 0.2, T = 12)),
         "`a` must be finite and > 0, not 0."),
    list(quote(simulate_experiment(3, 2, 0.1, 0.2, T = Inf)),
         "`T` must be finite and > 0, not Inf."),
    list(quote(design_power(c(3, 10), 0, 0.1, 0.2, T = 12)),
         "`replicates` must hold whole numbers, each at least 1: element 1 is 0."),
    list(quote(design_power(c(3, 10), 2, 0.1, 0.2, T = 12, nexp = 1)),
         "`nexp` must be at least 2, not 1."),
    list(quote(design_power(10, 5, 0.1, 0.2, T = 12)),
         "cannot estimate a, h from 1 distinct density: each of them needs its own density (or duration). Add densities, or hold some of them in `fixed`."),
    list(quote(design_power(c(3, 10), 1, 0.1, 0.2, T = 12, estimate = c("a", "h", "k"))),
         "cannot estimate k without replicates: the shape of search intervals, the spread of handling times and variation among bouts show only in the spread of counts at one density."),
    list(quote(design_power(c(3, 10), 2, 0.1, 0.2, q = 1.5, T = 12)),
         "cannot estimate a, h, q from 2 distinct densities: each of them needs its own density (or duration). Add densities, or hold some of them in `fixed`."),
    list(quote(design_power(c(3, 10), 2, 0.1, 0.2, T = c(12, -1))),
         "`T` must be finite and > 0, not -1."),
    list(quote(design_power(c(3, 10), 2, 0.1, 0.2, T = 12, level = 2)),
         "`level` must be between 0 and 1."),
    list(quote(design_power(c(3, 10), 2, 0.1, 0.2, T = 12, fixed = list(z = 1))),
         "`fixed` must be a named list with names from a, h, q, k, s, cv_a and cv_h.")
  )
  set.seed(1)
  before <- .Random.seed
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "zarvek_error",
                 label = deparse(case[[1]]))
  }
  expect_identical(.Random.seed, before)
})

test_that("a design's intervals cover the truth near the nominal rate", {
  skip_on_cran()
  set.seed(2026)
  design <- design_power(H = c(3, 10, 30), replicates = 8, a = 0.05, h = 0.5,
                         T = 24, nexp = 40, progress = FALSE)
  expect_s3_class(design, "zarvek_design")
  expect_identical(names(design),
                   c("replicates", "T", "n", "bias_a", "rmse_a", "coverage_a",
                     "width_a", "bias_h", "rmse_h", "coverage_h", "width_h",
                     "converged"))
  expect_identical(names(attr(design, "mcse")), names(design))
  expect_identical(design$n, 24L)
  expect_identical(design$converged, 1)
  # 40 experiments: a coverage of 0.95 has a Monte Carlo SE of 0.034, and
  # 0.85 is three of them below it.
  expect_true(all(c(design$coverage_a, design$coverage_h) >= 0.85))
  # Bias small beside the spread of the estimates.
  expect_lt(abs(design$bias_a), 3 * attr(design, "mcse")$bias_a + 0.1 * design$rmse_a)
  expect_lt(abs(design$bias_h), 3 * attr(design, "mcse")$bias_h + 0.1 * design$rmse_h)
  expect_output(print(design), "(Monte Carlo standard errors in brackets)", fixed = TRUE)
})

test_that("power to detect q != 1 grows with replicates, and the test holds its size", {
  skip_on_cran()
  set.seed(7)
  design <- design_power(H = c(2, 8, 32), replicates = c(2, 8), a = 0.004,
                         h = 0.3, q = 1.6, T = 24, nexp = 15, progress = FALSE)
  expect_identical(design$replicates, c(2L, 8L))
  expect_gt(design$power_q[2], design$power_q[1])
  expect_gte(design$power_q[2], 0.7)
  # A true q = 1, with q estimated: the test's size. Ten experiments can
  # only catch a gross fault: four or more rejections of a 5% test happen
  # once in a thousand runs. make calibrate measures the size over 400.
  size <- design_power(H = c(2, 5, 10, 20, 40, 80), replicates = 3, a = 0.05,
                       h = 0.5, T = 24, estimate = c("a", "h", "q"), nexp = 10,
                       progress = FALSE)
  expect_true("coverage_q" %in% names(size))
  expect_lte(size$power_q, 0.3)
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(design, what = "power"), design)
  expect_identical(plot(design, what = "width", parameter = "h"), design)
  expect_error(plot(design, what = "width", parameter = "k"),
               "the design table has no column `width_k`.", fixed = TRUE)
})

test_that("one seed gives the same design table whatever the plan, with or without progress", {
  skip_on_cran()
  skip_if_not_installed("future.apply")
  old_plan <- future::plan()
  on.exit(future::plan(old_plan))
  study <- function(parallel, progress = FALSE) {
    set.seed(99)
    design_power(H = c(3, 10, 30), replicates = c(3, 6), a = 0.05, h = 0.5,
                 T = 24, nexp = 3, parallel = parallel, progress = progress)
  }
  future::plan("sequential")
  sequential <- study(TRUE)
  future::plan("multisession", workers = 2)
  expect_identical(study(TRUE), sequential)
  future::plan("sequential")
  skip_if_not_installed("progressr")
  quiet <- study(FALSE)
  expect_identical(suppressMessages(study(FALSE, progress = TRUE)), quiet)
})
