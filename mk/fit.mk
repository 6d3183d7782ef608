# Maximum-likelihood fitter (fit/): NLopt for the optimizer, Eigen for its
# dense algebra.  Its tests run in ctest with the rest of the native suite.
PKGS_BUILD += libnlopt-cxx-dev libeigen3-dev
