# Input that every interface refuses, in the same words (the table the
# command-line tool and the Python package run), what R refuses of its own,
# and the forms of the data.

read_rejections <- function() {
  path <- test_path("rejections.json")
  skip_if_not(file.exists(path), "the shared table of refused inputs was not copied into the package")
  skip_if_not_installed("jsonlite")
  jsonlite::fromJSON(path, simplifyVector = FALSE)
}

# A matrix written as a list of rows.
rows_matrix <- function(rows) {
  if (length(rows) == 0) return(matrix(numeric(0), 0, 0))
  do.call(rbind, lapply(rows, function(r) as.numeric(unlist(r))))
}

test_that("the shared table of refused inputs gives the same words", {
  table <- read_rejections()
  for (cs in table$cases) {
    m <- cs$model
    data <- rows_matrix(if (is.null(cs$data)) table$data else cs$data)
    err <- tryCatch(
      varma_loglik(data, ar = lapply(m$ar, rows_matrix), ma = lapply(m$ma, rows_matrix),
                   cov = rows_matrix(m$cov), scale = if (is.null(m$scale)) 1 else m$scale,
                   psi_tol = if (is.null(m$psi_tol)) 1e-8 else m$psi_tol),
      error = function(e) conditionMessage(e))
    expect_identical(err, cs$message, label = cs$name)
  }
})

test_that("the shared table of refused counts gives the same words", {
  table <- read_rejections()
  x <- rows_matrix(rep(table$data, 5))
  fitted <- varma_fit(x, 1, 0, control = list(max_evals = 50))
  # The calls R has, with the table's option as R names it.
  calls <- list(
    fit = function(option, v) {
      args <- list(x, p = 1, q = 0)
      args[[option]] <- v
      do.call(varma_fit, args)
    },
    forecast = function(option, v) predict(fitted, n.ahead = v),
    select = function(option, v) {
      args <- list(x, max_p = 1, max_q = 0)
      args[[option]] <- v
      do.call(varma_select, args)
    },
    check = function(option, v) varma_check(fitted, lags = v),
    kronecker_search = function(option, v) varma_kronecker_search(x, max_index = v),
    auto = function(option, v) varma_auto(x, max_seconds = v),
    fit_echelon = function(option, v) varma_echelon(x, kronecker = v))
  r_name <- c(horizon = "n.ahead")
  for (cs in table$counts) {
    if (is.null(calls[[cs$call]])) next
    name <- if (cs$option %in% names(r_name)) r_name[[cs$option]] else cs$option
    err <- tryCatch(calls[[cs$call]](cs$option, as.numeric(cs$value)), error = function(e) conditionMessage(e))
    expect_identical(err, paste(name, cs$words), label = cs$name)
  }
  expect_error(varma_fit(x, NA, 0), "^p must be an integer from 0 to 100, got nan$")
  expect_error(varma_fit(x, "1", 0), "^p must be an integer, got \"1\"$")
})

test_that("the shared table of refused fit options gives the same words", {
  table <- read_rejections()
  x <- as.numeric(unlist(table$fit_data))
  for (cs in table$fit_options) {
    control <- list()
    value <- unlist(cs$value)
    # (P, D, Q, s) as arima's seasonal argument.
    if (cs$option == "seasonal") value <- list(order = value[1:3], period = value[4])
    control[[cs$option]] <- value
    err <- tryCatch(varma_fit(x, 1, 0, control = control), error = function(e) conditionMessage(e))
    expect_identical(err, paste(cs$option, cs$message), label = cs$option)
  }
})

test_that("the shared table of refused differencing, seasonal terms and regressors gives the same words", {
  table <- read_rejections()
  for (cs in table$terms) {
    y <- as.numeric(unlist(cs$y))
    na <- function(rows) rows_matrix(lapply(rows, function(r) lapply(r, function(v) if (is.null(v)) NA else v)))
    err <- tryCatch({
      f <- varma_fit(y, cs$p, cs$q, d = if (is.null(cs$d)) 0 else cs$d,
                     seasonal = if (is.null(cs$seasonal)) NULL
                                else list(order = unlist(cs$seasonal)[1:3], period = unlist(cs$seasonal)[4]),
                     xreg = if (is.null(cs$exog)) NULL else na(cs$exog))
      predict(f, n.ahead = cs$horizon, newxreg = na(cs$exog_future))
      "no error"
    }, error = function(e) conditionMessage(e))
    expect_true(grepl(cs$message, err, fixed = TRUE), label = paste(cs$name, ":", err))
  }
})

x2 <- simulate_varma(ar = list(matrix(c(0.5, 0.1, -0.2, 0.3), 2)), cov = diag(2), n = 60, seed = 3)
phi <- matrix(c(0.5, 0.1, -0.2, 0.3), 2)

test_that("R's own refusals and the shared words for missing values", {
  bad <- list(
    list(Inf_x = { y <- x2; y[7, 2] <- Inf; y }, "the data hold a non-finite value (inf) at observation 7, series 2"),
    list(all_NA = { y <- x2; y[] <- NA; y }, "the data have no observed value (every entry is missing)"),
    list(x2 > 0, "data holds logical values, not numbers"),
    list(x2 + 0i, "data is complex; the model is for real-valued series"),
    list(data.frame(a = x2[, 1], b = letters[1:60]), "data column b is not numeric")
  )
  for (b in bad)
    expect_error(varma_loglik(b[[1]], ar = list(phi), cov = diag(2)), b[[2]], fixed = TRUE)
  expect_error(varma_fit(x2[1:3, ], 1, 1), "3 observations of 2 series are too few", fixed = TRUE)
  expect_error(varma_loglik(x2, ar = list(matrix(c(1, 0, 0, 1), 2)), cov = diag(2)), "dederir fault")
})

test_that("NA is a missing value: the likelihood of the observed values, as with NaN", {
  y <- x2
  y[7, 2] <- NA
  y[20, ] <- NA
  z <- x2
  z[7, 2] <- NaN
  z[20, ] <- NaN
  a <- varma_loglik(y, ar = list(phi), cov = diag(2), residuals = "exact")
  b <- varma_loglik(z, ar = list(phi), cov = diag(2), residuals = "exact")
  expect_identical(a$loglik, b$loglik)
  expect_true(is.finite(a$loglik))
  expect_true(all(is.na(a$residuals[20, ])) && is.na(a$residuals[7, 2]) && !is.na(a$residuals[7, 1]))
  f <- varma_fit(y, 1, 0)
  expect_true(is.finite(f$loglik))
})

test_that("a matrix, a data frame and a ts give the same bits and keep the names", {
  colnames(x2) <- c("gdp", "cons")
  ref <- varma_loglik(x2, ar = list(phi), cov = diag(2), residuals = "exact")
  forms <- list(as.data.frame(x2), stats::ts(x2, start = c(1990, 1), frequency = 4))
  for (f in forms) {
    r <- varma_loglik(f, ar = list(phi), cov = diag(2), residuals = "exact")
    expect_identical(r$loglik, ref$loglik)
    expect_identical(unclass(as.matrix(r$residuals))[, 1:2, drop = FALSE] + 0,
                     unclass(ref$residuals) + 0, ignore_attr = TRUE)
    expect_identical(colnames(r$residuals), c("gdp", "cons"))
  }
  expect_identical(stats::tsp(varma_loglik(forms[[2]], ar = list(phi), cov = diag(2))$residuals),
                   c(1990, 2004.75, 4))
})

test_that("a fit to two series: methods, names, forecasts and plots", {
  colnames(x2) <- c("gdp", "cons")
  f <- varma_fit(x2, 1, 0)
  expect_s3_class(f, "varma_fit")
  # The parameter names of the fit's schema, in the order of its layout
  # (Phi_1 column by column: ar.L1.ROW.COL is series COL's effect on ROW).
  expect_identical(names(coef(f)), c("ar.L1.gdp.gdp", "ar.L1.cons.gdp", "ar.L1.gdp.cons", "ar.L1.cons.cons",
                                     "mean.gdp", "mean.cons"))
  expect_identical(unname(coef(f)[["ar.L1.gdp.cons"]]), f$ar[[1]][1, 2])
  expect_identical(dim(vcov(f)), c(6L, 6L))
  expect_identical(sqrt(diag(vcov(f))), c(as.vector(f$ar_se[[1]]), f$mean_se), ignore_attr = TRUE)
  expect_identical(dimnames(vcov(f)), list(names(coef(f)), names(coef(f))))
  expect_identical(vcov(f), t(vcov(f)))
  expect_identical(nobs(f), 60L)
  expect_identical(dim(as.matrix(residuals(f))), c(60L, 2L))
  expect_output(print(f), "VARMA\\(1, 0\\) with mean fit to 2 series \\(gdp, cons\\), 60 observations")
  expect_output(print(summary(f)), "Pr\\(>\\|z\\|\\)")
  fc <- predict(f, n.ahead = 3)
  expect_identical(dim(fc$pred), c(3L, 2L))
  expect_identical(colnames(fc$se), c("gdp", "cons"))
  expect_true(all(fc$lower < fc$pred & fc$pred < fc$upper))
  # Step 1 of a VAR(1): mu + Phi_1 (w_n - mu), standard errors sqrt(diag(Sigma)).
  expect_equal(as.numeric(fc$pred[1, ]), as.numeric(f$mean + f$ar[[1]] %*% (x2[60, ] - f$mean)),
               tolerance = 1e-12)
  expect_equal(as.numeric(fc$se[1, ]), sqrt(diag(f$cov)), tolerance = 1e-12, ignore_attr = TRUE)
  free <- list(matrix(c(TRUE, FALSE, TRUE, TRUE), 2))
  g <- varma_fit(x2, 1, 0, mean = FALSE, ar_free = free)
  expect_identical(g$ar[[1]][2, 1], 0)
  # As arima's: coef() holds the fixed entries too, vcov() the free ones.
  expect_length(coef(g), 4)
  expect_identical(coef(g)[["ar.L1.cons.gdp"]], 0)
  expect_identical(rownames(vcov(g)), c("ar.L1.gdp.gdp", "ar.L1.gdp.cons", "ar.L1.cons.cons"))
  expect_error(varma_fit(x2, 1, 0, control = list(bogus = 2)), "unknown option 'bogus' \\(the options: mean, ")
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(f))
  expect_invisible(plot(f, n.ahead = 6))
})

test_that("every field of the fit's schema is in R's result", {
  f <- varma_fit(x2, 1, 0)
  fields <- dederir:::.fit_fields()
  expect_true("seconds" %in% fields)
  expect_identical(setdiff(fields, names(f)), character(0))
  # The parameter table names the free parameters as vcov does.
  expect_identical(f$params$name[!f$params$fixed], f$vcov_names)
})
