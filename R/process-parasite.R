# The random-parasite process: items stay where they are and stay findable,
# every encounter picks one of the H items at random and costs handling, and
# the count is the number of distinct items met. The native engine
# simulates it.

#' @rdname process
#' @export
parasite <- function() {
  kept_process("parasite", function() new_process(
    "parasite", "parasite (items stay findable; distinct items found)",
    search = search_gamma,
    count_law = occupancy,
    at_most_H = TRUE,
    # With this many encounters every one of the H items is found but with
    # probability below 1e-17: P(D < H | n) <= H (1 - 1/H)^n.
    saturation = function(H) {
      if (H == 1) 1 else ceiling(log(1e-17 / H) / log1p(-1 / H))
    },
    # Distinct items are met once each among n encounters: E[found] =
    # sum_n P(N >= n) (1 - 1/H)^(n - 1).
    mean = function(H, a, h, q, k, s, cv_a, T) {
      renewal_means(H, a, h, q, k, s, cv_a, T, keep = 1 - 1 / H)
    },
    simulate = function(H, a, h, q, k, s, cv_a, T, nsim, stop_when_all_found = FALSE) {
      varying_engine(H, a, h, q, k, s, cv_a, T, nsim, stop_when_all_found)
    },
    # Encounters per bout from the mean share of items found, inverting
    # share = 1 - (1 - 1/H)^n.
    start_line = function(cells, q) {
      share <- (cells$found + 0.5) / (cells$H + 1)
      list(n = -cells$H * log1p(-share), x = 1 / cells$H^q)
    },
    # Every encounter counts, met items again too.
    encounters = function(H, a, h, q, k, s, cv_a, T) {
      renewal_means(H, a, h, q, k, s, cv_a, T, keep = rep(1, length(H)))
    },
    count_words = "items found",
    stops_when_all_found = TRUE
  ))
}
