# Confidence intervals of a fit: Wald, and profile likelihood.

#' Confidence intervals for a fitted functional response
#'
#' Profile-likelihood intervals (the default) invert the likelihood-ratio
#' test: a parameter's interval holds the values it could be held at
#' without lowering the maximised log-likelihood by more than
#' `qchisq(level, 1) / 2`, the other free parameters re-estimated at each.
#' Wald intervals are faster: estimate plus or minus a normal quantile times
#' the standard error, on the scale of estimation (log for `a`, `h` and `k`)
#' and carried back, so they stay positive.
#'
#' @param object A `zarvek_fit` from [fit_functional_response()].
#' @param parm Names or indices of parameters; all by default.
#' @param level Confidence level.
#' @param method `"profile"` or `"wald"`.
#' @param ... Unused.
#' @return A matrix with a row per parameter and columns for the lower and
#'   upper limits. A limit the data do not bound is the edge of the
#'   parameter's range (0 or `Inf` for `a`, `h` and `k`).
#' @export
#' @examples
#' fit <- fit_functional_response(found ~ H,
#'   subset(foraging_trials, treatment == "control"), T = 24)
#' confint(fit)
#' confint(fit, method = "wald")
confint.zarvek_fit <- function(object, parm, level = 0.95,
                               method = c("profile", "wald"), ...) {
  call <- sys.call()
  method <- match.arg(method)
  level <- check_level(level, call)
  names_all <- names(object$coefficients)
  if (missing(parm)) parm <- names_all
  if (is.numeric(parm)) parm <- names_all[parm]
  if (anyNA(parm) || !all(parm %in% names_all)) {
    abort(sprintf("`parm` must name estimated parameters (%s).",
                  paste(names_all, collapse = ", ")), call)
  }
  z <- stats::qnorm((1 + level) / 2)
  index <- match(parm, names_all)
  p <- length(object$free)
  if (method == "wald") se <- sqrt(diag(vcov_working(object)))
  limits <- t(vapply(index, function(i) {
    fit <- object$fits[[(i - 1L) %/% p + 1L]]
    j <- (i - 1L) %% p + 1L
    bounds <- if (method == "wald") {
      fit$theta[[j]] + c(-1, 1) * z * se[[i]]
    } else {
      c(profile_limit(fit, j, -1, z^2), profile_limit(fit, j, 1, z^2))
    }
    names(bounds) <- rep(object$free[j], 2L)
    natural(bounds)
  }, numeric(2)))
  pct <- paste(format(100 * c(1 - level, 1 + level) / 2, trim = TRUE,
                      scientific = FALSE, digits = 3), "%")
  dimnames(limits) <- list(parm, pct)
  limits
}

# One end (direction -1 or 1) of the profile-likelihood interval of free
# parameter j of a group fit, on the working scale: where the profile
# deviance reaches `critical`. The nuisance parameters are re-estimated at
# each value, starting from their last estimate.
profile_limit <- function(fit, j, direction, critical) {
  theta <- fit$theta
  # Near the estimate the nuisance parameters' best values move linearly
  # with parameter j, with the slope the Hessian gives: the inner fits start
  # from that prediction.
  slope <- tryCatch(-solve(fit$hessian[-j, -j, drop = FALSE],
                           fit$hessian[-j, j]), error = function(e) 0)
  if (any(!is.finite(slope))) slope <- 0
  profile_deviance <- function(value) {
    if (length(theta) == 1L) {
      point <- theta
      point[j] <- value
      return(2 * (fit$nll(point) + fit$loglik))
    }
    inner <- function(rest) {
      point <- theta
      point[j] <- value
      point[-j] <- rest
      fit$nll(point)
    }
    start <- pmin(pmax(theta[-j] + slope * (value - theta[[j]]),
                       fit$lower[-j]), fit$upper[-j])
    opt <- stats::nlminb(start, inner, lower = fit$lower[-j],
                         upper = fit$upper[-j],
                         control = list(rel.tol = 1e-8, iter.max = 100))
    if (!is.finite(opt$objective)) return(Inf)
    2 * (opt$objective + fit$loglik)
  }
  edge <- if (direction > 0) fit$upper[[j]] else fit$lower[[j]]
  reach <- abs(edge - theta[[j]])
  # The signed root of the profile deviance is close to linear in the
  # parameter, so secant steps from the Wald limit find the end in a few
  # profile points; bisection on a bracket is the fallback.
  z <- sqrt(critical)
  gap <- function(t) {
    deviance <- profile_deviance(theta[[j]] + direction * t)
    # Impossible values lie outside any interval.
    if (!is.finite(deviance)) deviance <- 1e12
    sqrt(max(deviance, 0)) - z
  }
  se <- sqrt(tryCatch(solve(fit$hessian)[j, j], error = function(e) NA))
  step <- if (is.finite(se) && se > 0) min(z * se, reach) else min(0.5, reach)
  t0 <- 0
  g0 <- -z
  t1 <- step
  g1 <- gap(t1)
  for (i in seq_len(8L)) {
    if (!is.finite(g1) || abs(g1) < 1e-4) break
    t2 <- t1 - g1 * (t1 - t0) / (g1 - g0)
    if (!is.finite(t2) || t2 <= 0 || t2 > reach) break
    t0 <- t1
    g0 <- g1
    t1 <- t2
    g1 <- gap(t1)
  }
  if (is.finite(g1) && abs(g1) < 1e-4) return(theta[[j]] + direction * t1)
  inside <- 0
  outside <- step
  repeat {
    if (gap(outside) >= 0) break
    if (outside >= reach) return(if (direction > 0) Inf else -Inf)
    inside <- outside
    outside <- min(2 * outside, reach)
  }
  t <- stats::uniroot(gap, c(inside, outside), tol = 1e-4)$root
  theta[[j]] + direction * t
}
