#' The number of distinct items met, mixed over the number of encounters
#'
#' For each count `d` in `cols`, the sum over `n` of `p_n[n + 1] P(D_n = d)`,
#' where `D_n` is the number of distinct items among `n` encounters with
#' `items` items, each picked at random: the law of the items found in a
#' bout whose encounters follow `p_n`. The occupancy law is stepped one
#' encounter at a time over the counts it can reach, and no table of counts
#' by encounters is kept.
#'
#' @param items The number of items, a whole number of at least 1.
#' @param cols Distinct counts from 0 to `items`, in increasing order.
#' @param p_n Probabilities (or any weights of at least 0) of 0, 1, 2, ...
#'   encounters.
#' @return A numeric vector, one value per entry of `cols`.
#' @export
#' @examples
#' # Two encounters with two items meet both with probability 1/2.
#' occupancy_law(2, 0:2, c(0, 0, 1))
occupancy_law <- function(items, cols, p_n) {
  .Call(`_zarveklaws_occupancy_law`, as.integer(items), as.integer(cols),
        as.double(p_n))
}
