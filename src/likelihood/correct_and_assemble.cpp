// Likelihood, correction step: the correction for the pre-sample values and
// the outputs.
//
// The innovations differ from the conditional residuals by a term driven by
// the pre-sample vector c (covariance V = R R'):
//   a_t = e_t + sum_{s=1..min(t,mpq)} Psi_{t-s} c_s,
// so the observations have the density of e, with covariance
// scale * (I_n (x) Sigma + Z V Z').  With X = (I_n (x) L^-1) Z (weights cut at
// ntrunc) and u the standardized residuals:
//   ln det = n ln det Sigma + ln det M,   M = I + R'X'XR = G G',
//   quadratic form = u'u - y'y,           y = G^-1 R'X'u.
// Only K x K matrices (K = mpq k) are formed.  B = X'X is built from its first
// block column; the other blocks follow along the block diagonals, since
// block (s, s') = sum_{t=max(s,s')..n} P_{t-s}' P_{t-s'} loses one term per
// step down the diagonal.
#include <cmath>

#include "internal/likelihood.hpp"
#include "internal/static_k.hpp"

namespace dederir {
namespace {

// For m = 0..count-1, with A_m = a + m astep (k x k, leading dimension k) and
// B_m = b + m bstep (k x nb, leading dimension ldb):
//   out(i, j) := (sum_{l=1..k} A_m(l, i) B_m(l, j)) + out(i, j),
// each sum from 0.0 with l ascending, m ascending outside, for j = 1..nb and
// i = 1..k (i >= j only when lower).  The elements are independent, so the
// pointers are hoisted and, with KC > 0 (k == KC at compile time), the sum
// over l is unrolled and the sums of neighbouring elements overlap.
template <int KC>
void add_column_dots(index_t k_, index_t count, const double* __restrict a, index_t astep,
                     const double* __restrict b, index_t bstep, index_t ldb, index_t nb,
                     bool lower, double* __restrict out, index_t ldo) noexcept {
  const index_t k = KC > 0 ? KC : k_;
  for (index_t m = 0; m < count; ++m) {
    const double* __restrict am = a + m * astep;
    const double* __restrict bm = b + m * bstep;
    for (index_t j = 0; j < nb; ++j) {
      const double* __restrict bj = bm + j * ldb;
      double* __restrict oj = out + j * ldo;
      for (index_t i = lower ? j : 0; i < k; ++i) {
        const double* __restrict ai = am + i * k;
        double x = 0.0;
        DEDERIR_UNROLL
        for (index_t l = 0; l < k; ++l) x += ai[l] * bj[l];
        oj[i] = x + oj[i];
      }
    }
  }
}

using ColumnDots = void (*)(index_t, index_t, const double*, index_t, const double*, index_t,
                            index_t, index_t, bool, double*, index_t) noexcept;

ColumnDots column_dots_for(KPath path, index_t k) noexcept {
  return with_path_k(
      path, k, [](auto kc) -> ColumnDots { return &add_column_dots<decltype(kc)::value>; });
}

// S1 = sum_i sum_t u(i, t)^2, i outer and t inner, one running sum from
// 0.0; the residual step has already summed the first row in this order,
// and s1 carries on from it over rows 2..k.  A routine of its own keeps the
// running sum in a register (inside the long routine it lived on the stack,
// a store and a reload on the chain of every addition).
__attribute__((noinline)) double add_squares_of_rows(double s1, const CMat u, index_t k,
                                                   index_t n) noexcept {
  for (index_t i = 2; i <= k; ++i)
    for (index_t t = 1; t <= n; ++t) s1 += u(i, t) * u(i, t);
  return s1;
}

}  // namespace

void correct_and_assemble_on(KPath path, int k, int lda, int p, int q, int n, int mpq,
                             int want_resid, const double* resid_, double scale, double& loglik,
                             double& sumsq, double& logdet, double eps, const double* ws1,
                             double* ws4_, double* ws7_, double* ws8_, double* ws9_,
                             double* ws10_, const double* ws11_, int& ifault, int ntrunc,
                             double detcov, double& dmant, double& dexp,
                             double sumsq_first_row) noexcept {
  (void)ws1;
  const index_t kk = k, bigk = index_t{mpq} * kk, nn = n;
  const CMat u{resid_, lda}, pw{ws11_, k};
  // ws7 holds R (the factor of V) on entry, M and then its factor G later;
  // ws8 holds B = X'X, then a copy of R; ws9 keeps R for the exact
  // residuals; ws10 holds R'B.  Each view is named after what it holds.
  const Mat rfac{ws7_, bigk}, bmat{ws8_, bigk}, rkept{ws9_, bigk};
  const Mat rtb{ws10_, (index_t{p} + q) * kk};
  const Vec g{ws4_};
  auto weight = [&](index_t m) { return pw.shift_cols(m * kk); };  // P_m, m <= ntrunc
  auto bblock = [&](index_t s, index_t s2) { return bmat.sub((s - 1) * kk, (s2 - 1) * kk); };

  const ColumnDots column_dots = column_dots_for(path, kk);
  const index_t k2 = kk * kk;

  // g = X'u: block s = sum_{m=0..min(n-s,ntrunc)} P_m' u_{s+m}.
  for (index_t j = 1; j <= bigk; ++j) g(j) = 0.0;
  for (index_t s = 1; s <= mpq; ++s) {
    const index_t mmax = nn - s < ntrunc ? nn - s : ntrunc;
    column_dots(kk, mmax + 1, ws11_, k2, &u(1, s), u.ld, u.ld, 1, false, &g((s - 1) * kk + 1),
                kk);
  }

  // h = R'g in place, top down: each new value uses positions not yet overwritten.
  for (index_t j = 1; j <= bigk; ++j) {
    double x = 0.0;
    for (index_t l = j; l <= bigk; ++l) x += rfac(l, j) * g(l);
    g(j) = x;
  }

  // Keep R for the exact residuals before ws7 is reused.
  if (want_resid != 0)
    for (index_t j = 1; j <= bigk; ++j)
      for (index_t i = j; i <= bigk; ++i) rkept(i, j) = rfac(i, j);

  for (index_t j = 1; j <= bigk; ++j)
    for (index_t i = 1; i <= bigk; ++i) bmat(i, j) = 0.0;

  // First block column of B: block (s, 1) = sum_m P_m' P_{m+s-1}
  // (lower triangle only for block (1, 1)).
  for (index_t s = 1; s <= mpq; ++s) {
    const Mat bs = bblock(s, 1);
    index_t mmax = nn - s;
    if (ntrunc - (s - 1) < mmax) mmax = ntrunc - (s - 1);
    column_dots(kk, mmax + 1, ws11_, k2, &weight(s - 1)(1, 1), k2, kk, kk, s == 1, &bs(1, 1),
                bigk);
  }

  // Remaining lower blocks: B(s, s') = B(s-1, s'-1) - P_{n-s+1}' P_{n-s'+1}.
  for (index_t s = 2; s <= mpq; ++s)
    for (index_t s2 = 2; s2 <= s; ++s2) {
      const Mat dst = bblock(s, s2), src = bblock(s - 1, s2 - 1);
      const index_t ia = nn - s + 1, ib = nn - s2 + 1;
      const bool both = ia >= 0 && ia <= ntrunc && ib >= 0 && ib <= ntrunc;
      for (index_t a = 1; a <= kk; ++a)
        for (index_t b = 1; b <= (s2 == s ? a : kk); ++b) {
          double t = 0.0;
          if (both) {
            const CMat pa = weight(ia), pb = weight(ib);
            for (index_t l = 1; l <= kk; ++l) t += pa(l, a) * pb(l, b);
          }
          dst(a, b) = src(a, b) - t;
        }
    }

  // Mirror: B symmetric.
  for (index_t j = 2; j <= bigk; ++j)
    for (index_t i = 1; i < j; ++i) bmat(i, j) = bmat(j, i);

  // ws10 = R'B.
  for (index_t j = 1; j <= bigk; ++j)
    for (index_t i = 1; i <= bigk; ++i) {
      double x = 0.0;
      for (index_t l = i; l <= bigk; ++l) x += rfac(l, i) * bmat(l, j);
      rtb(i, j) = x;
    }

  // ws8 := R (zeros above), ws7 := 0: B is no longer needed, and ws7 is
  // where M is formed.
  const Mat rcopy = bmat, mmat = rfac;
  for (index_t j = 1; j <= bigk; ++j)
    for (index_t i = 1; i <= bigk; ++i) {
      rcopy(i, j) = rfac(i, j);
      mmat(i, j) = 0.0;
    }

  // Upper triangle of M = I + (R'B) R.
  for (index_t i = 1; i <= bigk; ++i) {
    for (index_t j = i; j <= bigk; ++j) {
      double x = 0.0;
      for (index_t l = j; l <= bigk; ++l) x += rtb(i, l) * rcopy(l, j);
      mmat(i, j) = x;
    }
    mmat(i, i) = mmat(i, i) + 1.0;
  }

  chol_decomp(ws7_, static_cast<int>(bigk), static_cast<int>(bigk), dmant, dexp, eps, ifault);
  if (ifault > 0) return;
  const double detm = pow2(dexp) * dmant;

  // y = G^-1 h.
  forward_solve(ws7_, static_cast<int>(bigk), static_cast<int>(bigk), ws4_);

  const double s1 = add_squares_of_rows(sumsq_first_row, u, kk, nn);
  double s2 = 0.0;
  for (index_t j = 1; j <= bigk; ++j) s2 += g(j) * g(j);

  // 1.8378771 is the stored constant for ln(2 pi).
  const double nk = static_cast<double>(nn * kk);
  sumsq = s1 - s2;
  logdet = std::log(detcov) * static_cast<double>(n) + std::log(detm);
  loglik = -0.5 * (((std::log(scale) + 1.8378771) * nk + sumsq / scale) + logdet);
}

void correct_and_assemble(int k, int lda, int p, int q, int n, int mpq, int want_resid,
                          const double* resid, double scale, double& loglik, double& sumsq,
                          double& logdet, double eps, const double* ws1, double* ws4,
                          double* ws7, double* ws8, double* ws9, double* ws10,
                          const double* ws11, int& ifault, int ntrunc, double detcov,
                          double& dmant, double& dexp, double sumsq_first_row) noexcept {
  correct_and_assemble_on(default_path(k), k, lda, p, q, n, mpq, want_resid, resid, scale,
                          loglik, sumsq, logdet, eps, ws1, ws4, ws7, ws8, ws9, ws10, ws11,
                          ifault, ntrunc, detcov, dmant, dexp, sumsq_first_row);
}

}  // namespace dederir
