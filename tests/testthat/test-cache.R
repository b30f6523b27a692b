# The session's store of laws: within its budget, cleared on request, and
# never a source of different numbers; the stepping laws refuse to go back.

skip_unless_full_suite()

test_that("the law store keeps within its budget and changes no result", {
  clear_law_cache()
  on.exit(clear_law_cache(), add = TRUE)
  laws <- function() {
    list(dfound(0:12, H = 40, a = 0.05, h = 0.5, cv_a = 0.3, T = 24, process = "depletion"),
         dfound(0:12, H = 30, a = 0.05, h = 0.5, s = 0.3, T = 24),
         dfound(0:12, H = 60, a = 0.05, h = 0.5, cv_a = 0.3, T = 24, process = "depletion"))
  }
  fresh <- laws()
  expect_gt(law_cache_bytes(), 0)
  again <- laws()
  expect_identical(again, fresh)
  # A budget below what was kept: older entries go, a law too large for
  # the budget is computed and not kept, and the numbers stay the same.
  withr::local_options(zarvek.cache_bytes = 1.5e6)
  expect_identical(laws(), fresh)
  expect_lte(law_cache_bytes(), 1.5e6)
  withr::local_options(zarvek.cache_bytes = 0)
  expect_identical(laws(), fresh)
  expect_identical(law_cache_bytes(), 0)
  withr::local_options(zarvek.cache_bytes = 256 * 2^20)
  invisible(laws())
  held <- law_cache_bytes()
  expect_identical(clear_law_cache(), held)
  expect_identical(law_cache_bytes(), 0)
  withr::local_options(zarvek.cache_bytes = "big")
  expect_error(laws(), "the option `zarvek.cache_bytes` must be a number of bytes >= 0",
               fixed = TRUE, class = "zarvek_error")
})

test_that("laws that step forward in n refuse a step back", {
  rates <- zarvek:::depletion_rates(10, 0.2, 1.5, "current")
  lattice <- zarvek:::mixture_order_lattice(rates, 1, (20:1) * 0.5)
  expect_true(all(is.finite(lattice(3, 1:5))))
  expect_error(lattice(2, 1:5), "asked for n = 2 after a later n",
               class = "zarvek_internal_error")
  sums <- zarvek:::poisson_lattice(20, 0.5, 1, c(1, 2))
  law <- list(list(from = 0, p = c(0.5, 0.5), coarseness = 0))
  expect_identical(dim(sums(3, law)), c(1L, 2L))
  expect_error(sums(2, law), class = "zarvek_internal_error")
  expect_identical(dim(sums(4:5, c(law, law), wanted = c(TRUE, FALSE))), c(2L, 2L))
  expect_error(sums(6, law), class = "zarvek_internal_error")
})

test_that("a law beyond its work budget is refused, and a fit steps around it", {
  expect_error(dfound(0:5, H = 5, a = 2.48e9, h = 0.3, T = 14, q = -9,
                      process = "depletion"),
               "this law needs 3.47e+10 uniformized steps, more than the budget of 1e+07",
               fixed = TRUE, class = "zarvek_law_refused")
  withr::local_options(zarvek.law_terms = 50)
  expect_error(dfound(0:5, H = 5, a = 1, h = 0.3, T = 14, q = 1.5,
                      process = "depletion"), class = "zarvek_law_refused")
  # Items that stay: the table of counts by encounters has its own budget,
  # ten times as many cells (with h = 0, encounters have no bound).
  expect_error(dfound(0:40, H = 40, a = 1, h = 0, T = 24),
               "cells of its table of counts by encounters, more than the budget of 500",
               fixed = TRUE, class = "zarvek_law_refused")
  expect_equal(withr::with_options(list(zarvek.law_terms = 1e7),
                                   sum(dfound(0:40, H = 40, a = 1, h = 0, T = 24))), 1)
  # The fit's objective reads a refused law as a point the data cannot
  # support, never as an error.
  frame <- data.frame(H = c(5, 5, 10, 10, 20, 20), found = c(2, 3, 4, 6, 9, 7))
  spec <- zarvek:::fit_spec(found ~ H, frame, 14, "depletion", c("a", "h", "q"),
                            list(), NULL, NULL, fit_control(), stats::na.omit, NULL)
  objective <- zarvek:::component_objective(spec, 1L)
  expect_identical(objective$nll(c(log(1e4), log(0.3), -2)), Inf)
})
