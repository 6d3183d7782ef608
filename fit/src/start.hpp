// Starting values of the fit.
#ifndef DEDERIR_FIT_START_HPP
#define DEDERIR_FIT_START_HPP

#include <functional>
#include <random>

#include "layout.hpp"

namespace dederir {
namespace fit {

// Order of the long autoregression of the Hannan-Rissanen method (0 when q = 0).
int long_ar_order(int k, int n, int p, int q);

// Variants of the Hannan-Rissanen start.
struct StartRecipe {
  int long_ar = 0;     // order of the long autoregression (0: long_ar_order)
  int iterations = 0;  // rounds of repeated regression (conditional least squares)
};

// Hannan-Rissanen estimates of (Phi, Theta, mu, Sigma / scale0) for the
// k x n data, with the coefficients that lay holds (at zero or at a value)
// at their values and the free ones estimated given them, and mu =
// lay.center.  tick (if set) is called after each regression, so a
// long start can report progress.
Coefs hannan_rissanen(const Layout& lay, const double* data, const std::function<void()>& tick = {},
                      const StartRecipe& recipe = {});

// For one series (k = 1): c with every root of its AR and MA polynomials
// that lies inside the unit circle replaced by its reflection 1 / conj(z)
// (roots within 1e-3 of the circle moved to modulus 1 + 1e-3), the
// polynomials rebuilt with leading coefficient 1.  A non-invertible MA
// part and its reflection have the same autocovariances up to the scale of
// Sigma, so the reflection is the feasible point that the data cannot tell
// apart from c.  Returns false (c unchanged) if nothing was reflected or k > 1.
bool reflect_roots(const Layout& lay, Coefs& c);

// A point spread over the stationary and invertible region, the draw-th of
// the seed: for one series the AR and MA polynomials from partial
// autocorrelations drawn uniformly in (-0.9, 0.9) (the Durbin-Levinson map
// of Monahan 1984 takes them onto every stationary polynomial); for k > 1
// free entries drawn from N(0, 1 / k), each part's blocks Phi_i scaled by
// c^i so that the largest companion eigenvalue modulus is drawn uniformly
// in (0.1, 0.9).  Entries the layout fixes at zero stay zero (then the
// point may still be outside the region: the caller checks).  mu and cov
// are those of base.
Coefs region_point(const Layout& lay, const Coefs& base, unsigned seed, int draw);

// The generator of the draw-th point of the seed: a Mersenne twister seeded
// as by std::seed_seq{seed, draw, 0x5eed}, the same state without its cost.
std::mt19937 seeded_generator(unsigned seed, int draw);

}  // namespace fit
}  // namespace dederir

#endif
