# Toolkit (toolkit/): forecasts, diagnostics, order selection, impulse
# responses, simulation.  Eigen for the dense algebra, Boost.Math for the
# normal and chi-square distributions.  Its tests run in ctest with the rest
# of the native suite.
PKGS_BUILD += libeigen3-dev libboost-dev
