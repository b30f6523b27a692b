# Prey replaced at once: density stays H through the bout, every encounter
# is a capture, and the count is the number of encounters (it may exceed
# H). Its mean approaches Holling's disc equation.

#' @rdname process
#' @export
replacement <- function() {
  kept_process("replacement", function() new_process(
    "replacement", "replacement (prey replaced at once; prey eaten)",
    search = search_gamma,
    count_law = encounter_count_law,
    at_most_H = FALSE,
    saturation = function(H) Inf,
    mean = function(H, a, h, q, k, s, cv_a, T) {
      renewal_means(H, a, h, q, k, s, cv_a, T, keep = rep(1, length(H)))
    },
    simulate = function(H, a, h, q, k, s, cv_a, T, nsim, stop_when_all_found = FALSE) {
      simulate_captures(function(n) rep(a * H^q, length(n)), Inf, k, h, s,
                        T, nsim, bout_speeds(cv_a, nsim))
    },
    start_line = function(cells, q) {
      list(n = cells$found + 0.5, x = 1 / cells$H^q)
    }
  ))
}

# The count is the number of encounters: P(count = x) = P(N = x), so only
# the encounter counts `cols` are read. Encounters without end leave no
# finite count.
encounter_count_law <- function(H, cols) {
  list(H = H, cols = cols, endless = numeric(length(cols)), reads = cols,
       mix = function(p_n) {
         out <- p_n[cols + 1L]
         out[is.na(out)] <- 0
         out
       })
}
