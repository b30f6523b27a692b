#' zarvek: simulate foraging bouts and functional responses
#'
#' @description
#' A forager spends a bout of total time `T` among `H` prey items. It
#' alternates searching and handling:
#'
#' * **Search.** Each search interval is gamma distributed with shape `k` and
#'   mean \eqn{1 / (a H^q)}{1 / (a H^q)}, so its coefficient of variation is
#'   \eqn{1/\sqrt{k}}{1 / sqrt(k)}; `k = 1` gives exponential intervals, a Poisson stream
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
#' @section Which experiment: three processes:
#' The native engine simulates the setting above: found items stay in place
#' and stay findable, the forager can meet an item it has already found,
#' finds nothing new, and still spends the handling time on it. Most
#' predation experiments are run otherwise, and every function that
#' computes, simulates or fits a law takes `process` (see [process]):
#'
#' | `process` | experiment | count | mean approaches |
#' |---|---|---|---|
#' | `"parasite"` | items stay findable (hosts and parasitoids, patches) | distinct items found, at most `H` | Rogers' random-parasite equation |
#' | `"replacement"` | prey eaten are replaced at once | prey eaten, may exceed `H` | Holling's disc equation |
#' | `"depletion"` | prey eaten are removed | prey eaten, at most `H` | Rogers' random-predator equation |
#'
#' `a` is the rate at which one item is found per unit of searching time
#' (with `q = 1`), `h` the handling time, both in the time unit of `T`.
#' `q = 1` is a type II response; the flexible-exponent form that counts
#' from 0 for type II uses `q - 1`.
#'
#' With `k = 1`, `q = 1` and fixed handling, encounters come at the rate of
#' Holling's (1959) disc equation, \eqn{a H / (1 + a h H)}{a H / (1 + a h H)}
#' per unit time, and the expected number of distinct items found is close
#' to Rogers' \eqn{H (1 - e^{-a T / (1 + a h H)})}{H (1 - exp(-a T / (1 + a h H)))}.
#'
#' @section Type II and type III responses:
#' `q` sets how the encounter rate per item, \eqn{a H^{q-1}}{a H^(q - 1)},
#' changes with density. `q = 1` gives a constant attack rate per item:
#' Holling's type II response, whose proportion of items found falls as
#' density grows. `q > 1` gives an attack rate that grows with density, a
#' type III-like (sigmoid) response whose proportion found first rises;
#' `q = 0` makes the total encounter rate independent of density.
#' [fit_functional_response()] estimates `q` and tests `q = 1`.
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
#' @section What the package offers:
#' [simulate_bouts()] returns the number of distinct items found in each bout;
#' [rfound()] draws the count of any process, and [dfound()], [pfound()]
#' and [qfound()] give its exact distribution.
#' [count_encounters()] runs the same bouts with the same draws but returns the
#' total number of encounters, or `Inf` as soon as that total reaches a cap:
#' it measures the work an engine call would do, with a bound on the work
#' spent measuring it. [functional_response()] sweeps the engine over prey
#' densities; [expected_encounters()], [expected_found()] and [dfound()]
#' give the exact means and distribution; [fit_functional_response()] fits
#' the model to experiments by maximum likelihood.
#'
#' `motor_tamsel()` and `contar_vueltas()` are the same functions as
#' `simulate_bouts()` and `count_encounters()`, under the names of the
#' native routines they call.
#'
#' @references
#' Holling, C. S. (1959). Some characteristics of simple types of predation
#' and parasitism. *The Canadian Entomologist* 91(7), 385--398.
#' \doi{10.4039/Ent91385-7}
#'
#' Rogers, D. (1972). Random search and insect population models.
#' *Journal of Animal Ecology* 41, 369--383. \doi{10.2307/3474}
#'
#' Cox, D. R. (1962). *Renewal Theory*. London: Methuen.
#'
#' @keywords internal
#' @useDynLib zarvek, .registration = TRUE
#' @importFrom Rcpp sourceCpp
#' @importFrom stats anova coef confint fitted formula logLik model.frame nobs
#'   predict profile
#'   residuals simulate vcov
"_PACKAGE"

# The pronoun of ggplot2's data mask, used in autoplot().
utils::globalVariables(".data")
