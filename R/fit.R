# fit_functional_response(): builds the frame and the parameter models
# (fit-frame.R, fit-model.R), fits each component (its objective in
# fit-objective.R, starting values in fit-start.R, optimisation in
# fit-optimise.R, warnings in fit-warnings.R), and
# wires the result into a fitted-model object.

#' Fit the foraging model to a functional-response experiment
#'
#' Estimates the attack rate `a`, the handling time `h` and, if asked, the
#' density exponent `q`, the search-interval shape `k`, the standard
#' deviation `s` of lognormal handling times, and the variation among bouts
#' of the attack rate (`cv_a`) and of the handling time (`cv_h`) from
#' counts of bouts of known
#' duration, by maximising the exact likelihood of [dfound()] under the
#' experiment's process. Each parameter may depend on treatments or
#' covariates.
#'
#' @param formula `found ~ H` names the column of counts and the column of
#'   densities; `found ~ H | group` is short for every estimated parameter
#'   depending on a grouping column (separate parameters for each level of
#'   a treatment, say).
#' @param data A data frame holding the columns named in `formula` and
#'   `parameters`.
#' @param T Duration of the bouts: one positive, finite number, a numeric
#'   vector with one duration per row of `data`, or the bare name of a
#'   column of `data` that holds them (`T = hours`); a column takes
#'   precedence over a variable of the same name.
#' @param process The experiment that produced the counts (see [process]):
#'   `"parasite"` (the default: items stay findable; the count is distinct
#'   items found; a count whose name speaks of prey eaten or killed gets a
#'   note, once a session, that predation experiments want one of the
#'   others),
#'   `"replacement"` (prey replaced at once) or `"depletion"` (prey removed
#'   as eaten), or a process object such as `depletion("initial")`.
#' @param estimate The parameters to estimate, from `a`, `h`, `q`, `k`, `s`,
#'   `cv_a` and `cv_h`; by default `a` and `h`. With lognormal handling
#'   (`s` above 0 or estimated), `cv_h` makes each evaluation of the
#'   likelihood tens of times as costly, and a fit minutes long.
#' @param fixed A named list of values for parameters that are not
#'   estimated. `q`, `k`, `s`, `cv_a` and `cv_h` default to 1, 1, 0, 0 and
#'   0 (a type II response, exponential search intervals, fixed handling,
#'   one attack rate and one handling time for every bout); `a` and `h` have
#'   no default. A parameter both
#'   estimated and fixed is an error.
#' @param parameters `NULL`, or a list of formulas such as `a ~ treatment`
#'   or `h ~ log(mass)`, one per estimated parameter that depends on
#'   columns of `data`: a linear model on the parameter's working scale
#'   (log for `a`, `h`, `k`, `s`, `cv_a` and `cv_h`; as it is for `q`). Factors, continuous
#'   covariates and interactions work as in [lm()]. Parameters without a
#'   formula are constant.
#' @param start `NULL` to choose starting values from the data, or a named
#'   list of starting values for some or all estimated parameters.
#' @param control Settings of the optimiser and profiles, from
#'   [fit_control()].
#' @param na.action What to do with rows that have missing values in the
#'   columns used (or in `T`): by default they are dropped, with a message
#'   saying how many.
#'
#' @return An object of class `zarvek_fit`, with methods for [print()],
#'   [summary()], [coef()], [vcov()], [confint()], [profile()], [logLik()]
#'   (and so [AIC()] and [BIC()]), [nobs()], [fitted()], [predict()],
#'   [residuals()], [simulate()], [anova()], [update()], [refit()],
#'   [model.frame()] and [plot()]. It stores the call, the data used
#'   (`data`: columns `found`, `H`, `T` and, when grouped, `group`), the
#'   `fixed` values, the names of the `free` parameters, their models, and
#'   the optimiser's report for each component (`optim`).
#'
#' @details
#' The model is the one [rfound()] simulates: in each bout of time `T` a
#' forager searches among `H` items, meets them at rate `a * H^q` (gamma
#' intervals of shape `k`), handles each encounter for `h` (or for a
#' lognormal time with mean `h` and standard deviation `s`), and what
#' happens to an item once met is the process's. The likelihood of each
#' count is [dfound()], exact rather than a binomial or normal
#' approximation to a mean curve, so intervals and tests take account of
#' how much handling narrows the spread of counts.
#'
#' **Coefficients.** Each estimated parameter has a model matrix over the
#' rows of `data`, and the coefficients are its columns. A coefficient that
#' alone gives a parameter's value (a constant parameter, or one value per
#' level of a factor without an intercept, as `| group` gives) is reported
#' on the parameter's own scale and named after it: `a`, or `a:warm`.
#' Other coefficients (an intercept and contrasts, slopes on covariates)
#' are reported on the working scale, and named for it:
#' `log(a):(Intercept)`, `log(a):treatmentwarm`, `q:temperature`.
#' [coef()], [vcov()], [confint()] and [summary()] share these names.
#' Coefficients that share no rows are fitted apart (with `| group`, each
#' group by itself), which is faster and gives the same estimates.
#'
#' **Estimation.** The coefficients are estimated on the working scale by
#' [stats::nlminb()], restarted from its own result while that still gains,
#' and the standard errors come from a Hessian by central differences,
#' carried to the reported scale by the delta method. A Hessian that cannot
#' be inverted gives `NA` standard errors and a warning naming the
#' coefficients the data leave flat. [confint()] gives profile-likelihood
#' intervals by default, computed once and kept in the fit. Starting values
#' come from inverting the mean curve at each density and a straight-line
#' fit of the time per encounter, for each group of rows that share their
#' parameters. Where `s`, `cv_a` or `cv_h` is estimated, the other coefficients are
#' first fitted with that spread near 0; a spread whose data show none
#' (the likelihood falls at each of three trial values up to its starting
#' value) starts there, so a fit whose estimate is about 0 does not walk
#' its logarithm down step by step.
#'
#' Estimating `s` costs more: each likelihood evaluation builds the law of
#' sums of lognormal handling times on a lattice (see [expected_found()]),
#' so a fit takes seconds and each profile interval several more. `s` shows
#' only in the spread of the counts, mostly at densities where handling
#' limits them, so its interval is wide unless the experiment has many
#' replicates there. An estimate of `s` near 0 (fixed handling, the edge of
#' its range) gives a warning saying so.
#'
#' **Foragers that differ.** Real animals differ, and counts then vary
#' more than one attack rate allows: intervals that trust the law of a
#' single rate are too narrow, and a test of `q = 1` rejects too often.
#' [check_fit()] tests the spread of the counts against the fitted law
#' (`print()` and `summary()` report it); estimating `cv_a` (foragers that
#' search at different rates) or `cv_h` (foragers that handle at different
#' speeds) puts the variation in the model (see [dfound()]), [anova()]
#' tests `cv_a = 0` or `cv_h = 0` on the edge of its range, and
#' [check_fit()] says which of the two the counts follow. With fixed
#' handling the same for every bout, no bout can hold more than 1 + T/h
#' encounters, so one fast forager bounds `h`: `summary()` reports the
#' count closest to that bound.
#'
#' A design must be able to tell the coefficients apart: `a`, `h` and `q`
#' each need a distinct density (or duration) of their own, and `k`, `s`,
#' `cv_a` and `cv_h`, which shape the spread of counts, need replicates. A design that
#' cannot is refused. Data that push an estimate to the edge of its range
#' (no item ever found, every item always found, or no sign of handling)
#' give a warning, and [summary()] marks the estimate.
#'
#' @references
#' Rogers, D. (1972). Random search and insect population models.
#' *Journal of Animal Ecology* 41, 369--383. \doi{10.2307/3474}
#'
#' Bolker, B. M. (2008). *Ecological Models and Data in R*. Princeton
#' University Press. (Parameter models, as in bbmle's `mle2()`.)
#' @seealso [dfound()] for the likelihood; [foraging_trials] and
#'   [amphipods] for example data; [confint.zarvek_fit()],
#'   [anova.zarvek_fit()] and [plot.zarvek_fit()].
#' @export
#' @examples
#' control <- subset(foraging_trials, treatment == "control")
#' fit <- fit_functional_response(found ~ H, data = control, T = 24)
#' fit
#' confint(fit)
#'
#' # Is the attack rate constant (type II), or does it grow with density?
#' fit_q <- update(fit, estimate = c("a", "h", "q"))
#' anova(fit, fit_q)
#'
#' # Do two treatments differ, and in which parameter?
#' pooled <- fit_functional_response(found ~ H, foraging_trials, T = 24)
#' by_a <- update(pooled, parameters = list(a ~ treatment))
#' apart <- fit_functional_response(found ~ H | treatment, foraging_trials,
#'                                  T = 24)
#' anova(pooled, by_a, apart)
#' plot(apart)
#'
#' \donttest{
#' # Do handling times vary? (s estimated; these data have fixed handling)
#' fit_s <- update(fit, estimate = c("a", "h", "s"))
#' anova(fit, fit_s)
#' }
fit_functional_response <- function(formula, data, T, process = "parasite",
                                    estimate = c("a", "h"), fixed = list(),
                                    parameters = NULL, start = NULL,
                                    control = fit_control(),
                                    na.action = stats::na.omit) {
  call <- match.call()
  user <- sys.call()
  require_T(missing(T), user)
  T <- duration_argument(substitute(T), data, parent.frame(), user)
  spec <- fit_spec(formula, data, T, process, estimate, fixed, parameters,
                   start, control, na.action, user)
  if (missing(process)) hint_predation(spec$columns[["found"]])
  fit_from_spec(spec, call)
}

# The default process is items that stay findable. A count named as prey
# eaten or killed suggests a predation experiment, which the default
# describes only when every prey is replaced at once: say so, once a
# session.
hint_predation <- function(count) {
  eaten <- "eat|kill|consum|prey|capt|predat|attack|dead|mort"
  if (!grepl(eaten, count, ignore.case = TRUE) || isTRUE(hints$predation)) {
    return(invisible())
  }
  hints$predation <- TRUE
  message(sprintf(paste0(
    "Fitting with the default process = \"parasite\" (items stay findable and ",
    "the count is distinct items met). If `%s` counts prey eaten, give ",
    "process = \"depletion\" (eaten prey not replaced) or \"replacement\" ",
    "(replaced at once). This note is shown once per session."), count))
}

hints <- new.env(parent = emptyenv())

# `T` as given, where a bare name is looked up first among the columns of
# `data` (`T = hours`), as the formula's names are.
duration_argument <- function(expr, data, env, call) {
  where <- if (is.data.frame(data)) data else NULL
  recover_errors(eval(expr, where, env), function(e) {
    abort(sprintf(paste("`T` must be a number, one number per row of `data`,",
                        "or the name of a column of `data`: %s"),
                  conditionMessage(e)), call)
  })
}

# Everything about a fit but its estimates: the checked frame, what is
# estimated and fixed, the parameter models and the fit's layout.
fit_spec <- function(formula, data, T, process, estimate, fixed, parameters,
                     start, control, na.action, call) {
  process <- as_process(process, call)
  columns <- formula_columns(formula, call)
  settings <- check_estimate(estimate, fixed, call)
  free <- settings$free
  models <- parameter_formulas(parameters, free, !is.na(columns["group"]), call)
  covariates <- model_variables(models)
  if (is.data.frame(data)) {
    unknown <- setdiff(covariates, names(data))
    if (length(unknown)) {
      abort(sprintf("column `%s` named in `parameters` is not in `data`.",
                    unknown[1L]), call)
    }
  }
  frame <- fit_frame(columns, data, T, na.action, process, call, covariates)
  matrices <- build_models(models, frame, call)
  layout <- model_layout(matrices)
  spec <- list(formula = formula, columns = columns, frame = frame,
               process = process, fixed = settings$fixed, free = free,
               parameters = models, models = matrices, layout = layout,
               start = check_start(start, free, call),
               control = check_control(control, call),
               groups = if (is.null(frame$group)) NULL else levels(frame$group))
  spec$component_labels <- component_labels(spec)
  check_identifiable(spec, call)
  spec
}

# A group's name for a component that covers exactly one group of a
# `| group` fit; "" otherwise.
component_labels <- function(spec) {
  components <- sort(unique(spec$layout$coefs$component))
  vapply(components, function(c) {
    if (is.null(spec$groups)) return("")
    rows <- which(spec$layout$component_of_row == c)
    level <- unique(as.character(spec$frame$group[rows]))
    if (length(level) == 1L && all(vapply(spec$models, `[[`, logical(1), "group"))) {
      level
    } else ""
  }, character(1))
}

# Refuses a design that cannot tell a component's coefficients apart.
check_identifiable <- function(spec, call) {
  coefs <- spec$layout$coefs
  frame <- spec$frame
  for (c in sort(unique(coefs$component))) {
    label <- spec$component_labels[c]
    where <- if (nzchar(label)) sprintf(" in group \"%s\"", label) else ""
    own <- coefs[coefs$component == c, ]
    shown <- function(at) {
      if (all(own$natural[at])) unique(own$parameter[at]) else own$name[at]
    }
    rows <- which(spec$layout$component_of_row == c)
    cells <- data.frame(H = frame$H, T = frame$T,
                        g = spec$layout$cgroup)[rows, , drop = FALSE]
    curve <- which(own$parameter %in% c("a", "h", "q"))
    points <- nrow(unique(cells))
    if (points < length(curve)) {
      # Where the parameter models split the rows, a density counts once
      # in each of their groups.
      what <- if (length(unique(cells$g)) > 1L) {
        sprintf("%d distinct pair%s of density and parameter group", points,
                if (points == 1L) "" else "s")
      } else {
        sprintf("%d distinct densit%s", points, if (points == 1L) "y" else "ies")
      }
      abort(sprintf(paste0(
        "cannot estimate %s from %s%s: each of them needs ",
        "its own density (or duration). Add densities, or hold some of them ",
        "in `fixed`."), paste(shown(curve), collapse = ", "), what, where), call)
    }
    spread <- which(own$parameter %in% c("k", spread_parameters))
    if (length(spread) && !anyDuplicated(cells)) {
      abort(sprintf(paste0(
        "cannot estimate %s without replicates%s: the shape of search ",
        "intervals, the spread of handling times and variation among bouts ",
        "show only in the spread of counts at one density."),
        paste(unique(own$parameter[spread]), collapse = " and "), where), call)
    }
  }
}

# What a fit keeps of its spec, and so what refit() takes back from it.
spec_fields <- c("formula", "columns", "process", "fixed", "free", "parameters",
                 "models", "layout", "groups", "component_labels", "start",
                 "control")

# Fits every component of a spec and builds the fitted-model object.
fit_from_spec <- function(spec, call) {
  components <- lapply(seq_along(spec$component_labels), fit_component,
                       spec = spec)
  coefs <- spec$layout$coefs
  theta <- numeric(nrow(coefs))
  names(theta) <- coefs$name
  for (f in components) theta[f$coefs] <- f$theta
  object <- c(spec[spec_fields],
              list(call = call, data = spec$frame,
                   na.action = attr(spec$frame, "na.action"),
                   components = components, theta = theta))
  object$coefficients <- reported(theta, coefs)
  object$optim <- lapply(components, `[[`, "report")
  object$loglik <- sum(vapply(components, `[[`, numeric(1), "loglik"))
  # Profiles and intervals, computed once on request and kept here.
  object$cache <- new.env(parent = emptyenv())
  class(object) <- "zarvek_fit"
  warn_fit(object)
  warn_flat(object)
  object
}

# Working-scale coefficients on the scale they are reported on.
reported <- function(theta, coefs) {
  out <- theta
  back <- coefs$natural & log_scale[coefs$parameter]
  out[back] <- exp(theta[back])
  out
}

#' Refit a functional response to new counts
#'
#' Fits the model of `object` again to new counts of the same bouts
#' (densities, durations, groups and covariates unchanged), without parsing
#' and checking the formula and data again: what parametric bootstraps and
#' design studies do many times.
#'
#' @param object A `zarvek_fit` from [fit_functional_response()].
#' @param newresp The new counts, one per observation of the fit.
#' @param ... Unused.
#' @return A `zarvek_fit`.
#' @export
#' @examples
#' fit <- fit_functional_response(found ~ H,
#'   subset(foraging_trials, treatment == "control"), T = 24)
#' again <- refit(fit, simulate(fit, seed = 1)[[1]])
#' rbind(coef(fit), coef(again))
refit <- function(object, newresp, ...) UseMethod("refit")

#' @rdname refit
#' @export
refit.zarvek_fit <- function(object, newresp, ...) {
  call <- sys.call()
  frame <- object$data
  if (!is.numeric(newresp) || length(newresp) != nrow(frame) ||
      anyNA(newresp) || any(newresp < 0 | newresp != trunc(newresp))) {
    abort(sprintf("`newresp` must hold %d whole numbers >= 0, one per observation.",
                  nrow(frame)), call)
  }
  if (object$process$at_most_H && any(newresp > frame$H)) {
    abort(sprintf("`newresp` exceeds the density, which the %s process cannot produce.",
                  object$process$name), call)
  }
  frame$found <- as.integer(newresp)
  spec <- object[spec_fields]
  spec$frame <- frame
  out <- fit_from_spec(spec, object$call)
  out
}
