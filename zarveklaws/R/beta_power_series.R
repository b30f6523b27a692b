#' The power series of the beta distribution function
#'
#' `sum_k (a + b)_k / (a + 1)_k x^k`, so that the beta distribution function
#' is `I_x(a, b) = x^a (1 - x)^b / (a B(a, b))` times it. Summed term by term
#' (all positive) until the rest is below 1e-16 of the sum. Far in a lower
#' tail, where [stats::pbeta()] on the log scale loses the value to an
#' underflow on the way, this with the leading factor on the log scale keeps
#' it.
#'
#' @param x Points in `[0, 0.99 / max(1, (a + b) / (a + 1))]`, where each
#'   term is at most 0.99 of the one before.
#' @param a,b Shapes, finite and above 0, one per `x`.
#' @return A numeric vector of sums, one per `x`.
#' @export
#' @examples
#' # log pbeta(0.3, 200, 20): the series and pbeta() agree
#' x <- 0.3; a <- 200; b <- 20
#' a * log(x) + b * log1p(-x) - log(a) - lbeta(a, b) +
#'   log(beta_power_series(x, a, b))
#' pbeta(x, a, b, log.p = TRUE)
beta_power_series <- function(x, a, b) {
  .Call(`_zarveklaws_beta_power_series`, as.double(x), as.double(a),
        as.double(b))
}
