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
if (!ok) quit(status = 1L)
