#' Both tails of the occupancy law, for every count and number of attempts
#'
#' `above[n, m + 1]` is `P(D_m >= n)` and `below[n, m + 1]` is `P(D_m < n)`,
#' for `n = 1, ..., items` and `m = 0, ..., columns - 1`, where `D_m` is the
#' number of distinct items among `m` attempts at `items` items, each
#' picked at random. Each tail is summed from its own end, so both keep
#' their relative accuracy: these are the tables that [occupancy_mixture()]
#' mixes.
#'
#' @param items The number of items, a whole number of at least 1.
#' @param columns The number of columns: attempts 0 to `columns - 1`.
#' @return A list of two `items` by `columns` matrices, `above` and `below`.
#' @export
#' @examples
#' # Two attempts at two items meet both with probability 1/2.
#' occupancy_tails_table(2, 3)
occupancy_tails_table <- function(items, columns) {
  .Call(`_zarveklaws_occupancy_tails_table`, as.integer(items),
        as.integer(columns))
}
