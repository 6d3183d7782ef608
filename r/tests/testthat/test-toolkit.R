# The toolkit on a fit, against R's own tools where they compute the same
# thing: forecasts against arima's Kalman filter at the fit's coefficients,
# the forecast package's accuracy and classes, Ljung-Box against Box.test,
# order selection against the fits themselves, impulse responses against
# the model's matrices.

ar1_data <- function() {
  ts(simulate_varma(ar = 0.6, cov = 1.5, n = 160, seed = 11) + 2, start = c(1990, 2), frequency = 4)
}

test_that("forecast() is a forecast object whose means and bands are arima's at the fit's coefficients", {
  skip_if_not_installed("forecast")
  x <- ar1_data()
  f <- varma_fit(x, 1, 0)
  fc <- forecast::forecast(f, h = 6)
  expect_s3_class(fc, "forecast")
  expect_equal(fc$level, c(80, 95))
  expect_equal(stats::tsp(fc$mean), c(2030 + 1 / 4, 2031 + 2 / 4, 4))
  # arima with every parameter fixed at the fit's: the same exact conditional
  # means; its innovation variance is its own, so the bands are checked
  # through the fit's Sigma.
  a <- stats::arima(x, order = c(1, 0, 0), fixed = c(f$ar[[1]][1, 1], f$mean[[1]]), transform.pars = FALSE)
  ref <- predict(a, n.ahead = 6)
  expect_equal(as.numeric(fc$mean), as.numeric(ref$pred), tolerance = 1e-9)
  se <- as.numeric(ref$se) * sqrt(f$cov[1, 1] / a$sigma2)
  expect_equal(as.numeric(fc$upper[, "95%"]), as.numeric(ref$pred) + stats::qnorm(0.975) * se, tolerance = 1e-9)
  expect_equal(as.numeric(fc$lower[, "80%"]), as.numeric(ref$pred) - stats::qnorm(0.9) * se, tolerance = 1e-9)
  expect_equal(as.numeric(fc$mean), as.numeric(predict(f, n.ahead = 6)$pred))
  expect_equal(fc$x, x)
  expect_equal(as.numeric(fc$fitted + fc$residuals), as.numeric(x))
})

test_that("accuracy() and autoplot() of the forecast package work on forecast()", {
  skip_if_not_installed("forecast")
  x <- ar1_data()
  train <- stats::window(x, end = c(2025, 4))
  test <- stats::window(x, start = c(2026, 1))
  fc <- forecast::forecast(varma_fit(train, 1, 0), h = length(test))
  acc <- forecast::accuracy(fc, test)
  err <- as.numeric(test) - as.numeric(fc$mean)
  expect_equal(acc["Test set", "ME"], mean(err))
  expect_equal(acc["Test set", "RMSE"], sqrt(mean(err^2)))
  expect_equal(acc["Test set", "MAE"], mean(abs(err)))
  skip_if_not_installed("ggplot2")
  expect_s3_class(forecast::autoplot(fc), "ggplot")
  w <- ts(cbind(gdp = simulate_varma(ar = 0.5, cov = 1, n = 80, seed = 3),
                inv = simulate_varma(ar = 0.2, cov = 2, n = 80, seed = 4)), start = c(2000, 1), frequency = 4)
  m <- forecast::forecast(varma_fit(w, 1, 0), h = 3)
  expect_s3_class(m, "mforecast")
  expect_identical(names(m$forecast), c("gdp", "inv"))
  expect_equal(as.numeric(m$forecast$inv$mean), as.numeric(predict(varma_fit(w, 1, 0), n.ahead = 3)$pred[, "inv"]))
})

test_that("predict honours se.fit and refuses what it does not know", {
  f <- varma_fit(ar1_data(), 1, 0)
  full <- predict(f, n.ahead = 3)
  expect_identical(predict(f, n.ahead = 3, se.fit = FALSE), full$pred)
  expect_error(predict(f, n.ahead = 3, newxreg = 1:3),
               "newxreg: the fit has no regressors", fixed = TRUE)
  expect_error(predict(f, n.ahead = 3, hpi = 1), "predict.varma_fit: unknown argument hpi", fixed = TRUE)
})

test_that("fitted, simulate and the residuals belong together", {
  w <- ts(matrix(simulate_varma(ar = list(diag(c(0.5, 0.3))), cov = diag(2), n = 90, seed = 8), ncol = 2,
                 dimnames = list(NULL, c("a", "b"))), start = c(1999, 1), frequency = 12)
  f <- varma_fit(w, 1, 0)
  expect_equal(as.numeric(fitted(f)) + as.numeric(residuals(f)), as.numeric(w))
  expect_identical(colnames(fitted(f)), c("a", "b"))
  expect_equal(stats::tsp(fitted(f)), stats::tsp(w))
  s <- simulate(f, nsim = 2000, seed = 5)
  expect_identical(dim(s), c(2000L, 2L))
  expect_identical(colnames(s), c("a", "b"))
  expect_identical(s, simulate(f, nsim = 2000, seed = 5))
  # The fitted mean is the simulated series' (within 5 standard errors of a
  # mean of 2000 AR(1) draws: se <= sqrt(diag(cov) / (1 - 0.5)^2 / 2000)).
  expect_true(all(abs(colMeans(s) - f$mean) < 5 * sqrt(diag(f$cov) / 0.25 / 2000)))
})

test_that("varma_check's Ljung-Box statistics are Box.test's, and tsdiag draws them", {
  w <- matrix(simulate_varma(ar = list(diag(c(0.4, -0.3))), cov = diag(2), n = 150, seed = 9), ncol = 2)
  f <- varma_fit(w, 1, 0)
  d <- varma_check(f, lags = 8)
  expect_s3_class(d, "varma_check")
  e <- as.matrix(residuals(f))
  for (i in 1:2) {
    ref <- stats::Box.test(e[, i], lag = 8, type = "Ljung-Box", fitdf = 1)
    expect_equal(d$ljung_box[i], unname(ref$statistic), tolerance = 1e-10)
    expect_equal(d$ljung_box_p[i], ref$p.value, tolerance = 1e-8)
  }
  expect_output(print(d), "Ljung-Box y2")
  expect_output(print(d), "Hosking")
  grDevices::pdf(NULL)
  p <- dederir:::tsdiag_figure(d)
  grDevices::dev.off()
  expect_true(is.na(p[1, 1]))
  expect_equal(p[5, 2], stats::Box.test(e[, 2], lag = 5, type = "Ljung-Box", fitdf = 1)$p.value, tolerance = 1e-8)
  grDevices::pdf(NULL)
  expect_s3_class(tsdiag(f, gof.lag = 6), "varma_check")
  grDevices::dev.off()
  # The same checks of data under a given model.
  g <- varma_check(w, lags = 8, ar = f$ar, cov = f$cov_scaled, mean = unname(f$mean), scale = f$scale)
  expect_identical(g$hosking, d$hosking)
})

# A fit with a fixed coefficient uses up only its free ones: the
# portmanteau's degrees of freedom are k^2 m less the free AR and MA
# coefficients (Hosking 1980), the Ljung-Box ones m less the lags they fill.
test_that("varma_check of a fit with fixed entries counts its free coefficients", {
  # LakeHuron's AR(2) with ar.L1 held at 0.9: one free coefficient, against
  # Box.test(fitdf = 1) on the same residuals.
  f <- varma_fit(datasets::LakeHuron, 2, 0, fixed = c(ar.L1 = 0.9))
  d <- varma_check(f, lags = 8)
  expect_identical(d$dof, 7L)
  ref <- stats::Box.test(as.numeric(residuals(f)), lag = 8, type = "Ljung-Box", fitdf = 1)
  expect_equal(d$ljung_box, unname(ref$statistic), tolerance = 1e-10)
  expect_equal(d$ljung_box_p, ref$p.value, tolerance = 1e-8)
  expect_identical(d$fitted_lags, 1L)
  # A VAR(1) of two series with Phi_1(2, 1) held at 0: 3 free coefficients,
  # 4 * 8 - 3 = 29 degrees of freedom (not 4 * (8 - 1)).
  w <- matrix(simulate_varma(ar = list(matrix(c(0.5, 0, 0.2, 0.3), 2)), cov = diag(2), n = 150, seed = 21), ncol = 2)
  g <- varma_fit(w, 1, 0, ar_free = list(matrix(c(TRUE, FALSE, TRUE, TRUE), 2)))
  e <- varma_check(g, lags = 8)
  expect_identical(e$dof, 29L)
  expect_equal(e$hosking_p, stats::pchisq(e$hosking, 29, lower.tail = FALSE), tolerance = 1e-12)
  expect_output(print(e), "Residual checks of the VARMA\\(1, 0\\) with mean fit, lags 1..8")
})

test_that("varma_select ranks the fits it makes", {
  w <- matrix(simulate_varma(ar = list(matrix(c(0.5, 0.1, 0, 0.3), 2)), cov = diag(2), n = 120, seed = 12), ncol = 2)
  s <- varma_select(w, 1, 1, threads = 2)
  expect_identical(s$table$p, c(0L, 1L, 1L))
  expect_identical(s$table$q, c(1L, 0L, 1L))
  expect_identical(s$table$loglik[2], varma_fit(w, 1, 0)$loglik)
  best <- which.min(s$table$aic)
  expect_identical(s$best_aic, c(p = s$table$p[best], q = s$table$q[best]))
  expect_identical(varma_select(w, 1, 1, threads = 1)$table, s$table)
  expect_identical(s$status, "complete")
})

test_that("varma_select's time limit returns the candidates fitted so far, flagged", {
  # A 4 x 4 grid of k = 2 (24 fits) takes far longer than 20 ms.
  w <- simulate_varma(ar = list(matrix(c(0.5, 0.1, 0, 0.3), 2)), ma = list(diag(0.3, 2)), cov = diag(2), n = 400,
                      seed = 12)
  s <- varma_select(w, 4, 4, threads = 2, max_seconds = 0.02)
  expect_identical(s$status, "time_limit")
  expect_identical(s$grid_size, 24L)
  expect_lt(nrow(s$table), 24)
  expect_output(print(s), "cut short by the time limit")
})
