// Dense kernels: forward and back substitution with a lower-triangular factor
// L (diagonal and strict lower triangle read; the strict upper never is).
// Together they apply (L L')^-1.  No test for a zero diagonal is made: the
// callers pass factors with a positive diagonal.
#include "internal/kernels.hpp"

namespace dederir {

void forward_solve(const double* a_, int lda, int n, double* b_) noexcept {
  // y(i) = (b(i) - sum_{l<i} L(i,l) y(l)) / L(i,i), i ascending
  const CMat a{a_, lda};
  const Vec b{b_};
  b(1) = b(1) / a(1, 1);
  for (index_t i = 2; i <= n; ++i) {
    double t = 0.0;
    for (index_t l = 1; l < i; ++l) t = a(i, l) * b(l) + t;
    b(i) = (b(i) - t) / a(i, i);
  }
}

void back_solve(const double* a_, int lda, int n, double* b_) noexcept {
  // x(j) = (y(j) - sum_{l>j} L(l,j) x(l)) / L(j,j), j descending
  const CMat a{a_, lda};
  const Vec b{b_};
  b(n) = b(n) / a(n, n);
  for (index_t j = index_t{n} - 1; j >= 1; --j) {
    double t = 0.0;
    for (index_t l = j + 1; l <= n; ++l) t = a(l, j) * b(l) + t;
    b(j) = (b(j) - t) / a(j, j);
  }
}

}  // namespace dederir
