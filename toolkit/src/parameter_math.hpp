// parameter_math.hpp: what the inference routines share about a fit's
// parameters: moving one of them, the delta method over the covariance of
// the estimates, and the chi-square tail.
#ifndef DEDERIR_TOOLKIT_PARAMETER_MATH_HPP
#define DEDERIR_TOOLKIT_PARAMETER_MATH_HPP

#include <string>
#include <vector>

#include "dederir/inference.hpp"
#include "eigen_views.hpp"

namespace dederir {
namespace toolkit {
namespace detail {

// add_to_parameter: model's entry of ref moved by delta (Sigma in the data's
// units: its symmetric pair moves with it).  Throws ShapeError when ref is
// not an entry of the model.
void add_to_parameter(Model& model, const ParameterRef& ref, double delta);

// The fit's covariance of the estimates with its parameters decoded.
struct Estimates {
  std::vector<ParameterRef> refs;
  std::vector<std::string> names;
  MatrixXd vcov;               // m x m (NaN rows: no standard error)
  std::vector<bool> usable;    // finite variance, positive or zero
};
// Empty (no parameters) when the fit has no vcov.
Estimates estimates_of(const fit::Result& fit);

// Delta method: var_l = J_l V J_l' for each row l of the Jacobian J (rows:
// quantities, columns: the parameters of est), NaN for a row that touches a
// parameter without a usable variance (or when there are no parameters).
VectorXd delta_se(const MatrixXd& jacobian, const Estimates& est);

// The words for what a delta-method result cannot give.
std::vector<std::string> delta_warnings(const fit::Result& fit, const Estimates& est);

// P(chi2(dof) > x); NaN for a NaN statistic or dof < 1.
double chi_square_tail(double x, int dof);

}  // namespace detail
}  // namespace toolkit
}  // namespace dederir

#endif
