// Dense linear-algebra kernels: small in-place routines on column-major
// matrices.  They allocate nothing, throw nothing and report failure only
// through their fault argument (or, for the LU factorisation, the pivot mark).
#ifndef DEDERIR_INTERNAL_KERNELS_HPP
#define DEDERIR_INTERNAL_KERNELS_HPP

#include "internal/matrix_view.hpp"

namespace dederir {

// chol_decomp: modified Cholesky A = L L' of a symmetric matrix, in place,
// with the determinant of L L' as a scaled pair.
//   a     [in,out] entry: diagonal and strict upper triangle of A (lower not read)
//                  exit:  L on and below the diagonal, zeros above
//   lda   [in]     leading dimension, >= n
//   n     [in]     order
//   dmant, dexp [out] det(L L') = dmant * 2^dexp; for n >= 2, 1/16 <= dmant < 1
//                  and dexp is a multiple of 4; for n = 1, dmant = a(1, 1)
//   eps   [in]     machine epsilon
//   fault [out]    0 on success, 1 on failure
void chol_decomp(double* a, int lda, int n, double& dmant, double& dexp, double eps,
                 int& fault) noexcept;

// forward_solve: b := L^-1 b for lower-triangular L (strict upper not read).
//   a [in] L, leading dimension lda;  n [in] order >= 1;  b [in,out] n-vector
void forward_solve(const double* a, int lda, int n, double* b) noexcept;

// back_solve: b := L^-T b for lower-triangular L (strict upper not read).
void back_solve(const double* a, int lda, int n, double* b) noexcept;

// lu_decomp: Gaussian elimination with partial pivoting, in place.
//   nord [in]     order >= 1;  ldm [in] leading dimension >= nord
//   mat  [in,out] entry: A;  exit: U on and above the diagonal, negated
//                 multipliers below it (each column in its own step's row order)
//   ipvt [out]    ipvt(j), j < nord: pivot row of step j; ipvt(nord): the
//                 parity +-1 of the row permutation, or 0 when U is singular
void lu_decomp(int nord, int ldm, double* mat, int* ipvt) noexcept;

// lu_decomp with the column updates in two lanes (lanes = 2, the path of
// every processor) or four (lanes = 4, when lu_four_lanes_available(); two
// otherwise).  The same bits either way; lu_decomp takes four when it can.
void lu_decomp_with_lanes(int lanes, int nord, int ldm, double* mat, int* ipvt) noexcept;
bool lu_four_lanes_available() noexcept;

// lu_solve: rhs := A^-1 rhs from the factors of lu_decomp.  No checks: the
// caller guarantees nord >= 1 and a nonzero mark ipvt(nord).
void lu_solve(int nord, int ldm, const double* mat, double* rhs, const int* ipvt) noexcept;

}  // namespace dederir

#endif
