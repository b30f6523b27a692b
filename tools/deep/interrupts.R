# Interrupts sent to child R processes during runs that would go on for a
# long time or for ever: how fast control returns, and what is left.
source(file.path("tests", "testthat", "helper-child.R"))
ok <- TRUE
for (name in names(endless_runs)) {
  got <- interrupt_child(endless_runs[[name]])
  good <- !got$alive && identical(got$lines[["outcome"]], "interrupted") &&
    identical(got$lines[["seed moved"]], "TRUE") &&
    identical(got$lines[["next call"]], "TRUE") &&
    as.numeric(got$lines[["rss growth"]]) < 20 && got$seconds < 1
  ok <- ok && good
  cat(sprintf("interrupt %-18s returned in %.3f s, seed moved %s, next call %s, rss growth %s MB  %s\n",
              name, got$seconds, got$lines[["seed moved"]], got$lines[["next call"]],
              got$lines[["rss growth"]], if (good) "ok" else "FAILED"))
}
if (!ok) quit(status = 1L)
