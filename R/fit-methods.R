# The methods of a fitted model that report it: vcov, coef, logLik, print,
# summary and anova.

# Covariance of the working-scale estimates of each group, in one block
# diagonal matrix.
vcov_working <- function(object) {
  blocks <- lapply(object$fits, function(f) {
    v <- tryCatch(solve(f$hessian), error = function(e) NULL)
    if (is.null(v) || any(!is.finite(diag(v))) || any(diag(v) < 0)) {
      v <- matrix(NA_real_, length(f$theta), length(f$theta))
    }
    v
  })
  p <- length(object$free)
  out <- matrix(0, p * length(blocks), p * length(blocks))
  for (i in seq_along(blocks)) {
    at <- (i - 1L) * p + seq_len(p)
    out[at, at] <- blocks[[i]]
  }
  dimnames(out) <- list(names(object$coefficients), names(object$coefficients))
  out
}

#' @export
vcov.zarvek_fit <- function(object, ...) {
  v <- vcov_working(object)
  slope <- ifelse(log_scale[rep(object$free, max(1L, length(object$groups)))],
                  object$coefficients, 1)
  v * outer(slope, slope)
}

#' @export
coef.zarvek_fit <- function(object, ...) object$coefficients

#' @export
logLik.zarvek_fit <- function(object, ...) {
  structure(object$loglik, df = length(object$coefficients),
            nobs = nrow(object$data), class = "logLik")
}

#' @export
nobs.zarvek_fit <- function(object, ...) nrow(object$data)

#' @export
formula.zarvek_fit <- function(x, ...) x$formula

# The parameters of each group, fixed and estimated, on the natural scale.
group_parameters <- function(object, group) {
  par <- object$fixed
  par[object$free] <- as.list(natural(object$fits[[group]]$theta))
  par[fit_parameters]
}

# The group of each row of `frame`, as an index into object$fits.
row_groups <- function(object, frame) {
  if (is.null(object$groups)) return(rep(1L, nrow(frame)))
  match(as.character(frame$group), object$groups)
}

#' @export
print.zarvek_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                             ...) {
  cat("Functional-response fit by maximum likelihood\n")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat("Process:", x$process$label, "\n\n")
  cat("Coefficients:\n")
  print(x$coefficients, digits = digits)
  if (length(x$fixed)) cat("Fixed:", fixed_text(x$fixed), "\n")
  cat(sprintf("Log-likelihood: %s on %d df, %d observations\n",
              format(x$loglik, digits = digits), length(x$coefficients),
              nrow(x$data)))
  invisible(x)
}

fixed_text <- function(fixed) {
  paste(names(fixed), vapply(fixed, format, character(1)), sep = " = ",
        collapse = ", ")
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
#'   estimates at the edge of their range), the log-likelihood, AIC, the
#'   number of observations and the optimiser's convergence for each group.
#' @export
summary.zarvek_fit <- function(object, level = 0.95, ...) {
  ci <- confint(object, level = level)
  se <- sqrt(diag(vcov(object)))
  edge <- unlist(lapply(object$fits, function(f) object$free %in% f$boundary))
  table <- data.frame(Estimate = object$coefficients, `Std. Error` = se,
                      lower = ci[, 1L], upper = ci[, 2L],
                      check.names = FALSE)
  names(table)[3:4] <- colnames(ci)
  table$note <- ifelse(edge, "at boundary", "")
  structure(list(
    call = object$call, process = object$process,
    coefficients = table, fixed = object$fixed,
    loglik = logLik(object), aic = stats::AIC(object), nobs = nrow(object$data),
    convergence = vapply(object$optim, `[[`, integer(1), "convergence"),
    messages = vapply(object$optim, `[[`, character(1), "message"),
    level = level
  ), class = "summary.zarvek_fit")
}

#' @rdname summary.zarvek_fit
#' @export
print.summary.zarvek_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                     ...) {
  cat("Functional-response fit by maximum likelihood\n")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat("Process:", x$process$label, "\n\n")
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
  ok <- x$convergence == 0L
  if (all(ok)) {
    cat("Convergence: yes\n")
  } else {
    groups <- names(x$convergence)
    cat("Convergence: NO", if (any(nzchar(groups)))
      paste0("(", paste(groups[!ok], collapse = ", "), ")"), "-",
      paste(unique(x$messages[!ok]), collapse = "; "), "\n")
  }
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
#' @param object,... `zarvek_fit` objects fitted to the same data.
#' @return A table of class `"anova"`: for each fit, in order of increasing
#'   number of parameters, `npar`, `AIC`, `BIC`, `logLik`, and against the
#'   fit before it the likelihood-ratio statistic `Chisq`, its `Df` and
#'   `Pr(>Chisq)`.
#' @export
#' @examples
#' control <- subset(foraging_trials, treatment == "control")
#' type2 <- fit_functional_response(found ~ H, control, T = 24)
#' free_q <- update(type2, fixed = list(k = 1, s = 0))
#' anova(type2, free_q)
anova.zarvek_fit <- function(object, ...) {
  call <- sys.call()
  fits <- c(list(object), list(...))
  if (length(fits) < 2L) {
    abort("anova() compares two or more fits: give another.", call)
  }
  if (!all(vapply(fits, inherits, logical(1), "zarvek_fit"))) {
    abort("anova() compares `zarvek_fit` objects only.", call)
  }
  labels <- vapply(as.list(match.call(expand.dots = TRUE))[-1L],
                   function(e) paste(deparse(e), collapse = ""), character(1))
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
  table <- data.frame(npar = npar, AIC = -2 * ll + 2 * npar,
                      BIC = -2 * ll + log(n) * npar, logLik = ll,
                      Chisq = chisq, Df = df,
                      `Pr(>Chisq)` = stats::pchisq(chisq, df, lower.tail = FALSE),
                      check.names = FALSE, row.names = labels[order])
  structure(table, heading = c(
    "Likelihood-ratio tests of nested functional-response fits\n",
    paste0(labels[order], ": ", vapply(fits, function(f) {
      paste(trimws(deparse(f$call)), collapse = " ")
    }, character(1)), collapse = "\n")), class = c("anova", "data.frame"))
}
