#' Count the encounters a simulation run makes, up to a cap
#'
#' Runs the same bouts as [motor_tamsel()], with exactly the same random
#' draws, but instead of the items found returns the total number of
#' encounters over all bouts. It answers "how much work would this engine
#' call do?" without risking more than `cap` encounters to find out: as soon
#' as the total reaches `cap` it gives up and returns `Inf`.
#'
#' @inheritParams motor_tamsel
#' @param T Total time of a bout; `Inf` is allowed (the count is then
#'   bounded only by `cap`).
#' @param cap Give up and return `Inf` as soon as the number of encounters
#'   reaches this value. `Inf` (the default) never gives up.
#'
#' @return A single number: the total number of encounters (searches that
#'   ended within their bout, including re-encounters of items already
#'   found), which is below `cap`; or `Inf` once the count reaches `cap`.
#'
#' @details With the same arguments and the same seed as a [motor_tamsel()]
#'   call, and a `cap` above its total, the counter returns that call's
#'   number of encounters and leaves `.Random.seed` exactly where the engine
#'   would. Each encounter costs one gamma and one uniform draw, plus one
#'   normal draw under lognormal handling when the bout goes on, so the
#'   count tells how long the engine call will take.
#'
#'   A bout that never ends (`T = Inf` with `stop_when_all_found = FALSE`)
#'   is counted until `cap`; with `cap = Inf` it never returns, but Ctrl-C
#'   stops it.
#'
#' @seealso [motor_tamsel()], [expected_encounters()] for the exact mean
#'   number of encounters per bout.
#' @export
#' @examples
#' set.seed(1)
#' contar_vueltas(H = 20, a = 0.5, h = 0.1, T = 24, nsim = 1000)
#'
#' # The same seed, the same draws: the engine makes exactly that many
#' set.seed(1)
#' found <- motor_tamsel(H = 20, a = 0.5, h = 0.1, T = 24, nsim = 1000)
#'
#' # A cap bounds the work of the measurement itself
#' contar_vueltas(H = 20, a = 0.5, h = 0.1, T = 24, nsim = 1000, cap = 1e4)
contar_vueltas <- function(H, a, h, q = 1, k = 1, s = 0, T, nsim = 1000L,
                           stop_when_all_found = FALSE, cap = Inf) {
  args <- model_args(H, a, h, q, k, s, T, nsim, stop_when_all_found)
  cap <- check_number(cap, "cap")
  .Call(`_zarvek_contar_vueltas_cpp`, args$H, args$a, args$h, args$q, args$k,
        args$s, args$T, args$nsim, args$stop_when_all_found, cap)
}
