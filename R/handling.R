# Sums of lognormal handling times on a lattice.
#
# With lognormal handling the n-th encounter happens when S_n + L_{n-1} <= T,
# where S_n is the gamma sum of n searches and L_m the sum of m independent
# handling times, so P(N >= n) = E[G(T - L_{n-1})] with G the gamma
# distribution function. L_m has no closed form. Here each handling time is
# replaced by a signed distribution on the lattice 0, d, 2d, ... that
# reproduces E[phi(Y)] for every cubic phi within each lattice cell: the
# probability of Y falling at y is spread over the four nodes around y with
# the weights of cubic interpolation (local moment matching). Expectations of
# smooth functions are then exact up to O(d^4) per handling, whatever the
# spread of the lognormal, since the weights are integrals of the lognormal
# density (no sampling of it on the lattice, which would need to resolve its
# sharp rise near 0 when s is large, or its narrow peak when s is small). The
# law of L_m is the m-fold convolution of these weights, by FFT, kept only
# below T: a handling sum that reaches T allows no further encounter, and
# the weights sit at nodes >= 0, so nothing beyond T ever comes back.
#
# The lattice step must resolve G, whose scale is the spread of the search
# sums, at least sqrt(2 k) * scale for n >= 2 (the n = 1 term needs no
# handling and is exact): the step is a twentieth of that (less for k < 1),
# at most a hundredth of T and at least T / 65536. Later terms need less,
# the spread of S_n growing as sqrt(n): their laws move to lattices twice,
# four times, ... as coarse (handling_coarsening()), so that bouts of thousands
# of encounters cost about as much as a few hundred. The tests check the
# second term against adaptive quadrature and the expectations against a
# lattice of a third of the step.

# Nodes and weights of 8-point Gauss-Legendre quadrature on [-1, 1].
gauss_legendre_8 <- list(
  x = c(-0.9602898564975362316835609, -0.7966664774136267395915539,
        -0.5255324099163289858177390, -0.1834346424956498049394761,
        0.1834346424956498049394761, 0.5255324099163289858177390,
        0.7966664774136267395915539, 0.9602898564975362316835609),
  w = c(0.1012285362903762591525314, 0.2223810344533744705443560,
        0.3137066458778872873379622, 0.3626837833783619829651504,
        0.3626837833783619829651504, 0.3137066458778872873379622,
        0.2223810344533744705443560, 0.1012285362903762591525314)
)

# Nodes and weights of 5-point Gauss-Legendre quadrature on [-1, 1].
gauss_legendre_5 <- list(
  x = c(-0.906179845938663992797627, -0.538469310105683091036314, 0,
        0.538469310105683091036314, 0.906179845938663992797627),
  w = c(0.236926885056189087514264, 0.478628670499366468041982,
        0.568888888888888888888889, 0.478628670499366468041982,
        0.236926885056189087514264)
)

# The lattice step for bouts of length T and search scales `scales`: T is a
# whole number of steps.
handling_step <- function(T, k, scales, fineness = 20) {
  target <- lattice_target(T, k, scales, fineness)
  # Searches so fast that the step would be finer than this are treated at
  # this resolution, which bounds the cost.
  target <- max(target, T / 65536)
  # Rounded down to a quarter octave, so that nearby attack rates share one
  # lattice (and one kept law of the handling sums).
  target <- 2^(floor(4 * log2(target)) / 4)
  T / ceiling(T / target)
}

# The step that the second term wants: a `fineness`-th of the spread of two
# searches, at most T / (5 fineness).
lattice_target <- function(T, k, scales, fineness) {
  min(sqrt(2 * k) * min(scales) / fineness / lattice_refine(k),
      lattice_widest(T, k, fineness))
}

# The coarsest step any term gets, however slow the searches.
lattice_widest <- function(T, k, fineness) T / (5 * fineness) / lattice_refine(k)

# Search intervals of shape k < 1 leave G a sharper corner at 0, which the
# lattice meets when a handling sum lands near T: a finer step keeps that
# error down.
lattice_refine <- function(k) max(1, 1 / k)^3

# Lattice weights of one lognormal handling time with mean h and standard
# deviation s, on nodes 0, 1, 2, ... (times `step`) below T = top * step.
handling_weights <- function(h, s, step, top) {
  sigma2 <- log1p((s / h)^2)
  sigma <- sqrt(sigma2)
  mu <- log(h) - sigma2 / 2
  # Beyond 9.5 standard deviations (on the log scale) lies a probability
  # below 1e-20; past T a handling time ends every bout.
  z_top <- min(9.5, (log(top * step) - mu) / sigma)
  z_bottom <- -9.5
  if (z_top <= z_bottom) return(numeric(0))
  # Each piece of the integral lies within one lattice cell and spans at
  # most 1/4 on the standard normal scale, where the integrand is smooth.
  cells <- exp(mu + sigma * c(z_bottom, z_top)) / step
  inner <- c(max(1, ceiling(cells[1L])), floor(cells[2L]))
  nodes <- if (inner[1L] <= inner[2L]) seq(inner[1L], inner[2L]) else numeric(0)
  breaks <- sort(c(seq(z_bottom, z_top, by = 0.25), z_top,
                   (log(nodes * step) - mu) / sigma), method = "radix")
  breaks <- breaks[c(TRUE, diff(breaks) != 0)]
  breaks <- breaks[breaks >= z_bottom & breaks <= z_top]
  # The pieces in chunks of 2^17 (every lattice below T is one chunk), so
  # that a lattice carried far past T does not hold the points of all its
  # cells at once.
  pieces <- seq_len(length(breaks) - 1L)
  out <- numeric(floor(cells[2L]) + 8)
  last <- 0
  chunks <- if (length(pieces) <= 2^17) list(pieces) else
    split(pieces, ceiling(pieces / 2^17))
  for (chunk in chunks) {
    half <- (breaks[chunk + 1L] - breaks[chunk]) / 2
    centre <- breaks[chunk] + half
    z <- as.vector(outer(gauss_legendre_5$x, half) +
                     rep(centre, each = 5L))
    w <- as.vector(outer(gauss_legendre_5$w, half)) * stats::dnorm(z)
    at <- exp(mu + sigma * z) / step
    cell <- floor(at)
    # Interpolation on nodes cell - 1 .. cell + 2, except in the first
    # cell, which uses nodes 0 .. 3 so that no weight lands on a node
    # below 0.
    base <- pmax(cell - 1, 0)
    t <- at - base
    basis <- cbind(-(t - 1) * (t - 2) * (t - 3) / 6,
                   t * (t - 2) * (t - 3) / 2,
                   -t * (t - 1) * (t - 3) / 2,
                   t * (t - 1) * (t - 2) / 6)
    # The points come in increasing order, so `base` never falls: rowsum()
    # keeps its groups in that order, and each column of sums lands on the
    # nodes base + 0, ..., base + 3.
    sums <- rowsum(basis * w, base, reorder = FALSE)
    first <- base[c(TRUE, diff(base) != 0)]
    for (shift in 0:3) {
      at <- first + shift + 1L
      out[at] <- out[at] + sums[, shift + 1L]
    }
    last <- max(last, first)
  }
  # (the weights end 4 nodes past the last cell, however far `top` lies)
  size <- min(top, last + 4)
  out[seq_len(size)]
}

# Linear convolution with the fixed vector y by FFT; the transforms of y
# are kept for the last four transform lengths met (a chain's laws grow,
# so older lengths seldom come back, and on a lattice carried far past T
# each transform can take tens of megabytes).
convolver <- function(y) {
  transforms <- list()
  # The first `first` terms of the convolution with x.
  function(x, first = Inf) {
    n <- length(x) + length(y) - 1L
    size <- stats::nextn(n)
    key <- as.character(size)
    fy <- transforms[[key]]
    if (is.null(fy)) {
      # (with the inverse transform's 1 / size folded in)
      fy <- stats::fft(c(y, numeric(size - length(y)))) / size
      transforms[[key]] <<- fy
      if (length(transforms) > 4L) transforms <<- transforms[-1L]
    }
    fx <- stats::fft(c(x, numeric(size - length(x))))
    Re(stats::fft(fx * fy, inverse = TRUE)[seq_len(max(0, min(n, first)))])
  }
}

# P(N >= n) for n = 1, 2, ... with lognormal handling, for each search law
# in `searches` (one per density, for one duration T): a list of vectors,
# each running to its first term below 1e-17 (P(N >= n) falls with n; the
# lattice law carries an absolute error of about 1e-15, so smaller terms
# would be noise) or to the most encounters a bout can hold, or NULL for a
# density whose terms run past `limit`. Where the handling sums are narrow
# a quadrature rule serves (narrow_handling_tails()); otherwise the law of
# L_{n-1} comes from handling_sums() and serves every density at once.
lognormal_tails <- function(h, s, T, k, searches, limit = Inf,
                            step = handling_step(T, k, search_scales(searches)),
                            fineness = 20, cv_h = 0) {
  # (variation this small moves no probability by more than about cv_h^2:
  # the law without it serves, as with fixed handling)
  if (cv_h < 1e-6) cv_h <- 0
  narrow <- narrow_handling_tails(h, s, T, k, searches, limit, partial = TRUE,
                                  cv_h = cv_h)
  if (!is.null(narrow) && all(narrow$complete)) return(narrow$tails)
  lattice_tails(h, s, T, k, searches, limit, step, fineness, known = narrow,
                cv_h = cv_h)
}

# The same on the lattice. `known` is NULL, or the partial result of
# narrow_handling_tails(): a density searched alone (not in the running
# Poisson sums) takes the rule's terms where it gave them, all of them
# where it gave every one, and the lattice only beyond. The lattice is what
# costs: with depletion and varying attack rates each of its terms is a
# mixture over the lattice's nodes, where the rule needs three points.
#
# Handling that varies among bouts (cv_h > 0) scales every handling time of
# a bout by its factor v, so L_(n-1) becomes v L_(n-1) and each term is
# E[H_n(L_(n-1))] with H_n(x) = E_v[G_n(T - v x)], taken over the lattice
# law of L_(n-1) by mixed_lattice_term(). No density shares the running
# Poisson sums then, which hold G_n on the lattice's nodes only.
lattice_tails <- function(h, s, T, k, searches, limit = Inf,
                          step = handling_step(T, k, search_scales(searches)),
                          fineness = 20, known = NULL, cv_h = 0) {
  top <- as.integer(round(T / step))
  coarsen_at <- handling_coarsening(T, k, search_scales(searches), step,
                                    fineness)
  sums <- handling_sums(h, s, step,
                        if (cv_h > 0) varied_handling_top(h, s, T, step, cv_h, searches) else top,
                        coarsen_at)
  # Gamma searches of whole shape share one running Poisson sum over all
  # their densities; other laws give a function each.
  batched <- which(vapply(searches, function(search) {
    cv_h == 0 && !is.null(search$poisson) && search$poisson$scale > 0 &&
      poisson_lattice_applies(search$poisson$k)
  }, logical(1)))
  expected <- if (length(batched)) {
    first <- searches[[batched[1L]]]$poisson
    poisson_lattice(top, step, first$k,
                    vapply(searches[batched], function(x) x$poisson$scale, numeric(1)),
                    first$cv)
  }
  alone <- setdiff(seq_along(searches), batched)
  # The rule's terms 1 .. given[i] of each density searched alone, and
  # whether they are all of its terms.
  given <- integer(length(searches))
  whole <- logical(length(searches))
  if (!is.null(known)) {
    given[alone] <- lengths(known$tails[alone])
    whole[alone] <- known$complete[alone]
  }
  G <- lapply(seq_along(searches), function(i) {
    if (cv_h == 0 && i %in% alone && !whole[i]) searches[[i]]$lattice(top, step)
  })
  max_n <- vapply(searches, `[[`, numeric(1), "max_n")
  # P(S_n <= T) for search i, asked for at rising n once the tail is small,
  # computed 16 terms at a time (a tail seldom needs more).
  fits <- vector("list", length(searches))
  search_fits <- function(i, n) {
    have <- fits[[i]]
    if (is.null(have) || n > have$to) {
      have <- list(from = n, to = min(n + 15, max_n[i]))
      have$p <- exp(searches[[i]]$cdf(n:have$to, rep(T, have$to - n + 1)))
      fits[[i]] <<- have
    }
    have$p[n - have$from + 1]
  }
  n <- 1
  last <- vapply(searches, function(search) exp(search$cdf(1, T)), numeric(1))
  # The terms, a row per n and a column per density, grown by doubling;
  # ends[i] is the last row of density i. The loop runs once per term and
  # keeps to whole-vector steps over all densities; those whose terms have
  # ended leave the running Poisson sums, and their values here are
  # dropped.
  table <- matrix(last, 64L, length(searches), byrow = TRUE)
  ends <- rep(1, length(searches))
  active <- last >= 1e-17 & n < max_n & !whole
  if (!length(alone)) {
    # Every density takes the running Poisson sums: they take a block of up
    # to 16 terms at a time, on one lattice, in one call, and each
    # density's terms are then checked as the loop below checks them one
    # at a time (the same terms, to the last bit).
    while (any(active)) {
      if (n >= limit) {
        ends[active] <- NA
        break
      }
      to <- min(n + 16, limit, max(max_n[active]))
      laws <- list()
      ended <- FALSE
      for (m in seq(n, to - 1)) {
        law <- sums(m)
        if (!length(law$p)) {
          ended <- TRUE
          break
        }
        if (length(laws) && law$coarseness != laws[[1L]]$coarseness) break
        laws[[length(laws) + 1L]] <- law
      }
      if (!length(laws)) break
      steps <- n + seq_along(laws)
      values <- expected(steps, laws, active)
      for (i in which(active)) {
        v <- values[steps <= max_n[i], i]
        v[v < 0] <- 0
        for (j in which(v < 1e-9)) v[j] <- min(v[j], search_fits(i, steps[j]))
        v <- cummin(c(last[i], v))[-1L]
        stops <- which(v < 1e-17 | steps[seq_along(v)] >= max_n[i])
        used <- if (length(stops)) stops[1L] else length(v)
        while (steps[used] > nrow(table)) table <- rbind(table, table)
        table[steps[seq_len(used)], i] <- v[seq_len(used)]
        ends[i] <- steps[used]
        last[i] <- v[used]
        if (length(stops)) active[i] <- FALSE
      }
      n <- steps[length(steps)]
      if (ended) break
    }
    active[] <- FALSE
  }
  now <- numeric(length(searches))
  while (any(active)) {
    if (n >= limit) {
      ends[active] <- NA
      break
    }
    n <- n + 1
    ruled <- active & n <= given
    fresh <- active & !ruled
    if (any(fresh)) {
      law <- sums(n - 1)
      if (!length(law$p)) break
    }
    if (any(active[batched])) now[batched] <- expected(n, list(law), active[batched])[1L, ]
    for (i in which(ruled)) now[i] <- known$tails[[i]][n]
    for (i in alone[fresh[alone]]) {
      # The law's nodes on the finest lattice, where the search laws live.
      nodes <- (law$from + seq_along(law$p) - 1) * 2^law$coarseness
      now[i] <- if (cv_h > 0) {
        mixed_lattice_term(searches[[i]], n, nodes * step, law$p, T, cv_h, h)
      } else {
        sum(law$p * G[[i]](n, nodes))
      }
    }
    # No tail below 0 or above the one before (rounding), nor above
    # P(S_n <= T), the chance that the searches alone fit: where that is
    # far below the lattice's rounding error, it ends the terms.
    now[fresh & now < 0] <- 0
    for (i in which(fresh & now < 1e-9)) {
      now[i] <- min(now[i], search_fits(i, n))
    }
    rising <- fresh & now > last
    now[rising] <- last[rising]
    last[active] <- now[active]
    if (n > nrow(table)) table <- rbind(table, table)
    table[n, active] <- now[active]
    ends[active] <- n
    active <- active & now >= 1e-17 & n < max_n
  }
  lapply(seq_along(searches), function(i) {
    if (whole[i]) known$tails[[i]] else if (!is.na(ends[i])) table[seq_len(ends[i]), i]
  })
}

# The lattice nodes that the handling sums need when every handling time of
# a bout is scaled by its factor v: a bout that handles fast (v < 1) makes
# encounters whose handling sums at the factor's mean pass T, so the sums
# are carried past T. A sum past x counts only in bouts whose factor is
# below T / x, so the lattice ends where that chance times the chance of
# such a sum falls below 1e-17, bounding P(L_m > x) by m P(L_1 > x / m)
# for the most encounters m that the fastest search leaves a chance above
# 1e-17 for. It never ends before T, nor past the sums' own reach at the
# factor's mean (with room for their spread) by more than its rounding. A
# lattice of more than a fifth of the law budget in nodes (2 million, 16 MB
# a law, by default) is refused: handling times that spread so widely
# beside the searches lie far outside what an experiment informs, and
# their laws would take minutes each.
varied_handling_top <- function(h, s, T, step, cv_h, searches) {
  fastest <- searches[[which.min(search_scales(searches))]]
  n <- 2
  while (n < fastest$max_n && fastest$cdf(n, T) >= log(1e-17)) n <- 2 * n
  m <- min(n, fastest$max_n) - 1
  sigma <- sqrt(log1p((s / h)^2))
  mu <- log(h) - sigma^2 / 2
  reach <- m * h + 20 * sqrt(m) * s + exp(mu + 8 * sigma)
  alpha <- 1 / cv_h^2
  far <- max(T, min(reach, T / stats::qgamma(1e-17, alpha, alpha)))
  x <- exp(seq(log(T), log(far), length.out = 200))
  chance <- stats::pgamma(T / x, alpha, alpha, log.p = TRUE) +
    pmin(0, log(m) + stats::plnorm(x / m, mu, sigma, lower.tail = FALSE,
                                   log.p = TRUE))
  enough <- which(chance < log(1e-17))
  end <- if (length(enough)) x[enough[1L]] else far
  # Rounded up to a quarter octave, so that evaluations at nearby
  # parameters share one kept chain of handling sums.
  nodes <- ceiling(end / step)
  check_law_work(nodes, "lattice nodes for its sums of handling times",
                 scale = 0.2,
                 why = paste("handling times spread so widely beside the",
                             "searches that their sums reach far past the bout"))
  as.integer(ceiling(2^(ceiling(4 * log2(nodes)) / 4)))
}

# The terms of lognormal_tails() when the handling sums are narrow beside
# the search sums. L_m, the sum of m handling times, has mean m h and
# cumulants m times those of one lognormal, all known exactly; where its
# spread is small beside the scale on which G changes, E[G(T - L_m)]
# averages a smooth G over a narrow window, and the three-point Gaussian
# quadrature rule of the law of L_m (built from its first five moments)
# takes it exactly for G of degree 5 across the window. What it leaves is
# of sixth order in the ratio of the two scales: with sqrt(m) s at most a
# tenth of the scale of G it is about 1e-10 (the second term against
# adaptive quadrature in the tests), well inside the lattice's own error,
# at a fraction of the cost. G's scale is the spread of two searches,
# sqrt(2 k) theta, or where T - m h lies low in the left tail of S_n (shape
# n k, so G grows like t^(n k)), (T - m h) / (n k), whichever is smaller;
# it is checked for every term the law keeps. k >= 1 keeps G smooth enough
# at 0 (the search sums have shape at least 2) and s <= h / 2 keeps the
# lognormal's higher moments tame. This is where a fit whose data show no
# spread in handling spends much of its time, with s near 0. NULL where
# the rule does not serve every term (the lattice serves); otherwise the
# same list as lognormal_tails(). With `partial`, where it serves the
# first terms of a density but not the rest (a wide handling sum reaches
# far into the tail), a list of `tails`, each density's terms up to the
# first the rule does not serve, and `complete`, whether those are all of
# them; NULL still where it serves none.
narrow_handling_tails <- function(h, s, T, k, searches, limit = Inf,
                                  partial = FALSE, cv_h = 0) {
  if (k < 1 || s > h / 2 || !length(searches)) return(NULL)
  # Every density takes its terms in the same blocks of 64, which share the
  # rules of their handling sums.
  rules <- list()
  rule_from <- function(first) {
    key <- as.character(first)
    if (is.null(rules[[key]])) {
      rules[[key]] <<- handling_sum_rule(seq(first - 1, length.out = 64), h, s)
    }
    rules[[key]]
  }
  tails <- vector("list", length(searches))
  complete <- rep(TRUE, length(searches))
  # The fastest searches first: where the rule does not serve, they are
  # the first to show it. Most often one handling time is already too wide
  # for them, which their second term shows before any block is computed.
  by_speed <- order(search_scales(searches))
  fastest <- searches[[by_speed[1L]]]
  # G_n(t), or with handling that varies among bouts H_n(T - t) (see
  # lattice_tails()), which a bout whose factor is small reaches even where
  # t <= 0. H_n is G_n averaged over the factor, smoother than G_n, so the
  # rule serves it wherever it serves G_n.
  at <- function(search, n, t) {
    if (cv_h > 0) {
      n <- rep_len(n, length(t))
      return(exp(mixed_room_tail(search, n, T - t, T, cv_h)))
    }
    out <- numeric(length(t))
    inside <- t > 0
    if (any(inside)) out[inside] <- exp(search$cdf(n[inside], t[inside]))
    out
  }
  # The rule's terms n, with T - (n - 1) h at `centre` and the rules' nodes
  # and weights a row per term.
  averaged <- function(search, n, centre, x, w) {
    w[, 1L] * at(search, n, centre - x[, 1L]) +
      w[, 2L] * at(search, n, centre - x[, 2L]) +
      w[, 3L] * at(search, n, centre - x[, 3L])
  }
  # Whether the sum of m = n - 1 handling times is too wide beside G's scale.
  too_wide <- function(search, n, centre) {
    scale <- pmin(2 * k * search$scale^2, (pmax(centre, 0) / (n * k))^2)
    (n - 1) * s^2 > 1e-2 * scale
  }
  # Whether it is too wide beside the spread of n searches at the fastest
  # rate, sqrt(n k) theta, which bounds how fast G_n can change anywhere:
  # the characteristic function of S_n is at most that of a gamma of shape
  # n k and scale theta in modulus, so its derivatives are at most theirs.
  too_wide_anywhere <- function(search, n) {
    (n - 1) * s^2 > 1e-2 * n * k * search$scale^2
  }
  if (fastest$max_n > 1 && too_wide(fastest, 2, T - h)) {
    rule <- handling_sum_rule(1, h, s)
    first <- at(fastest, 1, T)
    second <- averaged(fastest, 2, T - h, rule$x, rule$w)
    if (min(first, second) >= 1e-17) return(NULL)
  }
  for (i in by_speed) {
    search <- searches[[i]]
    terms <- at(search, 1, T)
    while (terms[length(terms)] >= 1e-17 && length(terms) < search$max_n) {
      n <- seq(length(terms) + 1, min(length(terms) + 64, search$max_n))
      m <- n - 1
      rule <- rule_from(n[1L])
      x <- rule$x[seq_along(n), , drop = FALSE]
      w <- rule$w[seq_along(n), , drop = FALSE]
      centre <- T - m * h
      p <- averaged(search, n, centre, x, w)
      # (rounding never lets a tail rise)
      p <- cummin(c(terms[length(terms)], p))[-1L]
      ends <- which(p < 1e-17)
      if (length(ends)) p <- p[seq_len(ends[1L])]
      kept <- which(p >= 1e-17)
      # (the sums widen and the scale of G narrows as n grows: once too
      # wide, every later term is too)
      wide <- kept[too_wide(search, n[kept], centre[kept])]
      # The scale (T - m h) / (n k) holds low in the left tail of S_n but
      # understates G's scale by up to sqrt(n k) in its bulk, where most
      # terms of a bout with many encounters lie. There the rule's error
      # is measured instead: the two-point rule of L_m (exact to degree 3)
      # differs from the three-point one by about G^(4) var(L_m)^2 / 12,
      # and where that is below 1e-5 of the term, the three-point rule's
      # own error, about G^(6) var(L_m)^3 / 120, is below 1e-8 of it (or
      # far below 1e-15, the lattice's own absolute error, where that is
      # the larger).
      if (length(wide)) {
        # (too_wide() and too_wide_anywhere() both hold from some n on)
        open <- wide[!too_wide_anywhere(search, n[wide])]
        if (length(open)) {
          x2 <- rule$x2[open, , drop = FALSE]
          w2 <- rule$w2[open, , drop = FALSE]
          coarse <- w2[, 1L] * at(search, n[open], centre[open] - x2[, 1L]) +
            w2[, 2L] * at(search, n[open], centre[open] - x2[, 2L])
          agree <- abs(coarse - p[open]) <= pmax(1e-5 * p[open], 1e-15)
          wide <- wide[-seq_len(sum(cumprod(agree)))]
        }
      }
      if (length(wide)) {
        if (!partial) return(NULL)
        terms <- c(terms, p[seq_len(wide[1L] - 1L)])
        complete[i] <- FALSE
        break
      }
      terms <- c(terms, p)
      if (length(terms) > limit) {
        terms <- NULL
        break
      }
    }
    if (!is.null(terms)) tails[[i]] <- terms
  }
  if (partial) list(tails = tails, complete = complete) else tails
}

# The three-point Gaussian quadrature rule of L_m - m h, the sum of m
# lognormal handling times (mean h, standard deviation s) about its mean,
# for each m in `m`: nodes x and weights w, one row per m, matching its
# moments up to the fifth; and the two-point rule x2, w2, matching them up
# to the third. With u = (s / h)^2, one handling time's
# cumulants are h^j times polynomials in u (kappa_3 = u^2 (3 + u), ...)
# whose leading terms are written out, so no digits cancel as u falls.
handling_sum_rule <- function(m, h, s) {
  u <- (s / h)^2
  # Standardized third, fourth and fifth moments of L_m.
  skew <- (3 + u) * sqrt(u / m)
  m4 <- 3 + u * (16 + u * (15 + u * (6 + u))) / m
  m5 <- u^1.5 * (125 + u * (222 + u * (205 + u * (120 + u * (45 + u * (10 + u)))))) /
    m^1.5 + 10 * skew
  # The monic cubic orthogonal to 1, D and D^2 under the law of the
  # standardized D: x^3 + c2 x^2 + c1 x + c0, whose roots are the nodes.
  c2 <- (skew + skew * m4 - m5) / (m4 - 1 - skew^2)
  c1 <- -m4 - skew * c2
  c0 <- -skew - c2
  # Its three real roots, by the trigonometric form of the cubic.
  p <- c1 - c2^2 / 3
  q <- 2 * c2^3 / 27 - c2 * c1 / 3 + c0
  radius <- 2 * sqrt(-p / 3)
  angle <- acos(pmin(1, pmax(-1, 3 * q / (p * radius)))) / 3
  x <- radius * cbind(cos(angle), cos(angle - 2 * pi / 3), cos(angle - 4 * pi / 3)) -
    c2 / 3
  # Weights from the Lagrange polynomials: E[(D - x_j)(D - x_l)] = 1 + x_j x_l.
  w <- cbind((1 + x[, 2] * x[, 3]) / ((x[, 1] - x[, 2]) * (x[, 1] - x[, 3])),
             (1 + x[, 1] * x[, 3]) / ((x[, 2] - x[, 1]) * (x[, 2] - x[, 3])),
             (1 + x[, 1] * x[, 2]) / ((x[, 3] - x[, 1]) * (x[, 3] - x[, 2])))
  # The two-point rule: the roots of x^2 - skew x - 1, orthogonal to 1 and D.
  root <- sqrt(skew^2 + 4)
  x2 <- cbind(skew + root, skew - root) / 2
  w2 <- cbind(-x2[, 2L], x2[, 1L]) / root
  list(x = x * (s * sqrt(m)), w = w, x2 = x2 * (s * sqrt(m)), w2 = w2)
}

# The search sums S_n spread as sqrt(n) times the spread of one search, so
# the n-th term tolerates a lattice sqrt(n / 2) times coarser than the
# second, which sets `step`: the law of L_(n-1) is carried on lattices of
# step * 2^r, r = 0, 1, ..., each twice as coarse as the one before, and the
# work per encounter falls as the encounters grow. The result gives, for
# r = 1, 2, ..., the first n at which the lattice of step * 2^r serves.
# Errors of the coarse lattices add up over the encounters that follow, so
# a coarse lattice is never coarser than a twentieth of the spread of S_n,
# whatever `fineness` the first one had; as in handling_step(), none is
# coarser than T / (5 fineness), less for k < 1.
handling_coarsening <- function(T, k, scales, step, fineness = 20) {
  # The lattice that the second term wants, before rounding and the floor
  # on the step; usually `step` itself, to within a quarter octave.
  target <- lattice_target(T, k, scales, fineness)
  widest <- lattice_widest(T, k, fineness)
  r <- seq_len(max(0, floor(log2(widest / step))))
  # Steps rounded down by at most a quarter octave count as the target, so
  # that the points of coarsening, and the kept laws, do not change with
  # every small change of the attack rate.
  ratio <- max(1, step / target / 2^0.25) * max(1, 20 / fineness)
  ceiling(2 * (2^r * ratio)^2)
}

# The laws of L_1, L_2, ... on the lattice below T = top * step: a function
# of m returning L_m as (from, p, coarseness), its weights on nodes from,
# from + 1, ... of the lattice of step * 2^coarseness; the coarseness rises
# with m as `coarsen_at` says (handling_coarsening(), which gives the first
# n = m + 1 on each coarser lattice). Weights below 1e-15 of the largest at
# either end of a law are dropped (the FFT's own rounding is about 1e-16 of
# it), so a law spans about its own spread, not all of [0, T]. The chains of
# recent (h, s, step, top, coarsen_at) are kept for the session (see
# cache.R), each counted with all it has grown, so likelihood evaluations
# that change neither h nor s (nor the lattice) convolve nothing.
handling_sums <- function(h, s, step, top, coarsen_at = numeric(0)) {
  key <- paste(c(sprintf("%.17g", c(h, s, step)), top, coarsen_at),
               collapse = " ")
  # A fit with s free makes a new chain at every step: only the last few
  # can be met again.
  cache_fetch("handling", key,
              function() handling_chain(h, s, step, top, coarsen_at),
              closure_bytes, most = 4L)
}

# Lattices of more than 2^17 nodes (carried far past T, for handling that
# varies among bouts) take one handling time at a time: a block's kept
# transforms of its first laws would take gigabytes there.
handling_chain <- function(h, s, step, top, coarsen_at = numeric(0),
                           most_weights = 1e6,
                           block = if (top <= 2^17) 16L else 1L) {
  # Nodes below T of the lattice of each coarseness.
  below <- function(coarseness) ceiling(top / 2^coarseness)
  # One handling time on the lattice of each coarseness, made when first needed.
  singles <- list()
  single_at <- function(coarseness) {
    key <- coarseness + 1L
    if (key > length(singles) || is.null(singles[[key]])) {
      width <- 2^coarseness
      p <- lattice_trim(0, handling_weights(h, s, step * width,
                                           below(coarseness)))
      p$add <- convolver(p$p)
      singles[[key]] <<- p
    }
    singles[[key]]
  }
  # The law after `law` on the lattice of `coarseness`: one more handling time.
  one_more <- function(law, coarseness) {
    single <- single_at(coarseness)
    if (!length(law$p) || !length(single$p)) {
      return(list(from = 0, p = numeric(0), coarseness = coarseness))
    }
    while (law$coarseness < coarseness) law <- coarsen(law, top)
    from <- law$from + single$from
    out <- lattice_trim(from, single$add(law$p, below(coarseness) - from))
    out$coarseness <- coarseness
    out
  }
  # The first laws L_1, ..., L_count on the lattice of one coarseness, one
  # convolution each, with the transforms of a block of them kept for each
  # size met.
  firsts <- list()
  first_laws <- function(coarseness, count) {
    key <- coarseness + 1L
    have <- if (key <= length(firsts)) firsts[[key]]
    if (is.null(have)) {
      # The chain's own first laws where it has them; on a coarser lattice,
      # the finer one's spread onto it, which costs far less than convolving.
      finer <- if (coarseness > 0 && key - 1L <= length(firsts)) firsts[[key - 1L]]
      start <- if (coarseness == 0 && base == 0) {
        laws[-1L][seq_len(min(count, length(laws) - 1L))]
      } else if (!is.null(finer)) {
        lapply(finer$laws, function(x) {
          x$coarseness <- coarseness - 1
          coarsen(x, top)
        })
      }
      have <- list(laws = as.list(start), transforms = list())
    }
    while (length(have$laws) < count) {
      last <- if (length(have$laws)) have$laws[[length(have$laws)]] else
        list(from = 0, p = 1, coarseness = coarseness)
      have$laws[[length(have$laws) + 1L]] <- one_more(last, coarseness)
    }
    firsts[[key]] <<- have
    have
  }
  coarseness_of <- function(m) sum(coarsen_at <= m + 1)
  # L_(c + j) = L_c * L_j for j = 1, ..., count below T (the nodes at or
  # past T end every bout; the weights sit at nodes >= 0, so nothing
  # beyond T ever comes back below it), with one transform of L_c and one
  # inverse transform of the block: the same laws as one handling at a
  # time, for a fraction of the calls. The laws are real, so each kept
  # transform is of two first laws at once, L_(2i - 1) + i L_(2i): its
  # product with the transform of L_c transforms back to L_c * L_(2i - 1)
  # in the real part and L_c * L_(2i) in the imaginary part, which halves
  # the transforms. (Where count is odd the pair's second law is made and
  # its part dropped: wrapped around or not, it stays in the imaginary
  # part.)
  next_laws <- function(law, coarseness, count) {
    while (law$coarseness < coarseness) law <- coarsen(law, top)
    pairs <- (count + 1L) %/% 2L
    have <- first_laws(coarseness, 2L * pairs)
    ahead <- have$laws[seq_len(count)]
    widths <- vapply(ahead, function(x) length(x$p), integer(1))
    if (!length(law$p) || any(widths == 0L)) {
      return(list(list(from = 0, p = numeric(0), coarseness = coarseness)))
    }
    # Transform lengths on a ladder of quarter octaves, so that laws of
    # about the same width share the kept transforms of the first laws.
    size <- stats::nextn(ceiling(2^(ceiling(4 * log2(length(law$p) + max(widths) - 1)) / 4)))
    name <- as.character(size)
    transforms <- have$transforms[[name]]
    done <- if (is.null(transforms)) 0L else ncol(transforms)
    if (done < pairs) {
      padded <- function(x) c(x$p, numeric(size - length(x$p)))
      packed <- vapply((done + 1L):pairs, function(i) {
        complex(real = padded(have$laws[[2L * i - 1L]]),
                imaginary = padded(have$laws[[2L * i]]))
      }, complex(size))
      transforms <- cbind(transforms, stats::mvfft(matrix(packed, size)) / size)
      have$transforms[[name]] <- transforms
      firsts[[coarseness + 1L]] <<- have
    }
    fx <- stats::fft(c(law$p, numeric(size - length(law$p))))
    sums <- stats::mvfft(transforms[, seq_len(pairs), drop = FALSE] * fx,
                         inverse = TRUE)
    lapply(seq_len(count), function(j) {
      from <- law$from + ahead[[j]]$from
      reach <- min(length(law$p) + widths[j] - 1, below(coarseness) - from)
      column <- sums[seq_len(max(0, reach)), (j + 1L) %/% 2L]
      out <- lattice_trim(from, if (j %% 2L) Re(column) else Im(column))
      out$coarseness <- coarseness
      out
    })
  }
  # laws[[i]] is L_(base + i - 1). Past `most_weights` weights only the newest
  # block of laws is kept, and an earlier one asked for again is built
  # afresh.
  start <- function() {
    laws <<- list(list(from = 0, p = 1, coarseness = 0))
    base <<- 0
    stored <<- 0
  }
  laws <- base <- stored <- NULL
  start()
  function(m) {
    if (m < base) start()
    while (base + length(laws) <= m) {
      newest <- base + length(laws) - 1
      coarseness <- coarseness_of(newest + 1)
      # A block half as long as the chain so far (up to `block`), within
      # one coarseness: few laws are made that no one asks for.
      last <- if (coarseness < length(coarsen_at)) coarsen_at[coarseness + 1L] - 2 else Inf
      count <- min(block, newest %/% 2, last - newest)
      # Short chains (most likelihoods) take one handling at a time, and so
      # do the first laws on a coarser lattice: a chain that has just
      # reached it may need only a few, where a block would first move a
      # whole block of first laws onto it.
      young <- coarseness > 0 && newest + 2 - coarsen_at[coarseness] < block
      made <- if (newest < 2 * block || count < 4 || young) {
        list(one_more(laws[[length(laws)]], coarseness))
      } else {
        next_laws(laws[[length(laws)]], coarseness, count)
      }
      if (!length(made[[1L]]$p)) return(made[[1L]])
      sizes <- vapply(made, function(x) length(x$p), integer(1))
      if (stored + sum(sizes) > most_weights) {
        base <<- newest + 1
        laws <<- made
        stored <<- sum(sizes)
      } else {
        laws <<- c(laws, made)
        stored <<- stored + sum(sizes)
      }
    }
    laws[[m - base + 1L]]
  }
}

# Weights on nodes from, from + 1, ... without those below 1e-15 of the
# largest at either end.
lattice_trim <- function(from, p) {
  if (!length(p)) return(list(from = from, p = p))
  small <- 1e-15 * max(abs(range(p)))
  # (most laws of many handlings fill the lattice: nothing to trim)
  if (abs(p[1L]) > small && abs(p[length(p)]) > small) {
    return(list(from = from, p = p))
  }
  big <- which(abs(p) > small)
  if (!length(big)) return(list(from = from, p = numeric(0)))
  list(from = from + big[1L] - 1, p = p[big[1L]:big[length(big)]])
}

# A law on the lattice twice as coarse, below the same T (top nodes of the
# finest lattice): the weight of each node halfway between two coarse ones
# is spread over the four coarse nodes around it with the weights of cubic
# interpolation, as handling_weights() spreads a handling time, so
# expectations of smooth functions change by O(step^4).
coarsen <- function(law, top) {
  coarseness <- law$coarseness + 1
  size <- ceiling(top / 2^coarseness)
  # (only as far as the law reaches: a lattice carried far past T is long)
  width <- max(4, floor((law$from + length(law$p) - 1) / 2) + 3)
  fine <- numeric(2 * width)
  fine[law$from + seq_along(law$p)] <- law$p
  # Node 2 j lands on coarse node j; node 2 j + 1 (j >= 1) on j - 1 .. j + 2.
  # The sums are taken in the same order at every node, whether its
  # neighbours carry weight or not.
  odd <- fine[c(FALSE, TRUE)]
  near <- odd[1L]
  odd[1L] <- 0
  out <- fine[c(TRUE, FALSE)] + c(-odd[-1L] / 16, 0) + 9 * odd / 16 +
    c(0, 9 * odd[-width] / 16) + c(0, 0, -odd[seq_len(width - 2)] / 16)
  # Halfway between the first two coarse nodes: nodes 0 to 3, none below 0.
  if (law$from <= 1 && law$from + length(law$p) > 1) {
    out[1:4] <- out[1:4] + near * c(5, 15, -5, 1) / 16
  }
  out <- lattice_trim(0, out[seq_len(min(size, length(out)))])
  out$coarseness <- coarseness
  out
}

search_scales <- function(searches) {
  vapply(searches, `[[`, numeric(1), "scale")
}

# G(T - node * step; shape n k, scale) for lattice nodes, as a function of
# n and the nodes, called for n = 2, 3, ... in turn: the distribution
# function is evaluated where it is neither 0 nor 1 to double precision.
# (Searches of whole shape take the running Poisson sums of
# poisson_lattice() instead.)
search_cdf <- function(top, step, k, scale, cv = 0) {
  room <- (top - seq_len(top) + 1) * step
  # Searches that take no time: every encounter that handling leaves room
  # for happens.
  if (scale == 0) return(function(n, nodes) rep(1, length(nodes)))
  if (cv > 0) {
    alpha <- 1 / cv^2
    return(function(n, nodes) {
      x <- room[nodes + 1]
      shape <- n * k
      # Where the mixture is within 1e-20 of 1, or below 1e-30, it is taken
      # as 1 or 0; the quantiles come from the tail that keeps its digits.
      w <- stats::qbeta(1e-20, alpha, shape)
      full <- x >= (1 - w) / w * scale * alpha
      z <- stats::qbeta(1e-30, shape, alpha)
      some <- !full & x > z / (1 - z) * scale * alpha
      out <- as.numeric(full)
      if (any(some)) {
        out[some] <- mixed_gamma_cdf(x[some], shape, scale, cv, log.p = FALSE)
      }
      out
    })
  }
  function(n, nodes) {
    x <- room[nodes + 1]
    shape <- n * k
    full <- x >= stats::qgamma(1e-20, shape, scale = scale,
                               lower.tail = FALSE)
    some <- !full & x > stats::qgamma(1e-30, shape, scale = scale)
    out <- as.numeric(full)
    if (any(some)) out[some] <- stats::pgamma(x[some], shape, scale = scale)
    out
  }
}

poisson_lattice_applies <- function(k) k == round(k) && k <= 50

# E[G(T - L; shape n k, scale)] for a law of L on the lattice, for several
# search scales at once (one column per scale; every scale above 0), so
# that one vector operation per step serves all densities. For whole k the
# gamma distribution function is a Poisson tail, G(x; n k) = 1 - P(count <
# n k), count Poisson with mean x / scale: the lower sums are kept up to
# date across n for every node at the cost of k products per node and
# step, far cheaper than pgamma(), and the absolute error stays near
# 1e-16. With attack rates that vary among bouts (cv > 0) the count mixed
# over the bout's rate is negative binomial (size 1 / cv^2), and the same
# running sum serves. The result is a function of steps n (2, 3, ... in
# turn, a block of them at a time) and the laws of L_(n-1) from
# handling_sums(), all on one lattice; it gives a row per step, and its
# expectations are the total weight less the weighted lower sums, which
# spares a matrix per step. The sums are stepped in compiled code
# (zarveklaws::running_poisson_sums()): a block of steps costs one call.
poisson_lattice <- function(top, step, k, scales, cv = 0) {
  room <- (top - seq_len(top) + 1) * step
  rate <- outer(room, scales, `/`)
  if (cv > 0) {
    alpha <- 1 / cv^2
    # log P(count = i) = lgamma(i + alpha) - lgamma(alpha) - lgamma(i + 1)
    #   + alpha log(alpha / (alpha + rate)) + i log(rate / (alpha + rate))
    base <- -alpha * log1p(rate / alpha)
    log_rate <- -log1p(alpha / rate)
  } else {
    base <- -rate
    log_rate <- NULL
  }
  below <- matrix(0, top, length(scales))
  done <- 0
  # Each Poisson (or negative binomial) probability from the one before by
  # its ratio, where the first does not underflow; else from its logarithm.
  if (all(base > -700)) {
    term <- exp(base)
    ratio <- if (cv > 0) exp(log_rate) else rate
    base <- log_rate <- NULL
  } else {
    if (is.null(log_rate)) log_rate <- log(rate)
    term <- ratio <- NULL
  }
  # Rows kept: every `stride`-th node; columns kept: the scales still asked
  # for. When a law comes on a coarser lattice, or a density's terms have
  # ended, the running sums drop what is no longer needed.
  stride <- 1
  columns <- seq_along(scales)
  last_n <- 0
  function(n, laws, wanted = rep(TRUE, length(scales))) {
    # The sums only move forward, and columns once dropped are gone.
    if (n[1L] < last_n || (length(columns) < length(scales) &&
                           any(if (length(columns)) wanted[-columns] else wanted))) {
      out_of_order("poisson_lattice", n[1L])
    }
    last_n <<- n[length(n)]
    coarser <- 2^laws[[1L]]$coarseness
    cols <- if (!all(wanted[columns])) which(wanted[columns])
    if (coarser > stride || !is.null(cols)) {
      rows <- seq(1, nrow(below), by = coarser / stride)
      if (is.null(cols)) cols <- seq_along(columns)
      cut <- function(x) if (!is.null(x)) x[rows, cols, drop = FALSE]
      below <<- cut(below)
      term <<- cut(term)
      ratio <<- cut(ratio)
      base <<- cut(base)
      log_rate <<- cut(log_rate)
      columns <<- columns[cols]
      stride <<- coarser
    }
    out <- matrix(0, length(n), length(scales))
    if (!length(columns)) return(out)
    logged <- is.null(term)
    sums <- zarveklaws::running_poisson_sums(
      below, if (logged) base else term, if (logged) log_rate else ratio,
      logged, done, if (cv > 0) alpha else 0, n * k,
      vapply(laws, `[[`, numeric(1), "from"), lapply(laws, `[[`, "p"))
    below <<- sums$below
    if (!logged) term <<- sums$term
    done <<- sums$done
    out[, columns] <- sums$expected
    out
  }
}
