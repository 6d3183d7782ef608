// The fitter's profile step allocates nothing in steady state: once an
// evaluator has seen a point with and without the gradient, a new point
// (the objective and gradient a search asks for) makes no allocation, for
// the plain VARMA, the seasonal long-lag model and the regression model;
// and a step of the search (maximize) makes none either, so a search of 2N
// evaluations allocates what one of N does.  Every allocation of this
// executable goes through the counting malloc of tests/support.  The
// reused arrays must not leak one point's values into the next: a warmed
// evaluator gives a fresh one's numbers bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "evaluator.hpp"
#include "layout.hpp"
#include "search.hpp"
#include "support/simulated_data.hpp"

#include "support/counting_malloc.hpp"  // after the others: it defines malloc

namespace {

using namespace dederir::fit;
using test_support::g_allocations;

struct Case {
  const char* name;
  int k, p, q;
  bool mean;
  int P = 0, Q = 0, period = 0, r = 0;  // seasonal factors, regressors
  NamedValues fixed = {};               // entries held at values
  bool diagonal = false;                // Sigma diagonal
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The data of a case, its regressors and layout, and a point well inside
// the region (every eigenvalue modulus below 0.6).
struct Fixture {
  std::vector<double> data, exog;
  Layout lay;
  std::vector<double> x;

  explicit Fixture(const Case& c, int n = 120) {
    const int k = c.k;
    std::vector<double> ar(static_cast<std::size_t>(k) * k * c.p, 0.0), ma(static_cast<std::size_t>(k) * k * c.q, 0.0),
        cov(static_cast<std::size_t>(k) * k, 0.0);
    for (int i = 0; i < k; ++i) cov[i * (k + 1)] = 1.0 + 0.5 * i;
    for (std::size_t i = 0; i < ar.size(); ++i) ar[i] = i % (k + 1) == 0 ? 0.4 / c.p : 0.05;
    for (std::size_t i = 0; i < ma.size(); ++i) ma[i] = i % (k + 1) == 0 ? -0.3 / c.q : 0.05;
    data = test_support::simulate(k, c.p, c.q, n, ar, ma, cov, 5);
    exog.assign(static_cast<std::size_t>(c.r) * n, 0.0);
    for (int t = 0; t < n; ++t)
      for (int j = 0; j < c.r; ++j) {
        exog[j + static_cast<std::size_t>(t) * c.r] = j == 0 ? 0.01 * t : 3.0 * std::sin(0.7 * t);
        for (int i = 0; i < k; ++i) data[i + static_cast<std::size_t>(t) * k] += 0.2 * (i + 1) * exog[j + t * c.r];
      }
    Terms terms;
    terms.P = c.P;
    terms.Q = c.Q;
    terms.period = c.period;
    terms.r = c.r;
    terms.exog = exog.data();
    lay = make_layout(data.data(), k, n, c.p, c.q, c.mean, {}, {}, terms, {}, {}, c.fixed, c.diagonal);
    Coefs at = lay.zeros();
    for (const Param& prm : lay.params) {
      if (prm.block == Block::ar) at.ar[prm.at] = 0.5 * ar[prm.at];
      if (prm.block == Block::ma) at.ma[prm.at] = 0.5 * ma[prm.at];
      if (prm.block == Block::sar) at.sar[prm.at] = prm.row == prm.col ? 0.2 : 0.02;
      if (prm.block == Block::sma) at.sma[prm.at] = prm.row == prm.col ? -0.2 : 0.03;
    }
    at.cov = cov;
    x = lay.to_search(at);
  }
  // x moved by step in every coordinate (a new point of the search).
  std::vector<double> moved(double step) const {
    std::vector<double> y(x);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] += step * ((i % 3) - 1.0);
    return y;
  }
};

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class ProfileStep : public testing::TestWithParam<Case> {};

TEST_P(ProfileStep, AllocatesNothingAfterWarmUp) {
  const Fixture fx(GetParam());
  Evaluator ev(fx.lay, fx.data.data(), 1e-8, fx.exog.data());
  Point pt;
  // Warm-up at the point measured and at two others, measured after them
  // (the library's workspace keeps arrays sized by the truncation lag of
  // the inverse MA weights at the largest lag it has seen, and that lag
  // moves with the point).
  const std::vector<double> x = fx.moved(0.015);
  for (double step : {0.03, 0.015, -0.03}) {
    ev.profile(fx.moved(step).data(), false, pt);
    ev.profile(fx.moved(step).data(), true, pt);
  }
  const long before = g_allocations.load();
  ev.profile(x.data(), false, pt);
  const long without_gradient = g_allocations.load() - before;
  ASSERT_TRUE(pt.ok);
  const double loglik = pt.loglik;
  ev.profile(x.data(), true, pt);
  const long with_gradient = g_allocations.load() - before - without_gradient;
  ASSERT_TRUE(pt.ok);
  EXPECT_EQ(without_gradient, 0);
  EXPECT_EQ(with_gradient, 0);
  // The reused arrays carry nothing from the earlier points: a fresh
  // evaluator's numbers, bit for bit.
  Evaluator fresh(fx.lay, fx.data.data(), 1e-8, fx.exog.data());
  const Point value = fresh.profile(x.data(), false), full = fresh.profile(x.data(), true);
  EXPECT_TRUE(same_bits(loglik, value.loglik));
  EXPECT_TRUE(same_bits(pt.loglik, full.loglik));
  EXPECT_TRUE(same_bits(pt.scale, full.scale));
  EXPECT_TRUE(same_bits(pt.gradient, full.gradient));
}

const Case cases[] = {
    {"ARMA(1,1), k = 1, mean", 1, 1, 1, true},
    {"ARMA(2,1), k = 1, no mean", 1, 2, 1, false},
    {"VARMA(1,1), k = 2, mean", 2, 1, 1, true},
    {"VAR(2), k = 3, mean, an entry held at 0.1", 3, 2, 0, true, 0, 0, 0, 0, {{"ar.L2.y2.y3", 0.1}}},
    {"VARMA(1,1), k = 2, diagonal Sigma", 2, 1, 1, true, 0, 0, 0, 0, {}, true},
    {"ARMA(1,1)(1,1)4, k = 1, mean", 1, 1, 1, true, 1, 1, 4},
    {"AR(1)(0,2)3, k = 1, no mean", 1, 1, 0, false, 0, 2, 3},
    {"AR(1), k = 1, mean, two regressors", 1, 1, 0, true, 0, 0, 0, 2},
    {"VARMA(1,1)(1,0)2, k = 2, mean, a regressor", 2, 1, 1, true, 1, 0, 2, 1},
};

INSTANTIATE_TEST_SUITE_P(Models, ProfileStep, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& i) { return "case" + std::to_string(i.index); });

// A search step allocates nothing either: its points and vectors are kept,
// so on a warmed evaluator a search cut at 2N evaluations allocates what one
// cut at N does (its setup and its result, the same in both).  The model,
// 29 search coordinates from a point away from the maximum, stays inside
// the region (at its edge the eigenvalue solver allocates its own) and
// needs more than 2N.
TEST(SearchStep, AllocatesNothingAfterWarmUp) {
  const Fixture fx({"VARMA(1,1), k = 3, mean", 3, 1, 1, true}, 200);
  Evaluator ev(fx.lay, fx.data.data(), 1e-8, fx.exog.data());
  const std::vector<double> x0 = fx.moved(0.5);
  long used[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {  // a first search warms the evaluator
    dederir::fit::Options opt;
    opt.max_evals = 20 * std::max(i, 1);
    Monitor mon(opt, 1);
    const long before = g_allocations.load();
    const LocalResult r = maximize(ev, mon, fx.lay, x0, opt);
    used[i] = g_allocations.load() - before;
    ASSERT_EQ(r.stop, Stop::max_evals) << "the search ended before the budget: " << r.evaluations;
  }
  EXPECT_EQ(used[2], used[1]);
}

}  // namespace
