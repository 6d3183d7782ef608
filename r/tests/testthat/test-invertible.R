# Invertible moving-average parts that the export's divergence test rejects
# (fault 12: the inverse weights grow for a while before they decay) are
# evaluated, as by `dederir loglik` and the Python package, so that every
# model the fitter returns can be evaluated and its residuals taken.

test_that("an invertible MA(2) with roots of modulus 1/0.95 has arima's loglik", {
  theta <- c(2 * 0.95 * cos(0.1), -0.95^2)
  x <- simulate_varma(ma = theta, cov = 1, n = 400, seed = 21)
  a <- stats::arima(x, order = c(0, 0, 2), include.mean = FALSE, method = "ML", fixed = -theta,
                    transform.pars = FALSE)
  r <- varma_loglik(x, ma = theta, cov = a$sigma2, residuals = "exact")
  expect_equal(r$loglik, library_loglik(a$loglik, length(x)), tolerance = 1e-9)
  expect_true(all(is.finite(r$residuals)))
})

test_that("varma_fit of such a series returns its fit with residuals", {
  theta <- c(2 * 0.95 * cos(0.1), -0.95^2)
  x <- simulate_varma(ma = theta, cov = 1, n = 400, seed = 21)
  f <- varma_fit(x, 0, 2, mean = FALSE)
  expect_equal(length(residuals(f)), length(x))
  again <- varma_loglik(x, ma = f$ma, cov = f$cov_scaled, scale = f$scale)
  expect_identical(again$loglik, f$loglik)
})
