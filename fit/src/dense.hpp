// Small dense helpers of the fitter: a 1-based column-major view and the
// least-squares solve of the Hannan-Rissanen start.
#ifndef DEDERIR_FIT_DENSE_HPP
#define DEDERIR_FIT_DENSE_HPP

#include <cstddef>
#include <vector>

namespace dederir {
namespace fit {

struct ColMajor {
  double* p;
  std::ptrdiff_t ld;
  double& operator()(int i, int j) const noexcept { return p[(i - 1) + (j - 1) * ld]; }
};

struct ConstColMajor {
  const double* p;
  std::ptrdiff_t ld;
  double operator()(int i, int j) const noexcept { return p[(i - 1) + (j - 1) * ld]; }
};

// least_squares: minimise |y - X beta| for the N x m column-major X through the
// normal equations X'X beta = X'y with a tiny ridge (relative 1e-10 of the
// mean diagonal, or 1 when X is zero) that keeps collinear regressors finite.
// Zeros if the normal equations cannot be factored even so.
std::vector<double> least_squares(int big_n, int m, const std::vector<double>& x,
                                  const double* y);

}  // namespace fit
}  // namespace dederir

#endif
