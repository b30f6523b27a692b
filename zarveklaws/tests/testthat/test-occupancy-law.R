# The occupancy law mixed over encounters, against the recursion written
# out in R, and its refusals.

# sum_n p_n P(D_n = d), stepping the whole law of D_n in R.
occupancy_reference <- function(items, cols, p_n) {
  top <- max(cols)
  d <- 0:top
  row <- c(1, numeric(top))
  out <- numeric(length(cols))
  for (n in seq_along(p_n)) {
    out <- out + p_n[n] * row[cols + 1]
    row <- row * d / items + c(0, row[-length(row)]) * (items - d + 1) / items
  }
  out
}

test_that("the mixture matches the recursion, cut below the items or not", {
  cases <- list(list(1, 0:1), list(2, 0:2), list(7, c(0, 3, 5)), list(50, 0:50),
                list(50, 0:4), list(300, c(10, 200, 290, 300)))
  for (case in cases) {
    items <- case[[1]]
    cols <- case[[2]]
    p_n <- dpois(0:(8 * items + 20), 3 * items)
    expect_equal(occupancy_law(items, cols, p_n),
                 occupancy_reference(items, cols, p_n), tolerance = 1e-13,
                 info = paste(items, max(cols)))
  }
  # Closed forms: two encounters meet two items of two with probability 1/2,
  # and n encounters all meet one item.
  expect_equal(occupancy_law(2, 0:2, c(0, 0, 1)), c(0, 0.5, 0.5))
  expect_equal(occupancy_law(1, 0:1, c(0.25, 0.5, 0.25)), c(0.25, 0.75))
  # Far past the items, the law sits on all of them.
  expect_equal(occupancy_law(1000, c(990, 1000), dpois(0:60000, 30000)),
               c(0, 1), tolerance = 1e-9)
})

test_that("bad arguments are refused", {
  expect_error(occupancy_law(0, 0, 1), "`items` must be")
  expect_error(occupancy_law(3, c(2, 1), 1), "increasing order")
  expect_error(occupancy_law(3, 4, 1), "from 0 to `items`")
  expect_error(occupancy_law(3, 0:3, c(0.5, NA)), "`p_n` must hold")
})

test_that("the tables of both tails match the recursion and are complements", {
  for (items in c(1, 3, 40)) {
    columns <- 8 * items + 5
    tables <- occupancy_tails_table(items, columns)
    p_m <- diag(columns)
    for (m in c(1, 2, columns)) {
      law <- occupancy_reference(items, 0:items, p_m[, m])
      expect_equal(tables$above[, m], rev(cumsum(rev(law)))[-1], tolerance = 1e-13)
      expect_equal(tables$below[, m], cumsum(law)[-(items + 1)], tolerance = 1e-13)
    }
    expect_equal(tables$above + tables$below, matrix(1, items, columns),
                 tolerance = 1e-14)
  }
  # Far past the items, the lower tail is tiny but kept to its digits: with
  # 3 items, P(D_m < 3) = 3 (2/3)^m - 3 (1/3)^m.
  far <- occupancy_tails_table(3, 1001)$below[3, 1001]
  expect_equal(far, 3 * (2 / 3)^1000 - 3 * (1 / 3)^1000, tolerance = 1e-12)
  expect_error(occupancy_tails_table(0, 3), "`items` must be")
  expect_error(occupancy_tails_table(3, 0), "`columns` must be")
})
