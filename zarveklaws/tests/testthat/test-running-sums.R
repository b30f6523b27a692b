# The running Poisson sums against ppois() and pnbinom(), and their refusals.

test_that("stepped sums give the expectations of the count tails", {
  # Poisson and negative binomial counts, their terms stepped by ratios or,
  # for means so large that the zeroth term underflows, from logarithms;
  # laws on the rows' first part, middle and end, and steps of k terms.
  mean <- cbind(c(0.5, 3, 40, 200), c(1, 8, 60, 900))
  cases <- list(list(size = 0, logged = FALSE, mean = mean),
                list(size = 2.5, logged = FALSE, mean = mean),
                list(size = 0, logged = TRUE, mean = mean * 4),
                list(size = 2.5, logged = TRUE, mean = mean * 4))
  laws <- list(c(0.2, 0.3), c(0.1, 0.4, 0.5), 1, c(0.5, 0.5))
  from <- c(0L, 1L, 3L, 2L)
  until <- c(3, 5, 5, 40)
  for (case in cases) {
    size <- case$size
    mean <- case$mean
    if (size > 0) {
      log_first <- -size * log1p(mean / size)
      log_ratio <- -log1p(size / mean)
    } else {
      log_first <- -mean
      log_ratio <- log(mean)
    }
    sums <- if (case$logged) {
      running_poisson_sums(matrix(0, 4, 2), log_first, log_ratio, TRUE, 0, size,
                           until, from, laws)
    } else {
      running_poisson_sums(matrix(0, 4, 2), exp(log_first), exp(log_ratio), FALSE,
                           0, size, until, from, laws)
    }
    upper <- function(q) {
      if (size > 0) pnbinom(q, size = size, mu = mean, lower.tail = FALSE) else
        ppois(q, mean, lower.tail = FALSE)
    }
    want <- t(vapply(seq_along(laws), function(j) {
      rows <- from[j] + seq_along(laws[[j]])
      colSums(laws[[j]] * upper(until[j] - 1)[rows, , drop = FALSE])
    }, numeric(2)))
    expect_equal(sums$expected, want, tolerance = 1e-13, info = paste(size, case$logged))
    expect_identical(sums$done, 40)
    lower <- 1 - upper(39)
    expect_equal(sums$below, lower, tolerance = 1e-13)
    # Stepping on from where it stopped is stepping all at once.
    again <- running_poisson_sums(sums$below, if (case$logged) log_first else sums$term,
                                  if (case$logged) log_ratio else exp(log_ratio),
                                  case$logged, sums$done, size, 41, 0L, list(1))
    whole <- running_poisson_sums(matrix(0, 4, 2),
                                  if (case$logged) log_first else exp(log_first),
                                  if (case$logged) log_ratio else exp(log_ratio),
                                  case$logged, 0, size, c(until, 41), c(from, 0L),
                                  c(laws, 1))
    expect_identical(again$expected, whole$expected[5, , drop = FALSE])
    expect_identical(again$below, whole$below)
  }
})

test_that("sums with bad shapes or steps are refused", {
  one <- matrix(0.5, 3, 1)
  expect_error(running_poisson_sums(one, matrix(1, 2, 1), one, FALSE, 0, 0, 1, 0L, list(1)),
               "one shape")
  expect_error(running_poisson_sums(one, one, one, FALSE, 0, 0, 1, 2L, list(c(1, 1))),
               "lie on the rows")
  expect_error(running_poisson_sums(one, one, one, FALSE, 0, 0, 1, -1L, list(1)),
               "lie on the rows")
  expect_error(running_poisson_sums(one, one, one, FALSE, 0, 0, c(1, 2), 0L, list(1)),
               "one length")
  expect_error(running_poisson_sums(one, one, one, FALSE, NA, 0, 1, 0L, list(1)),
               "`done` must be")
  expect_error(running_poisson_sums(one, one, one, FALSE, 0, -1, 1, 0L, list(1)),
               "`size` must be")
  expect_error(running_poisson_sums(one, one, one, FALSE, 0, 0, 2e9, 0L, list(1)),
               "at most 1e9")
  # No law: the sums come back as they went in.
  none <- running_poisson_sums(one, one, one, FALSE, 2, 0, numeric(0), integer(0), list())
  expect_identical(dim(none$expected), c(0L, 1L))
  expect_identical(none$below, one)
})
