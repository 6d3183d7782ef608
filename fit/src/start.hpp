// Starting values of the fit.
#ifndef DEDERIR_FIT_START_HPP
#define DEDERIR_FIT_START_HPP

#include "model.hpp"

namespace dederir {
namespace fit {

// Order of the long autoregression of the Hannan-Rissanen method (0 when q = 0).
int long_ar_order(int k, int n, int p, int q);

// Hannan-Rissanen estimates of (Phi, Theta, Sigma) for the k x n data, with the
// coefficients that lay fixes at zero left at zero.
Coefs hannan_rissanen(const Layout& lay, const double* data);

}  // namespace fit
}  // namespace dederir

#endif
