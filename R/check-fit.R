# Checks that a fitted model fits: dispersion, residuals, the handling bound.

#' Check that a fitted functional response fits its data
#'
#' The exact law of a fit says how much the counts at each density should
#' vary. When foragers differ from one another, or bouts differ in ways the
#' model leaves out, counts vary more than that, and intervals and tests
#' that trust the law are too narrow. `check_fit()` compares the spread of
#' the counts with the fitted law's, tests it, and tests the randomized
#' quantile residuals.
#'
#' @param fit A `zarvek_fit` from [fit_functional_response()].
#' @param nsim Number of data sets drawn from the fitted law for the
#'   p-value of the dispersion test.
#' @param alternative Direction of the dispersion test: `"two.sided"` (the
#'   default), `"greater"` (more spread than the model allows) or `"less"`.
#' @param seed `NULL`, or an integer passed to [set.seed()] before drawing
#'   (the generator is restored afterwards), as in [stats::simulate()].
#' @param variation If `TRUE` (the default), tell the two kinds of
#'   variation among bouts apart: a fit with `cv_a` or `cv_h` estimated is
#'   refitted with the other in its place (a fit with neither, or with its
#'   spread estimated at 0, only when its counts vary more than its law
#'   allows, with each), and the two log-likelihoods compared. Costs one
#'   or two fits; fixed handling and bouts of at most 150 encounters only
#'   (beyond, the check says so).
#' @return An object of class `zarvek_check`, a list with
#'   * `dispersion`: an `htest` (as [stats::chisq.test()] returns): Pearson's
#'     statistic \eqn{X^2 = \sum_i (y_i - \mu_i)^2 / v_i}{X2 = sum over i of
#'     (y[i] - mu[i])^2 / v[i]}, with the mean \eqn{\mu_i}{mu[i]} and
#'     variance \eqn{v_i}{v[i]} of each count from the fitted law (exact,
#'     not estimated from the data), its p-value from the same statistic
#'     over `nsim` data sets drawn from the fitted law, and the dispersion
#'     ratio, \eqn{X^2}{X2} over its mean among those data sets (about 1
#'     when the model fits);
#'   * `uniformity`: a Kolmogorov-Smirnov test ([stats::ks.test()]) that
#'     the randomized quantile residuals, mapped back to probabilities, are
#'     uniform;
#'   * `variances`: a table with one row per density (and duration, group
#'     or covariate values with their own parameters): the bouts `n`, the
#'     observed and fitted mean, the observed and model variance and their
#'     `ratio`;
#'   * `residuals`: the randomized quantile residuals, as
#'     `residuals(fit)` gives them after the same seed;
#'   * `variation`: `NULL`, or the comparison: the log-likelihoods of the
#'     fits with `cv_a` and with `cv_h` (`loglik`), the kind of variation
#'     the better one says the counts show (`points_at`: `"search"` or
#'     `"handling"`; `NA` where one could not be fitted), and the spreads
#'     the fit itself estimates (`estimated`);
#'   * `bound`: with fixed handling, the bout whose count comes closest to
#'     the most a bout can hold, \eqn{1 + T/h}{1 + T / h} encounters at the
#'     estimate (`NULL` with lognormal handling, which has no such bound);
#'     printed when the count reaches at least half of it.
#'
#'   It has [print()] and [plot()] methods; the plot shows the residuals'
#'   normal QQ plot and the residuals against density.
#'
#' @details The dispersion test compares the counts with the fitted law
#'   without refitting each simulated data set, as DHARMa's tests do: the
#'   estimates were chosen to fit the observed counts, so the test is a
#'   little conservative. `make calibrate` measures its size and power;
#'   the README quotes them.
#'
#'   **What to do when it rejects.** Counts that vary more than the law
#'   allows usually mean foragers that differ: in how fast they search
#'   (`cv_a`, attack rates that vary among bouts, see [dfound()]) or in
#'   how fast they handle (`cv_h`). Estimate one and compare the fits with
#'   [anova()], whose test of `cv_a = 0` or `cv_h = 0` (a score test by
#'   default) allows for the null value lying on the edge of the parameter
#'   space.
#'
#'   **Which variation.** Variation in search spreads the counts most where
#'   search fills the bout (low densities), variation in handling where
#'   handling does (high densities), and the dispersion test of a fit with
#'   the wrong one often passes: a fit with `cv_a` absorbs variation in
#'   handling by biasing `h`. So the check refits the model with the other
#'   spread in its place and reports which fits better (both have as many
#'   parameters); `print()` suggests estimating the better one when the fit
#'   lacks it. In the calibration design of the README (depletion, 48
#'   bouts at six densities) this points at handling in most experiments
#'   whose handling varies and in few whose attack rates do; the README
#'   quotes both rates. A large count near the handling bound
#'   means one fast forager sets the estimate of `h`.
#'
#'   `summary()` and `print()` of a fit run this check with `seed = 1`
#'   and `variation = FALSE` (leaving the generator as it was) and keep the
#'   result in the fit.
#' @references
#' Dunn, P. K. and Smyth, G. K. (1996). Randomized quantile residuals.
#' *Journal of Computational and Graphical Statistics* 5, 236--244.
#' @seealso [residuals.zarvek_fit()], [anova.zarvek_fit()].
#' @export
#' @examples
#' fit <- fit_functional_response(found ~ H,
#'   subset(foraging_trials, treatment == "control"), T = 24)
#' check <- check_fit(fit, seed = 1)
#' check
#' plot(check)
check_fit <- function(fit, nsim = 999, alternative = c("two.sided", "greater",
                                                       "less"),
                      seed = NULL, variation = TRUE) {
  call <- sys.call()
  if (!inherits(fit, "zarvek_fit")) {
    abort(sprintf("`fit` must be a `zarvek_fit`, not %s.", describe(fit)), call)
  }
  nsim <- check_count(nsim, "nsim", call, min = 1)
  alternative <- match.arg(alternative)
  check_flag(variation, "variation", call)
  if (!is.null(seed)) {
    seed <- check_number(seed, "seed", call)
    restore <- local_seed(seed)
    on.exit(restore())
  }
  fit <- settled(fit)
  frame <- fit_rows(fit)
  y <- frame$found
  n <- nrow(frame)
  # The residuals' uniform numbers first, as residuals() draws them.
  u <- stats::runif(n)
  mu <- v <- lower <- upper <- numeric(n)
  pearson <- numeric(nsim)
  cells <- list()
  for (cell in parameter_cells(fit, frame)) {
    pmf <- found_distribution(fit$process, cell$H, cell$T, cell$par)
    rows <- cell$rows
    law <- law_moments(pmf)
    mu[rows] <- law$mean
    v[rows] <- law$var
    pmf <- c(pmf, numeric(max(0, max(y[rows]) + 1 - length(pmf))))
    below <- cumsum(c(0, pmf))[y[rows] + 1L]
    above <- rev(cumsum(rev(c(pmf, 0))))[y[rows] + 2L]
    lower[rows] <- below + u[rows] * pmf[y[rows] + 1L]
    upper[rows] <- above + (1 - u[rows]) * pmf[y[rows] + 1L]
    # Counts drawn from the law, by inversion, for every data set.
    cdf <- cumsum(pmf) / sum(pmf)
    draws <- findInterval(stats::runif(length(rows) * nsim), cdf)
    draws <- matrix(pmin(draws, length(pmf) - 1L), length(rows), nsim)
    if (law$var > 0) pearson <- pearson + colSums((draws - law$mean)^2) / law$var
    cells[[length(cells) + 1L]] <- list(cell = cell, mean = law$mean,
                                        var = law$var)
  }
  spread <- v > 0
  observed <- sum((y[spread] - mu[spread])^2 / v[spread])
  # Counts the law says cannot differ from its mean, and do, are as far
  # from the model as can be.
  if (any(!spread & y != mu)) observed <- Inf
  greater <- (1 + sum(pearson >= observed)) / (nsim + 1)
  less <- (1 + sum(pearson <= observed)) / (nsim + 1)
  p_value <- switch(alternative, greater = greater, less = less,
                    two.sided = min(1, 2 * min(greater, less)))
  dispersion <- structure(list(
    statistic = c("X-squared" = observed),
    parameter = c(nsim = nsim),
    p.value = p_value,
    # A law that leaves every count fixed (every prey always eaten, say)
    # has no spread to compare with: no ratio.
    estimate = c("dispersion ratio" = if (mean(pearson) > 0) observed / mean(pearson) else NA_real_),
    alternative = alternative,
    method = paste("Dispersion test: Pearson's statistic from the fitted",
                   "law's exact variances, p-value from data drawn from it"),
    data.name = deparse1(fit$call)
  ), class = "htest")
  varying <- if (variation) {
    # A law that leaves every count fixed has no spread to tell apart.
    if (any(spread)) variation_comparison(fit, overdispersed = greater < 0.05)
  }
  residuals <- normal_scores(lower, upper)
  uniform <- ifelse(lower < upper, lower, 1 - upper)
  uniformity <- suppressWarnings(stats::ks.test(uniform, "punif"))
  uniformity$method <- paste("Kolmogorov-Smirnov test of the randomized",
                             "quantile residuals' uniformity")
  uniformity$data.name <- "randomized quantile residuals"
  structure(list(
    dispersion = dispersion, uniformity = uniformity, variation = varying,
    variances = variance_table(fit, frame, cells),
    residuals = stats::setNames(residuals, row.names(frame)),
    bound = handling_bound(fit), H = frame$H, nsim = nsim
  ), class = "zarvek_check")
}

# Mean and variance of a law given as P(0), P(1), ...
law_moments <- function(pmf) {
  law <- law_summary(pmf)
  # A law with all but a millionth of its mass on one count leaves that
  # count fixed: Pearson's terms from its remaining variance would be
  # rounding noise, and a p-value from them meaningless.
  if (law$mode_share > 1 - 1e-6) return(list(mean = law$mode, var = 0))
  law[c("mean", "var")]
}

# Observed against model variance for each cell of rows that share their
# parameters, density and duration.
variance_table <- function(fit, frame, cells) {
  rows <- lapply(cells, function(c) {
    y <- frame$found[c$cell$rows]
    observed <- if (length(y) > 1L) stats::var(y) else NA_real_
    out <- data.frame(H = c$cell$H, T = c$cell$T, n = length(y),
                      mean = mean(y), fitted = c$mean,
                      variance = observed, model = c$var,
                      ratio = if (c$var > 0) observed / c$var else NA_real_)
    if (!is.null(frame$group)) {
      out <- cbind(out[1L], group = frame$group[c$cell$rows[1L]], out[-1L])
    }
    out
  })
  out <- do.call(rbind, rows)
  if (length(unique(out$T)) == 1L) out$T <- NULL
  out <- out[do.call(order, unname(out[intersect(c("group", "T", "H"), names(out))])), ]
  row.names(out) <- NULL
  out
}

# With fixed handling, the n-th encounter needs n - 1 handlings inside T, so
# a bout holds at most 1 + T / h encounters (T / h itself when that is
# whole), and no count can exceed it. The row whose count comes closest to
# its bound at the estimates, or NULL when no row has one (lognormal
# handling, h = 0).
handling_bound <- function(fit) {
  frame <- fit_rows(fit)
  par <- row_parameters(fit, frame)
  bounded <- par$s == 0 & par$h > 0 & par$cv_h == 0
  if (!any(bounded)) return(NULL)
  most <- ceiling(frame$T / par$h)
  share <- ifelse(bounded, frame$found / most, -Inf)
  i <- which.max(share)
  list(row = row.names(frame)[i], found = frame$found[i], most = most[i],
       H = frame$H[i], T = frame$T[i], h = par$h[i])
}

# Whether a count comes near enough to its bound (half of it) to be worth a
# line in printed output.
bound_matters <- function(bound) {
  !is.null(bound) && bound$found >= bound$most / 2
}

bound_text <- function(bound) {
  sprintf(paste0("largest count against the handling bound: %d in a bout at ",
                 "H = %s, where at most %s encounters fit in T = %s with ",
                 "h = %s (1 + T/h)%s"),
          bound$found, format(bound$H), format(bound$most), format(bound$T),
          format(signif(bound$h, 4)),
          if (bound$found >= bound$most) ": that bout sets the estimate of h" else "")
}

# The dispersion ratio in words, or why there is none.
ratio_text <- function(dispersion, digits = 3) {
  if (is.na(dispersion$estimate)) {
    return("no ratio (the fitted law leaves every count fixed)")
  }
  paste("ratio", format(dispersion$estimate, digits = digits))
}

#' @export
print.zarvek_check <- function(x, digits = 3, ...) {
  cat("Checks of a functional-response fit\n\n")
  d <- x$dispersion
  cat(sprintf("Dispersion: %s, X-squared = %s, p-value = %s (%s, %d simulated data sets)\n",
              ratio_text(d, digits),
              format(d$statistic, digits = digits + 1),
              format.pval(d$p.value, digits = 2), d$alternative, x$nsim))
  u <- x$uniformity
  cat(sprintf("Residual uniformity: D = %s, p-value = %s (Kolmogorov-Smirnov)\n",
              format(u$statistic, digits = digits),
              format.pval(u$p.value, digits = 2)))
  if (bound_matters(x$bound)) cat(upper_first(bound_text(x$bound)), "\n", sep = "")
  cat("\nObserved and model variance at each density:\n")
  print(format(x$variances, digits = digits), row.names = FALSE)
  varying <- variation_lines(x$variation, digits)
  if (length(varying)) cat("\n", paste(varying, collapse = "\n"), "\n", sep = "")
  pointed <- !is.null(x$variation) && !is.na(x$variation$points_at)
  if (!pointed && d$p.value < 0.01 && !isTRUE(d$estimate <= 1)) {
    cat("\n", overdispersed_text, "\n", sep = "")
  }
  invisible(x)
}


overdispersed_text <- paste(
  "The counts vary more than the fitted law allows: consider estimating",
  "`cv_a` (attack rates that vary among bouts) or `cv_h` (handling times",
  "that vary) and comparing by anova().")

upper_first <- function(text) {
  paste0(toupper(substr(text, 1L, 1L)), substr(text, 2L, nchar(text)))
}

#' @rdname check_fit
#' @param x A `zarvek_check` from `check_fit()`.
#' @param ... Further graphical parameters for [graphics::plot()].
#' @export
plot.zarvek_check <- function(x, ...) {
  old <- graphics::par(mfrow = c(1L, 2L))
  on.exit(graphics::par(old))
  r <- x$residuals
  stats::qqnorm(r, main = "Randomized quantile residuals", ...)
  stats::qqline(r, col = "grey40", lty = 2)
  graphics::plot(x$H, r, log = if (min(x$H) > 0 && max(x$H) > 5 * min(x$H)) "x" else "",
                 xlab = "Density", ylab = "Residual",
                 main = "Residuals against density", ...)
  graphics::abline(h = c(-2, 0, 2), lty = c(3, 2, 3), col = "grey40")
  invisible(x)
}


# The check that summary() and print() report, computed once per fit.
kept_check <- function(object) {
  cache <- object$cache
  if (is.null(cache$check)) {
    cache$check <- tryCatch(check_fit(object, nsim = 999, seed = 1,
                                      variation = FALSE),
                            zarvek_error = function(e) NULL)
  }
  cache$check
}
