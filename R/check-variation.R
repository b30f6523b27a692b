# Which kind of variation among bouts the counts show: attack rates that
# vary (cv_a) or handling times that vary (cv_h). Both spread the counts,
# but differently: variation in search shows most where search fills the
# bout (low densities), variation in handling where handling does (high
# densities). A fit with one of them is compared with the same model with
# the other in its place; the two have as many parameters, so the higher
# log-likelihood (equally, the lower AIC) says which spread the counts
# follow. `make calibrate` measures how often it points at handling when
# handling varies and when search does; the README quotes it.

# The comparison for `fit`, or NULL where there is none to make: lognormal
# handling (its law with cv_h would make the check minutes long), a fit
# with both spreads or a spread fixed above 0, data with no item ever
# found or every item always found, and a fit with neither (or with its
# spread estimated at 0) unless its counts vary more than its law allows
# (`overdispersed`), when both are tried. A list with the
# log-likelihoods of the fits with cv_a and with cv_h (`loglik`) and the
# kind the counts point at (`points_at`: "search" or "handling"), or NA
# where an alternative could not be fitted.
variation_comparison <- function(fit, overdispersed) {
  if (!fixed_handling(fit)) return(NULL)
  par <- row_parameters(fit, fit_rows(fit))
  spreads <- c("cv_a", "cv_h")
  has <- spreads %in% fit$free
  if (all(has)) return(NULL)
  held <- spreads[!has]
  if (any(vapply(held, function(p) any(par[[p]] != 0), logical(1)))) return(NULL)
  if (!any(has) && !overdispersed) return(NULL)
  # A spread estimated at 0 (its bound fitting as well) leaves the fit the
  # law without it, which is compared only where the counts vary more than
  # it allows (a fit of the other spread to counts that vary less, the same
  # count in every bout of a density say, can take minutes).
  at_zero <- unlist(lapply(fit$components, `[[`, "at_zero"), use.names = FALSE)
  coefs <- fit$layout$coefs
  nil <- vapply(spreads, function(p) {
    names <- coefs$name[coefs$parameter == p]
    length(names) > 0L && all(names %in% at_zero)
  }, logical(1))
  if (all(nil[has]) && !overdispersed) return(NULL)
  # Data that bound the parameters on one side only have nothing to say of
  # how the counts spread.
  if (any(vapply(fit$components, function(f) f$all_zero || f$all_found,
                 logical(1)))) {
    return(NULL)
  }
  # A law with cv_h mixes each of its tails over the factor: with hundreds
  # of encounters a bout its fit would take the check a minute or more.
  if (!has[[2L]]) {
    busy <- max(vapply(parameter_cells(fit, fit_rows(fit)), function(cell) {
      p <- cell$par
      mean_encounters(fit$process, cell$H, p$a, p$h, p$q, p$k, p$s, p$cv_a,
                      0, cell$T)
    }, numeric(1)))
    if (!is.finite(busy) || busy > most_varying_encounters) {
      return(list(loglik = c(cv_a = NA_real_, cv_h = NA_real_),
                  points_at = NA_character_, estimated = spreads[has],
                  skipped = sprintf(paste(
                    "not compared: a fit with `cv_h` at about %s encounters",
                    "a bout would take long; fit it with",
                    "fit_functional_response() to compare by AIC()."),
                    format(signif(busy, 2)))))
    }
  }
  fitted_with <- function(spread) {
    if (spread %in% fit$free) return(fit$loglik)
    other <- setdiff(spreads, spread)
    spec <- variant_spec(fit, drop = if (other %in% fit$free) other, add = spread)
    alternative <- recover_errors(
      suppressWarnings(fit_from_spec(spec, fit$call)),
      function(e) NULL)
    if (is.null(alternative)) NA_real_ else alternative$loglik
  }
  loglik <- vapply(stats::setNames(spreads, spreads), fitted_with, numeric(1))
  points_at <- if (anyNA(loglik)) NA_character_ else
    if (loglik[["cv_h"]] > loglik[["cv_a"]]) "handling" else "search"
  list(loglik = loglik, points_at = points_at, estimated = spreads[has])
}

# The most encounters a bout that the comparison fits cv_h to.
most_varying_encounters <- 150

# The spec of `fit` with parameter `drop` (if any) held at 0 and `add`
# estimated, with the model `drop` had (or the fit's default: one value,
# or one per group).
variant_spec <- function(fit, drop, add) {
  parameters <- fit$parameters
  model <- if (!is.null(drop)) parameters[drop] else
    if (!is.null(fit$groups) && all(vapply(parameters, is.null, logical(1)))) {
      list(NULL)
    } else list(~1)
  names(model) <- add
  parameters <- c(parameters[setdiff(names(parameters), drop)], model)
  free <- intersect(fit_parameters, c(setdiff(fit$free, drop), add))
  parameters <- parameters[free]
  fixed <- fit$fixed[setdiff(names(fit$fixed), add)]
  if (!is.null(drop)) fixed[[drop]] <- 0
  spec <- fit[spec_fields]
  spec$frame <- fit$data
  spec$free <- free
  spec$fixed <- fixed[intersect(fit_parameters, names(fixed))]
  spec$parameters <- parameters
  spec$models <- build_models(parameters, fit$data, fit$call)
  spec$layout <- model_layout(spec$models)
  spec$start <- fit$start[setdiff(names(fit$start), drop)]
  spec$component_labels <- component_labels(spec)
  spec
}

# The comparison in words: which spread fits better and by how much, and,
# where the counts point at a spread the fit lacks, what to try.
variation_lines <- function(comparison, digits = 3) {
  if (is.null(comparison)) return(NULL)
  if (!is.null(comparison$skipped)) {
    return(paste("Variation among bouts:", comparison$skipped))
  }
  if (is.na(comparison$points_at)) return(NULL)
  gain <- abs(comparison$loglik[["cv_h"]] - comparison$loglik[["cv_a"]])
  better <- if (comparison$points_at == "handling") "cv_h" else "cv_a"
  worse <- setdiff(c("cv_a", "cv_h"), better)
  line <- sprintf(paste0("Variation among bouts: with `%s` the log-likelihood is %s ",
                         "higher than with `%s` in its place: the counts vary as %s make them."),
                  better, format(gain, digits = digits), worse,
                  if (better == "cv_h") "handling times that vary among bouts" else
                    "attack rates that vary among bouts")
  if (!(better %in% comparison$estimated)) {
    line <- c(line, sprintf(paste0("Consider estimating `%s` (beside or in place ",
                                   "of `%s`) and comparing the fits by AIC()."),
                            better, worse))
  }
  line
}
