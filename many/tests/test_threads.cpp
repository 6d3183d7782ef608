// Short runs of every parallel loop of the fitter and the toolkit, each
// against its one-thread run bit for bit: the starts of one fit, its
// standard errors (2m gradients on the pool), fit_many over a panel and
// select_orders over a grid.  Small enough to run under ThreadSanitizer
// (`make test-tsan` builds and runs this file there), where a data race in
// any of the loops is a report; in the plain build it is one more check
// that the thread count changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dederir.hpp"
#include "dederir/fit.hpp"
#include "dederir/many.hpp"
#include "dederir/toolkit.hpp"

namespace {

using dederir::Matrix;
namespace fit = dederir::fit;
namespace tk = dederir::toolkit;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

::testing::AssertionResult same_fit(const fit::Result& a, const fit::Result& b) {
  if (a.status != b.status) return ::testing::AssertionFailure() << "statuses differ";
  if (!same_bits(a.loglik, b.loglik)) return ::testing::AssertionFailure() << a.loglik << " vs " << b.loglik;
  if (a.vcov.size() != b.vcov.size()) return ::testing::AssertionFailure() << "vcov sizes differ";
  for (std::size_t i = 0; i < a.vcov.size(); ++i)
    if (!same_bits(a.vcov[i], b.vcov[i])) return ::testing::AssertionFailure() << "vcov entry " << i;
  return ::testing::AssertionSuccess();
}

// A VARMA(1, 1) of k = 2: coefficients and standard errors (13 parameters
// with the mean, 26 gradients) enough to keep four threads busy.
Matrix varma11_data(int n, unsigned seed) {
  dederir::Model m;
  m.ar = {Matrix::from_rows({{0.5, 0.1}, {-0.2, 0.3}})};
  m.ma = {Matrix::from_rows({{0.3, 0.0}, {0.1, -0.2}})};
  m.cov = Matrix::from_rows({{1.0, 0.3}, {0.3, 2.0}});
  return tk::simulate(m, n, seed);
}

TEST(Threads, FitStartsAndStandardErrors) {
  const Matrix w = varma11_data(120, 3);
  fit::Options one, four;
  one.threads = 1;
  one.starts = 4;
  four = one;
  four.threads = 4;
  const fit::Result a = fit::fit_varma(w.data(), w.rows(), w.cols(), 1, 1, one);
  const fit::Result b = fit::fit_varma(w.data(), w.rows(), w.cols(), 1, 1, four);
  ASSERT_FALSE(a.vcov.empty());
  EXPECT_TRUE(same_fit(a, b));
}

TEST(Threads, FitMany) {
  std::vector<Matrix> panel;
  for (unsigned s = 0; s < 6; ++s) panel.push_back(varma11_data(60, 10 + s));
  fit::Options options;
  options.starts = 1;
  dederir::many::RunOptions one, three;
  one.threads = 1;
  three.threads = 3;
  const auto a = dederir::many::fit_many(panel, 1, 0, options, one);
  const auto b = dederir::many::fit_many(panel, 1, 0, options, three);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(same_fit(a[i].result, b[i].result)) << "series " << i;
}

TEST(Threads, SelectOrders) {
  const Matrix w = varma11_data(80, 5);
  fit::Options options;
  options.starts = 1;
  options.threads = 2;  // each candidate's starts on threads too
  const tk::Selection a = tk::select_orders(w, 1, 1, options, 1);
  const tk::Selection b = tk::select_orders(w, 1, 1, options, 3);
  ASSERT_EQ(a.candidates.size(), b.candidates.size());
  for (std::size_t i = 0; i < a.candidates.size(); ++i)
    EXPECT_TRUE(same_fit(a.candidates[i].fit, b.candidates[i].fit)) << "candidate " << i;
  EXPECT_EQ(a.best_aic, b.best_aic);
}

}  // namespace
