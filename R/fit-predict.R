# Fitted values, predictions, residuals and simulation from a fit.

# Cells of rows that share their parameters, density and duration: a list
# of (rows, par, H, T), so each law or mean is computed once.
parameter_cells <- function(object, frame, theta = object$theta) {
  par <- row_parameters(object, frame, theta)
  key <- do.call(paste, c(lapply(par, format, digits = 17), list(frame$H, frame$T,
                                                                 sep = "\r")))
  lapply(split(seq_len(nrow(frame)), factor(key, unique(key))), function(rows) {
    list(rows = rows, par = as.list(par[rows[1L], ]), H = frame$H[rows[1L]],
         T = frame$T[rows[1L]])
  })
}

# Exact mean count for each row of `frame` (columns H, T, group when
# grouped, covariates in its attribute) at the coefficients `theta`.
mean_found <- function(object, frame, theta = object$theta) {
  par <- row_parameters(object, frame, theta)
  out <- numeric(nrow(frame))
  # One call per parameter set and duration, so lognormal handling builds
  # its lattice once for all densities.
  key <- do.call(paste, c(lapply(par, format, digits = 17), list(frame$T, sep = "\r")))
  for (rows in split(seq_len(nrow(frame)), factor(key, unique(key)))) {
    p <- par[rows[1L], ]
    H <- unique(frame$H[rows])
    means <- mean_counts(object$process, H, p$a, p$h, p$q, p$k, p$s, p$cv_a,
                         p$cv_h %||% 0, frame$T[rows[1L]])
    out[rows] <- means[match(frame$H[rows], H)]
  }
  out
}

#' @export
fitted.zarvek_fit <- function(object, ...) {
  object <- settled(object)
  stats::setNames(mean_found(object, fit_rows(object)), row.names(object$data))
}

# The fit's own rows, marked so that their model matrices are reused.
fit_rows <- function(object) {
  frame <- object$data
  attr(frame, "fit_rows") <- TRUE
  frame
}

#' Predict the mean count at new densities, treatments or covariates
#'
#' @param object A `zarvek_fit` from [fit_functional_response()].
#' @param newdata A data frame with the density column of the fit's formula,
#'   its group column for a `| group` fit, and the columns its parameter
#'   models use. If omitted, the fit's own observations.
#' @param interval `"none"`; `"confidence"` for a confidence interval of the
#'   mean, from the delta method on the logit of the proportion found, so it
#'   stays between 0 and `H` (on the log of the mean for replacement, whose
#'   counts may exceed `H`); or `"prediction"` for the range within which a
#'   single bout's count falls with probability `level` under the fitted
#'   model (the quantiles of [dfound()]; the band [plot()] draws).
#' @param level Confidence level, or coverage of the prediction interval.
#' @param type `"response"` for counts, `"proportion"` for counts divided by
#'   the density.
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
#' predict(fit, data.frame(H = c(10, 100)), interval = "prediction",
#'         type = "proportion")
predict.zarvek_fit <- function(object, newdata,
                               interval = c("none", "confidence", "prediction"),
                               level = 0.95, type = c("response", "proportion"),
                               T = NULL, ...) {
  object <- settled(object)
  call <- sys.call()
  interval <- match.arg(interval)
  type <- match.arg(type)
  frame <- if (missing(newdata) || is.null(newdata)) fit_rows(object) else
    prediction_frame(object, newdata, T, call)
  fit <- mean_found(object, frame)
  scale <- if (type == "proportion") frame$H else 1
  if (interval == "none") return(fit / scale)
  level <- check_level(level, call)
  band <- if (interval == "confidence") {
    confidence_band(object, frame, fit, level)
  } else {
    prediction_band(object, frame, level)
  }
  cbind(fit = fit, lwr = band[, 1L], upr = band[, 2L]) / scale
}

# Delta-method band for the mean, on a scale where it stays within the
# possible counts, from derivatives of that scale's mean in each
# coefficient.
confidence_band <- function(object, frame, fit, level) {
  confidence_limits(object, frame, fit, level,
                    link_gradient(object, frame, central = TRUE))
}

# The band from the gradient of the mean on the link scale (rows of frame
# by coefficients).
confidence_limits <- function(object, frame, fit, level, gradient) {
  z <- stats::qnorm((1 + level) / 2)
  v <- vcov_working(object)
  link <- mean_link(object)
  # Coefficients a row does not depend on have no say in its band, even
  # where their own variance is unknown.
  gradient[!is.finite(gradient) | abs(gradient) < 1e-12] <- 0
  used <- colSums(gradient != 0) > 0
  g <- gradient[, used, drop = FALSE]
  se <- sqrt(pmax(rowSums((g %*% v[used, used, drop = FALSE]) * g), 0))
  centre <- link$link(fit, frame$H)
  # A mean at the edge of the possible has no spread on this scale.
  se[is.infinite(centre)] <- 0
  cbind(link$inverse(centre - z * se, frame$H),
        link$inverse(centre + z * se, frame$H))
}

# The scale of the band: logit of the share found where counts stop at H,
# else log.
mean_link <- function(object) {
  bounded <- object$process$at_most_H
  # Means computed at the edge of the possible (every item found) may
  # round past it.
  list(link = function(mu, H) {
    if (bounded) stats::qlogis(pmin(pmax(mu / H, 0), 1)) else log(pmax(mu, 0))
  }, inverse = function(eta, H) if (bounded) H * stats::plogis(eta) else exp(eta))
}

# Derivatives of the link of the mean in each coefficient, by central
# differences, or forward ones from the link of the mean `at` theta (half
# the evaluations; the error, about 1e-5 of the second derivative, does not
# show in a drawn band).
link_gradient <- function(object, frame, central = TRUE, at = NULL) {
  link <- mean_link(object)$link
  theta <- object$theta
  gradient <- vapply(seq_along(theta), function(j) {
    step <- 1e-5 * max(1, abs(theta[[j]]))
    up <- down <- theta
    up[j] <- up[j] + step
    high <- link(mean_found(object, frame, up), frame$H)
    if (!central) return((high - at) / step)
    down[j] <- down[j] - step
    (high - link(mean_found(object, frame, down), frame$H)) / (2 * step)
  }, numeric(nrow(frame)))
  matrix(gradient, nrow = nrow(frame))
}

# The central `level` range of a single bout's count under the fitted law.
prediction_band <- function(object, frame, level) {
  count_summaries(object, frame, level)[, c("lwr", "upr"), drop = FALSE]
}

# The mean count and the central `level` range of a single bout's count
# for each row of `frame`, from the whole law of the count (columns mean,
# lwr, upr).
count_summaries <- function(object, frame, level) {
  out <- matrix(NA_real_, nrow(frame), 3L,
                dimnames = list(NULL, c("mean", "lwr", "upr")))
  probs <- c(1 - level, 1 + level) / 2
  cells <- parameter_cells(object, frame)
  # One law of encounters for all densities of a parameter set and
  # duration: lognormal handling then builds its lattice once.
  key <- vapply(cells, function(cell) {
    paste(c(format(unlist(cell$par), digits = 17), cell$T), collapse = "\r")
  }, character(1))
  for (same in split(cells, factor(key, unique(key)))) {
    par <- same[[1L]]$par
    par$T <- same[[1L]]$T
    laws <- whole_laws(object$process, vapply(same, function(cell) as.numeric(cell$H), numeric(1)),
                       par, summary = TRUE)
    for (i in seq_along(same)) {
      law <- law_summary(laws[[i]], probs)
      out[same[[i]]$rows, ] <- rep(c(law$mean, law$quantiles), each = length(same[[i]]$rows))
    }
  }
  out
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
  needed <- model_variables(object$parameters)
  absent <- setdiff(needed, names(newdata))
  if (length(absent)) {
    abort(sprintf("`newdata` needs the column `%s`, which the parameter models use.",
                  absent[1L]), call)
  }
  attr(frame, "covariates") <- newdata[needed]
  # Factor levels the fit never saw have no coefficients.
  tryCatch(row_parameters(object, frame), error = function(e) {
    abort(sprintf("`newdata` does not fit the parameter models: %s",
                  conditionMessage(e)), call)
  })
  frame
}

# The whole distribution of the count, P(D = 0), ..., P(D = H), at one
# density and duration.
found_distribution <- function(process, H, T, par) {
  par$T <- T
  whole_laws(process, H, par)[[1L]]
}

# Applies f(pmf, rows) to the rows of `frame` that share their parameters,
# density and duration, with the whole distribution of their count, at the
# coefficients `theta`.
by_cell <- function(object, frame, f, theta = object$theta) {
  for (cell in parameter_cells(object, frame, theta)) {
    f(found_distribution(object$process, cell$H, cell$T, cell$par), cell$rows)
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
  object <- settled(object)
  type <- match.arg(type)
  frame <- fit_rows(object)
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
      out[rows] <<- normal_scores(lower, upper)
    })
  } else {
    by_cell(object, frame, function(pmf, rows) {
      law <- law_summary(pmf)
      out[rows] <<- y[rows] - law$mean
      if (type == "pearson") {
        # A law without spread leaves nothing to scale by: a count at its
        # mean is no departure at all.
        out[rows] <<- ifelse(out[rows] == 0, 0, out[rows] / sqrt(law$var))
      }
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
  object <- settled(object)
  nsim <- check_count(nsim, "nsim", call, min = 1)
  if (is.null(seed)) {
    # As stats::simulate() does: the state the draws start from, made if
    # the session has none yet.
    if (is.null(generator_state())) stats::runif(1)
    state <- generator_state()
  } else {
    restore <- local_seed(seed)
    on.exit(restore())
    state <- structure(seed, kind = as.list(RNGkind()))
  }
  frame <- fit_rows(object)
  draws <- matrix(0L, nrow(frame), nsim)
  for (cell in parameter_cells(object, frame)) {
    par <- cell$par
    draws[cell$rows, ] <- simulate_counts(object$process, cell$H, par$a,
                                          par$h, par$q, par$k, par$s,
                                          par$cv_a, par$cv_h %||% 0, cell$T,
                                          length(cell$rows) * nsim)
  }
  out <- as.data.frame(draws)
  names(out) <- paste0("sim_", seq_len(nsim))
  row.names(out) <- row.names(frame)
  attr(out, "seed") <- state
  out
}

# The normal quantiles of points of the distribution function given by
# whichever of their lower and upper tails (lower, upper) is smaller, to
# keep its precision. Only that tail is transformed: the other can pass 1
# by rounding, where qnorm() would warn.
normal_scores <- function(lower, upper) {
  left <- lower < upper
  left[is.na(left)] <- FALSE
  out <- numeric(length(lower))
  out[left] <- stats::qnorm(lower[left])
  out[!left] <- -stats::qnorm(upper[!left])
  out
}
