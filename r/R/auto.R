# varma_auto: the automatic choice of an ARIMA model for one series or of a
# VARMA for several (documented in man/varma_auto.Rd); the numbers come from
# the C++ toolkit, and the result goes back to it for forecasts and checks.

auto_options <- function(object) object$options

varma_auto <- function(x, period = NULL, criterion = c("aicc", "bic", "aic"), d = NA, D = NA, max_p = 5,
                       max_q = 5, max_P = 2, max_Q = 2, stepwise = TRUE, max_seconds = 0, screen_keep = 4) {
  criterion <- match.arg(criterion)
  if (is.null(period)) period <- if (stats::is.ts(x)) stats::frequency(x) else 1
  s <- as_series(x)
  count <- function(v, name) {
    if (length(v) != 1 || !is.finite(v) || v != round(v) || v < 0)
      stop(sprintf("%s must be a whole number >= 0", name), call. = FALSE)
    as.integer(v)
  }
  options <- list(period = max(1L, count(period, "period")), criterion = criterion,
                  d = if (is.na(d)) -1L else count(d, "d"), D = if (is.na(D)) -1L else count(D, "D"),
                  max_p = count(max_p, "max_p"), max_q = count(max_q, "max_q"), max_P = count(max_P, "max_P"),
                  max_Q = count(max_Q, "max_Q"), stepwise = isTRUE(stepwise), max_seconds = as.numeric(max_seconds),
                  screen_keep = count(screen_keep, "screen_keep"))
  choice <- .varma_auto(s$x, options, s$names)
  f <- choice[c("model", "k", "p", "d", "q", "seasonal", "constant", "criterion", "loglik", "aic", "aicc", "bic",
                "n", "n_used", "stop_reason", "var_p", "warnings")]
  f$seasonal <- as.integer(f$seasonal)
  fit <- choice$fit
  f$ar <- fit$ar
  f$ma <- fit$ma
  f$sar <- fit$sar
  f$sma <- fit$sma
  f$mean <- fit$mean
  f$cov <- fit$cov
  f$sigma2 <- if (choice$k == 1) fit$cov[1] else NA_real_
  f$d_test <- choice$d_test$reason
  f$D_test <- choice$D_test$reason
  f$candidates <- length(choice$candidates)
  f$names <- s$names
  f$choice <- choice
  f$x <- x
  f$options <- options
  f$call <- match.call()
  class(f) <- "varma_auto"
  f
}

# The candidates of a choice as a data frame (one row per model fitted);
# the screened VARMA grid of several series with which = "screening".
varma_auto_table <- function(object, which = c("candidates", "screening")) {
  rows <- object$choice[[match.arg(which)]]
  if (!length(rows)) return(data.frame())
  do.call(rbind, lapply(rows, function(r) as.data.frame(r, stringsAsFactors = FALSE)))
}

print.varma_auto <- function(x, ...) {
  cat(sprintf("%s chosen by %s from %d candidates\n", x$model, x$criterion, x$candidates))
  cat(sprintf("d: %s\n", x$d_test))
  if (x$seasonal[4] > 1) cat(sprintf("D: %s\n", x$D_test))
  if (x$k == 1) {
    cat(sprintf("sigma^2 %.6g, loglik %.4f, AIC %.4f, AICc %.4f, BIC %.4f\n", x$sigma2, x$loglik, x$aic, x$aicc,
                x$bic))
  } else {
    cat(sprintf("loglik %.4f, AIC %.4f, AICc %.4f, BIC %.4f\n", x$loglik, x$aic, x$aicc, x$bic))
  }
  for (w in x$warnings) cat("warning:", w, "\n")
  invisible(x)
}

logLik.varma_auto <- function(object, ...) {
  structure(object$loglik, df = object$choice$fit$n_params, nobs = object$n_used, class = "logLik")
}

# The forecasts of the stored choice (no new search) at one level.
auto_forecast_of <- function(object, h, level) {
  .varma_auto_forecast(as_series(object$x)$x, object$choice, as.integer(h), level)
}

# predict(fit, n.ahead): forecasts in the series' units ($pred, $se), as
# predict.Arima gives them (a matrix of columns for several series).
predict.varma_auto <- function(object, n.ahead = 1, ...) {
  f <- auto_forecast_of(object, n.ahead, 0.95)
  tsp_x <- if (stats::is.ts(object$x)) stats::tsp(object$x) else c(1, NROW(object$x), 1)
  start_at <- tsp_x[2] + 1 / tsp_x[3]
  list(pred = as_output(f$pred, object$names, c(start_at, start_at, tsp_x[3])),
       se = as_output(f$se, object$names, c(start_at, start_at, tsp_x[3])))
}

# forecast(fit, h): the forecast package's "forecast" object (one series).
forecast.varma_auto <- function(object, h = 10, level = c(80, 95), ...) {
  if (object$k > 1) stop("forecast() of several series: use predict()", call. = FALSE)
  level <- sort(as.numeric(level))
  if (all(level < 1)) level <- 100 * level
  tsp_x <- if (stats::is.ts(object$x)) stats::tsp(object$x) else c(1, length(object$x), 1)
  start_at <- tsp_x[2] + 1 / tsp_x[3]
  runs <- lapply(level, function(l) auto_forecast_of(object, h, l / 100))
  as_ts <- function(v) stats::ts(v, start = start_at, frequency = tsp_x[3])
  lower <- do.call(cbind, lapply(runs, function(r) r$lower[, 1]))
  upper <- do.call(cbind, lapply(runs, function(r) r$upper[, 1]))
  colnames(lower) <- colnames(upper) <- paste0(level, "%")
  structure(list(method = object$model, model = object, level = level, mean = as_ts(runs[[1]]$pred[, 1]),
                 lower = as_ts(lower), upper = as_ts(upper),
                 x = stats::ts(as.numeric(object$x), start = tsp_x[1], frequency = tsp_x[3])),
            class = "forecast")
}

# tsdiag(fit): the residual diagnostics figure of the chosen model (varma_check's).
tsdiag.varma_auto <- function(object, gof.lag = 10, ...) {
  d <- varma_check(object, lags = gof.lag)
  tsdiag_figure(d)
  invisible(d)
}
