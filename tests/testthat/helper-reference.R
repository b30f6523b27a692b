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
reference_captures <- function(H, a, h, q = 1, k = 1, s = 0, T, nsim,
                               process = c("replacement", "depletion",
                                           "depletion_initial")) {
  process <- match.arg(process)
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
      clock[i] <- clock[i] + rgamma(1, shape = k, scale = 1 / (k * rate(count[i])))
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
