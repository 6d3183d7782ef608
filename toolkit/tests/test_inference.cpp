// Tests of the inference routines: delta-method standard errors against a
// finite-difference delta method from the same covariance of the estimates,
// the variance decomposition against the reference's moving-average weights,
// forecast uncertainty of a VAR against its closed-form Jacobian, the
// bootstrap's independence of the thread count, and the tests of
// restrictions.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dederir/inference.hpp"
#include "support/reference_model.hpp"
#include "support/simulated_data.hpp"

namespace tk = dederir::toolkit;
namespace fit = dederir::fit;
using dederir::Matrix;
using dederir::Model;
using Eigen::MatrixXd;

namespace {

Eigen::Map<const MatrixXd> view(const Matrix& m) { return {m.data(), m.rows(), m.cols()}; }

MatrixXd power(const MatrixXd& a, int e) {
  MatrixXd out = MatrixXd::Identity(a.rows(), a.cols());
  for (int i = 0; i < e; ++i) out = out * a;
  return out;
}

// A process to fit: its blocks side by side, its mean and length.
struct Process {
  const char* name;
  int k, p, q, n;
  std::vector<double> ar, ma, cov, mean;
};

const Process kProcesses[] = {
    {"var1_k2", 2, 1, 0, 600, {0.5, 0.2, -0.1, 0.3}, {}, {1.0, 0.3, 0.3, 0.8}, {1.0, -2.0}},
    {"varma11_k2", 2, 1, 1, 600, {0.6, 0.1, 0.0, 0.4}, {-0.3, 0.1, 0.2, 0.2}, {1.0, 0.4, 0.4, 1.5}, {0.5, 0.0}},
    {"var2_k3", 3, 2, 0, 500,
     {0.4, 0.1, 0.0, 0.1, 0.3, 0.1, 0.0, -0.1, 0.5, 0.1, 0.0, 0.0, 0.0, 0.1, 0.0, 0.05, 0.0, -0.2},
     {}, {1.0, 0.2, 0.1, 0.2, 1.0, 0.3, 0.1, 0.3, 1.0}, {0.0, 1.0, 2.0}},
    {"arma11_k1", 1, 1, 1, 400, {0.7}, {-0.4}, {2.0}, {3.0}},
};

struct Fitted {
  Matrix data;
  fit::Result result;
};

Fitted fit_process(const Process& pr, std::uint64_t seed = 7) {
  Model m = test_support::model_of(pr.k, pr.p, pr.q, pr.ar, pr.ma, pr.cov);
  m.mean = pr.mean;
  Fitted f{tk::simulate(m, pr.n, seed), {}};
  f.result = fit::fit_varma(f.data.data(), pr.k, pr.n, pr.p, pr.q);
  return f;
}

// Every response and the decomposition of a model, stacked: plain,
// orthogonalised, cumulative, cumulative orthogonalised (steps 0..h), FEVD
// (1..h), through the toolkit's plain routines (no derivatives).
Eigen::VectorXd stacked(const Model& m, int h) {
  const tk::ImpulseResponses r = tk::impulse_responses(m, h), c = tk::impulse_responses(m, h, true);
  std::vector<double> out;
  for (const std::vector<Matrix>* part : {&r.plain, &r.orthogonalized, &c.plain, &c.orthogonalized})
    for (const Matrix& x : *part) out.insert(out.end(), x.values().begin(), x.values().end());
  for (const Matrix& x : tk::fevd(m, h)) out.insert(out.end(), x.values().begin(), x.values().end());
  return Eigen::Map<Eigen::VectorXd>(out.data(), out.size());
}

Eigen::VectorXd stacked(const tk::ResponseUncertainty& u, bool se) {
  std::vector<double> out;
  for (const tk::Band* b : {&u.plain, &u.orthogonalized, &u.cumulative, &u.cumulative_orthogonalized, &u.fevd})
    for (const Matrix& x : se ? b->se : b->value) out.insert(out.end(), x.values().begin(), x.values().end());
  return Eigen::Map<Eigen::VectorXd>(out.data(), out.size());
}

// The model moved along parameter a of a fit whose every entry is free, in
// the fit's order written out here: Phi entries column-major in [Phi_1 ..
// Phi_p], then Theta, then mu, then Sigma(i, j), i >= j, column by column
// (Sigma in the data's units: cov moves by delta / scale, with its mirror).
Model moved(const Model& base, int a, double delta) {
  Model m = base;
  const int k = m.k(), kk = k * k;
  const int n_ar = kk * m.p(), n_ma = kk * m.q();
  if (a < n_ar) {
    m.ar[a / kk](a % k, (a % kk) / k) += delta;
    return m;
  }
  a -= n_ar;
  if (a < n_ma) {
    m.ma[a / kk](a % k, (a % kk) / k) += delta;
    return m;
  }
  a -= n_ma;
  if (a < k) {
    m.mean[a] += delta;
    return m;
  }
  a -= k;
  for (int j = 0; j < k; ++j)
    for (int i = j; i < k; ++i, --a)
      if (a == 0) {
        m.cov(i, j) += delta / m.scale;
        if (i != j) m.cov(j, i) += delta / m.scale;
        return m;
      }
  ADD_FAILURE() << "parameter index beyond the model";
  return m;
}

// The finite-difference delta method: J by central differences of the
// plain routines, se = sqrt(diag(J V J')).
Eigen::VectorXd finite_difference_se(const fit::Result& r, const std::function<Eigen::VectorXd(const Model&)>& g) {
  const Model model = tk::fitted_model(r);
  const int m = static_cast<int>(r.vcov_names.size());
  const Eigen::VectorXd g0 = g(model);
  MatrixXd jac(g0.size(), m);
  for (int a = 0; a < m; ++a) {
    const double h = 1e-5;
    jac.col(a) = (g(moved(model, a, h)) - g(moved(model, a, -h))) / (2.0 * h);
  }
  const Eigen::Map<const MatrixXd> v(r.vcov.data(), m, m);
  return (jac * v * jac.transpose()).diagonal().cwiseMax(0.0).cwiseSqrt();
}

void expect_close(const Eigen::VectorXd& got, const Eigen::VectorXd& want, double rel, double abs,
                  const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  int bad = 0;
  for (int l = 0; l < got.size() && bad < 5; ++l)
    if (!(std::fabs(got(l) - want(l)) <= rel * std::fabs(want(l)) + abs)) {
      ++bad;
      ADD_FAILURE() << what << " entry " << l << ": " << got(l) << " against " << want(l);
    }
}

void PrintTo(const Process& p, std::ostream* os) { *os << p.name; }

class Delta : public testing::TestWithParam<Process> {};

// The exact Jacobians give the standard errors of a finite-difference delta
// method from the same vcov to 1e-6 relative (central differences with
// h = 1e-5 err by O(h^2) = 1e-10 relative; their rounding by eps / h, about
// 1e-11 of the quantities' size, which the absolute part covers).
TEST_P(Delta, MatchesFiniteDifferences) {
  const Process pr = GetParam();
  const Fitted f = fit_process(pr);
  ASSERT_EQ(f.result.status, fit::Status::converged) << f.result.status_text;
  const Model model = tk::fitted_model(f.result);
  // The model is the fit's estimate: it evaluates to the fit's loglik.
  EXPECT_EQ(dederir::try_evaluate(model, f.data).loglik, f.result.loglik);
  const int h = 8;
  const tk::ResponseUncertainty u = tk::response_uncertainty_delta(f.result, h);
  EXPECT_TRUE(u.warnings.empty());
  expect_close(stacked(u, false), stacked(model, h), 0.0, 0.0, "values");
  expect_close(stacked(u, true), finite_difference_se(f.result, [h](const Model& m) { return stacked(m, h); }),
               1e-6, 1e-9, "standard errors");
}

INSTANTIATE_TEST_SUITE_P(Processes, Delta, testing::ValuesIn(kProcesses),
                         [](const testing::TestParamInfo<Process>& i) { return std::string(i.param.name); });

// omega_h(i, c) = sum_{j<h} (Lambda_j L)(i, c)^2 / sum_{j<h} (Lambda_j Sigma Lambda_j')(i, i)
// from the reference's long-double moving-average weights.
TEST(Fevd, MatchesReferenceWeights) {
  for (int seed = 1; seed <= 4; ++seed) {
    const ref::VarmaModel md = ref::random_model(3, 2, 1, 300 + seed);
    const Model m = test_support::model_of(3, 2, 1, md.ar, md.ma, md.cov);
    const int horizon = 12, k = 3;
    const ref::Blocks lam = ref::ma_representation(md, horizon);
    const MatrixXd l = view(m.cov).llt().matrixL();
    const std::vector<Matrix> got = tk::fevd(m, horizon);
    ASSERT_EQ(got.size(), std::size_t(horizon));
    MatrixXd s = MatrixXd::Zero(k, k);
    for (int h = 1; h <= horizon; ++h) {
      MatrixXd lam_j(k, k);
      for (int c = 0; c < k; ++c)
        for (int r = 0; r < k; ++r) lam_j(r, c) = static_cast<double>(lam(h - 1, r + 1, c + 1));
      s += (lam_j * l).cwiseAbs2();
      for (int i = 0; i < k; ++i)
        for (int c = 0; c < k; ++c)
          EXPECT_NEAR(got[h - 1](i, c), s(i, c) / s.row(i).sum(), 1e-13) << "seed " << seed << " h " << h;
    }
  }
}

// Forecasts of a VAR(1) with mean: w_hat_{n+h} = mu + Phi^h (w_n - mu), so
//   d/dPhi(r,c) = sum_{i<h} Phi^i E_rc Phi^{h-1-i} (w_n - mu),  d/dmu = I - Phi^h,
// and the estimation part of the standard error is sqrt(diag(J V J')).
TEST(ForecastDelta, VarOneMatchesClosedForm) {
  const Fitted f = fit_process(kProcesses[0]);
  ASSERT_EQ(f.result.status, fit::Status::converged);
  const int k = 2, horizon = 4, n = f.data.cols();
  const tk::ForecastUncertainty u = tk::forecast_delta(f.result, f.data, horizon);
  const Model m = tk::fitted_model(f.result);
  const MatrixXd phi = view(m.ar[0]);
  Eigen::VectorXd x = view(f.data).col(n - 1);
  for (int r = 0; r < k; ++r) x(r) -= m.mean[r];
  const Eigen::Map<const MatrixXd> v(f.result.vcov.data(), f.result.vcov_names.size(), f.result.vcov_names.size());
  for (int h = 1; h <= horizon; ++h) {
    MatrixXd jac = MatrixXd::Zero(k, v.rows());
    for (int a = 0; a < k * k; ++a) {
      MatrixXd e = MatrixXd::Zero(k, k);
      e(a % k, a / k) = 1.0;
      MatrixXd d = MatrixXd::Zero(k, k);
      for (int i = 0; i < h; ++i) d += power(phi, i) * e * power(phi, h - 1 - i);
      jac.col(a) = d * x;
    }
    jac.block(0, k * k, k, k) = MatrixXd::Identity(k, k) - power(phi, h);
    const Eigen::VectorXd want = (jac * v * jac.transpose()).diagonal().cwiseSqrt();
    for (int r = 0; r < k; ++r) {
      EXPECT_NEAR(u.parameter_se(r, h - 1), want(r), 1e-6 * want(r)) << "step " << h;
      EXPECT_DOUBLE_EQ(u.se(r, h - 1), std::hypot(u.forecast.se(r, h - 1), u.parameter_se(r, h - 1)));
    }
  }
}

// The bootstrap's draws come from seeds of their own: one thread and three
// give the same bands bit for bit, and another seed other ones.
TEST(Bootstrap, IndependentOfThreads) {
  const Fitted f = fit_process(kProcesses[1]);
  tk::BootstrapOptions b;
  b.replications = 12;
  b.seed = 5;
  b.threads = 1;
  fit::Options o;
  o.starts = 2;
  const tk::ResponseUncertainty one = tk::response_uncertainty_bootstrap(f.result, o, 5, b);
  b.threads = 3;
  const tk::ResponseUncertainty three = tk::response_uncertainty_bootstrap(f.result, o, 5, b);
  b.seed = 6;
  const tk::ResponseUncertainty other = tk::response_uncertainty_bootstrap(f.result, o, 5, b);
  EXPECT_EQ(one.replications, 12);
  for (int s = 0; s <= 5; ++s) {
    EXPECT_EQ(one.orthogonalized.lower[s].values(), three.orthogonalized.lower[s].values());
    EXPECT_EQ(one.fevd.se[std::max(s, 1) - 1].values(), three.fevd.se[std::max(s, 1) - 1].values());
  }
  EXPECT_NE(one.plain.se[1].values(), other.plain.se[1].values());
}

// For a VAR(1) at n = 600 the bootstrap and delta standard errors of the
// responses estimate the same thing: within 25 % (200 replications leave a
// Monte Carlo error of about 5 %; the rest is the difference between the two
// methods at this n).
TEST(Bootstrap, AgreesWithDeltaOnVar) {
  const Fitted f = fit_process(kProcesses[0]);
  tk::BootstrapOptions b;
  b.replications = 200;
  fit::Options o;
  o.starts = 1;
  const tk::ResponseUncertainty boot = tk::response_uncertainty_bootstrap(f.result, o, 4, b);
  const tk::ResponseUncertainty delta = tk::response_uncertainty_delta(f.result, 4);
  EXPECT_EQ(boot.failed, 0);
  EXPECT_EQ(boot.replications, 200);
  for (int s = 1; s <= 4; ++s)
    for (int c = 0; c < 2; ++c)
      for (int r = 0; r < 2; ++r) {
        EXPECT_NEAR(boot.plain.se[s](r, c), delta.plain.se[s](r, c), 0.25 * delta.plain.se[s](r, c));
        EXPECT_NEAR(boot.orthogonalized.se[s](r, c), delta.orthogonalized.se[s](r, c),
                    0.25 * delta.orthogonalized.se[s](r, c));
        EXPECT_LE(boot.plain.lower[s](r, c), boot.plain.upper[s](r, c));
      }
}

// Wald of one parameter is its squared t ratio; Granger restrictions name
// the caused rows and causing columns of every lag; the LR form refits with
// them at zero and counts them as its degrees of freedom.
TEST(Restrictions, WaldGrangerAndLr) {
  const Fitted f = fit_process(kProcesses[1]);
  ASSERT_EQ(f.result.status, fit::Status::converged);
  const fit::Result& r = f.result;
  // ar.L1.y1.y2 is entry (0, 1) of ar; its standard error is ar_se's.
  const tk::TestResult one = tk::wald_test(r, {"ar.L1.y1.y2"});
  EXPECT_NEAR(one.statistic, std::pow(r.ar[2] / r.ar_se[2], 2), 1e-10 * one.statistic);
  EXPECT_EQ(one.dof, 1);
  EXPECT_NEAR(one.p_value, std::erfc(std::fabs(r.ar[2] / r.ar_se[2]) / std::sqrt(2.0)), 1e-12);

  EXPECT_EQ(tk::granger_restrictions(r, {0}, {1}), (std::vector<std::string>{"ar.L1.y1.y2", "ma.L1.y1.y2"}));
  const tk::TestResult wald = tk::granger_wald(r, {0}, {1});
  EXPECT_EQ(wald.dof, 2);
  const tk::TestResult lr = tk::granger_lr(r, f.data, {}, {0}, {1});
  EXPECT_EQ(lr.dof, 2);
  EXPECT_EQ(lr.restrictions, wald.restrictions);
  EXPECT_GE(lr.statistic, 0.0);
  // Wald and LR are asymptotically equal under the null and near it.
  EXPECT_NEAR(lr.statistic, wald.statistic, 0.3 * wald.statistic + 1.0);
}

TEST(Restrictions, RefusedArguments) {
  const Fitted f = fit_process(kProcesses[0]);
  const fit::Result& r = f.result;
  fit::Result other = r;
  other.n += 1;
  struct Bad {
    const char* name;
    std::function<void()> call;
  };
  const Bad cases[] = {
      {"not a name", [&] { tk::wald_test(r, {"Phi1(1,2)"}); }},
      {"no such parameter", [&] { tk::wald_test(r, {"ma.L1.y1.y2"}); }},
      {"named twice", [&] { tk::wald_test(r, {"ar.L1.y1.y2", "ar.L1.y1.y2"}); }},
      {"no restriction", [&] { tk::wald_test(r, {}); }},
      {"groups overlap", [&] { tk::granger_wald(r, {0}, {0}); }},
      {"series out of range", [&] { tk::granger_wald(r, {0}, {2}); }},
      {"empty group", [&] { tk::granger_wald(r, {}, {1}); }},
      {"lr: no fewer parameters", [&] { tk::lr_test(r, r); }},
      {"lr: other data", [&] { tk::lr_test(r, other); }},
      {"bootstrap: one replication", [&] {
         tk::BootstrapOptions b;
         b.replications = 1;
         tk::response_uncertainty_bootstrap(r, {}, 3, b);
       }},
      {"bootstrap: endless time limit", [&] {
         tk::BootstrapOptions b;
         b.replications = 2;
         b.max_seconds = std::numeric_limits<double>::infinity();
         tk::response_uncertainty_bootstrap(r, {}, 3, b);
       }},
      {"delta: level 1", [&] { tk::response_uncertainty_delta(r, 3, 1.0); }},
      {"bootstrap: differenced fit", [&] {
         fit::Result d = r;
         d.d = 1;
         tk::BootstrapOptions b;
         b.replications = 2;
         tk::response_uncertainty_bootstrap(d, {}, 3, b);
       }},
      {"lr: other differencing", [&] {
         fit::Result d = r;
         d.seasonal.D = 1;
         d.seasonal.period = 4;
         d.n_params -= 1;
         tk::lr_test(d, r);
       }},
      {"seasonal fit", [&] {
         fit::Result s = r;
         s.seasonal.P = 1;
         tk::wald_test(s, {"Phi1(1,2)"});
       }},
  };
  for (const Bad& c : cases) EXPECT_THROW(c.call(), dederir::InvalidInput) << c.name;
}

// Without a covariance of the estimates (a fit stopped early) every delta
// standard error is NaN and a warning says why.
TEST(Delta, NoCovarianceNoStandardErrors) {
  Fitted f = fit_process(kProcesses[0]);
  f.result.vcov.clear();
  f.result.vcov_names.clear();
  const tk::ResponseUncertainty u = tk::response_uncertainty_delta(f.result, 3);
  ASSERT_EQ(u.warnings.size(), 1u);
  EXPECT_NE(u.warnings[0].find("no delta-method standard errors"), std::string::npos);
  EXPECT_TRUE(std::isnan(u.plain.se[1](0, 0)));
  EXPECT_TRUE(std::isnan(u.plain.se[0](0, 0)));
}

}  // namespace

namespace {

// A well-determined fit says nothing: a VARMA(1, 1) of k = 2 at n = 600.
// Its diagnostics come with the fit (fit::Result::identification).
TEST(Identification, QuietOnAnIdentifiedFit) {
  const Fitted f = fit_process(kProcesses[1]);
  ASSERT_EQ(f.result.status, fit::Status::converged);
  const fit::Identification& id = f.result.identification;
  EXPECT_TRUE(f.result.warnings.empty()) << f.result.warnings[0];
  EXPECT_GT(id.relative_singular_value, 0.01);
  EXPECT_GT(id.closest_roots, 0.05);
  EXPECT_LT(id.information_condition, 1e8);
  EXPECT_TRUE(id.no_standard_error.empty());
}

}  // namespace

namespace {

// The masks of the echelon form against the rules written out by hand for
// each case (Luetkepohl 2005, sec. 12.1.2), and refused index orders.
TEST(Echelon, MasksOfKroneckerIndices) {
  struct Case {
    std::vector<int> kronecker;
    int p;
    std::vector<int> ar, ma;  // k x kp side by side, column-major
  };
  const Case cases[] = {
      // (1, 2): Phi_1 = [* *; 0 *], Phi_2 = [0 0; * *], Theta_1 = [* *; * *], Theta_2 = [0 0; * *].
      {{1, 2}, 2, {1, 0, 1, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 0, 1, 0, 1}},
      // (1, 1): the full VARMA(1, 1).
      {{1, 1}, 1, {1, 1, 1, 1}, {1, 1, 1, 1}},
      // (0, 1): series 1 is white noise; Phi(2, 1) has p_21 = min(2, 0) = 0 lags.
      {{0, 1}, 1, {0, 0, 0, 1}, {0, 1, 0, 1}},
      // (1, 1, 2): row 3 has lag 2 of Phi(3, 1), Phi(3, 2) alone, lags 1..2 of Phi(3, 3).
      {{1, 1, 2}, 2, {1, 1, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    const tk::EchelonForm e = tk::echelon_form(c.kronecker);
    EXPECT_EQ(e.p, c.p);
    EXPECT_EQ(e.ar_free, c.ar) << c.kronecker[0] << c.kronecker[1];
    EXPECT_EQ(e.ma_free, c.ma) << c.kronecker[0] << c.kronecker[1];
  }
  EXPECT_THROW(tk::echelon_form({2, 1}), dederir::ShapeError);
  EXPECT_THROW(tk::echelon_form({1, -1}), dederir::ShapeError);
}

// A process in the echelon form of indices (1, 2) is recovered by the
// search's BIC at n = 1500, and the echelon fit of indices (1, 1), the full
// VARMA(1, 1), reaches the unrestricted fit's maximum.
TEST(Echelon, SearchRecoversIndices) {
  Model m = test_support::model_of(2, 2, 2, {0.5, 0.0, 0.3, 0.4, 0.0, 0.3, 0.0, -0.3},
                                   {-0.4, 0.3, 0.2, 0.3, 0.0, 0.4, 0.0, 0.3}, {1.0, 0.3, 0.3, 1.0});
  m.mean = {0.0, 0.0};
  const Matrix y = tk::simulate(m, 1500, 17);
  fit::Options o;
  o.mean = false;
  const tk::KroneckerSearch s = tk::kronecker_search(y, 2, o);
  ASSERT_EQ(s.candidates.size(), 5u);  // (0,1) (0,2) (1,1) (1,2) (2,2)
  ASSERT_GE(s.best_bic, 0);
  EXPECT_EQ(s.candidates[s.best_bic].kronecker, (std::vector<int>{1, 2}));
  const fit::Result full = fit::fit_varma(y.data(), 2, 1500, 1, 1, o);
  const fit::Result echelon = tk::fit_echelon(y, {1, 1}, o);
  EXPECT_NEAR(echelon.loglik, full.loglik, 1e-6 * std::fabs(full.loglik));
}

}  // namespace

namespace {

// Inference on a fit of the model class: a SARIMA(1,1,1)(1,0,0)[4] with a
// regressor, y_t = beta x_t + w_t, (1 - phi B)(1 - S B^4)(1 - B) w_t =
// (1 - theta B) a_t.  The responses of the level against a recursion of the
// level's own difference equation (the AR polynomial multiplied out by
// hand, not by seasonal_product and integrated_weights), and their
// delta-method standard errors against central differences of that
// recursion in each parameter, with the fit's vcov.
struct SarimaFit {
  std::vector<double> y, x;
  fit::Result result;
};

const SarimaFit& sarima_fit() {
  static const SarimaFit f = [] {
    SarimaFit s;
    const int n = 300;
    const double phi = 0.5, seasonal = 0.4, theta = -0.3, beta = 2.0;
    // The differenced errors: an ARMA(5, 1) with (1 - phi B)(1 - S B^4) multiplied out.
    const std::vector<double> dw =
        test_support::simulate(1, 5, 1, n, {phi, 0, 0, seasonal, -phi * seasonal}, {theta}, {1.0}, 11);
    double level = 0.0;
    for (int t = 0; t < n; ++t) {
      level += dw[t];
      s.x.push_back(std::sin(0.3 * t) + 0.01 * t);
      s.y.push_back(beta * s.x.back() + level);
    }
    fit::Options o;
    o.d = 1;
    o.seasonal.P = 1;
    o.seasonal.period = 4;
    o.exog = Matrix(1, n);
    std::copy(s.x.begin(), s.x.end(), o.exog.data());
    s.result = fit::fit_varma(s.y.data(), 1, n, 1, 1, o);
    return s;
  }();
  return f;
}

// psi*_0..psi*_h of the level: c(B) = (1 - phi B)(1 - S B^4)(1 - B) = 1 - sum c_i B^i,
//   psi*_j = sum_i c_i psi*_{j-i} - theta [j = 1],  psi*_0 = 1.
std::vector<double> level_responses(double phi, double theta, double s, int horizon) {
  // (1 - phi B)(1 - B) = 1 - (1 + phi) B + phi B^2, times (1 - S B^4).
  const double a[3] = {1.0, -(1.0 + phi), phi};
  double poly[7] = {0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    poly[i] += a[i];
    poly[i + 4] -= s * a[i];
  }
  std::vector<double> psi(horizon + 1, 0.0);
  for (int j = 0; j <= horizon; ++j) {
    double v = j == 0 ? 1.0 : j == 1 ? -theta : 0.0;
    for (int i = 1; i <= std::min(j, 6); ++i) v -= poly[i] * psi[j - i];
    psi[j] = v;
  }
  return psi;
}

TEST(ModelClass, DeltaResponsesOfTheLevelsAgainstTheirOwnRecursion) {
  const fit::Result& r = sarima_fit().result;
  ASSERT_EQ(r.status, fit::Status::converged) << r.status_text;
  const std::vector<std::string> names = {"ar.L1", "ma.L1", "ar.S.L4", "beta.x1", "sigma2"};
  ASSERT_EQ(r.vcov_names, names);
  const int horizon = 8, m = 5;
  const tk::ResponseUncertainty u = tk::response_uncertainty_delta(r, horizon);
  bool says_levels = false;
  for (const std::string& w : u.warnings) says_levels |= w.find("responses of the series' levels") != std::string::npos;
  EXPECT_TRUE(says_levels);
  // The parameters in the order of vcov_names; plain and orthogonalised
  // responses (psi* sqrt(sigma2)) of each step.
  const std::vector<double> x0 = {r.ar[0], r.ma[0], r.sar[0], r.beta[0], r.cov[0]};
  auto quantities = [&](const std::vector<double>& x) {
    std::vector<double> psi = level_responses(x[0], x[1], x[2], horizon), out = psi;
    for (double v : psi) out.push_back(v * std::sqrt(x[4]));
    return out;
  };
  const std::vector<double> value = quantities(x0);
  Eigen::MatrixXd jac(value.size(), m);
  for (int a = 0; a < m; ++a) {
    const double h = 1e-5 * std::max(1.0, std::fabs(x0[a]));
    std::vector<double> plus = x0, minus = x0;
    plus[a] += h;
    minus[a] -= h;
    const std::vector<double> qp = quantities(plus), qm = quantities(minus);
    for (std::size_t l = 0; l < value.size(); ++l) jac(l, a) = (qp[l] - qm[l]) / (2 * h);
  }
  const Eigen::Map<const Eigen::MatrixXd> v(r.vcov.data(), m, m);
  for (int j = 0; j <= horizon; ++j) {
    SCOPED_TRACE("step " + std::to_string(j));
    EXPECT_NEAR(u.plain.value[j](0, 0), value[j], 1e-12);
    EXPECT_NEAR(u.orthogonalized.value[j](0, 0), value[horizon + 1 + j], 1e-12);
    const double se_plain = std::sqrt(jac.row(j) * v * jac.row(j).transpose());
    const double se_orth = std::sqrt(jac.row(horizon + 1 + j) * v * jac.row(horizon + 1 + j).transpose());
    EXPECT_NEAR(u.plain.se[j](0, 0), se_plain, 1e-6 * se_plain + 1e-14);
    EXPECT_NEAR(u.orthogonalized.se[j](0, 0), se_orth, 1e-6 * se_orth);
  }
}

// Wald tests by the names of any fit's parameter table: one seasonal and one
// regression coefficient, and the pair; the single ones are (estimate /
// se)^2, the pair W = theta' V^-1 theta from the fit's table and vcov.
TEST(ModelClass, WaldTestsByNameOfSeasonalAndRegressionParameters) {
  const fit::Result& r = sarima_fit().result;
  ASSERT_EQ(r.status, fit::Status::converged) << r.status_text;
  const double s = r.sar[0], s_se = r.sar_se[0], b = r.beta[0], b_se = r.beta_se[0];
  const tk::TestResult ws = tk::wald_test(r, {"ar.S.L4"}), wb = tk::wald_test(r, {"beta.x1"});
  EXPECT_NEAR(ws.statistic, (s / s_se) * (s / s_se), 1e-9 * ws.statistic);
  EXPECT_NEAR(wb.statistic, (b / b_se) * (b / b_se), 1e-9 * wb.statistic);
  EXPECT_EQ(ws.dof, 1);
  const tk::TestResult both = tk::wald_test(r, {"ar.S.L4", "beta.x1"});
  Eigen::Matrix2d v;
  v << r.vcov[2 + 2 * 5], r.vcov[2 + 3 * 5], r.vcov[3 + 2 * 5], r.vcov[3 + 3 * 5];
  const Eigen::Vector2d theta(s, b);
  EXPECT_NEAR(both.statistic, theta.dot(v.inverse() * theta), 1e-9 * both.statistic);
  EXPECT_EQ(both.dof, 2);
  EXPECT_GT(both.p_value, 0.0);
}

}  // namespace
