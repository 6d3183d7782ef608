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

double companion_max_modulus(const std::vector<Matrix>& blocks) {
  if (blocks.empty()) return 0.0;
  const int k = blocks[0].rows(), m = static_cast<int>(blocks.size());
  for (const Matrix& b : blocks)
    if (b.rows() != k || b.cols() != k)
      throw ShapeError("companion matrix: every block must be " + std::to_string(k) + " x " +
                       std::to_string(k));
  const int order = k * m;
  // [A_1 .. A_m] in the first k rows, identities below the block diagonal.
  Eigen::MatrixXd c = Eigen::MatrixXd::Zero(order, order);
  for (int i = 0; i < m; ++i)
    for (int col = 0; col < k; ++col)
      for (int row = 0; row < k; ++row) {
        const double x = blocks[i](row, col);
        if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
        c(row, i * k + col) = x;
      }
  for (int i = k; i < order; ++i) c(i, i - k) = 1.0;
  Eigen::EigenSolver<Eigen::MatrixXd> es(c, false);
  if (es.info() != Eigen::Success) return std::numeric_limits<double>::quiet_NaN();
  return es.eigenvalues().cwiseAbs().maxCoeff();
}

Result try_evaluate(const Model& model, const Matrix& data, Residuals which,
                    Invertibility test) {
  if (test == Invertibility::divergence) return try_evaluate(model, data, which);
  validate(model, data);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Result r;
  api::ForwardPass f;
  try {
    api::run_forward(f, model, data, which, test, false);
  } catch (const std::bad_alloc&) {
    // The export's error path: the call did not complete.
    r.fault = -1;
    r.loglik = r.sumsq = r.logdet = nan;
    return r;
  }
  r.fault = f.fault;
  if (r.fault == 0 || r.fault == 13) r.residuals = std::move(f.resid);
  if (r.fault == 0) {
    r.loglik = f.loglik;
    r.sumsq = f.sumsq;
    r.logdet = f.logdet;
  } else {
    r.loglik = r.sumsq = r.logdet = nan;
  }
  return r;
}

}  // namespace dederir
