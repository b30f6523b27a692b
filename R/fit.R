# fit_functional_response(): builds the frame, fits each group, and wires
# the pieces in the fit-*.R files together.

#' Fit the foraging model to a functional-response experiment
#'
#' Estimates the attack rate `a`, the handling time `h` and, if asked, the
#' density exponent `q`, the search-interval shape `k` and the standard
#' deviation `s` of lognormal handling times from counts of
#' distinct items found in bouts of known duration, by maximising the exact
#' likelihood of [dfound()].
#'
#' @param formula `found ~ H` names the column of counts and the column of
#'   densities; `found ~ H | group` fits separate parameters for each level
#'   of a grouping column (a treatment, say).
#' @param data A data frame holding the columns named in `formula`.
#' @param T Duration of the bouts: one positive, finite number, or a numeric
#'   vector with one duration per row of `data`.
#' @param process The experiment that produced the counts (see [process]):
#'   `"parasite"` (items stay findable; the count is distinct items found),
#'   `"replacement"` (prey replaced at once) or `"depletion"` (prey removed
#'   as eaten), or a process object such as `depletion("initial")`.
#' @param fixed A named list of parameters held at given values instead of
#'   estimated, from `a`, `h`, `q`, `k` and `s`. Every parameter not named
#'   here is estimated. The default estimates `a` and `h` of a type II
#'   response (`q = 1`) with exponential search intervals (`k = 1`) and
#'   fixed handling (`s = 0`); leave `s` out to estimate how much handling
#'   times vary.
#' @param start `NULL` to choose starting values from the data, or a named
#'   list of starting values for some or all estimated parameters.
#' @param na.action What to do with rows that have missing values in the
#'   columns used (or in `T`): by default they are dropped, with a message
#'   saying how many.
#'
#' @return An object of class `zarvek_fit`, with methods for [print()],
#'   [summary()], [coef()], [vcov()], [confint()], [logLik()] (and so
#'   [AIC()] and [BIC()]), [nobs()], [fitted()], [predict()],
#'   [residuals()], [simulate()], [anova()], [update()] and [plot()]. It
#'   stores the call, the data used (`data`: columns `found`, `H`, `T` and
#'   `group`), the `fixed` values, the names of the `free` parameters, and
#'   the optimiser's report for each group (`optim`).
#'
#' @details
#' The model is the one [simulate_bouts()] simulates: in each bout of time
#' `T` a forager searches among `H` items, meets them at rate `a * H^q`
#' (gamma intervals of shape `k`), handles each encounter for `h` (or for a
#' lognormal time with mean `h` and standard deviation `s`), and found items
#' stay findable. The likelihood of each
#' count is [dfound()], exact rather than a binomial or normal
#' approximation to a mean curve, so intervals and tests take account of
#' how much handling narrows the spread of counts.
#'
#' `a`, `h`, `k` and `s` are estimated on the log scale and `q` as it is, by
#' [stats::nlminb()]. The standard errors come from the numerically
#' differentiated Hessian (on those scales, carried to the parameters by
#' the delta method); [confint()] gives profile-likelihood intervals by
#' default. Starting values come from inverting the mean curve at each
#' density and a straight-line fit of `h + 1 / (a H^q)`, the time per
#' encounter.
#'
#' Estimating `s` costs more: each likelihood evaluation builds the law of
#' sums of lognormal handling times on a lattice (see [expected_found()]),
#' so a fit takes seconds and each profile interval several more. `s` shows
#' only in the spread of the counts, mostly at densities where handling
#' limits them, so its interval is wide unless the experiment has many
#' replicates there. An estimate of `s` near 0 (fixed handling, the edge of
#' its range) gives a warning saying so.
#'
#' A design must be able to tell the free parameters apart: `a`, `h` and
#' `q` each need a distinct density (or duration) of their own, and `k` and
#' `s`, which shape the spread of counts, need replicates. A design that cannot
#' is refused. Data that push an estimate to the edge of its range (no item
#' ever found, every item always found, or no sign of handling) give a
#' warning, and [summary()] marks the estimate.
#'
#' @references
#' Rogers, D. (1972). Random search and insect population models.
#' *Journal of Animal Ecology* 41, 369--383. \doi{10.2307/3474}
#'
#' Dunn, P. K. and Smyth, G. K. (1996). Randomized quantile residuals.
#' *Journal of Computational and Graphical Statistics* 5, 236--244.
#' \doi{10.1080/10618600.1996.10474708}
#' @seealso [dfound()] for the likelihood; [foraging_trials] for example
#'   data; [confint.zarvek_fit()], [anova.zarvek_fit()] and
#'   [plot.zarvek_fit()].
#' @export
#' @examples
#' control <- subset(foraging_trials, treatment == "control")
#' fit <- fit_functional_response(found ~ H, data = control, T = 24)
#' fit
#' confint(fit)
#'
#' # Is the attack rate constant (type II), or does it grow with density?
#' fit_q <- update(fit, fixed = list(k = 1, s = 0))
#' anova(fit, fit_q)
#'
#' # Do two treatments differ?
#' pooled <- fit_functional_response(found ~ H, foraging_trials, T = 24)
#' apart <- fit_functional_response(found ~ H | treatment, foraging_trials,
#'                                  T = 24)
#' anova(pooled, apart)
#' plot(apart)
#'
#' \donttest{
#' # Do handling times vary? (s estimated; these data have fixed handling)
#' fit_s <- update(fit, fixed = list(q = 1, k = 1))
#' anova(fit, fit_s)
#' }
fit_functional_response <- function(formula, data, T, process = "parasite",
                                    fixed = list(q = 1, k = 1, s = 0),
                                    start = NULL,
                                    na.action = stats::na.omit) {
  call <- match.call()
  user <- sys.call()
  require_T(missing(T), user)
  process <- as_process(process, user)
  columns <- formula_columns(formula, user)
  frame <- fit_frame(columns, data, T, na.action, process, user)
  fixed <- check_fixed(fixed, user)
  free <- setdiff(fit_parameters, names(fixed))
  start <- check_start(start, free, user)

  groups <- if (is.null(frame$group)) list(seq_len(nrow(frame))) else
    split(seq_len(nrow(frame)), frame$group, drop = TRUE)
  labels <- if (is.null(frame$group)) "" else names(groups)
  for (i in seq_along(groups)) {
    check_identifiable(frame[groups[[i]], ], free, labels[i], user)
  }
  fits <- lapply(groups, function(rows) {
    fit_group(frame[rows, ], process, fixed, free, start)
  })
  names(fits) <- labels

  object <- list(
    call = call, formula = formula, columns = columns, data = frame,
    process = process,
    fixed = fixed, free = free, groups = if (is.null(frame$group)) NULL else labels,
    fits = fits, na.action = attr(frame, "na.action")
  )
  object$optim <- lapply(fits, `[[`, "report")
  object$coefficients <- unlist(lapply(fits, function(f) natural(f$theta)))
  names(object$coefficients) <- coef_names(free, object$groups)
  object$loglik <- sum(vapply(fits, `[[`, numeric(1), "loglik"))
  class(object) <- "zarvek_fit"
  warn_fit(object)
  object
}
