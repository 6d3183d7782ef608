# varma_fit and its methods (documented in man/varma_fit.Rd).

varma_fit <- function(x, p, q, d = 0, seasonal = NULL, xreg = NULL, include.mean = TRUE, drift = FALSE,
                      ar_free = NULL, ma_free = NULL, fixed = NULL, cov = "unstructured", start = NULL,
                      control = list(), mean = include.mean) {
  s <- as_series(x)
  k <- ncol(s$x)
  mask <- function(free, lags, what) {
    if (is.null(free)) return(integer(0))
    free <- if (is.matrix(free)) list(free) else as.list(free)
    if (length(free) != lags || any(vapply(free, function(m) !identical(dim(as.matrix(m)), c(k, k)),
                                           logical(1))))
      stop(sprintf("%s must be a list of %d logical %d x %d matrices", what, lags, k, k), call. = FALSE)
    as.integer(unlist(lapply(free, function(m) as.logical(m))))
  }
  # The options by the names of the fit's one schema (.fit_options());
  # the fitter refuses a name that is not one, in its words.
  if (!is.list(control) || (length(control) > 0 && (is.null(names(control)) || any(names(control) == ""))))
    stop(sprintf("control must be a named list with entries among %s", paste(.fit_options()$name, collapse = ", ")),
         call. = FALSE)
  p <- as_count(p, "p", "order")
  q <- as_count(q, "q", "order")
  control$mean <- isTRUE(mean)
  # fixed: values by parameter name (c(ar.L1 = 0.5); NA leaves an entry
  # free), or arima's full-length vector in the order of the parameter
  # table; start: the same by name, or a previous fit.
  if (!is.null(fixed)) control$fixed <- fixed
  if (!identical(cov, "unstructured")) control$cov <- cov
  if (inherits(start, "varma_fit")) start <- stats::setNames(start$params$estimate, start$params$name)
  if (!is.null(start)) control$start <- start
  if (is.null(control$names)) control$names <- s$names
  if (!missing(d)) control$d <- d
  if (!missing(drift)) control$drift <- drift
  # seasonal as arima takes it: list(order = c(P, D, Q), period = s) or the
  # order alone; the period defaults to the frequency of a ts.
  if (!is.null(seasonal)) {
    if (is.numeric(seasonal)) seasonal <- list(order = seasonal)
    if (is.list(seasonal) && is.null(seasonal$period)) {
      if (is.null(s$tsp))
        stop("seasonal: give its period (list(order = c(P, D, Q), period = s)); x is not a ts with a frequency",
             call. = FALSE)
      seasonal$period <- s$tsp[3]
    }
    control$seasonal <- seasonal
  }
  # Regressors as arima's xreg: a vector, matrix or data frame with one row
  # per observation; its column names name them (beta.<name>).
  if (!is.null(xreg)) {
    r <- as_series(xreg)
    control$exog <- r$x
    if (is.null(control$exog_names) && !is.null(colnames(xreg))) control$exog_names <- colnames(xreg)
  }
  args <- list(ar_free = mask(ar_free, p, "ar_free"), ma_free = mask(ma_free, q, "ma_free"), control = control)
  f <- .varma_fit(s$x, p, q, args$ar_free, args$ma_free, control)
  if (f$status == "failed") stop(f$status_text, call. = FALSE)
  f$fit_args <- args  # what the bootstrap and the likelihood-ratio tests refit with
  f$names <- s$names
  f$x <- s$x
  f$xreg <- control$exog
  f$tsp <- s$tsp
  f$call <- match.call()
  names(f$mean) <- if (length(f$mean)) s$names else NULL
  # The exact residuals at the estimate: of a VARMA of the data, from the
  # library's own arguments (cov_scaled, scale and the mean), which give the
  # fit's loglik bit for bit; of a fit with differencing, seasonal terms or
  # regressors, the toolkit's of its differenced regression errors, aligned
  # with the data (the first d + D s NA: the observations differencing uses
  # up).
  e <- if (model_class(f)) .varma_residuals_fit(f, s$x, xreg_of(f))
       else .varma_loglik(s$x, f$ar, f$ma, f$cov_scaled, f$mean, f$scale, f$psi_tol, TRUE)$residuals
  f$residuals <- as_output(e, s$names, s$tsp)
  dimnames(f$cov) <- list(s$names, s$names)
  class(f) <- "varma_fit"
  f
}

# Whether a fit has differencing, seasonal terms or regressors (its
# forecasts then come from the fit, in the units of the data).
model_class <- function(f) f$d > 0 || any(f$seasonal$order > 0) || f$r > 0

# The regressors a fit was given (n x r), 0 x 0 without.
xreg_of <- function(f) if (is.null(f$xreg)) matrix(numeric(0), 0, 0) else f$xreg

# Forecasts of n.ahead steps at level (a fraction) of a fit: pred, se, lower,
# upper (n x k matrices).  newxreg: the regressors at the steps ahead.
fit_forecast <- function(object, n.ahead, level, newxreg = NULL) {
  h <- as_count(n.ahead, "n.ahead", "horizon")
  if (!model_class(object)) {
    if (!is.null(newxreg)) stop("newxreg: the fit has no regressors", call. = FALSE)
    return(.varma_forecast(object$x, object$ar, object$ma, object$cov_scaled, unname(object$mean), object$scale,
                           object$psi_tol, h, as.numeric(level)))
  }
  none <- matrix(numeric(0), 0, 0)
  if (object$r > 0 && is.null(newxreg))
    stop(sprintf("newxreg: the fit has %d regressors; give their values for the %d steps ahead", object$r, h),
         call. = FALSE)
  future <- if (is.null(newxreg)) none else as_series(newxreg)$x
  .varma_forecast_fit(object, object$x, h, as.numeric(level), xreg_of(object), future)
}

# The coefficients (AR, MA and mean entries, fixed ones included, as
# arima's coef() has them) of the parameter table, named in the one
# spelling of the fit's schema (ar.L1.gdp.cons, mean.gdp; ar.L1, mean for
# one series).
coef_table <- function(object) {
  t <- object$params
  t[t$block != "sigma", c("name", "estimate", "se", "fixed")]
}

coef.varma_fit <- function(object, ...) {
  t <- coef_table(object)
  stats::setNames(t$estimate, t$name)
}

# The covariance of the estimates (the fitter's inverse observed
# information) over the free coefficients, as arima's vcov() has them.
vcov.varma_fit <- function(object, ...) {
  t <- coef_table(object)
  free <- t$name[!t$fixed]
  m <- length(object$vcov_names)
  if (m == 0) return(matrix(NA_real_, length(free), length(free), dimnames = list(free, free)))
  v <- object$vcov
  dimnames(v) <- list(object$vcov_names, object$vcov_names)
  v[free, free, drop = FALSE]
}

logLik.varma_fit <- function(object, ...) {
  structure(object$loglik, df = object$n_params, nobs = object$n, class = "logLik")
}

nobs.varma_fit <- function(object, ...) object$n

residuals.varma_fit <- function(object, ...) object$residuals

# The observations of a fit, and those its likelihood is of when
# differencing takes some (n_used, the fitter's count).
observations <- function(f) {
  if (f$n_used == f$n) sprintf("%d observations", f$n)
  else sprintf("%d observations (%d after differencing)", f$n, f$n_used)
}

print.varma_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("%s fit to %d series (%s), %s\n", .fit_model_name(x), x$k, paste(x$names, collapse = ", "),
              observations(x)))
  cat("\nCoefficients:\n")
  print(round(coef(x), digits))
  cat("\nSigma:\n")
  print(round(x$cov, digits))
  cat(sprintf("\nlog likelihood = %s,  aic = %s,  bic = %s,  status: %s\n", format(x$loglik, digits = digits + 3),
              format(x$aic, digits = digits + 3), format(x$bic, digits = digits + 3), x$status))
  invisible(x)
}

summary.varma_fit <- function(object, ...) {
  t <- coef_table(object)
  t <- t[!t$fixed, ]
  z <- t$estimate / t$se
  table <- cbind(Estimate = t$estimate, `Std. Error` = t$se, `z value` = z, `Pr(>|z|)` = 2 * stats::pnorm(-abs(z)))
  rownames(table) <- t$name
  structure(list(fit = object, coefficients = table), class = "summary.varma_fit")
}

print.summary.varma_fit <- function(x, ...) {
  f <- x$fit
  cat(sprintf("%s, %d series (%s), %s\n", .fit_model_name(f), f$k, paste(f$names, collapse = ", "),
              observations(f)))
  cat(sprintf("status: %s\n\n", f$status_text))
  stats::printCoefmat(x$coefficients, has.Pvalue = TRUE, P.values = TRUE)
  cat("\nInnovation covariance Sigma:\n")
  print(f$cov)
  cat(sprintf("\nlog likelihood %.4f   AIC %.4f   BIC %.4f   free parameters %d\n", f$loglik, f$aic, f$bic,
              f$n_params))
  for (w in f$warnings) cat("warning:", w, "\n")
  invisible(x)
}

# Forecasts of the next n.ahead observations given all of them, with
# standard errors, as predict.Arima returns them (pred and, with se.fit,
# se; for several series matrices with a column per series).  An argument
# it does not know (newxreg of a fit without regressors) is an error.
predict.varma_fit <- function(object, n.ahead = 1, newxreg = NULL, se.fit = TRUE, level = 0.95, ...) {
  extra <- list(...)
  if (length(extra))
    stop(sprintf("predict.varma_fit: unknown argument %s", paste(names(extra), collapse = ", ")), call. = FALSE)
  f <- fit_forecast(object, n.ahead, level, newxreg)
  # Time series, as predict.Arima gives them: after the data's end, or
  # numbered on from n when the data had no time attributes.
  tsp_x <- if (is.null(object$tsp)) c(1, object$n, 1) else object$tsp
  out <- lapply(f, as_output, names = object$names, tsp_x = tsp_x, start_at = tsp_x[2] + 1 / tsp_x[3])
  out$level <- level
  if (!isTRUE(se.fit)) return(out$pred)
  out
}

# Residuals of each series, or with n.ahead the last observations and the
# forecasts with their intervals.
plot.varma_fit <- function(x, n.ahead = 0, last = 40, ...) {
  k <- x$k
  old <- graphics::par(mfrow = c(k, 1), mar = c(3, 4, 2, 1))
  on.exit(graphics::par(old))
  res <- as.matrix(x$residuals)
  if (n.ahead <= 0) {
    for (i in seq_len(k)) {
      plot(res[, i], type = "l", ylab = x$names[i], xlab = "", main = if (i == 1) "exact residuals" else "", ...)
      graphics::abline(h = 0, lty = 3)
    }
    return(invisible(x))
  }
  fc <- predict(x, n.ahead = n.ahead)
  n <- x$n
  from <- max(1, n - last + 1)
  for (i in seq_len(k)) {
    pred <- as.matrix(fc$pred)[, i]
    lo <- as.matrix(fc$lower)[, i]
    hi <- as.matrix(fc$upper)[, i]
    t_obs <- from:n
    t_new <- n + seq_len(n.ahead)
    plot(c(t_obs, t_new), c(x$x[t_obs, i], pred), type = "n", ylim = range(x$x[t_obs, i], lo, hi),
         ylab = x$names[i], xlab = "", main = if (i == 1) sprintf("forecasts, %g%% intervals", 100 * fc$level))
    graphics::polygon(c(t_new, rev(t_new)), c(lo, rev(hi)), col = "grey85", border = NA)
    graphics::lines(t_obs, x$x[t_obs, i])
    graphics::lines(t_new, pred, lty = 2)
  }
  invisible(x)
}
