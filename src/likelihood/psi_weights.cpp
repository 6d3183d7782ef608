// Likelihood: the psi weights, coefficients of the inverse MA operator
//   Theta(z)^-1 = Psi_0 + Psi_1 z + ...,  Psi_0 = I,
//   Psi_L = sum_{i=1..min(q,L)} Theta_i Psi_{L-i},
// computed lag by lag until they are negligible, then premultiplied by L^-1.
//
// Norm: ||M|| = sum of |m_ij| over the k^2 entries in storage (column-major)
// order, which matters when a norm sits on the tolerance.
// Divergence: A = ||Psi_1|| + ... + ||Psi_q||; a lag whose norm exceeds A by
// more than 1e-15 is a fault (the weights grow).
// Truncation: ntrunc = L0 - 1 for the first lag L0 >= 1 with
// ||Psi_L0|| < psi_tol whose next q lags (up to n - 1) all have norm
// <= psi_tol; otherwise ntrunc = n - 1.
//
// Each block is cleared only when its lag is first computed: blocks beyond
// the last lag reached are never read, so clearing them would only write
// k^2 n doubles and touch every page of ws11 on each call.
#include <cmath>

#include "internal/likelihood.hpp"

namespace dederir {
namespace {

struct PsiRecursion {
  index_t k;
  int q;
  CMat ma;
  Mat psi;        // ws11, ld k
  double a_ref;   // reference sum A of the divergence test
  double norm;    // s_L, norm of the latest weight

  Mat block(index_t j) const noexcept { return psi.shift_cols(j * k); }

  // Computes Psi_L into its (cleared) block, its norm, and the divergence test.
  // Returns false when the weights diverge.
  bool advance(index_t lag) noexcept {
    const Mat pl = block(lag);
    for (index_t c = 1; c <= k; ++c)
      for (index_t r = 1; r <= k; ++r) pl(r, c) = 0.0;
    for (index_t i = 1; i <= q; ++i) {
      if (i > lag) break;
      const CMat th = coef_block(ma, k, i);
      const Mat prev = block(lag - i);
      for (index_t c = 1; c <= k; ++c)
        for (index_t r = 1; r <= k; ++r) {
          double s = 0.0;
          for (index_t m = 1; m <= k; ++m) s += prev(m, c) * th(r, m);
          pl(r, c) = s + pl(r, c);
        }
    }
    double s = 0.0;
    for (index_t c = 1; c <= k; ++c)
      for (index_t r = 1; r <= k; ++r) s += std::fabs(pl(r, c));
    norm = s;
    if (lag <= q) a_ref = a_ref + norm;
    return !(norm - a_ref > 1e-15);
  }
};

}  // namespace

void psi_weights(int k, int lda, int n, int q, const double* ma_, double psi_tol,
                 const double* ws2_, int& ntrunc, double* ws11_, double* ws3_,
                 int& ifault) noexcept {
  const index_t kk = k;
  const CMat linv{ws2_, k};
  const Mat scratch{ws3_, k};
  PsiRecursion rec{kk, q, CMat{ma_, lda}, Mat{ws11_, k}, 0.0, 0.0};

  ifault = 0;
  // Block 0 = I.
  const Mat b0 = rec.block(0);
  for (index_t c = 1; c <= kk; ++c)
    for (index_t r = 1; r <= kk; ++r) b0(r, c) = r == c ? 1.0 : 0.0;

  index_t lag = 0;
  index_t run = 0;
  const index_t last = index_t{n} - 1;
  bool truncated = false;
  while (lag < last) {
    ++lag;
    if (!rec.advance(lag)) {
      ntrunc = static_cast<int>(lag);
      ifault = 1;
      return;
    }
    if (rec.norm >= psi_tol) continue;  // NaN fails this test and starts a run
    // Lag starts a run of negligible weights; it needs q more lags <= psi_tol.
    run = 1;
    bool broken = false;
    if (q >= 1) {
      while (lag < last) {
        ++run;
        ++lag;
        if (!rec.advance(lag)) {
          ntrunc = static_cast<int>(lag);
          ifault = 1;
          return;
        }
        if (rec.norm > psi_tol) {
          broken = true;
          break;
        }
        if (run > q) break;
      }
    }
    if (!broken) {
      truncated = true;
      break;
    }
  }
  ntrunc = static_cast<int>(truncated ? lag - run : lag);

  // P_j = L^-1 Psi_j for j = 0..ntrunc, using the lower triangle of L^-1.
  for (index_t j = 0; j <= ntrunc; ++j) {
    const Mat bj = rec.block(j);
    for (index_t c = 1; c <= kk; ++c)
      for (index_t r = 1; r <= kk; ++r) {
        double s = 0.0;
        for (index_t m = 1; m <= r; ++m) s += bj(m, c) * linv(r, m);
        scratch(r, c) = s;
      }
    for (index_t c = 1; c <= kk; ++c)
      for (index_t r = 1; r <= kk; ++r) bj(r, c) = scratch(r, c);
  }
}

}  // namespace dederir
