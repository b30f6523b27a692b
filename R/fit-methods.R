# The methods of a fitted model that report it: vcov, coef, logLik, print,
# summary and anova.

# The inverse of a component's Hessian, or NULL where it has none: a
# Hessian with missing entries, or one that is not positive definite (a
# flat direction, or a saddle the optimiser stopped on).
invert_hessian <- function(hessian) {
  if (anyNA(hessian)) return(NULL)
  values <- eigen(hessian, symmetric = TRUE, only.values = TRUE)$values
  if (!all(values > 1e-10 * max(abs(values), 1e-300))) return(NULL)
  v <- tryCatch(solve(hessian), error = function(e) NULL)
  if (is.null(v) || any(!is.finite(v)) || any(diag(v) <= 0)) return(NULL)
  v
}

# The covariance of a component's working-scale coefficients: the inverse
# of its Hessian with the coefficients at a bound held there (their rows and
# columns dropped, their entries NA); all NA where the rest cannot be
# inverted, NULL then.
component_vcov <- function(f) {
  p <- length(f$theta)
  v <- matrix(NA_real_, p, p)
  held <- names(f$theta) %in% f$boundary
  if (all(held)) return(v)
  inverse <- invert_hessian(f$hessian[!held, !held, drop = FALSE])
  if (is.null(inverse)) return(NULL)
  v[!held, !held] <- inverse
  v
}

# Covariance of the working-scale coefficients, in one block-diagonal
# matrix over the components; NA for coefficients at a bound, and for every
# coefficient of a component whose curvature cannot be inverted.
vcov_working <- function(object) {
  p <- length(object$theta)
  out <- matrix(0, p, p, dimnames = list(names(object$coefficients),
                                         names(object$coefficients)))
  for (f in object$components) {
    v <- component_vcov(f)
    out[f$coefs, f$coefs] <- if (is.null(v)) NA_real_ else v
  }
  out
}

# Warns, once at fitting, of components whose curvature (with coefficients
# at a bound held there) cannot be inverted, naming the coefficients the
# data leave flat.
warn_flat <- function(object) {
  for (i in seq_along(object$components)) {
    f <- object$components[[i]]
    if (f$all_zero || f$all_found || !is.null(component_vcov(f))) next
    held <- names(f$theta) %in% f$boundary
    flat <- flat_coefficients(f$hessian[!held, !held, drop = FALSE])
    lost <- names(f$theta)[!held]
    label <- object$component_labels[i]
    warning(sprintf(paste0(
      "the curvature of the likelihood%s cannot be inverted: the data leave ",
      "%s flat, so %s %s no standard error%s. Profile intervals still apply."),
      if (nzchar(label)) sprintf(" in group \"%s\"", label) else "",
      paste(flat, collapse = " and "), paste(lost, collapse = ", "),
      if (length(lost) == 1L) "has" else "have",
      if (length(lost) == 1L) "" else "s"), call. = FALSE)
  }
}

# The coefficients along which a Hessian is flat, missing, or not
# positive: those with the largest weight in its smallest eigenvector.
flat_coefficients <- function(hessian) {
  missing <- rownames(hessian)[apply(is.na(hessian), 1L, any)]
  if (length(missing)) return(missing)
  e <- eigen(hessian, symmetric = TRUE)
  smallest <- abs(e$vectors[, length(e$values)])
  rownames(hessian)[smallest > 0.5 * max(smallest)]
}

#' @export
vcov.zarvek_fit <- function(object, ...) {
  object <- settled(object)
  v <- vcov_working(object)
  coefs <- object$layout$coefs
  slope <- ifelse(coefs$natural & log_scale[coefs$parameter],
                  object$coefficients, 1)
  v * outer(slope, slope)
}

#' @export
coef.zarvek_fit <- function(object, ...) settled(object)$coefficients

#' @export
logLik.zarvek_fit <- function(object, ...) {
  object <- settled(object)
  structure(object$loglik, df = length(object$coefficients),
            nobs = nrow(object$data), class = "logLik")
}

#' @export
nobs.zarvek_fit <- function(object, ...) nrow(object$data)

#' @export
formula.zarvek_fit <- function(x, ...) x$formula

#' @export
model.frame.zarvek_fit <- function(formula, ...) {
  frame <- formula$data
  covariates <- attr(frame, "covariates")
  out <- frame
  attr(out, "covariates") <- NULL
  if (!is.null(covariates) && ncol(covariates)) out <- cbind(out, covariates)
  out
}

#' @export
print.zarvek_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                             ...) {
  x <- settled(x)
  cat("Functional-response fit by maximum likelihood\n")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat("Process:", x$process$label, "\n")
  models <- model_text(x)
  if (nzchar(models)) cat("Parameter models:", models, "\n")
  cat("\nCoefficients:\n")
  notes <- edge_notes(x)
  if (any(nzchar(notes))) {
    # An estimate at a bound is flagged on its own line.
    shown <- format(x$coefficients, digits = digits)
    lines <- sprintf("%-*s %*s  %s", max(nchar(names(shown))), names(shown),
                     max(nchar(shown)), shown, notes[names(shown)])
    cat(trimws(lines, "right"), sep = "\n")
  } else {
    print(x$coefficients, digits = digits)
  }
  if (length(x$fixed)) cat("Fixed:", fixed_text(x$fixed), "\n")
  cat(sprintf("Log-likelihood: %s on %d df, %d observations\n",
              format(x$loglik, digits = digits), length(x$coefficients),
              nrow(x$data)))
  check <- kept_check(x)
  if (!is.null(check) && check$dispersion$p.value < 0.01) {
    # Without a ratio, counts vary where the law allows none: more than it
    # allows.
    cat(sprintf("Dispersion test rejects the fitted law (p = %s, %s): %s\n",
                format.pval(check$dispersion$p.value, digits = 2),
                ratio_text(check$dispersion),
                if (!isTRUE(check$dispersion$estimate <= 1)) {
                  if (any(c("cv_a", "cv_h") %in% x$free)) "the counts vary more than it allows; see check_fit()." else
                    "consider estimating `cv_a` or `cv_h`; see check_fit()."
                } else "the counts vary less than it allows; see check_fit()."))
  }
  invisible(x)
}

fixed_text <- function(fixed) {
  paste(names(fixed), vapply(fixed, format, character(1)), sep = " = ",
        collapse = ", ")
}

# The parameter models that are not constants, as text.
model_text <- function(object) {
  shown <- vapply(names(object$parameters), function(p) {
    m <- object$parameters[[p]]
    lhs <- if (log_scale[[p]]) sprintf("log(%s)", p) else p
    if (is.null(m)) return(sprintf("%s ~ %s", lhs, object$columns[["group"]]))
    rhs <- paste(deparse(m[[2L]]), collapse = " ")
    if (rhs == "1") "" else sprintf("%s ~ %s", lhs, rhs)
  }, character(1))
  paste(shown[nzchar(shown)], collapse = ", ")
}

#' Summarise a fitted functional response
#'
#' @param object A `zarvek_fit` from [fit_functional_response()].
#' @param level Confidence level of the profile intervals.
#' @param x A `summary.zarvek_fit`.
#' @param digits Significant digits to print.
#' @param ... Unused.
#' @return An object of class `summary.zarvek_fit`: the call, a coefficient
#'   table (estimate, standard error, profile interval and a note marking
#'   estimates at the edge of their range and limits the data do not
#'   bound), the log-likelihood, AIC, the number of observations, the
#'   optimiser's convergence for each component, the dispersion test of
#'   [check_fit()] (`dispersion`) and, with fixed handling, the count that
#'   comes closest to the most a bout can hold, 1 + T/h encounters
#'   (`bound`). The profile intervals and the check are computed once and
#'   kept in the fit (see [confint.zarvek_fit()]).
#' @export
summary.zarvek_fit <- function(object, level = 0.95, ...) {
  ci <- confint(object, level = level)
  # The profiles may have moved the fit to a better maximum.
  object <- settled(object)
  coefs <- object$layout$coefs
  theta <- object$theta
  hessian_ok <- vapply(object$components, function(f) !is.null(component_vcov(f)),
                       logical(1))
  estimate <- reported(theta, coefs)
  se <- sqrt(diag(vcov(object)))
  bounds <- edge_notes(object)[names(theta)]
  table <- data.frame(Estimate = estimate, `Std. Error` = se,
                      lower = ci[, 1L], upper = ci[, 2L],
                      check.names = FALSE)
  names(table)[3:4] <- colnames(ci)
  floor_of <- ifelse(coefs$natural & log_scale[coefs$parameter], 0, -Inf)
  note <- unname(bounds)
  open_low <- ci[, 1L] == floor_of
  open_high <- is.infinite(ci[, 2L])
  open <- paste("not bounded", ifelse(open_low & open_high, "by the data",
                                      ifelse(open_low, "below", "above")))
  # (a coefficient the data say nothing of has its edge note say so already)
  add <- (open_low | open_high) & !vapply(seq_along(note), function(i) {
    grepl(open[i], note[i], fixed = TRUE)
  }, logical(1))
  note[add] <- paste0(note[add], ifelse(nzchar(note[add]), "; ", ""), open[add])
  table$note <- note
  check <- kept_check(object)
  structure(list(
    call = object$call, process = object$process, models = model_text(object),
    coefficients = table, fixed = object$fixed,
    loglik = logLik(object), aic = stats::AIC(object), nobs = nrow(object$data),
    convergence = vapply(object$optim, `[[`, integer(1), "convergence"),
    messages = vapply(object$optim, `[[`, character(1), "message"),
    hessian_ok = hessian_ok, labels = object$component_labels,
    bounds = bounds[nzchar(bounds)],
    level = level, dispersion = check$dispersion, bound = check$bound
  ), class = "summary.zarvek_fit")
}

#' @rdname summary.zarvek_fit
#' @export
print.summary.zarvek_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                     ...) {
  cat("Functional-response fit by maximum likelihood\n")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat("Process:", x$process$label, "\n")
  if (length(x$models) && nzchar(x$models)) cat("Parameter models:", x$models, "\n")
  cat("\n")
  table <- x$coefficients
  shown <- format(table[setdiff(names(table), "note")], digits = digits)
  if (any(nzchar(table$note))) shown$note <- table$note
  cat(sprintf("Coefficients (%s%% profile-likelihood intervals):\n",
              format(100 * x$level)))
  print(shown, quote = FALSE)
  if (length(x$fixed)) cat("\nFixed:", fixed_text(x$fixed), "\n")
  cat(sprintf("\nLog-likelihood: %s (df = %d)   AIC: %s   Observations: %d\n",
              format(as.numeric(x$loglik), digits = digits),
              attr(x$loglik, "df"), format(x$aic, digits = digits), x$nobs))
  ok <- x$convergence == 0L & x$hessian_ok
  where <- function(bad) {
    if (any(nzchar(x$labels[bad]))) paste0(" (", paste(x$labels[bad], collapse = ", "), ")") else ""
  }
  # Estimates at a bound are where the maximum lies, not a failure; their
  # standard errors are NA and the others' hold them there.
  held <- if (length(x$bounds)) {
    sprintf(" (%s; no standard error there)",
            paste(names(x$bounds), x$bounds, collapse = ", "))
  } else ""
  if (all(ok)) {
    cat("Convergence: yes", held, "\n", sep = "")
  } else {
    stopped <- x$convergence != 0L
    reasons <- c(if (any(stopped)) paste(unique(x$messages[stopped]), collapse = "; "),
                 if (any(!x$hessian_ok)) "the curvature at the estimate cannot be inverted")
    cat(sprintf("Convergence: NO%s - %s\n", where(!ok), paste(reasons, collapse = "; ")))
  }
  d <- x$dispersion
  if (!is.null(d)) {
    cat(sprintf("Dispersion: %s, X-squared = %s, p-value = %s (check_fit())\n",
                ratio_text(d), format(d$statistic, digits = 4),
                format.pval(d$p.value, digits = 2)))
  }
  if (bound_matters(x$bound)) cat(upper_first(bound_text(x$bound)), "\n", sep = "")
  invisible(x)
}

#' Likelihood-ratio tests between nested functional-response fits
#'
#' Compares fits of the same data in which one is a special case of the
#' next: `q` held at 1 against `q` estimated (is the response type II?), or
#' one set of parameters for all rows against one per group (do the
#' treatments differ?). Twice the gain in log-likelihood is referred to a
#' chi-squared distribution with as many degrees of freedom as parameters
#' added.
#'
#' A test of `s = 0` (fixed handling), `cv_a = 0` (one attack rate for
#' all bouts) or `cv_h = 0` (one handling time for all bouts) puts the
#' null value on the edge of the parameter's range, where the
#' likelihood-ratio statistic has no chi-squared law. By default
#' (`test = "Rao"`) a row that adds one such spread and nothing else takes
#' the one-sided score test instead: the slope of the log-likelihood in the
#' spread's square at 0, at the smaller fit's estimates, over its standard
#' deviation from the expected information (sums over each bout's whole
#' count law), against the standard normal. It needs no refit, and keeps
#' near its level in experiments of a few dozen bouts (`make calibrate`
#' measures its size; the README quotes it). The table then has a column
#' `Rao` with the score statistic z, and `Pr(>Chisq)` is P(Z > z) in those
#' rows.
#'
#' Other tests at the edge (several spreads at once, or a spread with other
#' parameters), and every such test with `test = "LRT"`, refer twice the
#' gain to the 50:50 mixture of chi-squared distributions with `Df - 1` and
#' `Df` degrees of freedom (with `b` such coefficients added, the binomial
#' mixture of `Df - b` to `Df`; Self and Liang 1987). The mixture is the
#' large-sample law; in experiments of a few dozen bouts the estimate of a
#' spread sits at 0 more often than half the time, and when it does not,
#' twice the gain is smaller than the chi-squared law says, so that test is
#' conservative, strongly so in small depletion experiments. `nsim` gives a
#' parametric bootstrap of the likelihood-ratio statistic instead, whose
#' size is its level up to Monte Carlo error whatever the design. The
#' heading says which test each row uses.
#'
#' @param object,... `zarvek_fit` objects fitted to the same data.
#' @param test `"Rao"` (the default) for the score test of a spread held
#'   at 0 and likelihood-ratio tests elsewhere; `"LRT"` for likelihood-ratio
#'   tests throughout (see Details). With `nsim`, the default is `"LRT"`.
#' @param nsim `0` (the default) for p-values from chi-squared
#'   distributions; otherwise the number of data sets drawn from each
#'   smaller fit for a parametric bootstrap: both fits are refitted to each
#'   ([refit()]) and the p-value is the share of the bootstrap statistics at
#'   least as large as the observed one, counting the observed one. Exact in
#'   size up to Monte Carlo error whatever the design, at the cost of two
#'   fits per data set.
#' @param seed `NULL`, or an integer passed to [set.seed()] before the
#'   bootstrap draws (the generator is restored afterwards).
#' @return A table of class `"anova"`: for each fit, in order of increasing
#'   number of parameters, `npar`, `AIC`, `BIC`, `logLik`, and against the
#'   fit before it the likelihood-ratio statistic `Chisq`, its `Df`, the
#'   score statistic `Rao` where a row uses it, and `Pr(>Chisq)`.
#' @export
#' @references
#' Self, S. G. and Liang, K.-Y. (1987). Asymptotic properties of maximum
#' likelihood estimators and likelihood ratio tests under nonstandard
#' conditions. *Journal of the American Statistical Association* 82,
#' 605--610.
#' @examples
#' control <- subset(foraging_trials, treatment == "control")
#' type2 <- fit_functional_response(found ~ H, control, T = 24)
#' free_q <- update(type2, estimate = c("a", "h", "q"))
#' anova(type2, free_q)
#'
#' \donttest{
#' # Do foragers differ in attack rate? (a test on the edge of the range)
#' varying <- update(type2, estimate = c("a", "h", "cv_a"))
#' anova(type2, varying)
#' }
anova.zarvek_fit <- function(object, ..., test = c("Rao", "LRT"), nsim = 0,
                             seed = NULL) {
  call <- sys.call()
  nsim <- check_count(nsim, "nsim", call, min = 0)
  # (the bootstrap is of the likelihood-ratio statistic)
  test <- if (missing(test) && nsim > 0L) "LRT" else match.arg(test)
  if (test == "Rao" && nsim > 0L) {
    abort(paste("`nsim` gives a bootstrap of the likelihood-ratio statistic:",
                "use it with `test = \"LRT\"`, or leave `test` out."), call)
  }
  fits <- c(list(object), list(...))
  if (length(fits) < 2L) {
    abort("anova() compares two or more fits: give another.", call)
  }
  if (!all(vapply(fits, inherits, logical(1), "zarvek_fit"))) {
    abort("anova() compares `zarvek_fit` objects only.", call)
  }
  fits <- lapply(fits, settled)
  given <- as.list(match.call(expand.dots = TRUE))[-1L]
  given <- given[!names(given) %in% c("nsim", "seed", "test") | !nzchar(names(given))]
  labels <- vapply(given, function(e) paste(deparse(e), collapse = ""),
                   character(1))
  same <- function(f) {
    identical(f$data[c("found", "H", "T")], object$data[c("found", "H", "T")])
  }
  processes <- vapply(fits, function(f) f$process$label, character(1))
  if (length(unique(processes)) > 1L) {
    abort(paste("fits of different processes are not nested: compare them",
                "by AIC() instead."), call)
  }
  if (!all(vapply(fits, same, logical(1)))) {
    abort("the fits must use the same observations (counts, densities and durations).",
          call)
  }
  npar <- vapply(fits, function(f) length(f$coefficients), integer(1))
  order <- order(npar)
  fits <- fits[order]
  npar <- npar[order]
  if (anyDuplicated(npar)) {
    abort("fits with the same number of parameters are not nested.", call)
  }
  ll <- vapply(fits, `[[`, numeric(1), "loglik")
  n <- nrow(object$data)
  chisq <- c(NA, pmax(2 * diff(ll), 0))
  df <- c(NA, diff(npar))
  edges <- c(0L, vapply(seq_along(fits)[-1L], function(i) {
    boundary_coefficients(fits[[i - 1L]], fits[[i]])
  }, integer(1)))
  p <- c(NA, vapply(seq_along(fits)[-1L], function(i) {
    boundary_p(chisq[i], df[i], edges[i])
  }, numeric(1)))
  # The score test where one spread is held at 0 and nothing else differs.
  rao <- rep(NA_real_, length(fits))
  if (test == "Rao") {
    for (i in seq_along(fits)[-1L]) {
      held <- boundary_parameters(fits[[i - 1L]], fits[[i]])
      if (length(held) != 1L || df[i] != 1L) next
      # (where a law the test needs is refused, the row keeps its
      # likelihood-ratio test)
      result <- tryCatch(boundary_score(fits[[i - 1L]], fits[[i]], held),
                         zarvek_error = function(e) NULL)
      if (is.null(result)) next
      rao[i] <- result[["z"]]
      p[i] <- result[["p"]]
    }
  }
  if (nsim > 0L) {
    if (!is.null(seed)) {
      restore <- local_seed(check_number(seed, "seed", call))
      on.exit(restore())
    }
    p <- c(NA, vapply(seq_along(fits)[-1L], function(i) {
      bootstrap_p(fits[[i - 1L]], fits[[i]], chisq[i], nsim)
    }, numeric(1)))
  }
  table <- data.frame(npar = npar, AIC = -2 * ll + 2 * npar,
                      BIC = -2 * ll + log(n) * npar, logLik = ll,
                      Chisq = chisq, Df = df, `Pr(>Chisq)` = p,
                      check.names = FALSE, row.names = labels[order])
  scored <- is.finite(rao)
  if (any(scored)) {
    table <- cbind(table[1:6], Rao = rao, table[7])
  }
  note <- if (nsim > 0L) {
    sprintf(paste0("\nP-values from a parametric bootstrap: %d data sets drawn ",
                   "from each smaller fit, both fits refitted."), nsim)
  } else {
    c(if (any(scored)) {
      paste0("\nRows with Rao: one-sided score test of s, cv_a or cv_h held at 0, ",
             "its z from the expected\ninformation; Pr(>Chisq) is then P(Z > z).")
    }, if (any(edges > 0 & !scored)) {
      paste0("\n", if (any(scored)) "Other tests" else "Tests",
             " of s, cv_a or cv_h held at 0 (the edge of its range) ",
             "refer to the mixture of\nchi-squared distributions of Self and ",
             "Liang (1987): with one such coefficient, 50:50 of Df - 1 and Df.")
    })
  }
  note <- paste(note, collapse = "")
  structure(table, heading = c(
    if (any(scored)) "Tests of nested functional-response fits\n" else
      "Likelihood-ratio tests of nested functional-response fits\n",
    paste0(paste0(labels[order], ": ", vapply(fits, function(f) {
      paste(trimws(deparse(f$call)), collapse = " ")
    }, character(1)), collapse = "\n"), note)),
    class = c("anova", "data.frame"))
}

# Parametric-bootstrap p-value of the likelihood-ratio statistic `chisq`
# between nested fits: data drawn from the smaller fit, both refitted. A
# data set that either fit refuses is left out.
bootstrap_p <- function(smaller, larger, chisq, nsim) {
  draws <- simulate(smaller, nsim = nsim)
  statistics <- vapply(draws, function(found) {
    tryCatch(suppressWarnings({
      2 * (refit(larger, found)$loglik - refit(smaller, found)$loglik)
    }), zarvek_error = function(e) NA_real_)
  }, numeric(1))
  statistics <- statistics[!is.na(statistics)]
  (1 + sum(statistics >= chisq - 1e-8)) / (length(statistics) + 1)
}

# The parameters that `larger` estimates and `smaller` holds at 0, the edge
# of their range: s (fixed handling), cv_a (one attack rate for all bouts)
# and cv_h (one handling time for all bouts).
boundary_parameters <- function(smaller, larger) {
  Filter(function(p) {
    p %in% larger$free && !p %in% smaller$free && identical(smaller$fixed[[p]], 0)
  }, spread_parameters)
}

# The number of coefficients `larger` adds for them.
boundary_coefficients <- function(smaller, larger) {
  sum(larger$layout$coefs$parameter %in% boundary_parameters(smaller, larger))
}

# P-value of a likelihood-ratio statistic when `edges` of the `df` added
# coefficients are tested at the edge of their range: under the null the
# statistic follows the mixture over j = 0 .. edges, with binomial weights
# choose(edges, j) / 2^edges, of chi-squared distributions with
# df - edges + j degrees of freedom (Self and Liang 1987; chi-squared with
# 0 degrees of freedom is 0).
boundary_p <- function(chisq, df, edges) {
  if (edges == 0L) return(stats::pchisq(chisq, df, lower.tail = FALSE))
  j <- 0:edges
  dfs <- df - edges + j
  tails <- ifelse(dfs == 0, as.numeric(chisq <= 0),
                  stats::pchisq(chisq, pmax(dfs, 1), lower.tail = FALSE))
  sum(stats::dbinom(j, edges, 0.5) * tails)
}

# The one-sided score (Rao) test of a spread `parameter` held at 0 in
# `smaller` and free, as one coefficient, in `larger`: the derivative of the
# log-likelihood in v = parameter^2 at 0, with the other coefficients at
# smaller's estimates, over its standard deviation from the expected
# information with those coefficients' share projected out (the efficient
# information), referred to the standard normal. The expectations are sums
# over each row's whole count law, which is what keeps the test near its
# size in experiments of a few dozen bouts, where the likelihood-ratio
# statistic is far from its large-sample mixture law. Derivatives by
# differences of the log laws: in v forward, from v = 0 to a hundredth of
# the spread's natural unit squared; in the other coefficients central.
# Returns c(z, p), or NULL where the test does not apply or the information
# is not positive.
boundary_score <- function(smaller, larger, parameter) {
  coefs <- larger$layout$coefs
  at <- which(coefs$parameter == parameter)
  shared <- names(smaller$theta)
  if (length(at) != 1L || !coefs$natural[at] ||
      !setequal(names(larger$theta), c(shared, coefs$name[at]))) {
    return(NULL)
  }
  frame <- fit_rows(smaller)
  unit <- if (parameter == "s") {
    stats::median(row_parameters(smaller, frame)$h)
  } else {
    1
  }
  v <- (unit / 100)^2
  if (!(is.finite(v) && v > 0)) return(NULL)
  n <- nrow(frame)
  # Each row's log count law under `fit` at `theta`.
  row_laws <- function(fit, theta) {
    out <- vector("list", n)
    by_cell(fit, frame, function(pmf, rows) out[rows] <<- list(pmf), theta)
    out
  }
  theta0 <- smaller$theta
  spread <- larger$theta
  spread[shared] <- theta0
  spread[[coefs$name[at]]] <- log(sqrt(v))
  base <- row_laws(smaller, theta0)
  shifted <- row_laws(larger, spread)
  step <- 1e-5 * pmax(1, abs(theta0))
  sides <- lapply(seq_along(theta0), function(j) {
    up <- down <- theta0
    up[j] <- up[j] + step[j]
    down[j] <- down[j] - step[j]
    list(up = row_laws(smaller, up), down = row_laws(smaller, down))
  })
  # Log laws padded to a common length; a count impossible at one point of
  # a difference has no derivative there, and its weight under `base` is
  # 0 or nearly so.
  difference <- function(x, y, by) {
    len <- max(length(x), length(y))
    d <- (log(c(x, numeric(len - length(x)))) - log(c(y, numeric(len - length(y))))) / by
    d[!is.finite(d)] <- 0
    d
  }
  score <- 0
  information <- matrix(0, length(theta0) + 1L, length(theta0) + 1L)
  y <- frame$found
  for (i in seq_len(n)) {
    p0 <- base[[i]]
    columns <- c(list(difference(shifted[[i]], p0, v)),
                 lapply(seq_along(theta0), function(j) {
                   difference(sides[[j]]$up[[i]], sides[[j]]$down[[i]], 2 * step[j])
                 }))
    len <- max(length(p0), lengths(columns))
    S <- vapply(columns, function(d) c(d, numeric(len - length(d))), numeric(len))
    w <- c(p0, numeric(len - length(p0)))
    information <- information + crossprod(S * sqrt(w))
    if (y[i] + 1L <= len) score <- score + S[y[i] + 1L, 1L]
  }
  # Coefficients of the smaller fit at a bound (a handling time at 0, say)
  # are held there, as for its standard errors: their information is nearly
  # 0 and would leave the rest singular.
  held <- names(theta0) %in% unlist(lapply(smaller$components, `[[`, "boundary"))
  rest <- 1L + which(!held)
  # (information the other coefficients leave singular gives no test)
  projection <- if (length(rest)) {
    tryCatch(solve(information[rest, rest, drop = FALSE], information[rest, 1L]),
             error = function(e) NULL)
  } else {
    numeric(0)
  }
  if (is.null(projection)) return(NULL)
  efficient <- information[1L, 1L] - sum(information[1L, rest] * projection)
  if (!is.finite(efficient) || efficient <= 0 || !is.finite(score)) return(NULL)
  z <- score / sqrt(efficient)
  c(z = z, p = stats::pnorm(z, lower.tail = FALSE))
}
