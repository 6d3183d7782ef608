// Likelihood driver: runs the steps in their fixed order over the workspace
// sections and maps the first failure to its fault code.
//
//   factor of Sigma (fault 9), autocovariances when p > 0 (10), pre-sample
//   covariance (11), psi weights (12), conditional residuals, correction and
//   outputs (13), exact residuals when asked.
//
// A later step runs only when the earlier ones succeeded, so it may rely on
// what they left in the workspace.  resid is first written by the residual
// step, so it is unchanged after faults 9..12; outputs are first written by
// the correction step after its factorisation succeeded.
#include "internal/likelihood.hpp"

namespace dederir {

void exact_likelihood(int k, int lda, int p, int q, int n, int mpq, const double* data,
                      const double* ar, const double* ma, double* cov, int want_resid,
                      double* resid, double scale, double psi_tol, double& loglik,
                      double& sumsq, double& logdet, double eps, int nac, double* ws1,
                      double* ws2, double* ws3, double* ws4, double* ws5, double* ws6,
                      double* ws7, double* ws8, double* ws9, double* ws10, double* ws11,
                      int* iwork, int& ifault) noexcept {
  // Scalars passed between steps; each is written before it is read.
  double dmant = 0.0, dexp = 0.0, detcov = 0.0;
  int ntrunc = 0;

  factor_innovation_cov(k, lda, cov, eps, ws1, ws2, ws4, ifault, dmant, dexp, detcov);
  if (ifault > 0) {
    ifault = kCovFactor;
    return;
  }

  if (p > 0) {
    solve_autocovariances(k, lda, p, q, ar, ma, cov, nac, ws6, ws8, ws9, ws11, ws4, iwork,
                          ifault);
    if (ifault > 0) {
      ifault = kAutocovSingular;
      return;
    }
  }

  build_presample_cov(k, lda, p, q, mpq, ar, ma, cov, eps, ws4, ws11, ws10, ws7, ifault, dmant,
                      dexp);
  if (ifault > 0) {
    ifault = kPresampleFactor;
    return;
  }

  psi_weights(k, lda, n, q, ma, psi_tol, ws2, ntrunc, ws11, ws3, ifault);
  if (ifault > 0) {
    ifault = kPsiDiverged;
    return;
  }

  double sumsq_first_row = 0.0;
  conditional_residuals(k, lda, p, q, n, data, ar, ma, resid, ws2, ws4, ws5, sumsq_first_row);

  correct_and_assemble(k, lda, p, q, n, mpq, want_resid, resid, scale, loglik, sumsq, logdet,
                       eps, ws1, ws4, ws7, ws8, ws9, ws10, ws11, ifault, ntrunc, detcov, dmant,
                       dexp, sumsq_first_row);
  if (ifault > 0) {
    ifault = kCorrectionFactor;
    return;
  }

  if (want_resid != 0) exact_residuals(k, lda, n, mpq, ntrunc, ws11, ws1, ws9, ws7, ws4, resid);
}

}  // namespace dederir
