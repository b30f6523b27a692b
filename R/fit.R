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
fit_functional_response <- function(formula, data, T,
                                    fixed = list(q = 1, k = 1, s = 0),
                                    start = NULL,
                                    na.action = stats::na.omit) {
  call <- match.call()
  user <- sys.call()
  require_T(missing(T), user)
  columns <- formula_columns(formula, user)
  frame <- fit_frame(columns, data, T, na.action, user)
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
    fit_group(frame[rows, ], fixed, free, start)
  })
  names(fits) <- labels

  object <- list(
    call = call, formula = formula, columns = columns, data = frame,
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

fit_parameters <- c("a", "h", "q", "k", "s")

# a, h, k and s are estimated on the log scale, q as it is.
log_scale <- c(a = TRUE, h = TRUE, q = FALSE, k = TRUE, s = TRUE)

working <- function(values) {
  values <- unlist(values)
  ifelse(log_scale[names(values)], log(values), values)
}

natural <- function(theta) {
  out <- ifelse(log_scale[names(theta)], exp(theta), theta)
  names(out) <- names(theta)
  out
}

coef_names <- function(free, groups) {
  if (is.null(groups)) return(free)
  paste(rep(free, length(groups)), rep(groups, each = length(free)), sep = ":")
}

# The columns a formula names: `found ~ H` or `found ~ H | group`.
formula_columns <- function(formula, call) {
  shape <- "`formula` must look like `found ~ H` or `found ~ H | group`"
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    abort(paste0(shape, "."), call)
  }
  rhs <- formula[[3L]]
  group <- NULL
  if (is.call(rhs) && identical(rhs[[1L]], as.name("|"))) {
    group <- rhs[[3L]]
    rhs <- rhs[[2L]]
  }
  parts <- list(found = formula[[2L]], H = rhs, group = group)
  parts <- parts[!vapply(parts, is.null, logical(1))]
  if (!all(vapply(parts, is.name, logical(1)))) {
    abort(paste0(shape, ", with a column name in each place."), call)
  }
  vapply(parts, as.character, character(1))
}

# The data the fit uses: columns found, H, T and (when grouped) group, rows
# with missing values handled by `na.action`, every value checked.
fit_frame <- function(columns, data, T, na.action, call) {
  if (!is.data.frame(data)) {
    abort(sprintf("`data` must be a data frame, not %s.", describe(data)), call)
  }
  missing_cols <- setdiff(columns, names(data))
  if (length(missing_cols)) {
    abort(sprintf("column `%s` named in `formula` is not in `data`.",
                  missing_cols[1L]), call)
  }
  if (!is.numeric(T) || !(length(T) %in% c(1L, nrow(data)))) {
    abort(sprintf("`T` must be one number or one per row of `data` (%d), not %s.",
                  nrow(data), describe(T)), call)
  }
  frame <- data.frame(found = data[[columns[["found"]]]],
                      H = data[[columns[["H"]]]],
                      T = rep_len(as.double(T), nrow(data)),
                      row.names = row.names(data))
  if (!is.na(columns["group"])) frame$group <- data[[columns[["group"]]]]
  for (col in c("found", "H")) {
    if (!is.numeric(frame[[col]]) || is.factor(frame[[col]])) {
      abort(sprintf("column `%s` must be numeric, not %s.", columns[[col]],
                    class(frame[[col]])[1L]), call)
    }
  }
  frame <- na.action(frame)
  dropped <- attr(frame, "na.action")
  if (length(dropped)) {
    message(sprintf("Dropped %d row%s with missing values.", length(dropped),
                    if (length(dropped) == 1L) "" else "s"))
  }
  if (nrow(frame) == 0L) abort("`data` has no complete rows to fit.", call)
  first_bad <- function(bad, col, rule) {
    i <- which(bad)[1L]
    if (!is.na(i)) {
      abort(sprintf("column `%s` must hold %s: row %s has %s.", col, rule,
                    row.names(frame)[i], format(frame[[names(col)]][i],
                                                digits = 15)), call)
    }
  }
  first_bad(frame$H < 1 | frame$H != trunc(frame$H) | !is.finite(frame$H),
            c(H = columns[["H"]]), "whole numbers >= 1")
  first_bad(frame$found < 0 | frame$found != trunc(frame$found),
            c(found = columns[["found"]]), "whole numbers >= 0")
  above <- which(frame$found > frame$H)[1L]
  if (!is.na(above)) {
    abort(sprintf("column `%s` exceeds column `%s` in row %s (%s > %s).",
                  columns[["found"]], columns[["H"]], row.names(frame)[above],
                  format(frame$found[above]), format(frame$H[above])), call)
  }
  bad_T <- which(!is.finite(frame$T) | frame$T <= 0)[1L]
  if (!is.na(bad_T)) {
    abort(sprintf("`T` must be positive and finite: row %s has %s.",
                  row.names(frame)[bad_T], format(frame$T[bad_T])), call)
  }
  if (!is.null(frame$group)) frame$group <- factor(frame$group)
  frame$found <- as.integer(frame$found)
  frame$H <- as.integer(frame$H)
  frame
}

check_fixed <- function(fixed, call) {
  if (is.null(fixed)) fixed <- list()
  fixed <- as.list(fixed)
  if (length(fixed) && (is.null(names(fixed)) ||
                        !all(names(fixed) %in% fit_parameters) ||
                        anyDuplicated(names(fixed)))) {
    abort("`fixed` must be a named list with names from a, h, q, k and s.",
          call)
  }
  fixed <- check_params(fixed, call)
  # Lognormal handling (s free, or fixed above 0) needs a positive h.
  if (identical(fixed$h, 0) && !identical(fixed$s, 0)) {
    abort(paste("`h` must be > 0 when `s` is estimated or > 0 (lognormal",
                "handling has mean `h`)."), call)
  }
  if (length(fixed) == length(fit_parameters)) {
    abort("`fixed` holds every parameter: leave at least one to estimate.",
          call)
  }
  fixed[intersect(fit_parameters, names(fixed))]
}

check_start <- function(start, free, call) {
  if (is.null(start)) return(list())
  start <- as.list(start)
  if (length(start) && (is.null(names(start)) ||
                        !all(names(start) %in% free))) {
    abort(sprintf("`start` must be a named list of estimated parameters (%s).",
                  paste(free, collapse = ", ")), call)
  }
  check_params(start, call)
}

# Refuses a design that cannot tell the free parameters apart.
check_identifiable <- function(frame, free, label, call) {
  where <- if (nzchar(label)) sprintf(" in group \"%s\"", label) else ""
  curve <- intersect(free, c("a", "h", "q"))
  points <- nrow(unique(frame[c("H", "T")]))
  if (points < length(curve)) {
    abort(sprintf(paste0(
      "cannot estimate %s from %d distinct densit%s%s: each of them needs ",
      "its own density (or duration). Add densities, or hold some of them ",
      "in `fixed`."), paste(curve, collapse = ", "), points,
      if (points == 1L) "y" else "ies", where), call)
  }
  spread <- intersect(free, c("k", "s"))
  if (length(spread) && !anyDuplicated(frame[c("H", "T")])) {
    abort(sprintf(paste0(
      "cannot estimate %s without replicates%s: the shape of search ",
      "intervals and the spread of handling times show only in the spread ",
      "of counts at one density."), paste(spread, collapse = " and "),
      where), call)
  }
}

# The log-likelihood of one group's counts, as a function of the model
# parameters. The occupancy law is built once per density and shared by
# every duration and every evaluation; with lognormal handling, the lattice
# law of the handling sums is built once per duration and evaluation.
group_loglik <- function(found, H, T) {
  cells <- unique(data.frame(H = H, T = T))
  by_density <- split(found, H)
  occ <- lapply(names(by_density), function(items) {
    occupancy(as.integer(items), sort(unique(by_density[[items]])))
  })
  names(occ) <- names(by_density)
  terms <- lapply(seq_len(nrow(cells)), function(i) {
    here <- H == cells$H[i] & T == cells$T[i]
    counts <- table(found[here])
    list(H = cells$H[i], T = cells$T[i], occ = occ[[as.character(cells$H[i])]],
         values = as.integer(names(counts)), weight = as.vector(counts))
  })
  # With this many encounters in a bout, each item is missed with
  # probability below exp(-20 log(H + 1)): parameter values that imply more
  # have likelihood 0 here, which keeps the search (and its cost) away from
  # them.
  limit <- max(1000, 20 * max(H) * log(max(H) + 1))
  durations <- unique(cells$T)
  densities <- lapply(durations, function(t) cells$H[cells$T == t])
  function(a, h, q, k, s = 0) {
    laws <- lapply(seq_along(durations), function(j) {
      encounter_laws(densities[[j]], a, h, q, k, s, durations[j], limit)
    })
    total <- 0
    for (cell in terms) {
      j <- match(cell$T, durations)
      p_n <- laws[[j]][[match(cell$H, densities[[j]])]]
      p <- found_probs(cell$occ, p_n, limit)
      if (is.null(p)) return(-Inf)
      total <- total + sum(cell$weight * log(p[match(cell$values, cell$occ$cols)]))
    }
    total
  }
}

# Starting values from the data: the mean count at each density, inverted
# through the mean curve of encounters picked at random, gives encounters
# per bout; their time per encounter T / n is h + 1 / (a H^q), a straight
# line in 1 / H^q.
auto_start <- function(frame, fixed) {
  cells <- stats::aggregate(found ~ H + T, data = frame, FUN = mean)
  share <- (cells$found + 0.5) / (cells$H + 1)
  encounters <- -cells$H * log1p(-share)
  q <- if (is.null(fixed$q)) 1 else fixed$q
  x <- 1 / cells$H^q
  y <- cells$T / encounters
  h <- fixed$h
  inverse_a <- if (is.null(fixed$a)) NULL else 1 / fixed$a
  if (is.null(h) && is.null(inverse_a)) {
    line <- if (length(unique(x)) > 1L) stats::lm.fit(cbind(1, x), y)$coefficients else
      c(0, NA)
    h <- line[[1L]]
    inverse_a <- line[[2L]]
  }
  if (is.null(inverse_a)) inverse_a <- stats::median((y - h) / x)
  if (!is.finite(inverse_a) || inverse_a <= 0) inverse_a <- stats::median(y / x)
  if (is.null(h)) h <- stats::median(y - x * inverse_a)
  if (!is.finite(h) || h <= 0) h <- 0.05 * min(y)
  h <- min(h, 0.5 * min(frame$T) / max(frame$found, 1))
  list(a = 1 / inverse_a, h = h, q = q, k = if (is.null(fixed$k)) 1 else fixed$k,
       s = if (is.null(fixed$s)) h / 2 else fixed$s)
}

# Maximum-likelihood fit for one group's rows.
fit_group <- function(frame, fixed, free, start) {
  loglik <- group_loglik(frame$found, frame$H, frame$T)
  guess <- auto_start(frame, fixed)
  guess[names(start)] <- start
  nll <- function(theta) {
    # An optimiser that met only impossible values may propose NaN.
    if (anyNA(theta)) return(Inf)
    par <- fixed
    par[free] <- as.list(natural(theta))
    value <- -loglik(par$a, par$h, par$q, par$k, par$s)
    if (is.nan(value)) Inf else value
  }
  theta <- working(guess[free])
  # Handling so long that the largest count cannot fit has likelihood 0:
  # shorten it until the start is possible.
  tries <- 0L
  while (!is.finite(value <- nll(theta)) && "h" %in% free && tries < 20L) {
    theta[["h"]] <- theta[["h"]] - log(10)
    tries <- tries + 1L
  }
  if (!is.finite(value)) {
    abort(paste("the data are impossible at every starting value tried:",
                "some count needs more encounters than the fixed parameters",
                "allow in `T`."))
  }
  width <- ifelse(log_scale[free], 25, 10)
  lower <- theta - width
  upper <- theta + width
  # Handling times whose standard deviation is 40 times their starting
  # guess (20 times the starting h) are beyond any forager; searching there
  # only costs time, since such spread lets in very many short handlings.
  if ("s" %in% free) upper[["s"]] <- theta[["s"]] + log(40)
  opt <- stats::nlminb(theta, nll, lower = lower, upper = upper,
                       control = list(eval.max = 1000, iter.max = 500,
                                      rel.tol = 1e-10))
  theta <- opt$par
  names(theta) <- free
  hessian <- stats::optimHess(theta, nll)
  # At the edge of the search range, or on a ridge so flat that the data
  # say nothing of the parameter (a handling time that no count shows).
  flat <- !is.finite(diag(hessian)) | diag(hessian) < 1e-6
  at_edge <- names(theta)[pmin(theta - lower, upper - theta) < 0.5 | flat]
  list(
    theta = theta, nll = nll, loglik = -opt$objective, hessian = hessian,
    lower = lower, upper = upper, boundary = at_edge,
    all_zero = all(frame$found == 0L), all_found = all(frame$found == frame$H),
    report = list(convergence = opt$convergence, message = opt$message,
                  iterations = opt$iterations, evaluations = opt$evaluations,
                  start = unlist(guess[free]))
  )
}

warn_fit <- function(object) {
  for (i in seq_along(object$fits)) {
    f <- object$fits[[i]]
    g <- names(object$fits)[i]
    where <- if (nzchar(g)) sprintf(" in group \"%s\"", g) else ""
    if (f$all_zero) {
      warning(sprintf("no item was ever found%s: the attack rate is only bounded above.",
                      where), call. = FALSE)
    } else if (f$all_found) {
      warning(sprintf("every item was always found%s: the data bound the parameters on one side only.",
                      where), call. = FALSE)
    }
    edge <- f$boundary
    par <- natural(f$theta)
    # s drifting to 0 is fixed handling, the edge of the parameter space,
    # where the likelihood flattens out: that says something different.
    if ("s" %in% edge && par[["s"]] < 1e-3 * group_parameters(object, i)$h) {
      edge <- setdiff(edge, "s")
      if (!f$all_zero && !f$all_found) {
        warning(sprintf(paste0(
          "s is estimated at about 0%s: the counts show no sign of handling ",
          "times that vary, and fixed handling (s = 0) fits as well."), where),
          call. = FALSE)
      }
    }
    if (length(edge) && !f$all_zero && !f$all_found) {
      warning(sprintf("%s reached the edge of %s range%s: the data do not bound %s.",
                      paste(edge, collapse = " and "),
                      if (length(edge) == 1L) "its" else "their", where,
                      if (length(edge) == 1L) "it" else "them"),
              call. = FALSE)
    }
    if (f$report$convergence != 0L && !f$all_zero && !f$all_found) {
      warning(sprintf("the optimiser did not converge%s: %s", where,
                      f$report$message), call. = FALSE)
    }
  }
}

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

#' @export
print.zarvek_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                             ...) {
  cat("Functional-response fit by maximum likelihood\n")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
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
    call = object$call, coefficients = table, fixed = object$fixed,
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
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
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
      means[at] <- renewal_means(cells$H[at], par$a, par$h, par$q, par$k, t,
                                 s = par$s)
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
#'   the mean, from the delta method on the logit of the proportion found
#'   (so it stays between 0 and `H`).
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
  logit_se <- numeric(nrow(frame))
  for (i in seq_along(object$fits)) {
    rows <- which(groups == i)
    if (!length(rows)) next
    theta <- object$fits[[i]]$theta
    at <- (i - 1L) * p + seq_len(p)
    logit <- function(th) stats::qlogis(mean_found(object, frame[rows, ], th) /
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
  centre <- stats::qlogis(fit / frame$H)
  cbind(fit = fit,
        lwr = frame$H * stats::plogis(centre - z * logit_se),
        upr = frame$H * stats::plogis(centre + z * logit_se))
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
found_distribution <- function(H, T, par) {
  p_n <- encounter_laws(H, par$a, par$h, par$q, par$k, par$s, T)[[1L]]
  found_probs(occupancy(H, 0:H), p_n)
}

# Applies f(pmf, rows) to the rows of `frame` that share a group, density
# and duration, with the whole distribution of their count.
by_cell <- function(object, frame, f) {
  groups <- row_groups(object, frame)
  key <- paste(groups, frame$H, frame$T, sep = "\r")
  for (cell in unique(key)) {
    rows <- which(key == cell)
    first <- rows[1L]
    pmf <- found_distribution(frame$H[first], frame$T[first],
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
    draws[rows, ] <- engine(frame$H[rows[1L]], par$a, par$h, par$q, par$k, par$s,
                            frame$T[rows[1L]], length(rows) * nsim, FALSE)
  }
  out <- as.data.frame(draws)
  names(out) <- paste0("sim_", seq_len(nsim))
  row.names(out) <- row.names(frame)
  attr(out, "seed") <- state
  out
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

#' Plot a fitted functional response
#'
#' Shows the observed counts (jittered sideways) at each density, the fitted
#' mean curve with its confidence band, and the band within which 90% of
#' single bouts fall under the fitted model (its 5% and 95% quantiles).
#' Grouped fits get one colour per group.
#'
#' @param x A `zarvek_fit` from [fit_functional_response()].
#' @param level Confidence level of the band around the mean.
#' @param T Bout duration for the curves; by default the fit's most common
#'   one.
#' @param col Colours, one per group.
#' @param xlab,ylab,main Axis labels and title.
#' @param ... Further graphical parameters for [graphics::plot()], such as
#'   `log = "x"`.
#' @return `x`, invisibly.
#' @export
#' @examples
#' fit <- fit_functional_response(found ~ H | treatment, foraging_trials,
#'                                T = 24)
#' plot(fit)
plot.zarvek_fit <- function(x, level = 0.95, T = NULL,
                            col = c("steelblue4", "firebrick", "darkgreen",
                                    "darkorange3", "purple4"),
                            xlab = "Prey density (H)",
                            ylab = "Items found per bout",
                            main = "Fitted functional response", ...) {
  data <- x$data
  if (is.null(T)) T <- as.numeric(names(which.max(table(data$T))))
  groups <- if (is.null(x$groups)) "" else x$groups
  col <- rep_len(col, length(groups))
  span <- range(data$H)
  grid <- sort(unique(c(data$H, round(seq(span[1L], span[2L], length.out = 40)))))
  curves <- lapply(groups, function(g) {
    frame <- data.frame(grid)
    names(frame) <- x$columns[["H"]]
    if (nzchar(g)) frame[[x$columns[["group"]]]] <- g
    band <- predict(x, frame, interval = "confidence", level = level, T = T)
    spread <- t(vapply(grid, function(items) {
      cdf <- cumsum(found_distribution(items, T, group_parameters(x, match(g, groups))))
      c(which(cdf >= 0.05)[1L], which(cdf >= 0.95)[1L]) - 1
    }, numeric(2)))
    list(band = band, spread = spread)
  })
  graphics::plot(data$H, data$found, type = "n", xlab = xlab, ylab = ylab,
                 main = main, ylim = range(0, data$found), ...)
  for (i in seq_along(groups)) {
    shade <- function(lo, hi, alpha) {
      graphics::polygon(c(grid, rev(grid)), c(lo, rev(hi)), border = NA,
                        col = grDevices::adjustcolor(col[i], alpha.f = alpha))
    }
    shade(curves[[i]]$spread[, 1L], curves[[i]]$spread[, 2L], 0.12)
    shade(curves[[i]]$band[, "lwr"], curves[[i]]$band[, "upr"], 0.35)
    graphics::lines(grid, curves[[i]]$band[, "fit"], col = col[i], lwd = 2)
    rows <- if (nzchar(groups[i])) data$group == groups[i] else TRUE
    graphics::points(spread_out(data$H[rows], 0.008 * diff(span)),
                     data$found[rows], col = col[i], pch = 19, cex = 0.6)
  }
  legend <- c(if (nzchar(groups[1L])) groups else "observed and fitted mean",
              sprintf("%g%% confidence band of the mean", 100 * level),
              "5% - 95% of single bouts")
  graphics::legend("topleft", bty = "n", legend = legend,
                   col = c(col, "grey35", "grey75"),
                   lwd = c(rep(2, length(groups)), NA, NA),
                   pch = c(rep(19, length(groups)), 15, 15), pt.cex = c(rep(1, length(groups)), 2, 2))
  invisible(x)
}

# Sideways offsets that spread the replicates at each density over
# [-width, width], in place of random jitter, which would move the user's
# generator.
spread_out <- function(x, width) {
  rank <- stats::ave(seq_along(x), x, FUN = seq_along)
  size <- stats::ave(seq_along(x), x, FUN = length)
  x + ifelse(size > 1, (2 * (rank - 1) / pmax(size - 1, 1) - 1) * width, 0)
}
