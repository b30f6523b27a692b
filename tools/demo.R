# The worked example, then the study a user would run first: a functional
# response swept over prey densities, set against exact theory and plotted.
library(zarvek)

set.seed(2026)
found <- simulate_bouts(H = 20, a = 0.5, h = 0.1, q = 1, k = 1, s = 0, T = 24,
                      nsim = 1000, progress = FALSE)
cat("Items found per bout (H = 20, a = 0.5, h = 0.1, T = 24, 1000 bouts):\n")
print(summary(found))
print(table(found))

cat("\nFunctional response (a = 0.05, h = 0.5, T = 24, 2000 bouts per density):\n")
fr <- functional_response(H = c(1, 2, 5, 10, 20, 40, 80, 160), a = 0.05,
                          h = 0.5, T = 24, nsim = 2000, progress = FALSE)
print(fr)

out <- Sys.getenv("ZARVEK_DEMO_DIR", "demo-output")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
png_file <- file.path(out, "functional-response.png")
grDevices::png(png_file, width = 800, height = 560, res = 110)
plot(fr)
invisible(grDevices::dev.off())
cat("\nPlot written to", normalizePath(png_file), "\n")
