# Handling that varies among bouts: bout i handles every item in h v_i, v_i
# gamma with mean 1 and coefficient of variation cv_h (shape and rate
# alpha = 1 / cv_h^2), drawn once per bout like the attack rate's factor.
#
# With fixed handling, the n-th encounter happens when S_n + (n - 1) h v <= T,
# so P(N >= n) = E_v[G_n(T - (n - 1) h v)], G_n the search law's distribution
# function, and 0 for v past v_n = T / ((n - 1) h): the integral over
# [0, v_n] of f(v) G_n(T - (n - 1) h v), f the gamma density, with no kink
# inside (the kink at v_n is the interval's end), taken over log v and cut
# where the factor's mass beyond either end is negligible. The tanh-sinh
# rule takes it: its nodes crowd both ends, where the integrand behaves like
# a power or an exponential, so the error falls about exponentially in the
# number of nodes, and once in that regime each level about squares the
# last's error. The rule is refined level by level (each level halves the
# step and keeps the last's nodes) for each n on its own until two levels
# agree to 1e-8 of the tail, which usually leaves the finer level far
# closer (the tests hold their laws to 1e-10 of adaptive integration),
# though not always: with gamma search S_n + c v is exactly a gamma whose
# shape a negative binomial raises, and a central tail of 303 prey with
# cv_h = 0.54 lies 7e-9 (relative) from that series. The lower tail
# P(N < n) is P(v > v_n) plus the same integral of 1 - G_n, so both tails
# keep their relative accuracy. Counts whose factor moves T - (n - 1) h v
# little beside the search law's scale need no integral (see
# mixed_handling_tail()).

# The tanh-sinh rule on [0, 1] for steps 2^-level: the node t = j 2^-level
# maps to y = (1 + tanh(pi / 2 sinh t)) / 2 with its weight dy/dt (the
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
  list(near = 1 / (1 + exp(-2 * s)), weight = pi / 4 * cosh(t) / cosh(s)^2)
}

tanh_sinh_levels <- local({
  levels <- NULL
  function() {
    if (is.null(levels)) levels <<- lapply(0:8, tanh_sinh_nodes)
    levels
  }
})

# log P(N >= n) (or, with `lower`, log P(N < n)) for whole n >= 0 when each
# bout's handling time is h times its gamma factor of CV cv_h, for fixed
# handling; see the top of this file. Each n's integral is refined until two
# levels agree to `tol` of it (or of 1e-300), at most 8 levels. `jacobi =
# FALSE` leaves out the rule of jacobi_factor_tails() (for a reference).
mixed_handling_tail <- function(search, n, T, h, cv_h, lower = FALSE,
                                tol = 1e-8, jacobi = TRUE) {
  # Variation this small moves no probability by more than about cv_h^2,
  # far below rounding, and its gamma (shape 1 / cv_h^2) is past the range
  # of the gamma functions: fixed handling serves.
  if (cv_h < 1e-6) return(encounter_tail(search, n, T, h, lower))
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
  out[todo] <- mixed_room_tail(search, n[todo], (n[todo] - 1) * h, T, cv_h,
                               lower, tol, jacobi)
  out
}

# log E_v[G_m(T - c v)] (or, with `lower`, log of 1 minus it) for whole
# m >= 1 (at most the search's max_n) and handling totals c >= 0 at the
# factor's mean, vectors of one length: the integral of mixed_handling_tail()
# with c = (m - 1) h, and what lognormal handling needs at each sum of its
# handling times.
mixed_room_tail <- function(search, m, c, T, cv_h, lower = FALSE,
                            tol = 1e-8, jacobi = TRUE) {
  out <- numeric(length(m))
  todo <- seq_along(m)
  # G_m at T - c, fixed handling of total c.
  fixed <- function(m, c) {
    room <- T - c
    inside <- room > 0
    value <- rep(if (lower) 0 else -Inf, length(m))
    if (any(inside)) value[inside] <- search$cdf(m[inside], room[inside], upper = lower)
    value
  }
  k <- search$interval / search$scale
  ratio <- c * cv_h / pmin(search$scale, pmax(T - c, 0) / (m * k))
  # Drops the counts `done` from those still to take.
  keep <- function(done) {
    todo <<- todo[!done]
    m <<- m[!done]
    c <<- c[!done]
    ratio <<- ratio[!done]
  }
  # So where the handling at the factor's mean fills the bout (c >= T) and
  # the chance of a factor below T / c, which any room for search needs,
  # underflows (a factor of tiny spread): the integral, a sum of terms
  # each below that chance times the factor's density, is 0 (or 1 for
  # the lower tail), as with fixed handling.
  alpha <- 1 / cv_h^2
  beyond <- c >= T & stats::pgamma(T / c, alpha, alpha, log.p = TRUE) <
    log(.Machine$double.xmin)
  settled <- ratio <= 1e-5 | beyond
  if (any(settled)) {
    out[todo[settled]] <- fixed(m[settled], c[settled])
    keep(settled)
    if (!length(todo)) return(out)
  }
  # A spread up to a twentieth of that scale: G_n is smooth across the
  # factor's range, and the factor's 6-point Gauss rule (exact for
  # polynomials in v of degree 11) leaves an error of about the twelfth
  # power of the ratio, below 1e-13. Only for cv_h <= 1/2, whose factor has
  # no long upper tail to reach v_n.
  narrow <- ratio <= 0.05 & cv_h <= 0.5
  if (isTRUE(search$log_concave) && cv_h <= 0.5 && !all(narrow)) {
    look <- which(!narrow)
    narrow[look] <- smooth_across_factor(search, m[look], c[look], T, cv_h, lower)
  }
  if (any(narrow)) {
    rule <- factor_rules(cv_h)[[1L]]
    points <- length(rule$z)
    room <- T - rep(c[narrow], each = points) * (1 + cv_h * rule$z)
    values <- matrix(search$cdf(rep(m[narrow], each = points), room, upper = lower),
                     points)
    out[todo[narrow]] <- log_rule_sums(values, rule$w)
    keep(narrow)
    if (!length(todo)) return(out)
  }
  # The rule of the factor's law tilted toward the integrand's peak. With
  # gamma search it is not tried where the factor spreads the handling
  # over more than twice the search sum's spread: the log of G_m bends by
  # more than 4 across the factor's spread there, past what 12 nodes take
  # (fits with a search far quicker than the factor asked it half a
  # million tails and it took 2%).
  aim <- if (is.null(search$poisson)) rep(TRUE, length(m)) else {
    c * cv_h <= 2 * sqrt(m * k) * search$poisson$scale
  }
  tilted <- rep(NA_real_, length(m))
  if (any(aim)) {
    tilted[aim] <- tilted_factor_tails(search, m[aim], c[aim], T, cv_h, lower)
  }
  got <- !is.na(tilted)
  if (any(got)) {
    out[todo[got]] <- tilted[got]
    keep(got)
    if (!length(todo)) return(out)
  }
  # The mirror of that rule: gamma search far quicker than the factor
  # spreads the handling (see quick_search_tails()).
  if (!is.null(search$poisson) && search$poisson$cv == 0 && alpha >= 1) {
    quick <- quick_search_tails(m, c, T, search$poisson$k, search$poisson$scale,
                                alpha, lower)
    got <- !is.na(quick)
    if (any(got)) {
      out[todo[got]] <- quick[got]
      keep(got)
      if (!length(todo)) return(out)
    }
  }
  # Many totals for one count (the points of mixed_lattice_term()) share
  # one rule, and with it the search law at its nodes, where they lie
  # within 48 spreads of log v of each other: the rule's nodes, at most 8
  # levels deep, then resolve every total's density.
  if (!lower && length(todo) > 1L && all(m == m[1L]) &&
      diff(range(log(c))) <= 48 * sqrt(trigamma(1 / cv_h^2))) {
    out[todo] <- log(pmin(shared_room_integral(search, m[1L], c, T, cv_h, tol), 1))
    return(out)
  }
  # With gamma search, S_m + c v is a sum of two gammas, whose tails the
  # companion package sums exactly as a negative-binomial mixture on the
  # smaller scale; where that mixture spreads over too many terms, the rule
  # below takes the integral.
  if (!is.null(search$poisson) && search$poisson$cv == 0) {
    shape <- m * search$poisson$k
    exact <- zarveklaws::gamma_pair_tails(shape, search$poisson$scale,
                                          alpha, c / alpha, T, upper = lower)
    # An upper tail that it declines (a factor so skewed that the run from
    # 0 would pass its budget long after the peak) is 1 minus the lower
    # tail, whose run ends at 0, where that is at least 1e-3: 1 - P then
    # keeps all but three of P's digits.
    if (lower && anyNA(exact)) {
      miss <- which(is.nan(exact))
      other <- zarveklaws::gamma_pair_tails(shape[miss], search$poisson$scale,
                                            alpha, c[miss] / alpha, T)
      fine <- which(other <= log1p(-1e-3))
      exact[miss[fine]] <- log1p(-exp(other[fine]))
    }
    got <- !is.nan(exact)
    out[todo[got]] <- exact[got]
    keep(got)
    if (!length(todo)) return(out)
  }
  # Other search laws (prey removed as eaten, attack rates that vary):
  # the Gauss-Jacobi rules of the factor's density cut at the kink, where
  # they serve.
  if (jacobi && (is.null(search$poisson) || search$poisson$cv != 0)) {
    ruled <- jacobi_factor_tails(search, m, c, T, cv_h, lower)
    got <- !is.na(ruled)
    if (any(got)) {
      out[todo[got]] <- ruled[got]
      keep(got)
      if (!length(todo)) return(out)
    }
  }
  outside <- stats::pgamma(T / c, alpha, alpha, lower.tail = FALSE)
  range <- factor_range(T / c, alpha)
  from <- range$from
  to <- range$to
  if (!lower) from <- reach_small_factors(search, m, c, T, alpha, from, to)
  width <- ifelse(is.finite(from) & to > from, to - from, 0)
  # Where the factor moves T - c v across the search law's spread many
  # times over (handling fills the bout and search is quick), G_m(T - c v)
  # falls from 1 to 0 over a narrow range of v, about where c v leaves T
  # less than m mean intervals: the integral is split there, so that the
  # nodes of each part crowd that fall, where a rule across it would need
  # every level (a fit of cv_h took 0.4 s an evaluation). Each part is a
  # piece of its own, with its own count `owner`.
  owner <- seq_along(m)
  split <- log(pmax(T - m * search$interval, 0) / c)
  cut <- which(ratio > 20 & width > 0 & is.finite(split) & split > from & split < to)
  if (length(cut)) {
    owner <- c(owner, cut)
    from <- c(from, split[cut])
    width <- c(width, to[cut] - split[cut])
    width[cut] <- split[cut] - from[cut]
  }
  # The integrand at the nodes of one level, for the pieces `which`, in
  # blocks of at most about 2e5 nodes so that a law of thousands of counts
  # stays small in memory.
  values <- function(which, nodes) {
    size <- max(1L, floor(2e5 / length(nodes$near)))
    if (length(which) > size) {
      blocks <- split(which, ceiling(seq_along(which) / size))
      return(unlist(lapply(blocks, values, nodes = nodes), use.names = FALSE))
    }
    k <- length(nodes$near)
    at <- rep(which, each = k)
    w <- from[at] + width[at] * rep(nodes$near, length(which))
    v <- exp(w)
    room <- T - c[owner[at]] * v
    inside <- room > 0
    f <- numeric(length(at))
    if (lower) f[!inside] <- 1
    if (any(inside)) {
      f[inside] <- exp(search$cdf(m[owner[at]][inside], room[inside], upper = lower))
    }
    # The density of log v, alpha (w + log alpha) - alpha v - lgamma(alpha)
    # on the log scale: a few flops a node where dgamma() cost as much as
    # the search law, and no underflow for factors near the smallest double
    # (only a very skewed factor reaches there). The terms reach about
    # alpha log(alpha), so for alpha past 1e4 (cv_h below 0.01), where their
    # rounding would pass 1e-11 of the density, dgamma() keeps the digits.
    density <- if (alpha <= 1e4) {
      exp(alpha * (w + log(alpha)) - alpha * v - lgamma(alpha))
    } else {
      stats::dgamma(v, alpha, alpha) * v
    }
    f <- f * density
    colSums(matrix(f * rep(nodes$weight, length(which)), k)) * width[which]
  }
  levels <- tanh_sinh_levels()
  open <- which(width > 0)
  sum <- numeric(length(owner))
  sum[open] <- values(open, levels[[1L]])
  estimate <- sum
  # A count's integral: the sum of its pieces.
  whole <- function(pieces) {
    total <- pieces[seq_along(m)]
    if (length(cut)) total[cut] <- total[cut] + pieces[-seq_along(m)]
    total
  }
  for (level in seq_along(levels)[-1L]) {
    if (!length(open)) break
    added <- values(open, levels[[level]])
    sum[open] <- sum[open] + added
    now <- sum[open] / 2^(level - 1L)
    change <- abs(now - estimate[open])
    estimate[open] <- now
    # (each piece to the tolerance of its count's whole integral)
    settled <- change <= tol * pmax(whole(estimate)[owner[open]], 1e-300)
    open <- open[!settled]
  }
  value <- whole(estimate)
  if (lower) value <- value + outside
  out[todo] <- log(pmin(value, 1))
  out
}

# log E_v[G_m(T - c v)] (or, with `lower`, log of 1 minus it) where the
# search is far quicker than the factor spreads the handling: NA for the
# counts where the rule below does not serve. With gamma search (shape k an
# interval, scale theta, no variation in the rate), S_m is a gamma of shape
# m k, and P(N >= m) = E_S[F((T - S) / c)], F the factor's distribution
# function: the 6-point Gauss rule of S's law takes it, as the factor's rule
# takes the factor, where F changes slowly across S's range. For a factor
# of shape alpha >= 1 both F and 1 - F are log-concave, so the slope of
# log F((T - s) / c) in s is largest at the largest node, that of
# log(1 - F) at the smallest, and beyond the nodes, where either grows,
# its slope is smaller: slopes times the spread of S of at most 1/20 are
# the factor's rule's bound. S must also keep 40 spreads of room
# below T, where the integrand has its kink.
quick_search_tails <- function(m, c, T, k, theta, alpha, lower) {
  out <- rep(NA_real_, length(m))
  shape <- m * k
  mean <- shape * theta
  spread <- sqrt(shape) * theta
  # Whatever the nodes, the steeper of the two slopes below is at least
  # 2 f(median) / c: f / F falls and f / (1 - F) rises, and at the
  # factor's median both are 2 f. Counts whose spread of S fails the test
  # even there are not tried (in a fit of cv_h with gamma search they were
  # 99 in 100 of the counts that reached this rule). The bound is eased by
  # 1e-6 of itself, so rounding never drops a count the test would pass.
  least_slope <- 2 * stats::dgamma(stats::qgamma(0.5, alpha, alpha), alpha, alpha)
  look <- which(c > 0 & T - mean >= 40 * spread &
                  least_slope * spread / c <= 0.05 * (1 + 1e-6))
  if (!length(look)) return(out)
  rules <- search_sum_rules(shape[look])
  z <- rules$z
  w <- rules$w
  s <- rep(mean[look], each = 6L) * (1 + z / rep(sqrt(shape[look]), each = 6L))
  u <- (T - s) / rep(c[look], each = 6L)
  # The steepest points: the smallest u for F, the largest for 1 - F. Both
  # must pass, whichever tail is asked: a tail near 1 is 1 minus the other,
  # and the rule's error in it is the error in that other tail, which a
  # steep F (a factor of little spread) leaves large beside the tail near 1.
  slope <- function(edge, lower) {
    exp(stats::dgamma(edge, alpha, alpha, log = TRUE) -
          stats::pgamma(edge, alpha, alpha, lower.tail = !lower, log.p = TRUE)) /
      c[look]
  }
  low <- -column_max(-u)
  high <- column_max(u)
  steepest <- pmax(slope(low, FALSE), slope(high, TRUE))
  smooth <- low > 0 & steepest * spread[look] <= 0.05
  if (!any(smooth)) return(out)
  values <- matrix(stats::pgamma(u[, smooth], alpha, alpha, lower.tail = !lower,
                                 log.p = TRUE), 6L)
  out[look[smooth]] <- log_rule_sums(values, w[, smooth, drop = FALSE])
  out
}

# log of sum_i w_i exp(values_i) for each column of `values` (a rule's log
# values at its nodes, a row a node; `w` its weights, a vector or a matrix
# of the same shape), plus `offset`, at most 0: summed on the log scale, so
# that tails far below the smallest double keep their digits.
log_rule_sums <- function(values, w, offset = 0) {
  top <- column_max(values)
  sums <- colSums(exp(values - rep(top, each = nrow(values))) * w)
  pmin(ifelse(is.finite(top), offset + top + log(sums), top), 0)
}

# log E_v[G_m(T - c v)] (or, with `lower`, of 1 minus it) by Gauss rules of
# the factor's law tilted to where the integrand lies: NA for the counts
# where they do not serve. With a log-concave search law and a factor of
# shape alpha >= 1, F(v) = G_m(T - c v) and 1 - G_m(T - c v) are
# log-concave in v, and so is the integrand f(v) F(v), f the factor's
# density: it has one peak, which the factor's own range may miss by many
# spreads (far in the law's tails log F falls steeply across it). Since
# f(v) e^(beta v) is (alpha / (alpha - beta))^alpha times the density of
# a gamma of shape alpha and rate alpha - beta, E[F] is that power times
# the tilted law's mean of F(v) e^(-beta v), which with beta the slope of
# log F at the tilted law's mean is flat there, bending only as log F
# bends across the factor's spread: where the factor spreads the handling
# little beside the search law's own spread that is nearly constant, and
# the tilted law's Gauss rule (the factor's rule, its nodes scaled) takes
# it where the rule of the factor itself would need a small slope. The
# slope is found in two steps, each a secant of log F at the last
# centre. Two rules, of 8 and 12 nodes, that agree to 1e-10 of the tail
# accept the finer, where every node of it keeps room for search and the
# tilted law's mass past v_m = T / c (the kink) is below e^-45.
tilted_factor_tails <- function(search, m, c, T, cv_h, lower) {
  out <- rep(NA_real_, length(m))
  alpha <- 1 / cv_h^2
  if (!isTRUE(search$log_concave) || alpha < 1 || !length(m)) return(out)
  log_F <- function(m, c, v) {
    room <- T - c * v
    value <- rep(if (lower) 0 else -Inf, length(room))
    inside <- room > 0
    if (any(inside)) value[inside] <- search$cdf(m[inside], room[inside], upper = lower)
    value
  }
  # The centre is 1 + e: e = beta / (alpha - beta).
  e <- numeric(length(m))
  step <- cv_h / 4
  # The counts still tried (`live`, positions in the call's m) and what is
  # known of them, kept to the positions `at` where a check drops others.
  live <- seq_along(m)
  slope <- centre <- NULL
  keep_only <- function(at) {
    live <<- live[at]
    m <<- m[at]
    c <<- c[at]
    e <<- e[at]
    centre <<- centre[at]
    slope <<- slope[at]
  }
  for (i in 1:2) {
    centre <- 1 + e
    slope <- (log_F(m, c, centre * (1 + step)) - log_F(m, c, centre * (1 - step))) /
      (2 * step * centre)
    # Where log F is not finite beside the factor's mean (no room for
    # search there, or a tail past the smallest double), the rules stay
    # untilted: their mass then reaches the kink, or their middle nodes
    # the floor of the search law's tail, and the checks below refuse
    # them. Such counts are not tried (in a depletion fit of cv_h they
    # were three in four of the counts tried, at 20 tails each, and none
    # had been served).
    if (i == 1L) {
      finite <- which(is.finite(slope))
      if (!length(finite)) return(out)
      if (length(finite) < length(m)) keep_only(finite)
    }
    slope[!is.finite(slope)] <- 0
    # (a tilt past alpha / 2 leaves the centre past twice the factor's
    # mean: far from the peak, the rules then disagree)
    beta <- pmin(slope, alpha / 2)
    e <- beta / (alpha - beta)
  }
  centre <- 1 + e
  # At node v = (1 + e)(1 + cv_h z), alpha log(1 + e) - beta v is
  # alpha (log(1 + e) - e) - alpha e cv_h z: so written, no term is of the
  # size of the tilt itself (alpha e, to 1e6 and more for a narrow factor,
  # whose rounding would pass the tail's last digits).
  rules <- tilted_rules(cv_h)
  # Every node of the finer rule must keep room for search, and the tilted
  # law's mass past the kink v_m = T / c must be below e^-45: neither
  # depends on the rules' values, so the counts that fail them are dropped
  # before any node is evaluated.
  widest <- (1 + cv_h * max(rules[[2L]]$z)) * centre
  past <- stats::pgamma(T / c / centre, alpha, alpha, lower.tail = FALSE, log.p = TRUE)
  aimed <- which(T - c * widest > 0 & past < -45)
  if (!length(aimed)) return(out)
  if (length(aimed) < length(m)) keep_only(aimed)
  sums <- lapply(rules, function(rule) {
    points <- length(rule$z)
    v <- (1 + cv_h * rule$z) %o% centre
    at <- matrix(log_F(rep(m, each = points), rep(c, each = points), as.vector(v)), points)
    tilt <- (alpha * cv_h * rule$z) %o% e
    list(log = log_rule_sums(at - tilt, rule$w, alpha * (log1p(e) - e)),
         least = if (is.null(search$poisson)) -column_max(-at))
  })
  coarse <- sums[[1L]]$log
  fine <- sums[[2L]]$log
  good <- is.finite(fine) & abs(fine - coarse) <= 1e-10
  # A search law other than the gamma ends its far tails in a floor near
  # the smallest double, flat where the law is not: no node may reach it.
  if (is.null(search$poisson)) {
    good <- good & sums[[1L]]$least > -700 & sums[[2L]]$least > -700
  }
  good <- which(good)
  out[live[good]] <- fine[good]
  out
}

# log E_v[G_m(T - c v)] (or, with `lower`, of 1 minus it) by Gauss-Jacobi
# rules over the factor's range below the kink b = T / c, for any search
# law: NA for the counts where they do not serve. With v = b u, the part
# below the kink is (alpha b)^alpha / Gamma(alpha) times the integral over
# u in (0, 1) of u^(alpha - 1) e^(-alpha b u) G_m(T (1 - u)): the power is
# the rules' weight (Jacobi's, on x = 2 u - 1), and what is left is
# smooth where search spreads over much of the bout, as where handling at
# the factor's mean nearly fills it, so that the kink lies within the
# factor's own spread and the rules of the factor's whole law cannot take
# it (prey removed as eaten, cv_h 0.7: each tail had been a tanh-sinh
# integral of some hundred nodes). The lower tail adds the factor's mass
# past the kink. Rules of 16 and 24 nodes must agree to 1e-11 of the tail;
# against integrals to 1e-13 the finer came within 1e-14 where they did.
# Tried only where e^(-alpha b u) falls by at most e^60 across the range
# and the factor is not narrow (alpha <= 100, cv_h >= 0.1): beyond, the
# rules' polynomials cannot follow the density. As in
# tilted_factor_tails(), a search law other than the gamma may floor its
# far tails near the smallest double: no node may lie there unless the
# tail is far above it.
jacobi_factor_tails <- function(search, m, c, T, cv_h, lower) {
  out <- rep(NA_real_, length(m))
  alpha <- 1 / cv_h^2
  if (alpha > 100) return(out)
  b <- T / c
  look <- which(c > 0 & alpha * b <= 60)
  if (!length(look)) return(out)
  b <- b[look]
  rules <- jacobi_rules(alpha)
  offset <- alpha * log(alpha * b) - lgamma(alpha) - alpha * log(2)
  sums <- lapply(rules, function(rule) {
    points <- length(rule$u)
    at <- matrix(search$cdf(rep(m[look], each = points),
                            rep(T * (1 - rule$u), length(look)), upper = lower),
                 points)
    values <- at - alpha * rule$u %o% b
    list(log = log_rule_sums(values, rule$w, offset), least = -column_max(-at))
  })
  coarse <- sums[[1L]]$log
  fine <- sums[[2L]]$log
  good <- is.finite(fine) & abs(fine - coarse) <= 1e-11
  if (is.null(search$poisson) || search$poisson$cv != 0) {
    good <- good & (pmin(sums[[1L]]$least, sums[[2L]]$least) > -700 | fine > -600)
  }
  if (lower) {
    past <- stats::pgamma(b, alpha, alpha, lower.tail = FALSE, log.p = TRUE)
    top <- pmax(fine, past)
    fine <- pmin(top + log1p(exp(-abs(fine - past))), 0)
    fine[!is.finite(top)] <- top[!is.finite(top)]
  }
  out[look[good]] <- fine[good]
  out
}

# Gauss-Jacobi rules of 16 and 24 nodes for jacobi_factor_tails(): nodes u
# in (0, 1) and weights w for the weight (1 + x)^(alpha - 1) on x = 2 u - 1
# in (-1, 1), by the eigenvalues of the Jacobi matrix (Golub and Welsch),
# kept for the last alpha asked.
jacobi_rules <- local({
  kept <- list(alpha = NULL)
  function(alpha) {
    if (!identical(kept$alpha, alpha)) {
      kept <<- list(alpha = alpha, rules = lapply(c(16L, 24L), gauss_jacobi_rule,
                                                  beta = alpha - 1))
    }
    kept$rules
  }
})

# The n-point Gauss rule of the weight (1 + x)^beta on (-1, 1), beta > -1,
# as nodes u = (1 + x) / 2 and weights: the Jacobi polynomials' recurrence
# (weight (1 - x)^0 (1 + x)^beta) in a symmetric tridiagonal matrix, whose
# eigenvalues are the nodes and the squared first components of whose
# eigenvectors, times the weight's mass 2^(beta + 1) / (beta + 1), the
# weights.
gauss_jacobi_rule <- function(n, beta) {
  k <- 0:(n - 1)
  s <- 2 * k + beta
  diagonal <- ifelse(s == 0, beta / (beta + 2), beta^2 / (s * (s + 2)))
  j <- seq_len(n - 1)
  t <- 2 * j + beta
  off <- sqrt(4 * j^2 * (j + beta)^2 / (t^2 * (t + 1) * (t - 1)))
  jacobi <- diag(diagonal, n)
  jacobi[cbind(j, j + 1)] <- off
  jacobi[cbind(j + 1, j)] <- off
  e <- eigen(jacobi, symmetric = TRUE)
  list(u = (1 + e$values) / 2,
       w = 2^(beta + 1) / (beta + 1) * e$vectors[1L, ]^2)
}

# The factor's rules of 8 and 12 nodes for tilted_factor_tails(), kept for
# the last cv_h asked: a law asks them once for each of its calls.
tilted_rules <- function(cv_h) factor_rules(cv_h)[2:3]

# The rules of gamma_factor_rule() of 6, 8 and 12 nodes for one cv_h, kept
# for the last cv_h asked (a fit asks the same one through many calls of a
# few counts each, where the eigenvalues cost as much as the counts).
factor_rules <- local({
  kept <- list(cv_h = NULL)
  function(cv_h) {
    if (!identical(kept$cv_h, cv_h)) {
      kept <<- list(cv_h = cv_h,
                    rules = lapply(c(6L, 8L, 12L), gamma_factor_rule, cv_h = cv_h))
    }
    kept$rules
  }
})

# The largest entry of each column of a matrix of few rows, NaN where the
# column has one (apply() costs a function call a column, pmax() as much
# a row).
column_max <- function(x) {
  top <- x[1L, ]
  for (i in seq_len(nrow(x))[-1L]) {
    row <- x[i, ]
    up <- which(row > top | is.na(row))
    top[up] <- row[up]
  }
  top
}

# The 6-point rules of gamma laws of mean 1 and these shapes: nodes z and
# weights w, a column a shape. They are kept in the law store, one entry
# for all shapes (about 600 bytes a shape, counted against the store's
# budget and emptied by clear_law_cache()).
search_sum_rules <- function(shape) {
  kept <- cache_fetch("search-sum rules", "gamma", function() new.env(parent = emptyenv()),
                      bytes = function(env) 600 * length(env), most = 1L)
  keys <- sprintf("%.17g", shape)
  rules <- mget(keys, envir = kept, ifnotfound = list(NULL))
  for (i in which(vapply(rules, is.null, logical(1)))) {
    rules[[i]] <- gamma_factor_rule(1 / sqrt(shape[i]))
    assign(keys[i], rules[[i]], envir = kept)
  }
  list(z = vapply(rules, `[[`, numeric(6), "z", USE.NAMES = FALSE),
       w = vapply(rules, `[[`, numeric(6), "w", USE.NAMES = FALSE))
}

# Whether G_m (or 1 - G_m) changes across the factor's range slowly enough
# for the factor's 6-point rule in mixed_room_tail(), measured: the ratio
# there compares the factor's spread c cv_h with the scale of the search's
# fastest interval, far below the spread of a depletion's later search
# sums, and sends counts that need no integral to one. Where the search law
# is log-concave (gamma intervals of shape at least 1 and no variation in
# the attack rate), the slope of log G_m falls with t and that of
# log(1 - G_m) rises, so across t = T - c v for v in 1 -+ 12 cv_h their
# largest lies at one end, and a secant a spread beyond that end bounds
# it. A slope times the spread of at most 1/20 is the ratio's own bound.
# Beyond the range, on the side where the integrand grows, its slope is no
# larger (the same monotonicity), so it grows by at most e^(1/20) a spread
# of the factor, which the factor's density outruns; on the other side it
# is smaller. For cv_h <= 1/2, as the rule, and where the range keeps room
# for search (no kink at v_m inside it).
smooth_across_factor <- function(search, m, c, T, cv_h, lower) {
  spread <- c * cv_h
  first <- T - c * (1 + 12 * cv_h)
  last <- T - c * (1 - 12 * cv_h)
  ok <- first - spread > 0
  slope <- rep(Inf, length(m))
  if (!any(ok)) return(ok)
  i <- which(ok)
  ends <- if (lower) {
    cbind(search$cdf(m[i], last[i], upper = TRUE),
          search$cdf(m[i], last[i] + spread[i], upper = TRUE))
  } else {
    cbind(search$cdf(m[i], first[i]), search$cdf(m[i], first[i] - spread[i]))
  }
  slope[i] <- (ends[, 1L] - ends[, 2L]) / spread[i]
  # (a law's far tails end in a floor near the smallest double, flat where
  # the law is not: none is read there)
  slope[i][!(ends[, 2L] > -700)] <- Inf
  ok & is.finite(slope) & slope * spread <= 0.05
}

# The range of log v that the integrals over a factor of shape and rate
# alpha take below the edges `edge` (v_n = T / c), where a factor's
# density has no singularity at 0 (it falls like v^alpha there, spread
# over many decades when cv_h > 1): up to where 1e-300 of the mass lies
# above (the lower tail's integrand is near 1 there), from where 1e-30 of
# the mass below lies below (the integrands are smallest there). A list of
# `from` and `to`, one of each per edge.
factor_range <- function(edge, alpha) {
  to <- pmin(edge, stats::qgamma(1e-300, alpha, alpha, lower.tail = FALSE))
  below <- stats::pgamma(to, alpha, alpha, log.p = TRUE)
  from <- log(stats::qgamma(below - 69, alpha, alpha, log.p = TRUE))
  # Below the smallest double (cv_h above about 3), from the lower tail's
  # leading term, F(v) = (alpha v)^alpha / Gamma(alpha + 1).
  tiny <- !is.finite(from)
  from[tiny] <- (below[tiny] - 69 + lgamma(alpha + 1)) / alpha - log(alpha)
  list(from = from, to = log(to))
}

# The lower ends `from` of the ranges of log v for the integrals of
# P(N >= m), moved down where the integrand's mass below them could matter.
# factor_range() leaves 1e-30 of the factor's mass below v_m below `from`,
# but far in the law's upper tail G_m(T - c v) grows by many powers of ten
# as v falls, and the integral's mass then lies at factors below that. The
# mass below `from` is at most F(from) G_m(T), F the factor's distribution
# function; the integral is at least (F(v) - F(from)) G_m(T - c v) for v at
# the middle of the range. Where the first is not below e^-36 (2e-16) of
# the second, a grid of 17 points across the range sharpens the lower
# bound, the largest of its cells' masses times G_m at their right ends,
# and `from` moves to where F(from) G_m(T) is e^-36 of that.
reach_small_factors <- function(search, m, c, T, alpha, from, to) {
  j <- which(is.finite(from) & to > from)
  if (!length(j)) return(from)
  log_mass <- function(upper, lower) upper + log1p(-exp(pmin(lower - upper, 0)))
  log_G <- function(n, v, cc) {
    room <- T - cc * v
    out <- rep(-Inf, length(v))
    inside <- room > 0
    if (any(inside)) out[inside] <- search$cdf(n[inside], room[inside])
    out
  }
  F_from <- stats::pgamma(exp(from[j]), alpha, alpha, log.p = TRUE)
  G_top <- search$cdf(m[j], rep(T, length(j)))
  middle <- exp((from[j] + to[j]) / 2)
  bound <- log_mass(stats::pgamma(middle, alpha, alpha, log.p = TRUE), F_from) +
    log_G(m[j], middle, c[j])
  doubt <- which(!(F_from + G_top <= bound - 36))
  if (!length(doubt)) return(from)
  j <- j[doubt]
  F_from <- F_from[doubt]
  G_top <- G_top[doubt]
  points <- 17L
  grid <- rep(from[j], each = points) +
    rep(to[j] - from[j], each = points) * seq(0, 1, length.out = points)
  v <- exp(grid)
  F_grid <- matrix(stats::pgamma(v, alpha, alpha, log.p = TRUE), points)
  G_grid <- matrix(log_G(rep(m[j], each = points), v, rep(c[j], each = points)), points)
  cells <- log_mass(F_grid[-1L, , drop = FALSE], F_grid[-points, , drop = FALSE]) +
    G_grid[-1L, , drop = FALSE]
  low <- column_max(cells)
  target <- low - 36 - G_top
  move <- is.finite(target) & target < F_from
  if (any(move)) {
    at <- j[move]
    moved <- log(stats::qgamma(target[move], alpha, alpha, log.p = TRUE))
    # Below the smallest double, from the lower tail's leading term, as in
    # factor_range().
    tiny <- !is.finite(moved)
    moved[tiny] <- (target[move][tiny] + lgamma(alpha + 1)) / alpha - log(alpha)
    from[at] <- pmin(from[at], moved)
  }
  from
}

# E_v[G_n(T - c v)] for one count n and many totals c > 0, by the rule of
# mixed_room_tail() taken on the scale of log u, u = c v, the handling a
# bout spends: there G_n(T - u) is the same for every c, so each node costs
# one value of the search law whatever the number of totals, and only the
# density of log v, shifted by log c, differs. The range runs from the
# lowest of the totals' lower ends to log T (or the highest upper end), and
# no total's integral is accepted before the nodes in the middle lie closer
# than half the spread of log v, so that no level passes a total's whole
# density by.
shared_room_integral <- function(search, n, c, T, cv_h, tol = 1e-8) {
  alpha <- 1 / cv_h^2
  range <- factor_range(T / c, alpha)
  shift <- log(c)
  lo <- min(range$from + shift)
  hi <- max(range$to + shift)
  width <- hi - lo
  spread <- sqrt(trigamma(alpha))
  first <- min(8L, max(0L, ceiling(log2(width / (0.5 * spread)))))
  # The log density of log v, alpha (y + log alpha) - alpha e^y -
  # lgamma(alpha), as -alpha (e^y - 1 - y) + K(alpha), the two terms that
  # cancel taken together by expm1(); K = alpha log alpha - alpha -
  # lgamma(alpha) from Stirling's series for alpha past 1e4, where the
  # terms themselves would lose digits.
  K <- if (alpha <= 1e4) {
    alpha * log(alpha) - alpha - lgamma(alpha)
  } else {
    0.5 * log(alpha / (2 * pi)) - 1 / (12 * alpha) + 1 / (360 * alpha^3)
  }
  values <- function(nodes) {
    w <- lo + width * nodes$near
    u <- exp(w)
    room <- T - u
    inside <- room > 0
    g <- numeric(length(w))
    if (any(inside)) g[inside] <- exp(search$cdf(rep(n, sum(inside)), room[inside]))
    keep <- g > 0
    if (!any(keep)) return(numeric(length(c)))
    y <- outer(w[keep], shift, `-`)
    density <- exp(K - alpha * (expm1(y) - y))
    as.vector(crossprod(density, g[keep] * nodes$weight[keep])) * width
  }
  levels <- tanh_sinh_levels()
  sum <- values(levels[[1L]])
  estimate <- sum
  open <- rep(TRUE, length(c))
  for (level in seq_along(levels)[-1L]) {
    sum <- sum + values(levels[[level]])
    now <- sum / 2^(level - 1L)
    if (level - 1L >= first) {
      open <- open & abs(now - estimate) > tol * pmax(now, 1e-300)
    }
    estimate <- now
    if (!any(open)) break
  }
  estimate
}

# E[H_n(L)] = sum_j p_j H_n(x_j) for the lattice law p of a handling sum L
# at the handling totals x (increasing), where H_n(x) = E_v[G_n(T - v x)]
# (lognormal handling that varies among bouts; see lattice_tails()), with h
# the mean handling time. H_n is G_n averaged over the factor's spread of
# x, smooth across the range of L, so it is interpolated there by the
# polynomial through its values at Chebyshev points (each an integral of
# mixed_room_tail()), their number doubled until two rounds agree to
# 1e-11, or 1e-9 of the term. The polynomial's Chebyshev coefficients meet
# the law's Chebyshev moments sum_j p_j T_i(t_j), so no round touches the
# law's nodes more than once a moment. Where 65 points do not settle (a
# narrow factor leaves H_n nearly as steep as G_n), the range is halved
# and each half taken alike; a piece of at most 17 nodes takes H_n at each
# node itself.
mixed_lattice_term <- function(search, n, x, p, T, cv_h, h) {
  at <- function(y) exp(mixed_room_tail(search, rep(n, length(y)), y, T, cv_h))
  # The far upper tail of a handling sum carries less weight together than
  # the lattice's own rounding: it is left out.
  tail <- rev(cumsum(rev(abs(p))))
  keep <- tail > 1e-16
  x <- x[keep]
  p <- p[keep]
  # Far out H_n falls like a power of x (only bouts whose factor is small
  # have room for such handling), and near 0 it is flat: the polynomial is
  # taken on the scale of log(x + h), where it needs several times fewer
  # points than on x's own scale.
  u <- log(x + h)
  piece <- function(x, p, u) {
    if (length(x) <= 17L) return(sum(p * at(x)))
    centre <- (u[1L] + u[length(u)]) / 2
    half <- (u[length(u)] - u[1L]) / 2
    t <- (u - centre) / half
    point_at <- function(z) pmax(exp(centre + half * z) - h, 0)
    # The moments, extended as the rounds need them, with the last two
    # Chebyshev polynomials at the nodes kept for the recurrence.
    moments <- c(sum(p), sum(p * t))
    before <- t
    now_T <- 2 * t * t - 1
    moments_to <- function(count) {
      while (length(moments) < count) {
        moments <<- c(moments, sum(p * now_T))
        following <- 2 * t * now_T - before
        before <<- now_T
        now_T <<- following
      }
      moments[seq_len(count)]
    }
    points <- 9L
    values <- at(point_at(cos(pi * seq(0, 1, length.out = points))))
    last <- chebyshev_sum(values, moments_to(points))
    while (points < 65L && 2L * points - 1L < length(x)) {
      # The next round's new points lie halfway between the last's.
      points <- 2L * points - 1L
      fresh <- at(point_at(cos(pi * seq(0, 1, length.out = points)[c(FALSE, TRUE)])))
      merged <- numeric(points)
      merged[c(TRUE, FALSE)] <- values
      merged[c(FALSE, TRUE)] <- fresh
      values <- merged
      now <- chebyshev_sum(values, moments_to(points))
      if (abs(now - last) <= 1e-11 + 1e-9 * abs(now)) return(now)
      last <- now
    }
    # Not settled: the halves of the range (on the scale of u), each with
    # at least one node.
    split_at <- max(2L, min(length(u), which(u >= centre)[1L]))
    left <- seq_len(split_at - 1L)
    piece(x[left], p[left], u[left]) + piece(x[-left], p[-left], u[-left])
  }
  piece(x, p, u)
}

# sum_j p_j f(t_j) for the polynomial f through `values` at the Chebyshev
# points cos(pi i / N), i = 0, ..., N, given the law's moments
# sum_j p_j T_i(t_j), i = 0, ..., N: f = sum'' a_i T_i with
# a_i = 2 / N sum''_l values_l cos(pi i l / N), '' halving the first and
# last terms.
chebyshev_sum <- function(values, moments) {
  N <- length(values) - 1L
  ends <- c(0.5, rep(1, N - 1L), 0.5)
  a <- 2 / N * as.vector(chebyshev_grid(N) %*% (ends * values))
  sum(ends * a * moments)
}

# cos(pi i l / N) for i, l = 0, ..., N, kept for the few N met.
chebyshev_grid <- local({
  grids <- list()
  function(N) {
    key <- as.character(N)
    if (is.null(grids[[key]])) grids[[key]] <<- cos(pi * outer(0:N, 0:N) / N)
    grids[[key]]
  }
})

# The Gauss rule of `points` nodes for a gamma factor of mean 1 and CV
# cv_h, as V = 1 + cv_h z: the generalised Laguerre rule of shape
# 1 / cv_h^2 (Golub and Welsch), its recurrence written for the
# standardised z so that no digits cancel when the shape is large.
gamma_factor_rule <- function(cv_h, points = 6L) {
  i <- seq_len(points - 1L)
  jacobi <- diag(2 * (seq_len(points) - 1) * cv_h, points)
  off <- sqrt(i + i * (i - 1) * cv_h^2)
  jacobi[cbind(i, i + 1L)] <- off
  jacobi[cbind(i + 1L, i)] <- off
  e <- eigen(jacobi, symmetric = TRUE)
  list(z = e$values, w = e$vectors[1L, ]^2)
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
  vapply(whole_laws(process, H, par, summary = TRUE), function(p) {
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
