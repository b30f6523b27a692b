# Interrupts sent to child R processes during runs that would go on for a
# long time or for ever: the checks of the test suite, and control must come
# back within a second.
source(file.path("tests", "testthat", "helper-native.R"))
source(file.path("tests", "testthat", "helper-child.R"))
ok <- TRUE
for (name in names(endless_runs)) {
  problems <- interrupt_problems(endless_runs[[name]], max_seconds = 1)
  ok <- ok && !length(problems)
  cat(sprintf("interrupt %-18s returned in %.3f s  %s\n", name,
              attr(problems, "seconds"),
              if (length(problems)) paste("FAILED:", paste(problems, collapse = "; ")) else "ok"))
}

# Time limits and interrupts reach through the profiles of summary() and
# confint() and through the refits of a design study, which handle the
# errors of their own steps: each stops within 2 s of falling due.
suppressPackageStartupMessages(library(zarvek))
# A fit with q, cv_a and an attack rate per species, whose ten profile
# limits take about two seconds; each call gets a fresh one, so that no
# limit computed before is reused, and the calls ask for the limits at
# three levels (some six seconds), well past the time limit.
slow_fit <- function() {
  suppressWarnings(fit_functional_response(
    eaten ~ density, amphipods, T = 40, process = "depletion",
    estimate = c("a", "h", "q", "cv_a"), parameters = list(a ~ species)))
}
study <- quote(design_power(H = c(2, 4, 8, 16, 32, 64), replicates = 4, a = 0.05,
                            h = 0.5, cv_a = 0.5, T = 24, process = "depletion",
                            estimate = c("a", "h", "cv_a"), nexp = 50,
                            progress = FALSE))
slow_calls <- list(
  summary = quote({
    summary(fit)
    summary(fit, level = 0.99)
    summary(fit, level = 0.9)
  }),
  confint = quote({
    confint(fit)
    confint(fit, level = 0.99)
    confint(fit, level = 0.9)
  }),
  design_power = study)
for (name in names(slow_calls)) {
  fit <- slow_fit()
  due <- 2
  started <- proc.time()[["elapsed"]]
  outcome <- tryCatch({
    setTimeLimit(elapsed = due, transient = TRUE)
    eval(slow_calls[[name]])
    "finished"
  }, error = function(e) conditionMessage(e))
  setTimeLimit()
  late <- proc.time()[["elapsed"]] - started - due
  stopped <- grepl("time limit", outcome) && late < 2
  ok <- ok && stopped
  cat(sprintf("time limit %-14s stopped %.2f s after falling due  %s\n", name,
              late, if (stopped) "ok" else paste("FAILED:", outcome)))
}
saved <- tempfile(fileext = ".rds")
saveRDS(slow_fit(), saved)
for (name in c("summary", "design_power")) {
  code <- sprintf("fit <- readRDS('%s'); %s", saved,
                  deparse1(slow_calls[[name]], collapse = "\n"))
  got <- interrupt_child(code, settle = 1.5)
  stopped <- identical(unname(got$lines["outcome"]), "interrupted") && got$seconds < 2
  ok <- ok && stopped
  cat(sprintf("interrupt  %-14s returned in %.3f s  %s\n", name, got$seconds,
              if (stopped) "ok" else paste("FAILED:", paste(got$lines, collapse = "; "))))
}
if (!ok) quit(status = 1L)
