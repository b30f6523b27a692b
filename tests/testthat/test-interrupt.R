# Ctrl-C stops every run, also bouts that would never end, and leaves the
# session usable with the generator's state written back and the run's
# memory released.

test_that("an interrupt stops a run and leaves the session working", {
  skip_on_cran()
  skip_if_not_installed("processx")
  for (name in names(endless_runs)) {
    got <- interrupt_child(endless_runs[[name]])
    expect_false(got$alive, label = name)
    expect_identical(got$lines[["outcome"]], "interrupted", label = name)
    expect_identical(got$lines[["seed moved"]], "TRUE", label = name)
    expect_identical(got$lines[["next call"]], "TRUE", label = name)
    # The large-H run holds 200 MB of flags until it is interrupted.
    expect_lt(as.numeric(got$lines[["rss growth"]]), 20, label = name)
  }
})
