# Maximum-likelihood fitter (fit/): NLopt for the optimizer.  Its tests run in
# ctest with the rest of the native suite.
PKGS_BUILD += libnlopt-cxx-dev
