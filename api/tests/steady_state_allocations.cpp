// Evaluations on a dederir::Workspace allocate nothing once the workspace
// has seen two calls of the same shape (the residuals change places between
// the workspace and its result, so each holds one after two): every allocation of this executable
// goes through the counting malloc of tests/support, and the count is read
// across calls after a warm-up.  The same for a gradient.  The results are
// also those of the calls without a workspace, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <sstream>
#include <vector>

#include "dederir/likelihood.hpp"

#include "support/counting_malloc.hpp"

namespace {

using test_support::g_allocations;
using dederir::Invertibility;
using dederir::Matrix;
using dederir::Model;
using dederir::Residuals;

struct Case {
  int k, p, q;
  bool mean;
  Residuals which;
  int n = 60;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << "k" << c.k << "p" << c.p << "q" << c.q << (c.mean ? "_mean" : "")
      << (c.which == Residuals::exact ? "_exact" : "_conditional");
}

// A stationary, invertible model (small coefficients) and data from a
// fixed recurrence: the count does not depend on the values.
Model model_of(const Case& c, double shift) {
  Model m;
  for (int i = 0; i < c.p; ++i) {
    m.ar.emplace_back(c.k, c.k);
    for (int j = 0; j < c.k; ++j) m.ar.back()(j, j) = (0.4 + shift) / (i + 1);
  }
  for (int i = 0; i < c.q; ++i) {
    m.ma.emplace_back(c.k, c.k);
    for (int j = 0; j < c.k; ++j) m.ma.back()(j, (j + 1) % c.k) = (0.3 - shift) / (i + 1);
  }
  m.cov = Matrix(c.k, c.k);
  for (int j = 0; j < c.k; ++j) m.cov(j, j) = 1.0 + 0.1 * j;
  if (c.mean) m.mean.assign(static_cast<std::size_t>(c.k), 0.25);
  return m;
}

Matrix data_of(const Case& c) {
  Matrix y(c.k, c.n);
  unsigned s = 12345;
  for (int t = 0; t < c.n; ++t)
    for (int r = 0; r < c.k; ++r) {
      s = s * 1103515245u + 12345u;
      y(r, t) = static_cast<double>((s >> 8) % 2001) / 1000.0 - 1.0;
    }
  return y;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class SteadyState : public testing::TestWithParam<Case> {};

TEST_P(SteadyState, EvaluationAllocatesNothingAfterTwoCalls) {
  const Case c = GetParam();
  const Matrix y = data_of(c);
  const Model a = model_of(c, 0.0), b = model_of(c, 0.05);
  dederir::Workspace ws;
  dederir::try_evaluate(b, y, c.which, Invertibility::eigenvalues, ws);  // warm-up
  dederir::try_evaluate(a, y, c.which, Invertibility::eigenvalues, ws);
  const long before = g_allocations.load();
  const dederir::Result& r = dederir::try_evaluate(b, y, c.which, Invertibility::eigenvalues, ws);
  const long used = g_allocations.load() - before;
  EXPECT_EQ(used, 0);
  ASSERT_TRUE(r.ok()) << r.message();
  const dederir::Result plain = dederir::try_evaluate(b, y, c.which, Invertibility::eigenvalues);
  EXPECT_TRUE(same_bits(r.loglik, plain.loglik));
  EXPECT_TRUE(same_bits(r.sumsq, plain.sumsq));
  EXPECT_TRUE(same_bits(r.logdet, plain.logdet));
  EXPECT_EQ(std::memcmp(r.residuals.data(), plain.residuals.data(),
                        plain.residuals.values().size() * sizeof(double)),
            0);
}

// A gradient on a workspace allocates nothing either once it has seen two
// calls of the shape: the adjoint sweep's arrays are the workspace's too.
// The two models truncate their inverse MA weights at different lags, so
// storage sized by the lag has to be kept at its largest.
TEST_P(SteadyState, GradientAllocatesNothingAfterTwoCalls) {
  const Case c = GetParam();
  const Matrix y = data_of(c);
  const Model a = model_of(c, 0.0), b = model_of(c, 0.05);
  dederir::Workspace ws;
  for (dederir::ScaleMode mode : {dederir::ScaleMode::given, dederir::ScaleMode::concentrated}) {
    dederir::gradient(b, y, mode, ws);  // warm-up
    dederir::gradient(a, y, mode, ws);
    for (const Model* m : {&b, &a}) {
      const long before = g_allocations.load();
      const dederir::GradientResult& g = dederir::gradient(*m, y, mode, ws);
      EXPECT_EQ(g_allocations.load() - before, 0) << (m == &a ? "model a" : "model b");
      ASSERT_TRUE(g.ok());
    }
  }
}

// The gradient on a workspace gives the plain call's numbers bit for bit,
// also after calls of another shape; its forward pass reuses the arrays.
TEST_P(SteadyState, GradientOnAWorkspaceIsThePlainGradient) {
  const Case c = GetParam();
  const Matrix y = data_of(c);
  const Model b = model_of(c, 0.05);
  Case other = c;
  other.n = 25;
  dederir::Workspace ws;
  dederir::gradient(model_of(other, 0.0), data_of(other), dederir::ScaleMode::given, ws);
  dederir::gradient(model_of(c, 0.0), y, dederir::ScaleMode::concentrated, ws);
  const long before = g_allocations.load();
  const dederir::GradientResult& g = dederir::gradient(b, y, dederir::ScaleMode::concentrated, ws);
  const long used = g_allocations.load() - before;
  ASSERT_TRUE(g.ok());
  const dederir::GradientResult plain = dederir::gradient(b, y, dederir::ScaleMode::concentrated);
  EXPECT_TRUE(same_bits(g.loglik, plain.loglik));
  EXPECT_TRUE(same_bits(g.scale, plain.scale));
  auto same = [](const Matrix& x, const Matrix& z) {
    return x.rows() == z.rows() && x.cols() == z.cols() &&
           std::memcmp(x.data(), z.data(), x.values().size() * sizeof(double)) == 0;
  };
  ASSERT_EQ(g.d_loglik.ar.size(), plain.d_loglik.ar.size());
  for (std::size_t i = 0; i < plain.d_loglik.ar.size(); ++i) EXPECT_TRUE(same(g.d_loglik.ar[i], plain.d_loglik.ar[i]));
  ASSERT_EQ(g.d_loglik.ma.size(), plain.d_loglik.ma.size());
  for (std::size_t i = 0; i < plain.d_loglik.ma.size(); ++i) EXPECT_TRUE(same(g.d_loglik.ma[i], plain.d_loglik.ma[i]));
  EXPECT_TRUE(same(g.d_loglik.cov, plain.d_loglik.cov));
  EXPECT_TRUE(same(g.d_loglik.data, plain.d_loglik.data));
  EXPECT_EQ(g.d_loglik.mean, plain.d_loglik.mean);
  RecordProperty("allocations", static_cast<int>(used));
}

INSTANTIATE_TEST_SUITE_P(Shapes, SteadyState,
                         testing::Values(Case{1, 1, 1, false, Residuals::conditional},
                                         Case{1, 2, 0, true, Residuals::conditional},
                                         Case{1, 0, 2, false, Residuals::exact},
                                         Case{2, 2, 1, true, Residuals::conditional},
                                         Case{3, 1, 1, false, Residuals::exact},
                                         Case{4, 1, 2, true, Residuals::conditional}),
                         [](const testing::TestParamInfo<Case>& i) {
                           std::ostringstream os;
                           PrintTo(i.param, &os);
                           return os.str();
                         });

}  // namespace
