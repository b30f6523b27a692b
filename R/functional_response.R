#' Simulate a functional response over prey densities
#'
#' Runs [simulate_bouts()] at each density in `H` and summarises the items
#' found per bout, next to the exact expectation where theory gives one.
#'
#' @inheritParams simulate_bouts
#' @inheritParams expected_encounters
#' @param process The experiment simulated (see [process]). The
#'   random-parasite process runs through the native engine; the others
#'   through [rfound()]'s simulation, where `stop_when_all_found` does not
#'   apply.
#' @param H Prey densities: a vector of whole numbers, each at least 1.
#' @param parallel If `TRUE`, spread the densities over the workers of the
#'   current [future::plan()] with the future.apply package. Each density
#'   then gets its own parallel-safe random number stream derived from the
#'   current seed (`future.seed = TRUE`), so one seed gives the same table
#'   whatever the plan and the number of workers, though not the same table
#'   as `parallel = FALSE`.
#' @param progress Report progress over the densities, also from parallel
#'   workers, through the progressr package (with a cli bar where cli is
#'   installed).
#'
#' @param keep_bouts If `TRUE`, also keep every simulated bout, as a long
#'   data frame in the attribute `"bouts"` (columns `H`, `bout`, `found`),
#'   for analyses of one's own.
#'
#' @return A data frame of class `zarvek_fr` with one row per density and
#'   columns `H`; `mean` and `sd` of the items found per bout and `se`, the
#'   Monte Carlo standard error of the mean (`sd / sqrt(nsim)`); their
#'   quantiles `q05`, `q50` and `q95`; `proportion`, the mean share of the
#'   `H` items found (`mean / H`), the usual scale on which type II and
#'   type III responses differ; and `expected`, the exact mean from
#'   [expected_found()] (for fixed or lognormal handling) when `T` is finite,
#'   `NA` otherwise. Stopping once every item is found never changes how
#'   many were found, so `expected` holds with `stop_when_all_found = TRUE`
#'   too. The model parameters are kept in the attribute `"parameters"`. It
#'   has [print()] and [plot()] methods, and an `autoplot()` method when
#'   ggplot2 is installed.
#'
#' @details With `parallel = FALSE` the densities are simulated in order
#'   from R's generator, so `set.seed()` reproduces the table exactly.
#'
#' @seealso [plot.zarvek_fr()], [expected_found()].
#' @export
#' @examples
#' set.seed(1)
#' fr <- functional_response(H = c(2, 5, 10, 20, 40, 80), a = 0.05, h = 0.5,
#'                           T = 24, nsim = 200)
#' fr
#' plot(fr)
#' plot(fr, type = "proportion", log = "x")
#'
#' \donttest{
#' # The same sweep spread over two local worker processes
#' if (requireNamespace("future.apply", quietly = TRUE)) {
#'   future::plan("multisession", workers = 2)
#'   set.seed(1)
#'   functional_response(H = c(2, 5, 10, 20, 40, 80), a = 0.05, h = 0.5,
#'                       T = 24, nsim = 200, parallel = TRUE)
#'   future::plan("sequential")
#' }
#' }
functional_response <- function(H, a, h, q = 1, k = 1, s = 0, cv_a = 0,
                                cv_h = 0, T,
                                nsim = 1000L,
                                process = "parasite",
                                stop_when_all_found = FALSE, parallel = FALSE,
                                 progress = interactive(), keep_bouts = FALSE) {
  call <- sys.call()
  require_T(missing(T), call)
  H <- check_counts(H, "H", call)
  process <- as_process(process, call)
  # Checks the shared parameters once, before any simulation.
  shared <- model_args(H[1L], a, h, q, k, s, T, nsim, stop_when_all_found, call)
  shared$cv_a <- check_param(cv_a, "cv_a", call)
  shared$cv_h <- check_param(cv_h, "cv_h", call)
  check_handling(shared$h, shared$s, call, shared$cv_h)
  if (shared$stop_when_all_found && !process$stops_when_all_found) {
    abort(sprintf(paste("`stop_when_all_found` applies to processes whose bouts",
                        "can end once every item is found (parasite), not %s."),
                  process$name), call)
  }
  simulate_one <- function(one) {
    simulate_counts(process, one$H, one$a, one$h, one$q, one$k, one$s,
                    one$cv_a, one$cv_h, one$T, one$nsim,
                    one$stop_when_all_found)
  }
  check_parallel(parallel, call)
  check_flag(progress, "progress", call)
  check_flag(keep_bouts, "keep_bouts", call)
  args <- lapply(H, function(density) {
    one <- shared
    one$H <- density
    one
  })
  # One future per density, so that workers free early take the next one.
  found <- run_jobs(args, simulate_one, parallel, progress, chunk = 1L)

  theory <- is.finite(shared$T)
  quantiles <- t(vapply(found, stats::quantile, numeric(3),
                        probs = c(0.05, 0.5, 0.95), names = FALSE))
  means <- vapply(found, mean, numeric(1))
  sds <- vapply(found, stats::sd, numeric(1))
  out <- data.frame(
    H = H,
    mean = means,
    sd = sds,
    se = sds / sqrt(shared$nsim),
    q05 = quantiles[, 1],
    q50 = quantiles[, 2],
    q95 = quantiles[, 3],
    proportion = means / H,
    expected = if (theory) {
      mean_counts(process, H, shared$a, shared$h, shared$q, shared$k,
                  shared$s, shared$cv_a, shared$cv_h, shared$T)
    } else NA_real_
  )
  if (keep_bouts) {
    attr(out, "bouts") <- data.frame(
      H = rep(H, each = shared$nsim),
      bout = rep(seq_len(shared$nsim), length(H)),
      found = unlist(found)
    )
  }
  attr(out, "parameters") <- c(shared[c("a", "h", "q", "k", "s", "cv_a", "cv_h", "T",
                                        "nsim",
                                        "stop_when_all_found")],
                                list(process = process))
  class(out) <- c("zarvek_fr", "data.frame")
  out
}

#' @export
print.zarvek_fr <- function(x, digits = 4, ...) {
  p <- attr(x, "parameters")
  cat(sprintf(
    "<zarvek functional response: %d densities, %d bouts each>\n",
    nrow(x), p$nsim))
  if (!is.null(p$process)) cat("Process:", p$process$label, "\n")
  cat(sprintf("a = %s, h = %s, q = %s, k = %s, s = %s, %s%sT = %s%s\n",
              format(p$a), format(p$h), format(p$q), format(p$k),
              format(p$s),
              if (isTRUE(p$cv_a > 0)) sprintf("cv_a = %s, ", format(p$cv_a)) else "",
              if (isTRUE(p$cv_h > 0)) sprintf("cv_h = %s, ", format(p$cv_h)) else "",
              format(p$T),
              if (p$stop_when_all_found) ", stopping when all found" else ""))
  print(format(as.data.frame(unclass(x)), digits = digits), row.names = FALSE)
  invisible(x)
}

#' Plot a simulated functional response
#'
#' Draws the mean number of items found per bout (or the mean proportion of
#' the items found) against prey density, with the band between the 5% and
#' 95% quantiles of the simulated bouts, the exact expectation as a dashed
#' line where there is one, and observed data if given.
#'
#' @param x A `zarvek_fr` table from [functional_response()].
#' @param type `"count"` for items found per bout, `"proportion"` for the
#'   share of the `H` items found, on which a type II response falls with
#'   density and a type III response first rises.
#' @param observed Optional data frame of observations to draw over the
#'   simulation, with columns `H` (density) and `found` (items found in one
#'   bout).
#' @param log `"x"` for a logarithmic density axis, which spreads out the
#'   low densities; `""` for a linear one.
#' @param xlab,ylab,main Axis labels and title.
#' @param col Colour of the simulated mean; the band is a lighter shade.
#' @param ... Further graphical parameters passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @export
#' @examples
#' set.seed(1)
#' fr <- functional_response(H = c(2, 5, 10, 20, 40, 80), a = 0.05, h = 0.5,
#'                           T = 24, nsim = 200)
#' plot(fr, observed = subset(foraging_trials, treatment == "control"))
#' plot(fr, type = "proportion", log = "x")
plot.zarvek_fr <- function(x, type = c("count", "proportion"), observed = NULL,
                           log = "", xlab = "Prey density (H)", ylab = NULL,
                           main = "Simulated functional response",
                           col = "steelblue4", ...) {
  call <- sys.call()
  type <- match.arg(type)
  if (is.null(ylab)) ylab <- count_label(x, type)
  x <- x[order(x$H), , drop = FALSE]
  scale <- if (type == "proportion") x$H else 1
  if (!is.null(observed)) {
    if (!is.data.frame(observed) || !all(c("H", "found") %in% names(observed))) {
      abort("`observed` must be a data frame with columns `H` and `found`.", call)
    }
    seen <- data.frame(H = observed$H, y = observed$found /
                         if (type == "proportion") observed$H else 1)
  }
  y <- data.frame(mean = x$mean, q05 = x$q05, q95 = x$q95,
                  expected = x$expected) / scale
  has_theory <- any(!is.na(y$expected))
  graphics::plot(x$H, y$mean, type = "n", xlab = xlab, ylab = ylab,
                 main = main, log = log,
                 xlim = range(x$H, if (!is.null(observed)) seen$H),
                 ylim = range(0, unlist(y), if (!is.null(observed)) seen$y,
                              na.rm = TRUE), ...)
  band <- grDevices::adjustcolor(col, alpha.f = 0.25)
  graphics::polygon(c(x$H, rev(x$H)), c(y$q05, rev(y$q95)), col = band,
                    border = NA)
  graphics::lines(x$H, y$mean, col = col, lwd = 2, type = "o", pch = 19)
  if (has_theory) {
    graphics::lines(x$H, y$expected, lty = 2, lwd = 2, col = "firebrick")
  }
  if (!is.null(observed)) graphics::points(seen$H, seen$y, pch = 1, cex = 0.8)
  keys <- c(TRUE, TRUE, has_theory, !is.null(observed))
  graphics::legend(
    if (type == "count") "topleft" else "topright", bty = "n",
    legend = c("simulated mean", "5% - 95% of bouts", "exact expectation",
               "observed")[keys],
    col = c(col, band, "firebrick", "black")[keys],
    lty = c(1, NA, 2, NA)[keys], lwd = c(2, NA, 2, NA)[keys],
    pch = c(19, 15, NA, 1)[keys], pt.cex = c(1, 2, 1, 0.8)[keys]
  )
  invisible(x)
}

#' ggplot2 plot of a simulated functional response
#'
#' The same picture as [plot.zarvek_fr()], as a ggplot object that can be
#' themed and extended. Registered as a method of `ggplot2::autoplot()` when
#' ggplot2 is installed.
#'
#' @param object A `zarvek_fr` table from [functional_response()].
#' @inheritParams plot.zarvek_fr
#' @param ... Unused.
#' @return A ggplot object.
#' @exportS3Method ggplot2::autoplot
#' @examples
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   set.seed(1)
#'   fr <- functional_response(H = c(2, 5, 10, 20, 40, 80), a = 0.05,
#'                             h = 0.5, T = 24, nsim = 200)
#'   ggplot2::autoplot(fr, type = "proportion") + ggplot2::scale_x_log10()
#' }
autoplot.zarvek_fr <- function(object, type = c("count", "proportion"),
                               observed = NULL, ...) {
  type <- match.arg(type)
  scale <- if (type == "proportion") object$H else 1
  curve <- data.frame(H = object$H, mean = object$mean / scale,
                      q05 = object$q05 / scale, q95 = object$q95 / scale,
                      expected = object$expected / scale)
  gg <- ggplot2::ggplot(curve, ggplot2::aes(x = .data$H)) +
    ggplot2::geom_ribbon(ggplot2::aes(ymin = .data$q05, ymax = .data$q95),
                         fill = "steelblue4", alpha = 0.25) +
    ggplot2::geom_line(ggplot2::aes(y = .data$mean), colour = "steelblue4",
                       linewidth = 1) +
    ggplot2::geom_point(ggplot2::aes(y = .data$mean), colour = "steelblue4") +
    ggplot2::labs(x = "Prey density (H)",
                  y = count_label(object, type))
  if (any(!is.na(curve$expected))) {
    gg <- gg + ggplot2::geom_line(ggplot2::aes(y = .data$expected),
                                  colour = "firebrick", linetype = 2)
  }
  if (!is.null(observed)) {
    seen <- data.frame(H = observed$H, y = observed$found /
                         if (type == "proportion") observed$H else 1)
    gg <- gg + ggplot2::geom_point(ggplot2::aes(x = .data$H, y = .data$y),
                                   data = seen, shape = 1)
  }
  gg
}

# The axis label of a sweep's counts, in the process's own words.
count_label <- function(x, type) {
  process <- attr(x, "parameters")$process
  words <- if (is.null(process)) "items found" else process$count_words
  if (type == "count") {
    sprintf("%s%s per bout", toupper(substr(words, 1L, 1L)), substring(words, 2L))
  } else {
    sprintf("Proportion of %s per bout", words)
  }
}
