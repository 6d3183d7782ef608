# The seasonal, integrated and regression models of the fitter's peer tests
# on R's datasets, fitted by R's arima(method = "ML"), with the 12-step
# forecasts of predict(..., newxreg = ): one JSON object per model on
# standard output.  Run by fit/tests/make_peer_arima.py (which stores them)
# and by the live comparison of toolkit/tests/test_arima_peers.cpp; a
# case's name selects it, --text writes the format of peer_arima.txt (the
# loglik in R's convention):  Rscript peer_arima.R [--text] [NAME ...]
suppressMessages(library(jsonlite))

# Each case: the series (ts), the orders, the regressors (a matrix, or
# NULL), the constant (include.mean without differencing; with it, a drift
# as the regressor 1..n), and the last h observations held out for the
# forecast when the model has regressors (their values are newxreg).
h <- 12
cases <- list(
  list(name = "airline_log_AirPassengers", y = log(AirPassengers), order = c(0, 1, 1),
       seasonal = c(0, 1, 1), period = 12, xreg = NULL, mean = FALSE, drift = FALSE),
  list(name = "seasonal_ar_nottem", y = nottem, order = c(1, 0, 0),
       seasonal = c(2, 0, 0), period = 12, xreg = NULL, mean = TRUE, drift = FALSE),
  list(name = "trend_LakeHuron", y = LakeHuron, order = c(2, 0, 0),
       seasonal = c(0, 0, 0), period = 1, xreg = cbind(trend = as.numeric(time(LakeHuron)) - 1920),
       mean = TRUE, drift = FALSE),
  list(name = "regression_seasonal_ma_UKDriverDeaths", y = log(Seatbelts[, "drivers"]), order = c(1, 0, 0),
       seasonal = c(0, 1, 1), period = 12,
       xreg = cbind(petrol = log(Seatbelts[, "PetrolPrice"]), law = Seatbelts[, "law"]),
       mean = FALSE, drift = FALSE),
  list(name = "arima111_WWWusage", y = WWWusage, order = c(1, 1, 1),
       seasonal = c(0, 0, 0), period = 1, xreg = NULL, mean = FALSE, drift = FALSE),
  list(name = "drift_austres", y = austres, order = c(1, 1, 0),
       seasonal = c(0, 0, 0), period = 1, xreg = NULL, mean = FALSE, drift = TRUE)
)

args <- commandArgs(trailingOnly = TRUE)
as_text <- "--text" %in% args
args <- setdiff(args, "--text")
out <- list()
for (cs in cases) {
  if (length(args) > 0 && !(cs$name %in% args)) next
  y <- as.numeric(cs$y)
  n <- length(y)
  x <- cs$xreg
  if (cs$drift) x <- cbind(drift = seq_len(n))
  # With regressors the last h observations are held out: their regressors
  # are the future values.
  n_fit <- if (is.null(x)) n else n - h
  y_fit <- y[seq_len(n_fit)]
  x_fit <- if (is.null(x)) NULL else x[seq_len(n_fit), , drop = FALSE]
  x_new <- if (is.null(x)) NULL else x[n_fit + seq_len(h), , drop = FALSE]
  if (cs$drift) {
    x_fit <- cbind(drift = seq_len(n - h))
    x_new <- cbind(drift = n - h + seq_len(h))
  }
  # kappa, the variance of the diffuse prior of the differenced states:
  # at the default 1e6 the loglik of an integrated model differs from the
  # exact likelihood of the differenced series by about 1e-3 (airline
  # model: 244.6995 against 244.6965); at 1e10 the two agree to 1e-6.
  fit <- arima(ts(y_fit, frequency = cs$period), order = cs$order,
               seasonal = list(order = cs$seasonal, period = cs$period),
               xreg = x_fit, include.mean = cs$mean, method = "ML", kappa = 1e10,
               optim.control = list(maxit = 5000, reltol = 1e-12))
  pr <- predict(fit, n.ahead = h, newxreg = x_new)
  seconds <- system.time(for (i in 1:5)
    arima(ts(y_fit, frequency = cs$period), order = cs$order,
          seasonal = list(order = cs$seasonal, period = cs$period),
          xreg = x_fit, include.mean = cs$mean, method = "ML", kappa = 1e10))[["elapsed"]] / 5
  out[[length(out) + 1]] <- list(
    name = cs$name, y = y_fit, exog = if (is.null(x_fit) || cs$drift) NULL else unname(x_fit),
    exog_names = if (is.null(x_fit) || cs$drift) NULL else colnames(x_fit),
    exog_future = if (is.null(x_new) || cs$drift) NULL else unname(x_new),
    p = cs$order[1], d = cs$order[2], q = cs$order[3],
    P = cs$seasonal[1], D = cs$seasonal[2], Q = cs$seasonal[3], period = cs$period,
    mean = cs$mean, drift = cs$drift, n_used = fit$nobs,
    loglik = fit$loglik, coef = as.list(coef(fit)),
    forecast = as.numeric(pr$pred), se = as.numeric(pr$se), seconds = seconds)
}
if (as_text) {
  num <- function(v) paste(sprintf("%.17g", v), collapse = " ")
  cat(length(out), "\n")
  for (o in out) {
    r <- if (is.null(o$exog)) 0 else ncol(o$exog)
    cat(o$name, "\n", paste(c(length(o$y), o$p, o$d, o$q, o$P, o$D, o$Q, o$period, r, as.integer(o$mean),
                                as.integer(o$drift), o$n_used), collapse = " "), "\n", num(o$loglik), "\n",
        num(o$y), "\n", if (r > 0) num(t(o$exog)) else "", "\n", if (r > 0) num(t(o$exog_future)) else "", "\n",
        num(o$forecast), "\n", num(o$se), "\n", sep = "")
  }
} else {
  cat(toJSON(out, digits = NA, auto_unbox = TRUE, null = "null"))
}
