# The law of the number of encounters N in a bout of one duration, for any
# search law (search.R) and fixed or lognormal handling. The n-th encounter
# happens when the first n searches and the n - 1 handlings before it fit in
# T, so with fixed handling P(N >= n) = P(S_n <= T - (n - 1) h).

# P(N = n), n = 0, 1, ..., at each density in `H` for one duration T: a list,
# with NULL where that takes more than `limit` terms or encounters never
# end. Lognormal handling shares one lattice law among the densities, with
# a step of 1 / `fineness` of the search scale (see handling_step()).
# `reads`, if given, holds for each density the encounter counts its caller
# will read (NULL: all); with fixed handling only those are computed, and the
# law is 0 at the others; with lognormal handling the law ends one past the
# largest. A whole law with fixed handling starts where P(N < n) rises
# above exp(`floor`) (0 before), ends where P(N >= n) falls below it, and
# at the latest at `lump` (one per density), its last entry gathering
# P(N >= lump), for a caller that bounds what that can change.
encounter_laws <- function(process, H, a, h, q, k, s, cv_a, T, limit = Inf,
                           fineness = 20, reads = NULL, cv_h = 0,
                           floor = -750, lump = NULL) {
  searches <- lapply(H, process$search, a = a, q = q, k = k, cv = cv_a)
  keep_tables(searches, T)
  # Past `saturation` encounters the count no longer changes (to double
  # precision), so the law's last entry gathers P(N >= saturation).
  saturation <- vapply(H, process$saturation, numeric(1))
  if (!is.null(lump)) saturation <- pmin(saturation, lump)
  if (s > 0 && T > 0 && length(H)) {
    for (i in seq_along(searches)) {
      top <- min(searches[[i]]$max_n, saturation[i])
      # A caller that reads some counts alone needs no terms past the
      # largest: the law then ends one past it, its last entry gathering
      # P(N >= that), which no count reads. (A bout of many encounters
      # has about as many terms again in its upper tail.)
      counts <- reads[[i]]$n
      if (length(counts)) top <- min(top, max(counts) + 1)
      searches[[i]]$max_n <- top
    }
    step <- handling_step(T, k, search_scales(searches), fineness)
    tails <- lognormal_tails(h, s, T, k, searches, limit, step, fineness,
                             cv_h = cv_h)
    return(lapply(tails, function(above) {
      if (is.null(above)) return(NULL)
      above <- c(1, above, 0)
      p <- above[-length(above)] - above[-1L]
      p[p < 0] <- 0
      p
    }))
  }
  # The densest search costs most, and a law refused for its work is
  # refused first: the other densities are not computed in vain.
  laws <- vector("list", length(searches))
  for (i in order(H, decreasing = TRUE)) {
    laws[i] <- list(if (is.null(reads[[i]])) {
      encounter_probs(searches[[i]], T, h, limit, saturation[i], cv_h, floor)
    } else {
      encounter_points(searches[[i]], T, h, reads[[i]], limit, saturation[i],
                       cv_h)
    })
  }
  laws
}

# Search laws that read tables kept in the law store (depletion with attack
# rates that vary among bouts) read at most 3 * 2^22 cells of them in all
# (192 MB, three quarters of the store's default budget): past that, the
# largest take their laws by quadrature. Otherwise the tables of several
# large densities that one evaluation visits would push each other out of
# the store, each built again at every evaluation (three densities of 400
# to 500 prey cost 0.3 s an evaluation so). The choice depends only on the
# densities and parameters of the call.
keep_tables <- function(searches, T) {
  tables <- lapply(searches, `[[`, "tables")
  cells <- vapply(tables, function(x) if (is.null(x)) 0 else x$cells(T), numeric(1))
  for (i in order(cells, decreasing = TRUE)) {
    if (sum(cells) <= 3 * 2^22) break
    tables[[i]]$decline()
    cells[i] <- 0
  }
  invisible(NULL)
}

# log P(N >= n) for whole n >= 0; with `lower = TRUE`, log P(N < n).
# Handling times that vary among bouts (cv_h > 0) mix over their factor.
encounter_tail <- function(search, n, T, h, lower = FALSE, cv_h = 0) {
  if (cv_h > 0) return(mixed_handling_tail(search, n, T, h, cv_h, lower))
  room <- T - (n - 1) * h
  inside <- n >= 1 & room > 0 & n <= search$max_n
  out <- rep(if (lower) 0 else -Inf, length(n))
  out[n == 0] <- if (lower) -Inf else 0
  if (any(inside)) out[inside] <- search$cdf(n[inside], room[inside], upper = lower)
  out
}

# Both tails of encounter_tail() at once, list(above = log P(N >= n), below =
# log P(N < n)), each as encounter_tail() gives it, where the search takes
# both in one pass (attack rates that vary among bouts, with fixed
# handling); otherwise NULL.
encounter_tails <- function(search, n, T, h, cv_h = 0) {
  if (!takes_both_tails(search, cv_h)) return(NULL)
  room <- T - (n - 1) * h
  inside <- n >= 1 & room > 0 & n <= search$max_n
  above <- rep(-Inf, length(n))
  below <- rep(0, length(n))
  above[n == 0] <- 0
  below[n == 0] <- -Inf
  if (any(inside)) {
    both <- search$tails(n[inside], room[inside])
    above[inside] <- both$lower
    below[inside] <- both$upper
  }
  list(above = above, below = below)
}

# Whether encounter_tails() serves.
takes_both_tails <- function(search, cv_h) cv_h == 0 && !is.null(search$tails)

# exp(now) - exp(after) for logs of tails now >= after: P(N = x) from
# log P(N >= x) and log P(N >= x + 1), or from log P(N < x + 1) and
# log P(N < x) in that order.
tail_difference <- function(now, after) exp(now) * -expm1(after - now)

# The law of encounter_probs() at the counts `n` alone (0 elsewhere), for a
# caller that reads only those: two tails a count instead of the whole law.
# The differences are taken as there, so each probability is the one the
# whole law holds, except where that law stops (P(N >= n) < exp(-750)) and
# this keeps the small value. The entry of `top` holds P(N >= top). `n` may
# be a plan from points_plan(), which a likelihood builds once for its many
# calls.
encounter_points <- function(search, T, h, n, limit = Inf, lump = Inf,
                             cv_h = 0) {
  if (T == 0 || !(search$interval < Inf)) return(1)
  if (!(search$interval + h > 0)) return(NULL)
  top <- min(search$max_n, lump)
  # The same refusal as the whole law's, so that a fit's likelihood does
  # not depend on which counts were observed. Without a most encounters,
  # the whole law's reach comes from the same tails it stops at, one a
  # doubling, instead of every term up to it (with handling that varies
  # among bouts a law reaches thousands of encounters past the counts).
  size <- law_size(search, top, T, h, cv_h)
  if (size > limit + 1) return(NULL)
  if (!is.finite(top)) {
    repeat {
      if (size > limit + 1) return(NULL)
      if (encounter_tail(search, size + 1, T, h, cv_h = cv_h) < -750) break
      size <- 2 * size
    }
  }
  plan <- if (is.list(n)) n else points_plan(n, top)
  if (!isTRUE(plan$top == top)) plan <- points_plan(plan$n, top)
  if (!length(plan$n)) return(0)
  both <- encounter_tails(search, plan$tails, T, h, cv_h)
  above <- if (is.null(both)) encounter_tail(search, plan$tails, T, h, cv_h = cv_h) else
    both$above
  now <- above[plan$now]
  after <- above[plan$after]
  p_inner <- tail_difference(now, after)
  # Where P(N >= n) > 1/2, between lower tails, as in encounter_probs().
  central <- now > log(0.5)
  if (any(central)) {
    asked <- logical(length(plan$tails))
    asked[c(plan$now[central], plan$after[central])] <- TRUE
    below <- numeric(length(plan$tails))
    below[asked] <- if (is.null(both)) {
      encounter_tail(search, plan$tails[asked], T, h, lower = TRUE, cv_h = cv_h)
    } else {
      both$below[asked]
    }
    p_inner[central] <- tail_difference(below[plan$after[central]],
                                        below[plan$now[central]])
  }
  out <- numeric(plan$length)
  out[plan$inner + 1] <- p_inner
  out[plan$lumped + 1] <- exp(above[plan$at_top])
  out[is.nan(out) | out < 0] <- 0
  out
}

# Which tails encounter_points() takes for the counts `n` below or at `top`:
# P(N >= x) and P(N >= x + 1) for each count x < top (positions `now` and
# `after` in `tails`), P(N >= top) alone for top.
points_plan <- function(n, top = Inf) {
  n <- unique(n[n >= 0 & n <= top])
  inner <- n[n < top]
  lumped <- n[n == top]
  tails <- unique(c(inner, inner + 1, lumped))
  list(n = n, top = top, tails = tails, inner = inner, lumped = lumped,
       now = match(inner, tails), after = match(inner + 1, tails),
       at_top = match(lumped, tails), length = if (length(n)) max(n) + 1 else 0)
}

# The first range of a law: `top`, or without a most encounters, from the
# renewal approximation to the mean and standard deviation of N, about 40
# of them past the mean for a law that ends at exp(-750) (extended until
# the tail is reached), and as many as a normal tail needs to reach a
# higher `floor` (15.5 for exp(-120)); no more than the 1 + T / h
# encounters that fixed handling leaves room for (handling that varies
# among bouts leaves a fast bout more).
law_size <- function(search, top, T, h, cv_h, floor = -750) {
  size <- if (is.finite(top)) top else {
    cycle <- search$interval + h
    spread <- sqrt(T * search$interval * search$scale / cycle^3)
    ceiling(T / cycle + min(40, sqrt(-2 * floor)) * spread + 40)
  }
  if (h > 0 && cv_h == 0) size <- min(size, ceiling(T / h) + 1)
  size
}

# Counts found for laws of about the same settings (T, the search's mean
# interval, h, cv_h and a level), kept as guesses for the next law. The
# likelihood of a fit asks laws of the same density at nearly the same
# parameters many times over (a gradient, a Hessian, a profile's inner
# fit), and such counts rarely move. `guess(settings)` gives the count
# kept for these settings to three digits each (with `exact = TRUE`), or
# else the count of the nearest settings of the same T, level and kind of
# handling (cv_h 0 or not) in the logs of the interval, h and cv_h, scaled
# by the ratio of the laws' means T / (interval + h); NULL where there is
# none. At most 256 counts are kept (all forgotten when full, or by
# `forget()`, which clear_law_cache() calls).
law_count_memory <- function() {
  kept <- new.env(parent = emptyenv())
  found <- NULL
  key <- function(settings) paste(sprintf("%.3g", settings), collapse = " ")
  forget <- function() {
    rm(list = ls(kept), envir = kept)
    found <<- NULL
    invisible(NULL)
  }
  list(
    guess = function(settings) {
      count <- kept[[key(settings)]]
      if (!is.null(count)) return(list(count = count, exact = TRUE))
      if (is.null(found)) return(NULL)
      same <- which(found[, 1L] == settings[1L] & found[, 5L] == settings[5L] &
                      (found[, 4L] > 0) == (settings[4L] > 0))
      if (!length(same)) return(NULL)
      gap <- function(j, tiny) abs(log((found[same, j] + tiny) / (settings[j] + tiny)))
      i <- same[which.min(gap(2L, 0) + gap(3L, 1e-300) + gap(4L, 1e-3))]
      mean_count <- function(x) x[1L] / (x[2L] + x[3L])
      count <- found[i, 6L] * mean_count(settings) / mean_count(found[i, ])
      if (is.finite(count)) list(count = round(count), exact = FALSE)
    },
    keep = function(settings, count) {
      if (length(kept) >= 256L || NROW(found) >= 256L) forget()
      assign(key(settings), count, envir = kept)
      found <<- rbind(found, c(settings, count))
      invisible(NULL)
    },
    forget = forget
  )
}

# The first count at which `holds` (a law's lower tail above its floor)
# holds, as first_true_in() finds it, at most `most`; `settings` are T,
# the search's mean interval, h, cv_h and the floor. The count kept for
# these settings is checked first, in one call of two counts where the
# search takes three calls of some 25 (a quarter of an evaluation of a
# fit of cv_h). Where none was kept, or it no longer holds, the search
# starts from the guess and looks a few counts either way (a profile's
# steps move the parameters past three digits, and half the searches had
# been misses that took five calls). A guess only: the count returned is
# the first one at which `holds` holds and the count before it does not,
# as without it.
first_law_count <- function(holds, most, settings) {
  guess <- law_firsts$guess(settings)
  if (isTRUE(guess$exact) && guess$count >= 2 && guess$count <= most) {
    at <- holds(c(guess$count - 1, guess$count))
    if (!at[1L] && at[2L]) return(guess$count)
  }
  first <- if (!is.null(guess)) first_true_near(holds, most, guess$count)
  if (is.null(first)) first <- first_true_in(holds, most)
  law_firsts$keep(settings, first)
  first
}

# The first counts of first_law_count(), and the medians of laws with
# handling that varies among bouts as encounter_probs() finds them (the
# first count whose upper tail is at most 1/2), kept as guesses for the
# next law.
law_firsts <- law_count_memory()
law_medians <- law_count_memory()

# The first count at which the monotone `holds` holds, as first_true_in()
# finds it, where that lies near `guess`: counts within 32 of it are
# probed in one call, and where the answer lies between two of them
# (within 2 of the guess, the same call settles it) the counts between
# are asked in a second. NULL where the probes do not bracket it.
first_true_near <- function(holds, most, guess) {
  guess <- min(max(round(guess), 1), most)
  probe <- unique(pmin(pmax(guess + c(-32, -8, -2, -1, 0, 1, 2, 8, 32), 1), most))
  at <- holds(probe)
  hit <- which(at)[1L]
  if (is.na(hit)) return(NULL)
  if (hit == 1L) return(if (probe[1L] == 1) 1 else NULL)
  low <- probe[hit - 1L]
  high <- probe[hit]
  if (high - low == 1) return(high)
  between <- seq(low + 1, high - 1)
  at <- holds(between)
  hit <- which(at)[1L]
  if (is.na(hit)) high else between[hit]
}

# Where a law whose tails `above` (logs, the last at size + 1) have not yet
# fallen to `floor` ends next: where the last step's secant of the log
# tail meets the floor, and at most twice as far. A log-concave tail falls
# at least that fast beyond, so the floor is met there or before, where
# doubling could take as many tails again below the floor (far tails cost
# the most: with handling that varies among bouts, each is an integral,
# and half of a fit's tails had lain below its floor). A tail that falls
# more slowly than its secant (attack rates that vary) is extended again.
next_law_size <- function(above, size, floor) {
  last <- above[length(above)]
  slope <- if (length(above) >= 2L) last - above[length(above) - 1L] else NA_real_
  if (!(is.finite(slope) && slope < 0)) return(2 * size)
  steps <- (last - floor) / -slope
  size + 1 + max(16, ceiling(min(steps, size)) + 2)
}

# P(N = n) for n = 0, 1, ..., from the last n with P(N < n) < exp(-750)
# (0 before) up to the first n with P(N >= n) < exp(-750) (or exp(`floor`)
# on both sides, for a caller that bounds what the mass left out can
# change), or to `top`, the smaller of the most encounters a bout can hold
# and `lump`, whose entry then holds P(N >= top); or NULL if that needs
# more than `limit` terms or there is no end to the encounters.
encounter_probs <- function(search, T, h, limit = Inf, lump = Inf, cv_h = 0,
                            floor = -750) {
  # No time, or searches that never end (a density factor that underflows):
  # no encounter.
  if (T == 0 || !(search$interval < Inf)) return(1)
  cycle <- search$interval + h
  # Searches and handling that take no time: encounters without end.
  if (!(cycle > 0)) return(NULL)
  top <- min(search$max_n, lump)
  size <- law_size(search, top, T, h, cv_h)
  # With many encounters expected, the counts below `first` have
  # P(N <= n) < exp(floor) (exp(-750) unless the caller bounds what the mass
  # left out can change, as it does for the far upper tail) and are
  # skipped: the work follows the width of the law, not its mean.
  first <- 0
  if (size > limit + 1) return(NULL)
  if (size > 64) {
    # (in a few calls of many counts: a call of a tail that mixes over
    # attack rates or handling factors costs far more than its counts)
    holds <- function(n) {
      encounter_tail(search, n, T, h, lower = TRUE, cv_h = cv_h) > floor
    }
    first <- first_law_count(holds, size, c(T, search$interval, h, cv_h, floor)) - 1
  }
  # A law that lumps its far counts (the count then no longer changes)
  # may still end long before them: the tails start from the renewal range
  # (handling that varies among bouts puts no cap on it, and 13,570
  # encounters at 303 prey were taken where about 1,800 held the law).
  # Each doubling adds only the tails it has not taken, each of which is
  # the same whatever else is asked with it.
  if (is.infinite(search$max_n)) {
    size <- max(first, min(size, law_size(search, Inf, T, h, cv_h, floor)))
  }
  ns <- numeric(0)
  above <- numeric(0)
  # (the lower tails too, where the search takes both in one pass)
  two <- takes_both_tails(search, cv_h)
  lower_tails <- numeric(0)
  from <- first
  # With handling that varies among bouts each tail is an integral, and
  # the counts below the median take their probabilities from lower tails
  # alone (see below): their upper tails are skipped, from a little below
  # the median last found for about these settings (held as 0, above 1/2,
  # until checked). A guess only: where it lies past the median, the
  # counts skipped are taken after all.
  by_median <- cv_h > 0 && !two
  median_settings <- c(T, search$interval, h, cv_h, log(0.5))
  skipped <- 0
  if (by_median) {
    guess <- law_medians$guess(median_settings)
    if (!is.null(guess)) {
      start <- if (guess$exact) guess$count - 3 else floor(0.97 * guess$count) - 3
      skipped <- max(0, min(start, size) - first)
      ns <- seq_len(skipped) + first - 1
      above <- numeric(skipped)
      from <- first + skipped
    }
  }
  repeat {
    if (size > limit + 1) return(NULL)
    more <- from:(size + 1)
    ns <- c(ns, more)
    if (two) {
      both <- encounter_tails(search, more, T, h)
      above <- c(above, both$above)
      lower_tails <- c(lower_tails, both$below)
    } else {
      above <- c(above, encounter_tail(search, more, T, h, cv_h = cv_h))
    }
    if (above[length(ns)] < floor || size >= top) break
    from <- size + 2
    size <- min(next_law_size(above, size, floor), top)
  }
  if (skipped > 0 && !(above[skipped + 1L] > log(0.5))) {
    above[seq_len(skipped)] <- encounter_tail(search, ns[seq_len(skipped)], T, h,
                                              cv_h = cv_h)
  }
  if (by_median) {
    median <- ns[which(above <= log(0.5))[1L]]
    if (!is.na(median)) law_medians$keep(median_settings, median)
  }
  lumped <- size >= top && above[top - first + 1L] >= floor
  last <- if (lumped) top else ns[which(above < floor)[1L]]
  keep <- ns <= last
  ns <- ns[keep]
  above <- above[keep]
  if (two) lower_tails <- lower_tails[keep]
  now <- seq_len(length(ns) - 1L)
  after <- now + 1L
  p <- tail_difference(above[now], above[after])
  # Where P(N >= n) > 1/2 the difference is taken between lower tails
  # instead, so it never cancels more than the distribution's own spread.
  central <- which(above[now] > log(0.5))
  if (length(central)) {
    span <- c(central, max(central) + 1L)
    below <- rep(-Inf, length(ns))
    below[span] <- if (two) lower_tails[span] else
      encounter_tail(search, ns[span], T, h, lower = TRUE, cv_h = cv_h)
    p[central] <- tail_difference(below[central + 1L], below[central])
  }
  # Tails computed in regions where the distribution functions lose their
  # last digits may fail to fall by a rounding error; no probability is
  # below 0.
  p[is.nan(p) | p < 0] <- 0
  p <- c(numeric(first), p)
  if (lumped) p <- c(p, exp(above[length(above)]))
  p
}
