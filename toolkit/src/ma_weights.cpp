// ma_weights.cpp: the moving-average form of the model and the impulse
// responses built from it.
#include <string>

#include "dederir/toolkit.hpp"
#include "eigen_views.hpp"

namespace dederir {
namespace toolkit {

std::vector<Matrix> ma_weights(const Model& model, int count) {
  detail::check_model(model);
  if (count < 0) throw ShapeError("the number of moving-average weights must not be negative");
  const int k = model.k();
  require_values(count, k, k, "the moving-average weights", "ask for fewer weights");
  std::vector<Matrix> psi;
  psi.reserve(count);
  // Psi_j = sum_{i=1..min(j,p)} Phi_i Psi_{j-i} - Theta_j, from Psi_0 = I.
  for (int j = 0; j < count; ++j) {
    detail::MatrixXd next = detail::MatrixXd::Zero(k, k);
    if (j == 0) next.setIdentity();
    for (int i = 1; i <= model.p() && i <= j; ++i)
      next += detail::view(model.ar[i - 1]) * detail::view(psi[j - i]);
    if (j >= 1 && j <= model.q()) next -= detail::view(model.ma[j - 1]);
    psi.push_back(detail::to_matrix(next));
  }
  return psi;
}

ImpulseResponses impulse_responses(const Model& model, int horizon, bool cumulative) {
  require_count(horizon, "horizon", limits::irf_horizon);
  detail::check_model(model);
  // Plain and orthogonalized, horizon + 1 matrices k x k each.
  require_values(static_cast<long long>(horizon) + 1, model.k(), 2LL * model.k(), "the impulse responses",
                 "use a shorter horizon");
  ImpulseResponses out;
  out.horizon = horizon;
  out.cumulative = cumulative;
  out.plain = ma_weights(model, horizon + 1);
  const detail::MatrixXd l = detail::innovation_factor(model);
  // Running sums over the steps for the cumulative responses.
  if (cumulative)
    for (int j = 1; j <= horizon; ++j) detail::view(out.plain[j]) += detail::view(out.plain[j - 1]);
  // Orthogonalized: Psi_j L (the sum of Psi_i L is the sum of Psi_i times L).
  for (const Matrix& psi : out.plain) out.orthogonalized.push_back(detail::to_matrix(detail::view(psi) * l));
  return out;
}

}  // namespace toolkit
}  // namespace dederir
