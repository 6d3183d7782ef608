// Test models and simulated data for the benchmarks and the golden-output
// checker.  Everything here uses only +, -, * and / on doubles and integer
// arithmetic, so the data are the same bits on every IEEE machine and
// compiler (no libm beyond the correctly rounded
// square root, no std:: distributions, whose algorithms are
// implementation-defined).
#ifndef DEDERIR_BENCH_MODELS_HPP
#define DEDERIR_BENCH_MODELS_HPP

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// 64-bit linear congruential generator (Knuth's MMIX constants); uniform()
// returns the top 53 bits as a double in [0, 1).
struct Lcg {
  std::uint64_t s;
  explicit Lcg(std::uint64_t seed) : s(seed * 2862933555777941757ULL + 3037000493ULL) {}
  double uniform() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
  }
  // In [-1, 1).
  double symmetric() { return 2.0 * uniform() - 1.0; }
  // Approximately standard normal: sum of 12 uniforms minus 6.
  double normal() {
    double x = 0.0;
    for (int i = 0; i < 12; ++i) x += uniform();
    return x - 6.0;
  }
};

// The rows of the benchmark table: (k, p, q, n).
struct Case {
  int k, p, q;
  long n;
};

const Case kTable[] = {{1, 1, 1, 500},  {2, 1, 1, 500},  {3, 2, 1, 1000},
                       {3, 2, 2, 5000}, {5, 2, 1, 2000}, {10, 1, 1, 1000}};

// Seed of the table row's model.
inline std::uint64_t model_seed(const Case& c) { return 1000 + 100 * c.k + 10 * c.p + c.q; }

struct Model {
  int k = 1, p = 0, q = 0;
  std::vector<double> ar, ma, cov;  // k x kp, k x kq, k x k (full, symmetric)
};

// A stationary, invertible model: every coefficient block is
// c_i (0.5 I + E_i) with |E_i(r, m)| <= 0.3 / k, so each block's row sums
// of absolute values are at most 0.8 c_i, and the c_i add up to at most 1
// (0.6, 0.3, 0.1).  Hence sum_i ||Phi_i||_inf < 1, which is sufficient for
// stationarity (and for the MA side, invertibility).  The MA blocks get the
// opposite sign to the AR blocks so that the two parts do not cancel.
// Sigma = I + A A' / k with |A(r, m)| <= 0.5.
inline Model make_model(int k, int p, int q, std::uint64_t seed) {
  static const double weight[] = {0.6, 0.3, 0.1, 0.05, 0.05};
  Lcg g(seed);
  Model m;
  m.k = k;
  m.p = p;
  m.q = q;
  const std::size_t kk = static_cast<std::size_t>(k);
  auto fill = [&](std::vector<double>& v, int order, double sign) {
    v.assign(kk * kk * static_cast<std::size_t>(order), 0.0);
    for (int i = 0; i < order; ++i) {
      const double c = weight[i < 5 ? i : 4] * sign;
      for (std::size_t col = 0; col < kk; ++col)
        for (std::size_t r = 0; r < kk; ++r) {
          double e = 0.3 / k * g.symmetric();
          if (r == col) e += 0.5;
          v[r + (col + kk * static_cast<std::size_t>(i)) * kk] = c * e;
        }
    }
  };
  fill(m.ar, p, 1.0);
  fill(m.ma, q, -1.0);
  std::vector<double> a(kk * kk);
  for (double& x : a) x = 0.5 * g.symmetric();
  m.cov.assign(kk * kk, 0.0);
  for (std::size_t c = 0; c < kk; ++c)
    for (std::size_t r = 0; r < kk; ++r) {
      double s = 0.0;
      for (std::size_t l = 0; l < kk; ++l) s += a[r + l * kk] * a[c + l * kk];
      m.cov[r + c * kk] = (r == c ? 1.0 : 0.0) + s / k;
    }
  return m;
}

// n observations of the model (k x n, column-major), after a burn-in of 200
// steps from zero: w_t = sum_i Phi_i w_{t-i} + a_t - sum_j Theta_j a_{t-j},
// a_t = L z_t with L the lower Cholesky factor of Sigma (std::sqrt is
// correctly rounded, so it keeps the data reproducible).
inline std::vector<double> simulate(const Model& m, std::int64_t n, std::uint64_t seed) {
  const std::size_t kk = static_cast<std::size_t>(m.k);
  std::vector<double> chol(kk * kk, 0.0);
  for (std::size_t j = 0; j < kk; ++j)
    for (std::size_t i = j; i < kk; ++i) {
      double s = m.cov[i + j * kk];
      for (std::size_t l = 0; l < j; ++l) s -= chol[i + l * kk] * chol[j + l * kk];
      chol[i + j * kk] = i == j ? std::sqrt(s) : s / chol[j + j * kk];
    }
  const std::size_t burn = 200, total = burn + static_cast<std::size_t>(n);
  std::vector<double> w(total * kk, 0.0), a(total * kk, 0.0), z(kk);
  Lcg g(seed);
  for (std::size_t t = 0; t < total; ++t) {
    for (double& x : z) x = g.normal();
    for (std::size_t r = 0; r < kk; ++r) {
      double s = 0.0;
      for (std::size_t l = 0; l <= r; ++l) s += chol[r + l * kk] * z[l];
      a[r + t * kk] = s;
    }
    for (std::size_t r = 0; r < kk; ++r) {
      double s = a[r + t * kk];
      for (std::size_t i = 1; i <= static_cast<std::size_t>(m.p) && i <= t; ++i)
        for (std::size_t l = 0; l < kk; ++l)
          s += m.ar[r + (l + (i - 1) * kk) * kk] * w[l + (t - i) * kk];
      for (std::size_t j = 1; j <= static_cast<std::size_t>(m.q) && j <= t; ++j)
        for (std::size_t l = 0; l < kk; ++l)
          s -= m.ma[r + (l + (j - 1) * kk) * kk] * a[l + (t - j) * kk];
      w[r + t * kk] = s;
    }
  }
  return std::vector<double>(w.begin() + static_cast<std::ptrdiff_t>(burn * kk), w.end());
}

}  // namespace bench

#endif
