// Fits of data with missing values (NaN): the fitter maximizes the exact
// likelihood of the observed values.  Checked independently of the
// gradient: at the reported estimate the central differences of the gap
// path's log-likelihood vanish along every reported coordinate (relative to
// the data's size), the estimate beats the true model, and the reported
// loglik is the evaluation's at the estimate.  The peers' maxima on the same
// gappy data are compared in fit/tests/test_fit_python.py.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dederir/fit.hpp"
#include "dederir/likelihood.hpp"
#include "support/simulated_data.hpp"

namespace {

using dederir::Matrix;
using dederir::Model;

struct Case {
  const char* name;
  int k, p, q;
  std::vector<double> ar, ma, cov;
  int n;
  int every;      // every this many-th entry missing (0: none scattered)
  int stretch;    // series 1 missing for this many steps in the middle
};

Model estimate_model(const dederir::fit::Result& r) {
  Model m = test_support::model_of(r.k, r.p, r.q, r.ar, r.ma, r.cov);
  m.mean = r.mean;
  return m;
}

class FitMissing : public ::testing::TestWithParam<Case> {};

TEST_P(FitMissing, MaximizesTheLikelihoodOfTheObservedValues) {
  const Case c = GetParam();
  std::vector<double> w = test_support::simulate(c.k, c.p, c.q, c.n, c.ar, c.ma, c.cov, 4242);
  for (std::size_t e = 0; e < w.size(); ++e) w[e] += 1.0;  // a mean to estimate
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (c.every > 0)
    for (std::size_t e = 3; e < w.size(); e += c.every) w[e] = nan;
  for (int t = c.n / 2; t < c.n / 2 + c.stretch; ++t) w[static_cast<std::size_t>(t) * c.k] = nan;
  Matrix data = Matrix(c.k, c.n);
  std::copy(w.begin(), w.end(), data.data());
  ASSERT_TRUE(dederir::has_missing(data));

  const dederir::fit::Result r = dederir::fit::fit_varma(w.data(), c.k, c.n, c.p, c.q);
  ASSERT_EQ(r.status, dederir::fit::Status::converged) << r.status_text;
  Model est = estimate_model(r);
  const double ll = dederir::evaluate_observed(est, data, dederir::Residuals::conditional).loglik;
  EXPECT_NEAR(r.loglik, ll, 1e-9 * std::fabs(ll));

  Model truth = test_support::model_of(c.k, c.p, c.q, c.ar, c.ma, c.cov);
  truth.mean.assign(c.k, 1.0);
  EXPECT_GE(r.loglik, dederir::evaluate_observed(truth, data, dederir::Residuals::conditional).loglik);

  // Central differences at the estimate (h = 1e-5): a stationary point.
  std::vector<double*> coords;
  for (Matrix& a : est.ar) for (int e = 0; e < c.k * c.k; ++e) coords.push_back(&a.data()[e]);
  for (Matrix& a : est.ma) for (int e = 0; e < c.k * c.k; ++e) coords.push_back(&a.data()[e]);
  for (double& m : est.mean) coords.push_back(&m);
  for (int col = 0; col < c.k; ++col)
    for (int row = col; row < c.k; ++row) coords.push_back(&est.cov(row, col));
  for (std::size_t i = 0; i < coords.size(); ++i) {
    const double x0 = *coords[i], h = 1e-5 * std::max(1.0, std::fabs(x0));
    *coords[i] = x0 + h;
    const double up = dederir::evaluate_observed(est, data, dederir::Residuals::conditional).loglik;
    *coords[i] = x0 - h;
    const double down = dederir::evaluate_observed(est, data, dederir::Residuals::conditional).loglik;
    *coords[i] = x0;
    EXPECT_LT(std::fabs(up - down) / (2 * h), 1e-3 * std::sqrt(double(c.n) * c.k)) << "coordinate " << i;
  }
}

const Case kCases[] = {
    {"arma11_10pct", 1, 1, 1, {0.6}, {-0.3}, {1.0}, 200, 10, 0},
    {"ar2_stretch", 1, 2, 0, {0.5, 0.3}, {}, {2.0}, 150, 0, 15},
    {"var1_k2_scattered_and_stretch", 2, 1, 0, {0.5, 0.1, -0.2, 0.4}, {}, {1.0, 0.3, 0.3, 1.5}, 150, 7, 12},
    {"varma11_k2", 2, 1, 1, {0.4, 0.1, 0.0, 0.3}, {0.3, 0.0, 0.1, -0.2}, {1.0, 0.2, 0.2, 0.8}, 150, 9, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, FitMissing, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(FitMissing, TooFewObservedValuesOrAnEmptySeriesAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> w(40, 0.5);
  for (std::size_t e = 0; e < w.size(); e += 2) w[e] = std::sin(double(e));
  std::vector<double> sparse = w;
  for (std::size_t e = 0; e < 36; ++e) sparse[e] = nan;  // 4 observed values for 4 parameters (ARMA(1, 1), mean)
  try {
    dederir::fit::fit_varma(sparse.data(), 1, 40, 1, 1, {});
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "40 observations of 1 series hold 4 observed values, too few for a VARMA(1, 1): it has "
                           "4 free parameters, and the observed values must exceed that");
  }
  std::vector<double> two(80, 0.3);
  for (std::size_t e = 0; e < two.size(); e += 2) two[e + 1] = nan;  // series 2 never observed
  for (std::size_t e = 0; e < two.size(); e += 2) two[e] = std::cos(double(e));
  try {
    dederir::fit::fit_varma(two.data(), 2, 40, 1, 0, {});
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "series 2 has no observed value");
  }
}

}  // namespace
