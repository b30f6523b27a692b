# The worked example: bouts at one density, a functional response swept over
# densities against exact theory, and fits to an experiment with their
# intervals, the test of a type II response and the plot of two treatments.
library(zarvek)

set.seed(2026)
found <- simulate_bouts(H = 20, a = 0.05, h = 0.5, T = 24, nsim = 1000,
                        progress = FALSE)
cat("Items found per bout (H = 20, a = 0.05, h = 0.5, T = 24, 1000 bouts):\n")
print(table(found))

cat("\nFunctional response (2000 bouts per density):\n")
fr <- functional_response(H = c(1, 2, 5, 10, 20, 40, 80, 160), a = 0.05,
                          h = 0.5, T = 24, nsim = 2000, progress = FALSE)
print(fr)

cat("\nFit to the control treatment of the example experiment:\n")
control <- subset(foraging_trials, treatment == "control")
fit <- fit_functional_response(found ~ H, data = control, T = 24)
print(summary(fit))
cat("\nType II (q = 1) against q estimated:\n")
fit_q <- update(fit, estimate = c("a", "h", "q"))
print(anova(fit, fit_q))
cat("\nDo the treatments differ in handling time, given that a may differ?\n")
both <- fit_functional_response(found ~ H, foraging_trials, T = 24,
                                parameters = list(a ~ treatment, h ~ treatment))
shared_h <- update(both, parameters = list(a ~ treatment))
print(anova(shared_h, both))

cat("\nDo animals differ? A published depletion experiment (G. pulex):\n")
pulex <- subset(amphipods, species == "G.pulex")
exact <- fit_functional_response(eaten ~ density, pulex, T = 40,
                                 process = "depletion")
print(exact)
varying <- update(exact, estimate = c("a", "h", "cv_a"))
print(coef(varying))
print(anova(exact, varying))

out <- Sys.getenv("ZARVEK_DEMO_DIR", "demo-output")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
png_file <- file.path(out, "functional-response.png")
grDevices::png(png_file, width = 800, height = 560, res = 110)
plot(fr, observed = control)
invisible(grDevices::dev.off())
fit_file <- file.path(out, "fitted-response.png")
grDevices::png(fit_file, width = 800, height = 560, res = 110)
plot(fit_functional_response(found ~ H | treatment, foraging_trials, T = 24))
invisible(grDevices::dev.off())
cat("\nPlots written to", normalizePath(png_file), "and", normalizePath(fit_file), "\n")
