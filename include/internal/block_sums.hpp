// The k x k block loops of the autocovariance and pre-sample steps: every
// element (a, b) of a block is one running sum over c, from 0.0 with c
// ascending, then stored.  The elements are independent, so the order in
// which they are visited changes no result; the order of each element's own
// sum is kept exactly (the caller writes each addition, operands in their
// order, in step).
#ifndef DEDERIR_INTERNAL_BLOCK_SUMS_HPP
#define DEDERIR_INTERNAL_BLOCK_SUMS_HPP

#include "internal/matrix_view.hpp"
#include "internal/static_k.hpp"

namespace dederir {

// block_sums: for b = 1..k and a = 1..k (a = 1..b when upper):
//   s := 0.0;  s := step(s, a, b, c) for c = 1..nsteps;  store(a, b, s).
//   k       [in] order of the block
//   upper   [in] only the upper triangle and the diagonal (a <= b)
//   nsteps  [in] number of terms of each sum
//   step    [in] (double s, index_t a, index_t b, index_t c) -> double
//   store   [in] (index_t a, index_t b, double s)
// The sums of up to kChunk neighbouring rows a advance together (c outside,
// a inside), so a step that reads a column of a matrix reads it
// contiguously: with the rows innermost in c, a block of order k in the
// thousands walked its matrices with stride k and took far longer than its
// k^3 operations.
// For k <= kMaxStaticK the k sums of a column are one compile-time block,
// held in registers; on the upper triangle the rows below the diagonal are
// summed too and not stored (the steps only read).
template <class Step, class Store>
inline void block_sums(index_t k, bool upper, index_t nsteps, Step&& step,
                       Store&& store) noexcept {
  with_static_k(k, [&](auto kc) {
    constexpr index_t KC = decltype(kc)::value;
    if constexpr (KC > 0) {
      for (index_t b = 1; b <= KC; ++b) {
        double s[KC];
        DEDERIR_UNROLL
        for (index_t i = 0; i < KC; ++i) s[i] = 0.0;
        for (index_t c = 1; c <= nsteps; ++c) {
          DEDERIR_UNROLL
          for (index_t i = 0; i < KC; ++i) s[i] = step(s[i], i + 1, b, c);
        }
        const index_t amax = upper ? b : KC;
        for (index_t i = 0; i < amax; ++i) store(i + 1, b, s[i]);
      }
    } else {
      constexpr index_t kChunk = 32;
      double s[kChunk];
      for (index_t b = 1; b <= k; ++b) {
        const index_t amax = upper ? b : k;
        for (index_t a0 = 1; a0 <= amax; a0 += kChunk) {
          const index_t len = amax - a0 + 1 < kChunk ? amax - a0 + 1 : kChunk;
          for (index_t i = 0; i < len; ++i) s[i] = 0.0;
          for (index_t c = 1; c <= nsteps; ++c)
            for (index_t i = 0; i < len; ++i) s[i] = step(s[i], a0 + i, b, c);
          for (index_t i = 0; i < len; ++i) store(a0 + i, b, s[i]);
        }
      }
    }
  });
}

}  // namespace dederir

#endif
