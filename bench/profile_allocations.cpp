// profile_allocations: allocations of one profile step of the fitter
// (Evaluator::profile, the point of every search iteration) after warm-up
// calls at other points, with and without the gradient, on complete data
// and on data with missing values (the gap path of dederir/likelihood.hpp).
// Every malloc of the process is counted (tests/support/counting_malloc.hpp).
// A measurement for bench/RESULTS.md; fit/tests/test_steady_state.cpp is
// the test that complete data allocate nothing.  Rows of the seasonal
// long-lag model (period 4) and of regressors besides the plain VARMA.
#include <cmath>
#include <cstdio>
#include <vector>

#include "evaluator.hpp"
#include "layout.hpp"
#include "support/simulated_data.hpp"

#include "support/counting_malloc.hpp"  // after the others: it defines malloc

namespace {

using namespace dederir::fit;

void row(int k, int p, int q, int n, bool gaps, int P = 0, int Q = 0, int r = 0) {
  std::vector<double> ar(static_cast<std::size_t>(k) * k * p, 0.0), ma(static_cast<std::size_t>(k) * k * q, 0.0),
      cov(static_cast<std::size_t>(k) * k, 0.0);
  for (int i = 0; i < p; ++i)
    for (int r = 0; r < k; ++r) ar[r + (r + i * k) * k] = 0.4 / (i + 1);
  for (int j = 0; j < q; ++j)
    for (int r = 0; r < k; ++r) ma[r + (r + j * k) * k] = 0.3 / (j + 1);
  for (int r = 0; r < k; ++r) cov[r * (k + 1)] = 1.0;
  // The layout (units, centres) of the complete series, as the fit takes it.
  const std::vector<double> complete = test_support::simulate(k, p, q, n, ar, ma, cov, 7);
  std::vector<double> data = complete;
  if (gaps)
    for (std::size_t i = 5; i < data.size(); i += 17) data[i] = std::nan("");
  std::vector<double> exog(static_cast<std::size_t>(r) * n);
  for (std::size_t i = 0; i < exog.size(); ++i) exog[i] = std::sin(0.3 * static_cast<double>(i));
  Terms terms;
  terms.P = P;
  terms.Q = Q;
  terms.period = P + Q > 0 ? 4 : 0;
  terms.r = r;
  terms.exog = exog.data();
  const Layout lay = make_layout(complete.data(), k, n, p, q, true, {}, {}, terms);
  Evaluator ev(lay, data.data(), 1e-8, exog.data());
  Coefs c = lay.zeros();
  for (std::size_t i = 0; i < c.ar.size(); ++i) c.ar[i] = 0.5 * ar[i];
  for (std::size_t i = 0; i < c.ma.size(); ++i) c.ma[i] = 0.5 * ma[i];
  for (std::size_t i = 0; i < c.sar.size(); ++i) c.sar[i] = i % (k + 1) == 0 ? 0.2 : 0.0;
  for (std::size_t i = 0; i < c.sma.size(); ++i) c.sma[i] = i % (k + 1) == 0 ? -0.2 : 0.0;
  c.cov = cov;
  std::vector<double> x = lay.to_search(c);
  long counts[2] = {0, 0};
  Point pt;  // the search's points are kept from one step to the next
  for (int g = 0; g < 2; ++g) {
    for (int warm = 0; warm < 3; ++warm) {
      for (double& v : x) v += 1e-3;
      ev.profile(x.data(), g == 1, pt);
    }
    for (double& v : x) v -= 2e-3;
    const long before = test_support::g_allocations.load();
    ev.profile(x.data(), g == 1, pt);
    counts[g] = test_support::g_allocations.load() - before;
    if (!pt.ok) std::printf("(point not feasible) ");
  }
  char model[64];
  std::snprintf(model, sizeof model, "%d,%d%s%s", p, q, P + Q > 0 ? (P > 0 ? " (1,0)4" : " (0,1)4") : "",
                r > 0 ? " + regressor" : "");
  std::printf("| %d | %s | %d | %s | %ld | %ld |\n", k, model, n, gaps ? "yes" : "no", counts[0], counts[1]);
}

}  // namespace

int main() {
  std::printf("| k | model | n | missing values | profile (allocations) | profile with gradient |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (bool gaps : {false, true}) {
    row(1, 1, 1, 200, gaps);
    row(1, 2, 1, 200, gaps);
    row(2, 1, 1, 200, gaps);
    row(3, 2, 1, 300, gaps);
    row(1, 1, 1, 200, gaps, 0, 1);
    row(2, 1, 0, 200, gaps, 1, 0);
    row(1, 1, 0, 200, gaps, 0, 0, 1);
    row(2, 1, 1, 200, gaps, 1, 0, 1);
  }
  return 0;
}
