// Missing values: the log-likelihood of the observed entries against the
// brute-force one from the full covariance restricted to the observed rows
// and columns (reference_model.hpp, long double), with its exact residuals
// and forecasts; the gradient against central differences.
//
// Tolerances: the reference is exact to long double rounding; the filter's
// rounding on these sizes (n = 30, state order up to 9) is a few hundred eps
// relative, hence 1e-10 relative for loglik, sumsq and logdet and 1e-9 of the
// data's scale for residuals and forecasts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "dederir/likelihood.hpp"
#include "support/api_model.hpp"
#include "support/reference_model.hpp"
#include "support/simulated_data.hpp"

namespace {

using dederir::Matrix;
using dederir::Model;
using dederir::Residuals;
using dederir::ScaleMode;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Gaps { random, start_and_end, whole_time_point, component_stretch, none };

struct Case {
  int k, p, q;
  Gaps gaps;
  bool mean;
  double scale;
  int n = 30;  // longer series reach the filter's steady state between gaps
};

const char* name_of(Gaps g) {
  switch (g) {
    case Gaps::random: return "random";
    case Gaps::start_and_end: return "start_end";
    case Gaps::whole_time_point: return "whole_time_point";
    case Gaps::component_stretch: return "component_stretch";
    default: return "none";
  }
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << "k" << c.k << "p" << c.p << "q" << c.q << "_" << name_of(c.gaps) << (c.mean ? "_mean" : "")
      << "_scale" << c.scale << (c.n != 30 ? "_n" + std::to_string(c.n) : std::string());
}



// observed[t * k + a]: whether entry a of time t is observed.
std::vector<bool> pattern(Gaps g, int k, int n, std::uint64_t seed) {
  std::vector<bool> obs(std::size_t(n) * k, true);
  ref::Rng rng{seed};
  switch (g) {
    case Gaps::random:
      for (std::size_t i = 0; i < obs.size(); ++i) obs[i] = rng.sym() > -0.6;  // about 20 % missing
      break;
    case Gaps::start_and_end:  // the first 3 and the last 2 time points, and one entry next to them
      for (int t = 0; t < n; ++t)
        for (int a = 0; a < k; ++a) obs[t * k + a] = t >= 3 && t < n - 2;
      obs[3 * k + k - 1] = false;
      break;
    case Gaps::whole_time_point:
      for (int a = 0; a < k; ++a) obs[14 * k + a] = obs[15 * k + a] = false;
      break;
    case Gaps::component_stretch:  // series 1 (the last for k > 1) for 10 steps
      for (int t = 8; t < 18; ++t) obs[t * k + k - 1] = false;
      break;
    case Gaps::none: break;
  }
  return obs;
}

std::vector<Case> cases() {
  std::vector<Case> v;
  const Gaps all[] = {Gaps::random, Gaps::start_and_end, Gaps::whole_time_point, Gaps::component_stretch};
  int i = 0;
  for (int k = 1; k <= 3; ++k)
    for (int p = 0; p <= 2; ++p)
      for (int q = 0; q <= 2; ++q) {
        if (p + q == 0) continue;
        for (Gaps g : all) {
          ++i;
          v.push_back({k, p, q, g, i % 2 == 0, i % 3 == 0 ? 2.5 : 1.0});
        }
      }
  // Long stretches of complete data between gaps (the filter's steady
  // state), at the start and end and a stretch of one series.
  v.push_back({1, 1, 1, Gaps::start_and_end, true, 1.0, 300});
  v.push_back({2, 1, 1, Gaps::component_stretch, true, 1.3, 200});
  v.push_back({2, 2, 0, Gaps::whole_time_point, false, 1.0, 200});
  // Complete data through the same path: the library's value.
  v.push_back({2, 1, 1, Gaps::none, true, 1.0});
  v.push_back({1, 2, 2, Gaps::none, false, 1.0});
  return v;
}

struct Fixture {
  ref::VarmaModel md;
  Model model;
  Matrix data;            // with NaN where missing, mean added
  std::vector<double> x;  // the data about the mean (missing entries as simulated)
  std::vector<bool> obs;
};

Fixture setup(const Case& c, std::uint64_t seed) {
  Fixture s;
  s.md = ref::random_model(c.k, c.p, c.q, seed);
  s.model = testapi::to_model(s.md);
  s.model.scale = c.scale;
  s.x = test_support::simulate(c.k, c.p, c.q, c.n, s.md.ar, s.md.ma, s.md.cov, seed + 1);
  s.obs = pattern(c.gaps, c.k, c.n, seed + 2);
  s.data = testapi::to_data(s.x, c.k, c.n);
  if (c.mean)
    for (int a = 0; a < c.k; ++a) s.model.mean.push_back(0.5 - a);
  for (int t = 0; t < c.n; ++t)
    for (int a = 0; a < c.k; ++a) {
      if (c.mean) s.data(a, t) += s.model.mean[a];
      if (!s.obs[t * c.k + a]) s.data(a, t) = kNaN;
    }
  return s;
}

class Missing : public ::testing::TestWithParam<Case> {};

TEST_P(Missing, MatchesTheCovarianceOfTheObservedValues) {
  const Case c = GetParam();
  const std::uint64_t seed = 1000 + 17 * c.k + 5 * c.p + c.q + 101 * static_cast<int>(c.gaps);
  const Fixture s = setup(c, seed);
  const int horizon = 3;
  const ref::Blocks lam = ref::ma_representation(s.md, ref::kTerms);
  const ref::Blocks gam = ref::autocovariances(s.md, lam, c.n + horizon);
  const ref::Observed want = ref::brute_force_observed(s.md, lam, gam, s.x, c.n, s.obs, horizon);
  ASSERT_TRUE(want.exact.ok);
  const double ll_want = static_cast<double>(ref::gaussian_loglik(want.exact, 1, int(want.count), c.scale));

  // try_evaluate takes the gap path by itself when an entry is NaN.
  for (Residuals which : {Residuals::conditional, Residuals::exact}) {
    const dederir::Result r = c.gaps == Gaps::none
                                  ? dederir::evaluate_observed(s.model, s.data, which)
                                  : dederir::try_evaluate(s.model, s.data, which, dederir::Invertibility::eigenvalues);
    ASSERT_EQ(r.fault, 0);
    EXPECT_NEAR(r.loglik, ll_want, 1e-10 * std::fabs(ll_want));
    EXPECT_NEAR(r.sumsq, double(want.exact.sumsq), 1e-10 * double(want.exact.sumsq));
    EXPECT_NEAR(r.logdet, double(want.exact.logdet), 1e-10 * (1.0 + std::fabs(double(want.exact.logdet))));
    for (int t = 0; t < c.n; ++t)
      for (int a = 0; a < c.k; ++a) {
        const double got = r.residuals(a, t);
        if (!s.obs[t * c.k + a]) {
          EXPECT_TRUE(std::isnan(got)) << "t " << t << " series " << a;
        } else if (which == Residuals::exact) {
          EXPECT_NEAR(got, double(want.exact.resid[t * c.k + a]), 1e-9) << "t " << t << " series " << a;
        } else {
          EXPECT_TRUE(std::isfinite(got));
        }
      }
    if (which == Residuals::conditional) {
      // The standardized prediction errors are the Cholesky-whitened
      // observations, so their squares add up to sumsq.
      double ss = 0.0;
      for (double v : r.residuals.values())
        if (!std::isnan(v)) ss += v * v;
      EXPECT_NEAR(ss, r.sumsq, 1e-10 * r.sumsq);
    }
  }

  // Forecasts given the observed values.
  const dederir::ObservedForecast f = dederir::forecast_observed(s.model, s.data, horizon);
  ASSERT_EQ(f.fault, 0);
  for (int h = 0; h < horizon; ++h)
    for (int a = 0; a < c.k; ++a) {
      const double mu = c.mean ? s.model.mean[a] : 0.0;
      EXPECT_NEAR(f.mean(a, h), mu + double(want.fmean[h * c.k + a]), 1e-9) << "step " << h + 1;
      for (int b = 0; b < c.k; ++b)
        EXPECT_NEAR(f.mse[h](a, b), c.scale * double(want.fmse[h * c.k * c.k + a + b * c.k]), 1e-9)
            << "step " << h + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Missing, ::testing::ValuesIn(cases()));

TEST(Missing, CompleteDataAgreeWithTheLibrary) {
  // The gap path on complete data gives the library's numbers to rounding,
  // residuals exact included (the library without truncation of the
  // inverse weights, psi_tol = 0, which the gap path never truncates).
  for (const Case c : {Case{2, 1, 1, Gaps::none, true, 1.0}, Case{3, 2, 1, Gaps::none, false, 1.7}}) {
    Fixture s = setup(c, 77);
    s.model.psi_tol = 0.0;
    const dederir::Result lib = dederir::evaluate(s.model, s.data, Residuals::exact);
    const dederir::Result gap = dederir::evaluate_observed(s.model, s.data, Residuals::exact);
    EXPECT_NEAR(gap.loglik, lib.loglik, 1e-10 * std::fabs(lib.loglik));
    for (std::size_t i = 0; i < lib.residuals.values().size(); ++i)
      EXPECT_NEAR(gap.residuals.values()[i], lib.residuals.values()[i], 1e-9);
  }
}

TEST(Missing, Faults) {
  Model m = testapi::scalar_model({1.0}, {}, 1.0);  // a unit root
  Matrix d(1, 4, 0.5);
  d(0, 1) = kNaN;
  EXPECT_EQ(dederir::try_evaluate(m, d, Residuals::conditional, dederir::Invertibility::divergence).fault, 10);
  m = testapi::scalar_model({0.5}, {1.2}, 1.0);  // not invertible
  EXPECT_EQ(dederir::gradient(m, d).fault, 12);
  Matrix none(1, 3, kNaN);
  m = testapi::scalar_model({0.5}, {}, 1.0);
  EXPECT_THROW(dederir::evaluate_observed(m, none, Residuals::conditional), dederir::ShapeError);
}

// The gradient with gaps against Richardson-extrapolated central differences
// of the evaluation (steps h and h/2, h = 1e-3: error ~1e-11), 1e-6
// relative to the component or, for small components, to 1e-3 of the largest.
class MissingGradient : public ::testing::TestWithParam<Case> {};

double loglik(const Model& m, const Matrix& d, ScaleMode mode) {
  const dederir::Result r = dederir::evaluate_observed(m, d, Residuals::conditional);
  if (mode == ScaleMode::given) return r.loglik;
  Model at = m;
  at.scale = r.sumsq / double(dederir::observed_count(d));
  return dederir::evaluate_observed(at, d, Residuals::conditional).loglik;
}

TEST_P(MissingGradient, AgainstCentralDifferences) {
  const Case c = GetParam();
  for (ScaleMode mode : {ScaleMode::given, ScaleMode::concentrated}) {
    Fixture s = setup(c, 500 + c.k * 7 + c.p * 3 + c.q);
    if (s.model.mean.empty()) s.model.mean.assign(c.k, 0.0);
    const dederir::GradientResult g = dederir::gradient(s.model, s.data, mode);
    ASSERT_EQ(g.fault, 0);
    EXPECT_NEAR(g.loglik, loglik(s.model, s.data, mode), 1e-12 * std::fabs(g.loglik));
    std::vector<std::pair<std::string, std::pair<double*, double>>> entries;
    Model x = s.model;
    for (int h = 0; h < c.p; ++h)
      for (int e = 0; e < c.k * c.k; ++e) entries.push_back({"Phi" + std::to_string(h + 1) + "[" + std::to_string(e) + "]", {&x.ar[h].data()[e], g.d_loglik.ar[h].data()[e]}});
    for (int j = 0; j < c.q; ++j)
      for (int e = 0; e < c.k * c.k; ++e) entries.push_back({"Theta" + std::to_string(j + 1) + "[" + std::to_string(e) + "]", {&x.ma[j].data()[e], g.d_loglik.ma[j].data()[e]}});
    for (int a = 0; a < c.k; ++a) entries.push_back({"mu" + std::to_string(a), {&x.mean[a], g.d_loglik.mean[a]}});
    for (int cc = 0; cc < c.k; ++cc)
      for (int r = cc; r < c.k; ++r) entries.push_back({"Sigma(" + std::to_string(r) + "," + std::to_string(cc) + ")", {&x.cov(r, cc), g.d_loglik.cov(r, cc)}});
    if (mode == ScaleMode::given) entries.push_back({"scale", {&x.scale, g.d_loglik.scale}});
    // The derivative by each observed value (the differences move the data).
    Matrix dx = s.data;
    ASSERT_EQ(g.d_loglik.data.cols(), c.n);
    for (int t = 0; t < c.n; t += 3)
      for (int a = 0; a < c.k; ++a)
        if (s.obs[t * c.k + a])
          entries.push_back({"w(" + std::to_string(a) + "," + std::to_string(t) + ")", {&dx(a, t), g.d_loglik.data(a, t)}});
    double largest = 0.0;
    for (const auto& e : entries) largest = std::max(largest, std::fabs(e.second.second));
    for (const auto& e : entries) {
      double* at = e.second.first;
      const double x0 = *at;
      auto diff = [&](double h) {
        *at = x0 + h;
        const double up = loglik(x, dx, mode);
        *at = x0 - h;
        const double down = loglik(x, dx, mode);
        *at = x0;
        return (up - down) / (2 * h);
      };
      const double d1 = diff(1e-3), d2 = diff(5e-4);
      const double numeric = (4 * d2 - d1) / 3;
      EXPECT_NEAR(e.second.second, numeric, 1e-6 * std::max(std::fabs(numeric), 1e-3 * largest)) << e.first;
    }
  }
}

std::vector<Case> gradient_cases() {
  return {{1, 1, 1, Gaps::random, true, 1.0},         {1, 2, 0, Gaps::start_and_end, false, 2.0},
          {2, 1, 1, Gaps::component_stretch, true, 1.0}, {2, 0, 2, Gaps::whole_time_point, true, 0.7},
          {3, 1, 1, Gaps::random, true, 1.0},         {3, 2, 1, Gaps::component_stretch, false, 1.0},
          {2, 1, 1, Gaps::whole_time_point, true, 1.0, 150}};
}

INSTANTIATE_TEST_SUITE_P(Table, MissingGradient, ::testing::ValuesIn(gradient_cases()));

}  // namespace
