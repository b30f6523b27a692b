#' A truncation point of negative binomial tails
#'
#' A whole point `s` such that `P(M >= s) <= exp(log_p)` for `M` negative
#' binomial with size `size` and mean `mu`, from the Chernoff bound of the
#' tail: a little past the exact quantile (the bound exceeds the tail by a
#' factor of order `sqrt(s)`), never short of it, and in closed form where
#' [stats::qnbinom()] searches through [stats::pbeta()], whose far tails
#' underflow.
#'
#' @param log_p The tail's mass on the log scale, below 0.
#' @param size Sizes, above 0: one, or one per `mu`.
#' @param mu Means, at least 0 (0 gives 0, `Inf` gives `Inf`).
#' @return A numeric vector of whole numbers, one per `mu`.
#' @export
#' @examples
#' nbinom_tail_bound(-800, 2.5, c(1, 10, 100))
#' qnbinom(-800, 2.5, mu = c(1, 10, 100), lower.tail = FALSE, log.p = TRUE)
nbinom_tail_bound <- function(log_p, size, mu) {
  .Call(`_zarveklaws_nbinom_tail_bound`, as.double(log_p), as.double(size),
        as.double(mu))
}
