// Tests of the maximum-likelihood fitter through its public API.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "dederir.h"
#include "dederir/fit.hpp"
#include "dederir/likelihood.hpp"
#include "support/api_model.hpp"
#include "support/reference_model.hpp"
#include "support/simulated_data.hpp"

using dederir::fit::fit_varma;
using dederir::fit::Options;
using dederir::fit::Result;
using dederir::fit::Status;

namespace {

// A case's name as a GoogleTest name: letters and digits, '_' for the rest.
std::string test_name(const char* name) {
  std::string s;
  for (const char* p = name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return s;
}

// The export's loglik of the data less the mean (empty: zero); the fit's
// estimates reproduce its loglik with cov = r.cov_scaled and scale =
// r.scale, the arguments it used.  Where the export's divergence test
// rejects an invertible MA part (fault 12), the fit's value is that of the
// eigenvalue-judged evaluation of the C++ API, which equals the export
// wherever the export succeeds.
double loglik_at(const std::vector<double>& data, int k, int p, int q, std::vector<double> ar,
                 std::vector<double> ma, std::vector<double> cov, double scale = 1.0,
                 const std::vector<double>& mean = {}) {
  double kd = k, pd = p, qd = q, nd = static_cast<double>(data.size() / k);
  std::vector<double> w(data), resid(data.size());
  if (!mean.empty())
    for (std::size_t i = 0; i < w.size(); ++i) w[i] -= mean[i % k];
  if (ar.empty()) ar.push_back(0);
  if (ma.empty()) ma.push_back(0);
  double want = 0, tol = 1e-8, ll = 0, ss = 0, ld = 0, fault = -1;
  dederirdll(&kd, &pd, &qd, &nd, w.data(), ar.data(), ma.data(), cov.data(), &want, resid.data(),
             &scale, &tol, &ll, &ss, &ld, &fault);
  if (fault == 12) {
    dederir::Model m;
    for (int i = 0; i < p; ++i) {
      m.ar.emplace_back(k, k);
      std::copy_n(ar.begin() + i * k * k, k * k, m.ar.back().data());
    }
    for (int j = 0; j < q; ++j) {
      m.ma.emplace_back(k, k);
      std::copy_n(ma.begin() + j * k * k, k * k, m.ma.back().data());
    }
    m.cov = dederir::Matrix(k, k);
    std::copy_n(cov.begin(), k * k, m.cov.data());
    m.scale = scale;
    dederir::Matrix x(k, static_cast<int>(nd));
    std::copy(w.begin(), w.end(), x.data());
    const dederir::Result r =
        dederir::try_evaluate(m, x, dederir::Residuals::conditional, dederir::Invertibility::eigenvalues);
    return r.ok() ? r.loglik : NAN;
  }
  return fault == 0 ? ll : NAN;
}

// Models that are identified, simulated with n = 2000.
struct RecoveryCase {
  const char* name;
  int k, p, q;
  std::vector<double> ar, ma, cov;
  std::vector<int> ar_free, ma_free;  // empty: all free
};

// Shown by the test list (and so in the CTest test names) instead of the
// raw bytes of the case.
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

const RecoveryCase recovery_cases[] = {
    {"VAR(1), k = 2", 2, 1, 0, {0.5, 0.2, -0.3, 0.4}, {}, {1.0, 0.3, 0.3, 0.5}, {}, {}},
    {"VMA(1), k = 2", 2, 0, 1, {}, {0.4, -0.2, 0.3, 0.5}, {1.0, -0.2, -0.2, 2.0}, {}, {}},
    {"diagonal VARMA(1,1), k = 2", 2, 1, 1, {0.7, 0, 0, -0.5}, {-0.4, 0, 0, 0.3},
     {1.0, 0.4, 0.4, 1.0}, {1, 0, 0, 1}, {1, 0, 0, 1}},
    {"ARMA(2,1), k = 1", 1, 2, 1, {0.6, -0.3}, {-0.5}, {1.5}, {}, {}},
};

class Recovery : public ::testing::TestWithParam<RecoveryCase> {};

// The estimates lie within 4 standard errors of the truth (a two-sided
// normal bound violated with probability 6e-5 per entry), the fit converged
// at a stationary point, the maximized
// loglik is at least the loglik at the true parameters and at the start, and
// the fixed entries stay at zero.
TEST_P(Recovery, EstimatesWithinFourStandardErrors) {
  const RecoveryCase& c = GetParam();
  const int n = 2000;
  const std::vector<double> data = test_support::simulate(c.k, c.p, c.q, n, c.ar, c.ma, c.cov, 7);
  Options opt;
  opt.ar_free = c.ar_free;
  opt.ma_free = c.ma_free;
  const Result r = fit_varma(data.data(), c.k, n, c.p, c.q, opt);
  EXPECT_EQ(r.status, Status::converged) << r.status_text;
  EXPECT_TRUE(r.warnings.empty());
  auto check = [&](const std::vector<double>& truth, const std::vector<double>& est,
                   const std::vector<double>& se, const std::vector<int>& free, const char* what) {
    ASSERT_EQ(est.size(), truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i) {
      if (!free.empty() && !free[i]) {
        EXPECT_EQ(est[i], 0.0) << what << " entry " << i << " is fixed";
        EXPECT_EQ(se[i], 0.0);
        continue;
      }
      ASSERT_TRUE(std::isfinite(se[i]) && se[i] > 0.0) << what << " entry " << i;
      EXPECT_LT(se[i], 0.2) << what << " entry " << i;  // n = 2000: SEs of order 1/sqrt(n)
      EXPECT_LE(std::fabs(est[i] - truth[i]), 4.0 * se[i])
          << what << " entry " << i << ": " << est[i] << " vs " << truth[i] << " se " << se[i];
    }
  };
  check(c.ar, r.ar, r.ar_se, c.ar_free, "Phi");
  check(c.ma, r.ma, r.ma_se, c.ma_free, "Theta");
  check(c.cov, r.cov, r.cov_se, {}, "Sigma");
  const double ll_true = loglik_at(data, c.k, c.p, c.q, c.ar, c.ma, c.cov);
  EXPECT_GE(r.loglik, ll_true);
  EXPECT_GE(r.loglik, r.start_loglik);
  // The reported estimates reproduce the reported loglik exactly.
  EXPECT_EQ(loglik_at(data, c.k, c.p, c.q, r.ar, r.ma, r.cov_scaled, r.scale, r.mean), r.loglik);
  EXPECT_GE(r.starts_at_best, 1);
  EXPECT_LE(r.starts_at_best, r.starts);
  // Converged means stationary: a small gradient, and nothing to gain from
  // rescaling Sigma (the direction concentrated out).
  EXPECT_LE(r.gradient_norm, opt.grad_tol * n * c.k);
  for (double f : {1.001, 1 / 1.001, 1 + 1e-6, 1 - 1e-6}) {
    std::vector<double> cov(r.cov_scaled);
    for (double& v : cov) v *= f;
    EXPECT_LT(loglik_at(data, c.k, c.p, c.q, r.ar, r.ma, cov, r.scale, r.mean), r.loglik) << "Sigma x " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Simulated, Recovery, ::testing::ValuesIn(recovery_cases),
                         [](const auto& info) { return test_name(info.param.name); });

}  // namespace

namespace {

// Data on which the likelihood is degenerate or the model badly wrong: the fit
// must return (no crash, no hang, bounded evaluations) and say what happened.
struct HardCase {
  const char* name;
  int k, p, q;
  std::vector<double> (*make)(int k, int n);
};

void PrintTo(const HardCase& c, std::ostream* os) { *os << c.name; }

std::vector<double> constant_data(int k, int n) { return std::vector<double>(k * n, 3.0); }
std::vector<double> zero_data(int k, int n) { return std::vector<double>(k * n, 0.0); }
std::vector<double> one_outlier(int k, int n) {
  std::vector<double> w = test_support::white_noise(k, n, 11);
  w[k * (n / 2)] = 1e8;
  return w;
}
std::vector<double> random_walk(int k, int n) {
  std::vector<double> w = test_support::white_noise(k, n, 12);  // w_t = w_{t-1} + z_t
  for (int t = 1; t < n; ++t)
    for (int r = 0; r < k; ++r) w[r + t * k] += w[r + (t - 1) * k];
  return w;
}
std::vector<double> explosive(int k, int n) {
  std::vector<double> w = test_support::white_noise(k, n, 13);  // w_t = 1.05 w_{t-1} + z_t, w_0 = 1 + z_0
  for (int t = 0; t < n; ++t)
    for (int r = 0; r < k; ++r) w[r + t * k] += t > 0 ? 1.05 * w[r + (t - 1) * k] : 1.0;
  return w;
}

const HardCase hard_cases[] = {
    {"constant, VARMA(1,1)", 2, 1, 1, constant_data},
    {"constant, AR(1)", 1, 1, 0, constant_data},
    {"all zero, VMA(1)", 2, 0, 1, zero_data},
    {"all zero, ARMA(1,1)", 1, 1, 1, zero_data},
    {"all zero, VARMA(2,2)", 2, 2, 2, zero_data},
    {"one huge outlier, VARMA(1,1)", 2, 1, 1, one_outlier},
    {"one huge outlier, ARMA(2,1)", 1, 2, 1, one_outlier},
    {"random walk, VARMA(1,1)", 2, 1, 1, random_walk},
    {"explosive, AR(2)", 1, 2, 0, explosive},
    {"explosive, VMA(2)", 2, 0, 2, explosive},
};

class HardData : public ::testing::TestWithParam<HardCase> {};

TEST_P(HardData, ReturnsWithStatus) {
  const HardCase& c = GetParam();
  const int n = 300;
  const std::vector<double> data = c.make(c.k, n);
  Options opt;
  opt.max_evals = 3000;
  const Result r = fit_varma(data.data(), c.k, n, c.p, c.q, opt);
  EXPECT_FALSE(r.status_text.empty());
  const int m = r.n_params;
  // searches x budget (the nested orders' included), plus the start search
  // and the Hessian's 2 m^2 points
  EXPECT_LE(r.evaluations, r.searches * (opt.max_evals + 2 * m + 20) + 2 * m * m + 200);
  // Every case has models where the likelihood is defined (stationary,
  // invertible, Sigma positive definite), so the fit must find a start.
  ASSERT_NE(r.status, Status::failed) << r.status_text;
  EXPECT_FALSE(std::isnan(r.loglik)) << r.status_text;
  EXPECT_GE(r.loglik, r.start_loglik);
  EXPECT_EQ(loglik_at(data, c.k, c.p, c.q, r.ar, r.ma, r.cov_scaled, r.scale, r.mean), r.loglik);
  EXPECT_NE(r.status_text.find(dederir::fit::status_name(r.status)), std::string::npos) << r.status_text;
  // Every missing standard error of a free coefficient is named in a warning.
  int missing = 0;
  for (double v : r.ar_se) missing += std::isnan(v);
  for (double v : r.ma_se) missing += std::isnan(v);
  EXPECT_LE(missing > 0, static_cast<int>(r.warnings.size()));
}

INSTANTIATE_TEST_SUITE_P(Robustness, HardData, ::testing::ValuesIn(hard_cases),
                         [](const auto& info) { return test_name(info.param.name); });

// Constant data make the likelihood unbounded (Sigma -> 0 with Phi -> I):
// the fit must say so rather than claim convergence, in any units (small
// values once stopped at the library's absolute threshold on Sigma and
// passed for a maximum).
TEST(HardData, ConstantDataAreNotReportedConverged) {
  for (double value : {3.0, 3e-9, 3e9})
    for (int k : {1, 2}) {
      const std::vector<double> data(k * 200, value);
      const Result r = fit_varma(data.data(), k, 200, 1, 0);
      EXPECT_TRUE(r.status == Status::degenerate || r.status == Status::boundary)
          << "k = " << k << ", value " << value << ": " << r.status_text;
    }
}

// Counting of the free parameters: masks reduce it, the mean adds k (none
// with mean = false), Sigma always adds k(k+1)/2.
TEST(InformationCriteria, CountFreeParametersAndSigma) {
  const std::vector<double> data =
      test_support::simulate(2, 1, 1, 500, {0.5, 0, 0, 0.3}, {0.2, 0, 0, -0.2}, {1, 0, 0, 1}, 3);
  Options opt;
  opt.ar_free = {1, 0, 1, 1};
  opt.ma_free = {1, 0, 0, 1};
  for (bool mean : {true, false}) {
    opt.mean = mean;
    const Result r = fit_varma(data.data(), 2, 500, 1, 1, opt);
    const int m = 3 + 2 + (mean ? 2 : 0) + 3;
    EXPECT_EQ(r.n_params, m);
    EXPECT_DOUBLE_EQ(r.aic, -2 * r.loglik + 2 * m);
    EXPECT_DOUBLE_EQ(r.bic, -2 * r.loglik + std::log(500.0) * m);
    EXPECT_EQ(r.ar[1], 0.0);
    EXPECT_EQ(r.ma[1], 0.0);
    EXPECT_EQ(r.ma[2], 0.0);
    if (!mean) {
      EXPECT_EQ(r.mean, std::vector<double>(2, 0.0));
    }
  }
}

// An over-parametrized model (ARMA(1,1) on white noise, where phi = theta is a
// ridge) leaves the Hessian singular along the ridge: the standard errors
// there are NaN and each is named in a warning, never a crash or a negative
// variance.
TEST(StandardErrors, NotNegativeDefiniteGivesNaNAndNamedWarning) {
  const std::vector<double> data = test_support::white_noise(1, 400, 5);
  const Result r = fit_varma(data.data(), 1, 400, 1, 1);
  for (double se : {r.ar_se[0], r.ma_se[0]}) EXPECT_TRUE(std::isnan(se) || se > 0.0);
  int named = 0;
  for (const std::string& w : r.warnings)
    named += w.find("ar.L1") != std::string::npos || w.find("ma.L1") != std::string::npos;
  EXPECT_EQ(named, std::isnan(r.ar_se[0]) + std::isnan(r.ma_se[0]));
}

// A search stopped before the gradient test held is no maximum: its
// curvature is no covariance of the estimates, so every standard error is
// NaN, there is no vcov, and a warning says why in words (standard errors
// at a gradient norm of 60 were printed without a word).
TEST(StandardErrors, NoneWhenTheSearchStoppedEarly) {
  const std::vector<double> data = test_support::simulate(
      2, 2, 1, 400, {0.5, 0.1, 0, 0.3, 0.1, 0, 0, 0.1}, {0.3, 0, 0, 0.3}, {1, 0.2, 0.2, 1}, 7);
  struct Case {
    const char* name;
    int max_evals;
    double max_seconds;
    Status status;
  };
  const Case cases[] = {{"max_evals", 5, 0, Status::max_evals}, {"time_limit", 20000, 1e-6, Status::time_limit}};
  for (const Case& c : cases) {
    Options opt;
    opt.max_evals = c.max_evals;
    opt.max_seconds = c.max_seconds;
    const Result r = fit_varma(data.data(), 2, 400, 2, 1, opt);
    ASSERT_EQ(r.status, c.status) << c.name << ": " << r.status_text;
    EXPECT_GT(r.gradient_norm, opt.grad_tol * 400 * 2) << c.name;
    for (const std::vector<double>* v : {&r.ar_se, &r.ma_se, &r.mean_se, &r.cov_se})
      for (double se : *v) EXPECT_TRUE(std::isnan(se)) << c.name;
    EXPECT_TRUE(r.vcov.empty()) << c.name;
    const std::string words = std::string("no standard errors: the search stopped before the gradient test held "
                                          "(status ") + c.name + ")";
    EXPECT_NE(std::find(r.warnings.begin(), r.warnings.end(), words), r.warnings.end()) << c.name;
  }
}

// The same series in other units: series r multiplied by factor[r].  The
// library factors the covariance it is given against absolute thresholds
// (1e-15 for k = 1, sqrt(eps) for the diagonal when k >= 2), so a fitter that
// passed Sigma in the data's units found wrong estimates on small-valued data
// and still said "converged".  A change of units is a reparametrization:
// Phi_i(r,c) and Theta_j(r,c) scale by f_r / f_c, Sigma(i,j) by f_i f_j, and
// the loglik drops by n sum_r ln f_r (the Jacobian).
struct UnitsCase {
  const char* name;
  int k, p, q;
  std::vector<double> ar, ma, cov;
  std::vector<int> ar_free, ma_free;
  std::vector<double> factor;  // per series
};

void PrintTo(const UnitsCase& c, std::ostream* os) { *os << c.name; }

const std::vector<double> kVar1 = {0.5, 0.2, -0.3, 0.4}, kVar1Cov = {1.0, 0.3, 0.3, 0.5};
const UnitsCase units_cases[] = {
    {"ARMA(1,1) x 1e-8", 1, 1, 1, {0.5}, {-0.4}, {1.0}, {}, {}, {1e-8}},
    {"ARMA(1,1) x 1e6", 1, 1, 1, {0.5}, {-0.4}, {1.0}, {}, {}, {1e6}},
    {"AR(1) x 1e-12", 1, 1, 0, {0.5}, {}, {1.0}, {}, {}, {1e-12}},
    {"VAR(1) x 1e-4", 2, 1, 0, kVar1, {}, kVar1Cov, {}, {}, {1e-4, 1e-4}},
    {"VAR(1) x 1e-5", 2, 1, 0, kVar1, {}, kVar1Cov, {}, {}, {1e-5, 1e-5}},
    {"VAR(1) x 1e5", 2, 1, 0, kVar1, {}, kVar1Cov, {}, {}, {1e5, 1e5}},
    {"VAR(1), series 2 x 1e-6", 2, 1, 0, kVar1, {}, kVar1Cov, {}, {}, {1.0, 1e-6}},
    {"diagonal VARMA(1,1) x 1e-5", 2, 1, 1, {0.7, 0, 0, -0.5}, {-0.4, 0, 0, 0.3},
     {1.0, 0.4, 0.4, 1.0}, {1, 0, 0, 1}, {1, 0, 0, 1}, {1e-5, 1e-5}},
};

class Units : public ::testing::TestWithParam<UnitsCase> {};

// Tolerances.  Each fit stops within about tol n k of its maximum (a
// tolerance that, unlike one relative to |loglik|, does not move with the
// units), and a point d standard errors from the maximum is d^2 / 2 below
// it, so estimates agree within sqrt(2 tol n k) standard errors (3e-4 to
// 4.5e-4 here).  The standard errors come from central
// differences whose rounding is about 4 eps |loglik| / h^2 on an information
// of order n: 1e-4 relative (measured: 9e-6).  The Hannan-Rissanen start is
// linear algebra that commutes with the change of units, so its loglik
// agrees to rounding.
TEST_P(Units, EstimatesFollowTheChangeOfUnits) {
  const UnitsCase& c = GetParam();
  const int n = 500;
  const std::vector<double> data = test_support::simulate(c.k, c.p, c.q, n, c.ar, c.ma, c.cov, 21);
  std::vector<double> scaled(data);
  for (std::size_t i = 0; i < scaled.size(); ++i) scaled[i] *= c.factor[i % c.k];
  Options opt;
  opt.ar_free = c.ar_free;
  opt.ma_free = c.ma_free;
  const Result r1 = fit_varma(data.data(), c.k, n, c.p, c.q, opt);
  const Result rs = fit_varma(scaled.data(), c.k, n, c.p, c.q, opt);
  ASSERT_EQ(r1.status, Status::converged) << r1.status_text;
  EXPECT_EQ(rs.status, Status::converged) << rs.status_text;
  EXPECT_TRUE(rs.warnings.empty());
  const int k = c.k;
  auto f = [&](int i) { return c.factor[i]; };
  const double est_tol = std::sqrt(2.0 * opt.tol * n * c.k);
  const double se_tol = 1e-4;
  // Coefficients and their standard errors back in the original units.
  auto coefs = [&](const std::vector<double>& one, const std::vector<double>& one_se,
                   const std::vector<double>& sc, const std::vector<double>& sc_se,
                   const std::vector<int>& free, const char* what) {
    ASSERT_EQ(sc.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
      if (!free.empty() && !free[i]) {
        EXPECT_EQ(sc[i], 0.0) << what << " entry " << i << " is fixed";
        continue;
      }
      const int r = static_cast<int>(i % k), col = static_cast<int>(i / k) % k;
      const double back = sc[i] * f(col) / f(r), back_se = sc_se[i] * f(col) / f(r);
      EXPECT_LE(std::fabs(back - one[i]), est_tol * one_se[i])
          << what << " entry " << i << ": " << back << " vs " << one[i] << " se " << one_se[i];
      EXPECT_LE(std::fabs(back_se - one_se[i]), se_tol * one_se[i]) << what << " entry " << i;
    }
  };
  coefs(r1.ar, r1.ar_se, rs.ar, rs.ar_se, c.ar_free, "Phi");
  coefs(r1.ma, r1.ma_se, rs.ma, rs.ma_se, c.ma_free, "Theta");
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) {
      const std::size_t at = i + static_cast<std::size_t>(j) * k;
      const double back = rs.cov[at] / (f(i) * f(j)), back_se = rs.cov_se[at] / (f(i) * f(j));
      EXPECT_LE(std::fabs(back - r1.cov[at]), est_tol * r1.cov_se[at]) << "Sigma entry " << at;
      EXPECT_LE(std::fabs(back_se - r1.cov_se[at]), se_tol * r1.cov_se[at]) << "Sigma entry " << at;
    }
  double jacobian = 0.0;
  for (int r = 0; r < k; ++r) jacobian += n * std::log(f(r));
  // Both within tol n k of the same maximum.
  EXPECT_NEAR(rs.loglik, r1.loglik - jacobian, 2.0 * opt.tol * n * c.k);
  EXPECT_NEAR(rs.start_loglik, r1.start_loglik - jacobian,
              1e-10 * (std::fabs(r1.start_loglik) + std::fabs(jacobian)));
  // The library was given a covariance of order one, with the scale apart,
  // and those arguments give the loglik exactly.
  ASSERT_EQ(rs.cov_scaled.size(), rs.cov.size());
  double largest = 0.0;
  for (int i = 0; i < k; ++i) largest = std::max(largest, rs.cov_scaled[i * (k + 1)]);
  EXPECT_GT(largest, 0.01);
  EXPECT_LT(largest, 100.0);
  for (std::size_t i = 0; i < rs.cov.size(); ++i) EXPECT_EQ(rs.cov[i], rs.scale * rs.cov_scaled[i]);
  EXPECT_EQ(loglik_at(scaled, k, c.p, c.q, rs.ar, rs.ma, rs.cov_scaled, rs.scale, rs.mean), rs.loglik);
}

INSTANTIATE_TEST_SUITE_P(ChangeOfUnits, Units, ::testing::ValuesIn(units_cases),
                         [](const auto& info) { return test_name(info.param.name); });

struct BadInput {
  const char* name;
  int k, n, p, q;
  std::vector<int> ar_free;
  bool nan_data;
};

// Bad arguments are errors before any work: also data with more series than
// observations (a transposed file: once a 20,000-series fit that ran for
// minutes) and models with more free parameters than observed values (k =
// 10, n = 11 once ended 'boundary' with a loglik of 1e22).
TEST(BadInput, ThrowsInvalidArgument) {
  const BadInput cases[] = {
      {"k = 0", 0, 10, 1, 0, {}, false},      {"n = 0", 1, 0, 1, 0, {}, false},
      {"p < 0", 1, 10, -1, 1, {}, false},     {"p = q = 0", 1, 10, 0, 0, {}, false},
      {"mask size", 2, 10, 1, 0, {1, 1}, false}, {"Inf in data", 1, 10, 1, 0, {}, true},
      {"transposed", 20000, 3, 1, 0, {}, false}, {"k = 30, n = 40", 30, 40, 1, 1, {}, false},
      {"k = 10, n = 11", 10, 11, 1, 0, {}, false}, {"ARMA(3,3), n = 7", 1, 7, 3, 3, {}, false},
  };
  for (const BadInput& c : cases) {
    std::vector<double> data = test_support::white_noise(1, std::max(1, c.k * c.n), 3);
    if (c.nan_data) data[3] = INFINITY;  // (a NaN is a missing value)
    Options opt;
    opt.ar_free = c.ar_free;
    EXPECT_THROW(fit_varma(data.data(), c.k, c.n, c.p, c.q, opt), std::invalid_argument) << c.name;
  }
}

// The guard of too few observations counts the free parameters only: with
// entries held (fixed values, masks, a diagonal Sigma, a fixed Beta) a model
// is refused at n k = its free parameters, in words that give that count,
// and accepted, and fitted, one observation later.
TEST(BadInput, TooFewObservationsCountsTheFreeParametersOnly) {
  struct Case {
    const char* name;
    int k, p, q, r;
    dederir::fit::NamedValues fixed;
    std::vector<int> ar_free;
    bool diagonal;
    int free;  // Phi, Theta, mu, Beta and Sigma entries not held
  };
  const Case cases[] = {
      {"AR(3), ar.L2 and ar.L3 fixed", 1, 3, 0, 0, {{"ar.L2", 0.2}, {"ar.L3", -0.1}}, {}, false, 3},
      {"ARMA(1,1), mean fixed", 1, 1, 1, 0, {{"mean", 0.0}}, {}, false, 3},
      {"AR(2), ar.L2 masked", 1, 2, 0, 0, {}, {1, 0}, false, 3},
      {"VAR(1) k=2, one fixed, diagonal Sigma", 2, 1, 0, 0, {{"ar.L1.y1.y2", 0.1}}, {}, true, 7},
      {"AR(1) and a regressor, Beta fixed", 1, 1, 0, 1, {{"beta.x1", 0.5}}, {}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int refused = c.free / c.k, accepted = refused + 1;  // n k <= free, n k > free
    for (int n : {refused, accepted}) {
      Options opt;
      opt.fixed = c.fixed;
      opt.ar_free = c.ar_free;
      if (c.diagonal) opt.cov = "diagonal";
      if (c.r > 0) {
        opt.exog = dederir::Matrix(c.r, n);
        for (int t = 0; t < n; ++t) opt.exog(0, t) = t + 1.0;
      }
      dederir::Matrix w(c.k, n);
      for (int t = 0; t < n; ++t)
        for (int i = 0; i < c.k; ++i) w(i, t) = std::sin(1.3 * t + i) + 0.1 * t * t;
      if (n == refused) {
        try {
          dederir::fit::validate_fit(w, c.p, c.q, opt);
          ADD_FAILURE() << "n = " << n << " accepted";
        } catch (const dederir::InvalidInput& e) {
          EXPECT_NE(std::string(e.what()).find("it has " + std::to_string(c.free) + " free parameters"),
                    std::string::npos) << e.what();
        }
        EXPECT_THROW(fit_varma(w.data(), c.k, n, c.p, c.q, opt), std::invalid_argument);
      } else {
        EXPECT_NO_THROW(dederir::fit::validate_fit(w, c.p, c.q, opt));
        const Result r = fit_varma(w.data(), c.k, n, c.p, c.q, opt);
        EXPECT_EQ(r.n_params, c.free);
      }
    }
  }
}

// A random walk fitted as a stationary AR(1) ends with phi near 1: the
// status says the series looks integrated and suggests d = 1; differenced
// once, or a stationary AR(1) (phi = 0.5), it says nothing of the kind.
TEST(Status, SuggestsDifferencingForAUnitRoot) {
  const int n = 300;
  const std::vector<double> e = test_support::white_noise(1, n, 11);
  std::vector<double> walk(n), ar(n);
  for (int t = 0; t < n; ++t) {
    walk[t] = (t > 0 ? walk[t - 1] : 0.0) + e[t];
    ar[t] = (t > 0 ? 0.5 * ar[t - 1] : 0.0) + e[t];
  }
  struct Case {
    const char* name;
    const std::vector<double>* data;
    int d;
    bool hint;
  };
  const Case cases[] = {{"random walk", &walk, 0, true}, {"random walk, d = 1", &walk, 1, false},
                        {"AR(1) 0.5", &ar, 0, false}};
  for (const Case& c : cases) {
    Options opt;
    opt.d = c.d;
    const Result r = fit_varma(c.data->data(), 1, n, 1, 0, opt);
    EXPECT_EQ(r.status_text.find("looks integrated") != std::string::npos, c.hint) << c.name << ": " << r.status_text;
    if (c.hint) {
      EXPECT_NE(r.status_text.find("try d = 1"), std::string::npos) << r.status_text;
    }
  }
}

// Bad differencing, seasonal terms and regressors are errors in words that
// name what is wrong (the interfaces show them as they are).
TEST(BadInput, ModelClassInWords) {
  struct Case {
    const char* name;
    int n, d, P, D, Q, period, exog_rows, exog_times;
    bool constant_regressor, drift;
    const char* words;
  };
  const Case cases[] = {
      {"period 1", 40, 0, 1, 0, 0, 1, 0, 0, false, false, "the seasonal period must be at least 2, got 1"},
      {"period 0 with D", 40, 0, 0, 1, 0, 0, 0, 0, false, false, "the seasonal period must be at least 2, got 0"},
      {"negative d", 40, -1, 0, 0, 0, 0, 0, 0, false, false, "d must not be negative, got -1"},
      {"differencing uses all", 12, 0, 0, 1, 0, 12, 0, 0, false, false,
       "differencing (d = 0, D = 1, period 12) uses 12 observations and leaves none of the 12"},
      {"too few after differencing", 16, 1, 0, 1, 1, 12, 0, 0, false, false, "too few"},
      {"exog shorter than the data", 40, 0, 0, 0, 0, 0, 1, 39, false, false,
       "exog has 39 rows, the data 40 observations"},
      {"regressor collinear with the mean", 40, 0, 0, 0, 0, 0, 2, 40, true, false,
       "exog: regressor 'x2' is collinear with the mean, regressor 'x1'"},
      {"constant regressor is zero after differencing", 40, 1, 0, 0, 0, 0, 2, 40, true, true,
       "exog: regressor 'x2' is zero after differencing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> data = test_support::white_noise(1, c.n, 5);
    Options opt;
    opt.d = c.d;
    opt.seasonal = {c.P, c.D, c.Q, c.period};
    opt.drift = c.drift;
    opt.exog = dederir::Matrix(c.exog_rows, c.exog_times);
    for (int t = 0; t < c.exog_times; ++t)
      for (int j = 0; j < c.exog_rows; ++j)
        opt.exog(j, t) = c.constant_regressor && j == 1 ? 3.0 : std::sin(0.4 * t + j);
    opt.exog_names = {};
    try {
      fit_varma(data.data(), 1, c.n, 1, 0, opt);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
  }
}

}  // namespace

namespace {

// The starts and the standard errors' 2m gradients run in parallel
// threads, each writing its own slot (a start's result, a column of the
// information): the fit, its standard errors and the covariance of the
// estimates are the same, bit for bit, on one thread and on several (k = 3:
// where the standard errors take most of a fit's time).
TEST(Threads, ResultDoesNotDependOnTheThreadCount) {
  struct Case {
    int k, n, threads;
    std::vector<double> ar, ma, cov;
    unsigned seed;
  };
  const Case cases[] = {
      {2, 300, 5, {0.5, 0.2, -0.3, 0.4}, {0.3, 0, 0.1, -0.2}, {1, 0.2, 0.2, 1}, 9},
      {3, 400, 8, {0.5, 0.1, 0, 0, 0.4, 0.1, 0, 0, 0.3}, {0.2, 0, 0.1, 0, -0.2, 0, 0, 0, 0.1},
       {1, 0.3, 0, 0.3, 1, 0.2, 0, 0.2, 1}, 21},
  };
  for (const Case& c : cases) {
    const std::vector<double> data = test_support::simulate(c.k, 1, 1, c.n, c.ar, c.ma, c.cov, c.seed);
    Options one, many;
    one.threads = 1;
    many.threads = c.threads;
    const Result a = fit_varma(data.data(), c.k, c.n, 1, 1, one);
    const Result b = fit_varma(data.data(), c.k, c.n, 1, 1, many);
    ASSERT_EQ(a.status, Status::converged) << a.status_text;
    ASSERT_FALSE(a.vcov.empty());
    EXPECT_EQ(a.loglik, b.loglik) << "k = " << c.k;
    EXPECT_EQ(a.ar, b.ar);
    EXPECT_EQ(a.ma, b.ma);
    EXPECT_EQ(a.mean, b.mean);
    EXPECT_EQ(a.cov_scaled, b.cov_scaled);
    EXPECT_EQ(a.ar_se, b.ar_se);
    EXPECT_EQ(a.ma_se, b.ma_se);
    EXPECT_EQ(a.mean_se, b.mean_se);
    EXPECT_EQ(a.cov_se, b.cov_se);
    EXPECT_EQ(a.vcov, b.vcov);
    EXPECT_EQ(a.starts_at_best, b.starts_at_best);
    EXPECT_EQ(a.evaluations, b.evaluations);
  }
}

// A time limit ends the fit with its own status, the best point so far
// reported (and its loglik reproduced by the export).
TEST(TimeLimit, ReportsTimeLimitWithTheBestPointSoFar) {
  const std::vector<double> data = test_support::simulate(
      3, 2, 2, 2000, {0.3, 0, 0, 0, 0.3, 0, 0, 0, 0.3, 0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1},
      std::vector<double>(18, 0.05), {1, 0, 0, 0, 1, 0, 0, 0, 1}, 4);
  Options opt;
  opt.max_seconds = 0.05;
  const Result r = fit_varma(data.data(), 3, 2000, 2, 2, opt);
  EXPECT_EQ(r.status, Status::time_limit) << r.status_text;
  EXPECT_LT(r.seconds, 5.0);
  EXPECT_EQ(loglik_at(data, 3, 2, 2, r.ar, r.ma, r.cov_scaled, r.scale, r.mean), r.loglik);
}

// The maxima of the nested orders are starts of the model unless its own
// starts of different origins agree, so a fit does not end below them: on
// data where a VARMA(1,1) once ended 819 below the VAR(1) point, and on
// ordinary data.  Below the fit of a nested order from
// a single start (the search the model's fit runs for it) never by
// construction; below its fit with the default starts neither, here.
TEST(NestedStarts, NeverBelowANestedModel) {
  struct Case {
    const char* name;
    int k;
    std::vector<double> (*make)(int k, int n);
  };
  const Case cases[] = {{"explosive", 2, explosive}, {"random walk", 2, random_walk}, {"outlier", 1, one_outlier}};
  for (const Case& c : cases) {
    const std::vector<double> data = c.make(c.k, 300);
    const Result full = fit_varma(data.data(), c.k, 300, 1, 1);
    Options one_start;
    one_start.starts = 1;
    for (auto [p, q] : {std::pair<int, int>{1, 0}, {0, 1}})
      for (const Options& opt : {Options(), one_start}) {
        const Result nested = fit_varma(data.data(), c.k, 300, p, q, opt);
        EXPECT_GE(full.loglik, nested.loglik - 1e-6 * 300 * c.k)
            << c.name << ": VARMA(1,1) " << full.loglik << ", (" << p << "," << q << ") " << nested.loglik
            << " with " << opt.starts << " starts";
      }
  }
}

// quick runs the model's own starts only (Hannan-Rissanen and conditional
// least squares), no nested order and no point of the region: on data of
// an ARMA(2,1), and of a seasonal (1,0)(1,0)[4], where the full search runs
// the nested orders too, it runs at most those two searches and ends at the
// maximum the full search finds (a well-behaved likelihood with one
// maximum), its loglik that of the reported estimates.
TEST(QuickStarts, OnlyTheModelsOwnStartsAndTheSameMaximumWhenThereIsOne) {
  struct Case {
    const char* name;
    int p, q, P, Q, period;
    std::vector<double> ar, ma;
  };
  const Case cases[] = {{"ARMA(2,1)", 2, 1, 0, 0, 0, {0.5, -0.3}, {0.4}},
                        {"(1,0)(1,0)[4]", 1, 0, 1, 0, 4, {0.5, 0, 0, 0.6, -0.3}, {}}};
  for (const Case& c : cases) {
    const int n = 400;
    const std::vector<double> data =
        test_support::simulate(1, static_cast<int>(c.ar.size()), static_cast<int>(c.ma.size()), n, c.ar, c.ma, {1.0}, 11);
    Options full;
    full.seasonal.P = c.P;
    full.seasonal.Q = c.Q;
    full.seasonal.period = c.period;
    Options quick = full;
    quick.quick = true;
    const Result a = fit_varma(data.data(), 1, n, c.p, c.q, full);
    const Result b = fit_varma(data.data(), 1, n, c.p, c.q, quick);
    EXPECT_GT(a.searches, 2) << c.name;
    EXPECT_LE(b.searches, 2) << c.name;
    EXPECT_EQ(b.searches, b.starts) << c.name << ": no nested order searched";
    EXPECT_EQ(b.status, Status::converged) << c.name << ": " << b.status_text;
    EXPECT_NEAR(b.loglik, a.loglik, 1e-6 * n) << c.name;
    EXPECT_LT(b.evaluations, a.evaluations) << c.name;
  }
}

// A model with seasonal factors searches its nested orders even when its
// own starts agree: on the quarterly woolyrnq series (forecast package)
// the ARIMA(2,0,2)(1,1,1)[4] with drift has an interior local maximum at
// -857.01, where its Hannan-Rissanen, least-squares and region starts all
// end, and a higher point at the edge of the region (an MA root on the
// unit circle) that the nested orders' maxima reach and R's arima(method =
// "ML", xreg = 1..n) reports, -855.663098 in R's convention.  Within 1e-4:
// at the edge the search stops once twenty steps gain less than 1e-5 n k.
TEST(NestedStarts, SeasonalModelReachesRsMaximumAtTheEdge) {
  const std::vector<double> y = {
      6172, 6709, 6633, 6660, 6786, 6800, 6730, 6765, 6720, 7133, 6946, 7095, 7047, 6757, 6915, 6921,
      7064, 7206, 7190, 7402, 7819, 7300, 7105, 7259, 7001, 7475, 6840, 7061, 5845, 7529, 7819, 6943,
      5714, 6556, 7045, 5947, 5463, 6127, 5540, 4235, 3324, 4793, 5906, 5834, 5240, 5458, 5505, 5002,
      3999, 4826, 5318, 4681, 4442, 5305, 5466, 4995, 4573, 5081, 5696, 5079, 4373, 4986, 5341, 4800,
      4161, 5007, 5464, 5127, 4240, 5338, 5129, 4437, 3642, 4602, 5524, 4895, 4380, 5186, 6080, 5588,
      5009, 5663, 6540, 6262, 5169, 5819, 6339, 5981, 4766, 5976, 6590, 5590, 5135, 5762, 6077, 5882,
      4247, 5264, 5146, 4868, 4329, 4869, 5127, 4868, 3827, 4987, 5222, 4928, 3930, 4469, 4954, 4752,
      3888, 4588, 5309, 4732, 4837, 6135, 6396};
  Options opt;
  opt.seasonal = {1, 1, 1, 4};
  opt.drift = true;
  const Result r = fit_varma(y.data(), 1, static_cast<int>(y.size()), 2, 2, opt);
  const int n_used = static_cast<int>(y.size()) - 4;
  const double r_loglik = -855.663098 - 0.5 * (1.8378771 - std::log(2.0 * M_PI)) * n_used;
  EXPECT_GE(r.loglik, r_loglik - 1e-4) << r.status_text;
}

// A model of seasonal terms alone, ARIMA(0,0,0)(P,0,Q)[12], is fitted (its
// Hannan-Rissanen point has no seasonal part, and a start whose seasonal
// factors are all zero leaves the library no pre-sample part: such fits
// once failed without a feasible start): on data of each model the maximum
// is converged and at least the log-likelihood at the true parameters.
TEST(SeasonalOnly, FitsWithoutNonseasonalTerms) {
  struct Case {
    const char* name;
    int P, Q;
    std::vector<double> ar, ma;  // the long-lag model of the truth
  };
  std::vector<double> sar(12, 0.0), sma(12, 0.0);
  sar[11] = 0.6;
  sma[11] = 0.5;
  const Case cases[] = {{"(0,0,0)(1,0,0)[12]", 1, 0, sar, {}}, {"(0,0,0)(0,0,1)[12]", 0, 1, {}, sma}};
  for (const Case& c : cases) {
    const int n = 300;
    const int p = static_cast<int>(c.ar.size()), q = static_cast<int>(c.ma.size());
    const std::vector<double> data = test_support::simulate(1, p, q, n, c.ar, c.ma, {1.0}, 5);
    Options o;
    o.mean = false;
    o.seasonal.P = c.P;
    o.seasonal.Q = c.Q;
    o.seasonal.period = 12;
    o.standard_errors = false;
    const Result r = fit_varma(data.data(), 1, n, 0, 0, o);
    ASSERT_EQ(r.status, Status::converged) << c.name << ": " << r.status_text;
    dederir::Model truth = test_support::model_of(1, p, q, c.ar, c.ma, {1.0});
    dederir::Matrix w(1, n);
    std::copy(data.begin(), data.end(), w.data());
    EXPECT_GE(r.loglik, dederir::evaluate(truth, w).loglik - 1e-6) << c.name;
  }
}

// With the mean, raw data give the AR and MA estimates that the same data
// demeaned by the true mean give without it, within a few standard errors;
// the estimated mean is near the truth; and the mean-free fit of the raw
// data is far off (an eigenvalue near the unit circle).
TEST(Mean, RawDataWithMeanMatchDemeanedDataWithout) {
  const int n = 1000;
  const std::vector<double> centred =
      test_support::simulate(2, 1, 1, n, {0.5, 0.2, -0.3, 0.4}, {0.3, 0, 0.1, -0.2}, {1, 0.2, 0.2, 1}, 17);
  const std::vector<double> mu = {40.0, -7.0};
  std::vector<double> raw(centred);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] += mu[i % 2];
  Options no_mean;
  no_mean.mean = false;
  const Result with = fit_varma(raw.data(), 2, n, 1, 1);
  const Result without = fit_varma(centred.data(), 2, n, 1, 1, no_mean);
  ASSERT_EQ(with.status, Status::converged) << with.status_text;
  ASSERT_EQ(without.status, Status::converged) << without.status_text;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_LE(std::fabs(with.ar[i] - without.ar[i]), 3.0 * without.ar_se[i]) << "Phi entry " << i;
    EXPECT_LE(std::fabs(with.ma[i] - without.ma[i]), 3.0 * without.ma_se[i]) << "Theta entry " << i;
  }
  for (int r = 0; r < 2; ++r) {
    ASSERT_TRUE(with.mean_se[r] > 0.0);
    EXPECT_LE(std::fabs(with.mean[r] - mu[r]), 4.0 * with.mean_se[r]) << "mu(" << r + 1 << ")";
  }
  const Result raw_no_mean = fit_varma(raw.data(), 2, n, 1, 1, no_mean);
  EXPECT_GT(std::max(raw_no_mean.ar_max_modulus, raw_no_mean.ma_max_modulus), 0.95);
}

}  // namespace

// The fitter's own coordinates: the gradient of the profile loglik with
// respect to the search coordinates (the chain rule through the layout:
// coefficient units, mean offsets, the log-Cholesky shape of Sigma with the
// scale concentrated out) against central differences of the profile loglik
// itself, at points away from the maximum.  psi_tol = 0, so that the
// function is smooth.
#include "../src/evaluator.hpp"
#include "../src/layout.hpp"

namespace {

struct ChainCase {
  const char* name;
  int k, p, q;
  bool mean;
  std::vector<int> ar_free;
  double factor;  // units of series 1
  int P = 0, Q = 0, period = 0, r = 0;  // seasonal factors and regressors
  dederir::fit::NamedValues fixed = {};  // entries held at values
  bool diagonal = false;                 // Sigma diagonal
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class SearchGradient : public ::testing::TestWithParam<ChainCase> {};

TEST_P(SearchGradient, MatchesCentralDifferences) {
  using namespace dederir::fit;
  const ChainCase& c = GetParam();
  const int n = 150, k = c.k;
  std::vector<double> ar(static_cast<std::size_t>(k) * k * c.p, 0.0), ma(static_cast<std::size_t>(k) * k * c.q, 0.0),
      cov(static_cast<std::size_t>(k) * k, 0.0);
  for (int i = 0; i < k; ++i) cov[i * (k + 1)] = 1.0 + 0.5 * i;
  for (std::size_t i = 0; i < ar.size(); ++i) ar[i] = (i % (k + 1) == 0) ? 0.4 : 0.05;
  for (std::size_t i = 0; i < ma.size(); ++i) ma[i] = (i % (k + 1) == 0) ? -0.3 : 0.05;
  std::vector<double> data = test_support::simulate(k, c.p, c.q, n, ar, ma, cov, 31);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = (data[i] + 2.0) * (i % k == 0 ? c.factor : 1.0);
  // Regressors of their own units (a trend, a cycle of amplitude 50), and
  // their effect on the data.
  std::vector<double> exog(static_cast<std::size_t>(c.r) * n);
  for (int t = 0; t < n; ++t)
    for (int j = 0; j < c.r; ++j) {
      exog[j + static_cast<std::size_t>(t) * c.r] = j == 0 ? 0.01 * t : 50.0 * std::sin(0.7 * t);
      for (int i = 0; i < k; ++i) data[i + static_cast<std::size_t>(t) * k] += 0.02 * (i + 1) * exog[j + t * c.r];
    }
  Terms terms;
  terms.P = c.P;
  terms.Q = c.Q;
  terms.period = c.period;
  terms.r = c.r;
  terms.exog = exog.data();
  const Layout lay = make_layout(data.data(), k, n, c.p, c.q, c.mean, c.ar_free, {}, terms, {}, {}, c.fixed,
                                 c.diagonal);
  ASSERT_EQ(lay.entries.size() - lay.params.size(),
            c.fixed.size() + (c.diagonal ? k * (k - 1) / 2 : 0) +
                std::count(c.ar_free.begin(), c.ar_free.end(), 0));
  Evaluator ev(lay, data.data(), 0.0, exog.data());
  // A point off the maximum: the truth's coordinates, moved.
  Coefs at = lay.zeros();
  for (const Param& prm : lay.params) {
    if (prm.block == Block::ar) at.ar[prm.at] = ar[prm.at] * (prm.row == 1 ? c.factor : 1.0) / (prm.col == 1 ? c.factor : 1.0);
    if (prm.block == Block::ma) at.ma[prm.at] = ma[prm.at] * (prm.row == 1 ? c.factor : 1.0) / (prm.col == 1 ? c.factor : 1.0);
    const double units = (prm.row == 1 ? c.factor : 1.0) / (prm.col == 1 ? c.factor : 1.0);
    if (prm.block == Block::sar) at.sar[prm.at] = (prm.row == prm.col ? 0.3 : 0.02) * units;
    if (prm.block == Block::sma) at.sma[prm.at] = (prm.row == prm.col ? -0.4 : 0.03) * units;
  }
  at.cov = cov;
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) at.cov[i + j * k] = (i == j ? cov[i + j * k] : 0.3) * (i == 0 ? c.factor : 1.0) * (j == 0 ? c.factor : 1.0);
  std::vector<double> x = lay.to_search(at);
  ASSERT_EQ(static_cast<int>(x.size()), lay.n_search());
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += 0.03 * ((i % 3) - 1.0);
  const Point pt = ev.profile(x.data(), true);
  ASSERT_TRUE(pt.ok);
  ASSERT_EQ(pt.gradient.size(), x.size());
  double largest = 1.0;
  for (double g : pt.gradient) largest = std::max(largest, std::fabs(g));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double h = 1e-5;
    std::vector<double> xp(x), xm(x);
    xp[i] += h;
    xm[i] -= h;
    const Point fp = ev.profile(xp.data(), false), fm = ev.profile(xm.data(), false);
    ASSERT_TRUE(fp.ok && fm.ok);
    const double fd = (fp.loglik - fm.loglik) / (2 * h);
    EXPECT_NEAR(pt.gradient[i], fd, 1e-6 * largest)
        << lay.names()[i + (i >= static_cast<std::size_t>(lay.n_coef() + (c.mean ? k : 0) + k * c.r) ? 1 : 0)];
  }
}

const ChainCase chain_cases[] = {
    {"AR(1), k = 1, mean", 1, 1, 0, true, {}, 1.0},
    {"ARMA(2,1), k = 1, mean, x 1e-3", 1, 2, 1, true, {}, 1e-3},
    {"VARMA(1,1), k = 2, mean", 2, 1, 1, true, {}, 1.0},
    {"VARMA(1,1), k = 2, no mean, series 1 x 1e4", 2, 1, 1, false, {}, 1e4},
    {"VAR(2), k = 3, mean, masked", 3, 2, 0, true, {1, 0, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0},
    {"VMA(2), k = 3, mean", 3, 0, 2, true, {}, 1.0},
    {"ARMA(1,1)(1,1)4, k = 1, mean", 1, 1, 1, true, {}, 1.0, 1, 1, 4},
    {"MA(1)(0,2)3, k = 1, two regressors, x 1e-3", 1, 0, 1, false, {}, 1e-3, 0, 2, 3, 2},
    {"AR(1), k = 1, mean, regressor", 1, 1, 0, true, {}, 1.0, 0, 0, 0, 1},
    {"VARMA(1,1)(1,0)2, k = 2, mean, two regressors", 2, 1, 1, true, {}, 1.0, 1, 0, 2, 2},
    {"VAR(1)(0,1)3, k = 2, masked, regressor, series 1 x 1e4", 2, 1, 0, false, {1, 0, 1, 1}, 1e4, 0, 1, 3, 1},
    // Entries held at values other than zero, a diagonal Sigma.
    {"ARMA(2,1), k = 1, ar.L2 and mean fixed", 1, 2, 1, true, {}, 1.0, 0, 0, 0, 0, {{"ar.L2", 0.2}, {"mean", 2.1}}},
    {"VARMA(1,1), k = 2, two fixed, diagonal Sigma, series 1 x 1e3", 2, 1, 1, true, {}, 1e3, 0, 0, 0, 0,
     {{"ar.L1.y1.y2", 0.1}, {"ma.L1.y2.y2", -0.2}}, true},
    {"VAR(1), k = 3, diagonal Sigma", 3, 1, 0, true, {}, 1.0, 0, 0, 0, 0, {}, true},
    {"ARMA(1,1)(1,1)4, k = 1, seasonal and regressor fixed", 1, 1, 1, true, {}, 1.0, 1, 1, 4, 1,
     {{"ma.S.L4", -0.35}, {"beta.x1", 0.03}}},
};

INSTANTIATE_TEST_SUITE_P(Fitter, SearchGradient, ::testing::ValuesIn(chain_cases),
                         [](const auto& info) { return test_name(info.param.name); });

}  // namespace

namespace {

// An invertible MA(2) whose roots have modulus 1 / 0.95 at angle +-0.1:
// its inverse weights grow for a while before they decay, so the export's
// divergence test rejects it (fault 12), though it is invertible.  Judged by
// eigenvalues, the fit reaches the region around it and recovers it.
TEST(Invertibility, FitEntersRegionsTheExportRejects) {
  const std::vector<double> ma = {2 * 0.95 * std::cos(0.1), -0.9025};
  const int n = 1000;
  const std::vector<double> data = test_support::simulate(1, 0, 2, n, {}, ma, {1.0}, 41);
  // The export at the truth: fault 12.
  {
    double kd = 1, pd = 0, qd = 2, nd = n, want = 0, scale = 1, tol = 1e-8, ll, ss, ld, fault = -1;
    std::vector<double> w(data), resid(n), ar = {0}, th(ma), cov = {1.0};
    dederirdll(&kd, &pd, &qd, &nd, w.data(), ar.data(), th.data(), cov.data(), &want, resid.data(), &scale,
               &tol, &ll, &ss, &ld, &fault);
    ASSERT_EQ(fault, 12.0);
  }
  Options opt;
  opt.mean = false;
  const Result r = fit_varma(data.data(), 1, n, 0, 2, opt);
  ASSERT_EQ(r.status, Status::converged) << r.status_text;
  EXPECT_LT(r.ma_max_modulus, 1.0);
  for (int j = 0; j < 2; ++j) EXPECT_LE(std::fabs(r.ma[j] - ma[j]), 4.0 * r.ma_se[j]) << "Theta" << j + 1;
  EXPECT_GE(r.loglik, loglik_at(data, 1, 0, 2, {}, ma, {1.0}));
  EXPECT_EQ(loglik_at(data, 1, 0, 2, r.ar, r.ma, r.cov_scaled, r.scale), r.loglik);
}

}  // namespace

namespace {

// The exact log-likelihood of the fitted model (Result::model: the long-lag
// model, cov_scaled and scale, the mean) from the full nk x nk covariance
// of the observations (tests/support/reference_model.hpp), independent of
// the library.
double brute_force_loglik(const dederir::Model& m, const std::vector<double>& data) {
  ref::VarmaModel md = testapi::to_reference(m);
  for (double& v : md.cov) v *= m.scale;
  const int n = static_cast<int>(data.size()) / md.k;
  std::vector<double> w(data);
  for (std::size_t i = 0; i < w.size(); ++i) w[i] -= m.mean.empty() ? 0.0 : m.mean[i % md.k];
  const ref::Blocks lam = ref::ma_representation(md, ref::kTerms);
  const ref::Blocks gam = ref::autocovariances(md, lam, n - 1);
  const ref::Exact e = ref::brute_force(md, lam, gam, w, n);
  return e.ok ? static_cast<double>(ref::gaussian_loglik(e, md.k, n, 1.0L)) : NAN;
}

// R's arima(method = "ML", transform.pars = FALSE, fixed = ) on R's
// datasets (fit/tests/peer_fixed.R): each fixed entry stays exactly at its
// value with standard error 0, is not counted in n_params or the AIC, and
// the maximum is at least R's (in the library's ln 2 pi convention) minus
// 1e-6, at most the maximum with every entry free, and equal to the
// brute-force likelihood at the estimate.  The model's own starts alone
// (quick) reach it too: the Hannan-Rissanen start estimates the free
// coefficients given the held ones, which for an AR(1) coefficient held at
// 1.2 or 1.5 is the only way to a stationary start (R itself needs init =
// there).
TEST(FixedValues, StayAtTheirValueAndTheMaximumIsAtLeastRs) {
  std::ifstream in(DEDERIR_PEER_FIXED);
  ASSERT_TRUE(in.good());
  int cases = 0;
  for (std::string name; in >> name;) {
    int n, p, q, P, Q, period, mean, count;
    double r_loglik;
    in >> n >> p >> q >> P >> Q >> period >> mean >> r_loglik >> count;
    Options o;
    o.mean = mean != 0;
    o.seasonal.P = P;
    o.seasonal.Q = Q;
    o.seasonal.period = P + Q > 0 ? period : 0;
    for (int i = 0; i < count; ++i) {
      std::string key;
      double value;
      in >> key >> value;
      o.fixed.emplace_back(key, value);
    }
    std::vector<double> y(n);
    for (double& v : y) in >> v;
    ASSERT_TRUE(in.good()) << name;
    SCOPED_TRACE(name);
    ++cases;
    const Result r = fit_varma(y.data(), 1, n, p, q, o);
    ASSERT_EQ(r.status, Status::converged) << r.status_text;
    const Result all_free = fit_varma(y.data(), 1, n, p, q, [&] { Options u = o; u.fixed.clear(); return u; }());
    int fixed_rows = 0;
    for (const dederir::fit::Parameter& prm : r.params) {
      for (const auto& f : o.fixed)
        if (prm.name == f.first) {
          EXPECT_TRUE(prm.fixed) << prm.name;
          EXPECT_EQ(prm.estimate, f.second) << prm.name;
          EXPECT_EQ(prm.se, 0.0) << prm.name;
        }
      fixed_rows += prm.fixed;
    }
    EXPECT_EQ(fixed_rows, count);
    EXPECT_EQ(std::count(r.vcov_names.begin(), r.vcov_names.end(), o.fixed[0].first), 0);
    EXPECT_EQ(r.n_params, all_free.n_params - count);
    EXPECT_EQ(r.aic, -2.0 * r.loglik + 2.0 * r.n_params);
    // R's loglik takes ln 2 pi = 1.8378770664..., the library 1.8378771.
    const double r_ours = r_loglik - 0.5 * (1.8378771 - std::log(2.0 * 3.14159265358979323846)) * n;
    EXPECT_GE(r.loglik, r_ours - 1e-6);
    EXPECT_LE(r.loglik, all_free.loglik + 1e-9);
    const Result quick = fit_varma(y.data(), 1, n, p, q, [&] { Options u = o; u.quick = true; return u; }());
    EXPECT_EQ(quick.status, Status::converged) << quick.status_text;
    EXPECT_GE(quick.loglik, r_ours - 1e-6);
    // (Not for the seasonal AR of nottem, whose weights decay too slowly
    // for the reference's 1200 terms.)
    if (P + Q == 0) EXPECT_NEAR(r.loglik, brute_force_loglik(r.model, y), 1e-8 * n);
  }
  EXPECT_EQ(cases, 6);
}

// A mean or regression coefficient held at a value is the model of the data
// less its term: the fit with the means held at mu0 is the zero-mean fit of
// y - mu0, the fit with Beta held at b (regressor a trend) the fit of
// y - b t with a mean.  Their starts agree (the start is estimated given the
// held values, not about the sample mean or the free regression's least
// squares), and so do their maxima.  mu0 is half a standard deviation
// from the sample means.
TEST(FixedValues, AHeldTermIsTheModelOfTheDataLessIt) {
  const int k = 2, n = 300;
  const std::vector<double> w =
      test_support::simulate(k, 1, 1, n, {0.5, 0.2, -0.3, 0.4}, {0.3, 0, 0.1, -0.2}, {1, 0.2, 0.2, 1}, 23);
  const double mu0[] = {0.6, -0.5}, b[] = {0.02, -0.05};
  struct Case { const char* name; bool regression; };
  for (const Case& c : {Case{"means held", false}, Case{"Beta held, trend", true}}) {
    SCOPED_TRACE(c.name);
    Options held, plain;
    held.quick = plain.quick = true;
    std::vector<double> y(w), less(w);  // the data, and the data less the held term
    if (c.regression) {
      held.exog = dederir::Matrix(1, n);
      for (int t = 0; t < n; ++t) {
        held.exog(0, t) = t + 1.0;
        for (int i = 0; i < k; ++i) y[i + static_cast<std::size_t>(t) * k] += b[i] * (t + 1.0);
      }
      held.fixed = {{"beta.y1.x1", b[0]}, {"beta.y2.x1", b[1]}};
    } else {
      for (std::size_t i = 0; i < less.size(); ++i) less[i] -= mu0[i % k];
      held.fixed = {{"mean.y1", mu0[0]}, {"mean.y2", mu0[1]}};
      plain.mean = false;
    }
    const Result r = fit_varma(y.data(), k, n, 1, 1, held);
    const Result s = fit_varma(less.data(), k, n, 1, 1, plain);
    ASSERT_EQ(r.status, Status::converged) << r.status_text;
    ASSERT_EQ(s.status, Status::converged) << s.status_text;
    EXPECT_NEAR(r.start_loglik, s.start_loglik, 1e-9 * std::fabs(s.start_loglik));
    EXPECT_NEAR(r.loglik, s.loglik, 1e-9 * std::fabs(s.loglik));
  }
}

// A diagonal Sigma: its off-diagonal entries are exactly zero, the maximum
// is the brute-force likelihood at the estimate, no higher than the
// unstructured maximum, and a maximum over the diagonal (each variance
// moved by 1 % lowers the brute-force likelihood).  On independent series
// the two maxima nearly meet; on correlated innovations the unstructured
// one is far above.
TEST(DiagonalCov, IsTheMaximumOverDiagonalMatrices) {
  struct Case {
    const char* name;
    double correlation;  // of the innovations
    int p, q;
  };
  for (const Case& c : {Case{"independent innovations, VAR(1)", 0.0, 1, 0},
                        Case{"correlated innovations, VARMA(1,1)", 0.6, 1, 1}}) {
    SCOPED_TRACE(c.name);
    const int k = 2, n = 150;
    const std::vector<double> ar = {0.5, 0.1, 0.2, 0.3}, ma = {0.3, 0.0, 0.1, -0.2};
    const std::vector<double> cov = {1.0, c.correlation * 1.2, c.correlation * 1.2, 1.44};
    std::vector<double> data =
        test_support::simulate(k, c.p, c.q, n, ar, c.q ? ma : std::vector<double>{}, cov, 77);
    Options o;
    o.cov = "diagonal";
    const Result d = fit_varma(data.data(), k, n, c.p, c.q, o);
    const Result u = fit_varma(data.data(), k, n, c.p, c.q);
    ASSERT_EQ(d.status, Status::converged) << d.status_text;
    EXPECT_EQ(d.cov[1], 0.0);
    EXPECT_EQ(d.cov[2], 0.0);
    EXPECT_EQ(d.cov_scaled[1], 0.0);
    EXPECT_EQ(d.n_params, u.n_params - 1);
    EXPECT_LE(d.loglik, u.loglik + 1e-9);
    if (c.correlation > 0) EXPECT_LT(d.loglik, u.loglik - 10.0);
    const double at = brute_force_loglik(d.model, data);
    EXPECT_NEAR(d.loglik, at, 1e-8 * n * k);
    for (int i = 0; i < k; ++i)
      for (double f : {0.99, 1.01}) {
        dederir::Model m = d.model;
        m.cov(i, i) *= f;
        EXPECT_LT(brute_force_loglik(m, data), at) << "variance " << i + 1 << " times " << f;
      }
  }
}

// Start values: a start run from them (counted with the others), the
// status saying where it ended; a fit's own estimate as start reaches its
// maximum; names that are not the model's are refused naming the option
// and listing the model's parameters.
TEST(StartValues, RunAsOneMoreStartAndNamesAreChecked) {
  const int n = 120;
  const std::vector<double> data = test_support::simulate(1, 1, 1, n, {0.6}, {-0.4}, {1.0}, 5);
  const Result base = fit_varma(data.data(), 1, n, 1, 1);
  ASSERT_EQ(base.status, Status::converged);
  Options o;
  for (const dederir::fit::Parameter& prm : base.params) o.start.emplace_back(prm.name, prm.estimate);
  const Result again = fit_varma(data.data(), 1, n, 1, 1, o);
  EXPECT_EQ(again.starts, base.starts + 1);
  EXPECT_NEAR(again.loglik, base.loglik, 1e-9 * n);
  EXPECT_NE(again.status_text.find("the start values given reached it"), std::string::npos) << again.status_text;
  o.start = {{"ar.L1", 1.5}};  // outside the stationary region
  const Result outside = fit_varma(data.data(), 1, n, 1, 1, o);
  EXPECT_EQ(outside.starts, base.starts);
  EXPECT_NE(outside.status_text.find("were not run"), std::string::npos) << outside.status_text;
  struct Bad {
    dederir::fit::NamedValues fixed, start;
    const char* what;
  };
  for (const Bad& b : {Bad{{{"ar.L2", 0.1}}, {}, "fixed names no parameter of this model: ar.L2 (it has ar.L1, ma.L1, mean)"},
                       Bad{{{"sigma2", 1.0}}, {}, "fixed names no parameter of this model: sigma2 (it has ar.L1, ma.L1, mean)"},
                       Bad{{}, {{"ma.L2", 0.1}}, "start names no parameter of this model: ma.L2 (it has ar.L1, ma.L1, mean, sigma2)"},
                       Bad{{{"ar.L1", NAN}}, {}, "fixed gives ar.L1 the value nan, not a finite number"}}) {
    Options bad;
    bad.fixed = b.fixed;
    bad.start = b.start;
    try {
      fit_varma(data.data(), 1, n, 1, 1, bad);
      ADD_FAILURE() << "accepted: " << b.what;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), b.what);
    }
  }
}

}  // namespace
