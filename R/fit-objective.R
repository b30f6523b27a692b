# The likelihood of a fit: one group's log-likelihood and the objective of
# one component of the fit.

# The lattice of lognormal handling sums in a likelihood is 8 / 20 as fine as
# for distributions: its log-likelihoods are within about 1e-5 of the
# finer lattice's (error falls as the fourth power of the step), far below
# any difference a fit or a test reads.
likelihood_fineness <- 8

# The log-likelihood of one group's counts under `process`, as a function of
# the model parameters. The process's map from encounters to counts (the
# occupancy law, for items that stay) is built once per density and shared
# by every duration and every evaluation; with lognormal handling, the
# lattice law of the handling sums is built once per duration and
# evaluation.
group_loglik <- function(found, H, T, process) {
  cells <- unique(data.frame(H = H, T = T))
  by_density <- split(found, H)
  laws <- lapply(names(by_density), function(items) {
    process$count_law(as.integer(items), sort(unique(by_density[[items]])))
  })
  names(laws) <- names(by_density)
  terms <- lapply(seq_len(nrow(cells)), function(i) {
    here <- H == cells$H[i] & T == cells$T[i]
    counts <- table(found[here])
    list(H = cells$H[i], T = cells$T[i],
         law = laws[[as.character(cells$H[i])]],
         values = as.integer(names(counts)), weight = as.vector(counts))
  })
  # With this many encounters in a bout, each item is missed with
  # probability below exp(-20 log(H + 1)), and counts of encounters far
  # beyond the largest observed have probability near 0: parameter values
  # that imply more have likelihood 0 here, which keeps the search (and its
  # cost) away from them.
  limit <- max(1000, 20 * max(H) * log(max(H) + 1), 40 * max(found))
  durations <- unique(cells$T)
  densities <- lapply(durations, function(t) cells$H[cells$T == t])
  # With fixed handling, a bout of length T holds fewer than 1 + T/h
  # encounters, so a count that needs more has probability exactly 0 (the
  # laws give 0 by the same test): such points are refused before any law
  # is built. Profiles and inner fits meet many of them.
  most <- vapply(terms, function(cell) max(cell$values), numeric(1))
  room_T <- vapply(terms, `[[`, numeric(1), "T")[most >= 1]
  most <- most[most >= 1]
  # Count laws that read only some encounter counts (the count is the
  # number of encounters) need the law of encounters only there.
  reads <- lapply(densities, function(at) {
    lapply(at, function(H) {
      counts <- laws[[as.character(H)]]$reads
      if (!is.null(counts)) points_plan(counts, process$saturation(H))
    })
  })
  # Count laws that say how many encounters their observed counts can
  # tell apart (the occupancy law: past some number every observed count
  # is less likely than exp(floor)) let a whole law lump there: one lump
  # a density for each of the floors below.
  lumps <- lapply(fit_law_floors, function(floor) {
    lapply(densities, function(at) {
      vapply(at, function(H) {
        enough <- laws[[as.character(H)]]$enough
        if (is.null(enough)) Inf else enough(floor)
      }, numeric(1))
    })
  })
  function(a, h, q, k, s = 0, cv_a = 0, cv_h = 0) {
    if (s == 0 && cv_h == 0 && any(room_T - (most - 1) * h <= 0)) return(-Inf)
    # A whole law of encounters whose handling or attack rate varies among
    # bouts (whose upper tail is long) is taken only until P(N >= n) falls
    # below exp(floor), or to the lump past which no observed count is
    # more likely than that: either moves no count's probability by more
    # than exp(floor). So where every observed count is more likely than
    # exp(39) times it (1e17), the log-likelihood is the full law's to
    # rounding; otherwise the next floor is tried, and after the last the
    # full law is taken. (With cv_h each tail is an integral over the
    # bout's factor, and the law of 303 prey ran to 1,785 encounters, where
    # counts up to 83 tell apart no more than 230.)
    floors <- if (cv_h > 0 || cv_a > 0) fit_law_floors else numeric(0)
    for (level in seq_len(length(floors) + 1L)) {
      short <- level <= length(floors)
      floor <- if (short) floors[level] else -750
      laws <- lapply(seq_along(durations), function(j) {
        encounter_laws(process, densities[[j]], a, h, q, k, s, cv_a,
                       durations[j], limit, likelihood_fineness, reads[[j]],
                       cv_h, floor, if (short) lumps[[level]][[j]])
      })
      total <- 0
      least <- Inf
      for (cell in terms) {
        j <- match(cell$T, durations)
        p_n <- laws[[j]][[match(cell$H, densities[[j]])]]
        p <- found_probs(cell$law, p_n, limit)
        if (is.null(p)) return(-Inf)
        logs <- log(p[match(cell$values, cell$law$cols)])
        least <- min(least, logs)
        total <- total + sum(cell$weight * logs)
      }
      if (!short || least >= floor + 39) return(total)
    }
  }
}

# The log tails at which a likelihood's whole laws of encounters with
# handling or attack rates that vary among bouts may end, tried in turn
# (see group_loglik()): most evaluations meet no observed count less
# likely than exp(-21), and their laws end at exp(-60), with about 11
# spreads of N on each side of its mean where exp(-120) takes 15.5; the
# rest take exp(-120), then the full law.
fit_law_floors <- c(-60, -120)

# The negative log-likelihood of one component (see model_layout()) as a
# function of its coefficients, with what its fit needs to know of it.
component_objective <- function(spec, component) {
  layout <- spec$layout
  coefs <- which(layout$coefs$component == component)
  rows <- which(layout$component_of_row == component)
  groups <- unique(layout$cgroup[rows])
  frame <- spec$frame
  logliks <- lapply(groups, function(g) {
    at <- which(layout$cgroup == g)
    group_loglik(frame$found[at], frame$H[at], frame$T[at], spec$process)
  })
  design <- layout$X[match(groups, layout$cgroup), coefs, drop = FALSE]
  owner <- layout$coefs$parameter[coefs]
  parameters_of <- function(theta) {
    lapply(seq_along(groups), function(i) {
      par <- spec$fixed
      for (p in spec$free) {
        at <- owner == p
        eta <- sum(design[i, at] * theta[at])
        par[[p]] <- if (log_scale[[p]]) exp(eta) else eta
      }
      par
    })
  }
  nll <- function(theta) {
    # An optimiser that met only impossible values may propose NaN.
    if (anyNA(theta)) return(Inf)
    total <- 0
    pars <- parameters_of(theta)
    for (i in seq_along(groups)) {
      par <- pars[[i]]
      if (!all(is.finite(unlist(par)))) return(Inf)
      # A law refused for its size is a point the data cannot support.
      value <- tryCatch(
        logliks[[i]](par$a, par$h, par$q, par$k, par$s, par$cv_a, par$cv_h),
        zarvek_law_refused = function(e) -Inf)
      if (is.na(value) || value == -Inf) return(Inf)
      total <- total + value
    }
    -total
  }
  list(nll = nll, coefs = coefs, rows = rows, groups = groups,
       design = design, owner = owner)
}
