// Likelihood step D: the conditional residuals, every pre-sample value zero,
//   e_t = w_t - sum_{i=1..min(p,t-1)} Phi_i w_{t-i} + sum_{j=1..min(q,t-1)} Theta_j e_{t-j},
// then standardized, u_t = L^-1 e_t.  The MA sum needs the unstandardized
// e_{t-j} of the q earlier times, so column t-q is standardized only once
// e_t has been formed (the last q columns after the pass): the same sums,
// while the column is still in cache, instead of a second pass over resid.
//
// Every sum runs over m in ascending order from 0.0 as written above; the
// loops over the rows r, whose sums are independent, are the inner ones, so
// that the k running sums of one coefficient block advance together.  Small
// k (up to 12) get their own instantiation with the row count known at compile time.
#include "internal/likelihood.hpp"
#include "internal/static_k.hpp"

namespace dederir {
namespace {

// KC > 0: k == KC known at compile time; KC == 0: any k <= kMaxLocalK.
template <int KC>
void residual_pass(int k_, int lda, int p, int q, int n, const double* __restrict data,
                   const double* __restrict ar, const double* __restrict ma,
                   double* __restrict resid, const double* __restrict linv,
                   double* __restrict ws4, double* __restrict ws5) noexcept {
  const index_t k = KC > 0 ? KC : k_;
  const index_t ld = lda;
  double arsum[KC > 0 ? KC : kMaxLocalK], masum[KC > 0 ? KC : kMaxLocalK];
  double s[KC > 0 ? KC : kMaxLocalK];
  DEDERIR_UNROLL
  for (index_t r = 0; r < k; ++r) masum[r] = 0.0;

  // acc(r) := s(r) + acc(r), s(r) = sum_{m=1..k} B(r, m) x(m) for one k x k
  // coefficient block B (leading dimension lda).  The product is written
  // B(r, m) x(m) for both sums; multiplication commutes exactly.
  // first: acc holds the +0.0 it was cleared to, and acc(r) := s(r) instead.
  // s(r) is a sum started from +0.0, which in round-to-nearest is never -0.0
  // (+0.0 + -0.0 is +0.0), so s(r) + 0.0 is s(r) bit for bit (a NaN stays
  // that NaN); one addition less on the chain from e_{t-1} to e_t.
  auto add_block_product = [&](const double* __restrict blk, const double* __restrict x,
                               double* __restrict acc, bool first) {
    block_times_vector<KC>(k, blk, ld, x, s);
    if (first) {
      DEDERIR_UNROLL
      for (index_t r = 0; r < k; ++r) acc[r] = s[r];
    } else {
      DEDERIR_UNROLL
      for (index_t r = 0; r < k; ++r) acc[r] = s[r] + acc[r];
    }
  };

  // u_t = L^-1 e_t in place in column t: s(r) = sum_{m=1..r} L^-1(r, m) e_t(m).
  auto standardize = [&](index_t t) {
    double* __restrict et = resid + (t - 1) * ld;
    lower_times_vector<KC>(k, linv, k, et, s);
    DEDERIR_UNROLL
    for (index_t r = 0; r < k; ++r) et[r] = s[r];
  };

  for (index_t t = 1; t <= n; ++t) {
    // AR sum: sum_i Phi_i w_{t-i}, lags before time 1 skipped.
    DEDERIR_UNROLL
    for (index_t r = 0; r < k; ++r) arsum[r] = 0.0;
    for (index_t i = 1; i <= p && t - i >= 1; ++i)
      add_block_product(ar + (i - 1) * k * ld, data + (t - i - 1) * ld, arsum, i == 1);
    // MA sum: sum_j Theta_j e_{t-j}.
    DEDERIR_UNROLL
    for (index_t r = 0; r < k; ++r) masum[r] = 0.0;
    for (index_t j = 1; j <= q && t - j >= 1; ++j)
      add_block_product(ma + (j - 1) * k * ld, resid + (t - j - 1) * ld, masum, j == 1);
    const double* __restrict wt = data + (t - 1) * ld;
    double* __restrict et = resid + (t - 1) * ld;
    DEDERIR_UNROLL
    for (index_t r = 0; r < k; ++r) et[r] = (wt[r] - arsum[r]) + masum[r];
    // Column t - q is read by no later MA sum.
    if (t - q >= 1) standardize(t - q);
  }
  const index_t first_left = n - q + 1 > 1 ? n - q + 1 : 1;
  for (index_t t = first_left; t <= n; ++t) standardize(t);

  // Scratch as the plain loops leave it: u_n and the MA sum of time n.
  DEDERIR_UNROLL
  for (index_t r = 0; r < k; ++r) {
    ws4[r] = resid[(index_t{n} - 1) * ld + r];
    ws5[r] = masum[r];
  }
}

// Any k: the residual pass, then the standardization pass.
void residual_pass_plain(int k, int lda, int p, int q, int n, const double* data_,
                         const double* ar_, const double* ma_, double* resid_,
                         const double* ws2_, double* ws4_, double* ws5_) noexcept {
  const index_t kk = k;
  const CMat w{data_, lda}, ar{ar_, lda}, ma{ma_, lda}, linv{ws2_, k};
  const Mat e{resid_, lda};
  const Vec arsum{ws4_}, masum{ws5_};

  for (index_t t = 1; t <= n; ++t) {
    for (index_t r = 1; r <= kk; ++r) arsum(r) = 0.0;
    for (index_t i = 1; i <= p && t - i >= 1; ++i) {
      const CMat ph = coef_block(ar, kk, i);
      for (index_t r = 1; r <= kk; ++r) {
        double s = 0.0;
        for (index_t m = 1; m <= kk; ++m) s += w(m, t - i) * ph(r, m);
        arsum(r) = s + arsum(r);
      }
    }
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

}  // namespace

void conditional_residuals(int k, int lda, int p, int q, int n, const double* data,
                           const double* ar, const double* ma, double* resid, const double* ws2,
                           double* ws4, double* ws5) noexcept {
  if (k > kMaxLocalK)
    return residual_pass_plain(k, lda, p, q, n, data, ar, ma, resid, ws2, ws4, ws5);
  with_static_k(k, [&](auto kc) {
    residual_pass<decltype(kc)::value>(k, lda, p, q, n, data, ar, ma, resid, ws2, ws4, ws5);
  });
}

}  // namespace dederir
