# The explorer's long work runs in R processes of their own (callr's
# r_session), one for each tab of each browser session: the app's own
# process, and with it every other tab and every other person's session,
# goes on answering. A task shows its state (what it is doing and the
# seconds gone), has a Stop button, and is interrupted when it passes its
# time budget; what it had finished by then is kept for the page.

# Refuses the app where its worker processes cannot be started.
check_explore_workers <- function(call) {
  if (!requireNamespace("callr", quietly = TRUE)) {
    abort(paste0("the explorer runs its computations in worker processes, ",
                 "which need the callr package: install.packages(\"callr\")."),
          call)
  }
}

# A task of one tab. `budget` is in seconds. start(fun, args, doing) runs
# fun(args..., partial = <file>) in the worker, where `fun` names a function
# of this package that returns explore_try()'s list and may leave what it has
# done so far in the file (see explore_partial()); `doing` is the words the
# page shows while it runs. The state says "idle", "running", "done",
# "stopped" or "failed", with the value, error, warnings, a note, the
# partial result of a stopped run, and the progress its worker reported;
# stop(note) ends a run, keeping what it finished, and reset() forgets it.
explore_task <- function(session, budget) {
  state <- shiny::reactiveValues(status = "idle", doing = "", seconds = 0,
                                 progress = NULL, value = NULL, error = NULL,
                                 warnings = character(0), note = NULL,
                                 partial = NULL, runs = 0L)
  job <- new.env(parent = emptyenv())
  now <- function() proc.time()[["elapsed"]]
  worker <- function() {
    if (is.null(job$worker) || !job$worker$is_alive()) {
      job$worker <- callr::r_session$new(
        options = callr::r_session_options(libpath = .libPaths()),
        wait = FALSE)
    }
    job$worker
  }
  # Ends what the worker is doing: an interrupt, which R code hears within
  # a fraction of a second; a worker that does not answer within two is
  # ended and replaced at the next task.
  interrupt <- function() {
    w <- job$worker
    if (is.null(w) || !w$is_alive() || !identical(w$get_state(), "busy")) return()
    w$interrupt()
    if (identical(w$poll_process(2000), "ready")) {
      try(w$read(), silent = TRUE)
    } else {
      w$kill()
      job$worker <- NULL
    }
  }
  partial_value <- function() {
    file <- job$partial
    if (is.null(file) || !file.exists(file)) return(NULL)
    tryCatch(readRDS(file), error = function(e) NULL)
  }
  start <- function(fun, args, doing) {
    if (identical(shiny::isolate(state$status), "running")) interrupt()
    job$partial <- tempfile("zarvek-partial", fileext = ".rds")
    job$call <- list(fun = fun, args = c(args, list(partial = job$partial)),
                     sent = FALSE)
    job$started <- now()
    state$status <- "running"
    state$doing <- doing
    state$seconds <- 0
    state$progress <- NULL
    state$value <- NULL
    state$error <- NULL
    state$warnings <- character(0)
    state$note <- NULL
    state$partial <- NULL
  }
  halt <- function(note) {
    if (!identical(shiny::isolate(state$status), "running")) return()
    interrupt()
    state$partial <- partial_value()
    state$note <- note
    state$status <- "stopped"
    job$call <- NULL
  }
  shiny::observe({
    if (!identical(state$status, "running")) return()
    shiny::invalidateLater(200)
    shiny::isolate({
      if (job$call$sent && !job$worker$is_alive()) {
        state$error <- "the worker process ended unexpectedly."
        state$status <- "failed"
        job$call <- NULL
        return()
      }
      w <- worker()
      elapsed <- now() - job$started
      state$seconds <- elapsed
      progress <- paste0(job$partial, ".txt")
      if (file.exists(progress)) {
        state$progress <- tryCatch(readLines(progress, warn = FALSE)[1L],
                                   error = function(e) NULL)
      }
      if (identical(w$get_state(), "starting")) {
        if (identical(w$poll_process(0), "ready")) w$read()
      } else if (!job$call$sent) {
        # The worker loads this package and calls its function by name
        # (callr sends functions without their environments).
        w$call(function(fun, args) {
          do.call(utils::getFromNamespace(fun, "zarvek"), args)
        }, list(fun = job$call$fun, args = job$call$args))
        job$call$sent <- TRUE
      } else if (identical(w$poll_process(0), "ready")) {
        out <- w$read()
        job$call <- NULL
        if (!is.null(out$error)) {
          parent <- out$error$parent
          state$error <- conditionMessage(if (is.null(parent)) out$error else parent)
          state$status <- "failed"
        } else {
          state$value <- out$result$value
          state$error <- out$result$error
          state$warnings <- out$result$warnings
          state$status <- if (is.null(out$result$error)) "done" else "failed"
          state$runs <- state$runs + 1L
        }
      } else if (elapsed > budget) {
        halt(sprintf("Stopped at the time budget of %s seconds.",
                     format(budget)))
      }
    })
  })
  session$onSessionEnded(function() {
    if (!is.null(job$worker)) try(job$worker$kill(), silent = TRUE)
  })
  # Forgets the last run: stopped if running, nothing kept.
  reset <- function() {
    halt(NULL)
    state$status <- "idle"
    state$value <- state$error <- state$note <- state$partial <- NULL
    state$warnings <- character(0)
  }
  list(state = state, start = start, reset = reset,
       stop = function(note = "Stopped.") halt(note))
}

# What a task has done so far, for the page if it is stopped: `value` in
# the task's file, and words on its progress beside it.
explore_partial <- function(partial, value = NULL, progress = NULL) {
  if (is.null(partial)) return(invisible())
  if (!is.null(value)) saveRDS(value, partial)
  if (!is.null(progress)) writeLines(progress, paste0(partial, ".txt"))
  invisible()
}

# A task's place on the page: what it is doing, the seconds gone and a
# Stop button while it runs.
explore_task_status <- function(output, id, task, stop_id) {
  output[[id]] <- shiny::renderUI({
    if (!identical(task$state$status, "running")) return(NULL)
    # Stop comes first, so that it stays where it is as the words on the
    # progress grow (a click aimed at a button that moved is lost).
    shiny::div(class = "zarvek-busy", role = "status",
               shiny::actionButton(stop_id, "Stop", class = "btn-sm btn-warning"),
               shiny::span(class = "zarvek-busy-text",
                           shiny::textOutput(paste0(id, "_text"), inline = TRUE)))
  })
  output[[paste0(id, "_text")]] <- shiny::renderText({
    s <- task$state
    paste0(s$doing, if (!is.null(s$progress)) paste0(" (", s$progress, ")"),
           sprintf(": %.0f s", s$seconds))
  })
}

# ---- The work, as the workers run it --------------------------------------

model_task <- function(process, par, range, at, partial = NULL) {
  explore_try(model_view(process, par, range, at, on_block = function(curve) {
    explore_partial(partial, curve, sprintf("up to H = %d", max(curve$H)))
  }))
}

# A fit as its code says, then its summary (the profile intervals), its
# check and the curves of its plot, each stage left for the page as it is
# done.
fit_task <- function(code, data, partial = NULL) {
  explore_try({
    fit <- fit_from_code(code, data)
    explore_partial(partial, list(fit = fit), "profile intervals")
    summary <- summary(fit)
    explore_partial(partial, list(fit = fit, summary = summary), "check")
    check <- check_fit(fit, seed = 1)
    explore_partial(partial, list(fit = fit, summary = summary, check = check),
                    "plot")
    # The plot's curves are kept in the fit, so drawing it on the page
    # computes nothing.
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off(), add = TRUE)
    plot(fit)
    list(fit = fit, summary = summary, check = check)
  })
}

report_task <- function(code, data, partial = NULL) {
  explore_try({
    file <- tempfile("zarvek-fit", fileext = ".html")
    fit_report(code, data, file)
    file
  })
}

# The experiments of a design study in order from its seed, as
# design_power() runs them, each kept as it is done.
design_task <- function(settings, partial = NULL) {
  explore_try({
    # As the code shown runs it: the seed first, then design_power().
    set.seed(settings$seed)
    study <- design_settings_study(settings)
    results <- vector("list", study$njobs)
    for (j in seq_len(study$njobs)) {
      results[[j]] <- study$run(j)
      explore_partial(partial, results[seq_len(j)],
                      sprintf("%d of %d experiments", j, study$njobs))
    }
    study$finish(results)
  })
}
