# Maximum-likelihood fitter (fit/): Eigen for its dense algebra (the search
# is its own L-BFGS on the analytic gradient).  Its tests run in ctest with
# the rest of the native suite.
PKGS_BUILD += libeigen3-dev
