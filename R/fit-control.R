#' Settings of the optimiser and the profiles of a fit
#'
#' `fit_control()` gathers the settings that [fit_functional_response()]
#' passes to [stats::nlminb()], to the numerical Hessian and to the profile
#' likelihood, in the manner of `glm.control()` or `lmerControl()`. The
#' defaults suit the experiments the package is built for; change them only
#' to investigate a fit that behaves badly.
#'
#' @param rel.tol Relative tolerance of the log-likelihood at which
#'   [stats::nlminb()] stops.
#' @param eval.max,iter.max Most evaluations of the likelihood and most
#'   iterations of [stats::nlminb()].
#' @param restarts Most restarts of the optimiser from its own result,
#'   taken while a restart still gains more than `rel.tol` in
#'   log-likelihood: a safeguard against an optimiser that stops early on a
#'   flat ridge.
#' @param polish Whether to polish the optimum by a Nelder-Mead search
#'   (started with a wide simplex) followed by [stats::nlminb()] again:
#'   `"auto"` does so when the search intervals are far from exponential
#'   (`k` at least 4, fixed or estimated), where counts become lumpy and the
#'   likelihood can have several local maxima; `TRUE` always, `FALSE`
#'   never.
#' @param width Half-width of the search range of each coefficient on the
#'   log scale, around its starting value (for `q` and other coefficients
#'   on the natural scale, half of it).
#' @param hessian_step Relative step of the central differences behind the
#'   Hessian.
#' @param profile_tol Tolerance, on the scale of the signed root deviance,
#'   of the profile-likelihood interval limits.
#' @param profile_points Points on each side of the estimate at which
#'   [profile()] evaluates the profile.
#' @param inner_rel.tol,inner_eval.max,inner_iter.max The same settings of
#'   [stats::nlminb()] for the inner fits of a profile, each of which
#'   starts close to its solution.
#' @return A list of class `zarvek_control`.
#' @seealso [fit_functional_response()].
#' @export
#' @examples
#' fit_control()
#' fit <- fit_functional_response(found ~ H,
#'   subset(foraging_trials, treatment == "control"), T = 24,
#'   control = fit_control(rel.tol = 1e-12))
fit_control <- function(rel.tol = 1e-10, eval.max = 1000, iter.max = 500,
                        restarts = 3, polish = "auto", width = 25,
                        hessian_step = 1e-4,
                        profile_tol = 1e-4, profile_points = 6,
                        inner_rel.tol = 1e-8, inner_eval.max = 200,
                        inner_iter.max = 100) {
  call <- sys.call()
  positive <- list(ok = function(x) is.finite(x) && x > 0, says = "finite and > 0")
  out <- list(
    rel.tol = check_param(rel.tol, "rel.tol", call, rule = positive),
    eval.max = check_count(eval.max, "eval.max", call, min = 1),
    iter.max = check_count(iter.max, "iter.max", call, min = 1),
    restarts = check_count(restarts, "restarts", call, min = 0),
    polish = if (identical(polish, "auto")) "auto" else check_flag(polish, "polish", call),
    width = check_param(width, "width", call, rule = positive),
    hessian_step = check_param(hessian_step, "hessian_step", call, rule = positive),
    profile_tol = check_param(profile_tol, "profile_tol", call, rule = positive),
    profile_points = check_count(profile_points, "profile_points", call, min = 2),
    inner_rel.tol = check_param(inner_rel.tol, "inner_rel.tol", call, rule = positive),
    inner_eval.max = check_count(inner_eval.max, "inner_eval.max", call, min = 1),
    inner_iter.max = check_count(inner_iter.max, "inner_iter.max", call, min = 1)
  )
  structure(out, class = "zarvek_control")
}

#' @export
print.zarvek_control <- function(x, ...) {
  cat("<zarvek fit control>\n")
  cat(paste0("  ", names(x), " = ", vapply(x, format, character(1)),
             collapse = "\n"), "\n")
  invisible(x)
}

check_control <- function(control, call) {
  if (!inherits(control, "zarvek_control")) {
    abort(sprintf("`control` must come from fit_control(), not %s.",
                  describe(control)), call)
  }
  control
}

# The settings nlminb() takes: for a fit and its refits, or for the inner
# fits of a profile.
nlminb_settings <- function(control, inner = FALSE) {
  if (inner) {
    return(list(rel.tol = control$inner_rel.tol, iter.max = control$inner_iter.max,
                eval.max = control$inner_eval.max))
  }
  list(eval.max = control$eval.max, iter.max = control$iter.max,
       rel.tol = control$rel.tol)
}
