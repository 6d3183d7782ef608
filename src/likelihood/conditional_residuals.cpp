// Likelihood step D: the conditional residuals, every pre-sample value zero,
//   e_t = w_t - sum_{i=1..min(p,t-1)} Phi_i w_{t-i} + sum_{j=1..min(q,t-1)} Theta_j e_{t-j},
// then standardized in a second pass, u_t = L^-1 e_t.  The standardization
// cannot be folded into the first pass: the MA sum needs the unstandardized
// e_{t-j} of earlier times.
#include "internal/likelihood.hpp"

namespace dederir {

void conditional_residuals(int k, int lda, int p, int q, int n, const double* data_,
                           const double* ar_, const double* ma_, double* resid_,
                           const double* ws2_, double* ws4_, double* ws5_) noexcept {
  const index_t kk = k;
  const CMat w{data_, lda}, ar{ar_, lda}, ma{ma_, lda}, linv{ws2_, k};
  const Mat e{resid_, lda};
  const Vec arsum{ws4_}, masum{ws5_};

  for (index_t t = 1; t <= n; ++t) {
    // AR sum: sum_i Phi_i w_{t-i}, lags before time 1 skipped.
    for (index_t r = 1; r <= kk; ++r) arsum(r) = 0.0;
    for (index_t i = 1; i <= p && t - i >= 1; ++i) {
      const CMat ph = coef_block(ar, kk, i);
      for (index_t r = 1; r <= kk; ++r) {
        double s = 0.0;
        for (index_t m = 1; m <= kk; ++m) s += w(m, t - i) * ph(r, m);
        arsum(r) = s + arsum(r);
      }
    }
    // MA sum: sum_j Theta_j e_{t-j}.
    for (index_t r = 1; r <= kk; ++r) masum(r) = 0.0;
    for (index_t j = 1; j <= q && t - j >= 1; ++j) {
      const CMat th = coef_block(ma, kk, j);
      for (index_t r = 1; r <= kk; ++r) {
        double s = 0.0;
        for (index_t m = 1; m <= kk; ++m) s += th(r, m) * e(m, t - j);
        masum(r) = s + masum(r);
      }
    }
    for (index_t r = 1; r <= kk; ++r) e(r, t) = (w(r, t) - arsum(r)) + masum(r);
  }

  // u_t = L^-1 e_t, lower triangle of L^-1 only.
  const Vec ut{ws4_};
  for (index_t t = 1; t <= n; ++t) {
    for (index_t r = 1; r <= kk; ++r) {
      double s = 0.0;
      for (index_t m = 1; m <= r; ++m) s += linv(r, m) * e(m, t);
      ut(r) = s;
    }
    for (index_t r = 1; r <= kk; ++r) e(r, t) = ut(r);
  }
}

}  // namespace dederir
