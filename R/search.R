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
#   max_n             the most encounters a bout can hold.

# Search intervals of shape k and mean 1 / (a H^q) throughout the bout, so S_n
# is gamma with shape n k: the random-parasite and replacement processes.
search_gamma <- function(H, a, q, k) {
  scale <- 1 / ((a * k) * H^q)
  list(
    cdf = function(n, t, upper = FALSE) {
      stats::pgamma(t, shape = n * k, scale = scale, lower.tail = !upper,
                    log.p = TRUE)
    },
    lattice = function(top, step) search_cdf(top, step, k, scale),
    scale = scale, interval = k * scale, max_n = Inf
  )
}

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
depletion_search <- function(H, a, q, k, q_acts_on) {
  rates <- depletion_rates(H, a, q, q_acts_on)
  closed <- k == 1 && (q == 1 || q_acts_on == "initial")
  fastest <- max(rates)
  cdf <- if (closed) binomial_order_cdf(H, rates[1L] / H) else
    mixture_order_cdf(rates, k)
  list(
    cdf = cdf,
    lattice = function(top, step) {
      room <- (top - seq_len(top) + 1) * step
      if (closed) {
        return(function(n, nodes) {
          exp(cdf(rep(n, length(nodes)), room[nodes + 1]))
        })
      }
      mixture_order_lattice(rates, k, room)
    },
    scale = 1 / (k * fastest), interval = 1 / rates[1L], max_n = H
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
    top <- min(cap, stats::qnbinom(1e-300, part, pj, lower.tail = FALSE))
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

# The most K that can matter at x = t / beta for shape n k: beyond
# x + 40 sqrt(x) + 200 the gamma distribution function is below exp(-745).
mixture_cap <- function(x, shape) {
  if (!(x > 0)) return(0)
  max(0, ceiling(x + 40 * sqrt(x) + 200 - shape))
}

# log P(S_n <= t) (or > t) for the mixture representation, for increasing n
# (t need not be monotone). Both tails come from one pass, so the last
# result is kept for the call with the other tail.
mixture_order_cdf <- function(rates, k) {
  beta <- 1 / (k * max(rates))
  memo <- NULL
  function(n, t, upper = FALSE) {
    key <- list(n, t)
    if (!identical(memo$key, key)) {
      memo <<- list(key = key, value = mixture_tails(rates, k, beta, n, t))
    }
    if (upper) memo$value$upper else memo$value$lower
  }
}

# lower: log P(S_n <= t); upper: log P(S_n > t).
mixture_tails <- function(rates, k, beta, n, t) {
  x <- t / beta
  order <- order(n)
  top <- max(n)
  caps <- vapply(seq_len(top), function(m) {
    at <- n == m
    if (any(at)) mixture_cap(max(x[at]), m * k) else 0
  }, numeric(1))
  # A capture's law must serve every later n, which needs at most its cap.
  caps <- rev(cummax(rev(caps)))
  step <- mixture_counts(rates, k)
  lower <- upper <- numeric(length(n))
  for (m in seq_len(top)) {
    state <- step(caps[m])
    for (i in which(n == m)) {
      ladder <- gamma_ladder(x[i], m * k, length(state$law))
      lower[i] <- log(sum(state$law * ladder$G))
      upper[i] <- log(sum(state$law * ladder$Q) + state$beyond)
    }
  }
  list(lower = lower, upper = upper)
}

# G(x; s) and Q(x; s) = 1 - G(x; s), the standard gamma distribution function
# and its complement, for shapes s = shape, shape + 1, ..., shape + len - 1,
# each by positive sums: G(s) - G(s + 1) = Q(s + 1) - Q(s) = x^s e^-x /
# Gamma(s + 1).
gamma_ladder <- function(x, shape, len) {
  s <- shape + seq_len(len) - 1
  term <- exp(s * log(x) - x - log_factorial(s))
  G <- rev(cumsum(rev(term))) + stats::pgamma(x, s[len] + 1)
  Q <- stats::pgamma(x, shape, lower.tail = FALSE) + c(0, cumsum(term)[-len])
  list(G = pmin(G, 1), Q = pmin(Q, 1))
}

# lgamma(s + 1), from a table for whole s, where the ladders of whole shapes
# spend most of their time otherwise.
log_factorial <- local({
  table <- lgamma(seq_len(4096))
  function(s) {
    if (s[1L] != round(s[1L]) || s[length(s)] >= 4095) return(lgamma(s + 1))
    table[s + 1]
  }
})

# P(S_n <= room[nodes + 1]) for n = 2, 3, ... in turn, for the lattice of
# lognormal handling, from the mixture representation.
mixture_order_lattice <- function(rates, k, room) {
  beta <- 1 / (k * max(rates))
  step <- mixture_counts(rates, k)
  cap <- mixture_cap(max(room) / beta, k)
  state <- step(cap)
  done <- 1
  function(n, nodes) {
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
      G <- stats::pgamma(rep(x[at], each = length(law)), shapes)
      out[at] <- colSums(matrix(G, nrow = length(law)) * law)
    }
    pmin(out, 1)
  }
}
