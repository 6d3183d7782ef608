# Fits with coefficients fixed at given values by R's arima(method = "ML",
# transform.pars = FALSE, fixed = ) on R's datasets, for the fitter's test of
# fixed values (fit/tests/test_fit.cpp, FixedValues).  Writes
# fit/tests/peer_fixed.txt:  Rscript fit/tests/peer_fixed.R > fit/tests/peer_fixed.txt
# One case a block: name n p q P Q period mean loglik (R's convention, ln 2 pi
# = 1.8378770664...), the fixed entries as "count name value ...", with the
# library's names and signs (R's MA polynomials are 1 + theta B, the
# library's 1 - Theta B: Theta = -theta), then the n observations.
cases <- list(
  list(name = "LakeHuron_ar2", y = LakeHuron, order = c(2, 0, 0), seasonal = c(0, 0, 0), period = 1,
       mean = TRUE, fixed = c(NA, -0.25, NA), ours = c("ar.L2" = -0.25)),
  list(name = "lh_arma11_mean", y = lh, order = c(1, 0, 1), seasonal = c(0, 0, 0), period = 1,
       mean = TRUE, fixed = c(NA, NA, 2.4), ours = c("mean" = 2.4)),
  list(name = "lh_arma11_ma", y = lh, order = c(1, 0, 1), seasonal = c(0, 0, 0), period = 1,
       mean = TRUE, fixed = c(NA, 0.3, NA), ours = c("ma.L1" = -0.3)),
  list(name = "nottem_sar", y = nottem, order = c(1, 0, 0), seasonal = c(2, 0, 0), period = 12,
       mean = TRUE, fixed = c(NA, 0.3, NA, NA), ours = c("ar.S.L12" = 0.3)),
  # Held far from zero, where the free coefficients' least squares with the
  # held one taken as zero is far from stationary: R needs init = here.
  list(name = "LakeHuron_ar2_far", y = LakeHuron, order = c(2, 0, 0), seasonal = c(0, 0, 0), period = 1,
       mean = TRUE, fixed = c(1.2, NA, NA), init = c(1.2, -0.3, 579), ours = c("ar.L1" = 1.2)),
  list(name = "UKDriverDeaths_arma21_far", y = log(UKDriverDeaths), order = c(2, 0, 1), seasonal = c(0, 0, 0),
       period = 1, mean = TRUE, fixed = c(1.5, NA, NA, NA), init = c(1.5, -0.6, -0.5, 7.3), ours = c("ar.L1" = 1.5))
)
for (cs in cases) {
  f <- arima(cs$y, order = cs$order, seasonal = list(order = cs$seasonal, period = cs$period),
             include.mean = cs$mean, fixed = cs$fixed, init = cs$init, transform.pars = FALSE, method = "ML",
             optim.control = list(maxit = 1000, reltol = 1e-12))
  y <- as.numeric(cs$y)
  cat(cs$name, length(y), cs$order[1], cs$order[3], cs$seasonal[1], cs$seasonal[3], cs$period,
      as.integer(cs$mean), sprintf("%.12f", f$loglik), "\n")
  cat(length(cs$ours), paste(names(cs$ours), sprintf("%.17g", cs$ours)), "\n")
  cat(sprintf("%.17g", y), "\n")
}
