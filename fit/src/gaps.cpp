#include "gaps.hpp"

#include <cmath>
#include <cstddef>

namespace dederir {
namespace fit {

std::vector<double> filled_for_start(const double* data, int k, int n) {
  const std::size_t nk = static_cast<std::size_t>(k) * n;
  bool gaps = false;
  for (std::size_t e = 0; e < nk && !gaps; ++e) gaps = std::isnan(data[e]);
  if (!gaps) return {};
  std::vector<double> w(data, data + nk);
  auto at = [&](int i, int t) -> double& { return w[static_cast<std::size_t>(i) + static_cast<std::size_t>(t) * k]; };
  for (int i = 0; i < k; ++i) {
    int last = -1;  // time of the last observed value seen
    for (int t = 0; t <= n; ++t) {
      if (t < n && std::isnan(at(i, t))) continue;
      // Fill last + 1 .. t - 1 between the observed values at last and t.
      for (int s = last + 1; s < t; ++s) {
        if (last < 0) at(i, s) = at(i, t);
        else if (t == n) at(i, s) = at(i, last);
        else at(i, s) = at(i, last) + (at(i, t) - at(i, last)) * (s - last) / static_cast<double>(t - last);
      }
      last = t;
    }
  }
  return w;
}

}  // namespace fit
}  // namespace dederir
