# Confidence intervals of a fit (Wald, profile likelihood, parametric
# bootstrap) and its profile object, computed once and kept in the fit.

#' Confidence intervals for a fitted functional response
#'
#' Profile-likelihood intervals (the default) invert the likelihood-ratio
#' test: a coefficient's interval holds the values it could be held at
#' without lowering the maximised log-likelihood by more than
#' `qchisq(level, 1) / 2`, the other coefficients re-estimated at each.
#' Wald intervals are faster: estimate plus or minus a normal quantile times
#' the standard error, on the working scale (log for `a`, `h`, `k` and `s`)
#' and carried back, so they stay positive. Bootstrap intervals refit the
#' model to `nsim` data sets simulated from the fit and take the percentiles
#' of the estimates.
#'
#' Profile intervals are computed once and kept in the fit, so a second call
#' (or [summary()]) returns at once. If a profile meets a higher likelihood
#' than the fit's, the optimiser had stopped short: the component is refitted
#' from there, a warning says so, and the intervals (and [summary()]) are
#' those of the better maximum.
#'
#' @param object A `zarvek_fit` from [fit_functional_response()].
#' @param parm Names or indices of coefficients; all by default.
#' @param level Confidence level.
#' @param method `"profile"`, `"wald"` or `"boot"`.
#' @param nsim Number of simulated data sets for `method = "boot"`.
#' @param parallel For `method = "boot"`: refit in parallel on the workers
#'   of the current [future::plan()] through future.apply. The data sets
#'   are drawn beforehand from R's generator in this session, so a seed set
#'   with [set.seed()] gives the same intervals whatever the plan.
#' @param progress For `method = "boot"`: report progress through the
#'   progressr package.
#' @param ... Unused.
#' @return A matrix with a row per coefficient and columns for the lower and
#'   upper limits. A limit the data do not bound is the edge of the
#'   coefficient's range (0 or `Inf` for `a`, `h`, `k` and `s`; `-Inf` or
#'   `Inf` on the working scale), and [summary()] notes it; a Wald limit
#'   without a standard error is `NA`. Bootstrap intervals carry the number
#'   of refits that succeeded in the attribute `"nsim"`.
#' @export
#' @examples
#' fit <- fit_functional_response(found ~ H,
#'   subset(foraging_trials, treatment == "control"), T = 24)
#' confint(fit)
#' confint(fit, method = "wald")
#' \donttest{
#' set.seed(1)
#' confint(fit, method = "boot", nsim = 99, progress = FALSE)
#' }
confint.zarvek_fit <- function(object, parm, level = 0.95,
                               method = c("profile", "wald", "boot"),
                               nsim = 999, parallel = FALSE,
                               progress = interactive(), ...) {
  call <- sys.call()
  method <- match.arg(method)
  level <- check_level(level, call)
  index <- coefficient_index(object, parm, call, missing(parm))
  coefs <- object$layout$coefs
  limits <- switch(method,
    wald = {
      object <- settled(object)
      se <- sqrt(diag(vcov_working(object)))
      z <- stats::qnorm((1 + level) / 2)
      cbind(object$theta - z * se, object$theta + z * se)[index, , drop = FALSE]
    },
    profile = t(vapply(index, function(i) profile_limits(object, i, level, call),
                       numeric(2))),
    boot = boot_limits(object, index, level, nsim, parallel, progress, call)
  )
  out <- limits
  back <- coefs$natural[index] & log_scale[coefs$parameter[index]]
  out[back, ] <- exp(limits[back, ])
  pct <- paste(format(100 * c(1 - level, 1 + level) / 2, trim = TRUE,
                      scientific = FALSE, digits = 3), "%")
  dimnames(out) <- list(coefs$name[index], pct)
  if (method == "boot") attr(out, "nsim") <- attr(limits, "nsim")
  out
}

# Indices of the coefficients that `parm` names (all of them if missing).
coefficient_index <- function(object, parm, call, all = FALSE) {
  names_all <- names(object$coefficients)
  if (all) return(seq_along(names_all))
  if (is.numeric(parm)) parm <- names_all[parm]
  if (!is.character(parm) || anyNA(parm) || !all(parm %in% names_all)) {
    abort(sprintf("`parm` must name estimated coefficients (%s).",
                  paste(names_all, collapse = ", ")), call)
  }
  match(parm, names_all)
}

# The component fit that profiles use: the fit's own, or the better one a
# profile found.
profile_component <- function(object, c) {
  better <- object$cache$components[[as.character(c)]]
  f <- if (is.null(better)) object$components[[c]] else better
  f$escapes <- spread_escapes(object, c, f)
  f$floors <- handling_escapes(object, f)
  f$lifts <- handling_escapes(object, f, off_plateau = TRUE)
  # An attack rate whose curvature at the estimate is slight (a standard
  # error above 10 on its logarithm) may sit on the plateau of its
  # logarithm far up, where search is so quick that the counts no longer
  # show it; with another coefficient held away from its estimate the best
  # attack rate can lie far lower, beyond a valley that no inner fit
  # started on the plateau crosses (a handling time's profile read a
  # deviance of 4.8 where it was 0.02, and its lower limit fell short).
  coefs <- object$layout$coefs[f$coefs, , drop = FALSE]
  curvature <- diag(f$hessian)
  f$attack_rates <- coefs$natural & coefs$parameter == "a"
  f$ceilings <- f$attack_rates & !(is.finite(curvature) & curvature >= 0.01)
  f
}

# For each coefficient of component f that is a spread (s, cv_a, cv_h, fitted
# as its logarithm), a hundredth of its natural unit on the working scale;
# NA for the others. A spread near 0 lies on a plateau of its logarithm,
# where the gradient vanishes: an inner fit that reaches it stays, even
# where, with the coefficient profiled moved, a small spread fits better
# (twice the log-likelihood 0.06 higher at a limit in one data set). From
# there a profile's inner fit looks once at this value.
spread_escapes <- function(object, c, f) {
  coefs <- object$layout$coefs[f$coefs, , drop = FALSE]
  out <- rep(NA_real_, nrow(coefs))
  for (i in which(coefs$natural & coefs$parameter %in% spread_parameters)) {
    out[i] <- log(spread_unit(object, coefs$parameter[i], c, f) / 100)
  }
  out
}

# For the handling time h of component f (fitted as its logarithm, without
# covariates), a hundredth of the handling time that would fill the bout
# of the largest count (T / found), on the working scale; NA otherwise. A
# handling time near 0 lies on a plateau of its logarithm as a spread
# does, and a profile's inner fits that reach it stay there where, with
# the coefficient profiled moved, a handling time above 0 fits better (an
# attack rate's upper limit read where the deviance was 3.1): an inner
# solution far below this value looks once at it. With `off_plateau`, the
# same for an estimate of h off its plateau (and NA where it is on it).
handling_escapes <- function(object, f, off_plateau = FALSE) {
  coefs <- object$layout$coefs[f$coefs, , drop = FALSE]
  out <- rep(NA_real_, nrow(coefs))
  rows <- object$data[f$rows, , drop = FALSE]
  busiest <- max(rows$found / rows$T)
  if (!(busiest > 0) || !is.finite(busiest)) return(out)
  escape <- log(1 / busiest / 100)
  # (only where the estimate itself lies on that plateau: elsewhere the
  # inner fits start off it, and a lift there can lead the next points
  # into a valley other than the one their best values lie in; those that
  # reach it all the same look once at this value, without leading the
  # next points there: see `lifts` in profile_deviance())
  on <- f$theta < escape - log(10)
  if (off_plateau) on <- !on
  at <- which(coefs$natural & coefs$parameter == "h" & on)
  out[at] <- escape
  out
}

# The fit as it stands: once a profile has found a higher maximum than the
# optimiser's, every method (coef(), vcov(), logLik(), summary(), fitted(),
# check_fit(), plot(), ...) describes that maximum, so they never disagree.
settled <- function(object) {
  better <- object$cache$components
  if (!length(better)) return(object)
  for (c in names(better)) object$components[[as.integer(c)]] <- better[[c]]
  for (f in object$components) object$theta[f$coefs] <- f$theta
  object$coefficients <- reported(object$theta, object$layout$coefs)
  object$loglik <- sum(vapply(object$components, `[[`, numeric(1), "loglik"))
  object$optim <- lapply(object$components, `[[`, "report")
  object
}

# Both ends of the profile interval of coefficient i at `level`, on the
# working scale, from the fit's cache when already computed.
profile_limits <- function(object, i, level, call = NULL) {
  key <- paste(format(level, digits = 15), object$layout$coefs$name[i])
  known <- object$cache$limits[[key]]
  if (!is.null(known)) return(known)
  coefs <- object$layout$coefs
  c <- coefs$component[i]
  # Spreads (s, cv_a) are often estimated at about 0, where their profile
  # is flat in the logarithm that is their working scale: their natural
  # unit (1 for cv_a; for s, the handling time it spreads) guides the
  # search there.
  spread <- if (coefs$natural[i] && coefs$parameter[i] %in% spread_parameters) {
    spread_unit(object, coefs$parameter[i], c)
  } else {
    0
  }
  # The same for a handling time: its lower bound is 0.
  floor_first <- coefs$natural[i] && coefs$parameter[i] %in% c(spread_parameters, "h")
  critical <- stats::qchisq(level, 1)
  # A better maximum met on the way is refitted from, a few times at most;
  # after that (or when the refit gains nothing) the profile goes on
  # without looking.
  for (attempt in 1:4) {
    f <- profile_component(object, c)
    j <- match(i, f$coefs)
    watch <- attempt < 4
    found <- tryCatch(
      c(profile_limit(f, j, -1, critical, object$control, watch, spread,
                      floor_first),
        profile_limit(f, j, 1, critical, object$control, watch, spread)),
      zarvek_better_fit = function(better) better)
    if (!inherits(found, "zarvek_better_fit")) break
    if (!improve_component(object, c, found$theta, call)) {
      found <- c(profile_limit(f, j, -1, critical, object$control, FALSE, spread,
                               floor_first),
                 profile_limit(f, j, 1, critical, object$control, FALSE, spread))
      break
    }
  }
  if (is.null(object$cache$limits)) object$cache$limits <- list()
  object$cache$limits[[key]] <- found
  found
}

# Refits component c from a point where a profile met a higher likelihood
# than the fit's, keeps the result for later profiles and summaries, and
# says so. Returns whether it found a better maximum.
improve_component <- function(object, c, theta, call) {
  old <- profile_component(object, c)
  f <- old
  settings <- nlminb_settings(object$control)
  theta <- pmin(pmax(theta, f$lower), f$upper)
  opt <- stats::nlminb(theta, f$nll, lower = f$lower, upper = f$upper,
                       control = settings)
  # The point itself, where the optimiser wanders off to worse values.
  at_point <- f$nll(theta)
  if (!is.finite(opt$objective) || opt$objective > at_point) {
    opt <- list(par = theta, objective = at_point, convergence = 0L,
                message = "a profile's point, where the refit gained nothing",
                iterations = 0L, evaluations = c("function" = 1L, gradient = 0L))
  }
  if (!is.finite(opt$objective) || -opt$objective <= old$loglik) return(FALSE)
  f$theta <- stats::setNames(opt$par, names(old$theta))
  f$loglik <- -opt$objective
  f$hessian <- safe_hessian(f$nll, f$theta, object$control$hessian_step)
  attr(f$hessian, "gradient") <- NULL
  edges <- component_edges(f$nll, f$theta, opt$objective, f$lower, f$upper,
                           f$hessian, object$layout$coefs[f$coefs, ])
  f$boundary <- edges$boundary
  f$at_zero <- edges$at_zero
  f$report <- list(convergence = opt$convergence, message = opt$message,
                   iterations = opt$iterations, evaluations = opt$evaluations,
                   start = f$report$start)
  if (is.null(object$cache$components)) object$cache$components <- list()
  object$cache$components[[as.character(c)]] <- f
  # What was computed from the old maximum is computed again.
  object$cache$limits <- NULL
  object$cache$profiles <- NULL
  object$cache$check <- NULL
  warning(sprintf(paste0(
    "a profile found a log-likelihood %.4g higher than the fit's: the ",
    "optimiser had stopped short of the maximum. The fit now stands at the ",
    "better maximum, %s, for every method (coef(), vcov(), logLik(), ",
    "summary(), ...)."),
    f$loglik - old$loglik,
    paste(sprintf("%s = %.5g", names(f$theta), reported(f$theta,
      object$layout$coefs[f$coefs, ])), collapse = ", ")), call. = FALSE)
  TRUE
}

# The natural unit of a spread in component c: 1 for the coefficients of
# variation cv_a and cv_h; for s, the median handling time of the component's rows
# at the estimate.
spread_unit <- function(object, parameter, c, f = profile_component(object, c)) {
  if (parameter != "s") return(1)
  h <- stats::median(row_parameters(object, object$data)$h[f$rows])
  if (is.finite(h) && h > 0) h else 1
}

# One end (direction -1 or 1) of the profile-likelihood interval of
# coefficient j of a component fit, on the working scale: where the profile
# deviance reaches `critical`. A `spread` above 0 says the coefficient is
# the log of s, cv_a or cv_h, and gives that spread's natural unit;
# `floor_first` says the coefficient is the log of h or of a spread, whose
# lower limit may well be 0.
profile_limit <- function(fit, j, direction, critical, control, watch = TRUE,
                          spread = 0, floor_first = spread > 0) {
  theta <- fit$theta
  # A handling time or spread whose lower bound fits as well as the
  # estimate (within a deviance of 2e-4, at_lower_bound()) has a profile
  # that never reaches the critical value below it.
  if (direction < 0 && names(theta)[j] %in% fit$at_zero) return(-Inf)
  deviance <- profile_deviance(fit, j, control, watch, critical)
  edge <- if (direction > 0) fit$upper[[j]] else fit$lower[[j]]
  reach <- abs(edge - theta[[j]])
  # The signed root of the profile deviance is close to linear in the
  # coefficient, so secant steps from the Wald limit find the end in a few
  # profile points; bisection on a bracket is the fallback.
  z <- sqrt(critical)
  tol <- control$profile_tol
  # Each profile point is a fit of the other coefficients: the points met
  # again (the bracket search and uniroot() revisit the secant's) are
  # looked up, not refitted.
  met <- numeric(0)
  gaps <- numeric(0)
  impossible <- logical(0)
  gap <- function(t, sign_only = FALSE) {
    known <- match(t, met)
    if (!is.na(known)) return(gaps[known])
    value <- deviance(theta[[j]] + direction * t, sign_only)
    met <<- c(met, t)
    impossible <<- c(impossible, !is.finite(value))
    # Impossible values lie outside any interval.
    if (!is.finite(value)) value <- 1e12
    gaps <<- c(gaps, sqrt(max(value, 0)) - z)
    gaps[length(gaps)]
  }
  v <- profile_covariance(fit, j)
  se <- if (is.null(v)) NA_real_ else sqrt(v[j, j])
  step <- if (is.finite(se) && se > 0) min(z * se, reach) else min(0.5, reach)
  if (!(step > 0)) return(theta[[j]])
  # A spread or handling time whose Wald interval reaches down to 0
  # (z se > 1 on its logarithm) most often has no lower limit: the deviance
  # at its lower bound says so in one inner fit, where walking down the
  # flat logarithm takes several. Where it has one, that point bounds the
  # bracket below.
  if (floor_first && direction < 0 && is.finite(se) && z * se > 1 && gap(reach) < 0) {
    return(-Inf)
  }
  # A spread estimated near 0 has a profile flat in its logarithm, so
  # the Wald step reaches the edge (40 times the starting value), or at
  # least past a factor of e, where the profile is far from the Wald
  # parabola (a step to 9 times a small cv_a overshot the limit's deviance
  # five-fold, at many times the cost of a point near it): the upper
  # limit is then sought in the spread's own value x, in which the signed
  # root rises steadily from the estimate (about in proportion, the
  # likelihood depending on x^2), so that secant steps close in on it in a
  # few points where the logarithm takes ten. They start from a twentieth
  # of the spread's natural unit (a coefficient of variation of 0.05, a
  # handling time's standard deviation a twentieth of its mean) and go no
  # farther than one unit before the bracket takes over: where handling or
  # attack rates spread widely, each point costs several times as much.
  # (So does a spread whose curvature there is too small to give a
  # standard error at all.)
  flat <- spread > 0 && direction > 0 && theta[[j]] < log(spread) &&
    (step >= reach || step > 1 || !(is.finite(se) && se > 0))
  if (flat) {
    to_x <- function(t) exp(theta[[j]] + t)
    to_t <- function(x) log(x) - theta[[j]]
    # (from twice the estimate where that is farther, so the first point
    # lies above the estimate)
    step <- min(to_t(min(max(spread / 20, 2 * to_x(0)), spread)), reach)
    farthest <- min(to_t(spread), reach)
  } else {
    to_x <- to_t <- identity
    farthest <- reach
  }
  if (!(step > 0)) return(theta[[j]])
  # The secant runs in x (the coefficient itself where not flat). From the
  # third point on, the parabola through the last three points (x as a
  # function of the gap) corrects it, where the signed root bends (as in
  # the logarithm of a handling time near its lower limit, where the
  # secant's steps fall short one after another); the correction is taken
  # only where it moves the secant's point by less than the secant's own
  # step.
  t00 <- NA
  g00 <- NA
  t0 <- 0
  g0 <- -z
  t1 <- step
  g1 <- gap(t1)
  for (i in seq_len(8L)) {
    # (a secant through an impossible point creeps; the bracket below halves)
    if (abs(g1) < tol || impossible[match(t1, met)]) break
    x2 <- to_x(t1) - g1 * (to_x(t1) - to_x(t0)) / (g1 - g0)
    if (is.finite(t00) && is.finite(x2)) {
      xs <- to_x(c(t00, t0, t1))
      gs <- c(g00, g0, g1)
      if (!anyDuplicated(gs)) {
        x3 <- xs[1L] * gs[2L] * gs[3L] / ((gs[1L] - gs[2L]) * (gs[1L] - gs[3L])) +
          xs[2L] * gs[1L] * gs[3L] / ((gs[2L] - gs[1L]) * (gs[2L] - gs[3L])) +
          xs[3L] * gs[1L] * gs[2L] / ((gs[3L] - gs[1L]) * (gs[3L] - gs[2L]))
        if (is.finite(x3) && abs(x3 - x2) < abs(x2 - xs[3L])) x2 <- x3
      }
    }
    t2 <- if (is.finite(x2) && x2 > to_x(0)) to_t(x2) else NA
    if (flat && is.finite(t2) && t2 > farthest && t1 < farthest) t2 <- farthest
    if (!is.finite(t2) || t2 <= 0 || t2 > farthest) break
    t00 <- t0
    g00 <- g0
    t0 <- t1
    g0 <- g1
    t1 <- t2
    g1 <- gap(t1)
  }
  if (abs(g1) < tol) return(theta[[j]] + direction * t1)
  # The bracket starts from the points the secant steps already placed: the
  # farthest known inside, and the nearest known outside beyond it, if any
  # (a profile that stays flat toward its edge has taken the secant far).
  inside <- max(0, met[gaps < 0])
  beyond <- met[gaps >= 0 & met > inside]
  outside <- if (length(beyond)) min(beyond) else min(max(step, 2 * inside), reach)
  # From a point inside and a first guess of one outside: the guess, or
  # doublings of it until one reads outside, with the last point inside
  # met on the way (NULL where none reads outside before the edge).
  bracket <- function(inside, outside) {
    while (gap(outside) < 0) {
      if (outside >= reach) return(NULL)
      inside <- outside
      outside <- min(2 * outside, reach)
    }
    c(inside, outside)
  }
  unbounded <- if (direction > 0) Inf else -Inf
  ends <- bracket(inside, outside)
  if (is.null(ends)) return(unbounded)
  inside <- ends[1L]
  outside <- ends[2L]
  # Where the data rule the outer point out altogether (a handling time
  # too long for the items found, say), the interpolation of uniroot()
  # would creep from the inner point toward a wall it cannot see. The wall
  # is found first, by halving on whether a point is possible at all (a
  # few evaluations at the inner fit's starting guesses, no fit), to 1e-9
  # on the working scale. Where the profile stays below the critical value
  # up to it (every prey found, with a handling time that just lets them
  # all be handled in the bout), the wall is the limit; otherwise the limit
  # lies before it.
  xtol <- tol * max(to_x(step) - to_x(0), 1e-8) / if (flat) 100 else 1
  # While the bracket is wide, the possible points the halving meets are
  # fitted too (their side only): where one lies outside, the limit lies
  # before it, the wall does not matter, and it is not sought further.
  if (impossible[match(outside, met)]) {
    possible <- function(t) deviance(theta[[j]] + direction * t, probe = TRUE)
    wall <- outside
    wide <- (wall - inside) / 64
    before <- NA
    for (i in seq_len(60L)) {
      if (wall - inside <= 1e-9 * max(1, abs(theta[[j]] + direction * wall))) break
      middle <- (inside + wall) / 2
      if (!possible(middle)) {
        wall <- middle
        next
      }
      if (wall - inside > wide) {
        side <- gap(middle, sign_only = TRUE)
        if (impossible[match(middle, met)]) {
          wall <- middle
          next
        }
        if (side >= 0) {
          before <- middle
          break
        }
      }
      inside <- middle
    }
    if (is.finite(before)) {
      outside <- before
    } else {
      # The profile is then followed toward the wall, a quarter of the way
      # left each time, to within uniroot()'s tolerance of it: each inner fit
      # starts from the last (right beside the wall, the attack rates that
      # keep every prey possible run far up their range, and only such a
      # walk finds them).
      last <- max(0, met[gaps < 0])
      left <- to_x(inside) - to_x(last)
      crossed <- FALSE
      while (left > xtol) {
        left <- left / 4
        point <- to_t(to_x(inside) - left)
        if (!(point > last)) next
        if (gap(point, sign_only = TRUE) >= 0) {
          crossed <- TRUE
          break
        }
        last <- point
      }
      if (!crossed) return(theta[[j]] + direction * inside)
      if (impossible[match(point, met)]) return(theta[[j]] + direction * last)
      outside <- point
      inside <- last
    }
  }
  # gap(inside) < 0 <= gap(outside): uniroot() stops at the first point
  # within the tolerance of the critical value, as the secant steps do; a
  # profile too ragged for it ends at the first point known to lie outside.
  close <- function(t) {
    g <- gap(t)
    g <- recheck(t, g)
    if (abs(g) < tol) {
      stop(structure(class = c("zarvek_profile_end", "condition"),
                     list(message = "", call = NULL, t = t)))
    }
    g
  }
  find <- function(inside, outside) {
    tryCatch(
      to_t(stats::uniroot(function(x) close(to_t(x)), to_x(c(inside, outside)),
                          f.lower = if (inside == 0) -z else gap(inside),
                          f.upper = gap(outside),
                          tol = xtol)$root),
      zarvek_profile_end = function(e) e$t,
      zarvek_error = function(e) outside)
  }
  # The profile rises away from the estimate: a point read outside but
  # higher than a point beyond it had an inner fit that stopped short, and
  # is fitted again, from the solution of the farthest point inside before
  # it, before the root is sought beside it (uniroot() took 20 points
  # closing in on such a point, read at a deviance of 28.6 where its refit
  # shows 2.2, before the checks below refitted it).
  recheck <- function(t, g) {
    # (g first: reading it meets t)
    force(g)
    at <- match(t, met)
    farther <- met > t & !impossible
    if (impossible[at] || g < 0 || !any(farther) || !(g > min(gaps[farther]) + 0.05)) {
      return(g)
    }
    before <- met[gaps < 0 & !impossible & met < t]
    from <- if (length(before)) max(before) else 0
    fresh <- deviance(theta[[j]] + direction * t, from = theta[[j]] + direction * from)
    now <- if (is.finite(fresh)) sqrt(max(fresh, 0)) - z else Inf
    if (now < g - 0.05) gaps[at] <<- now
    gaps[at]
  }
  g <- gap(outside)
  if (recheck(outside, g) < 0) {
    inside <- outside
    above <- met[gaps >= 0 & !impossible & met > inside]
    ends <- bracket(inside, if (length(above)) min(above) else min(2 * inside, reach))
    if (is.null(ends)) return(unbounded)
    inside <- ends[1L]
    outside <- ends[2L]
  }
  t <- find(inside, outside)
  # An inner fit met once from a start far off can stop short and read a
  # deviance far above its profile's. Two signs of it are checked once the
  # limit is found: a point read outside nearer the estimate than one read
  # inside (the profile rises away from the estimate), and a bracket that
  # closes on a step, which the root-finding homes in on from inside (an
  # all-found upper limit of h read where a refit puts the deviance at
  # 2.45, the point beyond having read 5.8; a lower limit of `a` read where
  # the refit shows 2.15, a point nearer the estimate having read 32). Such
  # a point is fitted again from its neighbours' solutions, and where it
  # falls the search goes on from what is then known.
  for (check in 1:4) {
    known <- !impossible
    below <- met[gaps < 0 & known]
    low <- if (length(below)) max(below) else 0
    suspects <- met[gaps >= 0 & known & met < low]
    above <- met[gaps >= 0 & known & met > low]
    high <- if (length(above)) min(above) else NA
    if (length(suspects)) {
      target <- max(suspects)
    } else if (!is.na(high) && low > 0 && gaps[match(high, met)] >= 0.1 &&
               to_x(high) - to_x(low) <= 4 * xtol) {
      target <- high
    } else {
      break
    }
    at <- match(target, met)
    fresh <- deviance(theta[[j]] + direction * target)
    now <- if (is.finite(fresh)) sqrt(max(fresh, 0)) - z else Inf
    if (!(now < gaps[at] - 0.05)) break
    gaps[at] <- now
    below <- met[gaps < 0 & known]
    low <- if (length(below)) max(below) else 0
    above <- met[gaps >= 0 & known & met > low]
    # (the search goes on from `low` itself)
    ends <- bracket(low, if (length(above)) min(above) else max(low, step))
    if (is.null(ends)) return(unbounded)
    outside <- ends[2L]
    t <- find(low, outside)
  }
  theta[[j]] + direction * t
}

# The covariance that guides the profile of coefficient j: the one the
# standard errors come from, with the coefficients at a bound held there
# (a spread at about 0 leaves the full curvature nearly flat, and its
# inverse would send the first profile point far past the limit), unless j
# is itself held; then the full curvature's inverse, or NULL.
profile_covariance <- function(fit, j) {
  if (!names(fit$theta)[j] %in% fit$boundary) {
    v <- component_vcov(fit)
    if (!is.null(v) && is.finite(v[j, j]) && v[j, j] > 0) return(v)
  }
  invert_hessian(fit$hessian)
}

# The profile deviance of coefficient j of a component as a function of its
# value: twice the fall in log-likelihood with the other coefficients
# re-estimated. Each inner fit starts from the better of two guesses: the
# last inner solution (the profile moves smoothly) and the line through
# the two nearest solutions (the estimate counts as one); the first from
# the better of the estimates and their linear prediction from the
# Hessian. With `watch`, a point that beats the fit signals a condition of
# class "zarvek_better_fit". Given the `critical` deviance a limit seeks, an
# inner fit stops as soon as its deviance is known to lie on one side of
# it, its signed root within 0.02 and at least 0.05 away from the critical
# one: such a point only guides the search, and the points near the limit
# are fitted to the full tolerance. With `sign_only`, a point whose
# deviance has fallen 0.05 below the critical root is inside at once (its
# value then an upper bound). With `probe`, only whether the point is
# possible at the inner fit's starting guesses, with no fit.
profile_deviance <- function(fit, j, control, watch = TRUE, critical = NULL) {
  theta <- fit$theta
  v <- profile_covariance(fit, j)
  slope <- if (is.null(v) || length(theta) == 1L) rep(0, length(theta) - 1L) else
    v[-j, j] / v[j, j]
  slope[!is.finite(slope)] <- 0
  # The profile deviance the fit's curvature expects at value x (Inf where
  # it gives none).
  expected <- function(x) {
    spread <- if (is.null(v)) NA_real_ else v[j, j]
    if (is.finite(spread) && spread > 0) (x - theta[[j]])^2 / spread else Inf
  }
  # The solutions met so far, by value of coefficient j.
  met <- theta[[j]]
  solutions <- list(theta[-j])
  settings <- nlminb_settings(control, inner = TRUE)
  ceilings <- if (is.null(fit$ceilings)) logical(length(theta)) else fit$ceilings
  # The curvature of the inner fits: the fit's own to begin with, then that
  # of the last inner solution.
  curvature <- if (length(theta) > 1L) fit$hessian[-j, -j, drop = FALSE] else NULL
  # The deviance below which a point lies far enough inside its limit to
  # stop its inner fit at once: a quarter of the critical one, or with
  # sign_only 0.05 below its root (-Inf without a critical value).
  far_inside <- function(sign_only) {
    if (is.null(critical)) -Inf else if (sign_only) (sqrt(critical) - 0.05)^2 else critical / 4
  }
  # (the rest of the fall may be four times what the Newton step promises;
  # a point already far inside settles it: along a ridge the likelihood
  # leaves flat, the steps on the bends measured there would walk to its
  # edge)
  enough <- function(sign_only) {
    if (is.null(critical)) return(NULL)
    function(objective, promised) {
      high <- 2 * (objective + fit$loglik)
      if (high <= far_inside(sign_only)) return(TRUE)
      if (is.na(promised)) return(FALSE)
      roots <- sqrt(pmax(c(high - 8 * promised, high), 0)) - sqrt(critical)
      roots[2L] - roots[1L] < 0.02 && (all(roots > 0.05) || all(roots < -0.05))
    }
  }
  # (`from`: a value met before whose solution is tried first)
  function(value, sign_only = FALSE, probe = FALSE, from = NULL) {
    if (length(theta) == 1L) {
      point <- theta
      point[j] <- value
      result <- fit$nll(point)
      if (probe) return(is.finite(result))
      best <- point
    } else {
      inner <- function(rest) {
        point <- theta
        point[j] <- value
        point[-j] <- rest
        fit$nll(point)
      }
      clamp <- function(x) pmin(pmax(x, fit$lower[-j]), fit$upper[-j])
      if (length(met) == 1L) {
        guesses <- list(clamp(theta[-j] + slope * (value - theta[[j]])), theta[-j])
      } else {
        # (the line misleads where a coefficient lies on its bound at the
        # last solution and off it at the other: the last solution is
        # tried too)
        near <- order(abs(met - value))[1:2]
        guesses <- list(clamp(solutions[[length(solutions)]]))
        if (met[near[1L]] != met[near[2L]]) {
          one <- solutions[[near[1L]]]
          two <- solutions[[near[2L]]]
          guesses <- c(guesses, list(clamp(one + (two - one) *
            (value - met[near[1L]]) / (met[near[2L]] - met[near[1L]]))))
        }
      }
      if (!is.null(from)) {
        known <- utils::tail(which(met == from), 1L)
        if (length(known)) guesses <- c(list(clamp(solutions[[known]])), guesses)
      }
      guesses <- unique(guesses)
      values <- vapply(guesses, inner, numeric(1))
      # The fit's own solution too, where the guesses fit far worse than
      # the quadratic approximation of the profile says the point should: a
      # far point's solution can lie on a plateau (a handling time at its
      # bound near 0, where the likelihood no longer depends on it), and a
      # start led there, or drawn toward it by the line, stays there (the
      # profile of an attack rate read a deviance of 75 where it was 0.5,
      # and its lower limit fell on the estimate).
      if (length(met) > 1L) {
        guessed <- 2 * (min(values) + fit$loglik)
        if (!(guessed <= 8 + 4 * expected(value))) {
          guesses <- c(guesses, list(theta[-j]))
          values <- c(values, inner(theta[-j]))
        }
      }
      if (!any(is.finite(values)) && length(met) > 1L) {
        guesses <- list(theta[-j])
        values <- inner(theta[-j])
      }
      # A point that no guess makes possible may be possible with a spread
      # far up: where handling varies widely among bouts, a bout with a
      # small factor handles what fixed handling of that length could not.
      # The spreads below their unit are raised to it, then to their upper
      # bound.
      escapes <- if (is.null(fit$escapes)) rep(NA_real_, length(theta)) else fit$escapes
      spreads <- which(is.finite(escapes[-j]))
      for (up in list(escapes[-j] + log(100), fit$upper[-j])) {
        if (any(is.finite(values)) || !length(spreads)) break
        raised <- guesses[[1L]]
        raised[spreads] <- pmax(raised[spreads], clamp(up)[spreads])
        guesses <- list(raised)
        values <- inner(raised)
      }
      # So with the attack rates moved: one on its plateau far up raised to
      # its ceiling, and any lowered a hundred and ten thousand times.
      # Beside a handling time that just lets every prey be handled in the
      # bout, only search that quick leaves the counts a chance above the
      # laws' floor (the upper limit of h for data where every prey was
      # found read 0.35% short of where the refit still shows a deviance
      # of 0, the points between taken as impossible); beside one that
      # just lets a single capture fit in the bout, only search that slow
      # (so for the lower limit of h with one capture in every bout).
      attack <- if (is.null(fit$attack_rates)) logical(length(theta)) else fit$attack_rates
      moves <- list(ifelse(ceilings, Inf, 0), ifelse(attack, -log(100), 0),
                    ifelse(attack, -log(1e4), 0))
      base <- guesses[[1L]]
      for (move in moves) {
        if (any(is.finite(values)) || !any(move[-j] != 0)) next
        moved <- clamp(ifelse(move[-j] == Inf, fit$upper[-j], base + move[-j]))
        guesses <- list(moved)
        values <- inner(moved)
      }
      if (probe) return(any(is.finite(values)))
      start <- if (any(is.finite(values))) guesses[[which.min(values)]]
      at <- min(values)
      if (is.null(start)) return(Inf)
      opt <- newton_inner(inner, start, at, curvature, fit$lower[-j], fit$upper[-j],
                          control$hessian_step,
                          tol = min(1e-6, control$inner_rel.tol * max(1, abs(at))),
                          enough = enough(sign_only), rise = ceilings[-j])
      if (opt$settled) {
        curvature <<- opt$curvature
      } else {
        # A point that only guides the search stops here too once a value
        # met lies far inside (a deviance below a quarter of the critical
        # one, or with sign_only 0.05 below its root): its profile lies
        # lower still. (Along a ridge that the likelihood leaves flat, say
        # a handling time too long for any bout to see past its first
        # capture, nlminb() would walk to the edge: 120 evaluations.)
        inside <- far_inside(sign_only)
        watched <- function(rest) {
          value <- inner(rest)
          if (is.finite(value) && 2 * (value + fit$loglik) <= inside) {
            stop(structure(class = c("zarvek_inside", "condition"),
                           list(message = "", call = NULL, par = rest,
                                objective = value)))
          }
          value
        }
        opt <- tryCatch(
          stats::nlminb(opt$par, watched, lower = fit$lower[-j], upper = fit$upper[-j],
                        control = settings),
          zarvek_inside = function(e) list(par = e$par, objective = e$objective))
      }
      if (!is.finite(opt$objective)) return(Inf)
      # Spreads left far below a hundredth of their unit: if that value
      # fits better (by more than rounding: where the spread does not
      # matter, as with no handling time to spread, the likelihood is flat),
      # the inner fit starts again from there, or from the unit itself
      # where that fits better still. (The likelihood depends on a small
      # spread about as its square, so from a hundredth of the unit its
      # gradient is 1e-4 of what it is at the unit: where the best spread
      # lay far up, a profile point's inner fit crept toward it for 300
      # evaluations and stopped 8.7 short in log-likelihood, the profile
      # deviance taken as 17 where it was 0.2.)
      # (and so for a handling time near 0)
      floors <- if (is.null(fit$floors)) rep(NA_real_, length(theta)) else fit$floors
      lifts <- ifelse(is.finite(floors), floors, escapes)[-j]
      low <- which(is.finite(lifts) & opt$par < lifts - log(10))
      if (length(low)) {
        lifted <- function(up) {
          from <- opt$par
          from[low] <- clamp(lifts + up)[low]
          from
        }
        from <- lifted(0)
        there <- inner(from)
        if (there < opt$objective - 1e-6) {
          unit <- lifted(log(100))
          if (inner(unit) < there) from <- unit
          again <- stats::nlminb(from, inner, lower = fit$lower[-j],
                                 upper = fit$upper[-j], control = settings)
          if (is.finite(again$objective) && again$objective < opt$objective) opt <- again
        }
      }
      # (an attack rate on its plateau far up: tried a hundred, ten
      # thousand, 1e8 and 1e12 times lower, where the plateau can be as
      # wide: with one capture in every bout and h held just below T,
      # search that quick always makes a second capture, and the best
      # attack rate lay 1e11 times below the estimate's)
      for (k in which(ceilings[-j])) {
        for (down in log(c(100, 1e4, 1e8, 1e12))) {
          from <- opt$par
          from[k] <- from[k] - down
          from <- clamp(from)
          there <- inner(from)
          if (is.finite(there) && there < opt$objective - 1e-6) {
            again <- stats::nlminb(from, inner, lower = fit$lower[-j],
                                   upper = fit$upper[-j], control = settings)
            if (is.finite(again$objective) && again$objective < opt$objective) opt <- again
            break
          }
        }
      }
      met <<- c(met, value)
      solutions <<- c(solutions, list(opt$par))
      # A handling time taken onto its plateau near 0 from an estimate off
      # it looks once at a hundredth of the busiest bout's handling time
      # too (a first point far out took h there, the next points started
      # there and stayed, and a lower limit of `a` read where a refit shows
      # a deviance of 2.15). What it finds counts for this point only: the
      # next points start from the solution on the plateau, since the way
      # up can lead them into a valley other than the one their best values
      # lie in.
      lifts <- if (is.null(fit$lifts)) rep(NA_real_, length(theta)) else fit$lifts
      up <- which(is.finite(lifts[-j]) & opt$par < lifts[-j] - log(10))
      if (length(up)) {
        from <- opt$par
        from[up] <- clamp(lifts[-j])[up]
        if (inner(from) < opt$objective - 1e-6) {
          again <- stats::nlminb(from, inner, lower = fit$lower[-j],
                                 upper = fit$upper[-j], control = settings)
          if (is.finite(again$objective) && again$objective < opt$objective) opt <- again
        }
      }
      result <- opt$objective
      best <- theta
      best[j] <- value
      best[-j] <- opt$par
    }
    deviance <- 2 * (result + fit$loglik)
    if (watch && is.finite(deviance) && deviance < -2 * 1e-4) {
      stop(structure(class = c("zarvek_better_fit", "condition"),
                     list(message = "a better maximum", call = NULL,
                          theta = best)))
    }
    deviance
  }
}

# An inner fit of a profile, from a start close to its solution: Newton
# steps on a curvature carried from the fit and updated by BFGS as the
# steps go and its diagonal measured at each point from the same central
# differences as the gradient, and coordinates at a bound that the
# gradient presses against held there. nlminb() learns the
# curvature afresh at each inner fit (15 to 30 evaluations of the
# likelihood with two coefficients free); these steps take about half as
# many. Stops when the decrease the next step promises is below `tol`, or
# `enough(objective, promised)` says the point is close enough. The
# coordinates in `rise` may jump to their upper bound (see below).
# Returns the best point reached, `settled` FALSE (and the caller goes on
# with nlminb()) where the curvature is not positive definite, a gradient
# cannot be computed, or the steps do not settle.
newton_inner <- function(fn, x, fx, curvature, lower, upper, step, tol,
                         iterations = 10L, enough = NULL, rise = logical(length(x))) {
  p <- length(x)
  done <- function(settled) {
    list(par = x, objective = fx, curvature = curvature, settled = settled)
  }
  if (!is.null(enough) && enough(fx, NA)) return(done(TRUE))
  if (is.null(curvature) || anyNA(curvature)) return(done(FALSE))
  # The gradient at x, where fn is f0, and from the same points the
  # diagonal of the curvature (NA where a bound makes the difference
  # one-sided).
  slopes <- function(x, f0) {
    h <- step * pmax(1, abs(x))
    g <- numeric(p)
    bends <- rep(NA_real_, p)
    for (i in seq_len(p)) {
      up <- down <- x
      up[i] <- min(x[i] + h[i], upper[i])
      down[i] <- max(x[i] - h[i], lower[i])
      # (at a bound, the one-sided difference's other end is x itself)
      f_up <- if (up[i] == x[i]) f0 else fn(up)
      f_down <- if (down[i] == x[i]) f0 else fn(down)
      if (!is.finite(f_up) || !is.finite(f_down)) return(NULL)
      g[i] <- (f_up - f_down) / (up[i] - down[i])
      if (up[i] - x[i] == x[i] - down[i]) bends[i] <- (f_up - 2 * f0 + f_down) / h[i]^2
    }
    list(g = g, bends = bends)
  }
  # The curvature carried from elsewhere, its diagonal set to the one
  # measured here and its correlations kept: a coefficient's curvature can
  # change tenfold between the estimate and a limit. A coefficient that it
  # holds flat takes the bend measured here alone (a fit under which every
  # count is certain has a curvature of 0, and without this every inner
  # fit of its profiles fell to nlminb()).
  measured <- function(b, bends) {
    ok <- is.finite(bends) & bends > 0
    blank <- ok & !(is.finite(diag(b)) & diag(b) > 0)
    b[blank, ] <- 0
    b[, blank] <- 0
    diag(b)[blank] <- bends[blank]
    r <- rep(1, p)
    r[ok] <- sqrt(bends[ok] / diag(b)[ok])
    b * tcrossprod(r)
  }
  at <- slopes(x, fx)
  if (is.null(at)) return(done(FALSE))
  g <- at$g
  reach <- 1
  # (which coordinates took a unit step up last, and what it gained)
  walked <- list(unit = logical(p), gain = NA_real_)
  for (i in seq_len(iterations)) {
    curvature <- measured(curvature, at$bends)
    free <- !((x <= lower & g > 0) | (x >= upper & g < 0))
    if (!any(free)) return(done(TRUE))
    b <- curvature[free, free, drop = FALSE]
    root <- tryCatch(chol(b), error = function(e) NULL)
    if (is.null(root)) return(done(FALSE))
    d <- numeric(p)
    d[free] <- -backsolve(root, forwardsolve(t(root), g[free]))
    # No first step longer than 1 on the working scale (a factor of e in a
    # logarithm): where a spread's curvature is slight, the full step would
    # reach coefficients where each evaluation costs many times as much.
    # Each full step that this limit shortened lets the next go four times
    # as far (a handling time bound for its floor 0 is far down its
    # logarithm).
    capped <- max(abs(d)) > reach
    d <- d / max(1, max(abs(d)) / reach)
    promised <- -sum(g * d) / 2
    if (!is.finite(promised)) return(done(FALSE))
    if (promised < tol || (!is.null(enough) && enough(fx, promised))) return(done(TRUE))
    # Backtracking: a quarter of the step at a time, to a point that gains,
    # or half where the point was impossible (a wall the data set, such as
    # a handling time too long for the largest count, which says nothing
    # of the likelihood's shape: along a ridge beside it, quarter steps
    # walked an attack rate up a quarter unit at a time, the inner fits of
    # a profile of cv_a stopped short, and its upper limit read 1.47 where
    # a refit puts the deviance at 2.24; it lies at 1.75).
    t <- 1
    repeat {
      nx <- pmin(pmax(x + t * d, lower), upper)
      nf <- fn(nx)
      if (is.finite(nf) && nf < fx) break
      t <- t / if (is.finite(nf)) 4 else 2
      if (t < 1e-3) return(done(FALSE))
    }
    if (capped && t == 1) reach <- 4 * reach
    # A coefficient that falls by half a unit or more in one full step may
    # be bound for its floor (a handling time or spread whose logarithm
    # walks down its plateau about one unit a step): the floor is tried.
    falling <- t == 1 & d <= -0.5 & nx > lower
    if (any(falling)) {
      floor <- nx
      floor[falling] <- lower[falling]
      at_floor <- fn(floor)
      if (is.finite(at_floor) && at_floor < nf) {
        # (unless the way there dips lower: steps on toward it, doubling
        # while they gain, are compared with it; a handling time had been
        # taken past its best value onto its plateau near 0, and a lower
        # limit of `a` read where a refit shows a deviance of 2.15)
        way <- nx
        way_f <- nf
        stride <- d * falling
        repeat {
          on <- pmax(way + stride, lower)
          if (identical(on, way)) break
          on_f <- fn(on)
          if (!(is.finite(on_f) && on_f < way_f)) break
          way <- on
          way_f <- on_f
          stride <- 2 * stride
        }
        if (way_f < at_floor) {
          nx <- way
          nf <- way_f
        } else {
          nx <- floor
          nf <- at_floor
        }
      }
    }
    # A coefficient in `rise` (an attack rate on its plateau far up) whose
    # objective falls as exp(-x) toward a limit takes Newton steps of one
    # unit, each gaining 1/e of the last (ten such steps had not reached
    # the limit, and nlminb() took 30 evaluations more): after two such
    # steps its ceiling is tried, and taken where it gains 90% of what the
    # rest of that walk would. (A ceiling taken on any climb had ended
    # inner fits on its plateau where a valley lay lower below it.)
    unit <- t == 1 & abs(d - 1) <= 0.1 & rise & nx < upper
    gain <- fx - nf
    ratio <- gain / walked$gain
    climbing <- unit & walked$unit
    if (any(climbing) && is.finite(ratio) && ratio >= 0.25 && ratio <= 0.5) {
      edge <- nx
      edge[climbing] <- upper[climbing]
      at_edge <- fn(edge)
      if (is.finite(at_edge) && at_edge <= nf - 0.9 * gain * ratio / (1 - ratio)) {
        nx <- edge
        nf <- at_edge
        unit[climbing] <- FALSE
      }
    }
    walked <- list(unit = unit, gain = gain)
    at <- slopes(nx, nf)
    if (is.null(at)) {
      x <- nx
      fx <- nf
      return(done(FALSE))
    }
    s <- nx - x
    y <- at$g - g
    sy <- sum(s * y)
    if (sy > 1e-10 * sqrt(sum(s^2) * sum(y^2))) {
      bs <- drop(curvature %*% s)
      curvature <- curvature - tcrossprod(bs) / sum(s * bs) + tcrossprod(y) / sy
    }
    x <- nx
    fx <- nf
    g <- at$g
  }
  done(FALSE)
}

#' Profile likelihood of a fitted functional response
#'
#' The signed square root of the profile deviance along each coefficient,
#' as [stats::profile()] gives for [glm()] fits: `tau` is 0 at the estimate
#' and crosses plus or minus `qnorm((1 + level) / 2)` at the ends of the
#' profile interval of that level. It has `plot()` and `confint()`
#' methods, and is kept in the fit once computed.
#'
#' @param fitted A `zarvek_fit` from [fit_functional_response()].
#' @param which Names or indices of coefficients; all by default.
#' @param alpha The profile reaches the limits of the `1 - alpha`
#'   profile interval on each side.
#' @param ... Unused.
#' @return An object of class `profile.zarvek_fit`: a list with one data
#'   frame per coefficient, with columns `tau`, `value` (the coefficient on
#'   its reported scale) and `theta` (on the working scale).
#' @export
#' @examples
#' fit <- fit_functional_response(found ~ H,
#'   subset(foraging_trials, treatment == "control"), T = 24)
#' pr <- profile(fit)
#' confint(pr)
#' plot(pr)
profile.zarvek_fit <- function(fitted, which, alpha = 0.01, ...) {
  call <- sys.call()
  index <- coefficient_index(fitted, which, call, missing(which))
  if (!is.numeric(alpha) || length(alpha) != 1L || !(alpha > 0 && alpha < 1)) {
    abort("`alpha` must be a number between 0 and 1.", call)
  }
  coefs <- fitted$layout$coefs
  out <- lapply(index, function(i) {
    key <- paste(format(alpha, digits = 15), coefs$name[i])
    known <- fitted$cache$profiles[[key]]
    if (!is.null(known)) return(known)
    ends <- profile_limits(fitted, i, 1 - alpha, call)
    f <- profile_component(fitted, coefs$component[i])
    j <- match(i, f$coefs)
    deviance <- profile_deviance(f, j, fitted$control, watch = FALSE)
    centre <- f$theta[[j]]
    points <- fitted$control$profile_points
    side <- function(end, sign) {
      if (!is.finite(end)) end <- if (sign > 0) f$upper[[j]] else f$lower[[j]]
      at <- centre + (end - centre) * seq_len(points) / points
      tau <- vapply(at, function(x) {
        d <- deviance(x)
        sign * sqrt(max(d, 0))
      }, numeric(1))
      data.frame(theta = at, tau = tau)
    }
    both <- rbind(side(ends[1L], -1)[points:1, ], data.frame(theta = centre, tau = 0),
                  side(ends[2L], 1))
    both$value <- reported(stats::setNames(both$theta, rep(coefs$name[i], nrow(both))),
                           coefs[rep(i, nrow(both)), ])
    both <- both[c("tau", "value", "theta")]
    if (is.null(fitted$cache$profiles)) fitted$cache$profiles <- list()
    fitted$cache$profiles[[key]] <- both
    both
  })
  names(out) <- coefs$name[index]
  back <- coefs$natural[index] & log_scale[coefs$parameter[index]]
  structure(out, original = fitted$coefficients[index],
            exponentiated = stats::setNames(back, coefs$name[index]),
            class = c("profile.zarvek_fit", "profile"))
}

#' @rdname profile.zarvek_fit
#' @param object,x A `profile.zarvek_fit`.
#' @param parm Coefficients to give intervals for; all by default.
#' @param level Confidence level, at most `1 - alpha` of the profile.
#' @export
confint.profile.zarvek_fit <- function(object, parm = names(object),
                                       level = 0.95, ...) {
  call <- sys.call()
  level <- check_level(level, call)
  z <- stats::qnorm((1 + level) / 2)
  out <- t(vapply(object[parm], function(p) {
    # tau rises with the coefficient; interpolate on its working scale.
    limit <- function(target, rows) {
      r <- p[rows, ]
      if (!any(is.finite(r$tau)) || max(abs(r$tau)) < z) {
        return(if (target < 0) -Inf else Inf)
      }
      stats::approx(r$tau, r$theta, xout = target, ties = mean)$y
    }
    below <- p$tau <= 0
    c(limit(-z, below), limit(z, !below | p$tau == 0))
  }, numeric(2)))
  back <- attr(object, "exponentiated")[parm]
  out[back, ] <- exp(out[back, ])
  pct <- paste(format(100 * c(1 - level, 1 + level) / 2, trim = TRUE,
                      scientific = FALSE, digits = 3), "%")
  dimnames(out) <- list(parm, pct)
  out
}

#' @rdname profile.zarvek_fit
#' @param level Confidence levels to mark on the plot.
#' @export
plot.profile.zarvek_fit <- function(x, level = c(0.95), ...) {
  n <- length(x)
  old <- graphics::par(mfrow = grDevices::n2mfrow(n))
  on.exit(graphics::par(old))
  for (name in names(x)) {
    p <- x[[name]]
    graphics::plot(p$value, p$tau, type = "l", xlab = name,
                   ylab = "signed root deviance (tau)", ...)
    graphics::points(p$value, p$tau, pch = 19, cex = 0.5)
    graphics::abline(h = c(-1, 1) %o% stats::qnorm((1 + level) / 2), lty = 3,
                     col = "grey40")
    graphics::abline(v = attr(x, "original")[[name]], lty = 2, col = "grey40")
  }
  invisible(x)
}

# Percentile limits of a parametric bootstrap on the working scale: data
# sets simulated from the fit in this session, refitted where a plan says.
boot_limits <- function(object, index, level, nsim, parallel, progress, call) {
  nsim <- check_count(nsim, "nsim", call, min = 2)
  check_parallel(parallel, call)
  check_flag(progress, "progress", call)
  # The data sets are drawn here, in this session; the refits draw nothing.
  sims <- simulate(object, nsim)
  one <- function(i) {
    recover_errors(suppressWarnings(refit(object, sims[[i]]))$theta,
                   function(e) rep(NA_real_, length(object$theta)))
  }
  thetas <- run_jobs(seq_len(nsim), one, parallel, progress, seed = NULL)
  thetas <- do.call(rbind, thetas)
  ok <- stats::complete.cases(thetas)
  probs <- c(1 - level, 1 + level) / 2
  limits <- t(apply(thetas[ok, index, drop = FALSE], 2L, stats::quantile,
                    probs = probs, names = FALSE))
  if (length(index) == 1L) limits <- matrix(limits, 1L)
  attr(limits, "nsim") <- sum(ok)
  limits
}
