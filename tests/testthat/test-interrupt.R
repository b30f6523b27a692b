# Ctrl-C stops every run, also bouts that would never end, and leaves the
# session usable with the generator's state written back.

test_that("an interrupt stops a run and leaves the session working", {
  skip_on_cran()
  skip_if_not_installed("processx")
  cases <- c(
    long_run = "motor_tamsel(20, 0.5, 0.1, T = 24, nsim = 1e8, progress = FALSE)",
    long_count = "contar_vueltas(20, 0.5, 0.1, T = 24, nsim = 1e8)",
    endless_bout = ".Call('_zarvek_motor_tamsel_cpp', 20L, 0.5, 0.1, 1, 1, 0, Inf, 1L, FALSE, PACKAGE = 'zarvek')",
    endless_count = "contar_vueltas(20, 0.5, 0.1, T = Inf, nsim = 1)",
    clock_stuck_scale = "motor_tamsel(20, a = 1e300, h = 0, k = 1e300, T = 1, nsim = 1)",
    clock_stuck_shape = "motor_tamsel(20, a = 1, h = 0, k = 1e-300, T = 1, nsim = 1)"
  )
  for (name in names(cases)) {
    got <- interrupt_child(cases[[name]])
    expect_false(got$alive, label = name)
    expect_identical(got$lines[["outcome"]], "interrupted", label = name)
    expect_identical(got$lines[["seed moved"]], "TRUE", label = name)
    expect_identical(got$lines[["next call"]], "TRUE", label = name)
  }
})
