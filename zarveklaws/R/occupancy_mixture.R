#' Occupancy probabilities mixed over a negative binomial number of attempts
#'
#' For each `i`, the sum over `m` of `P(M = m) table[n[i], m + 1]`, with `M`
#' negative binomial with size `alpha` and mean `mu[i]`: the law of the
#' number of prey found when each of `H` prey is found at one rate that
#' varies among bouts, `table` holding the probabilities that `m` attempts
#' at prey picked at random meet at least (or fewer than) `n` distinct prey.
#' The sum runs over positive terms and stops once what the rest could add
#' is below the last digit, or at the last column used.
#'
#' @param table A numeric matrix of probabilities: a row per `n` from 1, a
#'   column per number of attempts from 0.
#' @param n Rows of `table`, one per `mu`.
#' @param mu Mean numbers of attempts, finite and at least 0.
#' @param alpha The size of `M`: 1 over the squared coefficient of variation
#'   of the rate.
#' @param add_beyond `TRUE` for a table whose rows rise toward 1 (the
#'   probabilities of at least `n` distinct prey), where `M`'s mass past the
#'   last column used counts in full; `FALSE` for one whose rows fall toward
#'   0 (fewer than `n`), where it counts not at all.
#' @param columns How many columns of `table` to use, from the first.
#' @return A numeric vector, one sum per `n`.
#' @export
#' @examples
#' # One prey: found by m attempts exactly when m >= 1.
#' found <- matrix(c(0, rep(1, 200)), 1)
#' occupancy_mixture(found, 1, 2, 4, TRUE)
#' 1 - dnbinom(0, 4, mu = 2)
occupancy_mixture <- function(table, n, mu, alpha, add_beyond,
                              columns = ncol(table)) {
  # Coerced only when needed: the tables are large and already double.
  if (!is.double(table)) storage.mode(table) <- "double"
  .Call(`_zarveklaws_occupancy_mixture`, table, as.integer(n), as.double(mu),
        as.double(alpha), as.logical(add_beyond), as.integer(columns))
}
