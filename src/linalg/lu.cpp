// Dense kernels: LU factorisation with partial pivoting and its solve.
//
// At step j the row with the largest |mat(i, j)|, i >= j (the first of equal
// ones), is exchanged into row j for columns j..nord only; the multipliers of
// earlier steps stay where they were written, so each column of multipliers
// refers to the row order of its own step, and lu_solve applies the exchange
// of step j to the right-hand side just before column j's multipliers.
// Multipliers are stored negated so that the elimination is an addition.
// Singularity is marked by ipvt(nord) = 0; a NaN pivot counts as zero.
//
// The column updates run two elements per instruction (SSE2, which every
// target has) or, on an x86-64 processor with AVX2 outside Windows, four,
// chosen at run time.  Each element gets the same single product and sum
// either way, so both give the same bits.  The Windows DLL keeps the two-lane
// path: it must run on processors with SSE2 alone, and 32-bit Windows does
// not keep the stack aligned for the wider registers.
#include <cmath>
#include <cstring>

#include "internal/kernels.hpp"

#if defined(__x86_64__) && !defined(_WIN32) && defined(__GNUC__)
#define DEDERIR_LU_FOUR_LANES 1
#else
#define DEDERIR_LU_FOUR_LANES 0
#endif

namespace dederir {
namespace {

// Zero for the purpose of the pivot tests: a NaN counts as zero.
inline bool is_zero(double x) noexcept { return !(x < 0.0 || x > 0.0); }

// Vector types of two and four doubles.
typedef double pair_t __attribute__((vector_size(16)));
typedef double quad_t __attribute__((vector_size(32)));
template <int kLanes>
struct Lanes;
template <>
struct Lanes<2> {
  typedef pair_t type;
};
template <>
struct Lanes<4> {
  typedef quad_t type;
};

// y(i) := t x(i) + y(i), i = 0..len-1, for distinct x and y.  Every element
// is one product and one sum of its own, so kLanes elements go through one
// pair of kLanes-lane instructions: each lane rounds exactly as the scalar
// operation would (with contraction off, nothing fuses the product and the
// sum); the last len mod kLanes elements are done one by one.
template <int kLanes>
__attribute__((always_inline)) inline void add_scaled_lanes(index_t len, double t,
                                                            const double* x, double* y) noexcept {
  typedef typename Lanes<kLanes>::type lanes;
  lanes tt;
  for (int l = 0; l < kLanes; ++l) tt[l] = t;
  index_t i = 0;
  for (; i + kLanes <= len; i += kLanes) {
    lanes a, b;
    std::memcpy(&a, x + i, sizeof a);
    std::memcpy(&b, y + i, sizeof b);
    b = tt * a + b;
    std::memcpy(y + i, &b, sizeof b);
  }
  for (; i < len; ++i) y[i] = t * x[i] + y[i];
}

// The same for two columns at once, y1 := t1 x + y1 and y2 := t2 x + y2:
// each group of x is loaded once for both, and the loop's overhead is shared.
// Every element still gets its own single product and sum.
template <int kLanes>
__attribute__((always_inline)) inline void add_scaled2_lanes(index_t len, double t1, double t2,
                                                             const double* x, double* y1,
                                                             double* y2) noexcept {
  typedef typename Lanes<kLanes>::type lanes;
  lanes tt1, tt2;
  for (int l = 0; l < kLanes; ++l) tt1[l] = t1, tt2[l] = t2;
  index_t i = 0;
  for (; i + kLanes <= len; i += kLanes) {
    lanes a, b1, b2;
    std::memcpy(&a, x + i, sizeof a);
    std::memcpy(&b1, y1 + i, sizeof b1);
    std::memcpy(&b2, y2 + i, sizeof b2);
    b1 = tt1 * a + b1;
    b2 = tt2 * a + b2;
    std::memcpy(y1 + i, &b1, sizeof b1);
    std::memcpy(y2 + i, &b2, sizeof b2);
  }
  for (; i < len; ++i) {
    y1[i] = t1 * x[i] + y1[i];
    y2[i] = t2 * x[i] + y2[i];
  }
}

#if DEDERIR_LU_FOUR_LANES
// Four lanes, for processors with AVX2 (chosen at run time).  Compiled for
// AVX2 without FMA: each lane is still one rounded product and one rounded sum.
__attribute__((target("avx2,no-fma"))) void add_scaled_four(index_t len, double t, const double* x,
                                                             double* y) noexcept {
  add_scaled_lanes<4>(len, t, x, y);
}
__attribute__((target("avx2,no-fma"))) void add_scaled2_four(index_t len, double t1, double t2,
                                                              const double* x, double* y1,
                                                              double* y2) noexcept {
  add_scaled2_lanes<4>(len, t1, t2, x, y1, y2);
}
#endif

// The elimination with the column updates of two or of four lanes.
template <bool kFour>
void lu_decomp_lanes(int nord, int ldm, double* mat_, int* ipvt_) noexcept {
  auto update2 = [](index_t len, double t1, double t2, const double* x, double* y1, double* y2) {
#if DEDERIR_LU_FOUR_LANES
    if constexpr (kFour) return add_scaled2_four(len, t1, t2, x, y1, y2);
#endif
    add_scaled2_lanes<2>(len, t1, t2, x, y1, y2);
  };
  auto update = [](index_t len, double t, const double* x, double* y) {
#if DEDERIR_LU_FOUR_LANES
    if constexpr (kFour) return add_scaled_four(len, t, x, y);
#endif
    add_scaled_lanes<2>(len, t, x, y);
  };
  const Mat mat{mat_, ldm};
  const VecView<int> ipvt{ipvt_};
  ipvt(nord) = 1;
  for (index_t j = 1; j <= nord; ++j) {
    if (j < nord) {
      // Pivot row: first row of largest magnitude in column j.
      index_t m = j;
      for (index_t i = j + 1; i <= nord; ++i)
        if (std::fabs(mat(i, j)) > std::fabs(mat(m, j))) m = i;
      ipvt(j) = static_cast<int>(m);
      if (m != j) ipvt(nord) = -ipvt(nord);

      double t = mat(m, j);
      mat(m, j) = mat(j, j);
      mat(j, j) = t;

      if (!is_zero(t)) {
        // Negated multipliers l(i) = -mat(i,j) / pivot.
        for (index_t i = j + 1; i <= nord; ++i) mat(i, j) = -(mat(i, j) / t);
        // Row exchange and elimination in columns j+1..nord, two columns
        // at a time where both have a nonzero element in the pivot row.
        // The columns are independent, so pairing them changes no result.
        const double* lj = &mat(j + 1, j);
        const index_t len = nord - j;
        auto exchange = [&](index_t c) {
          const double x = mat(m, c);
          mat(m, c) = mat(j, c);
          mat(j, c) = x;
          return x;
        };
        index_t c = j + 1;
        for (; c + 1 <= nord; c += 2) {
          const double t1 = exchange(c), t2 = exchange(c + 1);
          if (!is_zero(t1) && !is_zero(t2))
            update2(len, t1, t2, lj, &mat(j + 1, c), &mat(j + 1, c + 1));
          else if (!is_zero(t1))
            update(len, t1, lj, &mat(j + 1, c));
          else if (!is_zero(t2))
            update(len, t2, lj, &mat(j + 1, c + 1));
        }
        if (c <= nord) {
          t = exchange(c);
          if (!is_zero(t)) update(len, t, lj, &mat(j + 1, c));
        }
      }
    }
    if (is_zero(mat(j, j))) ipvt(nord) = 0;
  }
}

}  // namespace

bool lu_four_lanes_available() noexcept {
#if DEDERIR_LU_FOUR_LANES
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

void lu_decomp_with_lanes(int lanes, int nord, int ldm, double* mat, int* ipvt) noexcept {
  if (lanes == 4 && lu_four_lanes_available())
    lu_decomp_lanes<true>(nord, ldm, mat, ipvt);
  else
    lu_decomp_lanes<false>(nord, ldm, mat, ipvt);
}

void lu_decomp(int nord, int ldm, double* mat, int* ipvt) noexcept {
  lu_decomp_with_lanes(4, nord, ldm, mat, ipvt);
}

void lu_solve(int nord, int ldm, const double* mat_, double* rhs_, const int* ipvt_) noexcept {
  const CMat mat{mat_, ldm};
  const Vec rhs{rhs_};
  const VecView<const int> ipvt{ipvt_};
  if (nord == 1) {
    rhs(1) = rhs(1) / mat(1, 1);
    return;
  }
  // Forward elimination with the row exchanges of each step.
  for (index_t j = 1; j < nord; ++j) {
    const index_t m = ipvt(j);
    const double t = rhs(m);
    rhs(m) = rhs(j);
    rhs(j) = t;
    for (index_t i = j + 1; i <= nord; ++i) rhs(i) = t * mat(i, j) + rhs(i);
  }
  // Back substitution with U.
  for (index_t j = nord; j >= 2; --j) {
    rhs(j) = rhs(j) / mat(j, j);
    const double t = -rhs(j);
    for (index_t i = 1; i < j; ++i) rhs(i) = t * mat(i, j) + rhs(i);
  }
  rhs(1) = rhs(1) / mat(1, 1);
}

}  // namespace dederir
