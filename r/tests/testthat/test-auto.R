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
  expect_error(varma_auto(cbind(1:30 + 0.5, 2:31 + 0.5), d = 0, max_p = 0, max_q = 0), "max_p and max_q")
})

# Several series: the choice of the C++ toolkit (auto_varma), forecasts from
# the stored choice (no second search) equal to the same call's, checks of
# the chosen model on the differenced series.
test_that("varma_auto chooses a VAR for two series and forecasts and checks it", {
  set.seed(12)
  e <- matrix(rnorm(400), 200, 2)
  y <- matrix(0, 200, 2)
  for (t in 2:200) y[t, ] <- c(0.5 * y[t - 1, 1] + 0.1 * y[t - 1, 2], 0.2 * y[t - 1, 1] + 0.4 * y[t - 1, 2]) + e[t, ]
  colnames(y) <- c("gdp", "cons")
  a <- varma_auto(y, d = 0, max_p = 3, max_q = 1)
  expect_equal(a$k, 2L)
  expect_match(a$model, "^VAR")
  expect_true(a$choice$candidates[[a$choice$chosen + 1]]$identified)
  tab <- varma_auto_table(a)
  expect_equal(nrow(tab), a$candidates)
  expect_true(all(c("p", "q", "aicc", "status", "identified") %in% names(tab)))
  expect_gt(nrow(varma_auto_table(a, "screening")), 0)
  p <- predict(a, n.ahead = 4)
  expect_equal(dim(p$pred), c(4L, 2L))
  expect_equal(colnames(p$pred), c("gdp", "cons"))
  expect_true(all(diff(p$se[, 1]) >= 0))
  d <- varma_check(a, lags = 8)
  expect_s3_class(d, "varma_check")
  expect_equal(dim(d$residuals), c(200L, 2L))
})

test_that("the check of an ARIMA(p, 1, q) choice is the check of its ARMA on the differences", {
  x <- ts(c(WWWusage))
  a <- varma_auto(x)
  expect_equal(a$d, 1L)
  d <- varma_check(a)
  direct <- varma_check(diff(as.numeric(x)), ar = as.list(a$ar), ma = as.list(a$ma),
                        cov = a$choice$fit$cov_scaled, scale = a$choice$fit$scale,
                        mean = if (a$choice$fit$has_mean) a$mean else NULL)
  expect_equal(length(d$residuals), length(x) - 1)
  expect_identical(as.numeric(d$residuals), as.numeric(direct$residuals))
  expect_identical(d$hosking, direct$hosking)
  expect_identical(d$ljung_box_p, direct$ljung_box_p)
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(tsdiag(a))
})
