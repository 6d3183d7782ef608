// Likelihood: the psi weights, coefficients of the inverse MA operator
//   Theta(z)^-1 = Psi_0 + Psi_1 z + ...,  Psi_0 = I,
//   Psi_L = sum_{i=1..min(q,L)} Theta_i Psi_{L-i},
// computed lag by lag until they are negligible, then premultiplied by L^-1.
//
// Norm: ||M|| = sum of |m_ij| over the k^2 entries in storage (column-major)
// order, which matters when a norm sits on the tolerance.
// Divergence: A = ||Psi_1|| + ... + ||Psi_q||; a lag whose norm exceeds A by
// more than 1e-15 is a fault (the weights grow).  psi_weights_untested runs
// the same recursion without this test, for callers that judge
// invertibility otherwise.
// Truncation: ntrunc = L0 - 1 for the first lag L0 >= 1 with
// ||Psi_L0|| < psi_tol whose next q lags (up to n - 1) all have norm
// <= psi_tol; otherwise ntrunc = n - 1.
//
// Each block is cleared only when its lag is first computed: blocks beyond
// the last lag reached are never read, so clearing them would only write
// k^2 n doubles and touch every page of ws11 on each call.
#include <cmath>
#include <utility>

#include "internal/likelihood.hpp"
#include "internal/static_k.hpp"

namespace dederir {
namespace {

// Psi_L = sum_{i=1..min(q,L)} Theta_i Psi_{L-i}, rows inner: for each column
// c the k sums s(r) = sum_m Psi_{L-i}(m, c) Theta_i(r, m) advance together.
// The block is not cleared first: the term i = 1 (always present, L >= 1)
// is stored as s itself.  s is a sum started from +0.0, so it is never -0.0
// in round-to-nearest, and s + 0.0 (the written sum onto the cleared
// element) is s bit for bit; a NaN stays that NaN.
// KC > 0: k == KC at compile time; KC == 0: any k <= kMaxLocalK.
template <int KC>
void add_terms_k(index_t k_, int q, const double* __restrict ma, index_t lda,
                 double* __restrict psi, index_t lag) noexcept {
  const index_t k = KC > 0 ? KC : k_;
  double s[KC > 0 ? KC : kMaxLocalK];
  double* __restrict pl = psi + lag * k * k;
  for (index_t i = 1; i <= q && i <= lag; ++i) {
    const double* __restrict th = ma + (i - 1) * k * lda;
    const double* __restrict prev = psi + (lag - i) * k * k;
    for (index_t c = 0; c < k; ++c) {
      block_times_vector<KC>(k, th, lda, prev + c * k, s);
      double* __restrict plc = pl + c * k;
      if (i == 1) {
        DEDERIR_UNROLL
        for (index_t r = 0; r < k; ++r) plc[r] = s[r];
      } else {
        DEDERIR_UNROLL
        for (index_t r = 0; r < k; ++r) plc[r] = s[r] + plc[r];
      }
    }
  }
}

// P_j = L^-1 Psi_j for j = 0..ntrunc, using the lower triangle of L^-1:
// P_j(r, c) = sum_{m=1..r} Psi_j(m, c) L^-1(r, m).  Column c of P_j reads
// only column c of Psi_j, so the k sums of a column advance together (rows
// inner) and the column is written back at once.
template <int KC>
void scale_k(index_t k_, index_t ntrunc, const double* __restrict linv,
             double* __restrict psi) noexcept {
  const index_t k = KC > 0 ? KC : k_;
  double s[KC > 0 ? KC : kMaxLocalK];
  for (index_t j = 0; j <= ntrunc; ++j)
    for (index_t c = 0; c < k; ++c) {
      double* __restrict col = psi + (j * k + c) * k;
      lower_times_vector<KC>(k, linv, k, col, s);
      DEDERIR_UNROLL
      for (index_t r = 0; r < k; ++r) col[r] = s[r];
    }
}

using AddTerms = void (*)(index_t, int, const double*, index_t, double*, index_t) noexcept;
using Scale = void (*)(index_t, index_t, const double*, double*) noexcept;

// The instantiations for k = 1..12, and the runtime-k one up to kMaxLocalK.
template <int KC>
constexpr std::pair<AddTerms, Scale> kernels_of() {
  return {&add_terms_k<KC>, &scale_k<KC>};
}
std::pair<AddTerms, Scale> kernels_for(KPath path, index_t k) noexcept {
  return with_path_k(path, k, [](auto kc) { return kernels_of<decltype(kc)::value>(); });
}

struct PsiRecursion {
  index_t k;
  int q;
  CMat ma;
  Mat psi;        // ws11, ld k
  bool plain;           // the plain loops instead of add_terms
  AddTerms add_terms;
  double a_ref;   // reference sum A of the divergence test
  double norm;    // s_L, norm of the latest weight

  Mat block(index_t j) const noexcept { return psi.shift_cols(j * k); }

  // Computes Psi_L into its block, its norm, and the divergence test.
  // Returns false when the weights diverge.
  bool advance(index_t lag) noexcept {
    const Mat pl = block(lag);
    if (q == 0 || plain) {
      for (index_t c = 1; c <= k; ++c)
        for (index_t r = 1; r <= k; ++r) pl(r, c) = 0.0;
    }
    if (q >= 1) {
      if (!plain)
        add_terms(k, q, ma.p, ma.ld, psi.p, lag);
      else
        add_terms_plain(lag);
    }
    return test_norm(pl, lag);
  }

  // Any k: the written loops onto the cleared block.
  void add_terms_plain(index_t lag) noexcept {
    const Mat pl = block(lag);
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
  }

  bool test_norm(const Mat pl, index_t lag) noexcept {
    double s = 0.0;
    for (index_t c = 1; c <= k; ++c)
      for (index_t r = 1; r <= k; ++r) s += std::fabs(pl(r, c));
    norm = s;
    if (lag <= q) a_ref = a_ref + norm;
    return !(norm - a_ref > 1e-15);
  }
};

// The recursion, truncation and scaling, with the divergence test when
// kTestDivergence (the export's path) and without it otherwise: the test only
// decides whether to stop, and every weight, norm and ntrunc is computed the
// same way in both.
template <bool kTestDivergence>
void psi_weights_body(KPath path, int k, int lda, int n, int q, const double* ma_,
                      double psi_tol, const double* ws2_, int& ntrunc, double* ws11_,
                      double* ws3_, int& ifault) noexcept {
  const index_t kk = k;
  const CMat linv{ws2_, k};
  const Mat scratch{ws3_, k};
  const bool plain = path == KPath::kPlain;
  const std::pair<AddTerms, Scale> kern =
      plain ? std::pair<AddTerms, Scale>{nullptr, nullptr} : kernels_for(path, kk);
  PsiRecursion rec{kk, q, CMat{ma_, lda}, Mat{ws11_, k}, plain, kern.first, 0.0, 0.0};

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
    if (!rec.advance(lag) && kTestDivergence) {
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
        if (!rec.advance(lag) && kTestDivergence) {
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
  if (!plain) {
    kern.second(kk, ntrunc, ws2_, ws11_);
    return;
  }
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

}  // namespace

void psi_weights_on(KPath path, int k, int lda, int n, int q, const double* ma_,
                    double psi_tol, const double* ws2_, int& ntrunc, double* ws11_,
                    double* ws3_, int& ifault) noexcept {
  psi_weights_body<true>(path, k, lda, n, q, ma_, psi_tol, ws2_, ntrunc, ws11_, ws3_, ifault);
}

void psi_weights(int k, int lda, int n, int q, const double* ma_, double psi_tol,
                 const double* ws2_, int& ntrunc, double* ws11_, double* ws3_,
                 int& ifault) noexcept {
  psi_weights_on(default_path(k), k, lda, n, q, ma_, psi_tol, ws2_, ntrunc, ws11_, ws3_,
                 ifault);
}

void psi_weights_untested(int k, int lda, int n, int q, const double* ma_, double psi_tol,
                          const double* ws2_, int& ntrunc, double* ws11_, double* ws3_) noexcept {
  int ifault = 0;
  psi_weights_body<false>(default_path(k), k, lda, n, q, ma_, psi_tol, ws2_, ntrunc, ws11_,
                          ws3_, ifault);
}

}  // namespace dederir
