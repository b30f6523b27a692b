#' Exact expected encounters and items found per bout
#'
#' For bouts that run for their whole time `T` (`stop_when_all_found =
#' FALSE`), the mean number of encounters per bout and the mean count (of
#' distinct items found, or of prey eaten; see [process]) follow from
#' renewal theory: exactly for fixed handling (`s = 0`), and to a relative
#' error below 1e-6 for lognormal handling (`s > 0`). Both functions are
#' vectorised over `H`.
#'
#' @inheritParams simulate_bouts
#' @param process The experiment (see [process]): `"parasite"` (the
#'   default; items stay findable, the count is distinct items found),
#'   `"replacement"` (prey replaced at once) or `"depletion"` (prey removed
#'   as eaten), or a process object such as `depletion("initial")`. Under
#'   replacement and depletion every encounter is a capture, so the two
#'   functions agree.
#' @param H Numbers of prey items (densities): whole numbers, at least 1.
#' @param s Standard deviation of lognormal handling times (mean `h`); `0`
#'   for fixed handling.
#' @param cv_a Coefficient of variation of the attack rate among bouts: each
#'   bout searches at rate `a` times its own gamma-distributed factor with
#'   mean 1 and this coefficient of variation (foragers that differ). `0`,
#'   the default, gives every bout the rate `a`. See [dfound()].
#' @param cv_h Coefficient of variation of the handling time among bouts:
#'   each bout handles every item in `h` times its own gamma-distributed
#'   factor with mean 1 and this coefficient of variation (foragers that
#'   differ in size or skill). `0`, the default, gives every bout the
#'   handling time `h`. Needs fixed handling (`s = 0`). See [dfound()].
#' @param T Total time of a bout: a single number, at least 0 and finite.
#'
#' @return A numeric vector as long as `H`.
#'
#' @details
#' Write \eqn{S_n}{S[n]} for the sum of the first \eqn{n} search intervals: a gamma
#' variable with shape \eqn{nk} and scale \eqn{\theta = 1/(a k H^q)}{theta = 1 / (a k H^q)}. The
#' \eqn{n}-th encounter happens exactly when the \eqn{n} searches and the
#' \eqn{n-1}{n - 1} handlings before it fit in the bout, that is when
#' \eqn{S_n \le T - (n-1)h}{S[n] <= T - (n - 1) h}. So the number of encounters \eqn{N} satisfies
#' \deqn{P(N \ge n) = G_{nk,\theta}(T - (n-1)h),}{P(N >= n) = G(T - (n - 1) h; shape n k, scale theta),}
#' with \eqn{G} the gamma distribution function, and
#' \deqn{E[N] = \sum_{n \ge 1} P(N \ge n).}{E[N] = sum over n >= 1 of P(N >= n).}
#' Given \eqn{N = n} encounters with items picked uniformly and
#' independently, the number of distinct items found has mean
#' \eqn{H(1 - (1 - 1/H)^n)}{H (1 - (1 - 1/H)^n)}; summing by parts,
#' \deqn{E[\mathrm{found}] = \sum_{n \ge 1} P(N \ge n)\,(1 - 1/H)^{n-1}.}{E[found] = sum over n >= 1 of P(N >= n) (1 - 1/H)^(n - 1).}
#'
#' The terms fall from 1 to 0 as \eqn{n} passes the mean. The sums count
#' the leading terms that equal 1 to double precision in closed form, locate
#' both ends of the transition by bisection, and add the terms in between,
#' so the cost grows with the width of the transition (about the standard
#' deviation of \eqn{N}), not with the mean, and the relative error stays
#' below 1e-10.
#'
#' With lognormal handling, the \eqn{n}-th encounter happens when
#' \eqn{S_n + L_{n-1} \le T}{S[n] + L[n - 1] <= T}, where \eqn{L_m}{L[m]} is the sum of
#' \eqn{m} independent handling times, so
#' \deqn{P(N \ge n) = E[G_{nk,\theta}(T - L_{n-1})].}{P(N >= n) = E[G(T - L[n - 1]; shape n k, scale theta)].}
#' The law of \eqn{L_m}{L[m]} has no closed form. It is computed on a lattice whose
#' step resolves the gamma distribution function (a twentieth of the
#' standard deviation of two search intervals, or finer): each handling
#' time's probability is spread over the four lattice points around it
#' with the weights of cubic interpolation, integrated exactly against the
#' lognormal density, and the sums are convolved by FFT. Later terms, whose
#' search sums spread as \eqn{\sqrt{n}}{sqrt(n)}, are computed on lattices
#' twice, four times, ... as coarse, never coarser than a twentieth of that
#' spread. The error is of
#' fourth order in the step; over a wide range of parameters a lattice
#' three times finer changes the expectations by less than 1e-8 of their
#' value, and the second term agrees with adaptive quadrature to better
#' than 1e-6. Where the handling sums are narrow beside the scale on
#' which \eqn{G} changes (their standard deviation
#' \eqn{\sqrt{n-1}\,s}{sqrt(n - 1) s} at most a tenth of the spread of two
#' searches, and of \eqn{(T - (n-1)h)/(nk)}{(T - (n - 1) h) / (n k)} where
#' that is smaller, for every term above 1e-17; \eqn{k \ge 1}{k >= 1},
#' \eqn{s \le h/2}{s <= h / 2}), the expectation is instead taken by the
#' three-point Gaussian quadrature rule of the law of
#' \eqn{L_{n-1}}{L[n - 1]}, built from its first five moments (known
#' exactly: the cumulants of a sum are those of one handling time times
#' its count); its error is of sixth order in that ratio: the second term
#' agrees with adaptive quadrature to 1e-10, and every term with a lattice
#' of a third of the step to within that lattice's own error. As
#' `s` falls to 0 the results join those for fixed handling. Lognormal
#' handling costs more: one lattice serves every density of a call, and a
#' call takes some tens of milliseconds for typical experiments (about 2 s
#' for a bout of some two thousand encounters). The laws of the handling
#' sums are kept for the last few `h`, `s` and lattices of the session, so
#' calls that change only `a` reuse them.
#'
#' Under depletion the terms \eqn{P(N \ge n)}{P(N >= n)} for \eqn{n = 1, \dots, H}{n = 1, ..., H} come from the law of
#' the search times described in [dfound()], and the mean is their sum.
#'
#' With attack rates that vary among bouts (`cv_a > 0`) the same sums hold
#' with \eqn{P(N \ge n)}{P(N >= n)} mixed over the bout's rate (see
#' [dfound()]); the terms fall geometrically rather than faster, and are
#' summed until the bound on what remains is below 1e-16 of the total.
#'
#' With \eqn{h = 0}{h = 0} and \eqn{k = 1}, \eqn{N} is Poisson with mean
#' \eqn{\lambda = a H^q T}{lambda = a H^q T}, so \eqn{E[N] = \lambda}{E[N] = lambda} and
#' \eqn{E[\mathrm{found}] = H(1 - e^{-\lambda/H})}{E[found] = H (1 - exp(-lambda / H))}.
#'
#' @references Cox, D. R. (1962). *Renewal Theory*. London: Methuen.
#' @seealso [simulate_bouts()], [count_encounters()] and [functional_response()],
#'   which reports these expectations beside the simulated means.
#' @export
#' @examples
#' expected_encounters(H = c(5, 20, 80), a = 0.5, h = 0.1, T = 24)
#' expected_found(H = c(5, 20, 80), a = 0.5, h = 0.1, T = 24)
#'
#' # Handling times that vary (sd 0.1) let a few more encounters in
#' expected_found(H = c(5, 20, 80), a = 0.5, h = 0.1, s = 0.1, T = 24)
#'
#' # The same forager when prey are replaced, or removed as eaten
#' expected_found(H = c(5, 20, 80), a = 0.5, h = 0.1, T = 24,
#'                process = "replacement")
#' expected_found(H = c(5, 20, 80), a = 0.5, h = 0.1, T = 24,
#'                process = "depletion")
#'
#' # Against simulation
#' set.seed(1)
#' mean(simulate_bouts(H = 20, a = 0.05, h = 0.5, T = 24, nsim = 2000))
#' expected_found(H = 20, a = 0.05, h = 0.5, T = 24)
expected_encounters <- function(H, a, h, q = 1, k = 1, s = 0, cv_a = 0,
                                cv_h = 0, T, process = "parasite") {
  call <- sys.call()
  require_T(missing(T), call)
  process <- as_process(process, call)
  par <- renewal_args(H, a, h, q, k, s, cv_a, T, call, cv_h)
  do.call(mean_encounters, c(list(process = process), par))
}

#' @rdname expected_encounters
#' @export
expected_found <- function(H, a, h, q = 1, k = 1, s = 0, cv_a = 0, cv_h = 0,
                           T, process = "parasite") {
  call <- sys.call()
  require_T(missing(T), call)
  process <- as_process(process, call)
  par <- renewal_args(H, a, h, q, k, s, cv_a, T, call, cv_h)
  do.call(mean_counts, c(list(process = process), par))
}

renewal_args <- function(H, a, h, q, k, s, cv_a, T, call = NULL, cv_h = 0) {
  H <- check_counts(H, "H", call)
  par <- check_params(list(a = a, h = h, q = q, k = k, s = s, cv_a = cv_a,
                           cv_h = cv_h, T = T), call)
  check_handling(par$h, par$s, call, par$cv_h)
  c(list(H = H), par)
}

# The renewal sums sum_n P(N >= n) keep^(n - 1) for checked parameters, one
# per density in `H`, for search intervals of mean 1 / (a H^q) throughout.
renewal_means <- function(H, a, h, q, k, s = 0, cv_a = 0, T, keep) {
  if (s > 0) {
    if (T == 0) return(numeric(length(H)))
    tails <- lognormal_tails(h, s, T, k, lapply(H, search_gamma, a = a,
                                                  q = q, k = k, cv = cv_a))
    return(vapply(seq_along(H), function(i) {
      sum(tails[[i]] * keep[i]^(seq_along(tails[[i]]) - 1))
    }, numeric(1)))
  }
  scales <- 1 / ((a * k) * H^q)
  if (negligible_variation(cv_a) > 0) {
    return(vapply(seq_along(H), function(i) {
      mixed_renewal_sum(T, h, k, scales[i], cv_a, keep[i])
    }, numeric(1)))
  }
  vapply(seq_along(H), function(i) {
    renewal_sum_one(T, h, k, scales[i], keep[i])
  }, numeric(1))
}

# The same sum when attack rates vary among bouts. P(N >= n) is then a beta
# distribution function (see mixed_gamma_cdf()) whose ratio from n to n + 1
# is at most z^k, z = c / (1 + c), c = T cv_a^2 / scale: the terms are added
# in growing blocks until the geometric bound on what remains falls below
# 1e-16 of the sum, or handling leaves no room.
mixed_renewal_sum <- function(T, h, k, scale, cv, keep) {
  c <- T * cv^2 / scale
  if (!(c > 0)) return(0)
  ratio <- exp(-k * log1p(1 / c))
  total <- 0
  from <- 1
  size <- 64
  repeat {
    n <- seq(from, from + size - 1)
    room <- T - (n - 1) * h
    inside <- room > 0
    terms <- numeric(length(n))
    terms[inside] <- mixed_gamma_cdf(room[inside], n[inside] * k, scale, cv,
                                     log.p = FALSE) * keep^(n[inside] - 1)
    total <- total + sum(terms)
    last <- terms[length(terms)]
    if (!inside[length(n)] || last * ratio / (1 - ratio) <= 1e-16 * total ||
        last == 0) {
      return(total)
    }
    from <- from + size
    size <- min(2 * size, 1e6)
  }
}

# sum over n >= 1 of P(N >= n) * keep^(n - 1), for keep in [0, 1].
renewal_sum_one <- function(T, h, k, scale, keep) {
  at_least <- function(n, lower = TRUE) {
    room <- T - (n - 1) * h
    p <- stats::pgamma(pmax(room, 0), shape = n * k, scale = scale,
                       lower.tail = lower)
    p[room < 0] <- if (lower) 0 else 1
    p
  }
  if (at_least(1) == 0) return(0)
  # Terms 1 .. ones equal 1 to within 1e-17; past `last` they are below
  # 1e-17 of the largest remaining term and fall faster than geometrically,
  # so leaving them out costs far less than the 1e-10 promised.
  ones <- first_true(function(n) at_least(n, lower = FALSE) > 1e-17) - 1
  threshold <- 1e-17 * at_least(ones + 1)
  last <- first_true(function(n) at_least(n) <= threshold)
  head <- if (keep == 1) ones else (1 - keep^ones) / (1 - keep)
  # The transition is summed in blocks to bound memory for very large means.
  total <- head
  for (from in seq(ones + 1, last, by = 1e6)) {
    n <- seq(from, min(from + 1e6 - 1, last))
    total <- total + sum(at_least(n) * keep^(n - 1))
  }
  total
}

# The smallest n >= 1 for which a predicate that turns from FALSE to TRUE as n
# grows holds, found by doubling and then bisection.
first_true <- function(holds) {
  if (holds(1)) return(1)
  hi <- 2
  while (!holds(hi)) hi <- hi * 2
  lo <- hi / 2
  while (hi - lo > 1) {
    mid <- floor((lo + hi) / 2)
    # Beyond 2^53 whole numbers are no longer all doubles.
    if (mid <= lo || mid >= hi) break
    if (holds(mid)) hi <- mid else lo <- mid
  }
  hi
}

# The same for a vectorised predicate that holds at `most`, in a few calls
# of many points each, for a predicate whose every call costs much beside
# its points: the powers of 2 below `most` bracket the answer, and each
# further round narrows the bracket 16-fold.
first_true_in <- function(holds, most) {
  probe <- 2^(0:floor(log2(most)))
  probe <- probe[probe < most]
  at <- holds(probe)
  if (at[1L]) return(1)
  hit <- which(at)[1L]
  lo <- if (is.na(hit)) probe[length(probe)] else probe[hit - 1L]
  hi <- if (is.na(hit)) most else probe[hit]
  while (hi - lo > 1) {
    probe <- unique(floor(lo + (hi - lo) * seq_len(15L) / 16))
    probe <- probe[probe > lo & probe < hi]
    if (!length(probe)) break
    at <- holds(probe)
    hit <- which(at)[1L]
    if (is.na(hit)) {
      lo <- probe[length(probe)]
    } else {
      hi <- probe[hit]
      if (hit > 1L) lo <- probe[hit - 1L]
    }
  }
  hi
}
