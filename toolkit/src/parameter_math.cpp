// parameter_math.cpp: the covariance of a fit's estimates put to use (delta
// method, chi-square tails).
#include "parameter_math.hpp"

#include <cmath>
#include <limits>

#include <boost/math/distributions/chi_squared.hpp>

namespace dederir {
namespace toolkit {
namespace detail {

namespace {
// Turns the covariance stored with a fit into standard errors of derived quantities, and a test
// statistic into a p-value. estimates_of unpacks the flat covariance once; delta_se and
// delta_warnings then read the same Estimates, so the NaN entries of the one and the words of the
// other follow the same usable flags.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}

Estimates estimates_of(const fit::Result& fit) {
  Estimates est;
  const std::size_t m = fit.vcov_names.size();
  // Returning before any field is filled leaves refs empty, the sign of a missing covariance that
  // delta_se and delta_warnings test for.
  if (m == 0 || fit.vcov.size() != m * m) return est;
  est.names = fit.vcov_names;
  for (const std::string& name : fit.vcov_names) est.refs.push_back(parameter_ref(fit, name));
  est.vcov = Eigen::Map<const MatrixXd>(fit.vcov.data(), m, m);
  for (std::size_t a = 0; a < m; ++a) {
    const double v = est.vcov(a, a);
    est.usable.push_back(std::isfinite(v) && v >= 0.0);
  }
  return est;
}

VectorXd delta_se(const MatrixXd& jacobian, const Estimates& est) {
  const int rows = static_cast<int>(jacobian.rows());
  const int m = static_cast<int>(est.refs.size());
  VectorXd se = VectorXd::Constant(rows, kNaN);
  if (m == 0 || jacobian.cols() != m) return se;
  std::vector<int> kept;
  for (int a = 0; a < m; ++a)
    if (est.usable[a]) kept.push_back(a);
  const int nk = static_cast<int>(kept.size());
  MatrixXd j_kept(rows, nk), v_kept(nk, nk);
  // Unusable parameters are cut out before the product: 0 times NaN is NaN and would spoil rows
  // that do not depend on them.
  for (int b = 0; b < nk; ++b) {
    j_kept.col(b) = jacobian.col(kept[b]);
    for (int a = 0; a < nk; ++a) v_kept(a, b) = est.vcov(kept[a], kept[b]);
  }
  // var_l = sum_ab J(l, a) V(a, b) J(l, b) over the usable parameters.
  const MatrixXd jv = j_kept * v_kept;
  for (int l = 0; l < rows; ++l) {
    bool touches_unusable = false;
    for (int a = 0; a < m && !touches_unusable; ++a)
      touches_unusable = !est.usable[a] && jacobian(l, a) != 0.0;
    if (touches_unusable) continue;
    // Forms only the diagonal of J V J'. With J = (1, 2) and V = diag(0.04, 0.01), jv is (0.04,
    // 0.02), var is 0.08 and se about 0.283.
    const double var = jv.row(l).dot(j_kept.row(l));
    // V is positive semi-definite: a negative var is rounding of a zero.
    se(l) = std::isnan(var) ? kNaN : var > 0.0 ? std::sqrt(var) : 0.0;
  }
  return se;
}

std::vector<std::string> delta_warnings(const fit::Result& fit, const Estimates& est) {
  std::vector<std::string> out;
  if (est.refs.empty()) {
    out.push_back(std::string("no delta-method standard errors: the fit has no covariance of the estimates (status ") +
                  fit::status_name(fit.status) + ")");
    return out;
  }
  std::string missing;
  for (std::size_t a = 0; a < est.refs.size(); ++a)
    if (!est.usable[a]) missing += (missing.empty() ? "" : ", ") + est.names[a];
  if (!missing.empty())
    out.push_back("NaN standard errors where a quantity depends on a parameter without a standard error (" +
                  missing + ")");
  return out;
}

// Handles NaN, x <= 0 and infinity before the library call, and asks for the complement because 1
// - cdf would lose the digits of a small tail.
double chi_square_tail(double x, int dof) {
  if (!(x == x) || dof < 1) return kNaN;
  if (x <= 0.0) return 1.0;
  if (std::isinf(x)) return 0.0;
  return boost::math::cdf(boost::math::complement(boost::math::chi_squared(dof), x));
}

}  // namespace detail
}  // namespace toolkit
}  // namespace dederir
