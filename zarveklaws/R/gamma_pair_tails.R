#' Both tails of the sum of two gammas of unequal scales
#'
#' `P(X + Y <= x)` (or, with `upper`, `P(X + Y > x)`) on the log scale, for
#' `X` and `Y` independent gammas. With scales `t1 < t2`, `Y` is a gamma of
#' scale `t1` whose shape a negative binomial `J` (size the shape of `Y`,
#' probability `t1 / t2`) raises, so the tail is the mean over `J` of a
#' gamma distribution function on the smaller scale. The terms are summed
#' outward from their peak, each from the last by its ratio, until what the
#' rest could add is below the last digit of the sum, so both tails keep
#' their relative accuracy however far out they lie.
#'
#' @param shape1,shape2 Shapes, above 0.
#' @param scale1,scale2 Scales, at least 0 (a scale of 0 makes that gamma 0),
#'   not both 0.
#' @param x Points at which the tails are taken. The five vectors recycle
#'   from length 1 to a common length.
#' @param upper `FALSE` for `P(X + Y <= x)`, `TRUE` for `P(X + Y > x)`.
#' @param max_terms The most terms one tail may take, from 1 to 1e8: a tail
#'   that would take more (a negative binomial spread over more than about
#'   that many terms) is `NaN`, for the caller to take another way.
#' @return A numeric vector of log probabilities, of the common length.
#' @export
#' @examples
#' # Gamma(2, 1) + Gamma(3, 4) at 10: against integration.
#' exp(gamma_pair_tails(2, 1, 3, 4, 10))
#' integrate(function(u) dgamma(u, 2) * pgamma(10 - u, 3, scale = 4), 0, 10)$value
gamma_pair_tails <- function(shape1, scale1, shape2, scale2, x, upper = FALSE,
                             max_terms = 1e4) {
  .Call(`_zarveklaws_gamma_pair_tails`, as.double(shape1), as.double(scale1),
        as.double(shape2), as.double(scale2), as.double(x), as.logical(upper),
        as.double(max_terms))
}
