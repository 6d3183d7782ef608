// The gradient of the log-likelihood (dederir::gradient) against central
// differences of the evaluation.
//
// The differences are taken of try_evaluate judged by eigenvalues, the
// function the gradient differentiates, with psi_tol = 0: the inverse MA
// weights are then never truncated (ntrunc = n - 1 at every point), so the
// function is smooth and the same at every point of the difference stencil;
// with a positive psi_tol a step may move the truncation point and the
// quotient would measure that jump instead of the derivative.  Each quotient
// is extrapolated (Richardson, steps h and h/2), which leaves an error of
// order h^4 f^(5) ~ 1e-12 and a rounding error of about eps |loglik| / h
// ~ 1e-11 at h = 1e-3: well below the tolerance, 1e-6 relative to the
// component (or, for components much smaller than the rest, to 1e-3 of the
// largest one).  The entries are those of the model and every observation.  The largest error seen over the table is 6e-9 in these
// units; leaving out any one term of the sweep fails dozens of the cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/api_model.hpp"
#include "dederir/likelihood.hpp"
#include "support/reference_model.hpp"
#include "support/simulated_data.hpp"

namespace {

using dederir::GradientResult;
using dederir::Invertibility;
using dederir::Matrix;
using dederir::Model;
using dederir::Residuals;
using dederir::ScaleMode;

struct Case {
  int k, p, q;
  double ar_modulus, ma_modulus;  // 0: as drawn; else rescaled to this largest modulus
  bool mean;
  ScaleMode mode;
  int n = 40;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << "k" << c.k << "p" << c.p << "q" << c.q;
  if (c.ar_modulus > 0) *os << "_ar" << c.ar_modulus;
  if (c.ma_modulus > 0) *os << "_ma" << c.ma_modulus;
  *os << (c.mean ? "_mean" : "") << (c.mode == ScaleMode::concentrated ? "_conc" : "_given");
  if (c.n != 40) *os << "_n" << c.n;
}

// Scales the blocks A_1..A_m so that the largest companion modulus becomes
// target: A_i -> c^i A_i multiplies every eigenvalue by c.
void rescale(std::vector<Matrix>& blocks, double target) {
  if (blocks.empty() || target <= 0) return;
  const double c = target / dederir::companion_max_modulus(blocks);
  double f = 1.0;
  for (Matrix& b : blocks) {
    f *= c;
    for (int i = 0; i < b.rows() * b.cols(); ++i) b.data()[i] *= f;
  }
}

std::vector<Case> cases() {
  std::vector<Case> v;
  int i = 0;
  for (int k = 1; k <= 4; ++k)
    for (int p = 0; p <= 2; ++p)
      for (int q = 0; q <= 2; ++q) {
        if (p + q == 0) continue;
        ++i;
        v.push_back({k, p, q, 0.0, 0.0, i % 2 == 0,
                     i % 3 == 0 ? ScaleMode::concentrated : ScaleMode::given});
      }
  // Near the stationarity and invertibility boundaries.
  v.push_back({1, 2, 0, 0.98, 0.0, true, ScaleMode::given});
  v.push_back({1, 0, 2, 0.0, 0.98, false, ScaleMode::concentrated});
  v.push_back({1, 1, 1, 0.97, 0.5, true, ScaleMode::given});
  v.push_back({2, 1, 1, 0.97, 0.0, true, ScaleMode::concentrated});
  v.push_back({2, 0, 1, 0.0, 0.97, true, ScaleMode::given});
  v.push_back({3, 2, 1, 0.95, 0.95, false, ScaleMode::given});
  v.push_back({4, 1, 2, 0.0, 0.95, true, ScaleMode::concentrated});
  v.push_back({4, 2, 2, 0.9, 0.9, true, ScaleMode::given});
  // Series shorter than the orders, where blocks of X'X and X'u lose terms.
  v.push_back({2, 2, 2, 0.0, 0.0, true, ScaleMode::given, 1});
  v.push_back({1, 0, 2, 0.0, 0.0, false, ScaleMode::concentrated, 2});
  v.push_back({3, 2, 1, 0.0, 0.0, true, ScaleMode::given, 3});
  return v;
}

// The function differentiated: loglik, judged by eigenvalues, at the given
// scale or at its maximizing value sumsq / (n k).
double loglik(const Model& m, const Matrix& data, ScaleMode mode) {
  const dederir::Result r =
      dederir::try_evaluate(m, data, Residuals::conditional, Invertibility::eigenvalues);
  EXPECT_EQ(r.fault, 0);
  if (mode == ScaleMode::given) return r.loglik;
  Model at = m;
  at.scale = r.sumsq / (double(data.rows()) * data.cols());
  return dederir::try_evaluate(at, data, Residuals::conditional, Invertibility::eigenvalues).loglik;
}

// One free entry of the model: its name, a way to reach it and the
// gradient's value for it.
struct Entry {
  std::string name;
  std::function<double&(Model&, Matrix&)> at;
  double analytic;
};

std::vector<Entry> entries(const Model& m, const Matrix& data, const GradientResult& g, ScaleMode mode) {
  std::vector<Entry> v;
  const int k = m.k();
  for (int h = 0; h < m.p(); ++h)
    for (int c = 0; c < k; ++c)
      for (int r = 0; r < k; ++r)
        v.push_back({"Phi" + std::to_string(h + 1) + "(" + std::to_string(r) + "," + std::to_string(c) + ")",
                     [=](Model& x, Matrix&) -> double& { return x.ar[h](r, c); }, g.d_loglik.ar[h](r, c)});
  for (int j = 0; j < m.q(); ++j)
    for (int c = 0; c < k; ++c)
      for (int r = 0; r < k; ++r)
        v.push_back({"Theta" + std::to_string(j + 1) + "(" + std::to_string(r) + "," + std::to_string(c) + ")",
                     [=](Model& x, Matrix&) -> double& { return x.ma[j](r, c); }, g.d_loglik.ma[j](r, c)});
  for (int r = 0; r < k; ++r)
    v.push_back({"mu(" + std::to_string(r) + ")", [=](Model& x, Matrix&) -> double& { return x.mean[r]; },
                 g.d_loglik.mean[r]});
  for (int c = 0; c < k; ++c)
    for (int r = c; r < k; ++r)
      v.push_back({"Sigma(" + std::to_string(r) + "," + std::to_string(c) + ")",
                   [=](Model& x, Matrix&) -> double& { return x.cov(r, c); }, g.d_loglik.cov(r, c)});
  // Every observation (the derivative that regressions on the data need).
  for (int t = 0; t < data.cols(); ++t)
    for (int r = 0; r < k; ++r)
      v.push_back({"w(" + std::to_string(r) + "," + std::to_string(t) + ")",
                   [=](Model&, Matrix& w) -> double& { return w(r, t); }, g.d_loglik.data(r, t)});
  if (mode == ScaleMode::given)
    v.push_back({"scale", [](Model& x, Matrix&) -> double& { return x.scale; }, g.d_loglik.scale});
  return v;
}

// The gradient at m against the extrapolated central differences of the
// evaluation, entry by entry, with steps step * max(|entry|, 0.1), and its
// loglik against the evaluation's.
void expect_matches_differences(const Model& m, const Matrix& data, ScaleMode mode,
                                double step = 1e-3) {
  const GradientResult g = dederir::gradient(m, data, mode);
  ASSERT_EQ(g.fault, 0);
  EXPECT_EQ(g.loglik, loglik(m, data, mode));

  std::vector<Entry> es = entries(m, data, g, mode);
  std::vector<double> fd(es.size());
  double peak = 0.0;
  for (std::size_t i = 0; i < es.size(); ++i) {
    Model at = m;
    Matrix at_data = data;
    const double x0 = es[i].at(at, at_data);
    auto quotient = [&](double h) {
      Model a = m, b = m;
      Matrix wa = data, wb = data;
      es[i].at(a, wa) = x0 + h;
      es[i].at(b, wb) = x0 - h;
      return (loglik(a, wa, mode) - loglik(b, wb, mode)) / (2 * h);
    };
    const double h = step * std::max(std::fabs(x0), 0.1);
    fd[i] = (4 * quotient(h / 2) - quotient(h)) / 3;
    peak = std::max(peak, std::fabs(fd[i]));
  }
  for (std::size_t i = 0; i < es.size(); ++i) {
    const double tol = 1e-6 * std::max(std::fabs(fd[i]), 1e-3 * peak);
    EXPECT_NEAR(es[i].analytic, fd[i], tol) << es[i].name;
  }
}

// A table model with data simulated from it, and the point of evaluation
// moved away from it (a mean and a scale that are not their best values, so
// that no component is zero by symmetry); psi_tol = 0.
struct Problem {
  Model model;
  Matrix data;
};

Problem problem_of(const Case& c) {
  const int n = c.n;
  const std::uint64_t seed = 9176ull * c.k + 31337ull * c.p + 7ull * c.q;
  ref::VarmaModel md = ref::random_model(c.k, c.p, c.q, seed);
  Model m = testapi::to_model(md);
  rescale(m.ar, c.ar_modulus);
  rescale(m.ma, c.ma_modulus);
  md = testapi::to_reference(m);
  std::vector<double> w = test_support::simulate(md.k, md.p, md.q, n, md.ar, md.ma, md.cov, seed + 1);
  if (c.mean)
    for (int t = 0; t < n; ++t)
      for (int r = 0; r < c.k; ++r) w[t * c.k + r] += 2.0 + r;
  for (Matrix& a : m.ar) a(0, 0) *= 0.9;
  for (Matrix& t : m.ma) t(c.k - 1, 0) *= 0.9;
  m.mean.clear();
  if (c.mean)
    for (int r = 0; r < c.k; ++r) m.mean.push_back(1.7 + 0.9 * r);
  else
    m.mean.assign(c.k, 0.0);
  m.scale = 1.3;
  m.psi_tol = 0.0;
  return {m, testapi::to_data(w, c.k, n)};
}

class GradientVsDifferences : public ::testing::TestWithParam<Case> {};

TEST_P(GradientVsDifferences, Agree) {
  const Problem pr = problem_of(GetParam());
  expect_matches_differences(pr.model, pr.data, GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Models, GradientVsDifferences, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                           std::ostringstream os;
                           PrintTo(info.param, &os);
                           std::string s = os.str();
                           std::replace(s.begin(), s.end(), '.', '_');
                           return s;
                         });

// Where the export reports fault 12 though the model is invertible, which
// is where an estimator needs the evaluation judged by eigenvalues: the
// gradient there, with a mean, at both scale modes.  So close to the
// invertibility boundary the likelihood bends sharply (the k = 1 MA(2) has
// derivatives of 1e6), so the steps are ten times smaller: the
// extrapolation error falls 1e4-fold, the rounding error grows tenfold.
TEST(GradientVsDifferences, RejectedButInvertible) {
  for (const testapi::Named& c : testapi::rejected_but_invertible()) {
    SCOPED_TRACE(c.name);
    Model m = c.model;
    const int k = m.k(), n = 50;
    const ref::VarmaModel md = testapi::to_reference(m);
    const std::vector<double> w = test_support::simulate(md.k, md.p, md.q, n, md.ar, md.ma, md.cov, 77);
    const Matrix data = testapi::to_data(w, k, n);
    ASSERT_EQ(dederir::try_evaluate(m, data).fault, 12);
    m.mean.assign(k, 0.3);
    m.psi_tol = 0.0;
    m.scale = 0.8;
    expect_matches_differences(m, data, ScaleMode::given, 1e-4);
    expect_matches_differences(m, data, ScaleMode::concentrated, 1e-4);
  }
}

// With a positive psi_tol the weights are cut at ntrunc < n - 1 (159, 260,
// 40 and 221 of 299 for the cases below) and the gradient is that of the
// truncated function, held at its ntrunc: it must
// differ from the untruncated gradient by no more than the neglected weights
// (below 1e-11 here) can move it, far below the 1e-6 a wrong bound of a sum
// over the weights would show.
TEST(Gradient, TruncatedWeights) {
  const Case cases[] = {{1, 1, 1, 0, 0, true, ScaleMode::given, 300},
                        {2, 1, 2, 0, 0, true, ScaleMode::concentrated, 300},
                        {3, 2, 1, 0, 0, false, ScaleMode::given, 300},
                        {2, 0, 2, 0, 0, true, ScaleMode::given, 300}};
  for (const Case& c : cases) {
    std::ostringstream os;
    PrintTo(c, &os);
    SCOPED_TRACE(os.str());
    Problem pr = problem_of(c);
    const GradientResult full = dederir::gradient(pr.model, pr.data, c.mode);
    pr.model.psi_tol = 1e-12;
    const GradientResult cut = dederir::gradient(pr.model, pr.data, c.mode);
    ASSERT_EQ(full.fault, 0);
    ASSERT_EQ(cut.fault, 0);
    const std::vector<Entry> ef = entries(pr.model, pr.data, full, c.mode), ec = entries(pr.model, pr.data, cut, c.mode);
    double peak = 0.0;
    for (const Entry& e : ef) peak = std::max(peak, std::fabs(e.analytic));
    for (std::size_t i = 0; i < ef.size(); ++i)
      EXPECT_NEAR(ec[i].analytic, ef[i].analytic, 1e-9 * std::max(std::fabs(ef[i].analytic), peak))
          << ef[i].name;
  }
}

// A fault comes back as the evaluation's, with nothing else set.
TEST(Gradient, Faults) {
  std::vector<double> w(30);
  for (int t = 0; t < 30; ++t) w[t] = std::cos(0.7 * t);
  const Matrix data = testapi::to_data(w, 1, 30);
  struct FaultCase {
    const char* name;
    std::vector<double> ar, ma;
    double sigma;
    int fault;
  };
  const FaultCase cases[] = {{"sigma_not_positive", {0.5}, {}, -1.0, 9},
                             {"ar_unit_root", {1.0}, {}, 1.0, 10},
                             {"ma_unit_root", {}, {1.0}, 1.0, 12},
                             {"ma_outside", {0.3}, {-1.4}, 1.0, 12}};
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Model m = testapi::scalar_model(c.ar, c.ma, c.sigma);
    const GradientResult g = dederir::gradient(m, data, ScaleMode::concentrated);
    EXPECT_EQ(g.fault, c.fault);
    EXPECT_TRUE(g.d_loglik.ar.empty() && g.d_loglik.ma.empty() && g.d_loglik.mean.empty());
  }
  EXPECT_THROW(dederir::gradient(Model{}, data), dederir::ShapeError);
}

}  // namespace
