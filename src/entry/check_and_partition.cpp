// Entry and set-up: argument validation, the machine epsilon and the hand-over
// of the divided workspace to the likelihood driver.
#include <cstdint>

#include "internal/entry.hpp"
#include "internal/likelihood.hpp"

namespace dederir {

void machine_eps(double& eps) noexcept {
  // Halve x until 1 + x rounds to 1; with IEEE doubles (53-bit significand,
  // round to nearest even) that is x = 2^-53, so eps = 2^-52.
  double x = 1.0;
  do {
    x = x * 0.5;
  } while (x + 1.0 > 1.0);
  eps = x + x;
}

void check_and_partition(int k, int lda, int p, int q, int n, const double* data,
                         const double* ar, const double* ma, double* cov, int want_resid,
                         double* resid, double scale, double psi_tol, double& loglik,
                         double& sumsq, double& logdet, double* work, std::int64_t lwork,
                         int* iwork, std::int64_t liwork, int& ifault) noexcept {
  ifault = kOk;
  const int dim = dimension_fault(k, lda, p, q, n);
  if (dim != kOk) {
    ifault = dim;
    return;
  }

  const WorkspacePlan plan = plan_workspace(k, p, q, n);
  // A required length that cannot be represented can never be supplied.
  if (plan.overflow || lwork < plan.lwork) {
    ifault = kShortWork;
    return;
  }
  if (liwork < plan.nac) {
    ifault = kShortIwork;
    return;
  }

  double eps;
  machine_eps(eps);

  double* ws[kSections];
  for (int s = 0; s < kSections; ++s) ws[s] = work + (plan.start[s] - 1);

  exact_likelihood(k, lda, p, q, n, static_cast<int>(plan.mpq), data, ar, ma, cov, want_resid,
                   resid, scale, psi_tol, loglik, sumsq, logdet, eps,
                   static_cast<int>(plan.nac), ws[0], ws[1], ws[2], ws[3], ws[4], ws[5], ws[6],
                   ws[7], ws[8], ws[9], ws[10], iwork, ifault);
}

}  // namespace dederir
