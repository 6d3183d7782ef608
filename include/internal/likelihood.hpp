// Exact likelihood evaluation: the driver and its steps.
//
// The steps communicate only through the workspace sections ws1..ws11 and a
// few scalars held by the driver for one call.  Input dimensions are passed by
// value, outputs by reference; arrays are the bases of the host's arrays
// (leading dimension lda) or of workspace sections.  Every scalar lives in the
// call, so concurrent calls on different data are independent.
#ifndef DEDERIR_INTERNAL_LIKELIHOOD_HPP
#define DEDERIR_INTERNAL_LIKELIHOOD_HPP

#include "internal/kernels.hpp"
#include "internal/plan.hpp"

namespace dederir {

// exact_likelihood: runs the steps below in order and maps the first failure
// to fault 9..13.  ifault is 0 on entry.
void exact_likelihood(int k, int lda, int p, int q, int n, int mpq, const double* data,
                      const double* ar, const double* ma, double* cov, int want_resid,
                      double* resid, double scale, double psi_tol, double& loglik,
                      double& sumsq, double& logdet, double eps, int nac, double* ws1,
                      double* ws2, double* ws3, double* ws4, double* ws5, double* ws6,
                      double* ws7, double* ws8, double* ws9, double* ws10, double* ws11,
                      int* iwork, int& ifault) noexcept;

// Factor of Sigma: mirror Sigma in cov, factor it (L in ws1), form L^-1 in ws2 and
// detcov = det of the factored matrix.  ifault 1 when the factorisation fails.
void factor_innovation_cov(int k, int lda, double* cov, double eps, double* ws1, double* ws2,
                           double* ws4, int& ifault, double& dmant, double& dexp,
                           double& detcov) noexcept;

// Autocovariance step (p > 0): autocovariances Gamma(0..p-1) into ws4 and cross-covariances
// C_0..C_{q-1} into ws11.  ifault 1 when the system is singular.
void solve_autocovariances(int k, int lda, int p, int q, const double* ar, const double* ma,
                           const double* cov, int nac, double* ws6, double* ws8, double* ws9,
                           double* ws11, double* ws4, int* iwork, int& ifault) noexcept;

// Pre-sample step: covariance V of the pre-sample terms in ws7 (via H in ws10), factored
// in place.  ifault 1 when the factorisation fails.
void build_presample_cov(int k, int lda, int p, int q, int mpq, const double* ar,
                         const double* ma, const double* cov, double eps, const double* ws4,
                         const double* ws11, double* ws10, double* ws7, int& ifault,
                         double& dmant, double& dexp) noexcept;

// Psi weights of the inverse MA operator, truncated at ntrunc and premultiplied
// by L^-1, in ws11.  ifault 1 when the weights diverge.
void psi_weights(int k, int lda, int n, int q, const double* ma, double psi_tol,
                 const double* ws2, int& ntrunc, double* ws11, double* ws3,
                 int& ifault) noexcept;

// The same weights without the divergence test, for callers that have judged
// invertibility otherwise: the recursion runs until the truncation rule or
// lag n - 1 stops it, whatever the norms do on the way.
void psi_weights_untested(int k, int lda, int n, int q, const double* ma, double psi_tol,
                          const double* ws2, int& ntrunc, double* ws11, double* ws3) noexcept;

// Residual step: standardized conditional residuals u_t = L^-1 e_t into resid, and
// the first row of the sum of squares, sumsq_first_row = sum_t u_t(1)^2
// (from 0.0, t ascending), which the correction step continues over the
// other rows.
void conditional_residuals(int k, int lda, int p, int q, int n, const double* data,
                           const double* ar, const double* ma, double* resid,
                           const double* ws2, double* ws4, double* ws5,
                           double& sumsq_first_row) noexcept;

// Correction step: correction matrix M = I + R'X'XR, its factor in ws7, and the
// outputs sumsq, logdet, loglik.  ifault 1 when M cannot be factored, in
// which case no output is written.
void correct_and_assemble(int k, int lda, int p, int q, int n, int mpq, int want_resid,
                          const double* resid, double scale, double& loglik, double& sumsq,
                          double& logdet, double eps, const double* ws1, double* ws4,
                          double* ws7, double* ws8, double* ws9, double* ws10,
                          const double* ws11, int& ifault, int ntrunc, double detcov,
                          double& dmant, double& dexp, double sumsq_first_row) noexcept;

// Exact residuals E[a_t | w_1..w_n] in resid, from what the correction
// step left.
void exact_residuals(int k, int lda, int n, int mpq, int ntrunc, const double* ws11,
                     const double* ws1, const double* ws9, const double* ws7, double* ws4,
                     double* resid) noexcept;

// 2^e for an integer-valued double e, exact within the range of doubles
// (overflow gives +inf, underflow a subnormal or 0).
double pow2(double e) noexcept;

}  // namespace dederir

#endif
