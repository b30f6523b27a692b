#' Simulate one functional-response experiment
#'
#' Draws the counts of an experiment with `replicates` bouts at each density
#' in `H`, in the shape that [fit_functional_response()] takes: through the
#' package's bout engine for the random-parasite process, through
#' [rfound()]'s simulation for the others.
#'
#' @inheritParams simulate_bouts
#' @inheritParams fit_functional_response
#' @inheritParams expected_encounters
#' @param H Densities of the experiment: whole numbers, each at least 1.
#' @param replicates Bouts at each density: one whole number for all, or
#'   one per density.
#' @param T Duration of every bout: a single positive, finite number.
#' @return A data frame with one row per bout and columns `H` and `found`,
#'   the densities in the order given.
#' @seealso [design_power()], which simulates and fits many such
#'   experiments.
#' @export
#' @examples
#' set.seed(1)
#' trial <- simulate_experiment(H = c(2, 5, 10, 20, 40, 80), replicates = 10,
#'                              a = 0.05, h = 0.5, T = 24)
#' fit_functional_response(found ~ H, trial, T = 24)
simulate_experiment <- function(H, replicates, a, h, q = 1, k = 1, s = 0,
                                cv_a = 0, cv_h = 0, T, process = "parasite") {
  call <- sys.call()
  require_T(missing(T), call)
  process <- as_process(process, call)
  design <- check_design(H, replicates, call)
  check_param(T, "T", call, rule = finite_duration)
  args <- model_args(design$H[1L], a, h, q, k, s, T, 1L, FALSE, call)
  args$cv_a <- check_param(cv_a, "cv_a", call)
  args$cv_h <- check_param(cv_h, "cv_h", call)
  check_handling(args$h, args$s, call, args$cv_h)
  draw_experiment(design, args, process)
}

# The densities and replicates of a design, checked and recycled.
check_design <- function(H, replicates, call) {
  H <- check_counts(H, "H", call)
  replicates <- check_counts(replicates, "replicates", call)
  if (!(length(replicates) %in% c(1L, length(H)))) {
    abort(sprintf("`replicates` must be one number or one per density (%d), not %d.",
                  length(H), length(replicates)), call)
  }
  list(H = H, replicates = rep_len(replicates, length(H)))
}

# One experiment of a checked design, from checked model arguments.
draw_experiment <- function(design, args, process) {
  found <- lapply(seq_along(design$H), function(i) {
    simulate_counts(process, design$H[i], args$a, args$h, args$q, args$k,
                    args$s, args$cv_a, args$cv_h, args$T,
                    design$replicates[i])
  })
  data.frame(H = rep(design$H, design$replicates), found = unlist(found))
}

#' Precision and power of a functional-response experiment before it is run
#'
#' Simulates `nexp` experiments of a planned design from assumed true
#' parameters, fits each as [fit_functional_response()] would, and reports
#' how well the design estimates each parameter and how often it would
#' detect a density-dependent attack rate (`q` other than 1).
#'
#' @inheritParams simulate_experiment
#' @param process The experiment simulated and fitted (see [process]).
#' @param replicates Bouts at each density. A vector compares several
#'   designs, one per element (the same number at every density); a list
#'   compares designs whose elements may give one number per density.
#' @param T Duration of the bouts; a vector compares designs of several
#'   durations. With several `replicates` and several `T`, every
#'   combination is a design.
#' @param a,h,q,k,s,cv_a,cv_h The true parameters the experiments are
#'   simulated from (`s = 0`: fixed handling; `cv_a = 0`: every bout
#'   searches at the same rate; `cv_h = 0`: every bout handles in `h`).
#' @param estimate,fixed The parameters each fit estimates, and values for
#'   the others, as in [fit_functional_response()].
#' @param nexp Number of simulated experiments per design, at least 2.
#' @param level Confidence level of the profile intervals.
#' @param parallel If `TRUE`, the experiments go in chunks to the workers of
#'   the current [future::plan()] through future.apply, each with its own
#'   random-number stream derived from the current seed (`future.seed =
#'   TRUE`): one seed then gives the same table whatever the plan and the
#'   number of workers, though not the same table as `parallel = FALSE`.
#' @param progress Report progress, also from parallel workers, through the
#'   progressr package (with a cli bar where cli is installed).
#'
#' @return A data frame of class `zarvek_design`, one row per design, with
#'   the design's `replicates` (their total over densities where they
#'   differ), `T` and number of observations `n`; for each estimated
#'   parameter `p`: `bias_p` and `rmse_p` of the estimates, `coverage_p`,
#'   the share of profile intervals that hold the true value, and
#'   `width_p`, their median width; `converged`, the share of fits that
#'   converged; and, when the true `q` is not 1 or `q` is estimated,
#'   `power_q`, the share of experiments in which the likelihood-ratio test
#'   rejects `q = 1` at the 5% level (its power, or its size when the true
#'   `q` is 1). The Monte Carlo standard error of every figure is in the
#'   attribute `"mcse"`, a data frame of the same shape; [print()] shows
#'   them beside the figures. The figures are over the experiments whose
#'   fits converged.
#'
#' @details Each experiment costs one fit and its profile intervals, plus,
#'   for `power_q`, the fits with `q` free and with `q = 1`: a few hundred
#'   experiments take a minute or more per design, which `parallel = TRUE`
#'   spreads over the workers of [future::plan()]. Estimating `s` (leaving
#'   it out of `fixed`) costs far more, some tens of seconds per
#'   experiment, since every likelihood evaluation then builds the law of
#'   the sums of handling times.
#'
#'   A study that outgrows one machine runs on a cluster with nothing in the
#'   package changed: choose a future backend whose workers are there, such
#'   as `future::plan(future.batchtools::batchtools_slurm)` for a job
#'   scheduler, or `future::plan(cluster, workers = c("node1", "node2"))`
#'   for machines reached over ssh, and call `design_power(...,
#'   parallel = TRUE)` as before. The experiments go out in chunks, about
#'   four per worker.
#'
#'   An interrupt (Ctrl-C) stops a sequential run between fits; in a
#'   parallel run it returns control at once, while the workers finish the
#'   chunk in hand.
#'
#' @seealso [simulate_experiment()], [fit_functional_response()],
#'   [plot.zarvek_design()].
#' @export
#' @examples
#' \donttest{
#' set.seed(1)
#' # Is 4 or 12 replicates per density enough to see q = 1.5?
#' design <- design_power(H = c(2, 5, 10, 20, 40, 80), replicates = c(4, 12),
#'                        a = 0.01, h = 0.5, q = 1.5, T = 24,
#'                        estimate = c("a", "h", "q"), nexp = 20,
#'                        progress = FALSE)
#' design
#' plot(design, what = "power")
#' }
design_power <- function(H, replicates, a, h, q = 1, k = 1, s = 0, cv_a = 0,
                         cv_h = 0, T,
                         process = "parasite", estimate = c("a", "h"),
                         fixed = list(), nexp = 500,
                         level = 0.95,
                         parallel = FALSE, progress = interactive()) {
  call <- sys.call()
  require_T(missing(T), call)
  study <- design_study(H, replicates, a, h, q, k, s, cv_a, T, process,
                        estimate, fixed, nexp, level, call, cv_h)
  check_parallel(parallel, call)
  check_flag(progress, "progress", call)
  jobs <- seq_len(study$njobs)
  # About four futures per worker: few enough to keep their cost small,
  # enough to even out experiments that take longer.
  chunk <- if (parallel) {
    max(1L, ceiling(length(jobs) / (4L * max(1L, future::nbrOfWorkers()))))
  }
  results <- run_jobs(jobs, study$run, parallel, progress, chunk = chunk)
  study$finish(results)
}

# A design study taken apart: its checked settings, `njobs` experiments to
# simulate and fit, `run(j)` for the j-th of them and `finish(results)` for
# the table. Run in order from one seed, the jobs make the same draws
# however they are batched, so the app's stoppable runs give design_power()'s
# answer.
design_study <- function(H, replicates, a, h, q, k, s, cv_a, T, process,
                         estimate, fixed, nexp, level, call, cv_h = 0) {
  process <- as_process(process, call)
  designs <- design_table(H, replicates, T, call)
  truth <- check_params(list(a = a, h = h, q = q, k = k, s = s, cv_a = cv_a,
                             cv_h = cv_h), call)
  check_handling(truth$h, truth$s, call, truth$cv_h)
  settings <- check_estimate(estimate, fixed, call)
  free <- settings$free
  nexp <- check_count(nexp, "nexp", call, min = 2)
  level <- check_level(level, call)
  test_q <- truth$q != 1 || "q" %in% free
  # Each design's fits are set up once (frame, models, checks) and then
  # refitted to each simulated experiment's counts.
  kept <- function(drop) {
    settings$fixed[setdiff(names(settings$fixed), c(free, drop))]
  }
  for (i in seq_along(designs)) {
    d <- designs[[i]]
    template <- data.frame(H = rep(d$H, d$replicates), found = 0L)
    setup <- function(estimate, fixed) {
      fit_spec(found ~ H, template, d$T, process, estimate, fixed, NULL, NULL,
               fit_control(), stats::na.omit, call)
    }
    designs[[i]]$spec <- setup(free, kept(character(0)))
    if (test_q) {
      designs[[i]]$spec_q1 <- setup(setdiff(free, "q"), c(kept("q"), list(q = 1)))
      designs[[i]]$spec_q <- setup(union(free, "q"), kept("q"))
    }
  }
  # Every experiment of every design is one job, so that workers stay busy
  # across designs.
  jobs <- rep(seq_along(designs), each = nexp)
  list(
    njobs = length(jobs), nexp = nexp,
    run = function(j) {
      design_experiment(designs[[jobs[j]]], process, truth, free, level, test_q)
    },
    # The results of the first jobs, all of them or (a stopped run) some:
    # the designs with at least two experiments done are summarised.
    finish = function(results) {
      done <- jobs[seq_along(results)]
      have <- which(tabulate(done, length(designs)) >= 2L)
      if (!length(have)) return(NULL)
      out <- summarise_designs(designs[have], split(results, done)[as.character(have)],
                               truth, free, test_q)
      attr(out, "process") <- process
      out
    }
  )
}

# Each design of a study: densities, replicates per density and duration.
design_table <- function(H, replicates, T, call) {
  H <- check_counts(H, "H", call)
  reps <- if (is.list(replicates)) replicates else as.list(replicates)
  if (!length(reps)) abort("`replicates` must not be empty.", call)
  reps <- lapply(reps, function(r) check_design(H, r, call)$replicates)
  if (!is.numeric(T) || !length(T)) {
    abort(sprintf("`T` must be a numeric vector, not %s.", describe(T)), call)
  }
  for (t in T) check_param(t, "T", call, rule = finite_duration)
  grid <- expand.grid(r = seq_along(reps), t = seq_along(T))
  lapply(seq_len(nrow(grid)), function(i) {
    list(H = H, replicates = reps[[grid$r[i]]], T = as.double(T[grid$t[i]]))
  })
}

# Simulates and fits one experiment: the estimates, the profile interval of
# each free parameter, whether the fit converged, and the p-value of the
# likelihood-ratio test of q = 1 (NA when not asked for).
design_experiment <- function(design, process, truth, free, level, test_q) {
  args <- list(H = design$H[1L], a = truth$a, h = truth$h, q = truth$q,
               k = truth$k, s = truth$s, cv_a = truth$cv_a,
               cv_h = truth$cv_h, T = design$T,
               nsim = 1L,
               stop_when_all_found = FALSE)
  data <- draw_experiment(design, args, process)
  failed <- c(stats::setNames(rep(NA_real_, 3L * length(free)),
                              c(free, paste0("lower_", free), paste0("upper_", free))),
              converged = 0, p_q = NA)
  fit_to <- function(spec) {
    if (is.null(spec)) return(NULL)
    spec$frame$found <- as.integer(data$found)
    recover_errors(suppressWarnings(fit_from_spec(spec, quote(design_power()))),
                   function(e) NULL)
  }
  fit <- fit_to(design$spec)
  if (is.null(fit)) return(failed)
  ci <- recover_errors(suppressWarnings(confint(fit, level = level)),
                       function(e) NULL)
  if (is.null(ci)) return(failed)
  converged <- all(vapply(fit$optim, `[[`, integer(1), "convergence") == 0L)
  p_q <- NA_real_
  if (test_q) {
    type2 <- if ("q" %in% free) fit_to(design$spec_q1) else fit
    free_q <- if ("q" %in% free) fit else fit_to(design$spec_q)
    if (!is.null(type2) && !is.null(free_q)) {
      p_q <- stats::pchisq(max(0, 2 * (free_q$loglik - type2$loglik)), 1,
                           lower.tail = FALSE)
    }
  }
  c(stats::setNames(coef(fit), free),
    stats::setNames(ci[, 1L], paste0("lower_", free)),
    stats::setNames(ci[, 2L], paste0("upper_", free)),
    converged = as.numeric(converged), p_q = p_q)
}

# The design table and its Monte Carlo standard errors from the results of
# each design's experiments.
summarise_designs <- function(designs, results, truth, free, test_q) {
  rows <- lapply(seq_along(designs), function(i) {
    r <- do.call(rbind, results[[i]])
    ok <- r[, "converged"] == 1
    used <- r[ok, , drop = FALSE]
    n <- sum(ok)
    share <- function(x) c(mean(x), sqrt(mean(x) * (1 - mean(x)) / length(x)))
    figures <- list(converged = share(ok))
    for (p in free) {
      error <- used[, p] - truth[[p]]
      rmse <- sqrt(mean(error^2))
      width <- used[, paste0("upper_", p)] - used[, paste0("lower_", p)]
      covers <- used[, paste0("lower_", p)] <= truth[[p]] &
        truth[[p]] <= used[, paste0("upper_", p)]
      figures[[paste0("bias_", p)]] <- c(mean(error), stats::sd(error) / sqrt(n))
      figures[[paste0("rmse_", p)]] <- c(rmse, stats::sd(error^2) / (2 * rmse * sqrt(n)))
      figures[[paste0("coverage_", p)]] <- share(covers)
      # The standard error of a median, as for a normal sample.
      figures[[paste0("width_", p)]] <- c(stats::median(width),
                                          1.2533 * stats::sd(width) / sqrt(n))
    }
    if (test_q) {
      tested <- used[!is.na(used[, "p_q"]), "p_q"]
      figures$power_q <- share(tested < 0.05)
    }
    order <- c(grep("^(bias|rmse|coverage|width)_", names(figures), value = TRUE),
               "converged", if (test_q) "power_q")
    d <- designs[[i]]
    setting <- data.frame(
      replicates = if (length(unique(d$replicates)) == 1L) d$replicates[1L] else
        sum(d$replicates),
      T = d$T, n = sum(d$replicates))
    list(value = cbind(setting, as.data.frame(lapply(figures[order], `[`, 1L))),
         mcse = cbind(setting, as.data.frame(lapply(figures[order], `[`, 2L))))
  })
  out <- do.call(rbind, lapply(rows, `[[`, "value"))
  attr(out, "mcse") <- do.call(rbind, lapply(rows, `[[`, "mcse"))
  attr(out, "truth") <- truth
  attr(out, "densities") <- designs[[1L]]$H
  attr(out, "nexp") <- length(results[[1L]])
  class(out) <- c("zarvek_design", "data.frame")
  out
}

#' @export
print.zarvek_design <- function(x, digits = 3, ...) {
  truth <- attr(x, "truth")
  cat(sprintf("<zarvek design study: %d design%s, %d experiments each>\n",
              nrow(x), if (nrow(x) == 1L) "" else "s", attr(x, "nexp")))
  cat("Densities:", paste(attr(x, "densities"), collapse = ", "), "\n")
  if (!is.null(attr(x, "process"))) cat("Process:", attr(x, "process")$label, "\n")
  cat("True parameters:", fixed_text(truth), "\n")
  mcse <- attr(x, "mcse")
  setting <- c("replicates", "T", "n")
  shown <- as.data.frame(unclass(x))[setting]
  for (col in setdiff(names(x), setting)) {
    shown[[col]] <- sprintf("%s (%s)", format(signif(x[[col]], digits)),
                            format(signif(mcse[[col]], 2)))
  }
  print(shown, row.names = FALSE)
  cat("(Monte Carlo standard errors in brackets)\n")
  invisible(x)
}

#' Plot the precision or power of experimental designs
#'
#' @param x A `zarvek_design` table from [design_power()].
#' @param what `"power"` (of the test of `q = 1`; the default when the study
#'   tested it), `"width"` (median width of the profile intervals; the
#'   default otherwise), `"rmse"`, `"coverage"` or `"bias"`.
#' @param parameter For every `what` but `"power"`, the parameter to show.
#' @param col Colour of the points and lines.
#' @param ... Further graphical parameters for [graphics::plot()].
#' @return `x`, invisibly.
#' @details The figures are plotted against the design variable that
#'   varies (replicates per density, or the bout duration `T`), with bars of
#'   two Monte Carlo standard errors.
#' @export
plot.zarvek_design <- function(x, what = c("power", "width", "rmse",
                                           "coverage", "bias"),
                               parameter = "a", col = "steelblue4", ...) {
  call <- sys.call()
  # A study that did not test q shows the width of the intervals instead.
  if (missing(what) && !"power_q" %in% names(x)) what <- "width"
  what <- match.arg(what)
  column <- if (what == "power") "power_q" else paste0(what, "_", parameter)
  if (what == "power" && !column %in% names(x)) {
    abort(paste("the design study did not test q = 1 (q was 1 and not",
                "estimated): plot `what = \"width\"`, or run design_power()",
                "with q estimated or a true q other than 1."), call)
  }
  if (!column %in% names(x)) {
    abort(sprintf("the design table has no column `%s`.", column), call)
  }
  along <- if (length(unique(x$T)) > 1L && length(unique(x$replicates)) == 1L) "T" else
    "replicates"
  xs <- x[[along]]
  y <- x[[column]]
  se <- attr(x, "mcse")[[column]]
  ylab <- switch(what, power = "Power of the test of q = 1",
                 width = paste("Median interval width of", parameter),
                 rmse = paste("RMSE of", parameter),
                 coverage = paste("Coverage of the interval for", parameter),
                 bias = paste("Bias of", parameter))
  xlab <- if (along == "T") "Bout duration (T)" else "Replicates per density"
  graphics::plot(xs, y, type = "b", pch = 19, col = col, xlab = xlab,
                 ylab = ylab,
                 ylim = range(y - 2 * se, y + 2 * se,
                              if (what %in% c("power", "coverage")) c(0, 1),
                              na.rm = TRUE), ...)
  spread <- which(se > 0)
  graphics::arrows(xs[spread], (y - 2 * se)[spread], xs[spread],
                   (y + 2 * se)[spread], angle = 90, code = 3, length = 0.04,
                   col = col)
  if (what == "coverage") {
    graphics::abline(h = 0.95, lty = 2, col = "grey40")
  }
  invisible(x)
}
