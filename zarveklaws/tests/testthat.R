library(testthat)
library(zarveklaws)

test_check("zarveklaws")
