// Likelihood: the exact residuals E[a_t | w_1..w_n].
//
// The conditional mean of the pre-sample vector c given the observations is
// -v with v = R M^-1 R'X'u = R G^-T y, and a_t = e_t + sum_s Psi_{t-s} c_s
// gives, standardized,
//   L^-1 a^_t = u_t - sum_{s=1..min(t,mpq)} P_{t-s} v_s   (P_m = 0 for m > ntrunc);
// the result is multiplied back by L into the units of the observations.
//
// Columns t are independent in the last two steps, so each column is
// corrected and multiplied back while it sits in registers: the same sums in
// the same order, with the rows (whose sums are independent) as the inner
// loop.  Small k (up to 12) get their own instantiation with the row count
// known at compile time.
#include "internal/likelihood.hpp"
#include "internal/static_k.hpp"

namespace dederir {
namespace {

// The correction and the multiply-back over all columns.  KC > 0: k == KC at
// compile time; KC == 0:
// any k <= kMaxLocalK.
template <int KC>
void correct_and_scale_back(int k_, int lda, int n, int mpq, int ntrunc,
                            const double* __restrict pw, const double* __restrict lfac,
                            const double* __restrict v, double* __restrict resid) noexcept {
  const index_t k = KC > 0 ? KC : k_, ld = lda, kk2 = k * k;
  double col[KC > 0 ? KC : kMaxLocalK], x[KC > 0 ? KC : kMaxLocalK];
  // a^_t(i) = sum_{l=1..i} L(i, l) col(l) from 0.0, l ascending: the
  // bottom-up in-place product reads exactly these (unchanged) rows.
  auto scale_back = [&](double* __restrict rt) {
    lower_times_vector<KC>(k, lfac, k, col, x);
    DEDERIR_UNROLL
    for (index_t i = 0; i < k; ++i) rt[i] = x[i];
  };
  // Columns past ntrunc + mpq have no correction term (t - s > ntrunc for
  // every s <= mpq): they take the second loop, the multiply-back alone.
  const index_t tc = index_t{ntrunc} + mpq < n ? index_t{ntrunc} + mpq : n;
  for (index_t t = 1; t <= tc; ++t) {
    double* __restrict rt = resid + (t - 1) * ld;
    DEDERIR_UNROLL
    for (index_t i = 0; i < k; ++i) col[i] = rt[i];
    // u_t -= P_{t-s} v_s for s = max(1, t-ntrunc)..min(t, mpq), s ascending;
    // x(i) = sum_{l=1..k} P_{t-s}(i, l) v_s(l) from 0.0, l ascending.
    index_t s0 = t - ntrunc;
    if (s0 < 1) s0 = 1;
    const index_t s1 = t < mpq ? t : mpq;
    for (index_t s = s0; s <= s1; ++s) {
      const double* __restrict pm = pw + (t - s) * kk2;
      const double* __restrict vs = v + (s - 1) * k;
      block_times_vector<KC>(k, pm, k, vs, x);
      DEDERIR_UNROLL
      for (index_t i = 0; i < k; ++i) col[i] = col[i] - x[i];
    }
    scale_back(rt);
  }
  for (index_t t = tc + 1; t <= n; ++t) {
    double* __restrict rt = resid + (t - 1) * ld;
    DEDERIR_UNROLL
    for (index_t i = 0; i < k; ++i) col[i] = rt[i];
    scale_back(rt);
  }
}

// Any k: the correction and the multiply-back as plain loops over the views.
void correct_and_scale_back_plain(int k, int lda, int n, int mpq, int ntrunc,
                                  const double* ws11_, const double* ws1_, const double* ws4_,
                                  double* resid_) noexcept {
  const index_t kk = k, nn = n;
  const CMat pw{ws11_, k}, l1{ws1_, k};
  const Mat res{resid_, lda};
  const CVec v{ws4_};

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

}  // namespace

void exact_residuals_on(KPath path, int k, int lda, int n, int mpq, int ntrunc,
                        const double* ws11_, const double* ws1_, const double* ws9_,
                        const double* ws7_, double* ws4_, double* resid_) noexcept {
  const index_t kk = k, bigk = index_t{mpq} * kk;
  const CMat r9{ws9_, bigk};
  const Vec v{ws4_};

  // x = G^-T y
  back_solve(ws7_, static_cast<int>(bigk), static_cast<int>(bigk), ws4_);

  // v = R x in place, bottom up.
  for (index_t j = bigk; j >= 1; --j) {
    double x = 0.0;
    for (index_t l = 1; l <= j; ++l) x += r9(j, l) * v(l);
    v(j) = x;
  }

  if (path == KPath::kPlain)
    return correct_and_scale_back_plain(k, lda, n, mpq, ntrunc, ws11_, ws1_, ws4_, resid_);
  with_path_k(path, k, [&](auto kc) {
    correct_and_scale_back<decltype(kc)::value>(k, lda, n, mpq, ntrunc, ws11_, ws1_, ws4_,
                                                resid_);
  });
}

void exact_residuals(int k, int lda, int n, int mpq, int ntrunc, const double* ws11,
                     const double* ws1, const double* ws9, const double* ws7, double* ws4,
                     double* resid) noexcept {
  exact_residuals_on(default_path(k), k, lda, n, mpq, ntrunc, ws11, ws1, ws9, ws7, ws4, resid);
}

}  // namespace dederir
