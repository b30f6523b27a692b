#' Simulate a functional response over prey densities
#'
#' Runs [simulate_bouts()] at each density in `H` and summarises the items
#' found per bout, next to the exact expectation where theory gives one.
#'
#' @inheritParams simulate_bouts
#' @param H Prey densities: a vector of whole numbers, each at least 1.
#' @param parallel If `TRUE`, spread the densities over the workers of the
#'   current [future::plan()] with the future.apply package. Each density
#'   then gets its own parallel-safe random number stream derived from the
#'   current seed (`future.seed = TRUE`), so one seed gives the same table
#'   whatever the plan and the number of workers, though not the same table
#'   as `parallel = FALSE`.
#' @param progress Show a progress bar over the densities for sweeps that
#'   take more than about two seconds (needs the cli package; ignored when
#'   `parallel = TRUE`).
#'
#' @return A data frame of class `zarvek_fr` with one row per density and
#'   columns `H`; `mean` and `sd` of the items found per bout; their
#'   quantiles `q05`, `q50` and `q95`; and `expected`, the exact mean from
#'   [expected_found()] when handling is fixed (`s = 0`), `T` is finite and
#'   bouts run their whole time (`stop_when_all_found = FALSE`), `NA`
#'   otherwise. The model parameters are kept in the attribute
#'   `"parameters"`. It has [print()] and [plot()] methods.
#'
#' @details With `parallel = FALSE` the densities are simulated in order
#'   from R's generator, so `set.seed()` reproduces the table exactly.
#'
#' @seealso [plot.zarvek_fr()], [expected_found()].
#' @export
#' @examples
#' set.seed(1)
#' fr <- functional_response(H = c(2, 5, 10, 20, 40), a = 0.5, h = 0.1,
#'                           T = 24, nsim = 200)
#' fr
#' plot(fr)
#'
#' \donttest{
#' # The same sweep spread over two local worker processes
#' if (requireNamespace("future.apply", quietly = TRUE)) {
#'   future::plan("multisession", workers = 2)
#'   set.seed(1)
#'   functional_response(H = c(2, 5, 10, 20, 40), a = 0.5, h = 0.1,
#'                       T = 24, nsim = 200, parallel = TRUE)
#'   future::plan("sequential")
#' }
#' }
functional_response <- function(H, a, h, q = 1, k = 1, s = 0, T, nsim = 1000L,
                                 stop_when_all_found = FALSE, parallel = FALSE,
                                 progress = interactive()) {
  if (!is.numeric(H) || length(H) == 0L) {
    stop("`H` must be a non-empty numeric vector of densities.", call. = FALSE)
  }
  # Checks every density and the shared parameters before any simulation.
  args <- lapply(H, function(density) {
    model_args(density, a, h, q, k, s, T, nsim, stop_when_all_found)
  })
  check_flag(parallel, "parallel")
  check_flag(progress, "progress")
  simulate <- function(one) {
    one$progress <- FALSE
    do.call(simulate_bouts, one)
  }
  found <- if (parallel) {
    if (!requireNamespace("future.apply", quietly = TRUE)) {
      stop("`parallel = TRUE` needs the future.apply package: ",
           "install.packages(\"future.apply\").", call. = FALSE)
    }
    # One future per density, so that workers free early take the next one.
    future.apply::future_lapply(args, simulate, future.seed = TRUE,
                                future.chunk.size = 1L)
  } else if (progress && requireNamespace("cli", quietly = TRUE)) {
    lapply(cli::cli_progress_along(args, "Simulating densities"),
           function(i) simulate(args[[i]]))
  } else {
    lapply(args, simulate)
  }

  theory <- s == 0 && is.finite(T) && !stop_when_all_found
  quantiles <- t(vapply(found, stats::quantile, numeric(3),
                        probs = c(0.05, 0.5, 0.95), names = FALSE))
  out <- data.frame(
    H = vapply(args, `[[`, integer(1), "H"),
    mean = vapply(found, mean, numeric(1)),
    sd = vapply(found, stats::sd, numeric(1)),
    q05 = quantiles[, 1],
    q50 = quantiles[, 2],
    q95 = quantiles[, 3],
    expected = if (theory) expected_found(H, a, h, q, k, T) else NA_real_
  )
  attr(out, "parameters") <- list(a = a, h = h, q = q, k = k, s = s, T = T,
                                  nsim = args[[1]]$nsim,
                                  stop_when_all_found = stop_when_all_found)
  class(out) <- c("zarvek_fr", "data.frame")
  out
}

#' @export
print.zarvek_fr <- function(x, digits = 4, ...) {
  p <- attr(x, "parameters")
  cat(sprintf(
    "<zarvek functional response: %d densities, %d bouts each>\n",
    nrow(x), p$nsim))
  cat(sprintf("a = %s, h = %s, q = %s, k = %s, s = %s, T = %s%s\n",
              format(p$a), format(p$h), format(p$q), format(p$k),
              format(p$s), format(p$T),
              if (p$stop_when_all_found) ", stopping when all found" else ""))
  print(format(as.data.frame(unclass(x)), digits = digits), row.names = FALSE)
  invisible(x)
}

#' Plot a simulated functional response
#'
#' Draws the mean number of items found per bout against prey density, with
#' the band between the 5% and 95% quantiles of the simulated bouts and, where
#' available, the exact expectation as a dashed line.
#'
#' @param x A `zarvek_fr` table from [functional_response()].
#' @param xlab,ylab,main Axis labels and title.
#' @param col Colour of the simulated mean; the band is a lighter shade.
#' @param ... Further graphical parameters passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @export
#' @examples
#' set.seed(1)
#' fr <- functional_response(H = c(2, 5, 10, 20, 40), a = 0.5, h = 0.1,
#'                           T = 24, nsim = 200)
#' plot(fr)
plot.zarvek_fr <- function(x, xlab = "Prey density (H)",
                           ylab = "Items found per bout",
                           main = "Simulated functional response",
                           col = "steelblue4", ...) {
  x <- x[order(x$H), , drop = FALSE]
  has_theory <- any(!is.na(x$expected))
  graphics::plot(x$H, x$mean, type = "n", xlab = xlab, ylab = ylab,
                 main = main, ylim = range(0, x$q05, x$q95, x$expected,
                                           na.rm = TRUE), ...)
  band <- grDevices::adjustcolor(col, alpha.f = 0.25)
  graphics::polygon(c(x$H, rev(x$H)), c(x$q05, rev(x$q95)), col = band,
                    border = NA)
  graphics::lines(x$H, x$mean, col = col, lwd = 2, type = "o", pch = 19)
  if (has_theory) graphics::lines(x$H, x$expected, lty = 2, lwd = 2, col = "firebrick")
  graphics::legend(
    "topleft", bty = "n",
    legend = c("simulated mean", "5% - 95% of bouts",
               if (has_theory) "exact expectation"),
    col = c(col, band, if (has_theory) "firebrick"),
    lty = c(1, NA, if (has_theory) 2), lwd = c(2, NA, if (has_theory) 2),
    pch = c(19, 15, if (has_theory) NA), pt.cex = c(1, 2, 1)
  )
  invisible(x)
}
