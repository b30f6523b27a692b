# Argument checks shared by every exported function. The .Call boundary
# coerces what it is given (a fractional H is truncated, NA for a flag reads
# as TRUE), so the R side rejects such input first, with a message that
# names the argument, the rule it broke and the function the user called.

# Raises an error of class "zarvek_error" reported against `call`, the call
# the user made.
abort <- function(message, call = NULL) {
  stop(errorCondition(message, class = "zarvek_error", call = call))
}

check_number <- function(x, arg, call = NULL) {
  if (!is.numeric(x) || is.factor(x) || length(x) != 1L || is.na(x)) {
    abort(sprintf("`%s` must be a single number, not %s.", arg, describe(x)),
          call)
  }
  as.double(x)
}

check_count <- function(x, arg, call = NULL, min = -Inf) {
  x <- check_number(x, arg, call)
  if (x != trunc(x) || abs(x) > .Machine$integer.max) {
    abort(sprintf("`%s` must be a whole number within R's integer range, not %s.",
                  arg, format(x, digits = 15)), call)
  }
  if (x < min) {
    abort(sprintf("`%s` must be at least %s, not %s.", arg, format(min),
                  format(x)), call)
  }
  as.integer(x)
}

# A non-empty vector of whole numbers, each at least `min`.
check_counts <- function(x, arg, call = NULL, min = 1) {
  if (!is.numeric(x) || is.factor(x) || length(x) == 0L) {
    abort(sprintf("`%s` must be a non-empty numeric vector, not %s.", arg,
                  describe(x)), call)
  }
  bad <- which(is.na(x) | x != trunc(x) | x < min | x > .Machine$integer.max)
  if (length(bad)) {
    abort(sprintf("`%s` must hold whole numbers, each at least %s: element %d is %s.",
                  arg, format(min), bad[1L], format(x[bad[1L]], digits = 15)),
          call)
  }
  as.integer(x)
}

# T comes after the optional q and k, so a duration given by position lands
# in q; a missing T says so, instead of R's bare "argument is missing".
require_T <- function(missing, call = NULL) {
  if (missing) {
    abort(paste("`T` (the duration of a bout) is missing; give it by name,",
                "as in `T = 24`."), call)
  }
}

# A confidence level, strictly between 0 and 1.
check_level <- function(x, call = NULL) {
  x <- check_number(x, "level", call)
  if (!(x > 0 && x < 1)) abort("`level` must be between 0 and 1.", call)
  x
}

check_flag <- function(x, arg, call = NULL) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort(sprintf("`%s` must be TRUE or FALSE, not %s.", arg, describe(x)),
          call)
  }
  x
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) {
    return(sprintf("a function of %d arguments", length(formals(args(x)))))
  }
  if (length(x) != 1L) {
    return(sprintf("a %s vector of length %d", class(x)[1L], length(x)))
  }
  if (is.na(x)) return("NA")
  sprintf("a %s (%s)", class(x)[1L], format(x))
}

# The rule each model parameter must meet, as a test and as words.
param_rules <- list(
  a = list(ok = function(x) is.finite(x) && x > 0, says = "finite and > 0"),
  h = list(ok = function(x) is.finite(x) && x >= 0, says = "finite and >= 0"),
  q = list(ok = function(x) is.finite(x), says = "finite"),
  k = list(ok = function(x) is.finite(x) && x > 0, says = "finite and > 0"),
  s = list(ok = function(x) is.finite(x) && x >= 0, says = "finite and >= 0"),
  cv_a = list(ok = function(x) is.finite(x) && x >= 0,
              says = "finite and >= 0"),
  cv_h = list(ok = function(x) is.finite(x) && x >= 0,
              says = "finite and >= 0"),
  T = list(ok = function(x) is.finite(x) && x >= 0, says = "finite and >= 0")
)

# A bout duration that experiments and designs need: finite and positive.
finite_duration <- list(ok = function(x) is.finite(x) && x > 0,
                        says = "finite and > 0")

# Checks one model parameter against its rule; `rule` replaces the usual one
# where a function needs a different one (T = Inf in a simulation, say).
check_param <- function(x, arg, call = NULL, rule = param_rules[[arg]]) {
  x <- check_number(x, arg, call)
  if (!rule$ok(x)) {
    abort(sprintf("`%s` must be %s, not %s.", arg, rule$says, format(x)), call)
  }
  x
}

# Checks the named model parameters in `values` and returns them as doubles.
check_params <- function(values, call = NULL) {
  for (arg in names(values)) values[[arg]] <- check_param(values[[arg]], arg, call)
  values
}

# Lognormal handling (s > 0, or s estimated: NA) has mean h, so needs
# h > 0.
check_handling <- function(h, s, call = NULL, cv_h = 0) {
  if (h == 0 && (is.na(s) || s > 0)) {
    abort(sprintf("`h` must be > 0 when `s` %s (lognormal handling has mean `h`).",
                  if (is.na(s)) "is estimated" else "> 0"), call)
  }
}

# Checks the arguments shared by the simulation functions and returns them
# ready for .Call. A bout with T = Inf ends only once every item is found,
# and a run of such bouts ends only then or at a finite `cap`.
model_args <- function(H, a, h, q, k, s, T, nsim, stop_when_all_found,
                       call = NULL, cap = Inf) {
  args <- list(
    H = check_count(H, "H", call, min = 1),
    a = check_param(a, "a", call),
    h = check_param(h, "h", call),
    q = check_param(q, "q", call),
    k = check_param(k, "k", call),
    s = check_param(s, "s", call),
    T = check_param(T, "T", call, rule = list(
      ok = function(x) x > 0, says = "> 0 (Inf is allowed)")),
    nsim = check_count(nsim, "nsim", call, min = 1),
    stop_when_all_found = check_flag(stop_when_all_found,
                                     "stop_when_all_found", call)
  )
  check_handling(args$h, args$s, call)
  if (is.infinite(args$T) && !args$stop_when_all_found && is.infinite(cap)) {
    abort(paste0("`T` = Inf needs `stop_when_all_found = TRUE`",
                 if (!missing(cap)) " or a finite `cap`",
                 ": otherwise no bout ever ends."), call)
  }
  args
}

# The most terms one law may hold: the uniformized steps of a depletion
# chain, each a double in several working vectors. Parameters that need more
# (an attack rate of 1e9 per hour, say) lie far outside anything an
# experiment can inform; the law is refused before anything is allocated.
# The option zarvek.law_terms moves the budget.
law_budget <- function() {
  budget <- getOption("zarvek.law_terms", 1e7)
  if (!is.numeric(budget) || length(budget) != 1L || !(budget >= 1)) {
    abort(sprintf("the option `zarvek.law_terms` must be a number of at least 1, not %s.",
                  describe(budget)))
  }
  budget
}

# Refuses a law whose work `terms` exceeds the budget (times `scale`, for
# work counted in cheaper units), with an error of class
# "zarvek_law_refused" (a zarvek_error): a fit treats such a point as
# impossible, a user who asked for the law reads why.
check_law_work <- function(terms, what, scale = 1,
                           why = "a search rate far beyond what an experiment can inform") {
  budget <- scale * law_budget()
  if (terms <= budget) return(invisible(terms))
  stop(errorCondition(
    sprintf(paste("this law needs %s %s, more than the budget of %s",
                  "(option zarvek.law_terms%s): the parameters imply %s."),
            format(terms, digits = 3, big.mark = ","), what,
            format(budget, digits = 3, big.mark = ","),
            if (scale == 1) "" else sprintf(" times %s", format(scale)), why),
    class = c("zarvek_law_refused", "zarvek_error"), call = NULL))
}

# Whether an error may stop the caller's fallback: R's time limits (errors
# without a class of their own) and interrupts must stop any computation,
# however it handles the errors of its own steps.
is_time_limit <- function(e) {
  limits <- c(gettext("reached elapsed time limit", domain = "R"),
              gettext("reached CPU time limit", domain = "R"),
              gettext("reached session elapsed time limit", domain = "R"),
              gettext("reached session CPU time limit", domain = "R"))
  any(startsWith(conditionMessage(e), limits))
}

# Evaluates expr; an error other than a time limit gives `otherwise(e)`.
# Interrupts are not errors and pass through as they are.
recover_errors <- function(expr, otherwise) {
  tryCatch(expr, error = function(e) {
    if (is_time_limit(e)) stop(e)
    otherwise(e)
  })
}

# A law that steps forward through n asked for an n it has passed: a fault
# of the caller, never of the user's input, reported rather than answered
# with numbers for another n.
out_of_order <- function(what, n) {
  stop(errorCondition(sprintf("internal error: %s was asked for n = %s after a later n.",
                              what, format(n)),
                      class = "zarvek_internal_error", call = NULL))
}
