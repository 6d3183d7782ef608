# Toolkit (toolkit/): forecasts, diagnostics, order selection, impulse
# responses, simulation.  Eigen for the dense algebra, Boost.Math for the
# normal and chi-square distributions.  Its tests run in ctest with the rest
# of the native suite.
PKGS_BUILD += libeigen3-dev libboost-dev
# The peers of the automatic model choice (toolkit/tests/make_*_peers.R and
# the benchmark bench/auto_compare.R): forecast::auto.arima, ndiffs, nsdiffs
# and tseries::kpss.test, run as black boxes.
PKGS_TEST += r-cran-forecast r-cran-tseries
