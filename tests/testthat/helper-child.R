# Lines of a child's script that print "next call: TRUE" when a call made
# after whatever went before is reproducible from its seed.
next_call_works <- c(
  "set.seed(3); a <- simulate_bouts(20, 0.5, 0.1, T = 5, nsim = 50)",
  "set.seed(3); b <- zarvek:::engine(20L, 0.5, 0.1, 1, 1, 0, 5, 50L, FALSE)",
  "cat('next call:', identical(a, b) && length(a) == 50L, '\\n')"
)

# Runs `code` in a child R process with zarvek loaded, sends it SIGINT once it
# is inside the call, and returns what the child printed afterwards: the
# outcome, whether the generator's state moved, whether the next call works
# and the process's resident memory before and after (in MB). `seconds` is
# the time from the signal to the child's report of the outcome.
interrupt_child <- function(code, settle = 0.5, timeout = 20) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "library(zarvek)",
    sprintf("source('%s')", native_helper()),
    "rss <- function() process_memory('VmRSS')",
    "invisible(gc()); rss_before <- rss()",
    "set.seed(1); before <- .Random.seed",
    "cat('ready\\n')",
    sprintf("r <- tryCatch({ %s; 'finished' }, interrupt = function(e) 'interrupted')", code),
    "cat('outcome:', r, '\\n')",
    "cat('seed moved:', !identical(before, .Random.seed), '\\n')",
    next_call_works,
    "invisible(gc()); cat('rss growth:', rss() - rss_before, '\\n')"
  ), script)
  child <- processx::process$new(
    file.path(R.home("bin"), "Rscript"), script, stdout = "|", stderr = "|",
    env = c("current", R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  )
  on.exit(child$kill(), add = TRUE)
  child$poll_io(timeout * 1000)
  ready <- child$read_output_lines()
  if (!identical(ready, "ready")) {
    stop("child did not start: ", paste(c(ready, child$read_error_lines()), collapse = "\n"))
  }
  Sys.sleep(settle)
  sent <- Sys.time()
  child$interrupt()
  out <- character()
  while (!any(startsWith(out, "outcome")) && child$is_alive() &&
         Sys.time() - sent < timeout) {
    child$poll_io(100)
    out <- c(out, child$read_output_lines())
  }
  seconds <- as.double(Sys.time() - sent, units = "secs")
  child$wait(timeout * 1000)
  out <- c(out, child$read_all_output_lines())
  fields <- trimws(sub("^[^:]*: *", "", out))
  names(fields) <- sub(":.*$", "", out)
  list(lines = fields, alive = child$is_alive(), seconds = seconds)
}

# Bouts that run until interrupted, one entry per way of getting stuck.
endless_runs <- c(
  long_run = "simulate_bouts(20, 0.5, 0.1, T = 24, nsim = 1e7, progress = FALSE)",
  long_count = "count_encounters(20, 0.5, 0.1, T = 24, nsim = 1e7)",
  endless_bout = ".Call('_zarvek_motor_tamsel_cpp', 20L, 0.5, 0.1, 1, 1, 0, Inf, 1L, FALSE, PACKAGE = 'zarvek')",
  endless_count = ".Call('_zarvek_contar_vueltas_cpp', 20L, 0.5, 0.1, 1, 1, 0, Inf, 1L, FALSE, Inf, PACKAGE = 'zarvek')",
  clock_stuck_scale = "simulate_bouts(20, a = 1e300, h = 0, k = 1e300, T = 1, nsim = 1)",
  clock_stuck_shape = "simulate_bouts(20, a = 1, h = 0, k = 1e-300, T = 1, nsim = 1)",
  endless_large_H = ".Call('_zarvek_motor_tamsel_cpp', 200000000L, 1, 0.1, 0, 1, 0, Inf, 1L, FALSE, PACKAGE = 'zarvek')"
)

# What went wrong when `run` was interrupted in a child (character(0) if
# nothing did): the child must have stopped the run and survived it, with the
# generator's state written back, the next call reproducible from its seed,
# the run's memory released and, if `max_seconds` is given, promptly. The
# attribute "seconds" holds the time it took to stop.
interrupt_problems <- function(run, max_seconds = Inf) {
  got <- interrupt_child(run)
  field <- function(name) if (name %in% names(got$lines)) got$lines[[name]] else "missing"
  problems <- c(
    character(0),
    if (got$alive) "the child did not finish",
    if (field("outcome") != "interrupted") paste("outcome:", field("outcome")),
    if (field("seed moved") != "TRUE") "the generator's state was not written back",
    if (field("next call") != "TRUE") "the next call was not reproducible",
    # A large-H run holds 200 MB of flags until it is interrupted.
    if (!isTRUE(as.numeric(field("rss growth")) < 20))
      paste("resident memory grew by", field("rss growth"), "MB"),
    if (got$seconds > max_seconds) sprintf("took %.3f s to stop", got$seconds)
  )
  structure(problems, seconds = got$seconds)
}
