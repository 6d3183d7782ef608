# Peers of the differencing tests, stored for toolkit/tests/test_auto.cpp
# (unit_root_peers.txt): tseries::kpss.test (statistic and p-value at the
# short and the long lag rule of the KPSS paper), forecast::ndiffs(x, test =
# "kpss") and forecast::nsdiffs(x) (seasonal strength), on classic series of
# R's datasets package and of forecast, and on simulated seasonal series
# whose strength lies near the threshold.
#
#   Rscript toolkit/tests/make_unit_root_peers.R > toolkit/tests/unit_root_peers.txt
#
# One line per series:
#   name period n short_lags short_stat short_p long_lags long_stat long_p ndiffs nsdiffs x_1 .. x_n
# (nsdiffs is -1 without a period).
suppressMessages({ library(forecast); library(tseries) })
row <- function(name, x) {
  f <- frequency(x); n <- length(x)
  ls <- trunc(4 * (n / 100)^0.25); ll <- trunc(12 * (n / 100)^0.25)
  k1 <- suppressWarnings(kpss.test(x, null = "Level", lshort = TRUE))
  k2 <- suppressWarnings(kpss.test(x, null = "Level", lshort = FALSE))
  D <- if (f >= 2 && n >= 2 * f) nsdiffs(x) else -1
  cat(name, if (f >= 2) f else 1, n, ls, sprintf("%.10g", k1$statistic), sprintf("%.10g", k1$p.value),
      ll, sprintf("%.10g", k2$statistic), sprintf("%.10g", k2$p.value), ndiffs(x, test = "kpss"), D,
      sprintf("%.17g", as.numeric(x)), "\n")
}
classic <- c("AirPassengers", "Nile", "lynx", "LakeHuron", "WWWusage", "austres", "nottem", "co2",
             "UKgas", "USAccDeaths", "ldeaths", "mdeaths", "fdeaths", "BJsales", "JohnsonJohnson",
             "UKDriverDeaths", "airmiles", "discoveries", "nhtemp", "sunspot.year", "lh", "gas",
             "woolyrnq", "wineind", "uspop", "Seatbelts[, 'front']", "EuStockMarkets[, 'DAX']")
for (nm in classic) row(gsub("[^A-Za-z0-9.]", "", nm), eval(parse(text = nm)))
set.seed(20261224)
for (i in 1:30) {
  f <- c(4, 12)[1 + i %% 2]; n <- sample(c(3 * f, 60, 120), 1); a <- runif(1, 0.3, 1.5)
  x <- ts(a * sin(2 * pi * (1:n) / f) + cumsum(rnorm(n)) * runif(1, 0, 0.5) + rnorm(n), frequency = f)
  row(sprintf("sim%02d", i), x)
}
