# Profile limits against refits: for the random data sets of robustness.R
# (the same draws for a seed), each finite limit of summary() is refitted
# with its coefficient held there and the others fitted afresh; the
# deviance of that refit should be the critical value. Prints the limits
# whose refit is more than 0.05 away from it (a refit can also stop short,
# so a few may be the refit's fault), and exits non-zero if any are.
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
  for (p in rownames(tab)) {
    for (side in 3:4) {
      limit <- tab[p, side]
      if (!is.finite(limit) || limit <= 0) next
      held <- tryCatch(quiet(fit_functional_response(
        found ~ H, case$data, T = case$T, process = case$process,
        estimate = setdiff(case$estimate, p), fixed = stats::setNames(list(limit), p))),
        zarvek_error = function(e) NULL)
      if (is.null(held)) next
      checked <- checked + 1L
      deviance <- 2 * as.numeric(logLik(fit) - logLik(held))
      if (abs(deviance - critical) > 0.05) {
        off <- off + 1L
        cat(sprintf("data set %d (%s, %s, estimate %s): %s %s limit %.6g, refit deviance %.4f\n",
                    i, case$process, case$kind, paste(case$estimate, collapse = " "),
                    p, if (side == 3) "lower" else "upper", limit, deviance))
      }
    }
  }
}
cat(sprintf("seed %d, data sets %d-%d: %d limits refitted, %d off by more than 0.05\n",
            seed, first, last, checked, off))
quit(status = if (off > 0L) 1L else 0L)
