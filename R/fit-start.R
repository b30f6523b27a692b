# Starting values of a fit: from the data's means, and for spreads the
# data may not show.

# Starting values from the data. Each process reads the mean count at each
# density as a number of encounters n per bout and a covariate x such that
# the time per encounter T / n is h + x / a (for items that stay,
# x = 1 / H^q): a straight line. Densities where nothing was found are
# left out while two others remain: counted as half an encounter, they
# give T / n a value the data only bound from below, and with q > 1 their
# large x lets that value start the attack rate many times too high, where
# every evaluation of the law holds thousands of encounters a bout.
auto_start <- function(frame, process, fixed) {
  cells <- stats::aggregate(found ~ H + T, data = frame, FUN = mean)
  q <- if (is.null(fixed$q)) 1 else fixed$q
  line <- process$start_line(cells, q)
  x <- line$x
  y <- cells$T / line$n
  some <- cells$found > 0
  if (length(unique(x[some])) > 1L) {
    x <- x[some]
    y <- y[some]
  }
  h <- fixed$h
  inverse_a <- if (is.null(fixed$a)) NULL else 1 / fixed$a
  if (is.null(h) && is.null(inverse_a)) {
    fit <- if (length(unique(x)) > 1L) stats::lm.fit(cbind(1, x), y)$coefficients else
      c(0, NA)
    h <- fit[[1L]]
    inverse_a <- fit[[2L]]
  }
  if (is.null(inverse_a)) inverse_a <- stats::median((y - h) / x)
  # So is a slope far below the times per encounter: where nothing was
  # found at any density, every time per encounter is T / 0.5, and the
  # line's slope is rounding (1e-14), which started a fit of counts of 0
  # at a = 1e14, its search range then reaching no lower than 1,400 where
  # the likelihood rises toward 1 as a falls to 0.
  if (!is.finite(inverse_a) || inverse_a <= 0 ||
      inverse_a * max(x) <= 1e-10 * min(y)) {
    inverse_a <- stats::median(y / x)
  }
  if (is.null(h)) h <- stats::median(y - x * inverse_a)
  # An intercept far below the smallest time per encounter is the rounding
  # of a line through the origin, not a handling time: the search range,
  # 25 units of the logarithm either side of the start, would then miss
  # every handling time the data could show (counts of half the items in
  # every bout started h at 5e-18, and the fit stayed there, where
  # h = 0.011 fits 2.74 better in log-likelihood).
  if (!is.finite(h) || h <= 1e-6 * min(y)) h <- 0.05 * min(y)
  h <- min(h, 0.5 * min(frame$T) / max(frame$found, 1))
  list(a = 1 / inverse_a, h = h, q = q, k = if (is.null(fixed$k)) 1 else fixed$k,
       s = if (is.null(fixed$s)) h / 2 else fixed$s,
       cv_a = if (is.null(fixed$cv_a)) 0.5 else fixed$cv_a,
       cv_h = if (is.null(fixed$cv_h)) 0.5 else fixed$cv_h)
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

# Where the counts show no spread of handling times (s, or cv_h among
# bouts) or of attack rates (cv_a), the spread is estimated at about 0, which the optimiser, working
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
  spreads <- coefs$parameter %in% spread_parameters
  baseline <- spreads & baseline_coefs(coefs)
  at <- which(baseline)
  if (!length(at) || any(spreads & !baseline) || length(at) == length(theta)) {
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

# The coefficients that set a parameter's baseline: its value, or the
# intercept of its model.
baseline_coefs <- function(coefs) {
  coefs$natural | grepl(":\\(Intercept\\)$", coefs$name)
}
