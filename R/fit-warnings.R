# What a fit says about itself: estimates at a bound, data that bound a
# parameter on one side only, no convergence.

# Which bound a coefficient met: "zero" for a parameter fitted on the log
# scale that ran off towards 0 (to the bottom of its range, or flat and
# nearer the bottom than the top); "lower" or "upper" for any other
# coefficient at that end of its search range; "flat" for one the data
# leave flat inside its range.
edge_side <- function(f, name, label) {
  at <- match(name, names(f$theta))
  below <- f$theta[[at]] - f$lower[[at]]
  above <- f$upper[[at]] - f$theta[[at]]
  if (name %in% f$at_zero || (on_log_scale(label) && below < above)) return("zero")
  if (min(below, above) >= 0.5) return("flat")
  if (below < above) "lower" else "upper"
}

# Whether a coefficient's label is a parameter fitted on the log scale.
on_log_scale <- function(label) label %in% names(log_scale) && log_scale[[label]]

# The labels coefficients are reported by: a coefficient that is a
# parameter's value goes by the parameter's name, named by the coefficient.
edge_labels <- function(coefs, names) {
  at <- match(names, coefs$name)
  stats::setNames(ifelse(coefs$natural[at], coefs$parameter[at], coefs$name[at]),
                  names)
}

edge_message <- function(f, name, label, where) {
  side <- edge_side(f, name, label)
  value <- f$theta[[name]]
  switch(side,
    zero = sprintf("%s is estimated at its lower bound 0%s: the data do not bound it below.",
                   label, where),
    flat = sprintf("the data leave %s flat%s: they do not bound it.", label, where),
    sprintf("%s reached the %s end of its search range (%s)%s: the data do not bound it %s.",
            label, side, format(signif(if (on_log_scale(label)) exp(value) else value, 3L)),
            where, if (side == "lower") "below" else "above"))
}

# For print(): the coefficients whose estimate sits at a bound, with words
# for the line of each ("" for the others).
edge_notes <- function(object) {
  coefs <- object$layout$coefs
  notes <- stats::setNames(character(nrow(coefs)), coefs$name)
  words <- c(zero = "at its lower bound 0", lower = "at the lower end of its range",
             upper = "at the upper end of its range", flat = "not bounded by the data")
  for (f in object$components) {
    labels <- edge_labels(coefs, f$boundary)
    for (name in f$boundary) {
      notes[[name]] <- words[[edge_side(f, name, labels[[name]])]]
    }
  }
  notes
}

# Warnings about each component's fit: data that bound it on one side
# only, estimates at the edge of their range, no convergence.
warn_fit <- function(object) {
  coefs <- object$layout$coefs
  for (i in seq_along(object$components)) {
    f <- object$components[[i]]
    g <- object$component_labels[i]
    where <- if (nzchar(g)) sprintf(" in group \"%s\"", g) else ""
    if (f$all_zero) {
      warning(sprintf("no item was ever found%s: the attack rate is only bounded above.",
                      where), call. = FALSE)
    } else if (f$all_found) {
      warning(sprintf("every item was always found%s: the data bound the parameters on one side only.",
                      where), call. = FALSE)
    }
    edge <- edge_labels(coefs, f$boundary)
    # s, cv_a or cv_h drifting to 0 (fixed handling, one attack rate, one
    # handling time for all bouts) is the edge
    # of the parameter space, where the likelihood flattens out: that says
    # something different.
    par <- row_parameters(object, object$data)[f$rows[1L], ]
    at_zero <- list(
      s = list(near = par$s < 1e-3 * par$h,
               says = paste("the counts show no sign of handling times that",
                            "vary, and fixed handling (s = 0) fits as well.")),
      cv_a = list(near = par$cv_a < 1e-2,
                  says = paste("the counts vary no more than one attack rate",
                               "for every bout allows (cv_a = 0).")),
      cv_h = list(near = par$cv_h < 1e-2,
                  says = paste("the counts vary no more than one handling",
                               "time for every bout allows (cv_h = 0)."))
    )
    for (p in names(at_zero)) {
      if (!(p %in% edge && at_zero[[p]]$near)) next
      edge <- edge[edge != p]
      if (!f$all_zero && !f$all_found) {
        warning(sprintf("%s is estimated at about 0%s: %s", p, where,
                        at_zero[[p]]$says), call. = FALSE)
      }
    }
    if (length(edge) && !f$all_zero && !f$all_found) {
      for (name in names(edge)) {
        warning(edge_message(f, name, edge[[name]], where), call. = FALSE)
      }
    }
    if (f$report$convergence != 0L && !f$all_zero && !f$all_found) {
      warning(sprintf("the optimiser did not converge%s: %s", where,
                      f$report$message), call. = FALSE)
    }
  }
}
