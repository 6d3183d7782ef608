// Identification diagnostics of every fit (fit::Result::identification) and
// the standard errors a fit at the boundary still gives.  The diagnostics'
// routines on fixtures built to show each one; the fits' numbers against an
// independent information matrix: central second differences of the exact
// log-likelihood of the export (dederir::try_evaluate) in the parameters of
// the model itself.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dederir/fit.hpp"
#include "dederir/likelihood.hpp"
#include "identification.hpp"
#include "support/simulated_data.hpp"

namespace {

using namespace dederir::fit;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool has_warning(const std::vector<std::string>& warnings, const std::string& words) {
  for (const std::string& w : warnings)
    if (w.find(words) != std::string::npos) return true;
  return false;
}

// The operators' diagnostics, each on a model built to show it.
TEST(Identification, OperatorsOnTheirCases) {
  struct Case {
    const char* name;
    int k, p, q;
    std::vector<double> ar, ma;
    double smallest_sv, closest;  // expected (to 1e-15)
    const char* words;            // a warning that must be there (nullptr: no warning)
    bool restricted_last = false; // entries of the last lags fixed by the fit
  };
  const double nan = kNaN;
  const Case cases[] = {
      // Phi_1 = diag(0.5, 0), Theta_1 = diag(0.3, 0): [Phi Theta] has a zero row; the eigenvalues 0 of
      // both are roots at infinity, not a common factor: the closest pair is 0.5 and 0.3.
      {"zero row of [Phi_1 Theta_1]", 2, 1, 1, {0.5, 0, 0, 0}, {0.3, 0, 0, 0}, 0.0, 0.2, "nearly of rank below k"},
      {"the same zero row fixed by the fit (an echelon form)", 2, 1, 1, {0.5, 0, 0, 0}, {0.3, 0, 0, 0}, 0.0, 0.2,
       nullptr, true},
      {"AR and MA eigenvalues 0.01 apart", 1, 1, 1, {0.5}, {0.49}, std::sqrt(0.5 * 0.5 + 0.49 * 0.49), 0.01,
       "nearly cancel"},
      {"identified ARMA(1, 1)", 1, 1, 1, {0.5}, {-0.4}, std::sqrt(0.25 + 0.16), 0.9, nullptr},
      {"pure AR: nothing to judge", 1, 1, 0, {0.5}, {}, nan, nan, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dederir::Model m = test_support::model_of(c.k, c.p, c.q, c.ar, c.ma, std::vector<double>(c.k * c.k, 0.0));
    Identification id = not_identified();
    std::vector<std::string> warnings;
    identify_operators(m, c.restricted_last, id, warnings);
    if (std::isnan(c.smallest_sv)) {
      EXPECT_TRUE(std::isnan(id.smallest_singular_value));
      EXPECT_TRUE(std::isnan(id.closest_roots));
    } else {
      EXPECT_NEAR(id.smallest_singular_value, c.smallest_sv, 1e-15);
      EXPECT_NEAR(id.closest_roots, c.closest, 1e-15);
    }
    if (c.words != nullptr)
      EXPECT_TRUE(has_warning(warnings, c.words)) << (warnings.empty() ? "no warning" : warnings[0]);
    else
      EXPECT_TRUE(warnings.empty()) << warnings[0];
  }
}

// The conditioning of the information, equilibrated to a unit diagonal: a
// diagonal information of any scales is perfectly conditioned; two
// parameters of correlation r have condition (1 + r) / (1 - r) along their
// difference; an unused parameter's (NaN) column is not read; an indefinite
// information has infinite condition.
TEST(Identification, InformationOnItsCases) {
  struct Case {
    const char* name;
    std::vector<double> info;  // 3 x 3 column-major over a, b, c
    std::vector<bool> used;
    double condition;
    std::vector<std::string> flat;
    const char* words;
  };
  const double r9 = 1.0 - 2e-9, r12 = 1.0 - 2e-12;
  const Case cases[] = {
      {"diagonal of scales 1e6, 1e-4, 1", {1e6, 0, 0, 0, 1e-4, 0, 0, 0, 1}, {true, true, true}, 1.0, {}, nullptr},
      {"a and b of correlation 1 - 2e-9", {4, 2 * r9, 0, 2 * r9, 1, 0, 0, 0, 7}, {true, true, true},
       (1 + r9) / (1 - r9), {"a", "b"}, "nearly singular"},
      {"a and b of correlation 1 - 2e-12", {1, r12, 0, r12, 1, 0, 0, 0, 1}, {true, true, true}, (1 + r12) / (1 - r12),
       {"a", "b"}, "singular to working precision"},
      {"c unused (NaN column)", {1, 0.5, kNaN, 0.5, 1, kNaN, kNaN, kNaN, kNaN}, {true, true, false}, 3.0, {"a", "b"},
       nullptr},
      {"indefinite", {1, 2, 0, 2, 1, 0, 0, 0, 1}, {true, true, true}, std::numeric_limits<double>::infinity(),
       {"a", "b"}, "not positive definite"},
  };
  const std::vector<std::string> names = {"a", "b", "c"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Identification id = not_identified();
    std::vector<std::string> warnings;
    identify_information(c.info, names, c.used, id, warnings);
    if (std::isinf(c.condition))
      EXPECT_TRUE(std::isinf(id.information_condition));
    else
      EXPECT_NEAR(id.information_condition / c.condition, 1.0, 1e-4);  // rounding of 1 - r: 1e-16 / 2e-12
    if (!c.flat.empty()) {
      EXPECT_EQ(id.flat_direction.size(), 2u);
      for (std::size_t i = 0; i < id.flat_direction.size(); ++i) {
        EXPECT_EQ(id.flat_direction[i] == "a" || id.flat_direction[i] == "b", true) << id.flat_direction[i];
        EXPECT_NEAR(std::fabs(id.flat_weights[i]), std::sqrt(0.5), 1e-6);
      }
      EXPECT_GT(id.flat_weights[0], 0.0);
    }
    if (c.words != nullptr)
      EXPECT_TRUE(has_warning(warnings, c.words)) << (warnings.empty() ? "no warning" : warnings[0]);
    else
      EXPECT_TRUE(warnings.empty()) << warnings[0];
  }
}

// The exact log-likelihood of a univariate ARMA with mean at (theta, mu,
// sigma2), invertibility judged by eigenvalues (the fit's test), from the
// export's computation.
double loglik(const std::vector<double>& w, int p, int q, const std::vector<double>& coefs, double mu, double s2) {
  dederir::Model m;
  for (int i = 0; i < p; ++i) m.ar.push_back(dederir::Matrix(1, 1, coefs[i]));
  for (int j = 0; j < q; ++j) m.ma.push_back(dederir::Matrix(1, 1, coefs[p + j]));
  m.cov = dederir::Matrix(1, 1, s2);
  m.mean = {mu};
  dederir::Matrix x(1, static_cast<int>(w.size()));
  std::copy(w.begin(), w.end(), x.data());
  const dederir::Result r =
      dederir::try_evaluate(m, x, dederir::Residuals::conditional, dederir::Invertibility::eigenvalues);
  return r.ok() ? r.loglik : kNaN;
}

// The information -d2 loglik over the parameters x (ARMA coefficients, mu,
// sigma2) of `which`, the others held, by central second differences with
// steps h.
Eigen::MatrixXd information(const std::vector<double>& w, int p, int q, const std::vector<double>& x0,
                            const std::vector<int>& which, const std::vector<double>& h) {
  const int m = static_cast<int>(which.size());
  auto f = [&](std::vector<double> x) {
    return loglik(w, p, q, x, x[p + q], x[p + q + 1]);
  };
  Eigen::MatrixXd info(m, m);
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) {
      auto at = [&](double sa, double sb) {
        std::vector<double> x = x0;
        x[which[a]] += sa * h[a];
        x[which[b]] += sb * h[b];
        return f(x);
      };
      info(a, b) = -(at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / (4 * h[a] * h[b]);
    }
  return info;
}

// A fit that ends at the boundary still gives the standard errors of the
// parameters not at the edge: an MA(1) with theta = 0.95 at n = 100 ends
// with theta at the edge of the invertible region in most samples, and the
// standard errors of mu and sigma2 there are those of the information's
// sub-block given theta: each against central second differences of the
// exact log-likelihood in (mu, sigma2) at theta fixed at its estimate.  The
// loglik is quadratic in mu and smooth in sigma2: steps of 1e-3 of the
// standard errors leave an error of order 1e-6 relative.
TEST(Identification, StandardErrorsAtTheBoundaryGivenTheEdge) {
  const int n = 100;
  int boundary = 0;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    const std::vector<double> w = test_support::simulate(1, 0, 1, n, {}, {0.95}, {1.0}, seed);
    const Result r = fit_varma(w.data(), 1, n, 0, 1);
    if (r.status != Status::boundary) continue;
    ++boundary;
    SCOPED_TRACE("seed " + std::to_string(seed));
    EXPECT_TRUE(std::isnan(r.ma_se[0]));
    EXPECT_EQ(r.identification.no_standard_error, std::vector<std::string>{"ma.L1"});
    EXPECT_TRUE(has_warning(r.warnings, "at the boundary: no standard errors for the MA coefficients"));
    ASSERT_EQ(r.vcov_names, (std::vector<std::string>{"ma.L1", "mean", "sigma2"}));
    ASSERT_TRUE(std::isfinite(r.mean_se[0]) && std::isfinite(r.cov_se[0]));
    const std::vector<double> x0 = {r.ma[0], r.mean[0], r.cov[0]};
    const Eigen::MatrixXd v =
        information(w, 0, 1, x0, {1, 2}, {1e-3 * r.mean_se[0], 1e-3 * r.cov_se[0]}).inverse();
    EXPECT_NEAR(r.mean_se[0] / std::sqrt(v(0, 0)), 1.0, 1e-5);
    EXPECT_NEAR(r.cov_se[0] / std::sqrt(v(1, 1)), 1.0, 1e-5);
    EXPECT_NEAR(r.vcov[1 + 2 * 3] / std::sqrt(v(0, 0) * v(1, 1)), v(0, 1) / std::sqrt(v(0, 0) * v(1, 1)), 1e-5);
    EXPECT_TRUE(std::isnan(r.vcov[0]));
  }
  EXPECT_GE(boundary, 6);  // most of these samples end at the boundary (9 of 12 today)
}

// The condition number and flat direction of a fit's information against
// those of the independent information of the exact log-likelihood in the
// model's own parameters (equilibrated: the fit's coordinates differ from
// these by a diagonal scaling, which the equilibration removes).  An
// identified ARMA(1, 1) and an over-parametrised one (white noise: a
// near-common factor, a ridge of the likelihood along phi = theta).
TEST(Identification, ConditionOfTheFitsInformationIsTheLikelihoodsOwn) {
  struct Case {
    const char* name;
    double phi, theta;
    bool common_factor;
  };
  const Case cases[] = {{"identified ARMA(1, 1)", 0.6, -0.4, false}, {"ARMA(1, 1) of white noise", 0.0, 0.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = 400;
    const std::vector<double> w = test_support::simulate(1, 1, 1, n, {c.phi}, {c.theta}, {1.0}, 2);
    const Result r = fit_varma(w.data(), 1, n, 1, 1);
    ASSERT_EQ(r.status, Status::converged) << r.status_text;
    const std::vector<double> x0 = {r.ar[0], r.ma[0], r.mean[0], r.cov[0]};
    const std::vector<double> h = {1e-4, 1e-4, 1e-4 * std::sqrt(r.cov[0]), 1e-4 * r.cov[0]};
    const Eigen::MatrixXd info = information(w, 1, 1, x0, {0, 1, 2, 3}, h);
    const Eigen::VectorXd d = info.diagonal().cwiseSqrt().cwiseInverse();
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(d.asDiagonal() * info * d.asDiagonal());
    const double condition = eig.eigenvalues()(3) / eig.eigenvalues()(0);
    EXPECT_NEAR(r.identification.information_condition / condition, 1.0, 1e-3);
    // The flat direction: the same parameters, the same weights (up to sign).
    const Eigen::VectorXd flat = eig.eigenvectors().col(0);
    const std::vector<std::string> names = {"ar.L1", "ma.L1", "mean", "sigma2"};
    for (std::size_t i = 0; i < r.identification.flat_direction.size(); ++i) {
      const int at = static_cast<int>(std::find(names.begin(), names.end(), r.identification.flat_direction[i]) -
                                      names.begin());
      ASSERT_LT(at, 4);
      EXPECT_NEAR(std::fabs(r.identification.flat_weights[i]), std::fabs(flat(at)), 1e-3);
    }
    EXPECT_EQ(has_warning(r.warnings, "nearly cancel"), c.common_factor);
    if (c.common_factor) {
      EXPECT_EQ(r.identification.flat_direction.size(), 2u);
      for (const char* name : {"ar.L1", "ma.L1"})
        EXPECT_NE(std::find(r.identification.flat_direction.begin(), r.identification.flat_direction.end(), name),
                  r.identification.flat_direction.end());
    }
  }
}

}  // namespace
