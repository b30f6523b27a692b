#' Simulate foraging bouts and count the distinct items each one finds
#'
#' Runs `nsim` independent bouts of the foraging process described in
#' [zarvek-package] and returns, for each bout, how many distinct prey items
#' the forager found.
#'
#' @param H Number of prey items (prey density), a whole number, at least 1.
#' @param a Attack rate: with `q = 1` the forager meets items at rate
#'   `a * H` while searching. Finite and > 0.
#' @param h Handling time per encounter (its mean when `s > 0`). Finite and
#'   at least 0; must be positive when `s > 0`.
#' @param q Exponent of density in the encounter rate `a * H^q`. Any finite
#'   number; `q = 0` makes the search time independent of `H`.
#' @param k Shape of the gamma-distributed search intervals; their
#'   coefficient of variation is `1 / sqrt(k)`. Finite and > 0; `k = 1` gives
#'   exponential intervals.
#' @param s Standard deviation of the handling time. `0` (the default) makes
#'   handling take exactly `h`; otherwise it is lognormal with mean `h` and
#'   standard deviation `s`.
#' @param T Total time of a bout, > 0. `Inf` is allowed only with
#'   `stop_when_all_found = TRUE`, when a bout lasts until every item is
#'   found.
#' @param nsim Number of bouts, a whole number, at least 1.
#' @param stop_when_all_found If `TRUE`, a bout ends as soon as all `H`
#'   items have been found.
#' @param progress Show a progress bar for runs that take more than about
#'   two seconds. Needs the cli package. The bar makes no difference to the
#'   results or to the generator's state afterwards.
#'
#' @return An integer vector of length `nsim`: the number of distinct items
#'   (0 to `H`) found in each bout.
#'
#' @details The bouts draw from R's random number generator in a fixed order,
#'   so `set.seed()` reproduces the result exactly. Invalid parameters are
#'   rejected before any random number is drawn.
#'
#'   A bout that can never end (`T = Inf` without `stop_when_all_found`) is
#'   rejected here; at the `.Call` level it runs until interrupted, and
#'   Ctrl-C always stops it.
#'
#'   `motor_tamsel()` is the same function under the name of the native
#'   routine it calls.
#'
#' @seealso [count_encounters()] for the number of encounters the same call
#'   makes; [functional_response()] to sweep over densities;
#'   [expected_found()] and [dfound()] for the exact mean and distribution.
#' @export
#' @examples
#' set.seed(1)
#' found <- simulate_bouts(H = 20, a = 0.05, h = 0.5, T = 24, nsim = 1000)
#' table(found)
#' mean(found)
#'
#' # Lognormal handling with the same mean
#' mean(simulate_bouts(H = 20, a = 0.05, h = 0.5, s = 0.3, T = 24, nsim = 1000))
simulate_bouts <- function(H, a, h, q = 1, k = 1, s = 0, T, nsim = 1000L,
                           stop_when_all_found = FALSE,
                           progress = interactive()) {
  call <- sys.call()
  require_T(missing(T), call)
  args <- model_args(H, a, h, q, k, s, T, nsim, stop_when_all_found, call)
  check_flag(progress, "progress", call)
  if (progress && requireNamespace("cli", quietly = TRUE)) {
    return(engine_in_chunks(args))
  }
  do.call(engine, args)
}

#' @rdname simulate_bouts
#' @export
motor_tamsel <- simulate_bouts

engine <- function(H, a, h, q, k, s, T, nsim, stop_when_all_found) {
  .Call(`_zarvek_motor_tamsel_cpp`, H, a, h, q, k, s, T, nsim,
        stop_when_all_found)
}

# The engine's bouts with attack rates that vary among bouts: every bout's
# rate is drawn first (see bout_speeds()), then the engine runs one bout at
# a time. With cv_a = 0 it is one call of the engine.
varying_engine <- function(H, a, h, q, k, s, cv_a, T, nsim,
                           stop_when_all_found) {
  if (cv_a == 0) {
    return(engine(H, a, h, q, k, s, T, nsim, stop_when_all_found))
  }
  rates <- a * bout_speeds(cv_a, nsim)
  vapply(rates, function(rate) {
    # A rate that underflows to 0 never finds anything.
    if (rate > 0) engine(H, rate, h, q, k, s, T, 1L, stop_when_all_found) else 0L
  }, integer(1))
}

# Runs the bouts in chunks between progress updates. The bouts are
# independent and draw from the generator in order, so the result and the
# generator's state afterwards are those of a single call. Chunks grow until
# each takes about a tenth of a second, which keeps the extra calls cheap.
engine_in_chunks <- function(args) {
  nsim <- args$nsim
  found <- integer(nsim)
  bar <- cli::cli_progress_bar("Simulating bouts", total = nsim)
  done <- 0L
  size <- 64L
  while (done < nsim) {
    args$nsim <- min(size, nsim - done)
    started <- proc.time()[[3L]]
    found[done + seq_len(args$nsim)] <- do.call(engine, args)
    done <- done + args$nsim
    cli::cli_progress_update(id = bar, set = done)
    if (proc.time()[[3L]] - started < 0.1 && size <= .Machine$integer.max / 2) {
      size <- size * 2L
    }
  }
  cli::cli_progress_done(id = bar)
  found
}
