# Density sweeps: the table, its theory column, printing, plotting and
# parallel runs.

test_that("a sweep summarises the engine's bouts at each density", {
  set.seed(30)
  fr <- functional_response(H = c(3, 12), a = 0.2, h = 0.3, T = 10, nsim = 300,
                            progress = FALSE, keep_bouts = TRUE)
  set.seed(30)
  bouts <- list(simulate_bouts(3, 0.2, 0.3, T = 10, nsim = 300, progress = FALSE),
                simulate_bouts(12, 0.2, 0.3, T = 10, nsim = 300, progress = FALSE))
  expect_s3_class(fr, c("zarvek_fr", "data.frame"))
  expect_identical(names(fr), c("H", "mean", "sd", "se", "q05", "q50", "q95",
                                "proportion", "expected"))
  expect_identical(fr$H, c(3L, 12L))
  expect_identical(fr$mean, vapply(bouts, mean, numeric(1)))
  expect_identical(fr$sd, vapply(bouts, sd, numeric(1)))
  expect_identical(fr$se, fr$sd / sqrt(300))
  expect_identical(fr$proportion, fr$mean / c(3, 12))
  expect_identical(fr$q95, vapply(bouts, quantile, numeric(1), 0.95, names = FALSE))
  expect_identical(fr$expected, expected_found(c(3, 12), 0.2, 0.3, T = 10))
  expect_identical(attr(fr, "parameters")$nsim, 300L)
  expect_identical(attr(fr, "bouts"),
                   data.frame(H = rep(c(3L, 12L), each = 300), bout = rep(1:300, 2),
                              found = unlist(bouts)))
  expect_null(attr(functional_response(3, 0.2, 0.3, T = 10, nsim = 5), "bouts"))
})

test_that("stopping once all are found keeps the exact expectation", {
  set.seed(31)
  fr <- functional_response(H = c(2, 4), a = 1, h = 0.2, T = 5, nsim = 4000,
                            stop_when_all_found = TRUE, progress = FALSE)
  expect_identical(fr$expected, expected_found(c(2, 4), 1, 0.2, T = 5))
  expect_true(all(abs(fr$mean - fr$expected) < 4 * fr$se))
  expect_error(functional_response(H = c(2, 4.5), a = 1, h = 0.2, T = 5),
               "`H` must hold whole numbers, each at least 1: element 2 is 4.5.",
               fixed = TRUE)
  expect_error(functional_response(H = 2, a = 1, h = 0.2, T = 5, keep_bouts = NA),
               "`keep_bouts` must be TRUE or FALSE, not NA.", fixed = TRUE)
})

test_that("print and plot show the sweep", {
  set.seed(1)
  fr <- functional_response(H = c(2, 8, 4), a = 1, h = 0.2, T = 5, nsim = 50,
                            progress = FALSE)
  expect_output(print(fr), "3 densities, 50 bouts each", fixed = TRUE)
  expect_output(print(fr), "a = 1, h = 0.2, q = 1, k = 1, s = 0, T = 5", fixed = TRUE)
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  expect_identical(plot(fr)$H, c(2L, 4L, 8L))
  observed <- data.frame(H = c(2, 8), found = c(1, 5))
  expect_identical(plot(fr, type = "proportion", log = "x", observed = observed)$H,
                   c(2L, 4L, 8L))
  # The y axis of a proportion plot runs over shares, not counts.
  expect_lte(graphics::par("usr")[4], 1.1)
  expect_error(plot(fr, observed = data.frame(density = 2)),
               "`observed` must be a data frame with columns `H` and `found`.",
               fixed = TRUE)
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
})

test_that("autoplot() draws the sweep with ggplot2", {
  skip_if_not_installed("ggplot2")
  set.seed(1)
  fr <- functional_response(H = c(2, 8, 4), a = 1, h = 0.2, T = 5, nsim = 50)
  gg <- ggplot2::autoplot(fr, type = "proportion",
                          observed = data.frame(H = 2, found = 1))
  expect_s3_class(gg, "ggplot")
  built <- ggplot2::ggplot_build(gg)
  # ribbon, mean line, mean points, exact line, observed points
  expect_length(built$data, 5)
  expect_equal(built$data[[2]]$y, fr$proportion[order(fr$H)])
})

test_that("a parallel sweep gives one table whatever the plan", {
  skip_on_cran()
  skip_if_not_installed("future.apply")
  old_plan <- future::plan()
  on.exit(future::plan(old_plan))
  sweep <- function() {
    set.seed(77)
    functional_response(H = c(2, 5, 10, 20), a = 0.5, h = 0.1, s = 0.05, T = 8,
                        nsim = 200, parallel = TRUE)
  }
  future::plan("sequential")
  sequential <- sweep()
  future::plan("multisession", workers = 2)
  expect_identical(sweep(), sequential)
})
