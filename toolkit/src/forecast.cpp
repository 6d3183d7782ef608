// forecast.cpp: exact conditional-mean forecasts and their mean squared
// errors from the moving-average form; of an integrated model with
// regressors, from those of its differenced errors.
#include <algorithm>
#include <cmath>
#include <string>

#include <boost/math/distributions/normal.hpp>

#include "dederir/arima.hpp"
#include "dederir/inference.hpp"
#include "dederir/likelihood.hpp"
#include "dederir/toolkit.hpp"
#include "eigen_views.hpp"
#include "model_class.hpp"

namespace dederir {
namespace toolkit {

namespace {

// The mean squared errors MSE_h = sum_{j=0..h-1} (Psi_j L)(Psi_j L)',
// L L' = scale Sigma, of the forecasts in out.mean from the weights Psi_j
// of the moving-average form, their standard errors and the intervals.
void set_errors(Forecast& out, const Model& model, const std::vector<Matrix>& psi) {
  const int k = model.k(), horizon = out.horizon;
  const detail::MatrixXd l = detail::innovation_factor(model);
  const double z = boost::math::quantile(boost::math::normal(), 0.5 * (1.0 + out.level));
  detail::MatrixXd mse = detail::MatrixXd::Zero(k, k), se(k, horizon);
  for (int h = 1; h <= horizon; ++h) {
    const detail::MatrixXd b = detail::view(psi[h - 1]) * l;
    mse += b * b.transpose();
    out.mse.push_back(detail::to_matrix(mse));
    se.col(h - 1) = mse.diagonal().cwiseSqrt();
  }
  const auto mean = detail::view(out.mean);
  out.se = detail::to_matrix(se);
  out.lower = detail::to_matrix(mean - z * se);
  out.upper = detail::to_matrix(mean + z * se);
}

// Data with missing values (NaN): the conditional means and mean squared
// errors given every observed value, from the state-space filter of the C++
// API (forecast_observed, dederir/likelihood.hpp); for the gappy, finite
// record these are exact, where the moving-average form above assumes
// every value up to n observed.
Forecast forecast_with_gaps(const Model& model, const Matrix& data, int horizon, double level) {
  const ObservedForecast f = forecast_observed(model, data, horizon);
  if (f.fault != 0)
    throw FaultError(f.fault, "dederir fault " + std::to_string(f.fault) + ": " + fault_message(f.fault));
  const int k = model.k();
  Forecast out;
  out.horizon = horizon;
  out.level = level;
  out.mean = f.mean;
  out.mse = f.mse;
  const double z = boost::math::quantile(boost::math::normal(), 0.5 * (1.0 + level));
  out.se = Matrix(k, horizon);
  out.lower = Matrix(k, horizon);
  out.upper = Matrix(k, horizon);
  for (int h = 0; h < horizon; ++h)
    for (int i = 0; i < k; ++i) {
      out.se(i, h) = std::sqrt(f.mse[h](i, i));
      out.lower(i, h) = out.mean(i, h) - z * out.se(i, h);
      out.upper(i, h) = out.mean(i, h) + z * out.se(i, h);
    }
  return out;
}

}  // namespace

Forecast forecast(const Model& model, const Matrix& data, int horizon, double level) {
  validate_input(model, data);
  const int k = model.k(), p = model.p(), q = model.q(), n = data.cols();
  require_count(horizon, "horizon", limits::horizon);
  // The means, standard errors, bounds (k x horizon each) and the mean
  // squared errors (k x k each): checked before anything is allocated.
  require_values(horizon, k, k + 4, "the forecast", "use a shorter horizon");
  if (!(level > 0.0 && level < 1.0)) throw ShapeError("the level must lie strictly between 0 and 1");
  if (n < std::max(p, q))
    throw ShapeError("forecasting a VARMA(" + std::to_string(p) + ", " + std::to_string(q) +
                     ") needs at least " + std::to_string(std::max(p, q)) + " observations");

  if (has_missing(data)) return forecast_with_gaps(model, data, horizon, level);

  // a_hat_t = E[a_t | w_1..w_n], t = 1..n (throws FaultError on a fault).
  const Matrix residuals = detail::exact_residuals(model, data);
  const auto a_hat = detail::view(residuals);

  // x_1..x_n = w_t - mu, then room for the forecasts x_hat_{n+1..n+horizon}.
  detail::MatrixXd x(k, n + horizon);
  x.leftCols(n) = detail::view(data);
  if (!model.mean.empty())
    x.leftCols(n).colwise() -= Eigen::Map<const detail::VectorXd>(model.mean.data(), k);

  // x_hat_{n+h} = sum_i Phi_i x_hat_{n+h-i} - sum_{j >= h} Theta_j a_hat_{n+h-j},
  // with x_hat_s = x_s for s <= n (the innovations after n have mean zero).
  for (int h = 1; h <= horizon; ++h) {
    const int t = n + h - 1;  // 0-based column of step h
    detail::VectorXd s = detail::VectorXd::Zero(k);
    for (int i = 1; i <= p; ++i) s += detail::view(model.ar[i - 1]) * x.col(t - i);
    for (int j = h; j <= q; ++j) s -= detail::view(model.ma[j - 1]) * a_hat.col(t - j);
    x.col(t) = s;
  }

  Forecast out;
  out.horizon = horizon;
  out.level = level;
  detail::MatrixXd mean = x.rightCols(horizon);
  if (!model.mean.empty()) mean.colwise() += Eigen::Map<const detail::VectorXd>(model.mean.data(), k);
  out.mean = detail::to_matrix(mean);

  set_errors(out, model, ma_weights(model, horizon));
  return out;
}

Forecast forecast(const Model& model, const Matrix& data, int horizon, double level, const Differencing& diff,
                  const Matrix& beta, const Matrix& x, const Matrix& x_future) {
  const int r = beta.cols();
  require_count(horizon, "horizon", limits::horizon);
  detail::check_regressors(beta, x, data.cols());
  if (r > 0 && x_future.rows() != r)
    throw ShapeError("exog_future has " + std::to_string(x_future.rows()) + " columns, the model " +
                     std::to_string(r) + " regressors");
  if (r > 0 && x_future.cols() < horizon)
    throw ShapeError("exog_future has " + std::to_string(x_future.cols()) + " rows, fewer than the horizon " +
                     std::to_string(horizon) + ": the forecasts need the regressors at every step");
  // z_t = y_t - Beta x_t, its differences Delta z_t, their forecasts.
  const Matrix z = regression_residuals(data, beta, r > 0 ? x : Matrix(0, data.cols()));
  Forecast out = forecast(model, difference(z, diff), horizon, level);
  if (diff.order() == 0 && r == 0) return out;
  // z_hat_{n+h} = Delta z_hat_{n+h} + sum_i delta_i z_hat_{n+h-i}, then y_hat = z_hat + Beta x_{n+h}.
  Matrix mean = integrate(z, out.mean, diff);
  for (int h = 0; h < horizon; ++h)
    for (int i = 0; i < model.k(); ++i) {
      double s = mean(i, h);
      for (int c = 0; c < r; ++c) s += beta(i, c) * x_future(c, h);
      mean(i, h) = s;
    }
  out.mean = mean;
  out.mse.clear();
  set_errors(out, model, integrated_weights(ma_weights(model, horizon), diff));
  return out;
}

Forecast forecast(const fit::Result& fit, const Matrix& data, int horizon, double level, const Matrix& exog,
                  const Matrix& exog_future) {
  if (fit.r == 0 && exog_future.rows() > 0)
    throw ShapeError("the fit has no regressors: exog and exog_future are not read and must not be given");
  if (fit.r > 0 && exog_future.rows() == 0)
    throw ShapeError("the fit has " + std::to_string(fit.r) + " regressors: exog_future must give their values "
                     "for the horizon");
  const detail::FittedClass c = detail::fitted_class(fit, data, exog, "forecasts");
  return forecast(c.model, data, horizon, level, c.diff, c.beta, exog, exog_future);
}

}  // namespace toolkit
}  // namespace dederir
