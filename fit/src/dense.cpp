/*
 * Fits a linear regression through slightly ridged normal equations and a Cholesky factor, falling
 * back to all zeros when the factorisation fails or a coefficient is not finite.
 */
#include "dense.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <cmath>

namespace dederir {
namespace fit {

std::vector<double> least_squares(int big_n, int m, const std::vector<double>& x,
                                  const double* y) {
  std::vector<double> beta(m, 0.0);
  if (m == 0) return beta;
  const Eigen::Map<const Eigen::MatrixXd> xm(x.data(), big_n, m);
  const Eigen::Map<const Eigen::VectorXd> ym(y, big_n);
  // G = X'X (lower triangle through a rank update), b = X'y
  Eigen::MatrixXd g = Eigen::MatrixXd::Zero(m, m);
  g.selfadjointView<Eigen::Lower>().rankUpdate(xm.transpose());
  const Eigen::VectorXd b = xm.transpose() * ym;
  const double trace = g.diagonal().sum();
  // The ridge follows the mean diagonal of G, so it scales with the data: m = 2 and trace 200 give
  // 1e-8. An all-zero X gets 1, which yields zero coefficients.
  const double ridge = trace > 0.0 ? 1e-10 * trace / m : 1.0;
  g.diagonal().array() += ridge;
  Eigen::LLT<Eigen::MatrixXd> llt(g.selfadjointView<Eigen::Lower>());
  if (llt.info() != Eigen::Success) return beta;
  Eigen::Map<Eigen::VectorXd>(beta.data(), m) = llt.solve(b);
  for (double v : beta)
    if (!std::isfinite(v)) return std::vector<double>(m, 0.0);
  return beta;
}

}  // namespace fit
}  // namespace dederir
