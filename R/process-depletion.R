# Prey removed as eaten: after n captures H - n prey remain, the next search
# is slower, and a bout that has captured every prey ends. The count is the
# number of captures, at most H; its mean approaches Rogers' random-predator
# equation. The law of the search times is in search.R (depletion_search).

#' @rdname process
#' @export
depletion <- function(q_acts_on = c("current", "initial")) {
  forms <- c("current", "initial")
  if (identical(q_acts_on, forms)) q_acts_on <- "current"
  if (!is.character(q_acts_on) || length(q_acts_on) != 1L ||
      !q_acts_on %in% forms) {
    abort(sprintf("`q_acts_on` must be \"current\" or \"initial\", not %s.",
                  describe(q_acts_on)), sys.call())
  }
  kept_process(paste0("depletion-", q_acts_on),
               function() depletion_process(q_acts_on))
}

depletion_process <- function(q_acts_on) {
  process <- new_process(
    "depletion",
    sprintf("depletion (prey removed as eaten; q acts on the %s density)",
            q_acts_on),
    q_acts_on = q_acts_on,
    search = function(H, a, q, k, cv = 0) {
      depletion_search(H, a, q, k, q_acts_on, cv)
    },
    # Searches and handling that take no time capture every prey.
    count_law = function(H, cols) {
      law <- encounter_count_law(H, cols)
      law$endless <- as.numeric(cols == H)
      law
    },
    at_most_H = TRUE,
    saturation = function(H) H,
    mean = function(H, a, h, q, k, s, cv_a, T) {
      laws <- encounter_laws(process, H, a, h, q, k, s, cv_a, T)
      vapply(seq_along(H), function(i) {
        if (is.null(laws[[i]])) return(as.numeric(H[i]))
        sum((seq_along(laws[[i]]) - 1) * laws[[i]])
      }, numeric(1))
    },
    simulate = function(H, a, h, q, k, s, cv_a, T, nsim, stop_when_all_found = FALSE) {
      rates <- depletion_rates(H, a, q, q_acts_on)
      simulate_captures(function(n) rates[n + 1L], H, k, h, s, T, nsim,
                        bout_speeds(cv_a, nsim))
    },
    # Rogers' random-predator equation, -log(1 - f / H) = a H^(q - 1)
    # (T - h f), read as time per capture T / f = h + x / a.
    start_line = function(cells, q) {
      share <- (cells$found + 0.5) / (cells$H + 1)
      n <- cells$found + 0.5
      list(n = n, x = -log1p(-share) * cells$H^(1 - q) / n)
    }
  )
  # The mean sums the law that this same object gives.
  process
}
