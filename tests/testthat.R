library(testthat)
library(zarvek)

test_check("zarvek")
