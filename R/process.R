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

# Builds a process from the pieces every process gives:
#   search(H, a, q, k, cv)   the law of the search time to the n-th
#                        encounter, mixed over attack rates that vary among
#                        bouts with coefficient of variation cv (see
#                        search_gamma() and depletion_search());
#   count_law(H, cols)   maps the law of encounters to the law of the count
#                        at columns `cols`, through $mix(p_n), with $endless
#                        for encounters without end;
#   at_most_H            whether counts stop at H;
#   saturation(H)        the encounters past which the count no longer
#                        changes (Inf where it always can);
#   mean(H, a, h, q, k, s, cv_a, T)     the mean count at each density;
#   simulate(H, a, h, q, k, s, cv_a, T, nsim)   counts drawn from R's
#                        generator;
#   start_line(cells, q) encounters n and covariate x of each cell's mean
#                        count, such that T / n = h + x / a.
new_process <- function(name, label, ..., fields = list(...)) {
  structure(c(list(name = name, label = label), fields),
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
