# The likelihood of a fit, its starting values and its optimisation.

# The log-likelihood of one group's counts under `process`, as a function of
# the model parameters. The process's map from encounters to counts (the
# occupancy law, for items that stay) is built once per density and shared
# by every duration and every evaluation; with lognormal handling, the
# lattice law of the handling sums is built once per duration and
# evaluation.
group_loglik <- function(found, H, T, process) {
  cells <- unique(data.frame(H = H, T = T))
  by_density <- split(found, H)
  laws <- lapply(names(by_density), function(items) {
    process$count_law(as.integer(items), sort(unique(by_density[[items]])))
  })
  names(laws) <- names(by_density)
  terms <- lapply(seq_len(nrow(cells)), function(i) {
    here <- H == cells$H[i] & T == cells$T[i]
    counts <- table(found[here])
    list(H = cells$H[i], T = cells$T[i],
         law = laws[[as.character(cells$H[i])]],
         values = as.integer(names(counts)), weight = as.vector(counts))
  })
  # With this many encounters in a bout, each item is missed with
  # probability below exp(-20 log(H + 1)), and counts of encounters far
  # beyond the largest observed have probability near 0: parameter values
  # that imply more have likelihood 0 here, which keeps the search (and its
  # cost) away from them.
  limit <- max(1000, 20 * max(H) * log(max(H) + 1), 40 * max(found))
  durations <- unique(cells$T)
  densities <- lapply(durations, function(t) cells$H[cells$T == t])
  function(a, h, q, k, s = 0) {
    laws <- lapply(seq_along(durations), function(j) {
      encounter_laws(process, densities[[j]], a, h, q, k, s, durations[j],
                     limit)
    })
    total <- 0
    for (cell in terms) {
      j <- match(cell$T, durations)
      p_n <- laws[[j]][[match(cell$H, densities[[j]])]]
      p <- found_probs(cell$law, p_n, limit)
      if (is.null(p)) return(-Inf)
      total <- total + sum(cell$weight * log(p[match(cell$values, cell$law$cols)]))
    }
    total
  }
}

# Starting values from the data. Each process reads the mean count at each
# density as a number of encounters n per bout and a covariate x such that
# the time per encounter T / n is h + x / a (for items that stay,
# x = 1 / H^q): a straight line.
auto_start <- function(frame, process, fixed) {
  cells <- stats::aggregate(found ~ H + T, data = frame, FUN = mean)
  q <- if (is.null(fixed$q)) 1 else fixed$q
  line <- process$start_line(cells, q)
  x <- line$x
  y <- cells$T / line$n
  h <- fixed$h
  inverse_a <- if (is.null(fixed$a)) NULL else 1 / fixed$a
  if (is.null(h) && is.null(inverse_a)) {
    fit <- if (length(unique(x)) > 1L) stats::lm.fit(cbind(1, x), y)$coefficients else
      c(0, NA)
    h <- fit[[1L]]
    inverse_a <- fit[[2L]]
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
fit_group <- function(frame, process, fixed, free, start) {
  loglik <- group_loglik(frame$found, frame$H, frame$T, process)
  guess <- auto_start(frame, process, fixed)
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
    all_zero = all(frame$found == 0L),
    all_found = process$at_most_H && all(frame$found == frame$H),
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
