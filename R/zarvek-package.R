#' zarvek: simulate foraging bouts and functional responses
#'
#' @description
#' A forager spends a bout of total time `T` among `H` prey items. It
#' alternates searching and handling:
#'
#' * **Search.** Each search interval is gamma distributed with shape `k` and
#'   mean \eqn{1 / (a H^q)}, so its coefficient of variation is
#'   \eqn{1/\sqrt{k}}; `k = 1` gives exponential intervals, a Poisson stream
#'   of encounters. `a` is the attack rate, and `q` says how the encounter
#'   rate scales with density: `q = 1` is the classical mass-action case,
#'   `q = 0` makes it independent of `H`.
#' * **Encounter.** Each search that ends within the bout meets one of the
#'   `H` items, chosen uniformly at random. An item counts as *found* the
#'   first time it is met; meeting it again finds nothing new but still costs
#'   handling time. A search that would overshoot `T` ends the bout.
#' * **Handling.** Each encounter is followed by a handling time: exactly `h`
#'   when `s = 0`, otherwise lognormal with mean `h` and standard deviation
#'   `s`. A bout whose clock reaches `T` during handling ends there.
#' * Optionally (`stop_when_all_found = TRUE`) a bout ends as soon as every
#'   item has been found.
#'
#' With `k = 1`, `q = 1`, fixed handling and unlimited prey this is
#' Holling's type II "disc" model, whose expected intake is
#' \eqn{a H T / (1 + a h H)} per bout for large `T`. Because items here are
#' depleted (only distinct items count), the simulated response saturates at
#' `H` as well.
#'
#' @section Reproducibility:
#' Every random number comes from R's own generator (`rgamma()`,
#' `runif()` and `rnorm()` internally), in a fixed order: per encounter one
#' gamma draw for the search, one uniform draw for the item, and, with
#' lognormal handling, one normal draw for the handling time. So
#' `set.seed()` reproduces any result exactly, whatever the compiler or the
#' platform's number of cores, and `.Random.seed` moves on exactly as it
#' would have after the same draws made in R.
#'
#' @section Engine and counter:
#' [simulate_bouts()] returns the number of distinct items found in each bout.
#' [count_encounters()] runs the same bouts with the same draws but returns the
#' total number of encounters, or `Inf` as soon as that total reaches a cap:
#' it measures the work an engine call would do, with a bound on the work
#' spent measuring it. [functional_response()] sweeps the engine over prey
#' densities, and [expected_encounters()] and [expected_found()] give the
#' exact means for fixed handling.
#'
#' @references
#' Holling, C. S. (1959). Some characteristics of simple types of predation
#' and parasitism. *The Canadian Entomologist* 91(7), 385--398.
#' \doi{10.4039/Ent91385-7}
#'
#' Cox, D. R. (1962). *Renewal Theory*. London: Methuen.
#'
#' @keywords internal
#' @useDynLib zarvek, .registration = TRUE
#' @importFrom Rcpp sourceCpp
#' @importFrom stats anova coef confint fitted formula logLik nobs predict
#'   residuals simulate vcov
"_PACKAGE"
