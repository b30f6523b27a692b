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

#' Amphipods eating black-fly larvae: a published depletion experiment
#'
#' The functional-response experiment of Paterson et al. (2015): single
#' amphipods of two species, the native *Gammarus duebeni celticus* and
#' the invasive *Gammarus pulex*, each given `density` black-fly
#' (*Simulium*) larvae for 40 hours. Larvae eaten were not replaced, so it
#' is a depletion experiment (`process = "depletion"`, `T = 40` hours).
#' Other treatments of the original study are pooled.
#'
#' The data are those distributed, under the GPL-2, as `gammarus` with the
#' CRAN package frair (version 0.5.203); `data-raw/amphipods.R` in the
#' source repository makes this copy, with columns renamed.
#'
#' @format A data frame with 224 rows (16 bouts at each of 7 densities for
#'   each species) and 3 columns:
#' \describe{
#'   \item{species}{factor, `"G.d.celticus"` (native) or `"G.pulex"`
#'     (invasive).}
#'   \item{density}{number of larvae offered.}
#'   \item{eaten}{number of larvae eaten in the 40 hours.}
#' }
#' @source Paterson, R. A., Dick, J. T. A., Pritchard, D. W., Ennis, M.,
#'   Hatcher, M. J. and Dunn, A. M. (2015). Predicting invasive species
#'   impacts: a community module functional response approach reveals
#'   context dependencies. *Journal of Animal Ecology* 84, 453--463.
#'   \doi{10.1111/1365-2656.12292}
#'
#'   Pritchard, D. W., Paterson, R. A., Bovy, H. C. and Barrios-O'Neill, D.
#'   (2017). frair: an R package for fitting and comparing consumer
#'   functional responses. *Methods in Ecology and Evolution* 8,
#'   1528--1534. \doi{10.1111/2041-210X.12784}
#' @examples
#' aggregate(eaten ~ species + density, amphipods, mean)
#' celticus <- subset(amphipods, species == "G.d.celticus")
#' # One attack rate and one fixed handling time per species does not fit
#' # these animals well: see vignette("predation", package = "zarvek").
#' fit <- suppressWarnings(
#'   fit_functional_response(eaten ~ density, celticus, T = 40,
#'                           process = "depletion"))
#' fit
"amphipods"
