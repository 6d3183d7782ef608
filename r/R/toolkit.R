# The toolkit on a fit (documented in man/varma_toolkit.Rd): forecasts as the
# forecast package's objects, simulation, fitted values, residual checks and
# their figure and order selection (impulse responses: inference.R).  Every number comes
# from the C++ toolkit; here only names, time attributes and printing.

# The fitted model's arguments of the toolkit's calls.
fit_model <- function(object) {
  list(ar = object$ar, ma = object$ma, cov = object$cov_scaled, mean = unname(object$mean),
       scale = object$scale, psi_tol = object$psi_tol)
}

# The time attributes of the data, or 1..n at frequency 1.
fit_tsp <- function(object) if (is.null(object$tsp)) c(1, object$n, 1) else object$tsp

# Forecasts with intervals at each of level (percent, as forecast::forecast
# takes them): the toolkit's forecast at each level.
forecast_levels <- function(object, h, level, xreg = NULL) {
  level <- sort(as.numeric(level))
  if (any(level > 0 & level < 1) && all(level < 1)) level <- 100 * level
  if (length(level) == 0 || any(!is.finite(level)) || any(level <= 0 | level >= 100))
    stop("level must be percentages strictly between 0 and 100 (or fractions)", call. = FALSE)
  runs <- lapply(level, function(l) fit_forecast(object, h, l / 100, xreg))
  list(level = level, runs = runs)
}

# The model in the forecast package's words: VARMA(p,q), or for a fit with
# differencing or seasonal terms ARIMA(p,d,q)(P,D,Q)[s], "with drift" and
# "with regressors" where they apply.
fit_method <- function(object) {
  s <- object$seasonal
  if (object$d == 0 && all(s$order == 0) && object$r == 0) return(sprintf("VARMA(%d,%d)", object$p, object$q))
  name <- sprintf("%s(%d,%d,%d)", if (object$k == 1) "ARIMA" else "VARIMA", object$p, object$d, object$q)
  if (any(s$order > 0)) name <- sprintf("%s(%d,%d,%d)[%d]", name, s$order[1], s$order[2], s$order[3], s$period)
  if (object$d + s$order[2] > 0 && object$has_mean) name <- paste(name, "with drift")
  if (object$r > 0) name <- paste(name, "with regressors")
  name
}

# forecast(fit, h): a "forecast" object of the forecast package for one
# series (mean, lower and upper with a column per level, x, fitted,
# residuals), an "mforecast" (one "forecast" per series) for several, so
# that autoplot, accuracy and print of that package work on them.
forecast.varma_fit <- function(object, h = 10, level = c(80, 95), xreg = NULL, ...) {
  extra <- list(...)
  if (length(extra)) stop(sprintf("forecast.varma_fit: unknown argument %s", paste(names(extra), collapse = ", ")),
                          call. = FALSE)
  # As forecast::forecast.Arima: xreg holds the regressors' future values
  # (and sets h to their number of rows).
  if (!is.null(xreg) && missing(h)) h <- NROW(xreg)
  f <- forecast_levels(object, h, level, xreg)
  tsp_x <- fit_tsp(object)
  start_at <- tsp_x[2] + 1 / tsp_x[3]
  x <- stats::ts(object$x, start = tsp_x[1], frequency = tsp_x[3])
  res <- as.matrix(object$residuals)
  fitted_x <- stats::ts(object$x - res, start = tsp_x[1], frequency = tsp_x[3])
  resid_x <- stats::ts(res, start = tsp_x[1], frequency = tsp_x[3])
  one <- function(i) {
    bound <- function(which) {
      b <- vapply(f$runs, function(r) as.matrix(r[[which]])[, i], numeric(h))
      b <- matrix(b, nrow = h)
      colnames(b) <- paste0(f$level, "%")
      stats::ts(b, start = start_at, frequency = tsp_x[3])
    }
    structure(list(method = fit_method(object), model = object,
                   level = f$level, mean = stats::ts(as.matrix(f$runs[[1]]$pred)[, i], start = start_at,
                                                     frequency = tsp_x[3]),
                   lower = bound("lower"), upper = bound("upper"), x = x[, i], series = object$names[i],
                   fitted = fitted_x[, i], residuals = resid_x[, i]),
              class = "forecast")
  }
  if (object$k == 1) return(one(1))
  out <- lapply(seq_len(object$k), one)
  names(out) <- object$names
  structure(list(forecast = out, method = rep(out[[1]]$method, object$k), model = object, x = x),
            class = "mforecast")
}

# simulate(fit, nsim): one path of nsim observations of the fitted model
# (its mean included) from the toolkit's simulator, under the series' names.
simulate.varma_fit <- function(object, nsim = object$n, seed = NULL, ...) {
  extra <- list(...)
  if (length(extra)) stop(sprintf("simulate.varma_fit: unknown argument %s", paste(names(extra), collapse = ", ")),
                          call. = FALSE)
  if (is.null(seed)) seed <- floor(stats::runif(1, 0, 2^31))
  m <- fit_model(object)
  s <- .varma_simulate(m$ar, m$ma, m$cov, m$mean, m$scale, as.integer(nsim), as.numeric(seed))
  as_output(s, object$names)
}

# fitted(fit): the data less the exact residuals E[a_t | w_1..w_n], with the
# data's time attributes (forecast::fitted.Arima's convention x - residuals).
fitted.varma_fit <- function(object, ...) {
  as_output(object$x - as.matrix(object$residuals), object$names, object$tsp)
}

# varma_check(fit, lags) or varma_check(x, ar, ma, cov, ...): the residual
# checks (Hosking's and Li and McLeod's portmanteau tests, Ljung-Box per
# series, the residual correlations) as a "varma_check" that prints like
# forecast::checkresiduals; plot = TRUE also draws tsdiag's figure.
varma_check <- function(object, lags = NULL, level = 0.95, plot = FALSE, ...) {
  if (inherits(object, "varma_auto")) {
    # The chosen model on the differenced series (toolkit::auto_check).
    if (length(list(...))) stop("varma_check: a fit takes no model arguments", call. = FALSE)
    s <- as_series(object$x)
    d <- .varma_auto_check(s$x, object$choice, if (is.null(lags)) 0L else as_count(lags, "lags"), level)
    used <- object$n_used
    tsp_x <- if (is.null(s$tsp)) NULL else c(s$tsp[2] - (used - 1) / s$tsp[3], s$tsp[2], s$tsp[3])
    d$residuals <- as_output(d$residuals, object$names, tsp_x)
    d$series <- object$names
    d$fitted_lags <- object$p + object$q + object$seasonal[1] + object$seasonal[3]
    d$what <- paste(object$model, "choice, on the differenced series")
    class(d) <- "varma_check"
    if (isTRUE(plot)) tsdiag_figure(d)
    return(d)
  }
  fit <- if (inherits(object, "varma_fit")) object else NULL
  if (is.null(fit)) {
    model <- list(...)
    s <- as_series(object)
    k <- ncol(s$x)
    m <- list(ar = as_matrices(model$ar, "ar"), ma = as_matrices(model$ma, "ma"),
              cov = if (is.null(model$cov)) stop("varma_check needs a varma_fit, or the data and cov", call. = FALSE)
                    else as.matrix(model$cov),
              mean = if (is.null(model$mean)) numeric(0) else as.numeric(model$mean),
              scale = if (is.null(model$scale)) 1 else as_number(model$scale, "scale"),
              psi_tol = if (is.null(model$psi_tol)) 1e-8 else as_number(model$psi_tol, "psi_tol"))
    x <- s$x
    names <- s$names
    tsp_x <- s$tsp
    fitted_lags <- length(m$ar) + length(m$ma)
    what <- "the given model"
  } else {
    if (length(list(...))) stop("varma_check: a fit takes no model arguments", call. = FALSE)
    x <- fit$x
    names <- fit$names
    tsp_x <- fit$tsp
    what <- paste(.fit_model_name(fit), "fit")
  }
  lags <- if (is.null(lags)) 0L else as_count(lags, "lags")
  # A fit's check counts the degrees of freedom from its free coefficients
  # (the toolkit's), and the lags they fill (its Ljung-Box degrees of
  # freedom are lags less those) set the figure's first p-value.
  d <- if (is.null(fit)) .varma_check(x, m$ar, m$ma, m$cov, m$mean, m$scale, m$psi_tol, lags, level)
       else .varma_check_fit(fit, x, xreg_of(fit), lags, level)
  d$residuals <- as_output(d$residuals, names, tsp_x)
  d$series <- names
  d$fitted_lags <- if (is.null(fit)) fitted_lags else d$lags - d$ljung_box_dof
  d$what <- what
  class(d) <- "varma_check"
  if (isTRUE(plot)) tsdiag_figure(d)
  d
}

print.varma_check <- function(x, ...) {
  cat(sprintf("Residual checks of the %s, lags 1..%d\n\n", x$what, x$lags))
  rows <- rbind(c(x$hosking, x$dof, x$hosking_p), c(x$li_mcleod, x$dof, x$li_mcleod_p),
                cbind(x$ljung_box, x$ljung_box_dof, x$ljung_box_p))
  colnames(rows) <- c("statistic", "df", "p-value")
  rownames(rows) <- c("Hosking", "Li-McLeod", paste("Ljung-Box", x$series))
  print(rows, digits = 5)
  for (w in x$warnings) cat("warning:", w, "\n")
  invisible(x)
}

# The residual diagnostics figure, a row per series: standardized residuals
# over time (each divided by its root mean square), their histogram with
# the N(0, 1) density, the normal Q-Q plot, and the Ljung-Box p-values at
# lags 1..lags (the toolkit's, after the fitted lags) with the 5 % line.
tsdiag_figure <- function(d, lags = d$lags) {
  e <- as.matrix(d$residuals)
  k <- ncol(e)
  old <- graphics::par(mfrow = c(k, 4), mar = c(4, 4, 2.5, 1), oma = c(0, 0, 2, 0))
  on.exit(graphics::par(old))
  times <- if (stats::is.ts(d$residuals)) as.numeric(stats::time(d$residuals)) else seq_len(nrow(e))
  # The residuals there are (a fit with differencing has none at the
  # observations it uses up: NA).
  observed <- e[stats::complete.cases(e), , drop = FALSE]
  p_values <- matrix(NA_real_, lags, k)
  for (l in seq_len(lags)) if (l > d$fitted_lags)
    p_values[l, ] <- .varma_portmanteau(observed, l, d$fitted_lags, 0.95)$ljung_box_p
  for (i in seq_len(k)) {
    z <- e[, i] / sqrt(mean(e[, i]^2, na.rm = TRUE))
    graphics::plot(times, z, type = "l", xlab = "time", ylab = "standardized",
                   main = sprintf("%s: standardized residuals", d$series[i]))
    graphics::abline(h = c(-2, 0, 2), lty = c(2, 1, 2), col = "grey40")
    graphics::hist(z, breaks = "FD", freq = FALSE, main = "histogram and N(0, 1) density", xlab = "standardized",
                   xlim = range(-4, 4, z, na.rm = TRUE), col = "grey85", border = "white")
    grid <- seq(-4, 4, length.out = 201)
    graphics::lines(grid, stats::dnorm(grid), col = "darkorange", lwd = 2)
    stats::qqnorm(z, main = "normal Q-Q", pch = 20, cex = 0.6)
    stats::qqline(z, col = "darkorange")
    graphics::plot(seq_len(lags), p_values[, i], ylim = c(0, 1), pch = 19, xlab = "lag", ylab = "p-value",
                   xaxt = "n", main = "Ljung-Box p-values")
    graphics::axis(1, at = seq_len(lags))
    graphics::abline(h = 0.05, lty = 2, col = "red")
  }
  graphics::mtext("Residual diagnostics", outer = TRUE, cex = 1.1)
  invisible(p_values)
}

# tsdiag(fit): the residual diagnostics figure of the fit (varma_check's).
tsdiag.varma_fit <- function(object, gof.lag = 10, ...) {
  d <- varma_check(object, lags = gof.lag)
  tsdiag_figure(d)
  invisible(d)
}

# varma_select(x, max_p, max_q): every VARMA(p, q) fitted over threads and
# their AIC, BIC and HQ; best_* name the orders each criterion picks.
# max_seconds limits the whole search (0: none): at the limit the candidates
# fitted so far, status "time_limit" (else "complete").
varma_select <- function(x, max_p, max_q, mean = TRUE, threads = 0, max_seconds = 0) {
  s <- as_series(x)
  r <- .varma_select(s$x, as_count(max_p, "max_p", "order"), as_count(max_q, "max_q", "order"), isTRUE(mean),
                     as_count(threads, "threads"), as_number(max_seconds, "max_seconds"))
  pick <- function(i) if (is.na(i)) NULL else c(p = r$table$p[i], q = r$table$q[i])
  structure(list(table = r$table, best_aic = pick(r$best_aic), best_bic = pick(r$best_bic),
                 best_hq = pick(r$best_hq), status = r$status, grid_size = r$grid_size),
            class = "varma_select")
}

print.varma_select <- function(x, ...) {
  print(x$table, row.names = FALSE)
  show <- function(b) if (is.null(b)) "none" else sprintf("VARMA(%d, %d)", b[["p"]], b[["q"]])
  cat(sprintf("\nbest by AIC: %s   BIC: %s   HQ: %s\n", show(x$best_aic), show(x$best_bic), show(x$best_hq)))
  if (identical(x$status, "time_limit"))
    cat(sprintf("the search was cut short by the time limit: %d of %d candidates fitted\n", nrow(x$table),
                x$grid_size))
  invisible(x)
}
