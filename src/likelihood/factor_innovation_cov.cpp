// Likelihood, first step: the innovation covariance factor.
//
// Sigma is made symmetric in the host's own array (upper := mirror of lower),
// factored as L L' in ws1, and L^-1 is formed column by column in ws2 by
// forward substitution on the unit vectors.  detcov is the determinant of the
// matrix actually factored (Sigma with any raised pivots).
#include <cmath>

#include "internal/likelihood.hpp"

namespace dederir {

double pow2(double e) noexcept {
  // e is an integer-valued multiple of 4 from the scaled determinant; clamp
  // far outside the double range, where ldexp saturates to inf or 0 anyway.
  if (e > 100000.0) e = 100000.0;
  if (e < -100000.0) e = -100000.0;
  return std::ldexp(1.0, static_cast<int>(e));
}

void factor_innovation_cov(int k, int lda, double* cov_, double eps, double* ws1_,
                           double* ws2_, double* ws4_, int& ifault, double& dmant,
                           double& dexp, double& detcov) noexcept {
  const Mat cov{cov_, lda}, l{ws1_, k}, linv{ws2_, k};
  const Vec e{ws4_};

  // Mirror the lower triangle of cov into its upper triangle and copy Sigma
  // into the diagonal and upper triangle of ws1.
  for (index_t j = 1; j <= k; ++j)
    for (index_t i = j; i <= k; ++i) {
      cov(j, i) = cov(i, j);
      l(j, i) = cov(i, j);
    }

  chol_decomp(ws1_, k, k, dmant, dexp, eps, ifault);
  if (ifault > 0) return;

  // Column j of L^-1 = L^-1 e_j.
  for (index_t j = 1; j <= k; ++j) {
    for (index_t i = 1; i <= k; ++i) {
      e(i) = 0.0;
      linv(i, j) = 0.0;
    }
    e(j) = 1.0;
    forward_solve(ws1_, k, k, ws4_);
    for (index_t i = j; i <= k; ++i) linv(i, j) = e(i);
  }

  detcov = pow2(dexp) * dmant;
}

}  // namespace dederir
