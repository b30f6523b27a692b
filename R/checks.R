# Argument checks of the R wrappers. The .Call boundary coerces what it is
# given (a fractional H is truncated, NA for a flag reads as TRUE), so the
# wrappers reject such input with a message that names the argument.

check_number <- function(x, arg = deparse(substitute(x))) {
  if (!is.numeric(x) || is.factor(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be a single number, not %s.", arg, describe(x)),
         call. = FALSE)
  }
  invisible(as.double(x))
}

check_count <- function(x, arg = deparse(substitute(x))) {
  check_number(x, arg)
  if (x != trunc(x) || abs(x) > .Machine$integer.max) {
    stop(sprintf("`%s` must be a whole number within R's integer range, not %s.",
                 arg, format(x, digits = 15)), call. = FALSE)
  }
  invisible(as.integer(x))
}

check_flag <- function(x, arg = deparse(substitute(x))) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be TRUE or FALSE, not %s.", arg, describe(x)),
         call. = FALSE)
  }
  invisible(x)
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (length(x) != 1L) {
    return(sprintf("a %s vector of length %d", class(x)[1L], length(x)))
  }
  if (is.na(x)) return("NA")
  sprintf("a %s (%s)", class(x)[1L], format(x))
}

# Checks the model arguments shared by every simulation function and returns
# them ready for .Call.
model_args <- function(H, a, h, q, k, s, T, nsim, stop_when_all_found) {
  list(
    H = check_count(H, "H"),
    a = check_number(a, "a"),
    h = check_number(h, "h"),
    q = check_number(q, "q"),
    k = check_number(k, "k"),
    s = check_number(s, "s"),
    T = check_number(T, "T"),
    nsim = check_count(nsim, "nsim"),
    stop_when_all_found = check_flag(stop_when_all_found, "stop_when_all_found")
  )
}
