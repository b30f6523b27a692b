# Density sweeps: the table, its theory column, printing, plotting and
# parallel runs.

test_that("a sweep summarises the engine's bouts at each density", {
  set.seed(30)
  fr <- functional_response(H = c(3, 12), a = 0.2, h = 0.3, T = 10, nsim = 300,
                            progress = FALSE)
  set.seed(30)
  bouts <- list(simulate_bouts(3, 0.2, 0.3, T = 10, nsim = 300, progress = FALSE),
                simulate_bouts(12, 0.2, 0.3, T = 10, nsim = 300, progress = FALSE))
  expect_s3_class(fr, c("zarvek_fr", "data.frame"))
  expect_identical(fr$H, c(3L, 12L))
  expect_identical(fr$mean, vapply(bouts, mean, numeric(1)))
  expect_identical(fr$sd, vapply(bouts, sd, numeric(1)))
  expect_identical(fr$q95, vapply(bouts, quantile, numeric(1), 0.95, names = FALSE))
  expect_identical(fr$expected, expected_found(c(3, 12), 0.2, 0.3, T = 10))
  expect_identical(attr(fr, "parameters")$nsim, 300L)
})

test_that("the theory column is NA where no exact result applies", {
  for (args in list(list(s = 0.1), list(stop_when_all_found = TRUE))) {
    fr <- do.call(functional_response,
                  c(list(H = c(2, 4), a = 1, h = 0.2, T = 5, nsim = 20,
                         progress = FALSE), args))
    expect_identical(fr$expected, c(NA_real_, NA_real_))
  }
  expect_error(functional_response(H = c(2, 4.5), a = 1, h = 0.2, T = 5),
               "`H` must be a whole number", fixed = TRUE)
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
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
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
