// Standard errors from the numerically differentiated Hessian of the loglik.
#ifndef DEDERIR_FIT_STANDARD_ERRORS_HPP
#define DEDERIR_FIT_STANDARD_ERRORS_HPP

#include <string>
#include <vector>

#include "model.hpp"

namespace dederir {
namespace fit {

struct StandardErrors {
  std::vector<double> se;  // in the order of Layout::to_reported; NaN where unavailable
  std::vector<std::string> warnings;
  long evaluations = 0;
};

// at: the estimate, f0: the loglik there.
StandardErrors standard_errors(const Layout& lay, Likelihood& lik, const Coefs& at, double f0);

}  // namespace fit
}  // namespace dederir

#endif
