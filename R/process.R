#' Experiments the package models: items that stay, prey replaced, prey removed
#'
#' A process names the experiment a law describes, the way a [family] names
#' the error distribution of a [glm()]. Every function that computes,
#' simulates or fits a law takes `process`: a string (`"parasite"`,
#' `"replacement"` or `"depletion"`) or one of these objects.
#'
#' | process | experiment | count | mean approaches |
#' |---|---|---|---|
#' | `parasite()` | items stay and stay findable; meeting one again costs handling (hosts and parasitoids, patches) | distinct items found, at most `H` | Rogers' random-parasite equation |
#' | `replacement()` | each prey eaten is replaced at once, so density stays `H` | prey eaten, may exceed `H` | Holling's disc equation |
#' | `depletion()` | prey eaten are removed and not replaced | prey eaten, at most `H` | Rogers' random-predator equation |
#'
#' In all three the forager alternates gamma search intervals (shape `k`)
#' and handling (`h`, or lognormal with mean `h` and standard deviation
#' `s`), and the n-th encounter happens when the first n search intervals
#' and the n - 1 handlings before it fit in the bout time `T`.
#'
#' * `parasite()`: search intervals have mean `1 / (a H^q)`; each encounter
#'   picks one of the `H` items at random, and the count is the number of
#'   distinct items met. The native engine ([simulate_bouts()]) simulates it.
#' * `replacement()`: search intervals have mean `1 / (a H^q)` throughout;
#'   every encounter is a capture, and the count is the number of
#'   encounters.
#' * `depletion()`: after `n` captures, `H - n` prey remain and the next
#'   search interval has mean `1 / (a (H - n)^q)` (`q_acts_on =
#'   "current"`), or `1 / (a H^(q - 1) (H - n))` (`q_acts_on = "initial"`):
#'   each remaining prey is found at the rate `a H^(q - 1)` set by the
#'   initial density, the form of the flexible-exponent random-predator
#'   fits. With `q = 1` the two are the same. A bout that has captured
#'   every prey ends.
#'
#' **Units.** `a` is per prey item per unit of time when `q = 1` (the
#' search rate, or "attack rate", of Holling's disc equation: a forager
#' among `H` items meets one at rate `a H`), in the time unit of `T`; `h`
#' is in that time unit. With `q != 1`, `a H^(q - 1)` is the rate per item.
#'
#' **The exponent.** `q = 1` is a type II response, `q > 1` a type III
#' (sigmoid) one. A popular flexible-exponent form writes the per-item rate
#' as `b H^q'` with `q' = 0` for type II: that `q'` is `q - 1` here.
#'
#' @param q_acts_on For depletion, whether the exponent `q` acts on the
#'   `"current"` density `H - n` (the default) or the `"initial"` density.
#' @param x A process.
#' @param ... Unused.
#' @return An object of class `zarvek_process`: a list holding the
#'   process's `name`, a `label`, and the functions that give its law,
#'   mean, simulation, largest count and starting values, which every other
#'   function of the package calls.
#' @references
#' Holling, C. S. (1959). Some characteristics of simple types of predation
#' and parasitism. *The Canadian Entomologist* 91(7), 385--398.
#' \doi{10.4039/Ent91385-7}
#'
#' Rogers, D. (1972). Random search and insect population models.
#' *Journal of Animal Ecology* 41, 369--383. \doi{10.2307/3474}
#' @seealso [dfound()], [fit_functional_response()].
#' @name process
#' @examples
#' depletion()
#' expected_found(c(5, 20, 80), a = 0.05, h = 0.5, T = 24,
#'                process = "depletion")
#' expected_found(c(5, 20, 80), a = 0.05, h = 0.5, T = 24,
#'                process = replacement())
NULL

#' Define a process of your own
#'
#' A process is a list of functions that every other function of the
#' package calls, the way [glm()] calls a [family]: nothing in the package
#' asks which process it was given. `new_process()` checks the pieces and
#' returns an object that [dfound()], [rfound()], [expected_found()],
#' [functional_response()], [design_power()], [fit_functional_response()]
#' and the fit's methods accept wherever they accept `"depletion"` (the
#' app, [explore()], offers the three built-in processes). The built-in
#' processes are made by it; their slots are a good place to start, e.g.
#' `unclass(replacement())`.
#'
#' @param name A short name, used in messages.
#' @param label A line that says what the process is, shown by `print()`
#'   and by fits.
#' @param search `function(H, a, q, k, cv)`: the law of the search time to
#'   the n-th encounter at density `H` (see the package's search laws:
#'   gamma intervals of mean `1 / (a H^q)`, or those of depletion).
#' @param count_law `function(H, cols)`: maps the law of the number of
#'   encounters to the law of the count at the counts `cols`, as a list
#'   with `$mix(p_n)` and `$endless` (the count's probability under
#'   encounters without end), and optionally `$reads`, the numbers of
#'   encounters whose probabilities `mix()` reads (when given, fits compute
#'   the law of encounters only there), and `$enough(bound)`, a number of
#'   encounters past which no count in `cols` is more likely than
#'   `exp(bound)`, however many more encounters there are (when given, fits
#'   with variation among bouts may lump the law of encounters there).
#' @param at_most_H Whether counts cannot exceed the density `H`.
#' @param saturation `function(H)`: the number of encounters beyond which
#'   the count no longer changes (`Inf` where it always can).
#' @param mean `function(H, a, h, q, k, s, cv_a, T)`: the mean count at
#'   each density in `H`.
#' @param simulate `function(H, a, h, q, k, s, cv_a, T, nsim,
#'   stop_when_all_found)`: `nsim` counts at density `H` drawn with R's
#'   generator.
#' @param start_line `function(cells, q)`: from a data frame of mean counts
#'   `found` at `H` and `T`, the encounters `n` and a covariate `x` per
#'   cell such that `T / n = h + x / a`, which gives the fit's start.
#' @param encounters `function(H, a, h, q, k, s, cv_a, T)`: the mean number
#'   of encounters (by default `mean`: every encounter is counted).
#' @param count_words What the count is, in words for axis labels, such
#'   as `"prey eaten"` (the default) or `"items found"`.
#' @param stops_when_all_found Whether `simulate` honours
#'   `stop_when_all_found = TRUE` (ending a bout once every item has been
#'   found).
#' @param ... Further fields kept in the object (such as the built-in
#'   depletion's `q_acts_on`).
#' @details Handling times that vary among bouts (`cv_h`) need nothing of
#'   a process: the package mixes the process's law of encounters over each
#'   bout's handling factor (from `search`), takes the mean of the mixed law,
#'   and simulates one bout at a time with its own handling time.
#' @return An object of class `zarvek_process`.
#' @seealso [process] for the built-in processes.
#' @export
#' @examples
#' # Replacement under another name: every function takes it.
#' twin <- do.call(new_process, c(list(name = "twin", label = "replacement, again"),
#'                                unclass(replacement())[-(1:2)]))
#' dfound(0:3, H = 10, a = 0.05, h = 0.5, T = 24, process = twin)
new_process <- function(name, label, search, count_law, at_most_H, saturation,
                        mean, simulate, start_line, encounters = mean,
                        count_words = "prey eaten",
                        stops_when_all_found = FALSE, ...) {
  # Processes are often built through do.call(), whose call would spell out
  # every function given: errors name the function alone.
  call <- quote(new_process())
  text <- function(x, arg) {
    if (!is.character(x) || length(x) != 1L || is.na(x) || !nzchar(x)) {
      abort(sprintf("`%s` of a process must be one non-empty string, not %s.",
                    arg, describe(x)), call)
    }
  }
  text(name, "name")
  text(label, "label")
  text(count_words, "count_words")
  slots <- list(search = search, count_law = count_law, saturation = saturation,
                mean = mean, simulate = simulate, start_line = start_line,
                encounters = encounters)
  # The arguments each slot is called with, by position.
  arity <- c(search = 5L, count_law = 2L, saturation = 1L, mean = 8L,
             simulate = 10L, start_line = 2L, encounters = 8L)
  for (slot in names(slots)) {
    f <- slots[[slot]]
    takes <- if (is.function(f)) length(formals(args(f))) else -1L
    dots <- is.function(f) && "..." %in% names(formals(args(f)))
    if (!is.function(f) || (takes < arity[[slot]] && !dots)) {
      abort(sprintf("`%s` of a process must be a function of %d arguments, not %s.",
                    slot, arity[[slot]], describe(f)), call)
    }
  }
  for (flag in c("at_most_H", "stops_when_all_found")) {
    value <- get(flag)
    if (!is.logical(value) || length(value) != 1L || is.na(value)) {
      abort(sprintf("`%s` of a process must be TRUE or FALSE, not %s.", flag,
                    describe(value)), call)
    }
  }
  structure(c(list(name = name, label = label), slots,
              list(at_most_H = at_most_H, count_words = count_words,
                   stops_when_all_found = stops_when_all_found),
              list(...)),
            class = "zarvek_process")
}

# Process objects are built once per set of arguments and handed out again:
# two calls with the same arguments give the identical object, closures
# included, so results that carry a process compare identical().
built_processes <- new.env(parent = emptyenv())

kept_process <- function(key, build) {
  if (is.null(built_processes[[key]])) built_processes[[key]] <- build()
  built_processes[[key]]
}

process_names <- c("parasite", "replacement", "depletion")

# The process object for what the user gave: a string or a process.
as_process <- function(process, call = NULL) {
  if (inherits(process, "zarvek_process")) return(process)
  if (!is.character(process) || length(process) != 1L || is.na(process)) {
    abort(sprintf(paste0("`process` must be one of \"%s\", or a process ",
                         "object such as depletion(), not %s."),
                  paste(process_names, collapse = "\", \""), describe(process)),
          call)
  }
  switch(process,
         parasite = parasite(),
         replacement = replacement(),
         depletion = depletion(),
         abort(sprintf("`process` must be one of \"%s\", not \"%s\".",
                       paste(process_names, collapse = "\", \""), process),
               call))
}

#' @rdname process
#' @export
print.zarvek_process <- function(x, ...) {
  cat(sprintf("<zarvek process: %s>\n", x$label))
  invisible(x)
}
