// Standard errors from the observed information, by differences of the
// analytic gradient.
#ifndef DEDERIR_FIT_STANDARD_ERRORS_HPP
#define DEDERIR_FIT_STANDARD_ERRORS_HPP

#include <string>
#include <vector>

#include "dederir/thread_pool.hpp"
#include "evaluator.hpp"
#include "layout.hpp"

namespace dederir {
namespace fit {

struct StandardErrors {
  std::vector<double> se;  // in the order of Layout::params; NaN where unavailable
  // The inverse information over the same parameters, m x m column-major;
  // NaN in the rows and columns of those without a standard error.  Its
  // diagonal is se^2 (the same sums).
  std::vector<double> covariance;
  // The observed information itself, m x m column-major in the reported
  // coordinates (NaN in the columns not computed).
  std::vector<double> information;
  std::vector<std::string> warnings;
};

// at: the estimate (cov the library's), scale: its scale.  used: the
// parameters whose columns of the information are computed and that get a
// standard error, conditional on the others held at their estimates (empty:
// all).  The 2m gradients run on the pool's threads, each column of the
// information into its own slot, so the result does not depend on the
// thread count; their evaluations are added to ev's count.
StandardErrors standard_errors(const Layout& lay, Evaluator& ev, const Coefs& at, double scale, ThreadPool& pool,
                               std::vector<bool> used = {});

}  // namespace fit
}  // namespace dederir

#endif
