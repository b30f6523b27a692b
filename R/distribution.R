#' Exact distribution of the count of one bout
#'
#' The distribution of the count one bout produces under a process (see
#' [process]): the number of distinct items found (`"parasite"`, the
#' default), or the number of prey eaten when they are replaced
#' (`"replacement"`) or removed (`"depletion"`). `dfound()` gives the
#' probabilities, the likelihood behind [fit_functional_response()];
#' `pfound()` the distribution function, `qfound()` the quantiles and
#' `rfound()` random draws, following R's `d`/`p`/`q`/`r` conventions.
#' Exact for fixed handling; for lognormal handling (`s > 0`) computed on a
#' lattice, as described in [expected_found()].
#'
#' @param x Counts (numbers of items found or prey eaten). For `dfound()`,
#'   values that cannot occur (negative, fractional, above `H` where the
#'   process forbids it, or above the largest number of encounters that fit
#'   in `T`) have probability 0; for `pfound()`, fractional values count
#'   the whole numbers below them, as [stats::pbinom()] does.
#' @param H Numbers of prey items (densities): whole numbers, at least 1.
#'   They are recycled with the first argument to a common length.
#' @inheritParams expected_found
#' @param log If `TRUE`, return the natural logarithm of the probability.
#'
#' @return `dfound()` and `pfound()`: a numeric vector as long as the
#'   longer of the first argument and `H`. `qfound()`: the smallest counts
#'   whose distribution function reaches `p` (`Inf` for `p = 1` under
#'   replacement, whose counts are unbounded when `h = 0`). `rfound()`: an
#'   integer vector of `n` counts.
#'
#' @details
#' **Encounters.** The \eqn{n}-th encounter happens when the first \eqn{n}
#' search intervals, whose sum is \eqn{S_n}{S[n]}, and the \eqn{n-1}{n - 1}
#' handlings before it fit in the bout, so with fixed handling the number
#' of encounters \eqn{N} has
#' \deqn{P(N \ge n) = P(S_n \le T - (n-1)h),}{P(N >= n) = P(S[n] <= T - (n - 1) h),}
#' and \eqn{P(N = n) = P(N \ge n) - P(N \ge n+1)}{P(N = n) = P(N >= n) - P(N >= n + 1)}.
#' Each difference is taken between upper tails where \eqn{P(N \ge n) \le 1/2}{P(N >= n) <= 1/2}
#' and between lower tails elsewhere, both on the log scale, so that
#' neither tail loses its relative accuracy.
#'
#' For the random-parasite and replacement processes, search intervals
#' keep their mean \eqn{1/(a H^q)}{1 / (a H^q)}, so \eqn{S_n}{S[n]} is gamma with shape
#' \eqn{nk}{n k} and scale \eqn{\theta = 1/(a k H^q)}{theta = 1 / (a k H^q)}, from [stats::pgamma()].
#'
#' Under depletion the interval after \eqn{j} captures is gamma with shape
#' \eqn{k} and rate \eqn{\lambda_j = a (H-j)^q}{lambda[j] = a (H - j)^q} (or
#' \eqn{a H^{q-1} (H-j)}{a H^(q - 1) (H - j)} when `q` acts on the initial density). With
#' \eqn{k = 1}{k = 1} and rates proportional to \eqn{H - j}{H - j} (`q = 1`, or `q` on the
#' initial density), \eqn{S_n}{S[n]} is the \eqn{n}-th smallest of \eqn{H}
#' exponential times of rate \eqn{b = \lambda_0/H}{b = lambda[0] / H}, and
#' \eqn{P(S_n \le t)}{P(S[n] <= t)} is the probability that a binomial count with size
#' \eqn{H} and probability \eqn{1 - e^{-bt}}{1 - exp(-b t)} reaches \eqn{n}, from
#' [stats::pbinom()]. Otherwise each interval is written as a gamma
#' variable of shape \eqn{k + K_j}{k + K[j]} on the common, fastest scale
#' \eqn{\beta = 1/(k \max_j \lambda_j)}{beta = 1 / (k max lambda[j])}, with \eqn{K_j}{K[j]}
#' negative binomial (size \eqn{k}, probability \eqn{\lambda_j / \max \lambda}{lambda[j] / max lambda});
#' with \eqn{k = 1}{k = 1} this is the uniformization of the chain of captures.
#' The law of \eqn{\sum_{j<n} K_j}{the sum of the first n K[j]} is built one capture at a time,
#' by a recursive filter for each whole unit of \eqn{k} and by direct
#' convolution for its fraction, and mixes the gamma distribution function
#' over shapes \eqn{nk + K}{n k + K}. All terms are positive, so nothing cancels
#' and both tails keep their relative accuracy down to about 1e-300, for
#' `H` in the hundreds as for `H = 2`; the alternating closed form of the
#' hypoexponential distribution, by contrast, loses all accuracy from about
#' `H = 30`. The cost grows with `H` times the number of uniformized steps,
#' about \eqn{k T \max_j \lambda_j}{k T max lambda[j]}: a few milliseconds per density for
#' typical experiments, more for non-whole `k` when prey become scarce.
#'
#' **Counts.** Under replacement and depletion every encounter is a
#' capture, so the count is \eqn{N} (at most \eqn{H} under depletion). For
#' the random-parasite process, given \eqn{N = n} encounters each with one
#' of the \eqn{H} items picked uniformly and independently, the number
#' \eqn{D} of distinct items follows the classical occupancy law
#' \eqn{p_n(d)}{p[n](d)}: \eqn{p_0(0) = 1}{p[0](0) = 1} and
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
#' **Variation among bouts.** With `cv_a > 0` bout \eqn{i} searches at
#' rate \eqn{a u_i}{a u[i]}, the \eqn{u_i}{u[i]} independent gamma variables with mean 1
#' and coefficient of variation `cv_a` (shape and rate
#' \eqn{\alpha = 1/cv_a^2}{alpha = 1 / cv_a^2}), and the law of the count is the mixture
#' over \eqn{u}. Since every search rate of a bout scales with its
#' \eqn{u}, a search sum that is gamma with shape \eqn{m} and scale
#' \eqn{\theta}{theta} for \eqn{u = 1} has, mixed over \eqn{u},
#' \deqn{P(S \le t) = P(B \le c/(1+c)), \quad c = t/(\theta\alpha),}{P(S <= t) = P(B <= c / (1 + c)), c = t / (theta alpha),}
#' with \eqn{B} beta with shapes \eqn{m} and \eqn{\alpha}{alpha}: exact, from
#' [stats::pbeta()] (far in its lower tail, from the beta's power series,
#' where `pbeta()` on the log scale loses the value), in place of the gamma
#' distribution function everywhere
#' above (the random-parasite and replacement processes, each shape of the
#' depletion mixture, and the lattice of lognormal handling). Under
#' depletion with one rate per prey (`k = 1` and `q = 1`, or `q` on the
#' initial density) each prey found at rate \eqn{b u} is the same as
#' attempts at rate \eqn{H b u} at prey picked at random, so the number of
#' prey found by \eqn{t} is the number of distinct prey among a negative
#' binomial number of attempts (size \eqn{\alpha}{alpha}, mean \eqn{Hbt}{H b t}), summed with the
#' occupancy law: positive terms again, for `H` up to about 250; beyond,
#' the binomial law at each rate is integrated over \eqn{\log u}{log u} by
#' Gauss-Legendre panels fine enough for both factors (within 2e-12,
#' relative, of the exact sums wherever a probability exceeds 1e-20). Compared with adaptive integration of
#' the law over \eqn{u}, every probability agrees to within 1e-11
#' (absolute; 1e-8 with lognormal handling, where the reference's own
#' lattice limits it) for `cv_a` from 0.01 to 3 in the tests, and the law joins
#' that of `cv_a = 0` continuously as `cv_a` falls. Mixing costs little
#' for the random-parasite and replacement processes (a beta in place of a
#' gamma distribution function); the benchmark in the README measures it
#' for each process.
#'
#' **Handling that varies among bouts.** With `cv_h > 0` and fixed handling
#' bout \eqn{i} handles every item in \eqn{h v_i}{h v[i]}, the \eqn{v_i}{v[i]}
#' independent gamma variables with mean 1 and coefficient of variation
#' `cv_h`, so \eqn{P(N \ge n) = E_v[P(S_n \le T - (n-1)hv)]}{P(N >= n) = E[P(S[n] <= T - (n - 1) h v)]}
#' over \eqn{v}, with the search law above (with or without `cv_a`). With
#' gamma search (random parasite and replacement, `cv_a = 0`) each tail is
#' that of a sum of two gammas, summed exactly as a gamma whose shape a
#' negative binomial raises (`zarveklaws::gamma_pair_tails()`). Where the
#' factor barely moves the search law, a 6-point Gauss rule over the
#' factor takes the mean; where gamma search is far quicker than the
#' factor spreads the handling, the same rule over the gamma law of
#' \eqn{S_n}{S[n]} takes the mean of the factor's distribution function
#' (each rule where the integrand, measured, changes slowly across the
#' rule's range; the second within 1e-12 of integration over random laws
#' in the tests). Where the search law is log-concave (gamma intervals of
#' shape at least 1, `cv_a = 0`, any process) and `cv_h <= 1`, the
#' integrand has one peak, which far in the law's tails lies many of the
#' factor's spreads from its mean: the factor's law tilted by
#' \eqn{e^{\beta v}}{exp(beta v)} is again a gamma, centred on the peak,
#' and its Gauss rules of 8 and 12 nodes take the tail where they agree to
#' 1e-10 of it (within 2e-11 of the exact series over random laws in the
#' tests). With other search laws (prey removed as eaten, or `cv_a > 0`),
#' a tail whose kink \eqn{v = T/((n-1)h)}{v = T / ((n - 1) h)} lies within
#' the factor's spread takes Gauss-Jacobi rules of 16 and 24 nodes of the
#' factor's density cut at the kink, where they agree to 1e-11 (within
#' 2e-12 of the integral over random laws in the tests). The
#' other tails are integrals: the integrand vanishes past
#' \eqn{v = T/((n-1)h)}{v = T / ((n - 1) h)}; on the probability scale of
#' \eqn{v} up to that point it is bounded and monotone, and a tanh-sinh
#' rule takes it, refined for each \eqn{n} until two levels agree to 1e-8
#' of the tail (and with the lower tails the same way), which usually
#' leaves it far closer. Compared with adaptive integration over \eqn{v},
#' every probability agrees to within 1e-10 for `cv_h` from 0.01 to 2 in
#' the tests. A fast bout can then hold more than \eqn{1 + T/h}{1 + T / h}
#' encounters.
#'
#' With lognormal handling as well, bout \eqn{i}'s handling times have mean
#' \eqn{h v_i}{h v[i]} and standard deviation \eqn{s v_i}{s v[i]}: the sum
#' \eqn{L} of its handling times is \eqn{v_i}{v[i]} times the sum at the
#' factor's mean, so \eqn{P(N \ge n) = E[H_n(L_{n-1})]}{P(N >= n) =
#' E[H(n, L[n - 1])]} with \eqn{H_n(x) = E_v[P(S_n \le T - v x)]}{H(n, x) =
#' E[P(S[n] <= T - v x)]} over \eqn{v}. The lattice law of the handling sums
#' is carried past \eqn{T} (a bout that handles fast fits handling sums
#' that the factor's mean would not), and \eqn{H_n}{H(n, .)}, a smooth
#' function, is taken by the rule above at Chebyshev points across the
#' sum's range and interpolated. Compared with adaptive integration over
#' \eqn{v} of the law without `cv_h` on a lattice of a quarter of the
#' step, every \eqn{P(N \ge n)}{P(N >= n)} agrees to within 2e-8 in the
#' tests (for `cv_h` from 0.5 to 2, within 1e-8 in a wider table; as
#' `cv_h` falls the law takes the lattice's own error, up to about 2e-7
#' for narrow handling times, see [expected_found()]). Each evaluation
#' costs tens of times the law without `cv_h`, so fits with it take
#' minutes.
#'
#' **Lognormal handling.** \eqn{P(N \ge n)}{P(N >= n)} comes from the lattice law of the
#' handling sums (see [expected_found()]); its absolute error is about
#' 1e-15, so probabilities far below that lose their relative accuracy,
#' and the sum stops once \eqn{P(N \ge n)}{P(N >= n)} falls below 1e-17.
#'
#' Stopping a bout once every item is found changes \eqn{N} but never
#' \eqn{D}, so the same law holds for `stop_when_all_found = TRUE`. With
#' `h = 0` and `k = 1`, \eqn{N} is Poisson under the random-parasite and
#' replacement processes, and the count of the random-parasite and
#' depletion processes is binomial with size \eqn{H} and probability
#' \eqn{1 - e^{-a H^{q-1} T}}{1 - exp(-a H^(q - 1) T)} (for depletion, with `q` on the initial
#' density).
#'
#' **Simulation.** `rfound()` recycles `H` over the `n` bouts and simulates
#' each run of equal densities in one go. The random-parasite process runs
#' through the native engine, so `rfound(n, ...)` gives the numbers
#' [simulate_bouts()] gives for `nsim = n` after the same [set.seed()].
#' With `cv_a > 0`, each run first draws the factors \eqn{u}{u} of all its bouts,
#' in bout order (`rgamma(n, 1 / cv_a^2, 1 / cv_a^2)`), then simulates the
#' bouts with their own rates: the engine one bout at a time, the other
#' processes as below. With `cv_h > 0`, each run draws the factors \eqn{u}
#' of all its bouts (if `cv_a > 0`), then their handling factors \eqn{v}
#' (`rgamma(n, 1 / cv_h^2, 1 / cv_h^2)`), then simulates the bouts one at a
#' time with their own rates and handling times.
#' Replacement and depletion are simulated in R, vectorised across the
#' bouts of a run, drawing round by round: in each round one gamma draw
#' (shape `k`, mean one over the current rate) for every bout still
#' running, in bout order, then, with lognormal handling, one normal draw
#' for every bout that goes on to handle its capture, in bout order. As in
#' the engine, a search ending exactly at `T` still captures, handling that
#' ends exactly at `T` ends the bout, and a bout that has eaten every prey
#' under depletion ends without handling its last capture.
#'
#' @references
#' Johnson, N. L. and Kotz, S. (1977). *Urn Models and Their Application*.
#' New York: Wiley. (The occupancy distribution.)
#'
#' Cox, D. R. (1962). *Renewal Theory*. London: Methuen.
#' @seealso [expected_found()] for its mean; [fit_functional_response()],
#'   which maximises the likelihood built from it; [process] for the
#'   experiments each process describes.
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
#'
#' # Prey removed as eaten: the median and a 90% range of a bout's catch
#' qfound(c(0.05, 0.5, 0.95), H = 20, a = 0.05, h = 0.5, T = 24,
#'        process = "depletion")
#' pfound(10, H = 20, a = 0.05, h = 0.5, T = 24, process = "depletion",
#'        lower.tail = FALSE)
#' set.seed(1)
#' rfound(10, H = 20, a = 0.05, h = 0.5, T = 24, process = "depletion")
dfound <- function(x, H, a, h, q = 1, k = 1, s = 0, cv_a = 0, cv_h = 0, T, process = "parasite",
                   log = FALSE) {
  call <- sys.call()
  require_T(missing(T), call)
  law <- law_args(x, "x", H, a, h, q, k, s, cv_a, T, process, call, cv_h)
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
pfound <- function(x, H, a, h, q = 1, k = 1, s = 0, cv_a = 0, cv_h = 0, T,
                   process = "parasite", lower.tail = TRUE, log.p = FALSE) {
  call <- sys.call()
  require_T(missing(T), call)
  law <- law_args(x, "x", H, a, h, q, k, s, cv_a, T, process, call, cv_h)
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
qfound <- function(p, H, a, h, q = 1, k = 1, s = 0, cv_a = 0, cv_h = 0, T, process = "parasite",
                   lower.tail = TRUE, log.p = FALSE) {
  call <- sys.call()
  require_T(missing(T), call)
  law <- law_args(p, "p", H, a, h, q, k, s, cv_a, T, process, call, cv_h)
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
  fuzz <- 64 * .Machine$double.eps
  for (i in seq_along(densities)) {
    at <- known[law$H[known] == densities[i]]
    pmf <- laws[[i]]
    top <- if (law$process$at_most_H) length(pmf) - 1 else Inf
    out[at] <- vapply(p[at], function(prob) {
      if (lower.tail) {
        x <- lower_quantile(pmf, prob)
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

# The smallest count whose cumulative probability reaches p (NA if none).
# As R's discrete quantile functions do, a cumulative probability within
# rounding of p counts as reaching it.
lower_quantile <- function(pmf, p) {
  which(cumsum(pmf) >= p * (1 - 64 * .Machine$double.eps))[1L] - 1
}

# What the package reports of a count's law, given as P(0), P(1), ...: its
# mean and variance (over its total, which a law cut in its far tail leaves
# a hair below 1), the share of its mass on its most likely count, and the
# quantiles at `probs` (lower_quantile(), or the top of the law where its
# cut tail leaves a probability unreached).
law_summary <- function(pmf, probs = numeric()) {
  x <- seq_along(pmf) - 1
  total <- sum(pmf)
  mean <- sum(x * pmf) / total
  top <- length(pmf) - 1
  quantiles <- vapply(probs, function(p) {
    q <- lower_quantile(pmf, p)
    if (is.na(q)) top else q
  }, numeric(1))
  list(mean = mean, var = max(0, sum((x - mean)^2 * pmf) / total),
       mode_share = max(pmf) / total, mode = x[which.max(pmf)],
       quantiles = quantiles)
}

#' @rdname dfound
#' @param n Number of bouts to draw (or, if a vector, its length).
#' @export
rfound <- function(n, H, a, h, q = 1, k = 1, s = 0, cv_a = 0, cv_h = 0, T, process = "parasite") {
  call <- sys.call()
  require_T(missing(T), call)
  if (length(n) > 1L) n <- length(n)
  n <- check_count(n, "n", call, min = 0)
  process <- as_process(process, call)
  H <- check_counts(H, "H", call)
  par <- check_params(list(a = a, h = h, q = q, k = k, s = s, cv_a = cv_a,
                           cv_h = cv_h), call)
  check_param(T, "T", call, rule = finite_duration)
  check_handling(par$h, par$s, call, par$cv_h)
  if (n == 0L) return(integer(0))
  H <- rep_len(H, n)
  runs <- rle(H)
  ends <- cumsum(runs$lengths)
  out <- integer(n)
  for (i in seq_along(ends)) {
    rows <- (ends[i] - runs$lengths[i] + 1L):ends[i]
    out[rows] <- simulate_counts(process, runs$values[i], par$a, par$h, par$q,
                                 par$k, par$s, par$cv_a, par$cv_h,
                                 as.double(T), length(rows))
  }
  out
}

# Checks the arguments shared by the distribution functions and recycles the
# first argument and H to a common length.
law_args <- function(x, arg, H, a, h, q, k, s, cv_a, T, process, call,
                     cv_h = 0) {
  if (!is.numeric(x) || is.factor(x)) {
    abort(sprintf("`%s` must be a numeric vector, not %s.", arg, describe(x)),
          call)
  }
  process <- as_process(process, call)
  H <- check_counts(H, "H", call)
  par <- check_params(list(a = a, h = h, q = q, k = k, s = s, cv_a = cv_a,
                           cv_h = cv_h, T = T), call)
  check_handling(par$h, par$s, call, par$cv_h)
  n <- if (length(x) == 0L) 0L else max(length(x), length(H))
  list(x = rep_len(as.double(x), n), H = rep_len(H, n), par = par,
       process = process)
}

# P(count = x) at each density in `H` (one duration), for the counts that
# cols(i) gives at density i: a list of (cols, p). The law of encounters is
# computed for all densities together.
count_probs <- function(process, H, par, cols) {
  laws <- encounter_laws(process, H, par$a, par$h, par$q, par$k, par$s,
                         par$cv_a, par$T, cv_h = par$cv_h %||% 0)
  lapply(seq_along(H), function(i) {
    counts <- cols(i)
    law <- process$count_law(H[i], counts)
    list(cols = counts, p = found_probs(law, laws[[i]]))
  })
}

# The whole law of the count, P(X = 0), P(X = 1), ..., at each density in
# `H`, as far as the law of encounters reaches (a bout counts at most its
# encounters), and no further than H where counts cannot exceed it: so a
# huge H with few encounters costs only those. For a `summary` (a mean
# or central quantiles), a law whose handling or attack rate varies among
# bouts ends where P(N >= n) falls below exp(-60): the mass left out
# moves a mean by at most about its last count times that (times the few
# thousand terms a slowly falling tail of varying attack rates sums),
# below 1e-13 of it where P(N >= 1) is above exp(-20); a law whose first
# encounter is rarer is taken whole. (Each of its tails is an integral
# over the bout's factor or rate; a fit's plot takes dozens of such laws.)
whole_laws <- function(process, H, par, summary = FALSE) {
  cv_h <- par$cv_h %||% 0
  floor <- if (summary && (cv_h > 0 || (par$cv_a %||% 0) > 0)) -60 else -750
  laws <- encounter_laws(process, H, par$a, par$h, par$q, par$k, par$s,
                         par$cv_a, par$T, cv_h = cv_h, floor = floor)
  if (floor > -750) {
    rare <- which(vapply(laws, function(p) !is.null(p) && sum(p[-1L]) < exp(-20),
                         logical(1)))
    if (length(rare)) {
      laws[rare] <- encounter_laws(process, H[rare], par$a, par$h, par$q, par$k,
                                   par$s, par$cv_a, par$T, cv_h = cv_h)
    }
  }
  lapply(seq_along(H), function(i) {
    reach <- if (is.null(laws[[i]])) H[i] else max(0, length(laws[[i]]) - 1)
    top <- if (process$at_most_H) min(H[i], reach) else reach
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
  stay <- (0:top) / H
  move <- (H - 0:top + 1) / H
  pick <- cols + 1L
  row <- c(1, numeric(top))
  # The row is stepped only where it is not negligible, positions lo to hi:
  # D_n is at most n, and far past H encounters its law has left the low
  # counts (below 1e-320 they carry nothing), so late steps are short.
  lo <- 1L
  hi <- 1L
  step <- function() {
    hi <<- min(hi + 1L, top + 1L)
    at <- lo:hi
    row[at] <<- row[at] * stay[at] + c(0, row[at[-length(at)]]) * move[at]
    while (lo < hi && !(row[lo] > 1e-320)) {
      row[lo] <<- 0
      lo <<- lo + 1L
    }
  }
  # Stored transposed, one column per n, so each new n fills one column.
  table <- matrix(row[pick], ncol = 1L)
  mix <- function(p_n) {
    n <- length(p_n)
    have <- ncol(table)
    # A law asked for many counts over many encounters (the whole law of a
    # bout at hundreds of items) is stepped through once in compiled code,
    # with no table: such a table would be used once and hold hundreds of
    # megabytes. The steps are cheap, so their budget is 100 times the law
    # budget.
    if (n > have && as.numeric(length(cols)) * n > 2^20) {
      check_law_work(as.numeric(top + 1) * n, "steps of its occupancy law",
                     scale = 100,
                     why = "more encounters in a bout than an experiment can count")
      counts <- sort(unique(cols))
      return(zarveklaws::occupancy_law(H, counts, p_n)[match(cols, counts)])
    }
    if (n > have) {
      # A table of counts by encounters: 10 times the law budget in cells
      # (800 MB by default), which no experiment's counts come near.
      check_law_work(as.numeric(length(cols)) * max(n, 2L * have),
                     "cells of its table of counts by encounters", scale = 10,
                     why = "more encounters in a bout than an experiment can count")
      grown <- matrix(0, length(cols), max(n, 2L * have))
      grown[, seq_len(have)] <- table
      for (i in (have + 1L):ncol(grown)) {
        step()
        grown[, i] <- row[pick]
      }
      table <<- grown
    }
    if (n == ncol(table)) return(drop(table %*% p_n))
    drop(table[, seq_len(n), drop = FALSE] %*% p_n)
  }
  # The encounters past which no count up to max(cols) is more likely
  # than exp(bound): n encounters that meet at most x of the H items all
  # fall among some x of them, so P(D <= x | n) <= choose(H, x) (x / H)^n,
  # and D only grows with n. A law lumped there changes each column's
  # probability by at most its mass past the lump times exp(bound).
  enough <- function(bound) {
    if (top >= H) return(Inf)
    if (top == 0) return(1)
    max(1, ceiling((bound - lchoose(H, top)) / log(top / H)))
  }
  list(H = H, cols = cols, endless = as.numeric(cols == H), mix = mix,
       enough = enough)
}
