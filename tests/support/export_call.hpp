// One call of the export with every output prefilled by a sentinel, so that a
// test can tell which outputs the call wrote.
#ifndef DEDERIR_TESTS_SUPPORT_EXPORT_CALL_HPP
#define DEDERIR_TESTS_SUPPORT_EXPORT_CALL_HPP

#include <vector>

#include "dederir.h"

namespace testcall {

// A value no computation produces by accident.
constexpr double kSentinel = -7.25e77;

struct ExportCall {
  // Inputs.
  int k = 1, p = 0, q = 0, n = 1;
  std::vector<double> data, ar, ma, cov;
  double want_resid = 0.0, scale = 1.0, psi_tol = 0.0;
  // Outputs, sentinels until run() writes them.
  std::vector<double> resid;
  double loglik = kSentinel, sumsq = kSentinel, logdet = kSentinel, ifault = kSentinel;
  int ret = -1;

  void run() {
    double dk = k, dp = p, dq = q, dn = n;
    resid.assign(std::size_t(k) * n, kSentinel);
    // The export never reads ar (p = 0) or ma (q = 0); keep a valid pointer.
    if (ar.empty()) ar.assign(1, kSentinel);
    if (ma.empty()) ma.assign(1, kSentinel);
    ret = dederirdll(&dk, &dp, &dq, &dn, data.data(), ar.data(), ma.data(), cov.data(),
                     &want_resid, resid.data(), &scale, &psi_tol, &loglik, &sumsq, &logdet,
                     &ifault);
  }
};

}  // namespace testcall

#endif
