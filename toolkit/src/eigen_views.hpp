// eigen_views.hpp: the toolkit's bridge between dederir::Matrix and Eigen,
// and the model checks shared by its routines.
#ifndef DEDERIR_TOOLKIT_EIGEN_VIEWS_HPP
#define DEDERIR_TOOLKIT_EIGEN_VIEWS_HPP

#include <cstdio>
#include <string>

#include <Eigen/Dense>

#include "dederir.hpp"
#include "dederir/simulate.hpp"
#include "dederir/likelihood.hpp"
#include "dederir/validate.hpp"

namespace dederir {
namespace toolkit {
namespace detail {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// A dederir::Matrix seen as an Eigen matrix (both are column-major).
inline Eigen::Map<const MatrixXd> view(const Matrix& m) { return {m.data(), m.rows(), m.cols()}; }
inline Eigen::Map<MatrixXd> view(Matrix& m) { return {m.data(), m.rows(), m.cols()}; }

// to_matrix: an Eigen matrix copied into a dederir::Matrix.
inline Matrix to_matrix(const MatrixXd& a) {
  Matrix m(static_cast<int>(a.rows()), static_cast<int>(a.cols()));
  view(m) = a;
  return m;
}

// check_model: the checks every interface makes (validate_input) for a
// model used without data (impulse responses, simulation).
inline void check_model(const Model& model) {
  validate_input(model, Matrix(model.k() > 0 ? model.k() : 1, 1));
}

// exact_residuals: E[a_t | w_1..w_n] (k x n), with invertibility judged by
// the eigenvalues of the moving-average companion matrix, as the fitter
// judges it (so every model it fits can be forecast and checked); where the
// export succeeds the residuals are its own bit for bit.  A model whose AR
// companion matrix has an eigenvalue on or outside the unit circle is
// refused in those words (InvalidInput), before the library would report it
// as a covariance it cannot factor (fault 10 or 11); other faults throw
// FaultError.
inline Matrix exact_residuals(const Model& model, const Matrix& data) {
  const auto not_stationary = [&]() {
    char modulus[32];
    std::snprintf(modulus, sizeof modulus, "%.4g", companion_max_modulus(model.ar));
    return InvalidInput(InvalidInput::model,
                        std::string("the model is not stationary: its autoregressive part has an eigenvalue of "
                                    "modulus ") +
                            modulus + " (forecasts and residual checks need every eigenvalue inside the unit circle)");
  };
  if (!model.ar.empty() && !inside_unit_circle(model.ar)) throw not_stationary();
  Result r = try_evaluate(model, data, Residuals::exact, Invertibility::eigenvalues);
  // A unit root that rounding puts just inside the circle.
  if ((r.fault == 10 || r.fault == 11) && !model.ar.empty() && companion_max_modulus(model.ar) > 1.0 - 1e-9)
    throw not_stationary();
  if (r.fault != 0)
    throw FaultError(r.fault, "dederir fault " + std::to_string(r.fault) + ": " + fault_message(r.fault));
  return std::move(r.residuals);
}

// innovation_factor: L with L L' = scale * Sigma (dederir/simulate.hpp).
using simulation::innovation_factor;

}  // namespace detail
}  // namespace toolkit
}  // namespace dederir

#endif
