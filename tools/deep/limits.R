# Profile limits against refits: for the random data sets of robustness.R
# (the same draws for a seed), each finite limit of summary() inside the
# search range is refitted with its coefficient held there and the others
# fitted afresh. A profile's inner fit can only stop short of its optimum,
# so the profile deviance it reads at a limit is at least the true one: a
# refit that reads well below the critical value there means the interval
# is too narrow (one that reads above it is the refit stopping short, and
# is not counted). A limit where the profile steps past the critical value
# or meets what the data rule out (a refit just beyond it reads above the
# critical value, or is refused) is a limit too. Prints the limits that
# fail, and exits non-zero if any do.
# Usage: Rscript tools/deep/limits.R [seed] [first] [last]
if (!"zarvek" %in% loadedNamespaces()) suppressPackageStartupMessages(library(zarvek))
args <- commandArgs(trailingOnly = TRUE)
seed <- if (length(args) >= 1L) as.integer(args[1L]) else 20261217L
first <- if (length(args) >= 2L) as.integer(args[2L]) else 1L
last <- if (length(args) >= 3L) as.integer(args[3L]) else 100L
script <- file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                      value = TRUE))), "robustness.R")
for (e in parse(script)) {
  if (is.call(e) && identical(e[[1L]], as.name("<-")) &&
      identical(e[[2L]], as.name("random_data"))) eval(e)
}
set.seed(seed)
cases <- lapply(seq_len(last), function(i) random_data())
critical <- stats::qchisq(0.95, 1)
quiet <- function(expr) withCallingHandlers(expr, warning = function(w) invokeRestart("muffleWarning"))
checked <- 0L
off <- 0L
for (i in first:last) {
  case <- cases[[i]]
  fit <- tryCatch(quiet(fit_functional_response(found ~ H, case$data, T = case$T,
                                                process = case$process,
                                                estimate = case$estimate)),
                  zarvek_error = function(e) NULL)
  if (is.null(fit)) next
  tab <- quiet(summary(fit))$coefficients
  component <- fit$components[[1L]]
  # The profile deviance at value v of coefficient p, by a refit (NA where
  # the data rule it out).
  refit <- function(p, v) {
    held <- tryCatch(quiet(fit_functional_response(
      found ~ H, case$data, T = case$T, process = case$process,
      estimate = setdiff(case$estimate, p), fixed = stats::setNames(list(v), p))),
      zarvek_error = function(e) NULL)
    if (is.null(held)) NA_real_ else 2 * as.numeric(logLik(fit) - logLik(held))
  }
  for (p in rownames(tab)) {
    for (side in 3:4) {
      limit <- tab[p, side]
      if (!is.finite(limit) || limit <= 0) next
      edge <- if (side == 3) component$lower[[p]] else component$upper[[p]]
      if (abs(log(limit) - edge) < 1e-3) next
      deviance <- refit(p, limit)
      if (is.na(deviance)) next
      checked <- checked + 1L
      if (deviance < critical - 0.05) {
        beyond <- refit(p, limit * (1 + if (side == 3) -1e-4 else 1e-4))
        if (is.na(beyond) || beyond >= critical - 0.05) next
        off <- off + 1L
        cat(sprintf("data set %d (%s, %s, estimate %s): %s %s limit %.6g, refit deviance %.4f\n",
                    i, case$process, case$kind, paste(case$estimate, collapse = " "),
                    p, if (side == 3) "lower" else "upper", limit, deviance))
      }
    }
  }
}
cat(sprintf("seed %d, data sets %d-%d: %d limits refitted, %d too narrow (a refit below the critical value by more than 0.05)\n",
            seed, first, last, checked, off))
quit(status = if (off > 0L) 1L else 0L)
