library(testthat)
library(dederir)
test_check("dederir")
