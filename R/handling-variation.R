# Handling that varies among bouts: bout i handles every item in h v_i, v_i
# gamma with mean 1 and coefficient of variation cv_h (shape and rate
# alpha = 1 / cv_h^2), drawn once per bout like the attack rate's factor.
#
# With fixed handling, the n-th encounter happens when S_n + (n - 1) h v <= T,
# so P(N >= n) = E_v[G_n(T - (n - 1) h v)], G_n the search law's distribution
# function, and 0 for v past v_n = T / ((n - 1) h). Written over the
# probability scale of v, u = F(v), that is the integral over [0, F(v_n)] of
# G_n(T - (n - 1) h Q(u)), Q the gamma quantile: a bounded, monotone
# integrand with no kink inside (the kink at v_n is the interval's end) and
# no peak to find however small cv_h is. The tanh-sinh rule takes it: its
# nodes crowd both ends, where Q and G_n behave like powers, so the error
# falls about exponentially in the number of nodes; the rule is refined
# level by level (each level halves the step and keeps the last's nodes)
# for each n on its own until two levels agree to 1e-10 of the tail.

# The tanh-sinh rule on [0, 1] for steps 2^-level: the node t = j 2^-level
# maps to y = (1 + tanh(pi / 2 sinh t)) / 2, kept with its distance 1 - y
# from the far end (both exact where small) and its weight dy/dt (the
# level's step multiplies the sum of all its nodes). The
# nodes of level m + 1 that are new are the odd multiples of its step.
# Past |t| = 3.5 the weights are below 1e-21 of the interval.
tanh_sinh_nodes <- function(level) {
  step <- 2^-level
  t <- if (level == 0L) -3:3 else {
    j <- seq(1L, by = 2L, length.out = ceiling(3.5 / step / 2))
    t <- j * step
    c(-rev(t), t)
  }
  s <- pi / 2 * sinh(t)
  list(near = 1 / (1 + exp(-2 * s)), far = 1 / (1 + exp(2 * s)),
       weight = pi / 4 * cosh(t) / cosh(s)^2)
}

tanh_sinh_levels <- local({
  levels <- NULL
  function() {
    if (is.null(levels)) levels <<- lapply(0:8, tanh_sinh_nodes)
    levels
  }
})

# The gamma factor's quantile at u = `near` of an interval [0, U] whose far
# end is `far` of it away, with 1 - U = `outside`: from the upper tail where
# u > 1/2, so that factors far in the upper tail keep their digits.
factor_quantile <- function(U, outside, near, far, alpha) {
  u <- U * near
  v <- stats::qgamma(u, alpha, alpha)
  high <- u > 0.5
  if (any(high)) {
    v[high] <- stats::qgamma(outside[high] + U[high] * far[high], alpha, alpha,
                             lower.tail = FALSE)
  }
  v
}

# log P(N >= n) (or, with `lower`, log P(N < n)) for whole n >= 0 when each
# bout's handling time is h times its gamma factor of CV cv_h, for fixed
# handling; see the top of this file. Each n's integral is refined until two
# levels agree to `tol` of it (or of 1e-300), at most 8 levels.
mixed_handling_tail <- function(search, n, T, h, cv_h, lower = FALSE,
                                tol = 1e-10) {
  out <- rep(if (lower) 0 else -Inf, length(n))
  out[n == 0] <- if (lower) -Inf else 0
  # One encounter needs no handling before it.
  first <- n == 1 & search$max_n >= 1
  if (any(first)) out[first] <- search$cdf(n[first], rep(T, sum(first)), upper = lower)
  todo <- which(n >= 2 & n <= search$max_n)
  if (!length(todo) || h == 0) {
    if (length(todo)) out[todo] <- search$cdf(n[todo], rep(T, length(todo)), upper = lower)
    return(out)
  }
  alpha <- 1 / cv_h^2
  m <- n[todo]
  c <- (m - 1) * h
  edge <- T / c
  U <- stats::pgamma(edge, alpha, alpha)
  outside <- stats::pgamma(edge, alpha, alpha, lower.tail = FALSE)
  # The integrand at the nodes of one level, for the counts `which` of todo.
  values <- function(which, nodes) {
    k <- length(nodes$near)
    at <- rep(which, each = k)
    v <- factor_quantile(U[at], outside[at], rep(nodes$near, length(which)),
                         rep(nodes$far, length(which)), alpha)
    room <- T - c[at] * v
    inside <- room > 0
    f <- numeric(length(at))
    if (lower) f[!inside] <- 1
    if (any(inside)) f[inside] <- exp(search$cdf(m[at][inside], room[inside], upper = lower))
    colSums(matrix(f * rep(nodes$weight, length(which)), k)) * U[which]
  }
  levels <- tanh_sinh_levels()
  sum <- values(seq_along(m), levels[[1L]])
  estimate <- sum
  open <- which(U > 0)
  for (level in seq_along(levels)[-1L]) {
    if (!length(open)) break
    added <- values(open, levels[[level]])
    sum[open] <- sum[open] + added
    now <- sum[open] / 2^(level - 1L)
    settled <- abs(now - estimate[open]) <= tol * pmax(now, 1e-300)
    estimate[open] <- now
    open <- open[!settled]
  }
  value <- estimate
  if (lower) value <- value + outside
  out[todo] <- log(pmin(value, 1))
  out
}

abort_lognormal_cv_h <- function(call = NULL) {
  abort(paste("Handling times that vary among bouts (`cv_h` > 0) are",
              "available with fixed handling (`s` = 0) only."), call)
}

# `nsim` counts at density H when each bout's handling time is h (and, for
# lognormal handling, s) times its own factor: every bout's attack-rate
# factor is drawn first, in bout order, then every bout's handling factor,
# then the bouts in turn, each with both factors applied. With cv_h = 0 the
# process simulates as it always does.
simulate_counts <- function(process, H, a, h, q, k, s, cv_a, cv_h, T, nsim,
                            stop_when_all_found = FALSE) {
  if (cv_h == 0) {
    return(process$simulate(H, a, h, q, k, s, cv_a, T, nsim,
                            stop_when_all_found))
  }
  speeds <- bout_speeds(cv_a, nsim)
  factors <- bout_speeds(cv_h, nsim)
  out <- integer(nsim)
  for (i in seq_len(nsim)) {
    # A rate that underflows to 0 never finds anything.
    if (a * speeds[i] > 0) {
      out[i] <- process$simulate(H, a * speeds[i], h * factors[i], q, k,
                                 s * factors[i], 0, T, 1L, stop_when_all_found)
    }
  }
  out
}

# The mean count at each density in `H`; with handling that varies among
# bouts, the mean of the count's whole law.
mean_counts <- function(process, H, a, h, q, k, s, cv_a, cv_h, T) {
  if (cv_h == 0) return(process$mean(H, a, h, q, k, s, cv_a, T))
  par <- list(a = a, h = h, q = q, k = k, s = s, cv_a = cv_a, cv_h = cv_h, T = T)
  vapply(whole_laws(process, H, par), function(p) {
    sum((seq_along(p) - 1) * p)
  }, numeric(1))
}

# The mean number of encounters at each density in `H`, likewise.
mean_encounters <- function(process, H, a, h, q, k, s, cv_a, cv_h, T) {
  if (cv_h == 0) return(process$encounters(H, a, h, q, k, s, cv_a, T))
  laws <- encounter_laws(process, H, a, h, q, k, s, cv_a, T, cv_h = cv_h)
  vapply(laws, function(p) {
    if (is.null(p)) Inf else sum((seq_along(p) - 1) * p)
  }, numeric(1))
}
