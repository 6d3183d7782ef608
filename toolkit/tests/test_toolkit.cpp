// Tests of the toolkit: moving-average weights and impulse responses,
// forecasts against Gaussian conditioning on the full covariance of the
// stacked observations, whiteness statistics on simulated white noise,
// simulation moments, order selection, and bad input.
//
// The independent reference is the brute-force model of tests/ (long-double
// moving-average weights and autocovariances, written without the library).
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dederir/inference.hpp"
#include "dederir/toolkit.hpp"
#include "support/reference_model.hpp"
#include "support/simulated_data.hpp"

namespace tk = dederir::toolkit;
using dederir::Matrix;
using dederir::Model;
using Eigen::MatrixXd;

namespace {

Model to_model(const ref::VarmaModel& md, double scale = 1.0) {
  Model m;
  const int k = md.k;
  auto block = [k](const std::vector<double>& side, int i) {
    Matrix b(k, k);
    std::copy(side.begin() + std::ptrdiff_t(i) * k * k, side.begin() + std::ptrdiff_t(i + 1) * k * k, b.data());
    return b;
  };
  for (int i = 0; i < md.p; ++i) m.ar.push_back(block(md.ar, i));
  for (int j = 0; j < md.q; ++j) m.ma.push_back(block(md.ma, j));
  m.cov = Matrix(k, k);
  std::copy(md.cov.begin(), md.cov.end(), m.cov.data());
  m.scale = scale;
  return m;
}

Eigen::Map<const MatrixXd> view(const Matrix& m) { return {m.data(), m.rows(), m.cols()}; }

struct Orders {
  int k, p, q;
};
std::string orders_name(const testing::TestParamInfo<Orders>& info) {
  return "k" + std::to_string(info.param.k) + "p" + std::to_string(info.param.p) + "q" +
         std::to_string(info.param.q);
}
const Orders kOrders[] = {{1, 1, 0}, {1, 0, 2}, {1, 2, 1}, {2, 1, 1}, {2, 2, 0}, {3, 1, 2}, {2, 0, 1}};

// Psi_j against the reference's long-double Lambda_j.
class MaWeights : public testing::TestWithParam<Orders> {};
TEST_P(MaWeights, MatchReference) {
  const Orders o = GetParam();
  const ref::VarmaModel md = ref::random_model(o.k, o.p, o.q, 101 + o.k * 10 + o.p * 3 + o.q);
  const int count = 40;
  const std::vector<Matrix> psi = tk::ma_weights(to_model(md), count);
  const ref::Blocks lam = ref::ma_representation(md, count);
  ASSERT_EQ(psi.size(), std::size_t(count));
  for (int j = 0; j < count; ++j)
    for (int c = 1; c <= o.k; ++c)
      for (int r = 1; r <= o.k; ++r)
        EXPECT_NEAR(psi[j](r - 1, c - 1), double(lam(j, r, c)), 1e-13) << "Psi_" << j;
}
INSTANTIATE_TEST_SUITE_P(Orders, MaWeights, testing::ValuesIn(kOrders), orders_name);

// A VAR(1) has Psi_j = Phi^j: plain, orthogonalized (Phi^j L, L L' = scale
// Sigma) and cumulative responses are checked against matrix powers.
TEST(ImpulseResponses, Var1ArePowersOfPhi) {
  const std::vector<std::vector<std::vector<double>>> phis = {
      {{0.7}}, {{0.5, 0.2}, {-0.3, 0.4}}, {{0.2, 0.1, 0.0}, {0.3, -0.5, 0.2}, {0.0, 0.4, 0.6}}};
  for (const auto& rows : phis) {
    Model m;
    m.ar = {Matrix::from_rows(rows)};
    const int k = m.ar[0].rows();
    MatrixXd s = MatrixXd::Identity(k, k) + MatrixXd::Constant(k, k, 0.3);
    m.cov = Matrix(k, k);
    Eigen::Map<MatrixXd>(m.cov.data(), k, k) = s;
    m.scale = 2.5;
    const MatrixXd l = (m.scale * s).llt().matrixL();
    const int h = 12;
    const tk::ImpulseResponses plain = tk::impulse_responses(m, h);
    const tk::ImpulseResponses cum = tk::impulse_responses(m, h, true);
    ASSERT_EQ(plain.plain.size(), std::size_t(h + 1));
    MatrixXd power = MatrixXd::Identity(k, k), sum = MatrixXd::Zero(k, k);
    for (int j = 0; j <= h; ++j) {
      sum += power;
      EXPECT_LT((view(plain.plain[j]) - power).norm(), 1e-14) << "k " << k << " step " << j;
      EXPECT_LT((view(plain.orthogonalized[j]) - power * l).norm(), 1e-13) << "k " << k << " step " << j;
      EXPECT_LT((view(cum.plain[j]) - sum).norm(), 1e-13) << "k " << k << " step " << j;
      EXPECT_LT((view(cum.orthogonalized[j]) - sum * l).norm(), 1e-13) << "k " << k << " step " << j;
      power = power * view(m.ar[0]);
    }
  }
}

// Forecasts against Gaussian conditioning: with Gamma the covariance of the
// stacked x_1..x_{n+H} from the reference's autocovariances,
//   E[x_f | x_o] = Gamma_fo Gamma_oo^-1 x_o,
//   Var[x_f | x_o] = Gamma_ff - Gamma_fo Gamma_oo^-1 Gamma_of.
// The means must agree to rounding.  The variance from the moving-average
// form leaves out the uncertainty of the pre-sample innovations, which decays
// geometrically with n: the comparison of the standard errors allows for it.
struct Conditional {
  Eigen::VectorXd mean;  // E[x_f | x_o], the k entries of each future time in turn
  MatrixXd var;          // Var[x_f | x_o]
  double unit;           // the largest standard deviation of the process
};
Conditional conditional(const ref::VarmaModel& md, double scale, const std::vector<double>& mu, const Matrix& data,
                        int horizon) {
  const int k = md.k, n = data.cols(), total = n + horizon;
  const ref::Blocks lam = ref::ma_representation(md, ref::kTerms);
  const ref::Blocks g = ref::autocovariances(md, lam, total);
  MatrixXd gamma(total * k, total * k);  // scale * Cov(x_s, x_t)
  for (int s = 0; s < total; ++s)
    for (int t = s; t < total; ++t)
      for (int r = 1; r <= k; ++r)
        for (int c = 1; c <= k; ++c) {
          const double v = scale * double(g(t - s, r, c));  // Cov(x_{s,r}, x_{t,c})
          gamma(s * k + r - 1, t * k + c - 1) = v;
          gamma(t * k + c - 1, s * k + r - 1) = v;
        }
  Eigen::VectorXd xo(n * k);
  for (int t = 0; t < n; ++t)
    for (int r = 0; r < k; ++r) xo(t * k + r) = data(r, t) - mu[r];
  const Eigen::LDLT<MatrixXd> oo(gamma.topLeftCorner(n * k, n * k));
  const MatrixXd fo = gamma.bottomLeftCorner(horizon * k, n * k);
  Conditional c;
  c.mean = fo * oo.solve(xo);
  c.var = gamma.bottomRightCorner(horizon * k, horizon * k) - fo * oo.solve(fo.transpose());
  c.unit = std::sqrt(scale * gamma.diagonal().maxCoeff());
  return c;
}

struct ForecastCase {
  std::string name;
  ref::VarmaModel md;
  int n;  // long enough that the pre-sample innovations are forgotten to 1e-6 in the standard errors
};
std::vector<ForecastCase> forecast_cases() {
  std::vector<ForecastCase> v;
  for (const Orders& o : kOrders)
    v.push_back({orders_name({o, 0}), ref::random_model(o.k, o.p, o.q, 7 + o.k * 10 + o.p * 3 + o.q), 80});
  // MA(2) with roots of modulus 1/0.95 at angle +-0.1: invertible, but its
  // inverse weights grow for a while, so the export's divergence test
  // rejects it (fault 12); the toolkit judges by the eigenvalues.
  ref::VarmaModel ma2;
  ma2.q = 2;
  ma2.ma = {2 * 0.95 * std::cos(0.1), -0.95 * 0.95};
  ma2.cov = {1.0};
  v.push_back({"ma2_rejected_by_divergence_test", ma2, 400});
  return v;
}
class Forecasts : public testing::TestWithParam<ForecastCase> {};
TEST_P(Forecasts, MatchGaussianConditioning) {
  const ref::VarmaModel& md = GetParam().md;
  const int k = md.k, n = GetParam().n, horizon = 6;
  const double scale = 3.0;
  Model m = to_model(md, scale);
  m.mean.assign(k, 0.0);
  for (int r = 0; r < k; ++r) m.mean[r] = 10.0 * (r + 1) - 4.0;
  m.psi_tol = 1e-13;
  std::vector<double> x = test_support::simulate(k, md.p, md.q, n, md.ar, md.ma, md.cov, 4242 + k);
  Matrix data(k, n);
  for (int t = 0; t < n; ++t)
    for (int r = 0; r < k; ++r) data(r, t) = std::sqrt(scale) * x[r + t * k] + m.mean[r];
  if (GetParam().name.rfind("ma2", 0) == 0) {
    ASSERT_EQ(dederir::try_evaluate(m, data).fault, 12);
  }

  const Conditional cond = conditional(md, scale, m.mean, data, horizon);
  const Eigen::VectorXd& mean_ref = cond.mean;
  const MatrixXd& var_ref = cond.var;

  const tk::Forecast f = tk::forecast(m, data, horizon, 0.9);
  const double unit = cond.unit;
  for (int h = 0; h < horizon; ++h)
    for (int r = 0; r < k; ++r) {
      EXPECT_NEAR(f.mean(r, h), mean_ref(h * k + r) + m.mean[r], 1e-9 * unit) << "step " << h + 1 << " series " << r;
      const double se_ref = std::sqrt(var_ref(h * k + r, h * k + r));
      EXPECT_NEAR(f.se(r, h), se_ref, 1e-6 * se_ref) << "step " << h + 1 << " series " << r;
      EXPECT_NEAR(f.upper(r, h) - f.mean(r, h), 1.6448536269514722 * f.se(r, h), 1e-12 * unit);
      EXPECT_NEAR(f.mean(r, h) - f.lower(r, h), 1.6448536269514722 * f.se(r, h), 1e-12 * unit);
    }
}
INSTANTIATE_TEST_SUITE_P(Models, Forecasts, testing::ValuesIn(forecast_cases()),
                         [](const testing::TestParamInfo<ForecastCase>& info) { return info.param.name; });

// Forecasts of an integrated model with regressors in the original units,
// against Gaussian conditioning of the differences: with u_j = Delta z_{n+j}
// (z = y - Beta x) and its conditional mean and variance as above, each
// future y_{n+h} = a_h + sum_j c_{h,j} u_j + Beta x_{n+h}, where a_h and
// c_{h,j} are written out for each differencing (not computed by the
// recursion under test):
//   d = 1:          a_h = z_n,                          c_{h,j} = 1 (j <= h);
//   d = 2:          a_h = z_n + h (z_n - z_{n-1}),      c_{h,j} = h - j + 1;
//   D = 1, s:       a_h = z_{n-s+1+((h-1) mod s)},      c_{h,j} = [s divides h - j].
// The standard errors must agree with sqrt(c_h' Var c_h) as the stationary
// ones do; the intervals at the level asked.
struct IntegratedCase {
  std::string name;
  dederir::Differencing diff;
  int k, p, q, r;
};
TEST(IntegratedForecasts, WithRegressorsMatchConditioningOfTheDifferences) {
  const IntegratedCase cases[] = {{"d1_arma11", {1, 0, 0}, 1, 1, 1, 0},
                                  {"d1_ar1_drift_two_regressors", {1, 0, 0}, 1, 1, 0, 2},
                                  {"d2_ma1", {2, 0, 0}, 1, 0, 1, 1},
                                  {"D1_s4_ar1", {0, 1, 4}, 1, 1, 0, 0},
                                  {"D1_s3_k2_var1_regressor", {0, 1, 3}, 2, 1, 0, 1},
                                  {"d1_k2_vma1", {1, 0, 0}, 2, 0, 1, 0},
                                  {"d0_k2_regressor", {0, 0, 0}, 2, 1, 0, 1}};
  for (const IntegratedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int k = c.k, m = c.diff.order(), n_diff = 120, n = n_diff + m, horizon = 9;
    const ref::VarmaModel md = ref::random_model(k, c.p, c.q, 91 + k * 10 + c.p * 3 + c.q);
    const double scale = 2.0;
    Model model = to_model(md, scale);
    model.psi_tol = 1e-13;
    model.mean.assign(k, 0.0);
    for (int i = 0; i < k; ++i) model.mean[i] = 0.3 * (i + 1);
    // The differences u, then z by integration from integer start values,
    // and y = z + Beta x.
    const std::vector<double> u = test_support::simulate(k, c.p, c.q, n_diff, md.ar, md.ma, md.cov, 777 + m);
    Matrix z(k, n), x(c.r, n + horizon), beta(k, c.r), x_future(c.r, horizon);
    const std::vector<double> delta = dederir::differencing_weights(c.diff);
    for (int t = 0; t < n; ++t)
      for (int i = 0; i < k; ++i) {
        if (t < m) {
          z(i, t) = 5.0 + (t * 7 + i) % 5;
          continue;
        }
        double s = std::sqrt(scale) * u[(t - m) * k + i] + model.mean[i];
        for (int j = 1; j <= m; ++j) s += delta[j - 1] * z(i, t - j);
        z(i, t) = s;
      }
    for (int t = 0; t < n + horizon; ++t)
      for (int j = 0; j < c.r; ++j) x(j, t) = j == 0 ? 1.0 + 0.1 * t : std::cos(0.5 * t);
    Matrix y(k, n), x_obs(c.r, n);
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < c.r; ++j) beta(i, j) = 1.5 - 0.5 * i + j;
    for (int t = 0; t < n; ++t)
      for (int i = 0; i < k; ++i) {
        double s = z(i, t);
        for (int j = 0; j < c.r; ++j) s += beta(i, j) * x(j, t);
        y(i, t) = s;
      }
    for (int t = 0; t < n; ++t)
      for (int j = 0; j < c.r; ++j) x_obs(j, t) = x(j, t);
    for (int h = 0; h < horizon; ++h)
      for (int j = 0; j < c.r; ++j) x_future(j, h) = x(j, n + h);

    Matrix du(k, n_diff);
    for (int t = 0; t < n_diff; ++t)
      for (int i = 0; i < k; ++i) du(i, t) = std::sqrt(scale) * u[t * k + i] + model.mean[i];
    const Conditional cond = conditional(md, scale, model.mean, du, horizon);
    auto weight = [&](int h, int j) -> double {  // c_{h,j}, 1-based steps
      if (j > h) return 0.0;
      if (c.diff.d == 1) return 1.0;
      if (c.diff.d == 2) return h - j + 1.0;
      if (c.diff.D == 1) return (h - j) % c.diff.period == 0 ? 1.0 : 0.0;
      return j == h ? 1.0 : 0.0;
    };
    auto start = [&](int i, int h) -> double {  // a_h
      if (c.diff.d == 1) return z(i, n - 1);
      if (c.diff.d == 2) return z(i, n - 1) + h * (z(i, n - 1) - z(i, n - 2));
      if (c.diff.D == 1) return z(i, n - c.diff.period + (h - 1) % c.diff.period);
      return 0.0;
    };
    const tk::Forecast f = tk::forecast(model, y, horizon, 0.8, c.diff, beta, x_obs, x_future);
    for (int h = 1; h <= horizon; ++h)
      for (int i = 0; i < k; ++i) {
        double mean = start(i, h), var = 0.0;
        for (int j = 1; j <= h; ++j) mean += weight(h, j) * (cond.mean((j - 1) * k + i) + model.mean[i]);
        for (int j = 1; j <= h; ++j)
          for (int l = 1; l <= h; ++l) var += weight(h, j) * weight(h, l) * cond.var((j - 1) * k + i, (l - 1) * k + i);
        for (int j = 0; j < c.r; ++j) mean += beta(i, j) * x_future(j, h - 1);
        EXPECT_NEAR(f.mean(i, h - 1), mean, 1e-9 * (std::fabs(mean) + cond.unit)) << "step " << h << " series " << i;
        EXPECT_NEAR(f.se(i, h - 1), std::sqrt(var), 1e-6 * std::sqrt(var)) << "step " << h << " series " << i;
        EXPECT_NEAR(f.upper(i, h - 1) - f.mean(i, h - 1), 1.2815515655446004 * f.se(i, h - 1), 1e-9 * cond.unit);
      }
    if (c.r > 0) {
      Matrix short_future(c.r, horizon - 1);
      EXPECT_THROW(tk::forecast(model, y, horizon, 0.8, c.diff, beta, x_obs, short_future), dederir::ShapeError);
    }
  }
}

// Forecasts from a fit with regressors refuse regressors that do not match
// it, in words that name the argument; those of the fit itself give, at a
// d = 1 fit with drift, the integrated forecast of its estimate.
TEST(IntegratedForecasts, FromAFitWithRegressors) {
  const int n = 120, h = 6;
  const std::vector<double> e = test_support::white_noise(1, n + h, 21);
  Matrix x(1, n + h), y(1, n);
  double level = 0.0;
  for (int t = 0; t < n + h; ++t) x(0, t) = 3.0 * std::sin(0.9 * t) + 0.01 * t;
  for (int t = 0; t < n; ++t) {
    level += 0.1 + e[t];
    y(0, t) = level + 2.0 * x(0, t);
  }
  Matrix x_obs(1, n), x_future(1, h);
  for (int t = 0; t < n; ++t) x_obs(0, t) = x(0, t);
  for (int t = 0; t < h; ++t) x_future(0, t) = x(0, n + t);
  dederir::fit::Options opt;
  opt.d = 1;
  opt.drift = true;
  opt.exog = x_obs;
  const dederir::fit::Result fit = dederir::fit::fit_varma(y.data(), 1, n, 1, 0, opt);
  ASSERT_EQ(fit.r, 1);
  EXPECT_NEAR(fit.beta[0], 2.0, 4.0 * fit.beta_se[0]);
  const tk::Forecast f = tk::forecast(fit, y, h, 0.95, x_obs, x_future);
  Matrix beta(1, 1, fit.beta[0]);
  const tk::Forecast g =
      tk::forecast(fit.model, y, h, 0.95, dederir::Differencing{1, 0, 0}, beta, x_obs, x_future);
  EXPECT_EQ(f.mean.values(), g.mean.values());
  EXPECT_EQ(f.se.values(), g.se.values());
  struct Bad {
    const char* name;
    Matrix exog, future;
    const char* words;
  };
  const Bad bad[] = {
      {"future shorter than the horizon", x_obs, Matrix(1, h - 1), "exog_future has 5 rows, fewer than the horizon 6"},
      {"no future regressors", x_obs, Matrix(), "exog_future must give their values"},
      {"exog shorter than the data", Matrix(1, n - 1), x_future, "exog has 119 rows, the data 120 observations"},
      {"two regressors for one", Matrix(2, n), Matrix(2, h), "exog has 2 columns, the model 1 regressors"},
  };
  for (const Bad& b : bad) {
    try {
      tk::forecast(fit, y, h, 0.95, b.exog, b.future);
      ADD_FAILURE() << b.name << ": no error";
    } catch (const dederir::ShapeError& err) {
      EXPECT_NE(std::string(err.what()).find(b.words), std::string::npos) << b.name << ": " << err.what();
    }
  }
}

// The residuals of a regression with integrated seasonal ARMA errors,
// (1 - phi B) (1 - B)(1 - B^4) (y_t - beta x_t) = (1 - theta B)(1 - S B^4) a_t,
// at a fit's estimate: every column after the first m = 5 is E[a_t | w] of
// the differences w_t = Delta (y_t - beta x_t) from the full covariance of
// w (the brute-force reference, with the long-lag MA written out by hand),
// the first five are NaN; the check's Ljung-Box statistic is that of those
// n - m residuals (by hand, about their mean) with dof lags - 3 (phi, theta
// and S free; beta uses none).  A missing y_t makes NaN the residuals of the
// differences it enters, t, t + 1, t + 4 and t + 5.
TEST(ModelClassResiduals, MatchConditioningOfTheDifferences) {
  const int n = 64, m = 5, lags = 8;
  const std::vector<double> e = test_support::white_noise(1, n, 33);
  Matrix x(1, n), y(1, n);
  std::vector<double> a(n), w(n), z(n);
  for (int t = 0; t < n; ++t) x(0, t) = std::sin(0.7 * t) + 0.05 * t;
  // w_t = 0.5 w_{t-1} + a_t - 0.3 a_{t-1} - 0.6 a_{t-4} + 0.18 a_{t-5}, then
  // z_t = w_t + z_{t-1} + z_{t-4} - z_{t-5} from arbitrary starts.
  for (int t = 0; t < n; ++t) {
    a[t] = e[t];
    double s = a[t] + (t >= 1 ? 0.5 * w[t - 1] - 0.3 * a[t - 1] : 0.0) + (t >= 4 ? -0.6 * a[t - 4] : 0.0) +
               (t >= 5 ? 0.18 * a[t - 5] : 0.0);
    w[t] = s;
    z[t] = t < m ? 3.0 + t % 3 : w[t] + z[t - 1] + z[t - 4] - z[t - 5];
    y(0, t) = z[t] + 2.0 * x(0, t);
  }
  dederir::fit::Options opt;
  opt.seasonal = {0, 1, 1, 4};
  opt.d = 1;
  opt.exog = x;
  const dederir::fit::Result fit = dederir::fit::fit_varma(y.data(), 1, n, 1, 1, opt);
  ASSERT_NE(fit.model.k(), 0) << fit.status_text;
  const double phi = fit.ar[0], theta = fit.ma[0], big_s = fit.sma[0], beta = fit.beta[0];

  ref::VarmaModel md;
  md.k = 1;
  md.p = 1;
  md.q = 5;
  md.ar = {phi};
  md.ma = {theta, 0.0, 0.0, big_s, -theta * big_s};
  md.cov = {1.0};
  const int nd = n - m;
  std::vector<double> dw(nd);
  auto err = [&](int t) { return y(0, t) - beta * x(0, t); };
  for (int t = m; t < n; ++t) dw[t - m] = err(t) - err(t - 1) - err(t - 4) + err(t - 5);
  const ref::Blocks lam = ref::ma_representation(md, ref::kTerms);
  const ref::Exact ex = ref::brute_force(md, lam, ref::autocovariances(md, lam, nd - 1), dw, nd);
  ASSERT_TRUE(ex.ok);

  const Matrix r = tk::residuals(fit, y, x);
  ASSERT_EQ(r.cols(), n);
  for (int t = 0; t < m; ++t) EXPECT_TRUE(std::isnan(r(0, t))) << "column " << t;
  for (int t = m; t < n; ++t) EXPECT_NEAR(r(0, t), double(ex.resid[t - m]), 1e-9) << "column " << t;

  const tk::Diagnostics d = tk::check(fit, y, x, lags);
  EXPECT_EQ(d.portmanteau.dof, lags - 3);
  EXPECT_EQ(d.ljung_box.dof, lags - 3);
  double mean = 0.0, c0 = 0.0, q = 0.0;
  for (int t = 0; t < nd; ++t) mean += double(ex.resid[t]) / nd;
  for (int t = 0; t < nd; ++t) c0 += (double(ex.resid[t]) - mean) * (double(ex.resid[t]) - mean);
  for (int l = 1; l <= lags; ++l) {
    double cl = 0.0;
    for (int t = l; t < nd; ++t) cl += (double(ex.resid[t]) - mean) * (double(ex.resid[t - l]) - mean);
    q += (cl / c0) * (cl / c0) / (nd - l);
  }
  q *= nd * (nd + 2.0);
  EXPECT_NEAR(d.ljung_box.statistic[0], q, 1e-8 * q);
  EXPECT_EQ(d.residuals.values().size(), r.values().size());

  Matrix gappy = y;
  gappy(0, 20) = std::numeric_limits<double>::quiet_NaN();
  const Matrix g = tk::residuals(fit, gappy, x);
  for (int t = m; t < n; ++t)
    EXPECT_EQ(std::isnan(g(0, t)), t == 20 || t == 21 || t == 24 || t == 25) << "column " << t;
  const tk::Diagnostics dg = tk::check(fit, gappy, x, lags);
  EXPECT_TRUE(std::isfinite(dg.portmanteau.hosking));

  struct Bad {
    const char* name;
    Matrix exog;
    const char* words;
  };
  const Bad bad[] = {
      {"no regressors", Matrix(), "the fit has 1 regressors: exog must give their values"},
      {"exog shorter than the data", Matrix(1, n - 1), "exog has 63 rows, the data 64 observations"},
      {"two regressors for one", Matrix(2, n), "exog has 2 columns, the model 1 regressors"},
      {"a missing regressor", Matrix(1, n, std::numeric_limits<double>::quiet_NaN()), "regressors may not be missing"},
  };
  for (const Bad& b : bad) {
    try {
      tk::check(fit, y, b.exog);
      ADD_FAILURE() << b.name << ": no error";
    } catch (const dederir::ShapeError& err) {
      EXPECT_NE(std::string(err.what()).find(b.words), std::string::npos) << b.name << ": " << err.what();
    } catch (const dederir::InvalidInput& err) {
      EXPECT_NE(std::string(err.what()).find(b.words), std::string::npos) << b.name << ": " << err.what();
    }
  }
}

// Over simulated white noise the p-values of both portmanteau statistics and
// of Ljung-Box are close to uniform: their mean near 1/2 and about a tenth
// below 0.1.  A degree-of-freedom count off by k^2 (or by one for Ljung-Box)
// moves the mean by more than the tolerance.
TEST(Whiteness, PValuesUniformOnWhiteNoise) {
  Model noise;
  noise.ar = {Matrix(2, 2)};  // Phi_1 = 0
  noise.cov = Matrix::from_rows({{1.0, 0.4}, {0.4, 2.0}});
  const int reps = 600, n = 300, lags = 6;
  std::vector<std::vector<double>> pv(3);
  for (int rep = 0; rep < reps; ++rep) {
    const Matrix e = tk::simulate(noise, n, 1000 + rep);
    const tk::Portmanteau q = tk::portmanteau(e, lags, 0);
    EXPECT_EQ(q.dof, 4 * lags);
    pv[0].push_back(q.hosking_p);
    pv[1].push_back(q.li_mcleod_p);
    pv[2].push_back(tk::ljung_box(e, lags, 0).p_value[1]);
  }
  const char* names[] = {"Hosking", "Li-McLeod", "Ljung-Box"};
  for (int s = 0; s < 3; ++s) {
    double mean = 0.0, below = 0.0;
    for (double v : pv[s]) {
      mean += v / reps;
      below += (v < 0.1) / double(reps);
    }
    EXPECT_NEAR(mean, 0.5, 0.04) << names[s];   // sd of the mean 0.289 / sqrt(600) = 0.012
    EXPECT_NEAR(below, 0.1, 0.04) << names[s];  // sd 0.012
  }
}

// The same on the residuals of fitted VAR(1) models: the fit uses up
// k^2 p degrees of freedom, so with m = 6 lags the statistic is near a
// chi-square with k^2 (m - 1) = 20, and p-values from k^2 m = 24 would have
// a mean near 0.65.
TEST(Whiteness, PValuesUniformOnFittedVarResiduals) {
  Model var1;
  var1.ar = {Matrix::from_rows({{0.5, 0.2}, {-0.1, 0.4}})};
  var1.cov = Matrix::from_rows({{1.0, 0.3}, {0.3, 1.5}});
  dederir::fit::Options opt;
  opt.mean = false;
  opt.starts = 1;
  opt.standard_errors = false;
  const int reps = 300, n = 400, lags = 6;
  double mean_p = 0.0;
  for (int rep = 0; rep < reps; ++rep) {
    const Matrix w = tk::simulate(var1, n, 5000 + rep);
    const dederir::fit::Result f = dederir::fit::fit_varma(w.data(), 2, n, 1, 0, opt);
    ASSERT_NE(f.status, dederir::fit::Status::failed);
    Model fitted;
    fitted.ar = {Matrix(2, 2)};
    std::copy(f.ar.begin(), f.ar.end(), fitted.ar[0].data());
    fitted.cov = Matrix(2, 2);
    std::copy(f.cov_scaled.begin(), f.cov_scaled.end(), fitted.cov.data());
    fitted.scale = f.scale;
    const tk::Diagnostics d = tk::check(fitted, w, lags);
    EXPECT_EQ(d.portmanteau.dof, 4 * (lags - 1));
    mean_p += d.portmanteau.hosking_p / reps;
  }
  EXPECT_NEAR(mean_p, 0.5, 0.05);  // sd of the mean 0.289 / sqrt(300) = 0.017
}

// The statistics of a known small case, by hand: for k = 1, e = (1, -1, 1, -1)
// C_0 = 1, C_1 = -3/4, C_2 = 2/4; Hosking with m = 2: 16 (9/16 / 3 + 4/16 / 2) = 5;
// Li-McLeod: 4 (9/16 + 4/16) + 3 / 4 = 4; the lag-1 correlation is -3/4.
TEST(Whiteness, HandComputedCase) {
  const Matrix e = Matrix::from_rows({{1.0, -1.0, 1.0, -1.0}});
  const tk::Portmanteau q = tk::portmanteau(e, 2, 1);
  EXPECT_DOUBLE_EQ(q.hosking, 5.0);
  EXPECT_DOUBLE_EQ(q.li_mcleod, 4.0);
  EXPECT_EQ(q.dof, 1);
  EXPECT_NEAR(q.hosking_p, std::erfc(std::sqrt(5.0 / 2.0)), 1e-14);  // chi2_1 tail
  const tk::CrossCorrelations r = tk::cross_correlations(e, 2, 0.95);
  EXPECT_DOUBLE_EQ(r.r[1](0, 0), -0.75);
  EXPECT_NEAR(r.band, 1.959963984540054 / 2.0, 1e-14);
}

// Cross-correlations: R_l(i, j) pairs series i at time t with series j at
// t - l.  A series that is another one delayed by two steps shows R_2(1, 0) = 1.
TEST(Whiteness, CrossCorrelationDirection) {
  Model noise;
  noise.ma = {Matrix(1, 1)};
  noise.cov = Matrix::from_rows({{1.0}});
  const int n = 400;
  const Matrix z = tk::simulate(noise, n + 2, 5);
  Matrix e(2, n);  // e_{0,t} = z_t = e_{1,t-2}
  for (int t = 0; t < n; ++t) {
    e(0, t) = z(0, t);
    e(1, t) = z(0, t + 2);
  }
  const tk::CrossCorrelations r = tk::cross_correlations(e, 3);
  EXPECT_GT(r.r[2](0, 1), 0.98);
  EXPECT_LT(std::fabs(r.r[2](1, 0)), 0.2);
}

// Simulation: reproducible, the mean added, and the sample autocovariances
// of a long path equal the reference's within sampling error.
TEST(Simulate, ReproducibleAndMatchesAutocovariances) {
  const ref::VarmaModel md = ref::random_model(2, 1, 1, 77);
  Model m = to_model(md, 2.0);
  m.mean = {5.0, -1.0};
  const Matrix a = tk::simulate(m, 50, 9), b = tk::simulate(m, 50, 9), c = tk::simulate(m, 50, 10);
  EXPECT_EQ(a.values(), b.values());
  EXPECT_NE(a.values(), c.values());

  const int n = 200000;
  const Matrix w = tk::simulate(m, n, 12345);
  const ref::Blocks g = ref::autocovariances(md, ref::ma_representation(md, ref::kTerms), 2);
  for (int r = 0; r < 2; ++r) {
    double mean = 0.0;
    for (int t = 0; t < n; ++t) mean += w(r, t) / n;
    const double sd = std::sqrt(2.0 * double(g(0, r + 1, r + 1)));
    EXPECT_NEAR(mean, m.mean[r], 20.0 * sd / std::sqrt(double(n))) << "series " << r;
  }
  for (int lag = 0; lag <= 2; ++lag)
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c) {
        double s = 0.0;
        for (int t = lag; t < n; ++t) s += (w(r, t - lag) - m.mean[r]) * (w(c, t) - m.mean[c]);
        const double want = 2.0 * double(g(lag, r + 1, c + 1));
        const double unit = 2.0 * std::sqrt(double(g(0, r + 1, r + 1) * g(0, c + 1, c + 1)));
        EXPECT_NEAR(s / n, want, 0.03 * unit) << "lag " << lag << " (" << r << "," << c << ")";
      }
}

// Order selection on long simulated series of identified models: BIC (and
// HQ) find the true orders; the result does not depend on the thread count.
TEST(SelectOrders, RecoversTrueOrders) {
  struct Case {
    const char* name;
    Model model;
    int max_p, max_q, p, q;
  };
  std::vector<Case> cases;
  {
    Model m;
    m.ar = {Matrix::from_rows({{1.0}}), Matrix::from_rows({{-0.5}})};
    m.cov = Matrix::from_rows({{1.0}});
    cases.push_back({"AR(2)", m, 3, 2, 2, 0});
  }
  {
    Model m;
    m.ar = {Matrix::from_rows({{0.7}})};
    m.ma = {Matrix::from_rows({{-0.6}})};
    m.cov = Matrix::from_rows({{1.0}});
    cases.push_back({"ARMA(1,1)", m, 2, 2, 1, 1});
  }
  {
    Model m;
    m.ar = {Matrix::from_rows({{0.5, 0.3}, {-0.2, 0.4}})};
    m.cov = Matrix::from_rows({{1.0, 0.3}, {0.3, 1.0}});
    cases.push_back({"VAR(1)", m, 2, 1, 1, 0});
  }
  for (const Case& c : cases) {
    const Matrix data = tk::simulate(c.model, 2000, 31);
    const tk::Selection s = tk::select_orders(data, c.max_p, c.max_q);
    ASSERT_EQ(s.candidates.size(), std::size_t((c.max_p + 1) * (c.max_q + 1) - 1)) << c.name;
    ASSERT_GE(s.best_bic, 0) << c.name;
    EXPECT_EQ(s.candidates[s.best_bic].p, c.p) << c.name;
    EXPECT_EQ(s.candidates[s.best_bic].q, c.q) << c.name;
    EXPECT_EQ(s.candidates[s.best_hq].p, c.p) << c.name;
    EXPECT_EQ(s.candidates[s.best_hq].q, c.q) << c.name;
    const tk::Candidate& best = s.candidates[s.best_aic];
    EXPECT_DOUBLE_EQ(best.aic, -2.0 * best.fit.loglik + 2.0 * best.fit.n_params);
    if (std::string(c.name) == "VAR(1)") {
      const tk::Selection one = tk::select_orders(data, c.max_p, c.max_q, {}, 1);
      for (std::size_t i = 0; i < s.candidates.size(); ++i)
        EXPECT_EQ(one.candidates[i].fit.loglik, s.candidates[i].fit.loglik) << i;
    }
  }
}

// On VAR(1) data a VARMA(2, 1) whose MA root sits on the unit circle
// (status boundary) often has the lowest AIC; ranked plainly (close = 0) it
// is chosen in some of these eight series, by default never while an
// identified candidate exists, and every candidate not identified is marked.
TEST(SelectOrders, NotIdentifiedNotChosen) {
  Model m;
  m.ar = {Matrix::from_rows({{0.5, 0.3}, {-0.2, 0.4}})};
  m.cov = Matrix::from_rows({{1.0, 0.3}, {0.3, 1.0}});
  int plain_picks_boundary = 0;
  for (int seed = 1; seed <= 8; ++seed) {
    const Matrix data = tk::simulate(m, 150, seed);
    const tk::Selection plain = tk::select_orders(data, 2, 1, {}, 0, 0.0);
    const tk::Selection s = tk::select_orders(data, 2, 1);
    bool any_identified = false;
    for (const tk::Candidate& c : s.candidates) {
      EXPECT_EQ(c.identified, c.fit.status == dederir::fit::Status::converged);
      any_identified = any_identified || c.identified;
    }
    ASSERT_TRUE(any_identified);
    for (int best : {s.best_aic, s.best_bic, s.best_hq}) {
      ASSERT_GE(best, 0);
      EXPECT_TRUE(s.candidates[best].identified) << "seed " << seed;
    }
    plain_picks_boundary += plain.candidates[plain.best_aic].identified ? 0 : 1;
  }
  EXPECT_GT(plain_picks_boundary, 0);  // the case this test is about
}

// A time limit on the whole selection: the candidates fitted by then come
// back, each a fit of its own (p, q) in the grid's order, with the best of
// them marked and the selection flagged as cut short; without the limit the
// same grid is complete.  24 VARMA fits of k = 2 take far longer than 20 ms.
TEST(SelectOrders, TimeLimitReturnsThePartialGridFlagged) {
  Model m;
  m.ar = {Matrix::from_rows({{0.5, 0.3}, {-0.2, 0.4}})};
  m.ma = {Matrix::from_rows({{0.3, 0.0}, {0.1, -0.2}})};
  m.cov = Matrix::from_rows({{1.0, 0.3}, {0.3, 1.0}});
  const Matrix data = tk::simulate(m, 400, 7);
  dederir::fit::Options limited;
  limited.max_seconds = 0.02;
  const tk::Selection s = tk::select_orders(data, 4, 4, limited, 2);
  EXPECT_EQ(s.grid_size, 24);
  EXPECT_FALSE(s.complete);
  EXPECT_STREQ(s.status(), "time_limit");
  ASSERT_LT(s.candidates.size(), 24u);
  int last = -1;
  for (const tk::Candidate& c : s.candidates) {
    EXPECT_GT(c.p * 5 + c.q, last) << "candidates in the grid's order, each once";
    last = c.p * 5 + c.q;
    EXPECT_EQ(c.fit.p, c.p);
    EXPECT_EQ(c.fit.q, c.q);
  }
  for (int best : {s.best_aic, s.best_bic, s.best_hq}) EXPECT_LT(best, static_cast<int>(s.candidates.size()));

  const tk::Selection whole = tk::select_orders(data, 1, 1, {}, 2);
  EXPECT_TRUE(whole.complete);
  EXPECT_STREQ(whole.status(), "complete");
  EXPECT_EQ(whole.candidates.size(), 3u);
  EXPECT_EQ(whole.grid_size, 3);
}

// Bad input: each call throws the documented error.
TEST(BadInput, Table) {
  Model m;
  m.ar = {Matrix::from_rows({{0.5}})};
  m.ma = {Matrix::from_rows({{0.3}}), Matrix::from_rows({{0.1}})};
  m.cov = Matrix::from_rows({{1.0}});
  Model bad_cov = m;
  bad_cov.cov = Matrix::from_rows({{-1.0}});
  Model noninvertible = m;
  noninvertible.ma = {Matrix::from_rows({{1.5}})};
  Model explosive = m;
  explosive.ar = {Matrix::from_rows({{1.01}})};
  const Matrix data = Matrix::from_rows({{0.1, -0.2, 0.3, 0.0, 0.5}});
  const Matrix one_obs = Matrix::from_rows({{0.1}});
  struct Case {
    const char* name;
    std::function<void()> call;
    bool fault;  // FaultError rather than InvalidInput
  };
  const Case cases[] = {
      {"forecast horizon 0", [&] { tk::forecast(m, data, 0); }, false},
      {"forecast level 1", [&] { tk::forecast(m, data, 3, 1.0); }, false},
      {"forecast level NaN", [&] { tk::forecast(m, data, 3, std::nan("")); }, false},
      {"forecast fewer observations than q", [&] { tk::forecast(m, one_obs, 3); }, false},
      {"forecast data of another k", [&] { tk::forecast(m, Matrix(2, 5), 3); }, false},
      {"forecast negative Sigma", [&] { tk::forecast(bad_cov, data, 3); }, false},
      {"forecast non-invertible", [&] { tk::forecast(noninvertible, data, 3); }, true},
      {"forecast Inf data", [&] { tk::forecast(m, Matrix::from_rows({{0.1, INFINITY, 0.3}}), 3); }, false},
      {"forecast data all missing", [&] { tk::forecast(m, Matrix::from_rows({{NAN, NAN, NAN}}), 3); }, false},
      {"check lags = n", [&] { tk::check(m, data, 5); }, false},
      {"check negative lags", [&] { tk::check(m, data, -1); }, false},
      {"irf negative horizon", [&] { tk::impulse_responses(m, -1); }, false},
      {"irf negative Sigma", [&] { tk::impulse_responses(bad_cov, 3); }, false},
      {"simulate n = 0", [&] { tk::simulate(m, 0, 1); }, false},
      {"simulate explosive", [&] { tk::simulate(explosive, 10, 1); }, false},
      {"select both orders 0", [&] { tk::select_orders(data, 0, 0); }, false},
      {"select NaN data", [&] { tk::select_orders(Matrix::from_rows({{0.1, NAN, 0.3}}), 1, 0); }, false},
      {"select negative close", [&] { tk::select_orders(data, 1, 0, {}, 0, -1.0); }, false},
      {"select max_seconds NaN", [&] { dederir::fit::Options o; o.max_seconds = NAN; tk::select_orders(data, 1, 0, o); }, false},
      {"select max_seconds inf", [&] { dederir::fit::Options o; o.max_seconds = INFINITY; tk::select_orders(data, 1, 0, o); }, false},
  };
  for (const Case& c : cases) {
    if (c.fault)
      EXPECT_THROW(c.call(), dederir::FaultError) << c.name;
    else
      EXPECT_THROW(c.call(), dederir::InvalidInput) << c.name;
  }
}

}  // namespace
