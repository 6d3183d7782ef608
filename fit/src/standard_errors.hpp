// Standard errors from the observed information, by differences of the
// analytic gradient.
#ifndef DEDERIR_FIT_STANDARD_ERRORS_HPP
#define DEDERIR_FIT_STANDARD_ERRORS_HPP

#include <string>
#include <vector>

#include "evaluator.hpp"
#include "layout.hpp"

namespace dederir {
namespace fit {

struct StandardErrors {
  std::vector<double> se;  // in the order of Layout::params; NaN where unavailable
  std::vector<std::string> warnings;
};

// at: the estimate (cov the library's), scale: its scale.
StandardErrors standard_errors(const Layout& lay, Evaluator& ev, const Coefs& at, double scale);

}  // namespace fit
}  // namespace dederir

#endif
