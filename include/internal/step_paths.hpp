// The versions of the hot steps.  A step's loops run with k fixed at compile
// time (k <= kMaxStaticK), with k known only at run time (k <= kMaxLocalK,
// sums held in local arrays), or as plain loops over the matrix views (any
// k).  Every version forms the same sums in the same order, so their outputs
// agree bit for bit; the library runs the first version that applies to k,
// and the test of the versions runs each one that applies on the same inputs.
#ifndef DEDERIR_INTERNAL_STEP_PATHS_HPP
#define DEDERIR_INTERNAL_STEP_PATHS_HPP

#include "internal/matrix_view.hpp"

namespace dederir {

// Largest k with an instantiation of its own.
constexpr int kMaxStaticK = 12;
// Largest k whose per-row sums are held in local arrays; larger k take the
// plain loops over the matrix views.
constexpr int kMaxLocalK = 32;

enum class KPath { kCompileTime, kRunTime, kPlain };

// The version the library runs for k.
inline KPath default_path(index_t k) noexcept {
  return k <= kMaxStaticK ? KPath::kCompileTime : k <= kMaxLocalK ? KPath::kRunTime : KPath::kPlain;
}

// Whether the version exists for k.
inline bool path_applies(KPath path, index_t k) noexcept {
  return path == KPath::kPlain || (path == KPath::kRunTime && k <= kMaxLocalK) ||
         (path == KPath::kCompileTime && k <= kMaxStaticK);
}

// The steps on a chosen version (which must apply to k); the arguments are
// those of the steps of the same names in likelihood.hpp.  The correction
// step's only per-k loops are its column dots, whose run-time-k loop serves
// any k: there kPlain runs that loop.
void conditional_residuals_on(KPath path, int k, int lda, int p, int q, int n,
                              const double* data, const double* ar, const double* ma,
                              double* resid, const double* ws2, double* ws4, double* ws5,
                              double& sumsq_first_row) noexcept;
void psi_weights_on(KPath path, int k, int lda, int n, int q, const double* ma, double psi_tol,
                    const double* ws2, int& ntrunc, double* ws11, double* ws3,
                    int& ifault) noexcept;
void correct_and_assemble_on(KPath path, int k, int lda, int p, int q, int n, int mpq,
                             int want_resid, const double* resid, double scale, double& loglik,
                             double& sumsq, double& logdet, double eps, const double* ws1,
                             double* ws4, double* ws7, double* ws8, double* ws9, double* ws10,
                             const double* ws11, int& ifault, int ntrunc, double detcov,
                             double& dmant, double& dexp, double sumsq_first_row) noexcept;
void exact_residuals_on(KPath path, int k, int lda, int n, int mpq, int ntrunc,
                        const double* ws11, const double* ws1, const double* ws9,
                        const double* ws7, double* ws4, double* resid) noexcept;

}  // namespace dederir

#endif
