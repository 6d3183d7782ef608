// The floor of one evaluation: a pass written for one (k, p, q) known at
// compile time that does the least any exact evaluation must do over the
// observations.  It forms the conditional residuals
//   e_t = w_t - sum_{i=1..min(p,t-1)} Phi_i w_{t-i} + sum_{j=1..min(q,t-1)} Theta_j e_{t-j},
// writes the standardized residuals u_t = L^-1 e_t and returns the sum of
// squares S1 = sum_{i=1..k} sum_{t=1..n} u_t(i)^2 (i outer, t inner), every
// sum in the library's order, so that u and S1 are the library's bit for bit.
//
// What the library's step cannot do in the same way: the e_{t-j} of the q
// earlier times stay in registers (no store and reload on the recursion),
// every loop bound is a constant, u_t is formed at once, and row 1 of S1 is
// summed in the same pass (the same chain, t ascending); rows 2..k follow,
// one chain each.
//
// The leading 0.0 of a sum over m is dropped: s = 0.0 + x differs from x
// only when x = -0.0, so without it e_t can differ from the library's only in
// the sign of a zero.  Every use of e_t absorbs that sign: u_t(r) is a sum
// that does start from 0.0, and a later MA sum again differs at most in the
// sign of a zero.  The sums in S1 start from a square, which is never -0.0.
#ifndef DEDERIR_BENCH_FLOOR_PASS_HPP
#define DEDERIR_BENCH_FLOOR_PASS_HPP

#if defined(__SSE2__)
#include <emmintrin.h>
#define FLOOR_HAVE_SSE2 1
#else
#define FLOOR_HAVE_SSE2 0
#endif

#include <cstddef>

namespace bench {

#define FLOOR_UNROLL _Pragma("GCC unroll 16")

// The k rows of a column vector: for k >= 4 in SSE2 registers, two rows per
// register (the last one alone when k is odd); for smaller k, where the
// recursion's latency and not the number of operations sets the pace, as
// scalars (a broadcast would lengthen the chain).  Every lane is rounded as
// the scalar operation would be; there is no fused multiply-add.
template <int K, bool kPairs = (FLOOR_HAVE_SSE2 && K >= 4)>
struct Rows;

template <int K>
struct Rows<K, false> {
  double v[K];
  static Rows load(const double* __restrict x) {
    Rows a;
    FLOOR_UNROLL
    for (int r = 0; r < K; ++r) a.v[r] = x[r];
    return a;
  }
  void store(double* __restrict x) const {
    FLOOR_UNROLL
    for (int r = 0; r < K; ++r) x[r] = v[r];
  }
  double row(int r) const { return v[r]; }
  static Rows times(const double* __restrict col, double x) {
    Rows a;
    FLOOR_UNROLL
    for (int r = 0; r < K; ++r) a.v[r] = col[r] * x;
    return a;
  }
  void add_times(const double* __restrict col, double x) {
    FLOOR_UNROLL
    for (int r = 0; r < K; ++r) v[r] = v[r] + col[r] * x;
  }
  void add_left(const Rows& b) {
    FLOOR_UNROLL
    for (int r = 0; r < K; ++r) v[r] = b.v[r] + v[r];
  }
  // e := (w - a) + b.
  static Rows residual(const double* __restrict w, const Rows& a, const Rows& b) {
    Rows e;
    FLOOR_UNROLL
    for (int r = 0; r < K; ++r) e.v[r] = (w[r] - a.v[r]) + b.v[r];
    return e;
  }
  // L^-1 e (lower triangle of linv, leading dimension K), sums from 0.0.
  static Rows lower_times(const double* __restrict linv, const Rows& e) {
    Rows s;
    FLOOR_UNROLL
    for (int r = 0; r < K; ++r) s.v[r] = 0.0;
    FLOOR_UNROLL
    for (int m = 0; m < K; ++m)
      FLOOR_UNROLL
      for (int r = m; r < K; ++r) s.v[r] = s.v[r] + linv[r + m * K] * e.v[m];
    return s;
  }
};

#if FLOOR_HAVE_SSE2
template <int K>
struct Rows<K, true> {
  static constexpr int kN = (K + 1) / 2;
  __m128d v[kN];

  static Rows load(const double* __restrict x) {
    Rows a;
    FLOOR_UNROLL
    for (int h = 0; h < K / 2; ++h) a.v[h] = _mm_loadu_pd(x + 2 * h);
    if (K % 2) a.v[kN - 1] = _mm_load_sd(x + K - 1);
    return a;
  }
  void store(double* __restrict x) const {
    FLOOR_UNROLL
    for (int h = 0; h < K / 2; ++h) _mm_storeu_pd(x + 2 * h, v[h]);
    if (K % 2) _mm_store_sd(x + K - 1, v[kN - 1]);
  }
  double row(int r) const {
    return r % 2 ? _mm_cvtsd_f64(_mm_unpackhi_pd(v[r / 2], v[r / 2])) : _mm_cvtsd_f64(v[r / 2]);
  }
  static Rows times(const double* __restrict col, double x) {
    Rows a = load(col);
    const __m128d xx = _mm_set1_pd(x);
    FLOOR_UNROLL
    for (int h = 0; h < kN; ++h) a.v[h] = _mm_mul_pd(a.v[h], xx);
    return a;
  }
  void add_times(const double* __restrict col, double x) {
    const Rows b = times(col, x);
    FLOOR_UNROLL
    for (int h = 0; h < kN; ++h) v[h] = _mm_add_pd(v[h], b.v[h]);
  }
  void add_left(const Rows& b) {
    FLOOR_UNROLL
    for (int h = 0; h < kN; ++h) v[h] = _mm_add_pd(b.v[h], v[h]);
  }
  static Rows residual(const double* __restrict w, const Rows& a, const Rows& b) {
    Rows e = load(w);
    FLOOR_UNROLL
    for (int h = 0; h < kN; ++h) e.v[h] = _mm_add_pd(_mm_sub_pd(e.v[h], a.v[h]), b.v[h]);
    return e;
  }
  // Column m adds to rows m..k only: pairs from the pair of m, and in that
  // pair the lower lane (row m - 1 when m is odd) keeps its value.
  static Rows lower_times(const double* __restrict linv, const Rows& e) {
    Rows s;
    FLOOR_UNROLL
    for (int h = 0; h < kN; ++h) s.v[h] = _mm_setzero_pd();
    FLOOR_UNROLL
    for (int m = 0; m < K; ++m) {
      const __m128d xx = _mm_set1_pd(e.row(m));
      const Rows col = load(linv + m * K);
      FLOOR_UNROLL
      for (int h = m / 2; h < kN; ++h) {
        const __m128d sum = _mm_add_pd(s.v[h], _mm_mul_pd(col.v[h], xx));
        s.v[h] = (m % 2 && h == m / 2) ? _mm_move_sd(sum, s.v[h]) : sum;
      }
    }
    return s;
  }
};

#endif

// s(r) = sum_{m=1..k} B(r, m) x(m) for a k x k block B (leading dimension
// k), m ascending, starting from the first product.
template <int K>
__attribute__((always_inline)) inline Rows<K> block_times(const double* __restrict b,
                                                          const Rows<K>& x) {
  Rows<K> s = Rows<K>::times(b, x.row(0));
  FLOOR_UNROLL
  for (int m = 1; m < K; ++m) s.add_times(b + m * K, x.row(m));
  return s;
}

// One time step: e_t from w_t, the AR lags in data and the MA lags in hist
// (hist[j-1] = e_{t-j}); Full: t > max(P, Q), no lag is skipped.
template <int K, int P, int Q, bool Full>
__attribute__((always_inline)) inline Rows<K> floor_step(std::ptrdiff_t t,
                                                         const double* __restrict w,
                                                         const double* __restrict ar,
                                                         const double* __restrict ma,
                                                         const Rows<K> (&hist)[Q > 0 ? Q : 1]) {
  Rows<K> arsum{}, masum{};
  FLOOR_UNROLL
  for (int i = 1; i <= P; ++i) {
    if (!Full && t - i < 1) break;
    const Rows<K> s = block_times<K>(ar + (i - 1) * K * K, Rows<K>::load(w + (t - i - 1) * K));
    if (i == 1) arsum = s; else arsum.add_left(s);
  }
  FLOOR_UNROLL
  for (int j = 1; j <= Q; ++j) {
    if (!Full && t - j < 1) break;
    const Rows<K> s = block_times<K>(ma + (j - 1) * K * K, hist[j - 1]);
    if (j == 1) masum = s; else masum.add_left(s);
  }
  return Rows<K>::residual(w + (t - 1) * K, arsum, masum);
}

// u (k x n) := the standardized conditional residuals; returns S1.
// linv: L^-1, k x k, lower triangle read, zeros above the diagonal.  n >= 1.
template <int K, int P, int Q>
double floor_pass(std::ptrdiff_t n, const double* __restrict w, const double* __restrict ar,
                  const double* __restrict ma, const double* __restrict linv,
                  double* __restrict u) {
  constexpr int kLags = P > Q ? P : Q;
  Rows<K> hist[Q > 0 ? Q : 1] = {};
  double s1 = 0.0;
  auto finish = [&](std::ptrdiff_t t, const Rows<K>& e) {
    FLOOR_UNROLL
    for (int j = Q - 1; j >= 1; --j) hist[j] = hist[j - 1];
    hist[0] = e;
    // u_t(r) = sum_{m=1..r} L^-1(r, m) e_t(m), from 0.0.
    const Rows<K> s = Rows<K>::lower_times(linv, e);
    double* __restrict ut = u + (t - 1) * K;
    s.store(ut);
    s1 = t == 1 ? ut[0] * ut[0] : s1 + ut[0] * ut[0];
  };
  const std::ptrdiff_t head = n < kLags ? n : kLags;
  for (std::ptrdiff_t t = 1; t <= head; ++t) finish(t, floor_step<K, P, Q, false>(t, w, ar, ma, hist));
  for (std::ptrdiff_t t = head + 1; t <= n; ++t)
    finish(t, floor_step<K, P, Q, true>(t, w, ar, ma, hist));
  for (int i = 1; i < K; ++i)
    for (std::ptrdiff_t t = 0; t < n; ++t) s1 += u[i + t * K] * u[i + t * K];
  return s1;
}

#undef FLOOR_UNROLL

using FloorPass = double (*)(std::ptrdiff_t, const double*, const double*, const double*,
                             const double*, double*);

// The pass for the (k, p, q) of the benchmark table and of the scaling
// series; nullptr for any other.
inline FloorPass floor_pass_for(int k, int p, int q) {
  struct Entry {
    int k, p, q;
    FloorPass pass;
  };
  static const Entry table[] = {
      {1, 1, 1, &floor_pass<1, 1, 1>},  {2, 1, 1, &floor_pass<2, 1, 1>},
      {3, 1, 1, &floor_pass<3, 1, 1>},  {3, 2, 1, &floor_pass<3, 2, 1>},
      {3, 2, 2, &floor_pass<3, 2, 2>},  {5, 2, 1, &floor_pass<5, 2, 1>},
      {10, 1, 1, &floor_pass<10, 1, 1>},
  };
  for (const Entry& e : table)
    if (e.k == k && e.p == p && e.q == q) return e.pass;
  return nullptr;
}

}  // namespace bench

#endif
