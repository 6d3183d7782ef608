// Starting values of the fit.
#ifndef DEDERIR_FIT_START_HPP
#define DEDERIR_FIT_START_HPP

#include <functional>

#include "layout.hpp"

namespace dederir {
namespace fit {

// Order of the long autoregression of the Hannan-Rissanen method (0 when q = 0).
int long_ar_order(int k, int n, int p, int q);

// Hannan-Rissanen estimates of (Phi, Theta, mu, Sigma / scale0) for the
// k x n data, with the coefficients that lay fixes at zero left at zero and
// mu the sample mean.  tick (if set) is called after each regression, so a
// long start can report progress.
Coefs hannan_rissanen(const Layout& lay, const double* data, const std::function<void()>& tick = {});

}  // namespace fit
}  // namespace dederir

#endif
