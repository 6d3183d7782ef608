// Simulation of VARMA data for the fitter's tests: Gaussian innovations from a
// fixed-seed Mersenne twister through Box-Muller (portable, unlike
// std::normal_distribution), and a burn-in that forgets the zero start.
#ifndef DEDERIR_FIT_TESTS_SIMULATE_HPP
#define DEDERIR_FIT_TESTS_SIMULATE_HPP

#include <cmath>
#include <random>
#include <vector>

namespace fit_test {

class Normal {
 public:
  explicit Normal(unsigned seed) : gen_(seed) {}
  double operator()() {
    if (have_) { have_ = false; return spare_; }
    const double u1 = (static_cast<double>(gen_()) + 0.5) / 4294967296.0;
    const double u2 = (static_cast<double>(gen_()) + 0.5) / 4294967296.0;
    const double r = std::sqrt(-2.0 * std::log(u1)), a = 6.283185307179586 * u2;
    spare_ = r * std::sin(a);
    have_ = true;
    return r * std::cos(a);
  }

 private:
  std::mt19937 gen_;
  double spare_ = 0.0;
  bool have_ = false;
};

// k x n column-major data from w_t = sum Phi_i w_{t-i} + a_t - sum Theta_j a_{t-j},
// a_t = L z_t with Sigma = L L' (cov full, k x k).
inline std::vector<double> simulate(int k, int p, int q, int n, const std::vector<double>& ar,
                                    const std::vector<double>& ma, const std::vector<double>& cov,
                                    unsigned seed) {
  const int burn = 500, total = n + burn;
  std::vector<double> l(cov);
  for (int j = 0; j < k; ++j) {  // Cholesky, lower
    for (int m = 0; m < j; ++m) l[j + j * k] -= l[j + m * k] * l[j + m * k];
    l[j + j * k] = std::sqrt(l[j + j * k]);
    for (int i = j + 1; i < k; ++i) {
      for (int m = 0; m < j; ++m) l[i + j * k] -= l[i + m * k] * l[j + m * k];
      l[i + j * k] /= l[j + j * k];
    }
  }
  Normal z(seed);
  std::vector<double> a(static_cast<std::size_t>(k) * total), w(a.size(), 0.0);
  for (int t = 0; t < total; ++t) {
    std::vector<double> e(k);
    for (double& v : e) v = z();
    for (int i = 0; i < k; ++i) {
      double s = 0.0;
      for (int m = 0; m <= i; ++m) s += l[i + m * k] * e[m];
      a[i + t * k] = s;
    }
  }
  for (int t = 0; t < total; ++t)
    for (int r = 0; r < k; ++r) {
      double s = a[r + t * k];
      for (int i = 1; i <= p && t - i >= 0; ++i)
        for (int c = 0; c < k; ++c) s += ar[r + ((i - 1) * k + c) * k] * w[c + (t - i) * k];
      for (int j = 1; j <= q && t - j >= 0; ++j)
        for (int c = 0; c < k; ++c) s -= ma[r + ((j - 1) * k + c) * k] * a[c + (t - j) * k];
      w[r + t * k] = s;
    }
  return std::vector<double>(w.begin() + static_cast<std::ptrdiff_t>(burn) * k, w.end());
}

}  // namespace fit_test

#endif
