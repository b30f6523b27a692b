# Independent jobs (densities, experiments, bootstrap refits) run in turn or
# through future.apply, with a progress bar.

# Refuses `parallel = TRUE` without future.apply.
check_parallel <- function(parallel, call) {
  check_flag(parallel, "parallel", call)
  if (parallel && !requireNamespace("future.apply", quietly = TRUE)) {
    abort(paste0("`parallel = TRUE` needs the future.apply package: ",
                 "install.packages(\"future.apply\")."), call)
  }
}

# one(job) for every job, in the order of `jobs`: in turn, or as futures
# (`seed` is future.apply's `future.seed`: TRUE gives each job its own
# stream, reproducible however the jobs are spread; NULL, for jobs that
# draw nothing; `chunk`, the jobs per future). With `progress`, a bar
# through progressr (cli's where installed), which reports from workers too.
run_jobs <- function(jobs, one, parallel, progress, seed = TRUE, chunk = NULL) {
  run <- function(tick) {
    each <- function(job) {
      out <- one(job)
      tick()
      out
    }
    if (parallel) {
      future.apply::future_lapply(jobs, each, future.seed = seed,
                                  future.chunk.size = chunk)
    } else {
      lapply(jobs, each)
    }
  }
  if (!(progress && requireNamespace("progressr", quietly = TRUE))) {
    return(run(function() NULL))
  }
  handlers <- if (requireNamespace("cli", quietly = TRUE)) {
    progressr::handler_cli()
  } else {
    progressr::handler_txtprogressbar()
  }
  progressr::with_progress({
    tick <- progressr::progressor(steps = length(jobs))
    run(function() tick())
  }, handlers = handlers, enable = TRUE)
}
