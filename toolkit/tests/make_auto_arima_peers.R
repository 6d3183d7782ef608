# Peers of the automatic order choice, stored for toolkit/tests/test_auto.cpp
# (auto_arima_peers.txt): forecast::auto.arima(x, approximation = FALSE) on
# classic series of R's datasets package and of forecast, stepwise and (for
# the short non-seasonal ones) over the full grid, searching the same space
# as the toolkit's: p, q <= 5, the constant where R allows it, and either no
# seasonal AR or MA terms (max.P = max.Q = 0; searches "stepwise", "grid")
# or, for the seasonal series of at most 120 observations (the fits of long
# seasonal models take seconds), R's default P, Q <= 2 (search "seasonal").
#
#   Rscript toolkit/tests/make_auto_arima_peers.R > toolkit/tests/auto_arima_peers.txt
#
# One line per series and search:
#   name period search p d q P D Q constant n_used aicc aicc_r x_1 .. x_n
# n_used: the observations after differencing.  aicc: of R's chosen orders
# refitted by arima(method = "ML") to the differenced series, the exact
# likelihood of the differenced series that the toolkit maximizes; aicc_r:
# as auto.arima reports it, whose likelihood for d + D > 0 starts the
# differenced part from a large but finite prior variance and is off from
# the exact one by up to about 1e-3.  Both take ln 2 pi exact.
suppressMessages(library(forecast))
row <- function(name, x, stepwise, seasonal = FALSE) {
  f <- if (seasonal) auto.arima(x, approximation = FALSE, stepwise = TRUE)
       else auto.arima(x, approximation = FALSE, stepwise = stepwise, max.P = 0, max.Q = 0)
  o <- arimaorder(f)
  if (length(o) == 3) o <- c(o, 0, 0, 0)
  constant <- any(names(coef(f)) %in% c("intercept", "drift"))
  s <- max(1, frequency(x))
  y <- as.numeric(x)
  if (o[5] > 0) y <- diff(y, lag = s, differences = o[5])
  if (o[2] > 0) y <- diff(y, differences = o[2])
  g <- arima(y, order = c(o[1], 0, o[3]), seasonal = list(order = c(o[4], 0, o[6]), period = s),
             include.mean = constant, method = "ML", optim.control = list(maxit = 1000))
  m <- length(g$coef) + 1
  aicc <- -2 * g$loglik + 2 * m + 2 * m * (m + 1) / (length(y) - m - 1)
  cat(name, s, if (seasonal) "seasonal" else if (stepwise) "stepwise" else "grid", o[1:6], as.integer(constant),
      f$nobs, sprintf("%.10f", aicc), sprintf("%.10f", f$aicc), sprintf("%.17g", as.numeric(x)), "\n")
}
series <- c("Nile", "lynx", "LakeHuron", "WWWusage", "BJsales", "lh", "sunspot.year", "discoveries",
            "nhtemp", "airmiles", "AirPassengers", "USAccDeaths", "ldeaths", "UKgas", "nottem",
            "JohnsonJohnson", "austres", "woolyrnq", "wineind", "Seatbelts[, 'front']")
for (nm in series) {
  x <- eval(parse(text = nm))
  name <- gsub("[^A-Za-z0-9.]", "", nm)
  row(name, x, TRUE)
  if (frequency(x) == 1 && length(x) <= 150) row(name, x, FALSE)
  if (frequency(x) > 1 && length(x) <= 120) row(name, x, TRUE, TRUE)  # the longer ones: bench/auto_compare.R
}
