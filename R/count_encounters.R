#' Count the encounters a simulation run makes, up to a cap
#'
#' Runs the same bouts as [simulate_bouts()], with exactly the same random
#' draws, but instead of the items found returns the total number of
#' encounters over all bouts. It answers "how much work would this engine
#' call do?" without risking more than `cap` encounters to find out: as soon
#' as the total reaches `cap` it gives up and returns `Inf`.
#'
#' @inheritParams simulate_bouts
#' @param T Total time of a bout; `Inf` is allowed with
#'   `stop_when_all_found = TRUE` or a finite `cap`.
#' @param cap Give up and return `Inf` as soon as the number of encounters
#'   reaches this value. `Inf` (the default) never gives up.
#'
#' @return A single number: the total number of encounters (searches that
#'   ended within their bout, including re-encounters of items already
#'   found), which is below `cap`; or `Inf` once the count reaches `cap`.
#'
#' @details With the same arguments and the same seed as a [simulate_bouts()]
#'   call, and a `cap` above its total, the counter returns that call's
#'   number of encounters and leaves `.Random.seed` exactly where the engine
#'   would. Each encounter costs one gamma and one uniform draw, plus one
#'   normal draw under lognormal handling when the bout goes on, so the
#'   count tells how long the engine call will take.
#'
#'   A bout that never ends (`T = Inf` with `stop_when_all_found = FALSE`)
#'   is counted until `cap`; without a finite `cap` such a request is
#'   refused, since it could never return.
#'
#'   `contar_vueltas()` is the same function under the name of the native
#'   routine it calls.
#'
#' @seealso [simulate_bouts()], [expected_encounters()] for the exact mean
#'   number of encounters per bout.
#' @export
#' @examples
#' set.seed(1)
#' count_encounters(H = 20, a = 0.5, h = 0.1, T = 24, nsim = 1000)
#'
#' # The same seed, the same draws: the engine makes exactly that many
#' set.seed(1)
#' found <- simulate_bouts(H = 20, a = 0.5, h = 0.1, T = 24, nsim = 1000)
#'
#' # A cap bounds the work of the measurement itself
#' count_encounters(H = 20, a = 0.5, h = 0.1, T = 24, nsim = 1000, cap = 1e4)
count_encounters <- function(H, a, h, q = 1, k = 1, s = 0, T, nsim = 1000L,
                             stop_when_all_found = FALSE, cap = Inf) {
  call <- sys.call()
  require_T(missing(T), call)
  cap <- check_number(cap, "cap", call)
  args <- model_args(H, a, h, q, k, s, T, nsim, stop_when_all_found, call,
                     cap = cap)
  .Call(`_zarvek_contar_vueltas_cpp`, args$H, args$a, args$h, args$q, args$k,
        args$s, args$T, args$nsim, args$stop_when_all_found, cap)
}

#' @rdname count_encounters
#' @export
contar_vueltas <- count_encounters
