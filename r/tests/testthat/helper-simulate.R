# Series from the toolkit's simulator (the one every interface's tests use).
simulate_varma <- function(ar = list(), ma = list(), cov, n, seed) {
  k <- nrow(as.matrix(cov))
  m <- dederir:::.varma_simulate(dederir:::as_matrices(ar, "ar"), dederir:::as_matrices(ma, "ma"),
                                 as.matrix(cov), numeric(0), 1, as.integer(n), seed)
  if (k == 1) m[, 1] else m
}

# The library's loglik from one of stats::arima, whose ln(2 pi) is exact
# where the library stores 1.8378771.
library_loglik <- function(arima_loglik, n, k = 1) arima_loglik - 0.5 * n * k * (1.8378771 - log(2 * pi))
