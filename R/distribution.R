#' Exact distribution of the number of items found in one bout
#'
#' `dfound()` gives the probability that one bout of the foraging process
#' (see [zarvek-package]) finds exactly `x` distinct items: the likelihood
#' behind [fit_functional_response()]. Exact for fixed handling; for
#' lognormal handling (`s > 0`) computed on a lattice, as described in
#' [expected_found()].
#'
#' @param x Numbers of distinct items found. Values that cannot occur
#'   (negative, fractional, above `H`, or above the largest number of
#'   encounters that fit in `T`) have probability 0.
#' @param H Numbers of prey items (densities): whole numbers, at least 1.
#'   `x` and `H` are recycled to a common length.
#' @inheritParams expected_found
#' @param log If `TRUE`, return the natural logarithm of the probability.
#'
#' @return A numeric vector as long as the longer of `x` and `H`.
#'
#' @details
#' Write \eqn{\theta = 1/(a k H^q)}{theta = 1 / (a k H^q)} for the scale of the gamma search
#' intervals and \eqn{G_{nk,\theta}}{G} for the gamma distribution function
#' with shape \eqn{nk} and scale \eqn{\theta}{theta}. The \eqn{n}-th encounter
#' happens when \eqn{n} searches and \eqn{n-1}{n - 1} handlings fit in the bout, so
#' the number of encounters \eqn{N} has
#' \deqn{P(N \ge n) = G_{nk,\theta}(T - (n-1)h),}{P(N >= n) = G(T - (n - 1) h; shape n k, scale theta),}
#' and \eqn{P(N = n) = P(N \ge n) - P(N \ge n+1)}{P(N = n) = P(N >= n) - P(N >= n + 1)}.
#' Each difference is taken between upper tails where \eqn{P(N \ge n) \le 1/2}{P(N >= n) <= 1/2}
#' and between lower tails elsewhere, both from [stats::pgamma()] on the
#' log scale, so that neither tail loses its relative accuracy.
#'
#' Given \eqn{N = n} encounters, each with one of the \eqn{H} items picked
#' uniformly and independently, the number \eqn{D} of distinct items follows
#' the classical occupancy law \eqn{p_n(d)}{p[n](d)}: \eqn{p_0(0) = 1}{p[0](0) = 1} and
#' \deqn{p_{n+1}(d) = p_n(d)\,\frac{d}{H} + p_n(d-1)\,\frac{H-d+1}{H}.}{p[n+1](d) = p[n](d) d / H + p[n](d - 1) (H - d + 1) / H.}
#' So \deqn{P(D = d) = \sum_{n \ge 0} P(N = n)\, p_n(d).}{P(D = d) = sum over n >= 0 of P(N = n) p[n](d).}
#' The occupancy law does not depend on `a`, `h`, `q`, `k` or `T`, so a fit
#' builds it once per density and reuses it. All terms of the sum are
#' positive: no cancellation occurs, and the result keeps its relative
#' accuracy for every outcome whose probability is above about 1e-300, on
#' both scales. The sum stops once \eqn{P(N \ge n)}{P(N >= n)} falls below
#' \eqn{e^{-750}}{exp(-750)}, beneath the smallest positive double, or at
#' the largest number of encounters that fit in `T` when `h > 0`.
#'
#' With lognormal handling \eqn{P(N \ge n)}{P(N >= n)} comes from the lattice law of
#' the handling sums (see [expected_found()]); its absolute error is about
#' 1e-15, so probabilities far below that lose their relative accuracy,
#' and the sum stops once \eqn{P(N \ge n)}{P(N >= n)} falls below 1e-17.
#'
#' Stopping a bout once every item is found changes \eqn{N} but never
#' \eqn{D}, so the same law holds for `stop_when_all_found = TRUE`. With
#' `h = 0` and `k = 1`, \eqn{N} is Poisson and \eqn{D} is binomial with size
#' \eqn{H} and probability \eqn{1 - e^{-a H^{q-1} T}}{1 - exp(-a H^(q - 1) T)}.
#'
#' @references
#' Johnson, N. L. and Kotz, S. (1977). *Urn Models and Their Application*.
#' New York: Wiley. (The occupancy distribution.)
#'
#' Cox, D. R. (1962). *Renewal Theory*. London: Methuen.
#' @seealso [expected_found()] for its mean; [fit_functional_response()],
#'   which maximises the likelihood built from it.
#' @export
#' @examples
#' p <- dfound(0:20, H = 20, a = 0.05, h = 0.5, T = 24)
#' sum(p)
#' sum(0:20 * p)
#' expected_found(20, a = 0.05, h = 0.5, T = 24)
#'
#' # Against simulated bouts
#' set.seed(1)
#' found <- simulate_bouts(H = 20, a = 0.05, h = 0.5, T = 24, nsim = 2000)
#' round(rbind(simulated = tabulate(found + 1, 21) / 2000, exact = p), 3)[, 8:16]
dfound <- function(x, H, a, h, q = 1, k = 1, s = 0, T, log = FALSE) {
  call <- sys.call()
  require_T(missing(T), call)
  if (!is.numeric(x) || is.factor(x)) {
    abort(sprintf("`x` must be a numeric vector, not %s.", describe(x)), call)
  }
  H <- check_counts(H, "H", call)
  par <- check_params(list(a = a, h = h, q = q, k = k, s = s, T = T), call)
  check_handling(par$h, par$s, call)
  check_flag(log, "log", call)
  n <- if (length(x) == 0L) 0L else max(length(x), length(H))
  x <- rep_len(as.double(x), n)
  H <- rep_len(H, n)
  out <- rep(if (log) -Inf else 0, n)
  out[is.na(x)] <- x[is.na(x)]
  possible <- which(!is.na(x) & x >= 0 & x <= H & x == trunc(x))
  densities <- unique(H[possible])
  laws <- encounter_laws(densities, par$a, par$h, par$q, par$k, par$s, par$T)
  for (i in seq_along(densities)) {
    at <- possible[H[possible] == densities[i]]
    cols <- sort(unique(x[at]))
    p <- found_probs(occupancy(densities[i], cols), laws[[i]])
    out[at] <- p[match(x[at], cols)]
    if (log) out[at] <- base::log(out[at])
  }
  out
}

# P(N = n), n = 0, 1, ..., at each density in `H` for one duration T: a list,
# with NULL where that takes more than `limit` terms or encounters never
# end. Lognormal handling shares one lattice law among the densities.
encounter_laws <- function(H, a, h, q, k, s, T, limit = Inf) {
  scales <- 1 / ((a * k) * H^q)
  if (s > 0 && T > 0 && length(H)) {
    tails <- lognormal_tails(h, s, T, k, scales, limit)
    return(lapply(tails, function(above) {
      if (is.null(above)) return(NULL)
      above <- c(1, above, 0)
      pmax(above[-length(above)] - above[-1L], 0)
    }))
  }
  lapply(scales, function(scale) encounter_probs(T, h, k, scale, limit))
}

# P(D = d) at one density for the columns d that `occ` covers, from the law
# `p_n` of the number of encounters. A NULL law means encounters without
# end, which find every item, or, when a fit bounds them by a finite
# `limit`, no result (NULL).
found_probs <- function(occ, p_n, limit = Inf) {
  if (is.null(p_n)) {
    return(if (is.infinite(limit)) as.numeric(occ$cols == occ$H) else NULL)
  }
  occ$mix(p_n)
}

# log P(N >= n) for whole n >= 0; with `lower = TRUE`, log P(N < n).
encounter_tail <- function(n, T, h, k, scale, lower = FALSE) {
  room <- T - (n - 1) * h
  inside <- n >= 1 & room > 0
  out <- rep(if (lower) 0 else -Inf, length(n))
  out[n == 0] <- if (lower) -Inf else 0
  out[inside] <- stats::pgamma(room[inside], shape = n[inside] * k,
                               scale = scale, lower.tail = !lower,
                               log.p = TRUE)
  out
}

# P(N = n) for n = 0, 1, ..., up to the first n with P(N >= n) < exp(-750),
# or NULL if that needs more than `limit` terms or there is no end to the
# encounters.
encounter_probs <- function(T, h, k, scale, limit = Inf) {
  # No time, or searches that never end (a density factor that underflows):
  # no encounter.
  if (T == 0 || is.infinite(scale)) return(1)
  cycle <- k * scale + h
  # Searches and handling that take no time: encounters without end.
  if (!(cycle > 0)) return(NULL)
  # A first range from the renewal approximation to the mean and standard
  # deviation of N, about 40 of them past the mean; doubled until the tail
  # is reached.
  spread <- sqrt(T * k * scale^2 / cycle^3)
  size <- ceiling(T / cycle + 40 * spread + 40)
  if (h > 0) size <- min(size, ceiling(T / h) + 1)
  repeat {
    if (size > limit + 1) return(NULL)
    above <- encounter_tail(0:size, T, h, k, scale)
    if (above[size + 1L] < -750) break
    size <- 2 * size
  }
  last <- which(above < -750)[1L] - 1L
  above <- above[seq_len(last + 1L)]
  now <- seq_len(last)
  after <- now + 1L
  p <- exp(above[now]) * -expm1(above[after] - above[now])
  # Where P(N >= n) > 1/2 the difference is taken between lower tails
  # instead, so it never cancels more than the distribution's own spread.
  central <- which(above[now] > log(0.5))
  if (length(central)) {
    span <- c(central, max(central) + 1L)
    below <- rep(-Inf, last + 1L)
    below[span] <- encounter_tail(span - 1L, T, h, k, scale, lower = TRUE)
    p[central] <- exp(below[central + 1L]) *
      -expm1(below[central] - below[central + 1L])
  }
  p[is.nan(p)] <- 0
  p
}

# The occupancy law P(D = d | N = n) for the columns d in `cols` and
# n = 0, 1, ..., built by the recursion over n and extended only when a
# longer range of n is asked for. `mix(p_n)` returns sum_n p_n[n + 1] *
# P(D = d | N = n) for each d in `cols`. Columns above max(cols) are never
# needed, since D can only grow with n.
occupancy <- function(H, cols) {
  top <- max(cols)
  d <- 0:top
  stay <- d / H
  move <- (H - d + 1) / H
  pick <- cols + 1L
  row <- c(1, numeric(top))
  # Stored transposed, one column per n, so each new n fills one column.
  table <- matrix(row[pick], ncol = 1L)
  mix <- function(p_n) {
    n <- length(p_n)
    have <- ncol(table)
    if (n > have) {
      grown <- matrix(0, length(cols), max(n, 2L * have))
      grown[, seq_len(have)] <- table
      for (i in (have + 1L):ncol(grown)) {
        row <- row * stay + c(0, row[-length(row)]) * move
        grown[, i] <- row[pick]
      }
      row <<- row
      table <<- grown
    }
    if (n == ncol(table)) return(drop(table %*% p_n))
    drop(table[, seq_len(n), drop = FALSE] %*% p_n)
  }
  list(H = H, cols = cols, mix = mix)
}
