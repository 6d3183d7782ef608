// C++ API: the evaluation with a choice of invertibility test, and the
// companion-matrix eigenvalue moduli it is judged by.
#include <Eigen/Eigenvalues>

#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "dederir/likelihood.hpp"
#include "forward_pass.hpp"

namespace dederir {

namespace {

// The companion matrix of I - A_1 z - ... - A_m z^m: [A_1 .. A_m] in the
// first k rows, identities below the block diagonal.  false when an entry is
// not finite.
bool companion_of(const std::vector<Matrix>& blocks, Eigen::MatrixXd& c) {
  const int k = blocks[0].rows(), m = static_cast<int>(blocks.size());
  for (const Matrix& b : blocks)
    if (b.rows() != k || b.cols() != k)
      throw ShapeError("companion matrix: every block must be " + std::to_string(k) + " x " +
                       std::to_string(k));
  const int order = k * m;
  c = Eigen::MatrixXd::Zero(order, order);
  for (int i = 0; i < m; ++i)
    for (int col = 0; col < k; ++col)
      for (int row = 0; row < k; ++row) {
        const double x = blocks[i](row, col);
        if (!std::isfinite(x)) return false;
        c(row, i * k + col) = x;
      }
  for (int i = k; i < order; ++i) c(i, i - k) = 1.0;
  return true;
}

double max_modulus(const Eigen::MatrixXd& c) {
  Eigen::EigenSolver<Eigen::MatrixXd> es(c, false);
  if (es.info() != Eigen::Success) return std::numeric_limits<double>::quiet_NaN();
  return es.eigenvalues().cwiseAbs().maxCoeff();
}

}  // namespace

double companion_max_modulus(const std::vector<Matrix>& blocks) {
  if (blocks.empty()) return 0.0;
  Eigen::MatrixXd c;
  if (!companion_of(blocks, c)) return std::numeric_limits<double>::quiet_NaN();
  return max_modulus(c);
}

bool inside_unit_circle(const std::vector<Matrix>& blocks) {
  api::CircleScratch s;
  return api::inside_unit_circle(blocks, s);
}

CircleWorkspace::CircleWorkspace() : state_(new api::CircleScratch) {}
CircleWorkspace::~CircleWorkspace() = default;
CircleWorkspace::CircleWorkspace(CircleWorkspace&&) noexcept = default;
CircleWorkspace& CircleWorkspace::operator=(CircleWorkspace&&) noexcept = default;

bool inside_unit_circle(const std::vector<Matrix>& blocks, CircleWorkspace& workspace) {
  return api::inside_unit_circle(blocks, workspace.state());
}

namespace api {

bool inside_unit_circle(const std::vector<Matrix>& blocks, CircleScratch& s) {
  if (blocks.empty()) return true;
  Eigen::MatrixXd& c = s.c;
  if (!companion_of(blocks, c)) return false;
  // Every eigenvalue lambda of C satisfies |lambda|^j <= ||C^j|| in any
  // induced norm (here the largest row sum), so a power of norm at most 1/2
  // proves them all inside the circle.  Squaring up to C^64 settles most
  // models for a few products of order kq, where the eigenvalue solver costs
  // 5-20 us at kq = 4-8; the rest (moduli near 1 or beyond) go to the solver.
  Eigen::MatrixXd& power = s.power;
  Eigen::MatrixXd& next = s.next;
  power = c;
  for (int j = 0; j <= 6; ++j) {
    if (power.cwiseAbs().rowwise().sum().maxCoeff() <= 0.5) return true;
    next.noalias() = power * power;
    power.swap(next);
  }
  return max_modulus(c) < 1.0;
}

}  // namespace api

Workspace::Workspace() : state_(new api::WorkspaceState) {}
Workspace::~Workspace() = default;
Workspace::Workspace(Workspace&&) noexcept = default;
Workspace& Workspace::operator=(Workspace&&) noexcept = default;

Result& try_evaluate(const Model& model, DataView data, Residuals which,
                     Invertibility test, Workspace& workspace) {
  api::WorkspaceState& st = workspace.state();
  Result& r = st.result;
  if (has_missing(data)) return r = evaluate_observed(model, data, which);
  if (test == Invertibility::divergence) return r = try_evaluate(model, data, which);
  validate(model, data);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  api::ForwardPass& f = st.pass;
  try {
    api::run_forward(f, model, data, which, test, false, st.circle);
  } catch (const std::bad_alloc&) {
    // The export's error path: the call did not complete.
    r.fault = -1;
    r.loglik = r.sumsq = r.logdet = nan;
    r.residuals = Matrix();
    return r;
  }
  r.fault = f.fault;
  // The residuals change places with the result's: both k x n after the
  // first call, so neither is allocated again.
  if (r.fault == 0 || r.fault == 13)
    std::swap(r.residuals, f.resid);
  else
    r.residuals = Matrix();
  if (r.fault == 0) {
    r.loglik = f.loglik;
    r.sumsq = f.sumsq;
    r.logdet = f.logdet;
  } else {
    r.loglik = r.sumsq = r.logdet = nan;
  }
  return r;
}

Result try_evaluate(const Model& model, DataView data, Residuals which,
                    Invertibility test) {
  Workspace workspace;
  try_evaluate(model, data, which, test, workspace);
  return std::move(workspace.state().result);
}

}  // namespace dederir
