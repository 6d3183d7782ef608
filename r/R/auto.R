# varma_auto: the automatic choice of an ARIMA model for one series
# (documented in man/varma_auto.Rd); the numbers come from the C++ toolkit.

auto_options <- function(object) object$options

varma_auto <- function(x, period = NULL, criterion = c("aicc", "bic", "aic"), d = NA, D = NA, max_p = 5,
                       max_q = 5, max_P = 2, max_Q = 2, stepwise = TRUE, max_seconds = 0) {
  criterion <- match.arg(criterion)
  if (is.null(period)) period <- if (stats::is.ts(x)) stats::frequency(x) else 1
  v <- as.numeric(x)
  if (!is.null(dim(x)) && ncol(as.matrix(x)) != 1) stop("varma_auto chooses the model of one series", call. = FALSE)
  count <- function(v, name) {
    if (length(v) != 1 || !is.finite(v) || v != round(v) || v < 0)
      stop(sprintf("%s must be a whole number >= 0", name), call. = FALSE)
    as.integer(v)
  }
  options <- list(period = max(1L, count(period, "period")), criterion = criterion,
                  d = if (is.na(d)) -1L else count(d, "d"), D = if (is.na(D)) -1L else count(D, "D"),
                  max_p = count(max_p, "max_p"), max_q = count(max_q, "max_q"), max_P = count(max_P, "max_P"),
                  max_Q = count(max_Q, "max_Q"), stepwise = isTRUE(stepwise), max_seconds = as.numeric(max_seconds))
  f <- .varma_auto(v, options, 0L, 0.95)
  f$x <- x
  f$options <- options
  f$call <- match.call()
  class(f) <- "varma_auto"
  f
}

print.varma_auto <- function(x, ...) {
  cat(sprintf("%s chosen by %s from %d candidates\n", x$model, x$criterion, x$candidates))
  cat(sprintf("d: %s\n", x$d_test))
  if (x$seasonal[4] > 1) cat(sprintf("D: %s\n", x$D_test))
  cat(sprintf("sigma^2 %.6g, loglik %.4f, AIC %.4f, AICc %.4f, BIC %.4f\n", x$sigma2, x$loglik, x$aic, x$aicc, x$bic))
  for (w in x$warnings) cat("warning:", w, "\n")
  invisible(x)
}

logLik.varma_auto <- function(object, ...) {
  structure(object$loglik, df = object$p + object$q + object$seasonal[1] + object$seasonal[3] +
              object$constant + 1, nobs = length(object$x) - object$d - object$seasonal[2] * object$seasonal[4],
            class = "logLik")
}

# predict(fit, n.ahead): forecasts in the series' units ($pred, $se), as
# predict.Arima gives them.
predict.varma_auto <- function(object, n.ahead = 1, ...) {
  f <- .varma_auto(as.numeric(object$x), auto_options(object), as.integer(n.ahead), 0.95)
  tsp_x <- if (stats::is.ts(object$x)) stats::tsp(object$x) else c(1, length(object$x), 1)
  start_at <- tsp_x[2] + 1 / tsp_x[3]
  list(pred = stats::ts(f$pred[, 1], start = start_at, frequency = tsp_x[3]),
       se = stats::ts(f$se[, 1], start = start_at, frequency = tsp_x[3]))
}

# forecast(fit, h): the forecast package's "forecast" object.
forecast.varma_auto <- function(object, h = 10, level = c(80, 95), ...) {
  level <- sort(as.numeric(level))
  if (all(level < 1)) level <- 100 * level
  tsp_x <- if (stats::is.ts(object$x)) stats::tsp(object$x) else c(1, length(object$x), 1)
  start_at <- tsp_x[2] + 1 / tsp_x[3]
  runs <- lapply(level, function(l) .varma_auto(as.numeric(object$x), auto_options(object), as.integer(h), l / 100))
  as_ts <- function(v) stats::ts(v, start = start_at, frequency = tsp_x[3])
  lower <- do.call(cbind, lapply(runs, function(r) r$lower[, 1]))
  upper <- do.call(cbind, lapply(runs, function(r) r$upper[, 1]))
  colnames(lower) <- colnames(upper) <- paste0(level, "%")
  structure(list(method = object$model, model = object, level = level, mean = as_ts(runs[[1]]$pred[, 1]),
                 lower = as_ts(lower), upper = as_ts(upper),
                 x = stats::ts(as.numeric(object$x), start = tsp_x[1], frequency = tsp_x[3])),
            class = "forecast")
}
