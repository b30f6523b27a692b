# A plain-R model of the foraging bouts, written from the model's definition
# and drawing through rgamma(), runif() and rnorm() in the same order as the
# package's compiled code. The differential tests hold the native results,
# and .Random.seed afterwards, identical to it.
#
# Returns the found count of every bout and the total number of encounters;
# with a cap, the run stops as soon as the total reaches it and the total is
# Inf.
reference_bouts <- function(H, a, h, q = 1, k = 1, s = 0, T, nsim,
                            stop_when_all_found = FALSE, cap = NA) {
  scale <- 1 / ((a * k) * H^q)
  # Any s other than exactly 0, NaN included, means lognormal handling.
  lognormal <- is.na(s) || s != 0
  if (lognormal) {
    sigma <- sqrt(log((s / h) * (s / h) + 1))
    mu <- log(h) - (0.5 * sigma) * sigma
  }
  # Comparisons with NaN are false, as in the compiled code.
  is_true <- function(x) !is.na(x) && x
  found <- integer(max(0L, nsim, na.rm = TRUE))
  encounters <- 0
  for (i in seq_along(found)) {
    met <- logical(H)
    t <- 0
    if (is_true(T > t)) repeat {
      t <- t + suppressWarnings(rgamma(1L, shape = k, scale = scale))
      if (is_true(t > T)) break
      item <- floor(runif(1L, 0, H)) + 1
      if (!met[item]) {
        met[item] <- TRUE
        found[i] <- found[i] + 1L
      }
      encounters <- encounters + 1
      if (is_true(encounters >= cap)) return(list(found = NULL, encounters = Inf))
      if (found[i] == H && stop_when_all_found) break
      t <- t + if (lognormal) exp(suppressWarnings(rnorm(1L, mu, sigma))) else h
      if (!is_true(T > t)) break
    }
  }
  list(found = found, encounters = encounters)
}

# Runs f() from the given seed and returns its value with the generator's
# state afterwards.
with_seed_state <- function(seed, f) {
  set.seed(seed)
  value <- f()
  list(value = value, seed = .Random.seed)
}

# The error f() raises, or NULL, with the generator's state afterwards.
error_and_seed <- function(seed, f) {
  set.seed(seed)
  err <- tryCatch({ f(); NULL }, error = identity)
  list(error = err, seed = .Random.seed)
}

# A plain-R model of the capture processes (prey replaced, or removed as
# eaten), one bout and one draw at a time, in the round-by-round order the
# package documents: in each round a gamma draw for every running bout, in
# bout order, then a normal draw for every bout that goes on to handle.
# With cv_a > 0 every bout's factor on the attack rate is drawn first.
reference_captures <- function(H, a, h, q = 1, k = 1, s = 0, T, nsim,
                               process = c("replacement", "depletion",
                                           "depletion_initial"), cv_a = 0) {
  process <- match.arg(process)
  u <- if (cv_a > 0) rgamma(nsim, shape = 1 / cv_a^2, rate = 1 / cv_a^2) else
    rep(1, nsim)
  rate <- function(n) {
    switch(process, replacement = a * H^q, depletion = a * (H - n)^q,
           depletion_initial = a * H^(q - 1) * (H - n))
  }
  most <- if (process == "replacement") Inf else H
  if (s > 0) {
    sigma <- sqrt(log((s / h) * (s / h) + 1))
    mu <- log(h) - (0.5 * sigma) * sigma
  }
  count <- integer(nsim)
  clock <- numeric(nsim)
  running <- rep(TRUE, nsim)
  while (any(running)) {
    for (i in which(running)) {
      clock[i] <- clock[i] + rgamma(1, shape = k,
                                    scale = 1 / (k * (rate(count[i]) * u[i])))
    }
    for (i in which(running)) {
      if (clock[i] > T) {
        running[i] <- FALSE
      } else {
        count[i] <- count[i] + 1L
        if (count[i] == most) running[i] <- FALSE
      }
    }
    for (i in which(running)) {
      clock[i] <- clock[i] + if (s > 0) exp(rnorm(1, mu, sigma)) else h
      if (!(T > clock[i])) running[i] <- FALSE
    }
  }
  count
}

# P(S_n <= t) for depletion with n <= 3, by direct numerical integration
# over the first search intervals: an independent check of its law.
depletion_cdf_by_quadrature <- function(n, t, rates, k) {
  f <- function(x, j) dgamma(x, shape = k, rate = k * rates[j])
  F <- function(x, j) pgamma(x, shape = k, rate = k * rates[j])
  tol <- list(rel.tol = 1e-11, abs.tol = 0, subdivisions = 1000L)
  inner <- function(y) {
    vapply(y, function(yy) {
      do.call(integrate, c(list(function(x) f(x, 1) * F(yy - x, 2), 0, yy), tol))$value
    }, numeric(1))
  }
  density2 <- function(y) {
    vapply(y, function(yy) {
      do.call(integrate, c(list(function(x) f(x, 1) * f(yy - x, 2), 0, yy), tol))$value
    }, numeric(1))
  }
  switch(n,
         F(t, 1),
         inner(t),
         do.call(integrate, c(list(function(y) density2(y) * F(t - y, 3), 0, t),
                              tol))$value)
}

# P(count = x) with attack rates that vary among bouts, by adaptive
# integration of the law at a u over the gamma factor u, written as an
# integral over its probability p (u = qgamma(p)), which keeps the integrand
# bounded however skewed the gamma is. The law at each node serves every x.
mixture_by_integration <- function(x, H, a, h, q = 1, k = 1, s = 0, cv_a, T,
                                   process, tol = 1e-12) {
  integrate_over_factor(x, cv_a, function(u) {
    if (u == 0) as.numeric(x == 0) else
      dfound(x, H, a * u, h, q, k, s, T = T, process = process)
  }, tol = tol)
}

# The integral over a gamma factor with mean 1 and coefficient of variation
# `cv` of law_of(u), a law at the counts x, on the factor's probability
# scale (the upper tail's quantile above 1/2), split at fixed points and at
# `kinks` (probabilities), each piece by integrate(). The law at each node
# serves every x.
integrate_over_factor <- function(x, cv, law_of, kinks = numeric(0),
                                  tol = 1e-12) {
  alpha <- 1 / cv^2
  breaks <- sort(unique(c(0, 1e-10, 1e-6, 1e-3, 0.01, 0.1, 0.3, 0.5, 0.7,
                          0.9, 0.99, 0.999, 1 - 1e-6, 1 - 1e-10, 1,
                          kinks[kinks > 1e-14 & kinks < 1 - 1e-14])))
  laws <- new.env()
  law_at <- function(p) {
    key <- sprintf("%.17g", p)
    if (is.null(laws[[key]])) {
      u <- if (p < 0.5) qgamma(p, alpha, alpha) else
        qgamma(1 - p, alpha, alpha, lower.tail = FALSE)
      laws[[key]] <- law_of(u)
    }
    laws[[key]]
  }
  vapply(seq_along(x), function(i) {
    f <- function(p) vapply(p, function(pp) law_at(pp)[i], numeric(1))
    sum(mapply(function(lo, hi) {
      integrate(f, lo, hi, rel.tol = tol, abs.tol = tol / 100,
                subdivisions = 1000L)$value
    }, breaks[-length(breaks)], breaks[-1L]))
  }, numeric(1))
}

# The integral of the vector-valued law_of(v) against the gamma density of
# mean 1 and coefficient of variation cv, over log v between the factor's
# 1e-19 quantiles: each of `panels` panels is split in two until its
# 20-point Gauss-Legendre sum agrees with the sum over its halves to `tol`
# in every entry (adaptive bisection, so a whole law serves every count at
# each node).
integrate_law_over_factor <- function(cv, law_of, panels = 16, tol = 1e-11) {
  alpha <- 1 / cv^2
  i <- seq_len(19)
  jacobi <- diag(0, 20)
  jacobi[cbind(i, i + 1)] <- jacobi[cbind(i + 1, i)] <- i / sqrt(4 * i^2 - 1)
  rule <- eigen(jacobi, symmetric = TRUE)
  nodes <- rule$values
  weights <- 2 * rule$vectors[1, ]^2
  panel <- function(lo, hi) {
    mid <- (lo + hi) / 2
    half <- (hi - lo) / 2
    out <- 0
    for (r in seq_along(nodes)) {
      v <- exp(mid + half * nodes[r])
      out <- out + half * weights[r] * dgamma(v, alpha, alpha) * v * law_of(v)
    }
    out
  }
  adapt <- function(lo, hi, whole, depth = 0) {
    mid <- (lo + hi) / 2
    left <- panel(lo, mid)
    right <- panel(mid, hi)
    if (max(abs(left + right - whole)) < tol || depth >= 12) return(left + right)
    adapt(lo, mid, left, depth + 1) + adapt(mid, hi, right, depth + 1)
  }
  ends <- log(c(qgamma(1e-19, alpha, alpha),
                qgamma(1e-19, alpha, alpha, lower.tail = FALSE)))
  breaks <- seq(ends[1], ends[2], length.out = panels + 1)
  Reduce(`+`, lapply(seq_len(panels), function(j) {
    adapt(breaks[j], breaks[j + 1], panel(breaks[j], breaks[j + 1]))
  }))
}

# Chi-square p-value of counts `draws` against the law p = P(0), P(1), ...
# (which must cover every draw), with the sparse tails pooled so every cell
# expects at least 5 draws.
pooled_chisq_p <- function(draws, p) {
  n <- length(draws)
  after <- c(rev(cumsum(rev(p)))[-1], 0)
  cells <- cumsum(c(TRUE, head(cumsum(p) * n >= 5 & after * n >= 5, -1)))
  observed <- tapply(tabulate(draws + 1, length(p)), cells, sum)
  expected <- tapply(p, cells, sum)
  suppressWarnings(chisq.test(observed, p = expected / sum(expected)))$p.value
}

# P(count = x) when each bout's handling time is h v, v gamma with mean 1
# and coefficient of variation cv_h, by adaptive integration of the law at
# fixed handling h v over the probability scale of v. The law at h v has a
# kink where one more encounter first fits (v = T / ((n - 1) h)): those
# points are breaks of the integration.
handling_mixture_by_integration <- function(x, H, a, h, q = 1, k = 1,
                                            cv_a = 0, cv_h, T, process,
                                            tol = 1e-12, most = 200) {
  kinks <- pgamma(T / ((seq_len(most) - 1)[-1] * h), 1 / cv_h^2, 1 / cv_h^2)
  integrate_over_factor(x, cv_h, function(v) {
    dfound(x, H, a, h * v, q, k, cv_a = cv_a, T = T, process = process)
  }, kinks, tol)
}
