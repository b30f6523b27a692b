# The plot of a fitted functional response.

#' Plot a fitted functional response
#'
#' Shows the observed counts (jittered sideways) at each density, the fitted
#' mean curve with its confidence band, and the band within which 90% of
#' single bouts fall under the fitted model (its 5% and 95% quantiles).
#' Grouped fits get one colour per group.
#'
#' @param x A `zarvek_fit` from [fit_functional_response()].
#' @param level Confidence level of the band around the mean.
#' @param T Bout duration for the curves; by default the fit's most common
#'   one.
#' @param col Colours, one per group.
#' @param xlab,ylab,main Axis labels and title; by default the axes are
#'   named after the density and count columns of the fit's formula.
#' @param ... Further graphical parameters for [graphics::plot()], such as
#'   `log = "x"`.
#' @return `x`, invisibly.
#' @export
#' @examples
#' fit <- fit_functional_response(found ~ H | treatment, foraging_trials,
#'                                T = 24)
#' plot(fit)
plot.zarvek_fit <- function(x, level = 0.95, T = NULL,
                            col = c("steelblue4", "firebrick", "darkgreen",
                                    "darkorange3", "purple4"),
                            xlab = NULL, ylab = NULL,
                            main = "Fitted functional response", ...) {
  data <- x$data
  if (is.null(xlab)) xlab <- x$columns[["H"]]
  if (is.null(ylab)) ylab <- x$columns[["found"]]
  if (is.null(T)) T <- as.numeric(names(which.max(table(data$T))))
  groups <- if (is.null(x$groups)) "" else x$groups
  col <- rep_len(col, length(groups))
  span <- range(data$H)
  grid <- sort(unique(c(data$H, round(seq(span[1L], span[2L], length.out = 40)))))
  curves <- lapply(groups, function(g) {
    frame <- data.frame(grid)
    names(frame) <- x$columns[["H"]]
    if (nzchar(g)) frame[[x$columns[["group"]]]] <- g
    band <- predict(x, frame, interval = "confidence", level = level, T = T)
    spread <- t(vapply(grid, function(items) {
      cdf <- cumsum(found_distribution(x$process, items, T, group_parameters(x, match(g, groups))))
      c(which(cdf >= 0.05)[1L], which(cdf >= 0.95)[1L]) - 1
    }, numeric(2)))
    list(band = band, spread = spread)
  })
  graphics::plot(data$H, data$found, type = "n", xlab = xlab, ylab = ylab,
                 main = main, ylim = range(0, data$found), ...)
  for (i in seq_along(groups)) {
    shade <- function(lo, hi, alpha) {
      graphics::polygon(c(grid, rev(grid)), c(lo, rev(hi)), border = NA,
                        col = grDevices::adjustcolor(col[i], alpha.f = alpha))
    }
    shade(curves[[i]]$spread[, 1L], curves[[i]]$spread[, 2L], 0.12)
    shade(curves[[i]]$band[, "lwr"], curves[[i]]$band[, "upr"], 0.35)
    graphics::lines(grid, curves[[i]]$band[, "fit"], col = col[i], lwd = 2)
    rows <- if (nzchar(groups[i])) data$group == groups[i] else TRUE
    graphics::points(spread_out(data$H[rows], 0.008 * diff(span)),
                     data$found[rows], col = col[i], pch = 19, cex = 0.6)
  }
  legend <- c(if (nzchar(groups[1L])) groups else "observed and fitted mean",
              sprintf("%g%% confidence band of the mean", 100 * level),
              "5% - 95% of single bouts")
  graphics::legend("topleft", bty = "n", legend = legend,
                   col = c(col, "grey35", "grey75"),
                   lwd = c(rep(2, length(groups)), NA, NA),
                   pch = c(rep(19, length(groups)), 15, 15), pt.cex = c(rep(1, length(groups)), 2, 2))
  invisible(x)
}

# Sideways offsets that spread the replicates at each density over
# [-width, width], in place of random jitter, which would move the user's
# generator.
spread_out <- function(x, width) {
  rank <- stats::ave(seq_along(x), x, FUN = seq_along)
  size <- stats::ave(seq_along(x), x, FUN = length)
  x + ifelse(size > 1, (2 * (rank - 1) / pmax(size - 1, 1) - 1) * width, 0)
}
