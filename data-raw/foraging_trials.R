# Makes the example data set `foraging_trials` with the package's own engine.
# Run from the project root with zarvek installed: Rscript data-raw/foraging_trials.R
library(zarvek)
set.seed(20261216)
densities <- c(2, 5, 10, 20, 40, 80)
replicates <- 10
truth <- list(control = c(a = 0.05, h = 0.5), warm = c(a = 0.08, h = 0.35))
foraging_trials <- do.call(rbind, lapply(names(truth), function(treatment) {
  p <- truth[[treatment]]
  do.call(rbind, lapply(densities, function(H) {
    data.frame(treatment = treatment, H = as.integer(H),
               found = simulate_bouts(H = H, a = p[["a"]], h = p[["h"]],
                                      T = 24, nsim = replicates,
                                      progress = FALSE))
  }))
}))
foraging_trials$treatment <- factor(foraging_trials$treatment)
save(foraging_trials, file = "data/foraging_trials.rda", compress = "xz")
