# The optimisation of one component of a fit, and its Hessian.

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
  baseline <- function(p) coefs$parameter == p & baseline_coefs(coefs)
  moves <- list(list("h", -1), list("a", -1), list("h", 1), list("a", 1))
  value <- nll(theta)
  for (move in moves) {
    at <- baseline(move[[1L]])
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
  upper[baseline("s")] <- theta[baseline("s")] + log(40)
  # Attack rates with a coefficient of variation of 20 or more (a start of
  # 0.5 times 40) leave almost every bout with nothing or everything.
  upper[baseline("cv_a")] <- theta[baseline("cv_a")] + log(40)
  # So for handling times that vary among bouts.
  upper[baseline("cv_h")] <- theta[baseline("cv_h")] + log(40)
  settings <- nlminb_settings(control)
  begun <- if (any(spread_parameters %in% names(spec$start))) {
    list(theta = theta, evaluations = c("function" = 0L, gradient = 0L))
  } else {
    spread_start(nll, theta, coefs, lower, upper, settings)
  }
  climbs <- coefs$natural & coefs$parameter == "a"
  opt <- nlminb_climbing(begun$theta, nll, lower, upper, settings, climbs)
  evaluations <- begun$evaluations + opt$evaluations
  # The fit without spreads that spread_start() begins from can take the
  # handling time to about 0, where a spread of handling (s or cv_h) shows
  # nothing, having no handling to spread: the fit then stays in that
  # corner where a basin with both well above 0 may fit far better (a
  # depletion fit of cv_h stopped 5.2 short in log-likelihood there). From
  # that corner the optimiser runs once more from the start itself, with
  # each spread at its starting value, and the better optimum goes on.
  handling <- baseline("h")
  spreads <- baseline("s") | baseline("cv_h")
  corner <- !identical(begun$theta, theta) && any(handling) && any(spreads) &&
    all(opt$par[handling] < theta[handling] - log(1e4)) &&
    all(opt$par[spreads] < log(1e-3))
  if (corner) {
    again <- nlminb_climbing(theta, nll, lower, upper, settings, climbs)
    evaluations <- evaluations + again$evaluations
    if (is.finite(again$objective) && again$objective < opt$objective) opt <- again
  }
  # An optimiser can stop early on a flat ridge. The Hessian, needed in any
  # case, says whether it did: where the Newton step from the optimum
  # promises less than a restart would have to gain, the optimum stands;
  # otherwise the optimiser starts again from where it stopped.
  named <- function(x) stats::setNames(x, coefs$name)
  hessian <- safe_hessian(nll, named(opt$par), control$hessian_step)
  settled <- function(gain = promised_gain(hessian)) {
    gain <= control$rel.tol * max(1, abs(opt$objective))
  }
  # The Newton step on that Hessian is tried first: along a smooth flat
  # ridge it lands on the optimum in a step or two, for a Hessian each,
  # where a fresh nlminb(), learning the curvature anew, creeps along it
  # (a flat handling time took 45 evaluations so).
  newton_steps <- function() {
    for (i in seq_len(min(3L, control$restarts))) {
      # (an incomplete or indefinite Hessian promises Inf: nlminb() goes on)
      gain <- promised_gain(hessian)
      if (settled(gain) || !is.finite(gain)) break
      v <- invert_hessian(hessian)
      x <- pmin(pmax(opt$par - drop(v %*% attr(hessian, "gradient")), lower), upper)
      value <- nll(x)
      evaluations[[1L]] <<- evaluations[[1L]] + 1L
      if (!(is.finite(value) && value < opt$objective)) break
      opt$par <<- x
      opt$objective <<- value
      hessian <<- safe_hessian(nll, named(x), control$hessian_step)
      # (where the steps settle it, the optimum is one whatever had stopped
      # nlminb() short of it)
      if (settled() && opt$convergence != 0L) {
        opt$convergence <<- 0L
        opt$message <<- paste(opt$message, "- then settled by Newton steps")
      }
    }
  }
  newton_steps()
  if (!settled()) {
    # The restarts scale each coefficient by the root of its curvature:
    # within bounds, nlminb() takes steps of one size in every coefficient,
    # and along a flat ridge beside a steep one it crept 500 iterations at
    # a time (a handling time flat over three units of its logarithm: 2,000
    # evaluations a run, four runs, 5 s, and a log-likelihood 0.29 short).
    scale <- curvature_scale(hessian)
    # A coefficient of variation left far below 0.01 lies on the plateau of
    # its logarithm, where the likelihood changes as its square: where 0.01
    # fits better, the restarts start there (from cv_h = 5e-6 a restart
    # took 96 evaluations to reach 0.0103).
    from <- opt$par
    low <- which(baseline("cv_a") | baseline("cv_h"))
    low <- low[from[low] < log(1e-3)]
    if (length(low)) {
      lifted <- from
      lifted[low] <- pmin(log(0.01), upper[low])
      there <- nll(lifted)
      evaluations[[1L]] <- evaluations[[1L]] + 1L
      if (is.finite(there) && there < opt$objective - 1e-6) from <- lifted
    }
    for (i in seq_len(control$restarts)) {
      again <- stats::nlminb(from, nll, lower = lower, upper = upper,
                             scale = scale, control = settings)
      evaluations <- evaluations + again$evaluations
      gained <- opt$objective - again$objective
      # A restart that gains nothing keeps the first report, unless it
      # converges where the first did not.
      if (is.finite(again$objective) &&
          (gained > 0 || (gained >= 0 && again$convergence == 0L))) {
        if (!identical(again$par, opt$par)) hessian <- NULL
        opt <- again
      }
      if (!(gained > control$rel.tol * max(1, abs(opt$objective)))) break
      # Where a restart gained, the Hessian at its optimum, needed in any
      # case, says whether another restart could, and its Newton steps may
      # settle it: a restart that gains nothing costs as much as one that
      # does (38 evaluations of a law of 458 prey with cv_h), and one that
      # rounding in the likelihood stops short ("false convergence") leaves
      # the rest to them.
      if (is.null(hessian)) {
        hessian <- safe_hessian(nll, named(opt$par), control$hessian_step)
      }
      newton_steps()
      from <- opt$par
      if (settled()) {
        # (as after the Newton steps: the optimum is one whatever stopped
        # the restart short of it)
        if (opt$convergence != 0L) {
          opt$convergence <- 0L
          opt$message <- paste(opt$message, "- then settled: its Hessian promises no gain")
        }
        break
      }
    }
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
      if (is.finite(again$objective) && again$objective < opt$objective) {
        opt <- again
        hessian <- NULL
      }
    }
  }
  theta <- named(opt$par)
  if (is.null(hessian)) hessian <- safe_hessian(nll, theta, control$hessian_step)
  report <- list(convergence = opt$convergence, message = opt$message,
                 iterations = opt$iterations, evaluations = evaluations,
                 start = start)
  # nlminb reports "false convergence" when rounding in the likelihood
  # stops its steps short of its tolerance; at a maximum whose remaining
  # Newton step is a small fraction of a standard error that is still a
  # maximum.
  if (opt$convergence != 0L && grepl("false convergence", opt$message)) {
    step <- newton_step(hessian)
    if (!is.null(step) && all(abs(step) < 1e-2)) {
      report$convergence <- 0L
      report$message <- paste(opt$message, "- checked: the gradient is nil")
    }
  }
  attr(hessian, "gradient") <- NULL
  edges <- component_edges(nll, theta, opt$objective, lower, upper, hessian,
                           coefs)
  frame <- spec$frame[objective$rows, , drop = FALSE]
  list(
    theta = theta, nll = nll, loglik = -opt$objective, hessian = hessian,
    lower = lower, upper = upper, boundary = edges$boundary,
    at_zero = edges$at_zero, coefs = objective$coefs,
    rows = objective$rows,
    all_zero = all(frame$found == 0L),
    all_found = spec$process$at_most_H && all(frame$found == frame$H),
    report = report
  )
}

# nlminb() on `nll`, where an attack rate climbing the plateau of its
# logarithm far up jumps to its ceiling. There search is so quick that the
# counts hardly show it, and the likelihood nears its limit as 1/a: the
# optimiser climbs by steps of half a unit or so, each gaining a fixed
# fraction of the last (a fit of cv_h where every bout at the low
# densities found every item walked log a from 0 to 15.7 in 140
# evaluations, and its restarts on to 18.6). Where three steps in a row
# along one such coefficient `climbs` (the others still) each gain what a
# gap of C/a leaves, with one C to within a factor of 1.5, the ceiling is
# tried with the others where the walk left them. It is taken where it
# gains two thirds of the rest of the gap (C is still falling slowly as
# the walk starts), and the optimiser goes on from there; otherwise from
# where the walk stopped, watched for one more such walk. (A ceiling
# taken on any climb would end fits on a plateau where a valley lay
# lower; the 1/a law is what says the walk goes on to the ceiling.)
# Returns what nlminb() does, its evaluations those of every run.
nlminb_climbing <- function(start, nll, lower, upper, settings, climbs) {
  plain <- function(from) {
    stats::nlminb(from, nll, lower = lower, upper = upper, control = settings)
  }
  if (!any(climbs)) return(plain(start))
  spent <- 0L
  watched <- function(x) {
    value <- nll(x)
    spent <<- spent + 1L
    if (!is.finite(value) || value >= anchored) return(value)
    if (is.null(anchor)) {
      anchor <<- x
      anchored <<- value
      return(value)
    }
    move <- x - anchor
    k <- which(climbs & move >= 0.3 & x < upper)
    if (length(k) == 1L && all(abs(move[-k]) <= 0.1)) {
      if (!identical(walk$k, k)) walk <<- list(k = k, scale = numeric(0))
      # C such that C (exp(-x0) - exp(-x1)) is this step's gain
      walk$scale <<- c(walk$scale, (anchored - value) /
                         (exp(-anchor[k]) - exp(-x[k])))
      anchor <<- x
      anchored <<- value
      recent <- utils::tail(walk$scale, 3L)
      if (length(recent) == 3L && max(recent) <= 1.5 * min(recent)) {
        stop(structure(class = c("zarvek_climb", "condition"),
                       list(message = "", call = NULL, par = x, objective = value,
                            k = k, rest = recent[3L] * exp(-x[k]))))
      }
    } else if (max(abs(move)) >= 0.1) {
      # a step elsewhere: any walk starts again from here
      walk <<- NULL
      anchor <<- x
      anchored <<- value
    }
    value
  }
  from <- start
  for (attempt in 1:2) {
    anchor <- NULL
    anchored <- Inf
    walk <- NULL
    opt <- tryCatch(
      stats::nlminb(from, watched, lower = lower, upper = upper, control = settings),
      zarvek_climb = function(e) e)
    if (!inherits(opt, "zarvek_climb")) {
      opt$evaluations[[1L]] <- spent
      return(opt)
    }
    edge <- opt$par
    edge[opt$k] <- upper[opt$k]
    at_edge <- nll(edge)
    spent <- spent + 1L
    from <- opt$par
    if (is.finite(at_edge) && at_edge <= opt$objective - 2 / 3 * opt$rest) {
      from <- edge
      break
    }
  }
  again <- plain(from)
  again$evaluations[[1L]] <- again$evaluations[[1L]] + spent
  again
}

# The coefficients of a component at a bound: at the edge of the search
# range, on a ridge so flat that the data say nothing of them (a handling
# time that no count shows), or, for a handling time or spread (h, s,
# cv_a, cv_h), at its lower bound 0, where the bound itself fits as well (the
# last also in `at_zero`).
component_edges <- function(nll, theta, best, lower, upper, hessian, coefs) {
  flat <- !is.finite(diag(hessian)) | diag(hessian) < 1e-6
  at_zero <- at_lower_bound(nll, theta, best, lower, coefs)
  list(boundary = names(theta)[pmin(theta - lower, upper - theta) < 0.5 |
                                 flat | at_zero],
       at_zero = names(theta)[at_zero])
}

# Which coefficients of a component sit at their lower bound 0: natural
# values of h, s, cv_a or cv_h (fitted as logarithms, so never exactly 0) whose
# bound, the bottom of the search range (a value near 1e-10 of the start),
# gives a log-likelihood within `tolerance` of the maximum: a deviance of
# 2e-4, a fiftieth of a standard error, which no test or interval tells
# from 0, and which is above the rounding of the laws with a spread near 0
# (about 1e-6 in the log-likelihood), where optimisers stop on noise. One
# rule for every fit, the same for the warnings, the notes and the
# standard errors.
at_lower_bound <- function(nll, theta, best, lower, coefs, tolerance = 1e-4) {
  out <- logical(length(theta))
  for (j in which(coefs$natural & coefs$parameter %in% c("h", spread_parameters))) {
    point <- theta
    point[j] <- lower[j]
    value <- nll(point)
    out[j] <- is.finite(value) && value - best < tolerance
  }
  out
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

# The Newton step, in standard errors, from the point where safe_hessian()
# took `hessian` (and its gradient), or NULL where the Hessian cannot be
# inverted or the gradient was out of reach.
newton_step <- function(hessian) {
  v <- invert_hessian(hessian)
  gradient <- attr(hessian, "gradient")
  if (is.null(v) || is.null(gradient) || !all(is.finite(gradient))) return(NULL)
  drop(v %*% gradient) / sqrt(diag(v))
}

# The Hessian of f at theta by central differences, with steps relative to
# each coordinate, and in its attribute "gradient" the gradient from the
# same points (NA for a coordinate whose step had to be shortened). Where
# f is not finite at a step (the edge of what the data allow) the step is
# shortened; entries that stay out of reach are NA, never an error.
safe_hessian <- function(f, theta, step) {
  p <- length(theta)
  h <- step * pmax(1, abs(theta))
  f0 <- f(theta)
  out <- matrix(NA_real_, p, p, dimnames = list(names(theta), names(theta)))
  gradient <- rep(NA_real_, p)
  attr(out, "gradient") <- gradient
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
        if (shrink == 1) gradient[i] <- (up - down) / (2 * hi)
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
  attr(out, "gradient") <- gradient
  out
}

# The decrease of f that the Newton step from a point promises, from the
# Hessian there and the gradient safe_hessian() keeps beside it; Inf where
# either is incomplete or the Hessian is not positive definite.
promised_gain <- function(hessian) {
  g <- attr(hessian, "gradient")
  if (is.null(g) || anyNA(g)) return(Inf)
  v <- invert_hessian(hessian)
  if (is.null(v)) return(Inf)
  sum(g * drop(v %*% g)) / 2
}

# nlminb()'s scale for a restart at a point with Hessian `hessian`: the root
# of each coefficient's curvature, the largest as 1; 1 for all where the
# diagonal is not known, positive and finite.
curvature_scale <- function(hessian) {
  d <- if (is.null(hessian)) NA_real_ else diag(hessian)
  if (!all(is.finite(d) & d > 0)) return(1)
  sqrt(d / max(d))
}
