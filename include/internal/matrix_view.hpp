// Matrix view: 1-based, column-major access to a block of doubles.
//
// Element (i, j) of a view lies at p[(i - 1) + (j - 1) * ld].  Indices and
// the leading dimension are std::ptrdiff_t so that offsets such as k*n or
// k^2*n never wrap in 32-bit arithmetic.  The view owns nothing; it compiles
// to the same address arithmetic as writing the offset by hand.
#ifndef DEDERIR_INTERNAL_MATRIX_VIEW_HPP
#define DEDERIR_INTERNAL_MATRIX_VIEW_HPP

#include <cstddef>

namespace dederir {

using index_t = std::ptrdiff_t;

template <class T>
struct ColMajorView {
  T* p;
  index_t ld;

  T& operator()(index_t i, index_t j) const noexcept {
    return p[(i - 1) + (j - 1) * ld];
  }
  // View whose column 1 is column j0 + 1 of this one (j0 columns skipped).
  ColMajorView shift_cols(index_t j0) const noexcept { return {p + j0 * ld, ld}; }
  // View whose element (1, 1) is element (i0 + 1, j0 + 1) of this one.
  ColMajorView sub(index_t i0, index_t j0) const noexcept { return {p + i0 + j0 * ld, ld}; }
};

using Mat = ColMajorView<double>;
using CMat = ColMajorView<const double>;

// 1-based vector view: v(i) is p[i - 1].
template <class T>
struct VecView {
  T* p;
  T& operator()(index_t i) const noexcept { return p[i - 1]; }
};

using Vec = VecView<double>;
using CVec = VecView<const double>;

// Coefficient block i (1-based) of a k-row array holding k x k blocks side by
// side: Phi_i(r, c) = ar(r, (i - 1) k + c).
template <class T>
inline ColMajorView<T> coef_block(ColMajorView<T> a, index_t k, index_t i) noexcept {
  return a.shift_cols((i - 1) * k);
}

}  // namespace dederir

#endif
