// dederir/simulate.hpp: Gaussian sample paths of a stationary VARMA model
// (header only: Eigen and the C++ standard library; part of the toolkit's
// API, declared here so that every test suite can use the one simulator
// without linking the toolkit).
//
// simulate: n observations (k x n) of the model with Gaussian innovations
// a_t = L z_t, L L' = scale * Sigma, z_t standard normal by the Box-Muller
// transform of uniforms from a Mersenne twister seeded with seed
// (std::mt19937_64, whose stream the C++ standard fixes: the same uniforms on
// every platform; the normals go through the C library's log, cos and sin,
// so they are the same bits for one build and agree to rounding across C
// libraries).  The recursion starts from zero and runs a burn-in long enough
// that the start is forgotten to rounding (set by the largest modulus of the
// autoregressive roots); the mean is added.  The model must be stationary.
#ifndef DEDERIR_SIMULATE_HPP
#define DEDERIR_SIMULATE_HPP

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "dederir.hpp"
#include "dederir/validate.hpp"

namespace dederir {
namespace toolkit {

namespace simulation {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// A k x k dederir::Matrix seen as an Eigen matrix (both are column-major).
inline Eigen::Map<const MatrixXd> view(const Matrix& m) { return {m.data(), m.rows(), m.cols()}; }

// Standard normal numbers by Box-Muller from 53-bit uniforms in (0, 1); the
// second number of each pair is kept for the next call.
class Normal {
 public:
  explicit Normal(std::uint64_t seed) : gen_(seed) {}
  double operator()() {
    if (have_spare_) {
      have_spare_ = false;
      return spare_;
    }
    const double u1 = (static_cast<double>(gen_() >> 11) + 0.5) * 0x1.0p-53;
    const double u2 = (static_cast<double>(gen_() >> 11) + 0.5) * 0x1.0p-53;
    const double r = std::sqrt(-2.0 * std::log(u1)), angle = 6.283185307179586 * u2;
    spare_ = r * std::sin(angle);
    have_spare_ = true;
    return r * std::cos(angle);
  }

 private:
  std::mt19937_64 gen_;
  double spare_ = 0.0;
  bool have_spare_ = false;
};

// Largest modulus of the eigenvalues of the autoregressive companion matrix
// (the inverse roots of det(I - Phi_1 z - ... - Phi_p z^p)); 0 for p = 0.
inline double ar_spectral_radius(const Model& model) {
  const int k = model.k(), p = model.p();
  if (p == 0) return 0.0;
  MatrixXd companion = MatrixXd::Zero(k * p, k * p);
  for (int i = 0; i < p; ++i) companion.block(0, i * k, k, k) = view(model.ar[i]);
  if (p > 1) companion.block(k, 0, k * (p - 1), k * (p - 1)).setIdentity();
  if (!companion.allFinite()) return std::numeric_limits<double>::infinity();
  return Eigen::EigenSolver<MatrixXd>(companion, false).eigenvalues().cwiseAbs().maxCoeff();
}

// Burn-in steps after which the zero start has decayed below rounding: the
// transient falls like t^(kp) rho^t, so twice the steps of rho^t = 1e-16,
// and at least 100.
inline constexpr long kMaxBurn = 10000000;
inline long burn_in(const Model& model) {
  const double rho = ar_spectral_radius(model);
  if (!(rho < 1.0))
    throw ShapeError("the model is not stationary (an autoregressive root has modulus " +
                     std::to_string(rho) + " >= 1): it cannot be simulated from its stationary distribution");
  const double steps = rho > 0.0 ? 2.0 * std::log(1e-16) / std::log(rho) : 0.0;
  if (steps > kMaxBurn)
    throw ShapeError("the model is too close to a unit root to simulate (autoregressive root of modulus " +
                     std::to_string(rho) + ")");
  return std::max<long>(100, static_cast<long>(std::ceil(steps)) + model.p() + model.q());
}

// innovation_factor: L lower triangular with L L' = scale * Sigma (the lower
// triangle of cov is read, as the library reads it).  Throws FaultError 9
// when it is not positive definite.
inline MatrixXd innovation_factor(const Model& model) {
  const MatrixXd sigma =
      model.scale * view(model.cov).selfadjointView<Eigen::Lower>().toDenseMatrix();
  Eigen::LLT<MatrixXd> llt(sigma);
  if (llt.info() != Eigen::Success || !llt.matrixL().toDenseMatrix().allFinite())
    throw FaultError(9, std::string("dederir fault 9: ") + fault_message(9));
  return llt.matrixL();
}

}  // namespace simulation

// simulate: see the top of this file.  Throws InvalidInput for a model that
// every interface rejects and for n outside limits::observations (or a
// result above limits::values), ShapeError for a model that is not
// stationary, FaultError 9 when scale * Sigma cannot be factored.
inline Matrix simulate(const Model& model, int n, std::uint64_t seed) {
  validate_input(model, Matrix(model.k() > 0 ? model.k() : 1, 1));
  require_count(n, "n", limits::observations);
  const int k = model.k(), p = model.p(), q = model.q();
  require_values(n, k, 1, "the simulated series", "simulate fewer observations");
  const long burn = simulation::burn_in(model), total = burn + n;
  const simulation::MatrixXd l = simulation::innovation_factor(model);

  // a_t = L z_t; x_t = sum_i Phi_i x_{t-i} + a_t - sum_j Theta_j a_{t-j},
  // from x_t = a_t = 0 before the first step.  Only the last max(p, q) + 1
  // steps of each are needed: they are kept in rings of that length.
  const int keep = std::max(p, q) + 1;
  simulation::MatrixXd x = simulation::MatrixXd::Zero(k, keep), a = simulation::MatrixXd::Zero(k, keep);
  simulation::VectorXd z(k);
  simulation::Normal normal(seed);
  Matrix out(k, n);
  for (long t = 0; t < total; ++t) {
    const int now = static_cast<int>(t % keep);
    auto back = [&](int lag) { return static_cast<int>((t - lag) % keep + keep) % keep; };
    for (int r = 0; r < k; ++r) z(r) = normal();
    a.col(now) = l * z;
    simulation::VectorXd s = a.col(now);
    for (int i = 1; i <= p; ++i) s += simulation::view(model.ar[i - 1]) * x.col(back(i));
    for (int j = 1; j <= q; ++j) s -= simulation::view(model.ma[j - 1]) * a.col(back(j));
    x.col(now) = s;
    if (t >= burn) {
      const int col = static_cast<int>(t - burn);
      for (int r = 0; r < k; ++r) out(r, col) = s(r) + (model.mean.empty() ? 0.0 : model.mean[r]);
    }
  }
  return out;
}

}  // namespace toolkit
}  // namespace dederir

#endif  // DEDERIR_SIMULATE_HPP
