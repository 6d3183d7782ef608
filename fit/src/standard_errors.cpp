// standard_errors: standard errors of the estimates from the observed
// information, the negative Hessian of the exact log-likelihood in the
// reported coordinates (free Phi and Theta entries, mu, and the library's
// cov(i,j), i >= j, at the fixed scale of the estimate; all of order one in
// any units of the data once divided by their natural sizes).
//
// The information matrix is factored column by column; a parameter whose
// pivot is not positive (or whose row holds a point where the likelihood is
// undefined) gets a NaN standard error and a warning with its name, and the
// others are computed from the information of the remaining parameters.
#include "standard_errors.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>

namespace dederir {
namespace fit {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Step sizes: 1e-4 of each parameter's natural size, which balances the
// O(h^2) truncation error of central differences against rounding.
// Coefficients in units unit_r / unit_c, mu_r in units of the series' root
// mean square, cov(i,j) in units of the square root of cov(i,i) cov(j,j).
std::vector<double> steps(const Layout& lay, const std::vector<double>& x0, const Coefs& at) {
  std::vector<double> h;
  const int k = lay.k;
  for (std::size_t i = 0; i < lay.params.size(); ++i) {
    const Param& p = lay.params[i];
    switch (p.block) {
      case Block::ar:
      case Block::ma:
        h.push_back(1e-4 * std::max(std::fabs(x0[i]), lay.unit[p.row - 1] / lay.unit[p.col - 1]));
        break;
      case Block::mean: h.push_back(1e-4 * lay.unit[p.row - 1] * std::sqrt(lay.scale0)); break;
      case Block::cov:
        h.push_back(1e-4 * std::sqrt(at.cov[(p.row - 1) * (k + 1)] * at.cov[(p.col - 1) * (k + 1)]));
        break;
    }
  }
  return h;
}

// The information I = -H from central differences of the loglik f:
//   H(i,i) = (f(x + h_i e_i) - 2 f(x) + f(x - h_i e_i)) / h_i^2
//   H(i,j) = (f(++) - f(+-) - f(-+) + f(--)) / (4 h_i h_j)
// NaN where a point is infeasible.
Eigen::MatrixXd information_from_values(const Layout& lay, Evaluator& ev, const std::vector<double>& x0,
                                        const std::vector<double>& h, double scale, double f0) {
  const int m = static_cast<int>(x0.size());
  std::vector<double> x(x0);
  auto f = [&]() { return ev.at_scale(lay.from_reported(x.data()), scale); };
  Eigen::MatrixXd info(m, m);
  for (int i = 0; i < m; ++i) {
    x[i] = x0[i] + h[i];
    const double fp = f();
    x[i] = x0[i] - h[i];
    const double fm = f();
    x[i] = x0[i];
    info(i, i) = -(fp - 2.0 * f0 + fm) / (h[i] * h[i]);
  }
  for (int j = 0; j < m; ++j)
    for (int i = j + 1; i < m; ++i) {
      double corner[4];
      const double si[4] = {1, 1, -1, -1}, sj[4] = {1, -1, 1, -1};
      for (int c = 0; c < 4; ++c) {
        x[i] = x0[i] + si[c] * h[i];
        x[j] = x0[j] + sj[c] * h[j];
        corner[c] = f();
      }
      x[i] = x0[i];
      x[j] = x0[j];
      info(i, j) = info(j, i) = -(corner[0] - corner[1] - corner[2] + corner[3]) / (4.0 * h[i] * h[j]);
    }
  return info;
}

// SE_i = sqrt((I_KK^-1)(i,i)) over the set K of parameters kept by a
// left-looking Cholesky factorisation that skips non-positive pivots.
StandardErrors errors_from_information(const Eigen::MatrixXd& info, const std::vector<std::string>& names) {
  const int m = static_cast<int>(info.rows());
  StandardErrors out;
  out.se.assign(m, kNaN);
  std::vector<int> kept;
  Eigen::MatrixXd l = Eigen::MatrixXd::Zero(m, m);
  for (int j = 0; j < m; ++j) {
    if (!info.col(j).allFinite()) {
      out.warnings.push_back("no standard error for " + names[j] +
                             ": the likelihood is undefined next to the estimate");
      continue;
    }
    double s = info(j, j);
    for (int c : kept) s -= l(j, c) * l(j, c);
    if (!(info(j, j) > 0.0) || !(s > 1e-10 * info(j, j))) {
      out.warnings.push_back("no standard error for " + names[j] +
                             ": the Hessian of the loglik is not negative definite in this direction");
      continue;
    }
    const double ljj = std::sqrt(s);
    l(j, j) = ljj;
    for (int i = j + 1; i < m; ++i) {
      double t = info(i, j);
      for (int c : kept) t -= l(i, c) * l(j, c);
      l(i, j) = t / ljj;
    }
    kept.push_back(j);
  }
  const int nk = static_cast<int>(kept.size());
  Eigen::MatrixXd lk = Eigen::MatrixXd::Zero(nk, nk);
  for (int b = 0; b < nk; ++b)
    for (int a = b; a < nk; ++a) lk(a, b) = l(kept[a], kept[b]);
  // diag(I_KK^-1) = squared column norms of L^-1.
  const Eigen::MatrixXd linv =
      lk.triangularView<Eigen::Lower>().solve(Eigen::MatrixXd::Identity(nk, nk));
  for (int a = 0; a < nk; ++a) {
    const double v = linv.col(a).squaredNorm();
    out.se[kept[a]] = v > 0.0 ? std::sqrt(v) : kNaN;
  }
  return out;
}

}  // namespace

StandardErrors standard_errors(const Layout& lay, Evaluator& ev, const Coefs& at, double scale, double f0) {
  const std::vector<double> x0 = lay.to_reported(at);
  const std::vector<double> h = steps(lay, x0, at);
  return errors_from_information(information_from_values(lay, ev, x0, h, scale, f0), lay.names());
}

}  // namespace fit
}  // namespace dederir
