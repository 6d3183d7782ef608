# varma_auto: the choice of the C++ toolkit (the Python package's and the
# CLI's), the ts frequency as the period, forecasts in the series' units.

test_that("varma_auto takes the period from the ts and forecasts in its units", {
  x <- ts(c(USAccDeaths), frequency = 12, start = c(1973, 1))
  a <- varma_auto(x, max_P = 1, max_Q = 1)
  expect_s3_class(a, "varma_auto")
  expect_equal(a$seasonal[4], 12L)
  expect_equal(a$d + a$seasonal[2] >= 1, TRUE)
  expect_match(a$model, "^ARIMA\\(")
  p <- predict(a, n.ahead = 3)
  expect_equal(length(p$pred), 3)
  expect_equal(stats::tsp(p$pred)[1], 1979)
  f <- forecast::forecast(a, h = 3, level = 95)
  expect_equal(as.numeric(f$mean), as.numeric(p$pred))
  # The 95% interval is mean -/+ 1.96 se.
  expect_equal(as.numeric(f$upper[, 1] - f$mean), qnorm(0.975) * as.numeric(p$se), tolerance = 1e-12)
  expect_equal(AIC(a), a$aic)
})

test_that("a random walk is chosen as one and forecast flat", {
  set.seed(3)
  x <- cumsum(rnorm(200))
  a <- varma_auto(x, max_p = 0, max_q = 0)
  expect_equal(c(a$p, a$d, a$q), c(0L, 1L, 0L))
  p <- predict(a, n.ahead = 2)
  expect_equal(as.numeric(p$pred), rep(x[200] + if (a$constant) a$mean else 0, 2) + if (a$constant) c(0, a$mean) else 0)
})

test_that("varma_auto refuses bad input in words", {
  expect_error(varma_auto(rep(1, 30)), "constant")
  expect_error(varma_auto(1:30 + 0.5, max_p = -1), "max_p must be")
  expect_error(varma_auto(cbind(1:30, 2:31)), "one series")
})
