# Inference after varma_fit (documented in man/varma_irf.Rd): standard errors
# and bands of impulse responses and of the forecast-error variance
# decomposition, Granger non-causality, Wald and likelihood-ratio tests.  The
# numbers are those of `dederir infer` and of the Python package.

check_fit <- function(fit) {
  if (!inherits(fit, "varma_fit")) stop("fit must be a varma_fit", call. = FALSE)
  fit
}

responses <- function(fit, n.ahead, stderr, level, runs, seed, threads) {
  check_fit(fit)
  stderr <- match.arg(stderr, c("delta", "bootstrap"))
  u <- .varma_responses(fit, as.integer(n.ahead), stderr, as.numeric(level), as.integer(runs), as.numeric(seed),
                        as.integer(threads))
  name_band <- function(b, steps) {
    lapply(b, function(a) {
      dimnames(a) <- list(steps, response = fit$names, shock = fit$names)
      a
    })
  }
  steps <- as.character(seq(0, n.ahead))
  for (part in c("plain", "orthogonalized", "cumulative", "cumulative_orthogonalized"))
    u[[part]] <- name_band(u[[part]], steps)
  u$fevd <- name_band(u$fevd, as.character(seq_len(n.ahead)))
  u$stderr <- stderr
  u$level <- level
  u$names <- fit$names
  u
}

varma_irf <- function(fit, n.ahead = 10, stderr = c("delta", "bootstrap"), level = 0.95, runs = 500, seed = 1,
                      threads = 0) {
  u <- responses(fit, n.ahead, stderr, level, runs, seed, threads)
  u$fevd <- NULL
  structure(u, class = "varma_irf")
}

varma_fevd <- function(fit, n.ahead = 10, stderr = c("delta", "bootstrap"), level = 0.95, runs = 500, seed = 1,
                       threads = 0) {
  u <- responses(fit, n.ahead, stderr, level, runs, seed, threads)
  structure(list(fevd = u$fevd$value, se = u$fevd$se, lower = u$fevd$lower, upper = u$fevd$upper,
                 stderr = u$stderr, level = level, names = fit$names, warnings = u$warnings),
            class = "varma_fevd")
}

print.varma_irf <- function(x, ...) {
  cat(sprintf("impulse responses, steps 0..%d, standard errors by %s; orthogonal shocks in the Cholesky order %s\n",
              dim(x$plain$value)[1] - 1, x$stderr, paste(x$names, collapse = " -> ")))
  cat("\northogonalized responses (step, response, shock):\n")
  print(round(x$orthogonalized$value, 4))
  for (w in x$warnings) cat("warning:", w, "\n")
  invisible(x)
}

print.varma_fevd <- function(x, ...) {
  h <- dim(x$fevd)[1]
  cat(sprintf("forecast-error variance decomposition at step %d (rows: series, columns: shocks; Cholesky order %s)\n",
              h, paste(x$names, collapse = " -> ")))
  print(round(x$fevd[h, , ], 4))
  cat("standard errors:\n")
  print(round(x$se[h, , ], 4))
  invisible(x)
}

# Responses with their bands, one panel per response and shock.
plot.varma_irf <- function(x, orthogonalized = TRUE, ...) {
  b <- if (orthogonalized) x$orthogonalized else x$plain
  k <- length(x$names)
  steps <- seq(0, dim(b$value)[1] - 1)
  old <- graphics::par(mfrow = c(k, k), mar = c(3, 3, 2, 1), oma = c(0, 0, 2, 0))
  on.exit(graphics::par(old))
  for (r in seq_len(k)) for (c in seq_len(k)) {
    lo <- b$lower[, r, c]
    hi <- b$upper[, r, c]
    plot(steps, b$value[, r, c], type = "n", ylim = range(lo, hi, b$value[, r, c], na.rm = TRUE),
         xlab = "", ylab = "", main = sprintf("%s <- %s", x$names[r], x$names[c]), ...)
    if (all(is.finite(c(lo, hi)))) graphics::polygon(c(steps, rev(steps)), c(lo, rev(hi)), col = "grey85", border = NA)
    graphics::lines(steps, b$value[, r, c])
    graphics::abline(h = 0, lty = 3)
  }
  graphics::mtext(sprintf("%s responses, %g%% bands (%s)%s", if (orthogonalized) "orthogonalized" else "unit-shock",
                          100 * x$level, x$stderr,
                          if (orthogonalized) paste0("; Cholesky order ", paste(x$names, collapse = " -> ")) else ""),
                  outer = TRUE)
  invisible(x)
}

# A test result as R's htest.
as_htest <- function(t, method, data_name) {
  structure(list(statistic = c(Chisq = t$statistic), parameter = c(df = t$dof), p.value = t$p_value,
                 method = method, data.name = data_name, restrictions = t$restrictions, warnings = t$warnings),
            class = "htest")
}

series_index <- function(fit, which, what) {
  idx <- if (is.character(which)) match(which, fit$names) else as.integer(which)
  if (length(idx) == 0 || anyNA(idx))
    stop(sprintf("%s must name series of the fit (%s) or give their numbers", what,
                 paste(fit$names, collapse = ", ")), call. = FALSE)
  idx - 1L
}

varma_granger <- function(fit, caused, causing, kind = c("wald", "lr")) {
  check_fit(fit)
  kind <- match.arg(kind)
  t <- .varma_granger(fit, series_index(fit, caused, "caused"), series_index(fit, causing, "causing"), kind)
  cn <- if (is.character(causing)) causing else fit$names[causing]
  cd <- if (is.character(caused)) caused else fit$names[caused]
  as_htest(t, sprintf("Granger non-causality (%s)", if (kind == "wald") "Wald" else "likelihood ratio"),
           sprintf("%s on %s", paste(cn, collapse = ", "), paste(cd, collapse = ", ")))
}

varma_lr_test <- function(restricted, unrestricted) {
  t <- .varma_lr_test(check_fit(restricted), check_fit(unrestricted))
  as_htest(t, "likelihood-ratio test", sprintf("VARMA(%d, %d) against VARMA(%d, %d)", restricted$p, restricted$q,
                                               unrestricted$p, unrestricted$q))
}

varma_wald_test <- function(fit, zero) {
  t <- .varma_wald_test(check_fit(fit), as.character(zero))
  as_htest(t, "Wald test of zero restrictions", paste(zero, collapse = ", "))
}

# varma_echelon(x, kronecker): the echelon form of the (non-decreasing)
# Kronecker indices, a VARMA(p, p) with p = max index and the form's
# entries fixed at zero, fitted by varma_fit (every method of a fit works).
varma_echelon <- function(x, kronecker, mean = TRUE, control = list()) {
  s <- as_series(x)
  k <- ncol(s$x)
  form <- .varma_echelon_form(vapply(kronecker, as_count, 0L, "kronecker", "order"), k)
  p <- form$p
  masks <- function(v) lapply(seq_len(p), function(l) matrix(v[(l - 1) * k * k + seq_len(k * k)] != 0, k, k))
  f <- varma_fit(x, p, p, mean = mean, ar_free = masks(form$ar_free), ma_free = masks(form$ma_free),
                 control = control)
  f$kronecker <- form$kronecker
  f$call <- match.call()
  f
}

# varma_kronecker_search(x, max_index): the echelon form of every
# non-decreasing set of indices up to max_index fitted in parallel, with
# AIC and BIC; best_aic and best_bic are the indices of the best converged
# fits (NULL when none converged).
varma_kronecker_search <- function(x, max_index, mean = TRUE, threads = 0) {
  s <- as_series(x)
  .varma_kronecker_search(s$x, as_count(max_index, "max_index", "kronecker_index"), isTRUE(mean),
                          as_count(threads, "threads"), s$names)
}

# varma_identification(fit): the identification diagnostics every fit
# carries (its fields smallest_singular_value, closest_roots,
# information_condition, flat_direction, ...), gathered and printed.
varma_identification <- function(fit) {
  check_fit(fit)
  fields <- c("smallest_singular_value", "relative_singular_value", "closest_roots", "ar_root_re", "ar_root_im",
              "ma_root_re", "ma_root_im", "information_condition", "flat_direction", "flat_weights",
              "no_standard_error", "warnings")
  structure(fit[fields], class = "varma_identification")
}

print.varma_identification <- function(x, ...) {
  cat(sprintf("smallest singular value of [Phi_p Theta_q]  %.4g (%.4g of the largest)\n",
              x$smallest_singular_value, x$relative_singular_value))
  cat(sprintf("closest AR and MA eigenvalues               %.4g apart (%s, %s)\n", x$closest_roots,
              format(complex(real = x$ar_root_re, imaginary = x$ar_root_im), digits = 4),
              format(complex(real = x$ma_root_re, imaginary = x$ma_root_im), digits = 4)))
  cat(sprintf("condition number of the information         %.4g\n", x$information_condition))
  if (length(x$flat_direction))
    cat("flattest direction                          ",
        paste(sprintf("%+.3f %s", x$flat_weights, x$flat_direction), collapse = ", "), "\n", sep = "")
  for (w in x$warnings) cat("warning: ", w, "\n", sep = "")
  invisible(x)
}
