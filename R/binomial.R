# The established model of a depletion experiment, for comparison with the
# exact laws: each prey's fate a coin toss with the probability that Rogers'
# random-predator equation gives, and its beta-binomial extension.

#' The binomial model around Rogers' random-predator equation
#'
#' The model that most published fits of depletion experiments use: each of
#' the `H` prey offered is eaten, independently of the others, with
#' probability `Ne / H`, where `Ne` solves Rogers' (1972) random-predator
#' equation `Ne = H (1 - exp(a (Ne h - T)))` (Lambert's W function gives it
#' in closed form), so the count is binomial. `dispersion =
#' "beta-binomial"` lets the fates within a bout be correlated (`rho`), as
#' Fenlon and Faddy (2006) did: a spread that describes the counts and
#' stands for nothing in the forager's behaviour.
#'
#' Both models give probabilities of the same counts as the exact laws of
#' [fit_functional_response()], so [logLik()] and [AIC()] compare them
#' directly. Neither asks whether its mean is achievable by one forager: a
#' bout can hold at most `1 + T / h` captures, and the binomial's `h` may
#' allow fewer than the data show (`print()` says so).
#'
#' @param formula `eaten ~ H`: counts of prey eaten and the densities
#'   offered, columns of `data`.
#' @param data A data frame.
#' @param T The duration of every bout: one number, one per row, or the
#'   name of a column of `data`.
#' @param dispersion `"binomial"` (independent fates) or `"beta-binomial"`
#'   (fates correlated within a bout).
#' @param mean The mean curve: `"rogers"`, Rogers' deterministic equation,
#'   as the established fits use; or `"exact"`, the exact mean of the
#'   depletion process ([expected_found()] with `process = "depletion"`),
#'   which differs from Rogers' curve where few prey remain.
#' @param nsim Data sets drawn from the fit for the dispersion test.
#' @param seed Seed for those draws, after which the caller's generator is
#'   left as it was; `NULL` draws from the session's generator.
#' @return An object of class `zarvek_binomial` with methods for `coef()`,
#'   `vcov()`, `logLik()`, `nobs()`, `fitted()` and `print()`. Its
#'   `dispersion` element holds Pearson's statistic of the counts against
#'   the fitted variances and its two-sided p-value among `nsim` data sets
#'   drawn from the fit, as [check_fit()] reports for the exact laws.
#' @references
#' Fenlon, J. S. and Faddy, M. J. (2006). Modelling predation in functional
#' response. *Ecological Modelling* 198, 154--162.
#'
#' Rogers, D. (1972). Random search and insect population models.
#' *Journal of Animal Ecology* 41, 369--383. \doi{10.2307/3474}
#' @seealso [fit_functional_response()] for the exact laws, and
#'   `vignette("predation", package = "zarvek")`.
#' @export
#' @examples
#' pulex <- subset(amphipods, species == "G.pulex")
#' binomial <- fit_binomial_response(eaten ~ density, pulex, T = 40)
#' binomial
#' exact <- fit_functional_response(eaten ~ density, pulex, T = 40,
#'                                  process = "depletion",
#'                                  estimate = c("a", "h", "cv_a"))
#' AIC(binomial, exact)
fit_binomial_response <- function(formula, data, T,
                                  dispersion = c("binomial", "beta-binomial"),
                                  mean = c("rogers", "exact"),
                                  nsim = 999, seed = 1) {
  call <- match.call()
  dispersion <- match.arg(dispersion)
  mean <- match.arg(mean)
  nsim <- check_count(nsim, "nsim", call, min = 1)
  if (!is.null(seed)) seed <- check_number(seed, "seed", call)
  columns <- formula_columns(formula, call)
  if (!is.na(columns["group"])) {
    abort(paste("`formula` must be `eaten ~ H`: fit each group on its own",
                "(subset(data, group == ...))."), call)
  }
  T <- duration_argument(substitute(T), data, parent.frame(), call)
  frame <- fit_frame(columns, data, T, stats::na.omit, depletion(), call)
  curve <- if (mean == "rogers") rogers_curve else function(H, a, h, T) {
    expected_found(H, a = a, h = h, T = T, process = "depletion")
  }
  # Unique bouts' settings: the mean curve is computed once for each.
  cells <- unique(frame[c("H", "T")])
  cell <- match(paste(frame$H, frame$T), paste(cells$H, cells$T))
  probability <- function(par) {
    ne <- numeric(nrow(cells))
    for (t in unique(cells$T)) {
      at <- cells$T == t
      ne[at] <- curve(cells$H[at], exp(par[[1L]]), exp(par[[2L]]), t)
    }
    pmin(pmax(ne / cells$H, 1e-12), 1 - 1e-12)[cell]
  }
  y <- frame$found
  n <- frame$H
  beta <- dispersion == "beta-binomial"
  nll <- function(par) {
    if (any(!is.finite(par)) || any(abs(par) > 50)) return(Inf)
    p <- probability(par)
    value <- if (beta) {
      shape <- 1 / stats::plogis(par[[3L]]) - 1
      -sum(lchoose(n, y) + lbeta(y + p * shape, n - y + (1 - p) * shape) -
             lbeta(p * shape, (1 - p) * shape))
    } else {
      -sum(stats::dbinom(y, n, p, log = TRUE))
    }
    if (is.finite(value)) value else Inf
  }
  # Start: the attack rate from the lowest density's share eaten, with
  # little handling; then the simplex, polished by BFGS.
  low <- frame$H <= min(frame$H) * 1.5
  share <- min(max(sum(y[low]) / sum(n[low]), 0.02), 0.98)
  t0 <- stats::median(frame$T)
  start <- c(log(-log1p(-share) / t0), log(0.05 * t0 / max(1, max(y))))
  if (beta) start <- c(start, stats::qlogis(0.05))
  best <- NULL
  for (s in list(start, start + c(0, 2, if (beta) 0), start + c(0, -2, if (beta) 0))) {
    opt <- stats::optim(s, nll, control = list(maxit = 4000))
    if (is.null(best) || opt$value < best$value) best <- opt
  }
  polished <- tryCatch(stats::optim(best$par, nll, method = "BFGS"),
                       error = function(e) best)
  if (is.finite(polished$value) && polished$value <= best$value) best <- polished
  if (!is.finite(best$value)) {
    abort("the binomial model gives these counts no probability at any rate tried.",
          call)
  }
  names <- c("a", "h", if (beta) "rho")
  working <- stats::setNames(best$par, names)
  coefficients <- c(exp(working[1:2]), if (beta) stats::plogis(working[[3L]]))
  names(coefficients) <- names
  # Standard errors from the curvature on the working scale, carried to the
  # parameters' own by the delta method.
  hessian <- tryCatch(stats::optimHess(best$par, nll), error = function(e) NULL)
  vcov <- matrix(NA_real_, length(names), length(names), dimnames = list(names, names))
  if (!is.null(hessian) && all(is.finite(hessian))) {
    inverse <- tryCatch(solve(hessian), error = function(e) NULL)
    if (!is.null(inverse) && all(diag(inverse) > 0)) {
      slope <- c(coefficients[1:2],
                 if (beta) coefficients[[3L]] * (1 - coefficients[[3L]]))
      vcov[] <- inverse * outer(slope, slope)
    }
  }
  p <- probability(best$par)
  rho <- if (beta) coefficients[["rho"]] else 0
  variance <- n * p * (1 - p) * (1 + (n - 1) * rho)
  draw <- function() {
    if (beta) {
      shape <- 1 / rho - 1
      stats::rbinom(length(n), n, stats::rbeta(length(n), p * shape, (1 - p) * shape))
    } else {
      stats::rbinom(length(n), n, p)
    }
  }
  pearson <- function(counts) sum((counts - n * p)^2 / variance)
  if (!is.null(seed)) {
    restore <- local_seed(seed)
    on.exit(restore(), add = TRUE)
  }
  simulated <- replicate(nsim, pearson(draw()))
  observed <- pearson(y)
  both <- c(simulated, observed)
  structure(list(
    coefficients = coefficients, vcov = vcov, loglik = -best$value,
    fitted = n * p, data = frame, dispersion = dispersion, mean = mean,
    pearson = list(statistic = observed, ratio = observed / length(y),
                   p.value = min(1, 2 * min(mean(both >= observed),
                                            mean(both <= observed))),
                   nsim = nsim),
    convergence = best$convergence == 0L, call = call),
    class = "zarvek_binomial")
}

# Rogers' random-predator equation, Ne = H (1 - exp(a (Ne h - T))), solved
# by Lambert's W: Ne = H - W(a h H exp(-a (T - h H))) / (a h).
rogers_curve <- function(H, a, h, T) {
  if (h == 0) return(H * -expm1(-a * T))
  H - lambert_w_log(log(a * h * H) - a * (T - h * H)) / (a * h)
}

# Lambert's W of exp(lz), for real lz: the w > 0 with w + log(w) = lz,
# found by Newton's method on u = log(w), where u + exp(u) - lz is convex
# and increasing, so the steps settle from any start.
lambert_w_log <- function(lz) {
  u <- lz - log1p(exp(pmin(lz, 1)))
  big <- lz > 1
  u[big] <- log(lz[big] - log(lz[big]))
  for (i in seq_len(100L)) {
    e <- exp(u)
    step <- (u + e - lz) / (1 + e)
    u <- u - step
    if (all(abs(step) < 1e-15 * pmax(1, abs(u)))) break
  }
  exp(u)
}

#' @export
coef.zarvek_binomial <- function(object, ...) object$coefficients

#' @export
vcov.zarvek_binomial <- function(object, ...) object$vcov

#' @export
logLik.zarvek_binomial <- function(object, ...) {
  structure(object$loglik, df = length(object$coefficients),
            nobs = nrow(object$data), class = "logLik")
}

#' @export
nobs.zarvek_binomial <- function(object, ...) nrow(object$data)

#' @export
fitted.zarvek_binomial <- function(object, ...) object$fitted

#' @export
print.zarvek_binomial <- function(x, digits = max(3L, getOption("digits") - 3L),
                                  ...) {
  cat(if (x$dispersion == "binomial") "Binomial" else "Beta-binomial",
      "model around", if (x$mean == "rogers") "Rogers' random-predator equation"
      else "the exact depletion mean", "\n")
  cat("Call:", paste(trimws(deparse(x$call)), collapse = " "), "\n\n")
  table <- cbind(Estimate = x$coefficients,
                 `Std. Error` = sqrt(pmax(diag(x$vcov), 0)))
  print(signif(table, digits))
  cat(sprintf("\nLog-likelihood: %s (df = %d), AIC: %s, %d observations\n",
              format(signif(x$loglik, 6)), length(x$coefficients),
              format(signif(-2 * x$loglik + 2 * length(x$coefficients), 6)),
              nrow(x$data)))
  if (!x$convergence) cat("Convergence: NO (the optimiser stopped early)\n")
  d <- x$pearson
  cat(sprintf("Dispersion: ratio %s, Pearson's X-squared = %s, p-value = %s (%d data sets drawn from the fit)\n",
              format(signif(d$ratio, 3)), format(signif(d$statistic, 4)),
              format.pval(d$p.value, digits = 2, eps = 1 / (d$nsim + 1)), d$nsim))
  h <- x$coefficients[["h"]]
  most <- max(x$data$found)
  if (h > 0 && most > 1 + max(x$data$T) / h) {
    cat(sprintf(paste0("The handling time allows at most %s captures in a bout ",
                       "of T = %s, yet a bout ate %d: this mean curve is not one ",
                       "forager's.\n"),
                format(floor(1 + max(x$data$T) / h)), format(max(x$data$T)), most))
  }
  invisible(x)
}
