# The law of the search time S_n to the n-th encounter, for each process.
#
# A search law is a list:
#   cdf(n, t, upper)  log P(S_n <= t), or with upper = TRUE log P(S_n > t),
#                     for whole n >= 1 and t > 0 (vectors of one length);
#   lattice(top, step)  a function(n, nodes) giving P(S_n <= (top - nodes)
#                     * step) for lattice nodes, called with n = 2, 3, ...
#                     in turn (lognormal handling, see handling.R);
#   scale             the gamma scale of the fastest search interval, which
#                     sets the lattice step;
#   interval          the mean of the first search interval;
#   max_n             the most encounters a bout can hold;
#   poisson           for gamma searches only: list(k, scale, cv), which
#                     lets lognormal handling treat many densities at once;
#   log_concave       TRUE where S_n has a log-concave law (gamma intervals
#                     of shape at least 1, cv = 0), so that log P(S_n <= t)
#                     and log P(S_n > t) have monotone slopes.
#
# Every law takes `cv`, the coefficient of variation of the attack rate among
# bouts (0: every bout searches at rate a). Bout i searches at rate a u_i,
# u_i gamma with shape and rate alpha = 1 / cv^2 (mean 1), and the law is the
# mixture over u. A search sum that is gamma with shape m and scale theta at
# u = 1 is X theta / u with X ~ Gamma(m); writing u = Y / alpha with
# Y ~ Gamma(alpha), S <= t exactly when X / (X + Y) <= c / (1 + c), with
# c = t / (theta alpha), and X / (X + Y) is beta(m, alpha): the mixture is a
# beta distribution function, exact, from pbeta() (see mixed_gamma_cdf()).

# Search intervals of shape k and mean 1 / (a H^q) throughout the bout, so S_n
# is gamma with shape n k: the random-parasite and replacement processes.
search_gamma <- function(H, a, q, k, cv = 0) {
  cv <- negligible_variation(cv)
  scale <- 1 / ((a * k) * H^q)
  list(
    cdf = function(n, t, upper = FALSE) {
      mixed_gamma_cdf(t, n * k, scale, cv, upper)
    },
    # Both tails at once where attack rates vary (see log_pbeta()): a law
    # asks for both across the middle of its range.
    tails = if (cv > 0) function(n, t) mixed_gamma_tails(t, n * k, scale, cv),
    lattice = function(top, step) search_cdf(top, step, k, scale, cv),
    poisson = list(k = k, scale = scale, cv = cv),
    scale = scale, interval = k * scale, max_n = Inf,
    log_concave = cv == 0 && k >= 1
  )
}

# Variation this small changes no probability by more than about cv^2, far
# below rounding, and its gamma (shape 1 / cv^2) would push the beta and
# negative binomial functions past their range: the law without variation
# serves.
negligible_variation <- function(cv) if (cv < 1e-8) 0 else cv

# Search rates after j = 0, 1, ..., H - 1 captures when prey are removed.
depletion_rates <- function(H, a, q, q_acts_on) {
  left <- H - seq_len(H) + 1
  if (q_acts_on == "initial") a * H^(q - 1) * left else a * left^q
}

# Depletion: after j captures the search interval is gamma with shape k and
# rate lambda_j (mean 1 / lambda_j), so S_n is a sum of gammas with unequal
# scales.
#
# With k = 1 and each remaining prey found at one rate b (q = 1, or q acting
# on the initial density), S_n is the n-th smallest of H exponential times,
# and S_n <= t exactly when at least n of the H prey would be found by t:
# P(S_n <= t) = P(Binomial(H, 1 - exp(-b t)) >= n), from pbinom() on
# whichever of the probability and its complement is small, so both tails
# keep their relative accuracy.
#
# Otherwise each interval is written as a mixture over a common, fastest
# scale beta = 1 / (k Lambda), Lambda = max lambda_j: a gamma with shape k and
# rate lambda_j is a gamma with shape k + K_j and scale beta, K_j negative
# binomial with size k and probability p_j = lambda_j / Lambda. So
# P(S_n <= t) = sum_K P(K_(n) = K) G(t / beta; n k + K), with K_(n) the sum of
# the first n K_j and G the standard gamma distribution function: with
# k = 1 this is uniformization of the chain of captures. The law of K_(n)
# grows by one convolution per capture, each with a geometric law applied as
# a recursive filter (exact, positive terms) once per whole unit of k, and
# with the negative binomial of the fraction of k directly. All terms are
# positive, so both tails keep their relative accuracy, down to the
# smallest double.
#
# With attack rates that vary among bouts (cv > 0), every rate is scaled by
# the bout's u, so the mixture over K stands with the gamma distribution
# function on the fastest scale replaced by its mixture over u (a beta
# distribution function). Where one rate b serves every prey (the binomial
# case) a faster exact form serves: see attempts_order_cdf().
depletion_search <- function(H, a, q, k, q_acts_on, cv = 0) {
  cv <- negligible_variation(cv)
  rates <- depletion_rates(H, a, q, q_acts_on)
  closed <- k == 1 && (q == 1 || q_acts_on == "initial")
  fastest <- max(rates)
  cdf <- if (!closed) {
    mixture_order_cdf(rates, k, cv)
  } else if (cv == 0) {
    binomial_order_cdf(H, rates[1L] / H)
  } else {
    attempts_order_cdf(H, rates[1L] / H, cv)
  }
  list(
    cdf = cdf, tables = attr(cdf, "tables"),
    lattice = function(top, step) {
      room <- (top - seq_len(top) + 1) * step
      if (closed) {
        return(function(n, nodes) {
          exp(cdf(rep(n, length(nodes)), room[nodes + 1]))
        })
      }
      mixture_order_lattice(rates, k, room, cv)
    },
    scale = 1 / (k * fastest), interval = 1 / rates[1L], max_n = H,
    log_concave = cv == 0 && k >= 1
  )
}

# log P(S_n <= t) (or > t) for the n-th smallest of H exponential times of
# rate b.
binomial_order_cdf <- function(H, b) {
  function(n, t, upper = FALSE) {
    found <- -expm1(-b * t)
    missed <- exp(-b * t)
    # S_n <= t when at least n prey are found by t, or at most H - n missed.
    small_missed <- missed <= 0.5
    out <- numeric(length(n))
    out[small_missed] <- stats::pbinom(H - n[small_missed], H,
                                       missed[small_missed],
                                       lower.tail = !upper, log.p = TRUE)
    out[!small_missed] <- stats::pbinom(n[!small_missed] - 1, H,
                                        found[!small_missed],
                                        lower.tail = upper, log.p = TRUE)
    out
  }
}

# The n-th smallest of H exponential times of rate b u, mixed over the
# bout's u. Each prey found at rate b u is the same as attempts at rate H b u,
# each at a prey picked at random, a prey being found at its first attempt:
# the number of prey found by t is the number of distinct prey among M_t
# attempts, and mixed over u, M_t is negative binomial with size alpha =
# 1 / cv^2 and mean H b t. So
#   P(S_n <= t) = sum over m of P(M_t = m) P(D_m >= n),
# with D_m the occupancy count of m attempts (see occupancy_tails()), and
# P(S_n > t) the same sum with P(D_m < n): positive terms in both tails,
# summed in zarveklaws until the rest is below the last digit. Past
# attempts_top(H) attempts every prey is found but with probability below
# 1e-20, and M_t rarely goes past its 1 - 1e-40 quantile, so the mass of
# M_t beyond the columns used counts as finding all.
#
# The result carries in its attribute "tables" how many cells of tables the
# law up to a time t reads (`cells(t)`) and a switch to quadrature
# (`decline()`), so that a caller who asks for many densities at once can
# keep their tables within the law store (see encounter_laws()).
attempts_order_cdf <- function(H, b, cv) {
  alpha <- 1 / cv^2
  top <- attempts_top(H)
  integrated <- NULL
  declined <- FALSE
  # The table last fetched from the store, reused while it is wide enough:
  # a lattice asks for one law many times, a capture at a time.
  kept <- NULL
  # Attempts beyond the 1 - 1e-40 quantile of M_t at the largest mean
  # count as finding all: an error below 1e-40.
  last_of <- function(mu) min(top, zarveklaws::nbinom_tail_bound(-92, alpha, max(mu)))
  cells <- function(t) H * occupancy_width(H, last_of(H * b * t) + 1)
  cdf <- function(n, t, upper = FALSE) {
    mu <- H * b * t
    last <- last_of(mu)
    # Where the tables these attempts need would be large (past 2^23 cells,
    # 128 MB for the two; at 400 prey every width fits), or the caller
    # declined them, the same law by quadrature. (A call that visits many
    # large densities keeps their tables within the store, see
    # keep_tables(); a plot that visits them one call at a time builds each
    # table again, while the fits, which revisit few, gain from tables.)
    if (declined || H * occupancy_width(H, last + 1) > 2^23) {
      if (is.null(integrated)) integrated <<- quadrature_order_cdf(H, b, cv)
      return(integrated(n, t, upper))
    }
    if (is.null(kept) || ncol(kept$above) < last + 1) {
      kept <<- occupancy_tails(H, last + 1)
    }
    table <- if (upper) kept$below else kept$above
    log(zarveklaws::occupancy_mixture(table, n, mu, alpha, add_beyond = !upper,
                                      columns = last + 1))
  }
  structure(cdf, tables = list(cells = cells,
                               decline = function() declined <<- TRUE))
}

# The same law for many prey, where the occupancy tables would be large: the
# binomial law at rate b u integrated over y = log u,
#   P(S_n <= t) = integral of g(y) P(S_n <= t | u = e^y) dy,
# with g the density of log u, by 8-point Gauss-Legendre on panels no wider
# than 1, nor than the standard deviation of log u or of log W_n (the scales
# on which the two factors change), over the range where both
# factors matter: from the 1e-45 quantile to the
# 1 - 1e-45 quantile of log(W_n / (b t)) (W_n the n-th order statistic of H
# unit exponentials, so 1 - exp(-W_n) is beta(n, H - n + 1)), cut to the
# same quantiles of log u. Past the range, the conditional probability is 0
# or 1 to within 1e-45, and the gamma mass there is added in closed form
# from pgamma(). Both tails are sums of positive terms. Against the exact
# sums of attempts_order_cdf(), for H up to 200 and cv from 0.01 to 3, both
# tails agree to 2e-12 relative wherever they exceed 1e-20 (the tests hold
# them to 1e-11).
quadrature_order_cdf <- function(H, b, cv) {
  alpha <- 1 / cv^2
  given_u <- binomial_order_cdf(H, b)
  rule <- gauss_legendre_8
  log_u <- log(c(stats::qgamma(1e-45, alpha, alpha),
                 stats::qgamma(1e-45, alpha, alpha, lower.tail = FALSE)))
  # dgamma() keeps its accuracy for large alpha, where the terms of the
  # closed form would cancel.
  log_g <- function(y) stats::dgamma(exp(y), alpha, alpha, log = TRUE) + y
  # Standard deviations of log u and (by the delta method) of log W_n,
  # W_n being a sum of exponentials with means 1 / (H - j), j < n.
  spread_u <- sqrt(trigamma(alpha))
  left <- H - seq_len(H) + 1
  spread_w <- sqrt(cumsum(1 / left^2)) / cumsum(1 / left)
  function(n, t, upper = FALSE) {
    x <- b * t
    w_low <- -log1p(-stats::qbeta(1e-45, n, H - n + 1))
    w_high <- -log(stats::qbeta(1e-45, H - n + 1, n))
    from <- pmax(log(w_low / x), log_u[1L])
    to <- pmin(log(w_high / x), log_u[2L])
    width <- pmax(to - from, 0)
    panels <- pmax(4, ceiling(width / pmin(1, spread_u, spread_w[n])))
    # Every node of every panel of every (n, t), in one vector.
    panel <- sequence(panels) - 1
    row <- rep(rep(seq_along(n), panels), each = 8L)
    step <- width[row] / panels[row]
    y <- from[row] + (rep(panel, each = 8L) + (rule$x + 1) / 2) * step
    terms <- exp(log_g(y) + given_u(n[row], t[row] * exp(y), upper = upper)) *
      (rule$w / 2) * step
    inside <- as.vector(rowsum(terms, row))
    outside <- if (upper) {
      stats::pgamma(exp(from), alpha, alpha)
    } else {
      stats::pgamma(exp(to), alpha, alpha, lower.tail = FALSE)
    }
    log(inside + outside)
  }
}

# Attempts past which P(D_m < H) <= H (1 - 1/H)^m falls below 1e-20.
attempts_top <- function(H) {
  if (H == 1) return(1)
  ceiling(log(1e-20 / H) / log1p(-1 / H))
}

# P(D_m >= n) (`above`) and P(D_m < n) (`below`) for n = 1 .. H (rows) and
# m = 0, 1, ... (columns, at least `columns` of them, at most up to
# attempts_top(H)), D_m the number of distinct prey met by m attempts among
# H, each summed from its own side so both keep their relative accuracy.
# They depend on H alone and are kept for the session (see cache.R), in
# widths that double, so that bouts that make few attempts among many prey
# need only a small table.
occupancy_tails <- function(H, columns = Inf) {
  full <- attempts_top(H) + 1
  width <- occupancy_width(H, columns)
  widths <- width
  while (widths[length(widths)] < full) {
    widths <- c(widths, min(full, 2 * widths[length(widths)]))
  }
  # A wider table of the same density serves as well (the mixtures read the
  # columns they need), and one built wider makes the narrower ones
  # redundant.
  for (w in widths) {
    kept <- cache_peek("occupancy", paste(H, w))
    if (!is.null(kept)) return(kept)
  }
  narrower <- 2^(6:max(6, ceiling(log2(width)) - 1))
  cache_drop("occupancy", paste(H, narrower[narrower < width]))
  cache_fetch("occupancy", paste(H, width),
              function() occupancy_table(H, width - 1))
}

# The width of the kept table that serves `columns` attempts: a power of
# two from 64, at most every attempt up to attempts_top(H).
occupancy_width <- function(H, columns) {
  min(attempts_top(H) + 1, 2^ceiling(log2(max(columns, 64))))
}

# Built in zarveklaws, one attempt at a time, each tail summed from its own
# end.
occupancy_table <- function(H, top = attempts_top(H)) {
  zarveklaws::occupancy_tails_table(H, top + 1)
}

# The law of K_(n) for n = 1, 2, ..., built one capture at a time. Returns a
# function step(cap) that adds the next capture and returns the law on
# 0 .. (at most) cap, with `beyond`, the mass past what it keeps.
mixture_counts <- function(rates, k) {
  p <- rates / max(rates)
  whole <- floor(k)
  part <- k - whole
  law <- 1
  beyond <- 0
  j <- 0L
  # Convolution with a geometric law of success probability pj, kept on
  # 0 .. cap: y[K] = pj x[K] + (1 - pj) y[K - 1], a recursive filter.
  geometric <- function(x, pj, cap) {
    if (pj == 1) return(x)
    room <- cap + 1 - length(x)
    if (room > 0) {
      # The geometric tail of the last entries, until it is negligible.
      grow <- min(room, ceiling(-745 / log1p(-pj)) + 1)
      x <- c(x, numeric(grow))
    }
    kept <- min(length(x), cap + 1)
    over <- if (kept < length(x)) sum(x[(kept + 1):length(x)]) else 0
    y <- pj * as.numeric(stats::filter(x[seq_len(kept)], 1 - pj,
                                       method = "recursive"))
    # Mass pushed past the last entry kept.
    beyond <<- beyond + over + (1 - pj) / pj * y[kept]
    y
  }
  fraction <- function(x, pj, cap) {
    if (pj == 1) return(x)
    top <- min(cap, zarveklaws::nbinom_tail_bound(log(1e-300), part, part * (1 - pj) / pj))
    d <- stats::dnbinom(0:top, part, pj)
    tail <- stats::pnbinom(top, part, pj, lower.tail = FALSE)
    y <- positive_convolution(x, d)
    kept <- min(length(y), cap + 1)
    beyond <<- beyond + sum(x) * tail +
      if (kept < length(y)) sum(y[(kept + 1):length(y)]) else 0
    y[seq_len(kept)]
  }
  function(cap) {
    j <<- j + 1L
    pj <- p[j]
    for (i in seq_len(whole)) law <<- geometric(law, pj, cap)
    if (part > 0) law <<- fraction(law, pj, cap)
    # Entries far below the smallest double carry nothing.
    last <- max(which(law > 1e-320), 1L)
    if (last < length(law)) {
      beyond <<- beyond + sum(law[(last + 1):length(law)])
      law <<- law[seq_len(last)]
    }
    list(law = law, beyond = beyond)
  }
}

# Linear convolution of two non-negative vectors: directly (exact, positive
# terms) while that is cheap, by FFT otherwise.
positive_convolution <- function(x, y) {
  if (as.double(length(x)) * length(y) <= 4e6) {
    padded <- c(numeric(length(y) - 1L), x, numeric(length(y) - 1L))
    out <- stats::filter(padded, y, method = "convolution", sides = 1L)
    return(as.numeric(out[-seq_len(length(y) - 1L)]))
  }
  pmax(stats::convolve(x, rev(y), type = "open"), 0)
}

# The most K that can matter at x = t / beta for shape n k. Without
# variation, beyond x + 40 sqrt(x) + 200 the gamma distribution function is
# below exp(-745). With variation, the mixed distribution function at whole
# shapes s is P(M >= s) for M negative binomial with size 1 / cv^2 and mean
# x, whose tail falls only geometrically: the cap is where it drops below
# exp(-800). The law of K usually ends well before.
mixture_cap <- function(x, shape, cv = 0) {
  shape <- rep_len(shape, length(x))
  out <- numeric(length(x))
  live <- !is.na(x) & x > 0
  if (cv > 0) {
    top <- zarveklaws::nbinom_tail_bound(-800, 1 / cv^2, x[live])
    out[live] <- pmax(0, pmin(top + 2 - shape[live], 2^31 - 1))
  } else {
    x <- x[live]
    out[live] <- pmax(0, ceiling(x + 40 * sqrt(x) + 200 - shape[live]))
  }
  out
}

# log P(S_n <= t) (or > t) for the mixture representation, for increasing n
# (t need not be monotone). Both tails come from one pass, so the last
# result is kept for the call with the other tail.
mixture_order_cdf <- function(rates, k, cv = 0) {
  beta <- 1 / (k * max(rates))
  # Both tails come from one pass: the last call's are kept, and a call for
  # some of the same captures at the same times (the lower tails of a law's
  # centre, after its upper tails) is served from them. Those were summed to
  # caps at least as far out as the call's own would be.
  memo <- NULL
  function(n, t, upper = FALSE) {
    at <- if (is.null(memo)) NA_integer_ else match(n, memo$n)
    if (anyNA(at) || !identical(memo$t[at], t)) {
      memo <<- list(n = n, t = t, value = mixture_tails(rates, k, beta, n, t, cv))
      at <- seq_along(n)
    }
    if (upper) memo$value$upper[at] else memo$value$lower[at]
  }
}

# lower: log P(S_n <= t); upper: log P(S_n > t).
mixture_tails <- function(rates, k, beta, n, t, cv = 0, compiled = TRUE) {
  x <- t / beta
  top <- max(n)
  # The largest x asked for at each capture sets its cap.
  widest <- rep(NA_real_, top)
  if (anyDuplicated(n)) {
    most <- tapply(x, n, max)
    widest[as.integer(names(most))] <- most
  } else {
    widest[n] <- x
  }
  caps <- mixture_cap(widest, seq_len(top) * k, cv)
  # A capture's law must serve every later n, which needs at most its cap.
  caps <- rev(cummax(rev(caps)))
  check_law_work(caps[1L], "uniformized steps")
  # The compiled kernel of zarveklaws runs the loop below with the ladder's
  # sums reordered; the loop serves the tests as the reference.
  if (compiled) {
    return(zarveklaws::mixture_tails_gamma(rates / max(rates), k, caps, n, x,
                                           cv))
  }
  step <- mixture_counts(rates, k)
  lower <- upper <- numeric(length(n))
  for (m in seq_len(top)) {
    state <- step(caps[m])
    for (i in which(n == m)) {
      ladder <- gamma_ladder(x[i], m * k, length(state$law), cv)
      lower[i] <- log(sum(state$law * ladder$G))
      upper[i] <- log(sum(state$law * ladder$Q) + state$beyond)
    }
  }
  list(lower = lower, upper = upper)
}

# G(x; s) and Q(x; s) = 1 - G(x; s), the standard gamma distribution function
# and its complement, for shapes s = shape, shape + 1, ..., shape + len - 1,
# each by positive sums: G(s) - G(s + 1) = Q(s + 1) - Q(s) = x^s e^-x /
# Gamma(s + 1). With variation among bouts (cv > 0), G is mixed over the
# bout's rate (a beta distribution function at c / (1 + c), c = x cv^2), and
# the same differences are z^s (1 - z)^alpha / (s B(s, alpha)).
gamma_ladder <- function(x, shape, len, cv = 0) {
  s <- shape + seq_len(len) - 1
  if (cv > 0) {
    alpha <- 1 / cv^2
    c <- x / alpha
    term <- exp(-s * log1p(1 / c) - alpha * log1p(c) - log(s) -
                  lbeta(s, alpha))
    top <- exp(mixed_gamma_cdf(x, s[len] + 1, 1, cv))
    bottom <- exp(mixed_gamma_cdf(x, shape, 1, cv, upper = TRUE))
  } else {
    term <- exp(s * log(x) - x - lgamma(s + 1))
    top <- stats::pgamma(x, s[len] + 1)
    bottom <- stats::pgamma(x, shape, lower.tail = FALSE)
  }
  G <- rev(cumsum(rev(term))) + top
  Q <- bottom + c(0, cumsum(term)[-len])
  list(G = pmin(G, 1), Q = pmin(Q, 1))
}

# log P(S <= t) (or, with upper = TRUE, log P(S > t)) for a search sum S
# that is gamma with shape `shape` and scale `scale` at the typical attack
# rate, mixed over the bout's rate when cv > 0: P(B <= c / (1 + c)) for B
# beta(shape, alpha), c = t / (scale alpha). Where c / (1 + c) > 1/2 the
# complement 1 / (1 + c) is passed to pbeta() with the shapes swapped, so
# neither tail loses digits to 1 - z.
mixed_gamma_cdf <- function(t, shape, scale, cv, upper = FALSE, log.p = TRUE) {
  if (cv == 0) {
    return(stats::pgamma(t, shape, scale = scale, lower.tail = !upper,
                         log.p = log.p))
  }
  b <- mixed_gamma_beta(t, shape, scale, cv)
  out <- log_pbeta(b$z, b$first, b$second, lower = b$low != upper)
  if (log.p) out else exp(out)
}

# Both tails of mixed_gamma_cdf() (cv > 0) in one pass: list(lower = log
# P(S <= t), upper = log P(S > t)), each as a call for that tail alone
# gives it (see log_pbeta()).
mixed_gamma_tails <- function(t, shape, scale, cv) {
  b <- mixed_gamma_beta(t, shape, scale, cv)
  both <- log_pbeta(b$z, b$first, b$second, lower = b$low, other = TRUE)
  list(lower = both$value, upper = both$other)
}

# The beta distribution function behind mixed_gamma_cdf(): the smaller of
# z and 1 - z, with the shapes swapped for 1 - z, and `low` where z itself
# was kept (its lower tail is then P(S <= t)).
mixed_gamma_beta <- function(t, shape, scale, cv) {
  alpha <- 1 / cv^2
  c <- t / (scale * alpha)
  # Searches that take no time find at once.
  c[is.nan(c)] <- Inf
  n <- max(length(c), length(shape))
  c <- rep_len(c, n)
  shape <- rep_len(shape, n)
  low <- c <= 1
  high <- !low
  z <- c / (1 + c)
  z[high] <- 1 / (1 + c[high])
  first <- shape
  first[high] <- alpha
  second <- rep_len(alpha, n)
  second[high] <- shape[high]
  list(z = z, first = first, second = second, low = low)
}

# log pbeta(z, a, b, lower.tail = lower) for z <= 1/2. Far in a lower
# tail the value comes from its power series on the log scale
# (zarveklaws::beta_power_series()): I_x(a, b) = x^a (1 - x)^b / (a B(a, b))
# sum_k (a + b)_k / (a + 1)_k x^k, whose terms fall at least by r = max(1,
# (a + b) / (a + 1)) x each, all positive; it serves where r <= 0.99 and its
# first term puts the value below exp(-300), keeping values below the
# smallest double too. pbeta() serves elsewhere. With `other`, a list of
# the `value` and the log of the other tail, each the same to the last bit
# as a call for that tail alone: the larger tail is taken from the
# smaller, so where the value is the larger one, its complement came from
# pbeta() in any case (half the calls of a law's two passes over the
# middle of its range).
log_pbeta <- function(z, a, b, lower, other = FALSE) {
  # The beta's lower tail at x = z, or its upper tail as the lower tail of
  # beta(b, a) at x = 1 - z, with both logs taken without losing digits.
  upper <- !lower
  x <- z
  x[upper] <- 1 - z[upper]
  log_x <- log(z)
  log_1mx <- log1p(-z)
  log_x[upper] <- log_1mx[upper]
  log_1mx[upper] <- log(z[upper])
  p <- a
  q <- b
  p[upper] <- b[upper]
  q[upper] <- a[upper]
  ratio <- pmax(1, (p + q) / (p + 1)) * x
  series <- which(ratio <= 0.99)
  lead <- p[series] * log_x[series] + q[series] * log_1mx[series] -
    log(p[series]) - lbeta(p[series], q[series])
  far <- lead - log1p(-ratio[series]) < -300
  series <- series[far]
  out <- numeric(length(z))
  direct <- rep(TRUE, length(z))
  direct[series] <- FALSE
  # (the other tail, where this one is at most 1/2, as log1p() of it)
  if (other) complement <- numeric(length(z))
  # pbeta() on its plain scale, and the log of whichever tail is below 1/2:
  # its log scale warns at every far tail (a warning costs more than the
  # value) and in R 4.2 can return NaN, or log 1 for a value near exp(-700).
  # Values below the smallest double come out as log 0 = -Inf, which is
  # what every caller makes of them. (pbeta()'s lower.tail takes one value.)
  for (tail in c(TRUE, FALSE)) {
    at <- which(direct & lower == tail)
    if (!length(at)) next
    this <- suppressWarnings(stats::pbeta(z[at], a[at], b[at], lower.tail = tail))
    out[at] <- log(this)
    if (other) complement[at] <- log1p(-this)
    near_one <- which(this > 0.5)
    if (length(near_one)) {
      i <- at[near_one]
      rest <- suppressWarnings(stats::pbeta(z[i], a[i], b[i], lower.tail = !tail))
      out[i] <- log1p(-rest)
      if (other) {
        complement[i] <- ifelse(rest > 0.5, log1p(-this[near_one]), log(rest))
        # (a smaller tail below exp(-300) may be the power series' to take)
        far_out <- which(!(complement[i] >= -300))
        if (length(far_out)) {
          k <- i[far_out]
          complement[k] <- log_pbeta(z[k], a[k], b[k], !lower[k])
        }
      }
    }
  }
  if (length(series)) {
    out[series] <- lead[far] +
      log(zarveklaws::beta_power_series(x[series], p[series], q[series]))
  }
  # (beside a value from the series, the other tail is 1 less what pbeta()
  # gives for the value, as a call for that tail takes it)
  if (other && length(series)) {
    for (tail in c(TRUE, FALSE)) {
      at <- series[lower[series] == tail]
      if (!length(at)) next
      complement[at] <- log1p(-suppressWarnings(
        stats::pbeta(z[at], a[at], b[at], lower.tail = tail)))
    }
  }
  if (other) list(value = out, other = complement) else out
}

# P(S_n <= room[nodes + 1]) for n = 2, 3, ... in turn, for the lattice of
# lognormal handling, from the mixture representation.
mixture_order_lattice <- function(rates, k, room, cv = 0) {
  beta <- 1 / (k * max(rates))
  step <- mixture_counts(rates, k)
  cap <- mixture_cap(max(room) / beta, k, cv)
  check_law_work(cap, "uniformized steps")
  state <- step(cap)
  done <- 1
  function(n, nodes) {
    if (n < done) out_of_order("mixture_order_lattice", n)
    while (done < n) {
      state <<- step(cap)
      done <<- done + 1
    }
    x <- room[nodes + 1] / beta
    law <- state$law
    shapes <- n * k + seq_along(law) - 1
    out <- numeric(length(x))
    # In blocks of nodes, to bound the memory of the nodes x shapes table.
    block <- max(1L, floor(2e6 / length(law)))
    for (from in seq(1L, length(x), by = block)) {
      at <- from:min(length(x), from + block - 1L)
      G <- mixed_gamma_cdf(rep(x[at], each = length(law)), shapes, 1, cv,
                           log.p = FALSE)
      out[at] <- colSums(matrix(G, nrow = length(law)) * law)
    }
    pmin(out, 1)
  }
}
