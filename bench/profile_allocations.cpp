// profile_allocations: allocations of one profile step of the fitter
// (Evaluator::profile, the point of every search iteration) after warm-up
// calls at other points, with and without the gradient, on complete data
// and on data with missing values (the gap path of dederir/likelihood.hpp).
// Every malloc of the process is counted (tests/support/counting_malloc.hpp).
// A measurement for bench/RESULTS.md, not a test: the fitter's own
// conversions (the model's blocks, the chain rule, the search gradient)
// still allocate per step.
#include <cmath>
#include <cstdio>
#include <vector>

#include "evaluator.hpp"
#include "layout.hpp"
#include "support/simulated_data.hpp"

#include "support/counting_malloc.hpp"  // after the others: it defines malloc

namespace {

using namespace dederir::fit;

void row(int k, int p, int q, int n, bool gaps) {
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
  const Layout lay = make_layout(complete.data(), k, n, p, q, true, {}, {});
  Evaluator ev(lay, data.data(), 1e-8);
  Coefs c = lay.zeros();
  for (std::size_t i = 0; i < c.ar.size(); ++i) c.ar[i] = 0.5 * ar[i];
  for (std::size_t i = 0; i < c.ma.size(); ++i) c.ma[i] = 0.5 * ma[i];
  c.cov = cov;
  std::vector<double> x = lay.to_search(c);
  long counts[2] = {0, 0};
  for (int g = 0; g < 2; ++g) {
    for (int warm = 0; warm < 3; ++warm) {
      for (double& v : x) v += 1e-3;
      ev.profile(x.data(), g == 1);
    }
    for (double& v : x) v -= 2e-3;
    const long before = test_support::g_allocations.load();
    const Point pt = ev.profile(x.data(), g == 1);
    counts[g] = test_support::g_allocations.load() - before;
    if (!pt.ok) std::printf("(point not feasible) ");
  }
  std::printf("| %d | %d,%d | %d | %s | %ld | %ld |\n", k, p, q, n, gaps ? "yes" : "no", counts[0], counts[1]);
}

}  // namespace

int main() {
  std::printf("| k | p,q | n | missing values | profile (allocations) | profile with gradient |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (bool gaps : {false, true}) {
    row(1, 1, 1, 200, gaps);
    row(1, 2, 1, 200, gaps);
    row(2, 1, 1, 200, gaps);
    row(3, 2, 1, 300, gaps);
  }
  return 0;
}
