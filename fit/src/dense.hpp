// Small dense helpers of the fitter: a 1-based column-major view and the
// Cholesky factorisation and solves used by the least-squares start and the
// standard errors.  Orders are small (a few dozen), so plain loops suffice.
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

// chol_lower: A = L L' in place for symmetric positive definite A of order m.
//   a  [in,out] entry: lower triangle of A (upper not read); exit: L in the
//               lower triangle, zeros above
//   returns 0 on success, else the (1-based) column whose pivot is not positive
int chol_lower(int m, ColMajor a);

// chol_solve: x = A^-1 b with the factor of chol_lower; b is overwritten by x.
void chol_solve(int m, ConstColMajor l, double* b);

// least_squares: minimise |y - X beta| for the N x m column-major X through the
// normal equations X'X beta = X'y with a tiny ridge (relative 1e-10 of the
// mean diagonal, or 1 when X is zero) that keeps collinear regressors finite.
std::vector<double> least_squares(int big_n, int m, const std::vector<double>& x,
                                  const double* y);

}  // namespace fit
}  // namespace dederir

#endif
