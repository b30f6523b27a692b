# Simulation of the processes in which every encounter is a capture
# (replacement and depletion), in R, vectorised across bouts.

# Counts of captures in `nsim` bouts of one density. `rate(n)` gives the
# search rate after n captures (vectorised over n); a bout ends when a
# search overshoots T, when handling reaches T, or once it has made `most`
# captures. The draws go round by round: in each round one gamma draw
# (shape k, mean 1 / rate) for every bout still running, in bout order, then,
# with lognormal handling, one normal draw for every bout that goes on to
# handle its capture, in bout order. As in the engine, a search ending
# exactly at T still captures, and handling that ends exactly at T ends the
# bout.
# `speed` scales each bout's rates (the bout's draw of u when attack rates
# vary among bouts).
simulate_captures <- function(rate, most, k, h, s, T, nsim,
                              speed = rep(1, nsim)) {
  count <- integer(nsim)
  clock <- numeric(nsim)
  running <- seq_len(nsim)
  if (s > 0) {
    # The engine's lognormal parameters, computed the same way.
    sigma <- sqrt(log((s / h) * (s / h) + 1))
    mu <- log(h) - (0.5 * sigma) * sigma
  }
  while (length(running)) {
    scale <- 1 / (k * (rate(count[running]) * speed[running]))
    clock[running] <- clock[running] +
      stats::rgamma(length(running), shape = k, scale = scale)
    running <- running[clock[running] <= T]
    count[running] <- count[running] + 1L
    running <- running[count[running] < most]
    clock[running] <- clock[running] +
      if (s > 0) exp(stats::rnorm(length(running), mu, sigma)) else h
    running <- running[clock[running] < T]
  }
  count
}

# Each bout's factor u on the attack rate: gamma with mean 1 and coefficient
# of variation cv_a, drawn for all bouts, in bout order, before any bout
# runs; with cv_a = 0 every u is 1 and nothing is drawn.
bout_speeds <- function(cv_a, nsim) {
  if (cv_a == 0) return(rep(1, nsim))
  stats::rgamma(nsim, shape = 1 / cv_a^2, rate = 1 / cv_a^2)
}
