// criteria.hpp: how the automatic choices (auto_arima for one series,
// auto_varma for several) fit a candidate and score it, written once so that
// both treat a failed fit alike and rank candidates by the same numbers.
#ifndef DEDERIR_TOOLKIT_CRITERIA_HPP
#define DEDERIR_TOOLKIT_CRITERIA_HPP

#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include "dederir/fit.hpp"
#include "dederir/thread_pool.hpp"

namespace dederir {
namespace toolkit {
namespace detail {

struct Criteria {
  double aic = std::numeric_limits<double>::quiet_NaN();
  double aicc = std::numeric_limits<double>::quiet_NaN();
  double bic = std::numeric_limits<double>::quiet_NaN();
};

// The criteria of a fit with log-likelihood loglik and m free parameters on
// big_n time points of k series:
//   AIC  = -2 loglik + 2 m,
//   BIC  = -2 loglik + m ln N,
//   AICc = AIC + 2 m (m + 1) / (N k - m - 1)   (NaN unless N k > m + 1;
// Hurvich & Tsai 1989, with N k observations).  All NaN for a loglik that is
// not finite.
inline Criteria criteria_of(double loglik, double m, int big_n, int k) {
  Criteria c;
  if (!std::isfinite(loglik)) return c;
  const double obs = static_cast<double>(big_n) * k;
  c.aic = -2.0 * loglik + 2.0 * m;
  c.bic = -2.0 * loglik + m * std::log(static_cast<double>(big_n));
  if (obs - m - 1.0 > 0.0) c.aicc = c.aic + 2.0 * m * (m + 1.0) / (obs - m - 1.0);
  return c;
}

// fit_candidate: the result of call(), a candidate's fit.  A fit that throws
// is a candidate that failed, its words in note; a refused thread and an
// interrupt end the whole search instead.
template <class Call>
fit::Result fit_candidate(Call&& call, std::string& note) {
  try {
    return call();
  } catch (const ThreadStartError&) {
    throw;
  } catch (const fit::Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    fit::Result failed;
    failed.status = fit::Status::failed;
    note = e.what();
    return failed;
  }
}

}  // namespace detail
}  // namespace toolkit
}  // namespace dederir

#endif
