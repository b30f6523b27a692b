# The model ladder of a depletion experiment, each rung's fit + summary()
# (profile intervals, dispersion check) against the plain fit of a and h on
# the same data, in CPU seconds, interleaved and repeated so that the ratio
# of medians is robust to a shared machine's drift. Then the design study
# with q estimated against the same study of a and h, and the peak memory of
# the whole run. Run alone with: Rscript bench/ladder.R (zarvek installed),
# or as part of make bench.
suppressPackageStartupMessages(library(zarvek))
ladder_reps <- as.integer(Sys.getenv("ZARVEK_LADDER_REPS", "3"))

cpu <- function(expr) {
  started <- proc.time()
  force(expr)
  spent <- proc.time() - started
  spent[["user.self"]] + spent[["sys.self"]]
}

# Times each function of `runs` `reps` times, interleaved; medians, with
# the repetitions' times kept (attribute "times", a row per repetition).
cpu_medians <- function(runs, reps = ladder_reps) {
  times <- matrix(NA_real_, reps, length(runs),
                  dimnames = list(NULL, names(runs)))
  for (r in seq_len(reps)) {
    for (j in seq_along(runs)) {
      clear_law_cache()
      times[r, j] <- cpu(runs[[j]]())
    }
  }
  structure(stats::setNames(apply(times, 2, stats::median), names(runs)),
            times = times)
}

# The range of the ratio of `top` to `bottom` over the repetitions, each
# repetition's pair timed side by side.
ratio_range <- function(times, top, bottom) {
  each <- attr(times, "times")
  r <- range(each[, top] / each[, bottom])
  sprintf("%.1f-%.1f", r[1L], r[2L])
}

fit_and_summary <- function(data, formula, T, process, estimate, ...) {
  function() {
    fit <- suppressWarnings(fit_functional_response(formula, data, T = T,
                                                    process = process,
                                                    estimate = estimate, ...))
    suppressWarnings(summary(fit))
  }
}

goal_note <- function(ratio, goal) if (ratio <= goal) "  (goal met)" else "  (GOAL MISSED)"

cat("\nThe model ladder: fit + summary() / the same of a and h (CPU, medians of",
    ladder_reps, "with the range over them; goal <= 30)\n")
rungs <- list(
  "a, h" = list(process = "depletion", estimate = c("a", "h")),
  "+ cv_a" = list(process = "depletion", estimate = c("a", "h", "cv_a")),
  "+ q" = list(process = "depletion", estimate = c("a", "h", "q")),
  "+ q + cv_a" = list(process = "depletion", estimate = c("a", "h", "q", "cv_a")),
  "+ q on the initial density" = list(process = depletion("initial"),
                                      estimate = c("a", "h", "q")),
  "+ q + cv_a, q on the initial density" = list(process = depletion("initial"),
                                                estimate = c("a", "h", "q", "cv_a"))
)
for (species in levels(amphipods$species)) {
  data <- amphipods[amphipods$species == species, ]
  runs <- lapply(rungs, function(r) {
    fit_and_summary(data, eaten ~ density, 40, r$process, r$estimate)
  })
  times <- cpu_medians(runs)
  for (rung in names(rungs)[-1L]) {
    ratio <- times[[rung]] / times[["a, h"]]
    cat(sprintf("  %-14s %-38s %7.1f (%s)   [%.3g s vs %.3g s]%s\n", species,
                rung, ratio, ratio_range(times, rung, "a, h"), times[[rung]],
                times[["a, h"]], goal_note(ratio, 30)))
  }
}

cat("\nDepletion with cv_a estimated / cv_a = 0, 6 densities doubling up to H,",
    "5 bouts each, T = 24 (goal <= 30)\n")
for (top in c(100, 200, 400)) {
  set.seed(top)
  densities <- rep(round(top / 2^(5:0)), each = 5)
  data <- data.frame(H = densities)
  data$found <- vapply(densities, function(H) {
    rfound(1, H, a = 0.02, h = 0.5, cv_a = 0.5, T = 24, process = "depletion")
  }, numeric(1))
  times <- cpu_medians(list(
    varying = fit_and_summary(data, found ~ H, 24, "depletion",
                              c("a", "h", "cv_a")),
    fixed = fit_and_summary(data, found ~ H, 24, "depletion", c("a", "h"))
  ))
  ratio <- times[["varying"]] / times[["fixed"]]
  cat(sprintf("  up to H = %-4d %7.1f (%s)   [%.3g s vs %.3g s]%s\n", top, ratio,
              ratio_range(times, "varying", "fixed"), times[["varying"]],
              times[["fixed"]], goal_note(ratio, 30)))
}

cat("\nDesign study of type III depletion (8 densities x 3 bouts, 20 experiments):",
    "q estimated / a and h with q = 1 (goal <= 30)\n")
study <- function(q, estimate) {
  function() {
    set.seed(1)
    design_power(H = c(1, 2, 3, 4, 6, 8, 12, 16), replicates = 3, a = 0.025,
                 h = 0.5, q = q, T = 12, process = "depletion",
                 estimate = estimate, nexp = 20)
  }
}
times <- cpu_medians(list(q = study(2, c("a", "h", "q")),
                          plain = study(1, c("a", "h"))), reps = 1L)
ratio <- times[["q"]] / times[["plain"]]
cat(sprintf("  %7.1f   [%.3g s vs %.3g s]%s\n", ratio, times[["q"]],
            times[["plain"]], goal_note(ratio, 30)))

peak <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
peak_mb <- as.numeric(gsub("[^0-9]", "", peak)) / 1024
cat(sprintf("\nPeak resident memory of this R process over the ladder: %.0f MB (goal < 1024 MB)%s\n",
            peak_mb, if (peak_mb < 1024) "  (goal met)" else "  (GOAL MISSED)"))
