// simulated_data.hpp: simulated series for the test suites, from the
// toolkit's simulator (dederir::toolkit::simulate), the project's one.
//
// Matrices in the export's layout: ar = [Phi_1 .. Phi_p] (k x kp), ma =
// [Theta_1 .. Theta_q] (k x kq), cov = Sigma (k x k, both triangles), data
// k x n column-major.  Header only (the simulator is dederir/simulate.hpp);
// the suite needs Eigen's include path.
#ifndef DEDERIR_TESTS_SUPPORT_SIMULATED_DATA_HPP
#define DEDERIR_TESTS_SUPPORT_SIMULATED_DATA_HPP

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dederir/simulate.hpp"

namespace test_support {

// model_of: the side-by-side blocks as a dederir::Model.
inline dederir::Model model_of(int k, int p, int q, const std::vector<double>& ar, const std::vector<double>& ma,
                               const std::vector<double>& cov) {
  auto block = [k](const std::vector<double>& side, int i) {
    dederir::Matrix b(k, k);
    std::copy(side.begin() + std::ptrdiff_t(i) * k * k, side.begin() + std::ptrdiff_t(i + 1) * k * k, b.data());
    return b;
  };
  dederir::Model m;
  for (int i = 0; i < p; ++i) m.ar.push_back(block(ar, i));
  for (int j = 0; j < q; ++j) m.ma.push_back(block(ma, j));
  m.cov = block(cov, 0);
  return m;
}

// simulate: n observations of the VARMA(p, q), k x n column-major.
inline std::vector<double> simulate(int k, int p, int q, int n, const std::vector<double>& ar,
                                    const std::vector<double>& ma, const std::vector<double>& cov,
                                    std::uint64_t seed) {
  return dederir::toolkit::simulate(model_of(k, p, q, ar, ma, cov), n, seed).values();
}

// white_noise: n independent N(0, I_k) vectors, k x n column-major: the
// simulator's path of one series with Phi_1 = 0, sigma^2 = 1, n k long (the
// work is O(n k) however large k).
inline std::vector<double> white_noise(int k, int n, std::uint64_t seed) {
  return simulate(1, 1, 0, k * n, {0.0}, {}, {1.0}, seed);
}

}  // namespace test_support

#endif
