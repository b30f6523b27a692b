# The likelihood of a fit, its starting values and its optimisation.

# The log-likelihood of one group's counts under `process`, as a function of
# the model parameters. The process's map from encounters to counts (the
# occupancy law, for items that stay) is built once per density and shared
# by every duration and every evaluation; with lognormal handling, the
# lattice law of the handling sums is built once per duration and
# evaluation.
# The lattice of lognormal handling sums in a likelihood is 8 / 20 as fine as
# for distributions: its log-likelihoods are within about 1e-5 of the
# finer lattice's (error falls as the fourth power of the step), far below
# any difference a fit or a test reads.
likelihood_fineness <- 8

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
  function(a, h, q, k, s = 0, cv_a = 0) {
    laws <- lapply(seq_along(durations), function(j) {
      encounter_laws(process, densities[[j]], a, h, q, k, s, cv_a,
                     durations[j], limit, likelihood_fineness)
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
       s = if (is.null(fixed$s)) h / 2 else fixed$s,
       cv_a = if (is.null(fixed$cv_a)) 0.5 else fixed$cv_a)
}

# The negative log-likelihood of one component (see model_layout()) as a
# function of its coefficients, with what its fit needs to know of it.
component_objective <- function(spec, component) {
  layout <- spec$layout
  coefs <- which(layout$coefs$component == component)
  rows <- which(layout$component_of_row == component)
  groups <- unique(layout$cgroup[rows])
  frame <- spec$frame
  logliks <- lapply(groups, function(g) {
    at <- which(layout$cgroup == g)
    group_loglik(frame$found[at], frame$H[at], frame$T[at], spec$process)
  })
  design <- layout$X[match(groups, layout$cgroup), coefs, drop = FALSE]
  owner <- layout$coefs$parameter[coefs]
  parameters_of <- function(theta) {
    lapply(seq_along(groups), function(i) {
      par <- spec$fixed
      for (p in spec$free) {
        at <- owner == p
        eta <- sum(design[i, at] * theta[at])
        par[[p]] <- if (log_scale[[p]]) exp(eta) else eta
      }
      par
    })
  }
  nll <- function(theta) {
    # An optimiser that met only impossible values may propose NaN.
    if (anyNA(theta)) return(Inf)
    total <- 0
    pars <- parameters_of(theta)
    for (i in seq_along(groups)) {
      par <- pars[[i]]
      if (!all(is.finite(unlist(par)))) return(Inf)
      # A law refused for its size is a point the data cannot support.
      value <- tryCatch(
        logliks[[i]](par$a, par$h, par$q, par$k, par$s, par$cv_a),
        zarvek_law_refused = function(e) -Inf)
      if (is.na(value) || value == -Inf) return(Inf)
      total <- total + value
    }
    -total
  }
  list(nll = nll, coefs = coefs, rows = rows, groups = groups,
       design = design, owner = owner)
}

# Starting coefficients of a component: starting values of the parameters
# for each covariate group from its own counts (see auto_start()), carried
# to the coefficients by least squares on the working scale.
component_start <- function(spec, objective) {
  layout <- spec$layout
  frame <- spec$frame
  guesses <- lapply(objective$groups, function(g) {
    at <- which(layout$cgroup == g)
    guess <- auto_start(frame[at, , drop = FALSE], spec$process, spec$fixed)
    guess[names(spec$start)] <- spec$start
    guess
  })
  weight <- tabulate(layout$cgroup)[objective$groups]
  theta <- numeric(length(objective$coefs))
  for (p in spec$free) {
    at <- objective$owner == p
    target <- working(stats::setNames(vapply(guesses, `[[`, numeric(1), p),
                                      rep(p, length(guesses))))
    fit <- stats::lm.wfit(objective$design[, at, drop = FALSE], target, weight)
    beta <- fit$coefficients
    beta[is.na(beta)] <- 0
    theta[at] <- beta
  }
  names(theta) <- layout$coefs$name[objective$coefs]
  theta
}

# Maximum-likelihood fit of one component.
fit_component <- function(spec, component) {
  objective <- component_objective(spec, component)
  nll <- objective$nll
  control <- spec$control
  coefs <- spec$layout$coefs[objective$coefs, ]
  theta <- component_start(spec, objective)
  start <- theta
  # A start where the counts are impossible (handling too long for the
  # largest count, or encounters too many for the smallest) is moved a
  # factor of 10 at a time: h shorter, then a smaller, h longer, a larger.
  level <- function(p) coefs$parameter == p & level_coefs(coefs)
  moves <- list(list("h", -1), list("a", -1), list("h", 1), list("a", 1))
  value <- nll(theta)
  for (move in moves) {
    at <- level(move[[1L]])
    if (is.finite(value) || !any(at)) next
    tried <- theta
    for (i in seq_len(20L)) {
      tried[at] <- tried[at] + move[[2L]] * log(10)
      value <- nll(tried)
      if (is.finite(value)) break
    }
    if (is.finite(value)) theta <- tried
  }
  if (!is.finite(value)) {
    abort(paste("the data are impossible at every starting value tried:",
                "some count needs more encounters than the fixed parameters",
                "allow in `T`."))
  }
  width <- ifelse(log_scale[coefs$parameter], control$width, 0.4 * control$width)
  lower <- theta - width
  upper <- theta + width
  # Handling times whose standard deviation is 40 times their starting
  # guess (20 times the starting h) are beyond any forager; searching there
  # only costs time, since such spread lets in very many short handlings.
  upper[level("s")] <- theta[level("s")] + log(40)
  # Attack rates with a coefficient of variation of 20 or more (a start of
  # 0.5 times 40) leave almost every bout with nothing or everything.
  upper[level("cv_a")] <- theta[level("cv_a")] + log(40)
  settings <- list(eval.max = control$eval.max, iter.max = control$iter.max,
                   rel.tol = control$rel.tol)
  begun <- if (any(c("s", "cv_a") %in% names(spec$start))) {
    list(theta = theta, evaluations = c("function" = 0L, gradient = 0L))
  } else {
    spread_start(nll, theta, coefs, lower, upper, settings)
  }
  opt <- stats::nlminb(begun$theta, nll, lower = lower, upper = upper,
                       control = settings)
  evaluations <- begun$evaluations + opt$evaluations
  # An optimiser can stop early on a flat ridge; restarting from where it
  # stopped costs little when it had in fact converged.
  for (i in seq_len(control$restarts)) {
    again <- stats::nlminb(opt$par, nll, lower = lower, upper = upper,
                           control = settings)
    evaluations <- evaluations + again$evaluations
    gained <- opt$objective - again$objective
    # A restart that gains nothing keeps the first report, unless it
    # converges where the first did not.
    if (is.finite(again$objective) &&
        (gained > 0 || (gained >= 0 && again$convergence == 0L))) opt <- again
    if (!(gained > control$rel.tol * max(1, abs(opt$objective)))) break
  }
  if (wants_polish(control$polish, spec, opt$par, coefs)) {
    wander <- stats::optim(opt$par, nll, method = "Nelder-Mead",
                           control = list(reltol = 1e-12, maxit = 400,
                                          parscale = rep(4, length(opt$par))))
    evaluations[[1L]] <- evaluations[[1L]] + wander$counts[[1L]]
    if (is.finite(wander$value) && wander$value < opt$objective) {
      again <- stats::nlminb(pmin(pmax(wander$par, lower), upper), nll,
                             lower = lower, upper = upper, control = settings)
      evaluations <- evaluations + again$evaluations
      if (is.finite(again$objective) && again$objective < opt$objective) opt <- again
    }
  }
  theta <- opt$par
  names(theta) <- coefs$name
  hessian <- safe_hessian(nll, theta, control$hessian_step)
  report <- list(convergence = opt$convergence, message = opt$message,
                 iterations = opt$iterations, evaluations = evaluations,
                 start = start)
  # nlminb reports "false convergence" when rounding in the likelihood
  # stops its steps short of its tolerance; at a maximum whose remaining
  # Newton step is a small fraction of a standard error that is still a
  # maximum.
  if (opt$convergence != 0L && grepl("false convergence", opt$message)) {
    step <- newton_step(nll, theta, hessian, control$hessian_step)
    if (!is.null(step) && all(abs(step) < 1e-2)) {
      report$convergence <- 0L
      report$message <- paste(opt$message, "- checked: the gradient is nil")
    }
  }
  # At the edge of the search range, or on a ridge so flat that the data
  # say nothing of the coefficient (a handling time that no count shows).
  flat <- !is.finite(diag(hessian)) | diag(hessian) < 1e-6
  at_edge <- names(theta)[pmin(theta - lower, upper - theta) < 0.5 | flat]
  frame <- spec$frame[objective$rows, , drop = FALSE]
  list(
    theta = theta, nll = nll, loglik = -opt$objective, hessian = hessian,
    lower = lower, upper = upper, boundary = at_edge, coefs = objective$coefs,
    rows = objective$rows,
    all_zero = all(frame$found == 0L),
    all_found = spec$process$at_most_H && all(frame$found == frame$H),
    report = report
  )
}

# Where the counts show no spread of handling times (s) or of attack rates
# (cv_a), the spread is estimated at about 0, which the optimiser, working
# on its logarithm, approaches about half a unit per step, since the
# likelihood there changes as the square of the spread: a long walk of
# evaluations that each cost as much as any. So the other coefficients are
# first fitted with each spread at 1e-5 of its starting value, and a spread
# starts there when the likelihood falls at 1/16, 1/4 and 1 times its
# starting value (the rest held). When every spread starts there, so do
# the other coefficients, and the fit has little left to do; otherwise the
# others keep their starting values, which suit a fit with spread better.
# Spreads that depend on covariates keep their starting values. Gives the
# starting coefficients and the evaluations (as nlminb() counts them) spent.
spread_start <- function(nll, theta, coefs, lower, upper, settings) {
  spent <- c("function" = 0L, gradient = 0L)
  spreads <- coefs$parameter %in% c("s", "cv_a")
  level <- spreads & level_coefs(coefs)
  at <- which(level)
  if (!length(at) || any(spreads & !level) || length(at) == length(theta)) {
    return(list(theta = theta, evaluations = spent))
  }
  tiny <- theta
  tiny[at] <- pmax(theta[at] - log(1e5), lower[at])
  inner <- function(rest) {
    point <- tiny
    point[-at] <- rest
    nll(point)
  }
  opt <- stats::nlminb(tiny[-at], inner, lower = lower[-at], upper = upper[-at],
                       control = settings)
  spent <- spent + opt$evaluations
  if (!is.finite(opt$objective)) return(list(theta = theta, evaluations = spent))
  base <- tiny
  base[-at] <- opt$par
  shows <- vapply(at, function(j) {
    values <- vapply(theta[[j]] - log(c(16, 4, 1)), function(t) {
      point <- base
      point[j] <- t
      nll(point)
    }, numeric(1))
    any(values < opt$objective)
  }, logical(1))
  spent[[1L]] <- spent[[1L]] + 3L * length(at)
  if (!any(shows)) return(list(theta = base, evaluations = spent))
  theta[at[!shows]] <- tiny[at[!shows]]
  list(theta = theta, evaluations = spent)
}

# The coefficients that set a parameter's level: its value, or the
# intercept of its model.
level_coefs <- function(coefs) {
  coefs$natural | grepl(":\\(Intercept\\)$", coefs$name)
}

# Whether to polish a component's optimum: always, never, or where the
# search intervals are far from exponential (k >= 4), which makes counts
# lumpy and the likelihood prone to several local maxima.
wants_polish <- function(polish, spec, theta, coefs) {
  if (!identical(polish, "auto")) return(isTRUE(polish))
  if (length(theta) < 2L) return(FALSE)
  k <- if ("k" %in% spec$free) exp(max(theta[coefs$parameter == "k"])) else spec$fixed$k
  k >= 4
}

# The Newton step from theta, in standard errors, or NULL where the Hessian
# cannot be inverted or the gradient cannot be computed.
newton_step <- function(f, theta, hessian, step) {
  v <- invert_hessian(hessian)
  if (is.null(v)) return(NULL)
  h <- step * pmax(1, abs(theta))
  gradient <- vapply(seq_along(theta), function(i) {
    up <- down <- theta
    up[i] <- up[i] + h[i]
    down[i] <- down[i] - h[i]
    (f(up) - f(down)) / (2 * h[i])
  }, numeric(1))
  if (!all(is.finite(gradient))) return(NULL)
  drop(v %*% gradient) / sqrt(diag(v))
}

# The Hessian of f at theta by central differences, with steps relative to
# each coordinate. Where f is not finite at a step (the edge of what the
# data allow) the step is shortened; entries that stay out of reach are NA,
# never an error.
safe_hessian <- function(f, theta, step) {
  p <- length(theta)
  h <- step * pmax(1, abs(theta))
  f0 <- f(theta)
  out <- matrix(NA_real_, p, p, dimnames = list(names(theta), names(theta)))
  if (!is.finite(f0)) return(out)
  at <- function(i, di, j = NULL, dj = 0) {
    x <- theta
    x[i] <- x[i] + di
    if (!is.null(j)) x[j] <- x[j] + dj
    f(x)
  }
  for (i in seq_len(p)) {
    for (shrink in c(1, 0.1, 0.01)) {
      hi <- h[i] * shrink
      up <- at(i, hi)
      down <- at(i, -hi)
      if (is.finite(up) && is.finite(down)) {
        out[i, i] <- (up - 2 * f0 + down) / hi^2
        h[i] <- hi
        break
      }
    }
  }
  for (i in seq_len(p)) {
    for (j in seq_len(i - 1L)) {
      if (is.na(out[i, i]) || is.na(out[j, j])) next
      corners <- c(at(i, h[i], j, h[j]), at(i, h[i], j, -h[j]),
                   at(i, -h[i], j, h[j]), at(i, -h[i], j, -h[j]))
      if (all(is.finite(corners))) {
        out[i, j] <- out[j, i] <-
          (corners[1L] - corners[2L] - corners[3L] + corners[4L]) / (4 * h[i] * h[j])
      }
    }
  }
  out
}

# Which bound a coefficient met: "zero" for a parameter fitted on the log
# scale that ran off towards 0 (to the bottom of its range, or flat and
# nearer the bottom than the top); "lower" or "upper" for any other
# coefficient at that end of its search range; "flat" for one the data
# leave flat inside its range.
edge_side <- function(f, name, label) {
  at <- match(name, names(f$theta))
  below <- f$theta[[at]] - f$lower[[at]]
  above <- f$upper[[at]] - f$theta[[at]]
  if (label %in% names(log_scale) && log_scale[[label]] && below < above) return("zero")
  if (min(below, above) >= 0.5) return("flat")
  if (below < above) "lower" else "upper"
}

edge_message <- function(f, name, label, where) {
  side <- edge_side(f, name, label)
  switch(side,
    zero = sprintf("%s is estimated at its lower bound 0%s: the data do not bound it below.",
                   label, where),
    flat = sprintf("the data leave %s flat%s: they do not bound it.", label, where),
    sprintf("%s reached the %s end of its search range (%s)%s: the data do not bound it %s.",
            label, side, format(signif(f$theta[[name]], 3L)), where,
            if (side == "lower") "below" else "above"))
}

# For print(): the coefficients whose estimate sits at a bound, with words
# for the line of each ("" for the others).
edge_notes <- function(object) {
  coefs <- object$layout$coefs
  notes <- stats::setNames(character(nrow(coefs)), coefs$name)
  words <- c(zero = "at its lower bound 0", lower = "at the lower end of its range",
             upper = "at the upper end of its range", flat = "not bounded by the data")
  for (f in object$components) {
    for (name in f$boundary) {
      i <- match(name, coefs$name)
      label <- if (coefs$natural[i]) coefs$parameter[i] else name
      notes[[name]] <- words[[edge_side(f, name, label)]]
    }
  }
  notes
}

# Warnings about each component's fit: data that bound it on one side
# only, estimates at the edge of their range, no convergence.
warn_fit <- function(object) {
  coefs <- object$layout$coefs
  for (i in seq_along(object$components)) {
    f <- object$components[[i]]
    g <- object$component_labels[i]
    where <- if (nzchar(g)) sprintf(" in group \"%s\"", g) else ""
    if (f$all_zero) {
      warning(sprintf("no item was ever found%s: the attack rate is only bounded above.",
                      where), call. = FALSE)
    } else if (f$all_found) {
      warning(sprintf("every item was always found%s: the data bound the parameters on one side only.",
                      where), call. = FALSE)
    }
    at <- match(f$boundary, coefs$name)
    # Coefficients that are a parameter's value go by the parameter's name.
    edge <- ifelse(coefs$natural[at], coefs$parameter[at], coefs$name[at])
    # s or cv_a drifting to 0 (fixed handling, one attack rate) is the edge
    # of the parameter space, where the likelihood flattens out: that says
    # something different.
    par <- row_parameters(object, object$data)[f$rows[1L], ]
    at_zero <- list(
      s = list(near = par$s < 1e-3 * par$h,
               says = paste("the counts show no sign of handling times that",
                            "vary, and fixed handling (s = 0) fits as well.")),
      cv_a = list(near = par$cv_a < 1e-2,
                  says = paste("the counts vary no more than one attack rate",
                               "for every bout allows (cv_a = 0)."))
    )
    for (p in names(at_zero)) {
      if (!(p %in% edge && at_zero[[p]]$near)) next
      edge <- setdiff(edge, p)
      if (!f$all_zero && !f$all_found) {
        warning(sprintf("%s is estimated at about 0%s: %s", p, where,
                        at_zero[[p]]$says), call. = FALSE)
      }
    }
    if (length(edge) && !f$all_zero && !f$all_found) {
      names(edge) <- coefs$name[at][match(edge, ifelse(coefs$natural[at],
                                                        coefs$parameter[at],
                                                        coefs$name[at]))]
      for (name in names(edge)) {
        warning(edge_message(f, name, edge[[name]], where), call. = FALSE)
      }
    }
    if (f$report$convergence != 0L && !f$all_zero && !f$all_found) {
      warning(sprintf("the optimiser did not converge%s: %s", where,
                      f$report$message), call. = FALSE)
    }
  }
}
