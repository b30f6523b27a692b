# The plot of a fitted functional response.

#' Plot a fitted functional response
#'
#' Shows the observed counts (jittered sideways) at each density, the fitted
#' mean curve with its confidence band, and the band within which 90% of
#' single bouts fall under the fitted model (its 5% and 95% quantiles).
#' The confidence band is that of [predict.zarvek_fit()] (the delta
#' method), computed at a dozen densities and interpolated between them.
#' Grouped fits, and fits whose parameter models take a few combinations of
#' covariates, get one colour per group; three or more groups get a panel
#' each. A fit with many combinations (a continuous covariate) shows the
#' data without curves.
#'
#' @param x A `zarvek_fit` from [fit_functional_response()].
#' @param level Confidence level of the band around the mean.
#' @param T Bout duration for the curves; by default the fit's most common
#'   one. Where the data hold several durations, the plot says which one
#'   its curves are for and draws the bouts of other durations hollow.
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
                                    "darkorange3", "purple4", "grey30"),
                            xlab = NULL, ylab = NULL,
                            main = "Fitted functional response", ...) {
  call <- sys.call()
  x <- settled(x)
  data <- x$data
  if (is.null(xlab)) xlab <- x$columns[["H"]]
  if (is.null(ylab)) ylab <- x$columns[["found"]]
  if (is.null(T)) T <- as.numeric(names(which.max(table(data$T))))
  curves <- plot_curves(x)
  col <- rep_len(col, length(curves))
  span <- range(data$H)
  grid <- sort(unique(c(data$H, round(seq(span[1L], span[2L], length.out = 40)))))
  # Three or more curves go in panels of their own, so bands do not tangle:
  # two to a row, with one legend below them all.
  panels <- length(curves) > 2L
  if (panels) {
    old <- graphics::par(mfrow = c(ceiling(length(curves) / 2), 2L),
                         oma = c(2.5, 0, 0, 0))
    on.exit(graphics::par(old))
  }
  drawn <- lapply(curves, function(curve) {
    if (is.null(curve$template)) return(NULL)
    curve_values(x, curve$template, grid, T, level, call)
  })
  # The axis covers the bands as well as the data: the range of single
  # bouts often reaches above every observed count.
  ylim <- range(0, data$found, unlist(lapply(drawn, function(d) d[c("band", "spread")])),
                finite = TRUE)
  # Bouts of other durations than the curves' are drawn hollow: the curves
  # do not describe them.
  other_T <- data$T != T
  several_T <- any(other_T)
  shades <- c(spread = 0.12, band = 0.35)
  for (i in seq_along(curves)) {
    curve <- curves[[i]]
    if (panels || i == 1L) {
      graphics::plot(data$H, data$found, type = "n", xlab = xlab, ylab = ylab,
                     main = if (panels) curve$label else main, ylim = ylim, ...)
      if (several_T) {
        graphics::mtext(sprintf("curves for bouts of T = %s; hollow points: other durations",
                                format(T)), side = 3L, line = 0.25, cex = 0.8)
      }
    }
    if (!is.null(drawn[[i]])) {
      shade <- function(lo, hi, alpha) {
        graphics::polygon(c(grid, rev(grid)), c(lo, rev(hi)), border = NA,
                          col = grDevices::adjustcolor(col[i], alpha.f = alpha))
      }
      shade(drawn[[i]]$spread[, 1L], drawn[[i]]$spread[, 2L], shades[["spread"]])
      shade(drawn[[i]]$band[, 1L], drawn[[i]]$band[, 2L], shades[["band"]])
      graphics::lines(grid, drawn[[i]]$fit, col = col[i], lwd = 2)
    }
    rows <- curve$rows
    graphics::points(spread_out(data$H[rows], 0.008 * diff(span)),
                     data$found[rows], col = col[i], cex = 0.6,
                     pch = ifelse(other_T[rows], 1, 19))
    if (!panels && i == length(curves)) {
      labels <- vapply(curves, `[[`, character(1), "label")
      legend <- c(if (nzchar(labels[1L])) labels else "observed and fitted mean",
                  sprintf("%g%% confidence band of the mean", 100 * level),
                  "5% - 95% of single bouts")
      colours <- col[seq_along(curves)]
      n <- length(legend) - 2L
      # The bands' swatches in the colours they are drawn in (the first
      # curve's, where several share a plot).
      band_colours <- vapply(shades[c("band", "spread")], function(alpha) {
        grDevices::adjustcolor(colours[1L], alpha.f = alpha)
      }, character(1))
      graphics::legend("topleft", bty = "n", legend = legend,
                       col = c(colours[seq_len(n)], band_colours),
                       lwd = c(rep(2, n), NA, NA), pch = c(rep(19, n), 15, 15),
                       pt.cex = c(rep(1, n), 2, 2))
    }
  }
  if (panels) {
    # One legend for the panels, in the outer margin, in grey: each panel
    # draws it in its own colour.
    graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0),
                  new = TRUE)
    graphics::plot.new()
    graphics::legend("bottom", bty = "n", horiz = TRUE, cex = 0.9,
                     legend = c("observed and fitted mean",
                                sprintf("%g%% confidence band of the mean", 100 * level),
                                "5% - 95% of single bouts"),
                     col = c("grey30", grDevices::adjustcolor("grey30", shades[["band"]]),
                             grDevices::adjustcolor("grey30", shades[["spread"]])),
                     lwd = c(2, NA, NA), pch = c(19, 15, 15), pt.cex = c(1, 2, 2))
  }
  invisible(x)
}

# What a curve shows at the densities `grid`: the mean, its confidence
# band and the range of 90% of single bouts, the mean and the range from
# one law of the count per density. The last few are kept in the fit, so
# redrawing a figure (with `log = "x"`, other colours or a title) computes
# nothing again; the key holds everything they depend on.
curve_values <- function(x, template, grid, T, level, call) {
  key <- paste(c(format(c(x$theta, T, level), digits = 17), grid,
                 deparse(as.list(template))), collapse = " ")
  kept <- x$cache$plots
  if (!is.null(kept[[key]])) return(kept[[key]])
  newdata <- template[rep(1L, length(grid)), , drop = FALSE]
  newdata[[x$columns[["H"]]]] <- grid
  frame <- prediction_frame(x, newdata, T, call)
  laws <- count_summaries(x, frame, 0.9)
  values <- list(fit = laws[, "mean"],
                 band = plot_band(x, frame, laws[, "mean"], level),
                 spread = laws[, c("lwr", "upr"), drop = FALSE])
  if (is.environment(x$cache)) {
    x$cache$plots <- c(stats::setNames(list(values), key), kept)[seq_len(min(8L, length(kept) + 1L))]
  }
  values
}

# The confidence band of a drawn curve (rows of `frame` at increasing
# densities, one set of covariates): the delta method of predict(), with
# forward differences at a dozen of the densities and the derivatives
# interpolated between them by a cubic spline, as they change smoothly
# with density; four evaluations of the mean at a dozen densities in place
# of seven at every density drawn. Where a derivative is not finite (a
# mean at the edge of the possible) every density gets its own.
plot_band <- function(x, frame, fit, level) {
  n <- nrow(frame)
  link <- mean_link(x)$link
  if (n > 12L) {
    at <- unique(round(seq(1, n, length.out = 12L)))
    some <- frame[at, , drop = FALSE]
    attr(some, "covariates") <- attr(frame, "covariates")[at, , drop = FALSE]
    gradient <- band_gradient(x, some, link(fit[at], frame$H[at]))
    if (all(is.finite(gradient))) {
      gradient <- apply(gradient, 2L, function(column) {
        stats::splinefun(frame$H[at], column, method = "fmm")(frame$H)
      })
      return(confidence_limits(x, frame, fit, level,
                               matrix(gradient, nrow = n)))
    }
  }
  confidence_limits(x, frame, fit, level,
                    band_gradient(x, frame, link(fit, frame$H)))
}

# The forward differences of the link of the mean at the rows of `frame`,
# whose links at the estimates are `at`. With fixed handling each density
# has a law of its own, and depletion with variation among bouts builds a
# table for each density that the law store may not keep while the other
# densities are computed (a few hundred prey make tables of tens of MB):
# each density's evaluations then run one after another, sharing it. With
# lognormal handling one lattice serves all densities of an evaluation.
band_gradient <- function(x, frame, at) {
  if (!fixed_handling(x)) {
    return(link_gradient(x, frame, central = FALSE, at = at))
  }
  covariates <- attr(frame, "covariates")
  rows <- lapply(seq_len(nrow(frame)), function(i) {
    one <- frame[i, , drop = FALSE]
    attr(one, "covariates") <- covariates[i, , drop = FALSE]
    link_gradient(x, one, central = FALSE, at = at[i])
  })
  do.call(rbind, rows)
}

# The curves a plot draws: one per group of a `| group` fit, one per
# combination of covariates when the parameter models have a few, else one
# set of points without a curve. Each has a label, the rows of data it
# shows and a one-row template of newdata (NULL for no curve).
plot_curves <- function(x) {
  data <- x$data
  if (!is.null(x$groups)) {
    return(lapply(x$groups, function(g) {
      template <- data.frame(g, 0)
      names(template) <- c(x$columns[["group"]], x$columns[["H"]])
      list(label = g, rows = which(data$group == g), template = template)
    }))
  }
  covariates <- attr(data, "covariates")
  groups <- x$layout$cgroup
  if (!ncol(covariates) || max(groups) == 1L) {
    template <- stats::setNames(data.frame(0), x$columns[["H"]])
    if (ncol(covariates)) template <- cbind(template, covariates[1L, , drop = FALSE])
    return(list(list(label = "", rows = seq_len(nrow(data)), template = template)))
  }
  if (max(groups) > 6L) {
    return(list(list(label = "", rows = seq_len(nrow(data)), template = NULL)))
  }
  lapply(seq_len(max(groups)), function(g) {
    first <- which(groups == g)[1L]
    values <- covariates[first, , drop = FALSE]
    label <- paste(names(values), vapply(values, function(v) format(v[[1L]]), character(1)),
                   sep = " = ", collapse = ", ")
    template <- cbind(stats::setNames(data.frame(0), x$columns[["H"]]), values)
    list(label = label, rows = which(groups == g), template = template)
  })
}

# Sideways offsets that spread the replicates at each density over
# [-width, width], in place of random jitter, which would move the user's
# generator.
spread_out <- function(x, width) {
  rank <- stats::ave(seq_along(x), x, FUN = seq_along)
  size <- stats::ave(seq_along(x), x, FUN = length)
  x + ifelse(size > 1, (2 * (rank - 1) / pmax(size - 1, 1) - 1) * width, 0)
}
