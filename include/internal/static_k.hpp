// Compile-time series count for the loops that run once per observation or
// per weight block.  When k is a constant the loops over the k rows of a
// block unroll completely and their k independent running sums stay in
// registers; the sums themselves, and their order, are the same for every k.
#ifndef DEDERIR_INTERNAL_STATIC_K_HPP
#define DEDERIR_INTERNAL_STATIC_K_HPP

#include <type_traits>

#include "internal/matrix_view.hpp"
#include "internal/step_paths.hpp"

// Full unrolling of a loop over the rows (or columns) of a k x k block.
#define DEDERIR_UNROLL _Pragma("GCC unroll 16")

namespace dederir {

template <int KC>
using StaticK = std::integral_constant<int, KC>;

// f(StaticK<k>{}) for 1 <= k <= kMaxStaticK, f(StaticK<0>{}) (k known only at
// run time) otherwise.
template <class F>
decltype(auto) with_static_k(index_t k, F&& f) {
  static_assert(kMaxStaticK == 12, "one case per instantiated k");
  switch (k) {
    case 1: return f(StaticK<1>{});
    case 2: return f(StaticK<2>{});
    case 3: return f(StaticK<3>{});
    case 4: return f(StaticK<4>{});
    case 5: return f(StaticK<5>{});
    case 6: return f(StaticK<6>{});
    case 7: return f(StaticK<7>{});
    case 8: return f(StaticK<8>{});
    case 9: return f(StaticK<9>{});
    case 10: return f(StaticK<10>{});
    case 11: return f(StaticK<11>{});
    case 12: return f(StaticK<12>{});
    default: return f(StaticK<0>{});
  }
}

// with_static_k on the compile-time version, f(StaticK<0>{}) on the others.
template <class F>
decltype(auto) with_path_k(KPath path, index_t k, F&& f) {
  if (path == KPath::kCompileTime) return with_static_k(k, f);
  return f(StaticK<0>{});
}

// s(r) := sum_{m=1..k} A(r, m) x(m), r = 1..k, each sum from +0.0 with m
// ascending; the k independent sums advance together (rows inner), so with
// a compile-time k they stay in registers.  With kLowerOnly, only the lower
// triangle of A is used: s(r) := sum_{m=1..r} A(r, m) x(m).  A is k x k with
// leading dimension lda; s overlaps neither A nor x.  KC > 0: k == KC.
// Forced inline: as a call, or inlined only in part, it costs the
// per-observation loops of k = 1 about 8 %.
//
// With k known only at run time the k sums cannot all stay in registers: the
// rows are taken in chunks of W (8, then 4, 2, 1 for the rest), each chunk's
// W sums held in registers over the whole loop over m.  Each sum s(r) still
// runs over m ascending from +0.0, so the bits are those of the loop above.
// A rest of 5 to 7 rows (k >= 8) is instead one more chunk of 8, rows k - 8
// .. k - 1: the rows it shares with the chunk before are summed twice, each
// time as the same sum, and stored twice with the same bits.  Its one pass
// over the columns costs less than the two or three of 4 + 2 + 1 rows, whose
// narrow chunks are bound by their sums' latency (k = 13-15: 1.6x -> 1.3-1.6x
// the compile-time step at k = 12, bench/RESULTS.md).
template <int W, bool kLowerOnly>
__attribute__((always_inline)) inline void chunk_times_vector(
    index_t r0, index_t k, const double* __restrict a, index_t lda, const double* __restrict x,
    double* __restrict s) noexcept {
  double acc[W];
  DEDERIR_UNROLL
  for (int w = 0; w < W; ++w) acc[w] = 0.0;
  // Columns every row of the chunk reads (for the lower triangle, m < r0).
  const index_t full = kLowerOnly ? r0 : k;
  for (index_t m = 0; m < full; ++m) {
    const double xm = x[m];
    const double* __restrict col = a + m * lda + r0;
    DEDERIR_UNROLL
    for (int w = 0; w < W; ++w) acc[w] += col[w] * xm;
  }
  if (kLowerOnly) {
    // The chunk's own triangle: row r0 + w reads columns r0 .. r0 + w.
    DEDERIR_UNROLL
    for (int mm = 0; mm < W; ++mm) {
      const double xm = x[r0 + mm];
      const double* __restrict col = a + (r0 + mm) * lda + r0;
      DEDERIR_UNROLL
      for (int w = mm; w < W; ++w) acc[w] += col[w] * xm;
    }
  }
  DEDERIR_UNROLL
  for (int w = 0; w < W; ++w) s[r0 + w] = acc[w];
}

template <int KC, bool kLowerOnly = false>
__attribute__((always_inline)) inline void block_times_vector(
    index_t k_, const double* __restrict a, index_t lda, const double* __restrict x,
    double* __restrict s) noexcept {
  if constexpr (KC == 0) {
    const index_t k = k_;
    index_t r0 = 0;
    for (; r0 + 8 <= k; r0 += 8) chunk_times_vector<8, kLowerOnly>(r0, k, a, lda, x, s);
    if (k >= 8 && k - r0 >= 5) {
      chunk_times_vector<8, kLowerOnly>(k - 8, k, a, lda, x, s);
      return;
    }
    if (r0 + 4 <= k) {
      chunk_times_vector<4, kLowerOnly>(r0, k, a, lda, x, s);
      r0 += 4;
    }
    if (r0 + 2 <= k) {
      chunk_times_vector<2, kLowerOnly>(r0, k, a, lda, x, s);
      r0 += 2;
    }
    if (r0 < k) chunk_times_vector<1, kLowerOnly>(r0, k, a, lda, x, s);
    return;
  }
  const index_t k = KC > 0 ? KC : k_;
  DEDERIR_UNROLL
  for (index_t r = 0; r < k; ++r) s[r] = 0.0;
  DEDERIR_UNROLL
  for (index_t m = 0; m < k; ++m) {
    const double xm = x[m];
    const double* __restrict col = a + m * lda;
    DEDERIR_UNROLL
    for (index_t r = kLowerOnly ? m : 0; r < k; ++r) s[r] += col[r] * xm;
  }
}

template <int KC>
__attribute__((always_inline)) inline void lower_times_vector(
    index_t k, const double* __restrict a, index_t lda, const double* __restrict x,
    double* __restrict s) noexcept {
  block_times_vector<KC, true>(k, a, lda, x, s);
}

}  // namespace dederir

#endif
