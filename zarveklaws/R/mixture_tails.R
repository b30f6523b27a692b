#' Both tails of the time to the n-th capture, from its mixture law
#'
#' With a search interval after j captures that is gamma with shape `k` and
#' rate `lambda_j`, write each interval as a gamma with shape `k + K_j` on
#' the fastest scale, `K_j` negative binomial with size `k` and probability
#' `p_j = lambda_j / max(lambda)`. The time `S_n` to the n-th
#' capture is then, in units of the fastest scale, a gamma with shape
#' `n k + K_(n)` mixed over the law of `K_(n)`, the sum of the first n
#' `K_j`; with attack rates that vary among bouts (gamma with mean 1 and
#' coefficient of variation `cv`), each gamma distribution function is
#' mixed over the bout's rate. The law of `K_(n)` grows by one recursive
#' filter per whole unit of `k` and capture, and one direct convolution
#' with a negative binomial law of size `k - floor(k)` for the fraction,
#' kept on `0 .. caps[n]`; the mass it leaves out counts toward the upper
#' tail, and each tail is then a sum of positive terms.
#'
#' @param p Probabilities `p_j` in (0, 1], for captures 1, 2, ... (at least
#'   `max(n)` of them).
#' @param k The shape of the search intervals, above 0.
#' @param caps The largest `K` kept after each capture: non-increasing, one
#'   per capture up to `max(n)`.
#' @param n Captures, whole numbers from 1, in any order.
#' @param x Times in units of the fastest scale, one per `n`, at least 0.
#' @param cv Coefficient of variation of the attack rate among bouts (0:
#'   none).
#' @return A list with `lower`, `log P(S_n <= x)`, and `upper`,
#'   `log P(S_n > x)`, one of each per `n`.
#' @export
#' @examples
#' # Two captures at rates 2 and 1 (p = 1, 1/2), one unit of the fastest scale.
#' mixture_tails_gamma(c(1, 0.5), 1, c(400, 400), 1:2, c(1, 1), 0)
mixture_tails_gamma <- function(p, k, caps, n, x, cv) {
  .Call(`_zarveklaws_mixture_tails_gamma`, as.double(p), as.double(k),
        as.double(caps), as.integer(n), as.double(x), as.double(cv))
}
