#' Simulated functional-response experiment with two treatments
#'
#' A small example experiment, *simulated* with [simulate_bouts()] (see
#' `data-raw/foraging_trials.R` in the source repository): so that the
#' examples and vignettes run offline, and so that fits can be judged
#' against known true values. It is not field or laboratory data.
#'
#' Each bout lasts `T = 24` time units, with 10 replicate bouts at each of
#' the densities 2, 5, 10, 20, 40 and 80, under fixed handling, exponential
#' search intervals (`k = 1`) and a type II response (`q = 1`). The true
#' parameters are `a = 0.05`, `h = 0.5` for `"control"` and `a = 0.08`,
#' `h = 0.35` for `"warm"`.
#'
#' @format A data frame with 120 rows and 3 columns:
#' \describe{
#'   \item{treatment}{factor with levels `"control"` and `"warm"`.}
#'   \item{H}{number of prey items offered (density).}
#'   \item{found}{number of distinct items found in the bout.}
#' }
#' @examples
#' head(foraging_trials)
#' aggregate(found ~ treatment + H, foraging_trials, mean)
"foraging_trials"
