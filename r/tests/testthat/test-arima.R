# Against stats::arima (k = 1, no mean, exact ML): its MA coefficients are
# -Theta_j, its ln(2 pi) is exact.  (id, ar, ma of the simulating model, p, q, seed)
cases <- list(
  list("AR(1)", 0.7, numeric(0), 1, 0, 11),
  list("AR(2)", c(0.5, -0.3), numeric(0), 2, 0, 12),
  list("MA(1)", numeric(0), -0.6, 0, 1, 13),
  list("ARMA(1,1)", 0.6, 0.4, 1, 1, 14),
  list("ARMA(2,1)", c(0.4, 0.3), -0.5, 2, 1, 15)
)

for (cs in cases) {
  name <- cs[[1]]
  x <- simulate_varma(ar = cs[[2]], ma = cs[[3]], cov = 1.7, n = 300, seed = cs[[6]])
  p <- cs[[4]]
  q <- cs[[5]]
  a <- stats::arima(x, order = c(p, 0, q), include.mean = FALSE, method = "ML",
                    optim.control = list(reltol = 1e-12, maxit = 1000))
  phi <- unname(coef(a)[seq_len(p)])
  theta <- -unname(coef(a)[p + seq_len(q)])

  test_that(paste(name, ": varma_loglik at arima's estimates is arima's loglik"), {
    r <- varma_loglik(x, ar = phi, ma = theta, cov = a$sigma2)
    expect_equal(r$loglik, library_loglik(a$loglik, length(x)), tolerance = 1e-10)
  })

  test_that(paste(name, ": varma_fit reaches arima's maximum, AIC and BIC follow"), {
    f <- varma_fit(x, p, q, mean = FALSE)
    expect_equal(f$status, "converged")
    expect_gte(f$loglik, library_loglik(a$loglik, length(x)) - 1e-7)
    expect_equal(unname(coef(f)), c(phi, theta), tolerance = 1e-3)
    expect_identical(AIC(f), f$aic)
    expect_identical(BIC(f), f$bic)
    expect_equal(attr(logLik(f), "df"), p + q + 1)
    # The fit's own arguments give its loglik bit for bit.
    again <- varma_loglik(x, ar = f$ar, ma = f$ma, cov = f$cov_scaled, scale = f$scale, mean = f$mean)
    expect_identical(again$loglik, f$loglik)
  })

  test_that(paste(name, ": predict agrees with predict.Arima at the same coefficients"), {
    f <- varma_fit(x, p, q, mean = FALSE)
    fixed <- stats::arima(x, order = c(p, 0, q), include.mean = FALSE, method = "ML",
                          fixed = c(as.numeric(unlist(f$ar)), -as.numeric(unlist(f$ma))),
                          transform.pars = FALSE)
    mine <- predict(f, n.ahead = 8)
    theirs <- predict(fixed, n.ahead = 8)
    expect_equal(as.numeric(mine$pred), as.numeric(theirs$pred), tolerance = 1e-9)
    # arima re-estimates sigma^2 at the fixed coefficients; it agrees with the
    # fit's Sigma to the optimizer's tolerance, the standard errors in units
    # of sigma to rounding.
    expect_equal(f$cov[1, 1], fixed$sigma2, tolerance = 1e-6)
    expect_equal(as.numeric(mine$se) / sqrt(f$cov[1, 1]), as.numeric(theirs$se) / sqrt(fixed$sigma2),
                 tolerance = 1e-10)
    expect_equal(stats::tsp(mine$pred), stats::tsp(theirs$pred))
  })
}

test_that("with a mean: varma_fit reaches arima's maximum with include.mean, and predict agrees", {
  x <- 3 + simulate_varma(ar = 0.6, ma = 0.4, cov = 1.7, n = 300, seed = 16)
  a <- stats::arima(x, order = c(1, 0, 1), include.mean = TRUE, method = "ML",
                    optim.control = list(reltol = 1e-12, maxit = 1000))
  f <- varma_fit(x, 1, 1)
  expect_gte(f$loglik, library_loglik(a$loglik, length(x)) - 1e-7)
  expect_equal(unname(f$mean), unname(coef(a)[["intercept"]]), tolerance = 1e-3)
  again <- varma_loglik(x, ar = f$ar, ma = f$ma, cov = f$cov_scaled, scale = f$scale, mean = f$mean)
  expect_identical(again$loglik, f$loglik)
  fixed <- stats::arima(x, order = c(1, 0, 1), include.mean = TRUE, method = "ML", transform.pars = FALSE,
                        fixed = c(f$ar[[1]][1, 1], -f$ma[[1]][1, 1], f$mean[[1]]))
  expect_equal(as.numeric(predict(f, n.ahead = 6)$pred), as.numeric(predict(fixed, n.ahead = 6)$pred),
               tolerance = 1e-9)
})

# The model class against arima (method = "ML") on two classic series: the
# airline model of log(AirPassengers) (the period from the ts) and
# log(drivers) of Seatbelts on the petrol price and the seat-belt law with a
# seasonal MA, its last 12 months held out (their regressors are newxreg).
# With differencing R's likelihood is that of the differenced series only
# with a large diffuse prior (kappa = 1e10), and then to 1e-5; the 12
# forecasts of predict(newxreg =) within 1e-2 of a standard error, the
# standard errors within 1e-3 relative.
test_that("seasonal terms and regressors: arima's maximum and predict(newxreg =)", {
  belts <- datasets::Seatbelts
  xreg <- cbind(petrol = log(belts[, "PetrolPrice"]), law = belts[, "law"])
  runs <- list(
    list(y = log(datasets::AirPassengers), order = c(0, 1, 1), seasonal = list(order = c(0, 1, 1)), xreg = NULL,
         newxreg = NULL, names = c("ma.L1", "ma.S.L12")),
    list(y = log(belts[, "drivers"]), order = c(1, 0, 0), seasonal = list(order = c(0, 1, 1), period = 12),
         xreg = xreg[1:180, ], newxreg = xreg[181:192, ], names = c("ar.L1", "ma.S.L12", "beta.petrol", "beta.law")))
  for (run in runs) {
    y <- if (is.null(run$xreg)) run$y else stats::window(run$y, end = c(1983, 12))
    a <- stats::arima(y, run$order, seasonal = run$seasonal, xreg = run$xreg, include.mean = FALSE, method = "ML",
                      kappa = 1e10, optim.control = list(maxit = 5000, reltol = 1e-12))
    f <- varma_fit(y, run$order[1], run$order[3], d = run$order[2], seasonal = run$seasonal, xreg = run$xreg,
                   include.mean = FALSE)
    expect_identical(names(coef(f)), run$names)
    expect_lt(abs(f$loglik - library_loglik(a$loglik, f$n_used)), 1e-5)
    p <- predict(f, n.ahead = 12, newxreg = run$newxreg)
    r <- predict(a, n.ahead = 12, newxreg = run$newxreg)
    expect_lte(max(abs(as.numeric(p$pred) - as.numeric(r$pred)) / as.numeric(r$se)), 1e-2)
    expect_lte(max(abs(as.numeric(p$se) / as.numeric(r$se) - 1)), 1e-3)
    expect_equal(stats::tsp(p$pred), stats::tsp(r$pred))
  }
})

# The model class in the words of every printed report of a fit (the CLI's
# table line), with the observations differencing leaves.
test_that("print and summary name the model class", {
  air <- varma_fit(log(datasets::AirPassengers), 0, 1, d = 1, seasonal = list(order = c(0, 1, 1)))
  belts <- datasets::Seatbelts
  reg <- varma_fit(log(belts[, "drivers"]), 1, 0, seasonal = list(order = c(0, 1, 1), period = 12),
                   xreg = cbind(petrol = log(belts[, "PetrolPrice"]), law = belts[, "law"]), include.mean = FALSE)
  runs <- list(
    list(air, "VARMA\\(0, 1\\) x seasonal \\(0, 1, 1\\) period 12, d = 1 without drift.*144 observations \\(131 after"),
    list(reg, "VARMA\\(1, 0\\) x seasonal \\(0, 1, 1\\) period 12, 2 regressors without drift.*192 observations \\(180 after"))
  for (run in runs) {
    expect_output(print(run[[1]]), run[[2]])
    expect_output(print(summary(run[[1]])), run[[2]])
  }
})

# Residuals and checks of the model class against arima's at the same
# coefficients (fixed =, kappa = 1e10): the airline model and the Seatbelts
# regression.  R's residuals are the Kalman filter's innovations scaled by
# sigma / sqrt(F_t), ours E[a_t | w]; they agree as F_t -> sigma^2, which the
# seasonal MA (Theta = 0.8 at lag 12 for Seatbelts) approaches as
# Theta^(2 t / 12): about 1e-3 at the end of that series.  So the last 24
# within 2e-3 sigma (a residual one step off, or of the undifferenced data,
# is off by about sigma).  The first d + D s are NA, where differencing
# uses the observations up; the checks are Box.test's of the others, with
# the free coefficients as fitdf.
test_that("residuals and varma_check of the model class against arima and Box.test", {
  belts <- datasets::Seatbelts
  xreg <- cbind(petrol = log(belts[, "PetrolPrice"]), law = belts[, "law"])
  runs <- list(
    list(y = log(datasets::AirPassengers), order = c(0, 1, 1), seasonal = list(order = c(0, 1, 1)), xreg = NULL,
         sign = c(-1, -1), used = 13, free = 2),
    list(y = log(belts[, "drivers"]), order = c(1, 0, 0), seasonal = list(order = c(0, 1, 1), period = 12),
         xreg = xreg, sign = c(1, -1, 1, 1), used = 12, free = 2))
  for (run in runs) {
    f <- varma_fit(run$y, run$order[1], run$order[3], d = run$order[2], seasonal = run$seasonal, xreg = run$xreg,
                   include.mean = FALSE)
    a <- stats::arima(run$y, run$order, seasonal = run$seasonal, xreg = run$xreg, include.mean = FALSE,
                      method = "ML", kappa = 1e10, fixed = run$sign * unname(coef(f)), transform.pars = FALSE)
    e <- residuals(f)
    expect_equal(stats::tsp(e), stats::tsp(run$y))
    expect_true(all(is.na(e[seq_len(run$used)])) && !anyNA(e[-seq_len(run$used)]))
    n <- length(e)
    last <- (n - 23):n
    expect_lte(max(abs(e[last] - residuals(a)[last])) / sqrt(f$cov[1, 1]), 2e-3)
    expect_equal(as.numeric(fitted(f))[last], as.numeric(run$y - e)[last])
    free <- run$free  # the AR and MA coefficients
    d <- varma_check(f, lags = 24)
    ref <- stats::Box.test(e[-seq_len(run$used)], lag = 24, type = "Ljung-Box", fitdf = free)
    expect_equal(d$ljung_box, unname(ref$statistic), tolerance = 1e-10)
    expect_equal(d$ljung_box_p, ref$p.value, tolerance = 1e-8)
    expect_identical(d$dof, as.integer(24 - free))
    expect_output(print(d), "Residual checks of the VARMA\\(.*period 12.* fit, lags 1..24")
    grDevices::pdf(NULL)
    p <- dederir:::tsdiag_figure(d)
    grDevices::dev.off()
    expect_equal(p[12, 1], stats::Box.test(e[-seq_len(run$used)], lag = 12, type = "Ljung-Box", fitdf = free)$p.value,
                 tolerance = 1e-8)
  }
})
