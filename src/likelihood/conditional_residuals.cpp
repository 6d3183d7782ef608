// Likelihood, residual step: the conditional residuals, every pre-sample value zero,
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

#include <type_traits>

namespace dederir {
namespace {

// s(r) := sum_{m=1..k} B(r, m) x(m) for one k x k coefficient block B
// (leading dimension ld), m ascending, started from the first product rather
// than from 0.0.  0.0 + y differs from y only when y = -0.0, so a residual
// formed from such sums can differ from the written one only in the sign of
// a zero, and every use of e_t absorbs that sign: u_t(r) is a sum that does
// start from 0.0, and a later MA sum again differs at most in the sign of a
// zero.  The additions saved are those on the recursion's chain.
template <int KC>
__attribute__((always_inline)) inline void block_times_vector_first(
    index_t k_, const double* __restrict a, index_t ld, const double* __restrict x,
    double* __restrict s) noexcept {
  const index_t k = KC > 0 ? KC : k_;
  const double x0 = x[0];
  DEDERIR_UNROLL
  for (index_t r = 0; r < k; ++r) s[r] = a[r] * x0;
  DEDERIR_UNROLL
  for (index_t m = 1; m < k; ++m) {
    const double xm = x[m];
    const double* __restrict col = a + m * ld;
    DEDERIR_UNROLL
    for (index_t r = 0; r < k; ++r) s[r] += col[r] * xm;
  }
}

// The residual pass (residual_pass below) for k = KC <= 3, where the
// recursion's latency, not the number of operations, sets the pace:
// e_{t-1} is kept in registers (prev)
// for the MA term j = 1, so the recursion does not run through a store and a
// reload (the earlier e_{t-j} are read back from resid; with q <= 1 no column
// is read back at all and each column is written once, with u_t); the sums
// over m start from their first product; and the time steps past max(p, q),
// where no lag is skipped, take a loop of their own without the tests.
// (For larger k these changes only add spills.)  The orders up to 2 are
// compile-time constants too (PC, QC >= 0; -1: known at run time), since at
// these k the loops over the lags and their tests cost more than the sums.
template <int KC, int PC, int QC>
void residual_pass_short(int k_, int lda, int p_, int q_, int n, const double* __restrict data,
                         const double* __restrict ar, const double* __restrict ma,
                         double* __restrict resid, const double* __restrict linv,
                         double* __restrict ws4, double* __restrict ws5,
                         double& sumsq_first_row) noexcept {
  static_assert(KC >= 1 && KC <= 3, "the latency-bound case");
  const index_t k = KC;
  (void)k_;
  const index_t p = PC >= 0 ? PC : p_, q = QC >= 0 ? QC : q_;
  const index_t ld = lda;
  double arsum[KC] = {}, masum[KC], s[KC], prev[KC], cur[KC];
  double ss1 = 0.0;
  DEDERIR_UNROLL
  for (index_t r = 0; r < k; ++r) masum[r] = prev[r] = 0.0;

  // u = L^-1 x into column t of resid: u(r) = sum_{m=1..r} L^-1(r, m) x(m).
  auto standardize = [&](const double* __restrict x, index_t t) {
    double* __restrict ut = resid + (t - 1) * ld;
    lower_times_vector<KC>(k, linv, k, x, s);
    DEDERIR_UNROLL
    for (index_t r = 0; r < k; ++r) ut[r] = s[r];
    ss1 += s[0] * s[0];
  };

  // One time step; every_lag: t > max(p, q), so no lag reaches before time 1.
  auto step = [&](index_t t, auto every_lag) {
    constexpr bool kEvery = decltype(every_lag)::value;
    // AR sum: sum_i Phi_i w_{t-i}, lags before time 1 skipped.
    const index_t imax = kEvery || t - 1 >= p ? p : t - 1;
    for (index_t i = 1; i <= imax; ++i) {
      block_times_vector_first<KC>(k, ar + (i - 1) * k * ld, ld, data + (t - i - 1) * ld, s);
      if (i == 1) {
        DEDERIR_UNROLL
        for (index_t r = 0; r < k; ++r) arsum[r] = s[r];
      } else {
        DEDERIR_UNROLL
        for (index_t r = 0; r < k; ++r) arsum[r] = s[r] + arsum[r];
      }
    }
    if (imax < 1) {
      DEDERIR_UNROLL
      for (index_t r = 0; r < k; ++r) arsum[r] = 0.0;
    }
    // MA sum: sum_j Theta_j e_{t-j}; e_{t-1} from prev, the others from resid.
    const index_t jmax = kEvery || t - 1 >= q ? q : t - 1;
    if (jmax >= 1) {
      block_times_vector_first<KC>(k, ma, ld, prev, masum);
      for (index_t j = 2; j <= jmax; ++j) {
        block_times_vector_first<KC>(k, ma + (j - 1) * k * ld, ld, resid + (t - j - 1) * ld, s);
        DEDERIR_UNROLL
        for (index_t r = 0; r < k; ++r) masum[r] = s[r] + masum[r];
      }
    } else {
      DEDERIR_UNROLL
      for (index_t r = 0; r < k; ++r) masum[r] = 0.0;
    }
    const double* __restrict wt = data + (t - 1) * ld;
    DEDERIR_UNROLL
    for (index_t r = 0; r < k; ++r) cur[r] = (wt[r] - arsum[r]) + masum[r];
    // Column t - q is read by no later MA sum.
    if (q == 0) {
      standardize(cur, t);
    } else if (q == 1) {
      if (t >= 2) standardize(prev, t - 1);
    } else {
      double* __restrict et = resid + (t - 1) * ld;
      DEDERIR_UNROLL
      for (index_t r = 0; r < k; ++r) et[r] = cur[r];
      if (t - q >= 1) standardize(resid + (t - q - 1) * ld, t - q);
    }
    DEDERIR_UNROLL
    for (index_t r = 0; r < k; ++r) prev[r] = cur[r];
  };

  const index_t lags = p > q ? p : q;
  const index_t head = n < lags ? n : lags;
  for (index_t t = 1; t <= head; ++t) step(t, std::false_type{});
  for (index_t t = head + 1; t <= n; ++t) step(t, std::true_type{});
  if (q == 1) {
    standardize(prev, n);
  } else if (q >= 2) {
    const index_t first_left = n - q + 1 > 1 ? n - q + 1 : 1;
    for (index_t t = first_left; t <= n; ++t) standardize(resid + (t - 1) * ld, t);
  }
  sumsq_first_row = ss1;

  // Scratch as the plain loops leave it: u_n and the MA sum of time n.
  DEDERIR_UNROLL
  for (index_t r = 0; r < k; ++r) {
    ws4[r] = resid[(index_t{n} - 1) * ld + r];
    ws5[r] = masum[r];
  }
}

using ResidualPass = void (*)(int, int, int, int, int, const double*, const double*,
                              const double*, double*, const double*, double*, double*,
                              double&) noexcept;

// The short pass with the orders (p, q) fixed when both are at most 2.
template <int KC>
ResidualPass short_pass_for(int p, int q) noexcept {
  if (p > 2 || q > 2) return &residual_pass_short<KC, -1, -1>;
  switch (p * 3 + q) {
    case 1: return &residual_pass_short<KC, 0, 1>;
    case 2: return &residual_pass_short<KC, 0, 2>;
    case 3: return &residual_pass_short<KC, 1, 0>;
    case 4: return &residual_pass_short<KC, 1, 1>;
    case 5: return &residual_pass_short<KC, 1, 2>;
    case 6: return &residual_pass_short<KC, 2, 0>;
    case 7: return &residual_pass_short<KC, 2, 1>;
    case 8: return &residual_pass_short<KC, 2, 2>;
    default: return &residual_pass_short<KC, -1, -1>;
  }
}

// KC > 0: k == KC known at compile time; KC == 0: any k <= kMaxLocalK.
// The first row of the sum of squares, sum_t u_t(1)^2 from 0.0 with t
// ascending, is accumulated as the columns are standardized, in the order of
// a pass over resid.
template <int KC>
void residual_pass(int k_, int lda, int p, int q, int n, const double* __restrict data,
                   const double* __restrict ar, const double* __restrict ma,
                   double* __restrict resid, const double* __restrict linv,
                   double* __restrict ws4, double* __restrict ws5,
                   double& sumsq_first_row) noexcept {
  const index_t k = KC > 0 ? KC : k_;
  const index_t ld = lda;
  double arsum[KC > 0 ? KC : kMaxLocalK], masum[KC > 0 ? KC : kMaxLocalK];
  double s[KC > 0 ? KC : kMaxLocalK];
  double ss1 = 0.0;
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
    ss1 += s[0] * s[0];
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
  sumsq_first_row = ss1;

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
                         const double* ws2_, double* ws4_, double* ws5_,
                         double& sumsq_first_row) noexcept {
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
  double ss1 = 0.0;
  for (index_t t = 1; t <= n; ++t) ss1 += e(1, t) * e(1, t);
  sumsq_first_row = ss1;
}

}  // namespace

void conditional_residuals_on(KPath path, int k, int lda, int p, int q, int n,
                              const double* data, const double* ar, const double* ma,
                              double* resid, const double* ws2, double* ws4, double* ws5,
                              double& sumsq_first_row) noexcept {
  if (path == KPath::kPlain)
    return residual_pass_plain(k, lda, p, q, n, data, ar, ma, resid, ws2, ws4, ws5,
                               sumsq_first_row);
  with_path_k(path, k, [&](auto kc) {
    constexpr int kc_value = decltype(kc)::value;
    if constexpr (kc_value >= 1 && kc_value <= 3)
      short_pass_for<kc_value>(p, q)(k, lda, p, q, n, data, ar, ma, resid, ws2, ws4, ws5,
                                     sumsq_first_row);
    else
      residual_pass<kc_value>(k, lda, p, q, n, data, ar, ma, resid, ws2, ws4, ws5,
                              sumsq_first_row);
  });
}

void conditional_residuals(int k, int lda, int p, int q, int n, const double* data,
                           const double* ar, const double* ma, double* resid, const double* ws2,
                           double* ws4, double* ws5, double& sumsq_first_row) noexcept {
  conditional_residuals_on(default_path(k), k, lda, p, q, n, data, ar, ma, resid, ws2, ws4, ws5,
                           sumsq_first_row);
}

}  // namespace dederir
