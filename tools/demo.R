# The worked example: 1000 bouts of 24 time units among 20 prey items.
library(zarvek)
set.seed(2026)
found <- motor_tamsel(H = 20, a = 0.5, h = 0.1, q = 1, k = 1, s = 0, T = 24,
                      nsim = 1000, progress = FALSE)
cat("Items found per bout (H = 20, a = 0.5, h = 0.1, T = 24, 1000 bouts):\n")
print(summary(found))
print(table(found))
