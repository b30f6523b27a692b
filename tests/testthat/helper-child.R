# Runs `code` in a child R process with zarvek loaded, sends it SIGINT once it
# is inside the call, and returns what the child printed after the call, with
# the time from the signal to the child's exit.
interrupt_child <- function(code, settle = 0.5, timeout = 20) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "library(zarvek)",
    "set.seed(1); before <- .Random.seed",
    "cat('ready\\n')",
    sprintf("r <- tryCatch({ %s; 'finished' }, interrupt = function(e) 'interrupted')", code),
    "cat('outcome:', r, '\\n')",
    "cat('seed moved:', !identical(before, .Random.seed), '\\n')",
    "set.seed(3); a <- motor_tamsel(20, 0.5, 0.1, T = 5, nsim = 50)",
    "set.seed(3); b <- zarvek:::engine(20L, 0.5, 0.1, 1, 1, 0, 5, 50L, FALSE)",
    "cat('next call:', identical(a, b) && length(a) == 50L, '\\n')"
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
  child$wait(timeout * 1000)
  elapsed <- as.double(Sys.time() - sent, units = "secs")
  out <- child$read_all_output_lines()
  fields <- sub("^[^:]*: *", "", out)
  names(fields) <- sub(":.*$", "", out)
  list(lines = trimws(fields), alive = child$is_alive(), seconds = elapsed)
}
