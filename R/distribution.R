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
dfound <- function(x, H, a, h, q = 1, k = 1, s = 0, T, process = "parasite",
                   log = FALSE) {
  call <- sys.call()
  require_T(missing(T), call)
  law <- law_args(x, "x", H, a, h, q, k, s, T, process, call)
  check_flag(log, "log", call)
  x <- law$x
  H <- law$H
  out <- rep(if (log) -Inf else 0, length(x))
  out[is.na(x)] <- x[is.na(x)]
  possible <- which(!is.na(x) & x >= 0 & x == trunc(x) &
                      (!law$process$at_most_H | x <= H))
  densities <- unique(H[possible])
  probs <- count_probs(law$process, densities, law$par, function(i) {
    sort(unique(x[possible[H[possible] == densities[i]]]))
  })
  for (i in seq_along(densities)) {
    at <- possible[H[possible] == densities[i]]
    p <- probs[[i]]
    out[at] <- p$p[match(x[at], p$cols)]
  }
  if (log) out[possible] <- base::log(out[possible])
  out
}

#' @rdname dfound
#' @param lower.tail If `TRUE`, probabilities \eqn{P(X \le x)}{P(X <= x)};
#'   otherwise \eqn{P(X > x)}{P(X > x)}, summed from that tail so that small
#'   upper-tail probabilities keep their relative accuracy.
#' @param log.p If `TRUE`, probabilities are given (for `qfound()`, taken)
#'   as their natural logarithms.
#' @export
pfound <- function(x, H, a, h, q = 1, k = 1, s = 0, T,
                   process = "parasite", lower.tail = TRUE, log.p = FALSE) {
  call <- sys.call()
  require_T(missing(T), call)
  law <- law_args(x, "x", H, a, h, q, k, s, T, process, call)
  check_flag(lower.tail, "lower.tail", call)
  check_flag(log.p, "log.p", call)
  x <- floor(law$x)
  out <- rep(NA_real_, length(x))
  known <- which(!is.na(x))
  densities <- unique(law$H[known])
  laws <- whole_laws(law$process, densities, law$par)
  for (i in seq_along(densities)) {
    at <- known[law$H[known] == densities[i]]
    pmf <- laws[[i]]
    below <- c(0, cumsum(pmf))
    above <- c(rev(cumsum(rev(pmf))), 0)
    # Index x + 1 of `below` holds P(X <= x - 1); clamp to the support.
    spot <- pmin(pmax(x[at], -1), length(pmf) - 1) + 2
    out[at] <- if (lower.tail) pmin(below[spot], 1) else pmin(above[spot], 1)
  }
  if (log.p) log(out) else out
}

#' @rdname dfound
#' @param p Probabilities.
#' @export
qfound <- function(p, H, a, h, q = 1, k = 1, s = 0, T, process = "parasite",
                   lower.tail = TRUE, log.p = FALSE) {
  call <- sys.call()
  require_T(missing(T), call)
  law <- law_args(p, "p", H, a, h, q, k, s, T, process, call)
  check_flag(lower.tail, "lower.tail", call)
  check_flag(log.p, "log.p", call)
  p <- if (log.p) exp(law$x) else law$x
  if (any(p < 0 | p > 1, na.rm = TRUE)) {
    abort("`p` must hold probabilities, between 0 and 1.", call)
  }
  out <- rep(NA_real_, length(p))
  known <- which(!is.na(p))
  densities <- unique(law$H[known])
  laws <- whole_laws(law$process, densities, law$par)
  # As R's discrete quantile functions do, a cumulative probability within
  # rounding of p counts as reaching it.
  fuzz <- 64 * .Machine$double.eps
  for (i in seq_along(densities)) {
    at <- known[law$H[known] == densities[i]]
    pmf <- laws[[i]]
    top <- if (law$process$at_most_H) length(pmf) - 1 else Inf
    out[at] <- vapply(p[at], function(prob) {
      if (lower.tail) {
        x <- which(cumsum(pmf) >= prob * (1 - fuzz))[1L] - 1
      } else {
        x <- which(c(rev(cumsum(rev(pmf)))[-1L], 0) <= prob * (1 + fuzz))[1L] - 1
      }
      # p = 1 asks for the top of the support.
      if ((lower.tail && prob == 1) || (!lower.tail && prob == 0)) x <- top
      if (is.na(x)) top else x
    }, numeric(1))
  }
  out
}

#' @rdname dfound
#' @param n Number of bouts to draw (or, if a vector, its length).
#' @export
rfound <- function(n, H, a, h, q = 1, k = 1, s = 0, T, process = "parasite") {
  call <- sys.call()
  require_T(missing(T), call)
  if (length(n) > 1L) n <- length(n)
  n <- check_count(n, "n", call, min = 0)
  process <- as_process(process, call)
  H <- check_counts(H, "H", call)
  par <- check_params(list(a = a, h = h, q = q, k = k, s = s), call)
  check_param(T, "T", call, rule = finite_duration)
  check_handling(par$h, par$s, call)
  if (n == 0L) return(integer(0))
  H <- rep_len(H, n)
  runs <- rle(H)
  ends <- cumsum(runs$lengths)
  out <- integer(n)
  for (i in seq_along(ends)) {
    rows <- (ends[i] - runs$lengths[i] + 1L):ends[i]
    out[rows] <- process$simulate(runs$values[i], par$a, par$h, par$q, par$k,
                                  par$s, as.double(T), length(rows))
  }
  out
}

# Checks the arguments shared by the distribution functions and recycles the
# first argument and H to a common length.
law_args <- function(x, arg, H, a, h, q, k, s, T, process, call) {
  if (!is.numeric(x) || is.factor(x)) {
    abort(sprintf("`%s` must be a numeric vector, not %s.", arg, describe(x)),
          call)
  }
  process <- as_process(process, call)
  H <- check_counts(H, "H", call)
  par <- check_params(list(a = a, h = h, q = q, k = k, s = s, T = T), call)
  check_handling(par$h, par$s, call)
  n <- if (length(x) == 0L) 0L else max(length(x), length(H))
  list(x = rep_len(as.double(x), n), H = rep_len(H, n), par = par,
       process = process)
}

# P(count = x) at each density in `H` (one duration), for the counts that
# cols(i) gives at density i: a list of (cols, p). The law of encounters is
# computed for all densities together.
count_probs <- function(process, H, par, cols) {
  laws <- encounter_laws(process, H, par$a, par$h, par$q, par$k, par$s, par$T)
  lapply(seq_along(H), function(i) {
    counts <- cols(i)
    law <- process$count_law(H[i], counts)
    list(cols = counts, p = found_probs(law, laws[[i]]))
  })
}

# The whole law of the count, P(X = 0), P(X = 1), ..., at each density in
# `H`: up to H where counts cannot exceed it, otherwise as far as the law
# of encounters reaches.
whole_laws <- function(process, H, par) {
  laws <- encounter_laws(process, H, par$a, par$h, par$q, par$k, par$s, par$T)
  lapply(seq_along(H), function(i) {
    top <- if (process$at_most_H) H[i] else max(0, length(laws[[i]]) - 1)
    found_probs(process$count_law(H[i], 0:top), laws[[i]])
  })
}

# P(count = x) at one density for the columns that `law` (a process's
# count law) covers, from the law `p_n` of the number of encounters. A NULL
# law means encounters without end, or, when a fit bounds them by a finite
# `limit`, no result (NULL).
found_probs <- function(law, p_n, limit = Inf) {
  if (is.null(p_n)) return(if (is.infinite(limit)) law$endless else NULL)
  law$mix(p_n)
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
  list(H = H, cols = cols, endless = as.numeric(cols == H), mix = mix)
}
