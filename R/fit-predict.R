# Fitted values, predictions, residuals and simulation from a fit.

# Exact mean count for each row of `frame` (columns H, T and, when grouped,
# group) under the fitted parameters.
mean_found <- function(object, frame, theta = NULL) {
  groups <- row_groups(object, frame)
  out <- numeric(nrow(frame))
  for (g in unique(groups)) {
    par <- group_parameters(object, g)
    if (!is.null(theta)) par[object$free] <- as.list(natural(theta))
    rows <- which(groups == g)
    cells <- unique(frame[rows, c("H", "T")])
    means <- numeric(nrow(cells))
    # One call per duration, so lognormal handling builds its lattice once.
    for (t in unique(cells$T)) {
      at <- which(cells$T == t)
      means[at] <- object$process$mean(cells$H[at], par$a, par$h, par$q,
                                       par$k, par$s, t)
    }
    key <- paste(cells$H, cells$T)
    out[rows] <- means[match(paste(frame$H[rows], frame$T[rows]), key)]
  }
  out
}

#' @export
fitted.zarvek_fit <- function(object, ...) {
  stats::setNames(mean_found(object, object$data), row.names(object$data))
}

#' Predict the mean number of items found at new densities
#'
#' @param object A `zarvek_fit` from [fit_functional_response()].
#' @param newdata A data frame with the density column of the fit's formula
#'   (and its group column for a grouped fit). If omitted, the fitted values
#'   of the data.
#' @param interval `"none"`, or `"confidence"` for a confidence interval of
#'   the mean, from the delta method on the logit of the proportion found,
#'   so it stays between 0 and `H` (on the log of the mean for
#'   replacement, whose counts may exceed `H`).
#' @param level Confidence level.
#' @param T Bout duration for the predictions: by default the fit's own when
#'   all its bouts had one duration; otherwise a number, or a column `T` in
#'   `newdata`.
#' @param ... Unused.
#' @return A vector of predicted means or, with an interval, a matrix with
#'   columns `fit`, `lwr` and `upr`.
#' @export
#' @examples
#' fit <- fit_functional_response(found ~ H,
#'   subset(foraging_trials, treatment == "control"), T = 24)
#' predict(fit, data.frame(H = c(10, 100)), interval = "confidence")
predict.zarvek_fit <- function(object, newdata, interval = c("none", "confidence"),
                               level = 0.95, T = NULL, ...) {
  call <- sys.call()
  interval <- match.arg(interval)
  frame <- if (missing(newdata) || is.null(newdata)) object$data else
    prediction_frame(object, newdata, T, call)
  fit <- mean_found(object, frame)
  if (interval == "none") return(fit)
  level <- check_level(level, call)
  z <- stats::qnorm((1 + level) / 2)
  v <- vcov_working(object)
  p <- length(object$free)
  groups <- row_groups(object, frame)
  # The mean on a scale where the band stays within the possible counts.
  bounded <- object$process$at_most_H
  link <- function(mu, H) if (bounded) stats::qlogis(mu / H) else log(mu)
  inverse <- function(eta, H) if (bounded) H * stats::plogis(eta) else exp(eta)
  logit_se <- numeric(nrow(frame))
  for (i in seq_along(object$fits)) {
    rows <- which(groups == i)
    if (!length(rows)) next
    theta <- object$fits[[i]]$theta
    at <- (i - 1L) * p + seq_len(p)
    logit <- function(th) link(mean_found(object, frame[rows, ], th),
                               frame$H[rows])
    # Central differences of the logit mean in each working parameter.
    gradient <- vapply(seq_len(p), function(j) {
      step <- 1e-5 * max(1, abs(theta[[j]]))
      up <- down <- theta
      up[j] <- up[j] + step
      down[j] <- down[j] - step
      (logit(up) - logit(down)) / (2 * step)
    }, numeric(length(rows)))
    gradient <- matrix(gradient, nrow = length(rows))
    logit_se[rows] <- sqrt(rowSums((gradient %*% v[at, at]) * gradient))
  }
  centre <- link(fit, frame$H)
  cbind(fit = fit,
        lwr = inverse(centre - z * logit_se, frame$H),
        upr = inverse(centre + z * logit_se, frame$H))
}

prediction_frame <- function(object, newdata, T, call) {
  if (!is.data.frame(newdata)) {
    abort(sprintf("`newdata` must be a data frame, not %s.",
                  describe(newdata)), call)
  }
  density <- object$columns[["H"]]
  if (is.null(newdata[[density]])) {
    abort(sprintf("`newdata` needs the density column `%s`.", density), call)
  }
  H <- check_counts(newdata[[density]], density, call)
  if (is.null(T)) T <- newdata$T
  if (is.null(T)) {
    T <- unique(object$data$T)
    if (length(T) != 1L) {
      abort("the fit's bouts had several durations: give `T`.", call)
    }
  }
  if (!is.numeric(T) || !(length(T) %in% c(1L, length(H))) ||
      any(!is.finite(T) | T <= 0)) {
    abort("`T` must be positive and finite, one value or one per row.", call)
  }
  frame <- data.frame(H = H, T = rep_len(as.double(T), length(H)))
  if (!is.null(object$groups)) {
    group <- object$columns[["group"]]
    if (is.null(newdata[[group]])) {
      abort(sprintf("`newdata` needs the group column `%s`.", group), call)
    }
    frame$group <- as.character(newdata[[group]])
    unknown <- setdiff(frame$group, object$groups)
    if (length(unknown)) {
      abort(sprintf("`newdata` has group \"%s\", which the fit does not know.",
                    unknown[1L]), call)
    }
  }
  frame
}

# The whole distribution of the count, P(D = 0), ..., P(D = H), at one
# density and duration.
found_distribution <- function(process, H, T, par) {
  par$T <- T
  whole_laws(process, H, par)[[1L]]
}

# Applies f(pmf, rows) to the rows of `frame` that share a group, density
# and duration, with the whole distribution of their count.
by_cell <- function(object, frame, f) {
  groups <- row_groups(object, frame)
  key <- paste(groups, frame$H, frame$T, sep = "\r")
  for (cell in unique(key)) {
    rows <- which(key == cell)
    first <- rows[1L]
    pmf <- found_distribution(object$process, frame$H[first], frame$T[first],
                              group_parameters(object, groups[first]))
    f(pmf, rows)
  }
}

#' Residuals of a fitted functional response
#'
#' Randomized quantile residuals (Dunn and Smyth 1996) are the standard
#' check of a model for discrete counts: each count's place in its fitted
#' distribution, spread uniformly over the probability of that count and
#' mapped to the normal scale. If the model is right they are independent
#' standard normal, whatever the density, so a QQ plot or a plot against
#' density shows lack of fit. They draw one uniform number per observation
#' from R's generator: call [set.seed()] first to reproduce them.
#'
#' @param object A `zarvek_fit` from [fit_functional_response()].
#' @param type `"quantile"`, `"pearson"` (count minus fitted mean, divided
#'   by the fitted standard deviation) or `"response"` (count minus fitted
#'   mean).
#' @param ... Unused.
#' @return A numeric vector, one residual per observation.
#' @export
#' @examples
#' fit <- fit_functional_response(found ~ H,
#'   subset(foraging_trials, treatment == "control"), T = 24)
#' set.seed(1)
#' r <- residuals(fit)
#' qqnorm(r); qqline(r)
residuals.zarvek_fit <- function(object, type = c("quantile", "pearson", "response"),
                                 ...) {
  type <- match.arg(type)
  frame <- object$data
  y <- frame$found
  out <- numeric(nrow(frame))
  if (type == "quantile") {
    # Drawn in row order, so a seed gives the same residuals.
    u <- stats::runif(nrow(frame))
    by_cell(object, frame, function(pmf, rows) {
      # Counts beyond the reach of the computed law have probability 0.
      pmf <- c(pmf, numeric(max(0, max(y[rows]) + 1 - length(pmf))))
      below <- cumsum(c(0, pmf))[y[rows] + 1L]
      above <- rev(cumsum(rev(c(pmf, 0))))[y[rows] + 2L]
      # Work from whichever tail is smaller, to keep its precision.
      lower <- below + u[rows] * pmf[y[rows] + 1L]
      upper <- above + (1 - u[rows]) * pmf[y[rows] + 1L]
      out[rows] <<- ifelse(lower < upper, stats::qnorm(lower),
                           -stats::qnorm(upper))
    })
  } else {
    by_cell(object, frame, function(pmf, rows) {
      d <- seq_along(pmf) - 1
      mu <- sum(d * pmf)
      out[rows] <<- y[rows] - mu
      if (type == "pearson") out[rows] <<- out[rows] / sqrt(sum((d - mu)^2 * pmf))
    })
  }
  stats::setNames(out, row.names(frame))
}

#' Simulate responses from a fitted functional response
#'
#' Draws new counts for the fit's observations, from the fitted model,
#' through the package's bout engine.
#'
#' @param object A `zarvek_fit` from [fit_functional_response()].
#' @param nsim Number of simulated data sets.
#' @param seed `NULL`, or an integer passed to [set.seed()] before drawing
#'   (the generator is restored afterwards), as in [stats::simulate()].
#' @param ... Unused.
#' @return A data frame with one column `sim_1`, `sim_2`, ... per data set
#'   and one row per observation, with the attribute `"seed"` holding the
#'   generator state used, as [stats::simulate()] documents.
#' @export
#' @examples
#' fit <- fit_functional_response(found ~ H,
#'   subset(foraging_trials, treatment == "control"), T = 24)
#' sims <- simulate(fit, nsim = 100, seed = 1)
#' # How often would data from the fit vary as much as the observed?
#' mean(apply(sims, 2, var) >= var(fit$data$found))
simulate.zarvek_fit <- function(object, nsim = 1, seed = NULL, ...) {
  call <- sys.call()
  nsim <- check_count(nsim, "nsim", call, min = 1)
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    stats::runif(1)
  }
  if (is.null(seed)) {
    state <- get(".Random.seed", envir = globalenv())
  } else {
    saved <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", saved, envir = globalenv()))
    set.seed(seed)
    state <- structure(seed, kind = as.list(RNGkind()))
  }
  frame <- object$data
  groups <- row_groups(object, frame)
  key <- paste(groups, frame$H, frame$T, sep = "\r")
  draws <- matrix(0L, nrow(frame), nsim)
  for (cell in unique(key)) {
    rows <- which(key == cell)
    par <- group_parameters(object, groups[rows[1L]])
    draws[rows, ] <- object$process$simulate(frame$H[rows[1L]], par$a, par$h,
                                             par$q, par$k, par$s,
                                             frame$T[rows[1L]],
                                             length(rows) * nsim)
  }
  out <- as.data.frame(draws)
  names(out) <- paste0("sim_", seq_len(nsim))
  row.names(out) <- row.names(frame)
  attr(out, "seed") <- state
  out
}
