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
#include <optional>

namespace dederir {
namespace fit {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Step sizes: 1e-4 of each parameter's natural size: the O(h^2) truncation
// error of central differences against the rounding of the gradient, eps
// times its size over h.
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
      case Block::sar:
      case Block::sma:
        h.push_back(1e-4 * std::max(std::fabs(x0[i]), lay.unit[p.row - 1] / lay.unit[p.col - 1]));
        break;
      case Block::mean: h.push_back(1e-4 * lay.unit[p.row - 1] * std::sqrt(lay.scale0)); break;
      case Block::reg:
        h.push_back(1e-4 * std::max(std::fabs(x0[i]), lay.unit[p.row - 1] * std::sqrt(lay.scale0) /
                                                          lay.reg_unit[p.col - 1]));
        break;
      case Block::cov:
        h.push_back(1e-4 * std::sqrt(at.cov[(p.row - 1) * (k + 1)] * at.cov[(p.col - 1) * (k + 1)]));
        break;
    }
  }
  return h;
}

// The information I = -H from central differences of the analytic gradient
// g (2m gradients):
//   H(:, i) = (g(x + h_i e_i) - g(x - h_i e_i)) / (2 h_i),
// made symmetric as (H + H') / 2.  A column whose points are infeasible is NaN.
Eigen::MatrixXd information_from_gradients(const Layout& lay, Evaluator& ev, const std::vector<double>& x0,
                                           const std::vector<double>& h, double scale, ThreadPool& pool,
                                           const std::vector<bool>& used) {
  const int m = static_cast<int>(x0.size());
  Eigen::MatrixXd hess = Eigen::MatrixXd::Constant(m, m, kNaN);
  std::vector<int> columns;
  for (int i = 0; i < m; ++i)
    if (used[i]) columns.push_back(i);
  std::vector<long> calls(m, 0);
  // On one worker the columns run one after the other on this thread, on
  // the fit's own evaluator and its arrays; on several each column has a
  // copy of its own (evaluators are not shared between threads).
  const bool serial = pool.workers(columns.size()) == 1;
  pool.run(columns.size(), [&](std::size_t c) {
    const int i = columns[c];
    std::optional<Evaluator> copy;
    if (!serial) copy.emplace(ev);
    Evaluator& local = serial ? ev : *copy;
    const long before = local.calls();
    std::vector<double> x(x0);
    x[i] = x0[i] + h[i];
    const std::vector<double> gp = local.reported_gradient(lay.from_reported(x.data()), scale);
    x[i] = x0[i] - h[i];
    const std::vector<double> gm = local.reported_gradient(lay.from_reported(x.data()), scale);
    for (int j = 0; j < m; ++j)
      hess(j, i) = gp.empty() || gm.empty() ? kNaN : (gp[j] - gm[j]) / (2.0 * h[i]);
    calls[i] = local.calls() - before;
  });
  long total = 0;
  for (long c : calls) total += c;
  if (!serial) ev.count_calls(total);  // (serially ev counted them itself)
  return hess;
}

// The information -(H + H') / 2 over the used parameters; a used column
// with a point where the likelihood is undefined is dropped from used, with
// a warning (the others keep their standard errors, conditional on it).
Eigen::MatrixXd symmetric_information(const Eigen::MatrixXd& hess, const std::vector<std::string>& names,
                                      std::vector<bool>& used, std::vector<std::string>& warnings) {
  const int m = static_cast<int>(hess.rows());
  for (int j = 0; j < m; ++j) {
    if (!used[j]) continue;
    bool finite = true;
    for (int i = 0; i < m && finite; ++i) finite = !used[i] || std::isfinite(hess(i, j));
    if (finite) continue;
    warnings.push_back("no standard error for " + names[j] + ": the likelihood is undefined next to the estimate");
    used[j] = false;
  }
  Eigen::MatrixXd info = Eigen::MatrixXd::Constant(m, m, kNaN);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i)
      if (used[i] && used[j]) info(i, j) = -0.5 * (hess(i, j) + hess(j, i));
  return info;
}

// SE_i = sqrt((I_KK^-1)(i,i)) over the set K of parameters kept by a
// left-looking Cholesky factorisation that skips non-positive pivots.
StandardErrors errors_from_information(const Eigen::MatrixXd& info, const std::vector<std::string>& names,
                                      const std::vector<bool>& used) {
  const int m = static_cast<int>(info.rows());
  StandardErrors out;
  out.se.assign(m, kNaN);
  std::vector<int> kept;
  Eigen::MatrixXd l = Eigen::MatrixXd::Zero(m, m);
  for (int j = 0; j < m; ++j) {
    if (!used[j]) continue;  // held at its estimate: the caller says why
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
      if (!used[i]) continue;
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
  // (I_KK^-1)(a, b) = column a of L^-1 dotted with column b; the diagonal
  // is the squared norm the standard error is the root of.
  out.covariance.assign(static_cast<std::size_t>(m) * m, kNaN);
  for (int a = 0; a < nk; ++a) {
    const double v = linv.col(a).squaredNorm();
    out.se[kept[a]] = v > 0.0 ? std::sqrt(v) : kNaN;
    for (int b = 0; b < nk; ++b)
      out.covariance[kept[a] + static_cast<std::size_t>(kept[b]) * m] = a == b ? v : linv.col(a).dot(linv.col(b));
  }
  return out;
}

}  // namespace

StandardErrors standard_errors(const Layout& lay, Evaluator& ev, const Coefs& at, double scale, ThreadPool& pool,
                               std::vector<bool> used) {
  const std::vector<double> x0 = lay.to_reported(at);
  const std::vector<double> h = steps(lay, x0, at);
  if (used.empty()) used.assign(x0.size(), true);
  const std::vector<std::string> names = lay.names();
  std::vector<std::string> words;
  const Eigen::MatrixXd info =
      symmetric_information(information_from_gradients(lay, ev, x0, h, scale, pool, used), names, used, words);
  StandardErrors out = errors_from_information(info, names, used);
  out.warnings.insert(out.warnings.begin(), words.begin(), words.end());
  out.information.assign(info.data(), info.data() + info.size());
  return out;
}

}  // namespace fit
}  // namespace dederir
