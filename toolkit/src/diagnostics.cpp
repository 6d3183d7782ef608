// diagnostics.cpp: whiteness checks of residuals (multivariate portmanteau,
// per-series Ljung-Box, cross-correlations with bands), and the exact
// residuals of a regression with integrated VARMA errors.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>

#include "dederir/toolkit.hpp"
#include "eigen_views.hpp"
#include "model_class.hpp"

namespace dederir {
namespace toolkit {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

void check_lags(const Matrix& residuals, int lags) {
  require_count(lags, "lags", limits::lags);
  if (residuals.rows() < 1 || residuals.cols() < 2)
    throw ShapeError("the residuals need at least one series and two observations");
  if (lags < 1 || lags >= residuals.cols())
    throw ShapeError("the number of lags must lie in 1.." + std::to_string(residuals.cols() - 1) +
                     ", got " + std::to_string(lags));
  require_representable_scale(residuals, "the residuals");
}

// P(chi2_dof > x), NaN unless dof >= 1.
double chi2_upper(double x, int dof) {
  if (dof < 1 || !std::isfinite(x)) return kNaN;
  return boost::math::cdf(boost::math::complement(boost::math::chi_squared(dof), std::max(x, 0.0)));
}

// C_l = (1/n) sum_{t=l+1..n} e_t e_{t-l}' of the columns of e (about zero).
detail::MatrixXd autocovariance(const detail::MatrixXd& e, int l) {
  const Eigen::Index n = e.cols();
  return e.rightCols(n - l) * e.leftCols(n - l).transpose() / static_cast<double>(n);
}

}  // namespace

Portmanteau portmanteau(const Matrix& residuals, int lags, int fitted, int free_coefficients) {
  check_lags(residuals, lags);
  require_count(fitted, "fitted", limits::fitted);
  const detail::MatrixXd e = detail::view(residuals);
  const int k = residuals.rows();
  const double n = residuals.cols();
  Eigen::LDLT<detail::MatrixXd> c0(autocovariance(e, 0));
  if (c0.info() != Eigen::Success || !(c0.rcond() > 1e-14))
    throw ShapeError(InvalidInput::data, "the residuals' covariance matrix is singular");

  // tr(C_l' C_0^-1 C_l C_0^-1), summed plain (Li-McLeod) and weighted by
  // n / (n - l) (Hosking).
  const detail::MatrixXd c0_inv = c0.solve(detail::MatrixXd::Identity(k, k));
  double plain = 0.0, weighted = 0.0;
  for (int l = 1; l <= lags; ++l) {
    const detail::MatrixXd cl = autocovariance(e, l);
    const double tr = (cl.transpose() * c0_inv * cl * c0_inv).trace();
    plain += tr;
    weighted += tr / (n - l);
  }
  Portmanteau out;
  out.lags = lags;
  out.dof = free_coefficients >= 0 ? k * k * lags - free_coefficients : k * k * (lags - fitted);
  out.hosking = n * n * weighted;
  out.li_mcleod = n * plain + static_cast<double>(k) * k * lags * (lags + 1) / (2.0 * n);
  out.hosking_p = chi2_upper(out.hosking, out.dof);
  out.li_mcleod_p = chi2_upper(out.li_mcleod, out.dof);
  return out;
}

LjungBox ljung_box(const Matrix& residuals, int lags, int fitted) {
  check_lags(residuals, lags);
  require_count(fitted, "fitted", limits::fitted);
  const int k = residuals.rows();
  const double n = residuals.cols();
  LjungBox out;
  out.lags = lags;
  out.dof = lags - fitted;
  for (int i = 0; i < k; ++i) {
    // r(l) = sum_{t>l} d_t d_{t-l} / sum_t d_t^2, d_t = e_t - mean(e).
    const detail::VectorXd row = detail::view(residuals).row(i).transpose();
    const detail::VectorXd d = row.array() - row.mean();
    const double c0 = d.squaredNorm();
    double q = 0.0;
    for (int l = 1; l <= lags; ++l) {
      const Eigen::Index m = d.size() - l;
      const double r = d.tail(m).dot(d.head(m)) / c0;
      q += r * r / (n - l);
    }
    q *= n * (n + 2.0);
    out.statistic.push_back(c0 > 0.0 ? q : kNaN);
    out.p_value.push_back(chi2_upper(out.statistic.back(), out.dof));
  }
  return out;
}

CrossCorrelations cross_correlations(const Matrix& residuals, int lags, double level) {
  check_lags(residuals, lags);
  if (!(level > 0.0 && level < 1.0)) throw ShapeError("the level must lie strictly between 0 and 1");
  const detail::MatrixXd e = detail::view(residuals);
  const detail::VectorXd inv_sd = autocovariance(e, 0).diagonal().cwiseSqrt().cwiseInverse();
  CrossCorrelations out;
  // R_l = D^-1 C_l D^-1, D = diag(C_0)^(1/2).
  for (int l = 0; l <= lags; ++l)
    out.r.push_back(detail::to_matrix(inv_sd.asDiagonal() * autocovariance(e, l) * inv_sd.asDiagonal()));
  out.band = boost::math::quantile(boost::math::normal(), 0.5 * (1.0 + level)) /
             std::sqrt(static_cast<double>(residuals.cols()));
  return out;
}

int default_lags(int p, int q, int n) { return std::max(1, std::min(std::max(10, p + q + 1), n - 1)); }

std::vector<std::string> p_value_warnings(int lags, int fitted) {
  if (lags > fitted) return {};
  return {"no p-values: lags 1.." + std::to_string(lags) + " leave no degrees of freedom after the " +
          std::to_string(fitted) + " fitted lags (p + q); use " + std::to_string(fitted + 1) + " lags or more"};
}

namespace {

// The lags' worth of coefficients fitted: p + q, or for a restricted fit
// its free coefficients in whole lags of k^2 (the univariate share).
int fitted_lags(const Model& model, int free_coefficients) {
  const int kk = model.k() * model.k();
  return free_coefficients >= 0 ? (free_coefficients + kk - 1) / kk : model.p() + model.q();
}

// The statistics of out.residuals' columns first..n-1, n - first
// observations.  With missing values the residuals are NaN there; the
// statistics are taken over the observed residuals, a missing one adding
// nothing to the sums of products (as R's acf with na.pass), n still the
// count of columns.
void set_statistics(Diagnostics& out, int first, int fitted, double level, int free_coefficients) {
  const int k = out.residuals.rows(), n = out.residuals.cols() - first;
  Matrix observed(k, n);
  for (int t = 0; t < n; ++t)
    for (int i = 0; i < k; ++i) {
      const double e = out.residuals(i, first + t);
      observed(i, t) = std::isnan(e) ? 0.0 : e;
    }
  out.portmanteau = portmanteau(observed, out.lags, fitted, free_coefficients);
  out.ljung_box = ljung_box(observed, out.lags, fitted);
  out.cross_correlations = cross_correlations(observed, out.lags, level);
  out.warnings = p_value_warnings(out.lags, fitted);
}

}  // namespace

Diagnostics check(const Model& model, const Matrix& data, int lags, double level, int free_coefficients) {
  validate_input(model, data);
  if (lags == 0) lags = default_lags(model.p(), model.q(), data.cols());
  Diagnostics out;
  out.lags = lags;
  out.residuals = detail::exact_residuals(model, data);
  set_statistics(out, 0, fitted_lags(model, free_coefficients), level, free_coefficients);
  return out;
}

Matrix residuals(const Model& model, const Matrix& data, const Differencing& diff, const Matrix& beta,
                 const Matrix& x) {
  const Matrix w = detail::differenced_errors(data, diff, beta, x);
  validate_input(model, w);
  const Matrix e = detail::exact_residuals(model, w);
  // Aligned with the data: the m observations differencing uses up have no
  // innovation of the differenced errors, and stand as NaN.
  const int m = diff.order();
  Matrix out(data.rows(), data.cols(), std::numeric_limits<double>::quiet_NaN());
  for (int t = 0; t < e.cols(); ++t)
    for (int i = 0; i < e.rows(); ++i) out(i, m + t) = e(i, t);
  return out;
}

Matrix residuals(const fit::Result& fit, const Matrix& data, const Matrix& exog) {
  const detail::FittedClass c = detail::fitted_class(fit, data, exog, "residuals");
  return residuals(c.model, data, c.diff, c.beta, exog);
}

Diagnostics check(const Model& model, const Matrix& data, const Differencing& diff, const Matrix& beta,
                  const Matrix& x, int lags, double level, int free_coefficients) {
  Diagnostics out;
  out.residuals = residuals(model, data, diff, beta, x);
  const int m = diff.order(), used = data.cols() - m;
  const int fitted = fitted_lags(model, free_coefficients);
  out.lags = lags == 0 ? default_lags(fitted, 0, used) : lags;
  set_statistics(out, m, fitted, level, free_coefficients);
  return out;
}

Diagnostics check(const fit::Result& fit, const Matrix& data, const Matrix& exog, int lags, double level) {
  const detail::FittedClass c = detail::fitted_class(fit, data, exog, "residual checks");
  return check(c.model, data, c.diff, c.beta, exog, lags, level, fit::free_coefficients(fit));
}

}  // namespace toolkit
}  // namespace dederir
