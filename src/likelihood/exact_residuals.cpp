// Likelihood: the exact residuals E[a_t | w_1..w_n].
//
// The conditional mean of the pre-sample vector c given the observations is
// -v with v = R M^-1 R'X'u = R G^-T y, and a_t = e_t + sum_s Psi_{t-s} c_s
// gives, standardized,
//   L^-1 a^_t = u_t - sum_{s=1..min(t,mpq)} P_{t-s} v_s   (P_m = 0 for m > ntrunc);
// the result is multiplied back by L into the units of the observations.
#include "internal/likelihood.hpp"

namespace dederir {

void exact_residuals(int k, int lda, int n, int mpq, int ntrunc, const double* ws11_,
                     const double* ws1_, const double* ws9_, const double* ws7_, double* ws4_,
                     double* resid_) noexcept {
  const index_t kk = k, bigk = index_t{mpq} * kk, nn = n;
  const CMat pw{ws11_, k}, l1{ws1_, k}, r9{ws9_, bigk};
  const Mat res{resid_, lda};
  const Vec v{ws4_};

  // x = G^-T y
  back_solve(ws7_, static_cast<int>(bigk), static_cast<int>(bigk), ws4_);

  // v = R x in place, bottom up.
  for (index_t j = bigk; j >= 1; --j) {
    double x = 0.0;
    for (index_t l = 1; l <= j; ++l) x += r9(j, l) * v(l);
    v(j) = x;
  }

  // u_t -= P_{t-s} v_s for s = max(1, t-ntrunc)..min(t, mpq), s ascending.
  for (index_t t = 1; t <= nn; ++t) {
    index_t s0 = t - ntrunc;
    if (s0 < 1) s0 = 1;
    const index_t s1 = t < mpq ? t : mpq;
    for (index_t s = s0; s <= s1; ++s) {
      const CMat pm = pw.shift_cols((t - s) * kk);
      for (index_t i = 1; i <= kk; ++i) {
        double x = 0.0;
        for (index_t l = 1; l <= kk; ++l) x += pm(i, l) * v((s - 1) * kk + l);
        res(i, t) = res(i, t) - x;
      }
    }
  }

  // a^_t = L (L^-1 a^_t), rows bottom up so the product can run in place.
  for (index_t t = 1; t <= nn; ++t)
    for (index_t i = kk; i >= 1; --i) {
      double x = 0.0;
      for (index_t l = 1; l <= i; ++l) x += l1(i, l) * res(l, t);
      res(i, t) = x;
    }
}

}  // namespace dederir
