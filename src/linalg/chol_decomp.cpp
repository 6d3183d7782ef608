// Dense kernels: modified Cholesky factorisation with scaled determinant.
//
// A = L L' + E, E diagonal and non-negative: where the updated diagonal
// element s of column j is small, zero or slightly negative compared with the
// off-diagonal elements u of that column (scaled by d), the pivot is raised to
// max(u, g) instead of failing, g = sqrt(eps) d.  Only a clearly negative s
// (-s > g) fails.  When no pivot is raised L is the ordinary Cholesky factor.
// The determinant prod(pivot^2) is kept as dmant * 2^dexp with dmant in
// [1/16, 1), so that it neither overflows nor underflows.
//
// Choices made where the method leaves room:
//  - When every diagonal element is negligible (sqrt(eps) >= d^2), the
//    elements on and below the diagonal are zeroed and the off-diagonal
//    elements kept, so the columns factor A with a zero diagonal.  Such a
//    matrix with off-diagonal mass then fails instead of coming back as g
//    times the identity, which would be a wrong answer reported as success.
//  - A pivot that is zero or not finite, and a running mantissa that becomes
//    zero or not finite (a pivot near 1e154 or subnormal), fail with fault 1:
//    the renormalising loops could never bring it into range, and the factor
//    would be meaningless.
//  - A NaN on the diagonal makes the scale d NaN (std::max would silently drop
//    it depending on argument order); u/d is then NaN, u becomes 0 and the
//    pivot 0, so such a matrix fails instead of receiving a raised pivot.
#include <cmath>

#include "internal/kernels.hpp"

namespace dederir {

void chol_decomp(double* a_, int lda, int n, double& dmant, double& dexp, double eps,
                 int& fault) noexcept {
  const Mat a{a_, lda};
  fault = 0;
  dmant = 1.0;
  dexp = 0.0;

  // Order 1: no scaling of the mantissa; NaN counts as below the threshold.
  if (n == 1) {
    if (!(a(1, 1) >= 1e-15)) {
      fault = 1;
      return;
    }
    dmant = a(1, 1);
    dexp = 0.0;
    a(1, 1) = std::sqrt(a(1, 1));
    return;
  }
  if (n < 1) return;

  // d = max_i sqrt|a(i,i)|, NaN-propagating.
  double d = 0.0;
  for (index_t i = 1; i <= n; ++i) {
    const double v = std::sqrt(std::fabs(a(i, i)));
    if (v > d || std::isnan(v)) d = v;
    if (std::isnan(d)) break;
  }
  const double sqrt_eps = std::sqrt(eps);

  // Negligible diagonal: factor A with its diagonal replaced by zeros.
  if (sqrt_eps >= d * d) {
    for (index_t j = 1; j <= n; ++j)
      for (index_t i = j; i <= n; ++i) a(i, j) = 0.0;
  }

  const double g = sqrt_eps * d;

  for (index_t j = 1; j <= n; ++j) {
    // s = a(j,j) - sum_{l<j} L(j,l)^2
    double s = a(j, j);
    for (index_t l = 1; l < j; ++l) s -= a(j, l) * a(j, l);

    if (s < 0.0 && -s > g) {
      fault = 1;
      return;
    }
    a(j, j) = s;

    // Column j below the diagonal: v = a(j,i) - sum_{l<j} L(i,l) L(j,l),
    // read from row j of the upper triangle, written to column j.
    double u = 0.0;
    for (index_t i = j + 1; i <= n; ++i) {
      double t = 0.0;
      for (index_t l = 1; l < j; ++l) t += a(i, l) * a(j, l);
      const double v = a(j, i) - t;
      a(i, j) = v;
      if (std::fabs(v) > u) u = std::fabs(v);
    }
    u = u / d;
    if (!(u > 0.0)) u = 0.0;

    // Pivot: sqrt(s) when s dominates, otherwise raised to max(u, g).
    double pivot;
    if (s > u * u)
      pivot = std::sqrt(s);
    else
      pivot = u < g ? g : u;
    if (!(pivot > 0.0) || !std::isfinite(pivot)) {
      fault = 1;
      return;
    }
    a(j, j) = pivot;

    // det *= pivot^2, renormalised into [1/16, 1).
    dmant = (pivot * dmant) * pivot;
    if (!(dmant > 0.0) || !std::isfinite(dmant)) {
      fault = 1;
      return;
    }
    while (dmant >= 1.0) {
      dmant = dmant * 0.0625;
      dexp = dexp + 4.0;
    }
    while (dmant < 0.0625) {
      dmant = dmant * 16.0;
      dexp = dexp - 4.0;
    }

    for (index_t i = j + 1; i <= n; ++i) a(i, j) = a(i, j) / a(j, j);
  }

  // Strict upper triangle := 0.
  for (index_t j = 2; j <= n; ++j)
    for (index_t i = 1; i < j; ++i) a(i, j) = 0.0;
}

}  // namespace dederir
