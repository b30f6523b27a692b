# The model frame of a fit: the formula's columns, the checked data, the
# parameters held fixed and estimated, and their working scales.

fit_parameters <- c("a", "h", "q", "k", "s", "cv_a", "cv_h")

# a, h, k, s, cv_a and cv_h are estimated on the log scale, q as it is.
log_scale <- c(a = TRUE, h = TRUE, q = FALSE, k = TRUE, s = TRUE, cv_a = TRUE,
               cv_h = TRUE)

working <- function(values) {
  values <- unlist(values)
  ifelse(log_scale[names(values)], log(values), values)
}

# The columns a formula names: `found ~ H` or `found ~ H | group`.
formula_columns <- function(formula, call) {
  shape <- "`formula` must look like `found ~ H` or `found ~ H | group`"
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    abort(paste0(shape, "."), call)
  }
  rhs <- formula[[3L]]
  group <- NULL
  if (is.call(rhs) && identical(rhs[[1L]], as.name("|"))) {
    group <- rhs[[3L]]
    rhs <- rhs[[2L]]
  }
  parts <- list(found = formula[[2L]], H = rhs, group = group)
  parts <- parts[!vapply(parts, is.null, logical(1))]
  if (!all(vapply(parts, is.name, logical(1)))) {
    abort(paste0(shape, ", with a column name in each place."), call)
  }
  vapply(parts, as.character, character(1))
}

# The data the fit uses: columns found, H, T and (when grouped) group, rows
# with missing values handled by `na.action`, every value checked. The
# columns that parameter models use (`covariates`, names in `data`) travel
# in the attribute "covariates", a data frame with the same rows.
fit_frame <- function(columns, data, T, na.action, process, call,
                      covariates = character(0)) {
  if (!is.data.frame(data)) {
    abort(sprintf("`data` must be a data frame, not %s.", describe(data)), call)
  }
  missing_cols <- setdiff(columns, names(data))
  if (length(missing_cols)) {
    abort(sprintf("column `%s` named in `formula` is not in `data`.",
                  missing_cols[1L]), call)
  }
  if (!is.numeric(T) || !(length(T) %in% c(1L, nrow(data)))) {
    abort(sprintf("`T` must be one number or one per row of `data` (%d), not %s.",
                  nrow(data), describe(T)), call)
  }
  # The roles get names no data column is likely to have, so that a
  # covariate may share a name with them.
  frame <- data.frame(.found = data[[columns[["found"]]]],
                      .H = data[[columns[["H"]]]],
                      .T = rep_len(as.double(T), nrow(data)),
                      row.names = row.names(data))
  if (!is.na(columns["group"])) frame$.group <- data[[columns[["group"]]]]
  if (length(covariates)) frame <- cbind(frame, data[covariates])
  for (col in c("found", "H")) {
    if (!is.numeric(frame[[paste0(".", col)]]) || is.factor(frame[[paste0(".", col)]])) {
      abort(sprintf("column `%s` must be numeric, not %s.", columns[[col]],
                    class(frame[[paste0(".", col)]])[1L]), call)
    }
  }
  frame <- na.action(frame)
  dropped <- attr(frame, "na.action")
  if (length(dropped)) {
    message(sprintf("Dropped %d row%s with missing values.", length(dropped),
                    if (length(dropped) == 1L) "" else "s"))
  }
  if (nrow(frame) == 0L) abort("`data` has no complete rows to fit.", call)
  covariate_frame <- frame[covariates]
  frame <- frame[setdiff(names(frame), covariates)]
  names(frame) <- sub("^\\.", "", names(frame))
  first_bad <- function(bad, col, rule) {
    i <- which(bad)[1L]
    if (!is.na(i)) {
      abort(sprintf("column `%s` must hold %s: row %s has %s.", col, rule,
                    row.names(frame)[i], format(frame[[names(col)]][i],
                                                digits = 15)), call)
    }
  }
  first_bad(frame$H < 1 | frame$H != trunc(frame$H) | !is.finite(frame$H) |
              frame$H > .Machine$integer.max,
            c(H = columns[["H"]]), "whole numbers >= 1")
  first_bad(frame$found < 0 | frame$found != trunc(frame$found) |
              !is.finite(frame$found) | frame$found > .Machine$integer.max,
            c(found = columns[["found"]]), "whole numbers >= 0")
  if (process$at_most_H) {
    above <- which(frame$found > frame$H)[1L]
    if (!is.na(above)) {
      abort(sprintf(paste0(
        "column `%s` exceeds column `%s` in row %s (%s > %s), which the %s ",
        "process cannot produce. If eaten prey were replaced during the ",
        "bouts, use `process = \"replacement\"`."),
        columns[["found"]], columns[["H"]], row.names(frame)[above],
        format(frame$found[above]), format(frame$H[above]), process$name),
        call)
    }
  }
  bad_T <- which(!is.finite(frame$T) | frame$T <= 0)[1L]
  if (!is.na(bad_T)) {
    abort(sprintf("`T` must be positive and finite: row %s has %s.",
                  row.names(frame)[bad_T], format(frame$T[bad_T])), call)
  }
  if (!is.null(frame$group)) frame$group <- factor(frame$group)
  frame$found <- as.integer(frame$found)
  frame$H <- as.integer(frame$H)
  attr(frame, "covariates") <- covariate_frame
  frame
}

# What is estimated and the values of the rest: `estimate` names the
# estimated parameters; `fixed` gives values for others, and q, k, s, cv_a
# and cv_h default to 1, 1, 0, 0 and 0.
check_estimate <- function(estimate, fixed, call) {
  if (!is.character(estimate) || !length(estimate) || anyNA(estimate) ||
      !all(estimate %in% fit_parameters) || anyDuplicated(estimate)) {
    abort(sprintf("`estimate` must name parameters from a, h, q, k, s, cv_a and cv_h, not %s.",
                  describe(estimate)), call)
  }
  if (is.null(fixed)) fixed <- list()
  fixed <- as.list(fixed)
  if (length(fixed) && (is.null(names(fixed)) ||
                        !all(names(fixed) %in% fit_parameters) ||
                        anyDuplicated(names(fixed)))) {
    abort("`fixed` must be a named list with names from a, h, q, k, s, cv_a and cv_h.",
          call)
  }
  both <- intersect(estimate, names(fixed))
  if (length(both)) {
    abort(sprintf(paste0("`%s` is both estimated and given in `fixed`: ",
                         "leave it out of one of them."), both[1L]), call)
  }
  fixed <- check_params(fixed, call)
  values <- utils::modifyList(default_values[setdiff(names(default_values), estimate)],
                              fixed)
  lacking <- setdiff(fit_parameters, c(estimate, names(values)))
  if (length(lacking)) {
    abort(sprintf(paste0("`%s` is neither estimated nor given in `fixed`: ",
                         "add it to `estimate`, or give its value in `fixed`."),
                  lacking[1L]), call)
  }
  # NA: estimated.
  given <- function(p) if (is.null(values[[p]])) NA_real_ else values[[p]]
  if (identical(values$h, 0)) check_handling(0, given("s"), call)
  check_handling(1, given("s"), call, given("cv_h"))
  list(free = intersect(fit_parameters, estimate),
       fixed = values[intersect(fit_parameters, names(values))])
}

# The parameters that spread counts around the model's mean and are 0
# without variation: lognormal handling's s, and the variation among bouts
# of attack rates and of handling times.
spread_parameters <- c("s", "cv_a", "cv_h")

# Whether a fit's handling times are fixed in every row: `s` neither
# estimated nor held above 0.
fixed_handling <- function(fit) {
  !"s" %in% fit$free && all(fit$fixed$s == 0)
}

# Values of the parameters that are not estimated unless `fixed` says
# otherwise.
default_values <- list(q = 1, k = 1, s = 0, cv_a = 0, cv_h = 0)

check_start <- function(start, free, call) {
  if (is.null(start)) return(list())
  start <- as.list(start)
  if (length(start) && (is.null(names(start)) ||
                        !all(names(start) %in% free))) {
    abort(sprintf("`start` must be a named list of estimated parameters (%s).",
                  paste(free, collapse = ", ")), call)
  }
  check_params(start, call)
}

