// Starts of the fit away from the Hannan-Rissanen point: reflections of
// roots into the stationary and invertible region, and points spread over
// that region.
#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>

#include "dederir/likelihood.hpp"
#include "start.hpp"

namespace dederir {
namespace fit {

namespace {

using Complex = std::complex<double>;

// Uniform in (0, 1) and standard normal from one generator, in arithmetic
// of our own so that a seed gives the same starts on every platform.
struct Draws {
  std::mt19937 gen;
  Draws(unsigned seed, int draw) : gen(seeded_generator(seed, draw)) {}
  double uniform() { return (static_cast<double>(gen()) + 0.5) / 4294967296.0; }
  double normal() {  // Box-Muller
    const double u1 = uniform(), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }
};

// The coefficients c_1..c_m of 1 - c_1 z - ... - c_m z^m from partial
// autocorrelations r_1..r_m (Durbin-Levinson):
//   c^(j)_j = r_j,  c^(j)_i = c^(j-1)_i - r_j c^(j-1)_{j-i}  (i < j).
std::vector<double> from_partial_autocorrelations(const std::vector<double>& r) {
  std::vector<double> c, prev;
  for (std::size_t j = 0; j < r.size(); ++j) {
    prev = c;
    c.assign(j + 1, 0.0);
    for (std::size_t i = 0; i < j; ++i) c[i] = prev[i] - r[j] * prev[j - 1 - i];
    c[j] = r[j];
  }
  return c;
}

// Reflect the inverse roots of 1 - c_1 z - ... - c_m z^m (the eigenvalues
// of its companion matrix) of modulus above 1 - gap into the circle of
// radius 1 - gap (lambda -> 1 / conj(lambda), or onto that circle when the
// reflection is not inside it), and rebuild c.  Returns whether any moved.
bool reflect_polynomial(std::vector<double>& c, double gap) {
  const int m = static_cast<int>(c.size());
  if (m == 0) return false;
  Eigen::MatrixXd comp = Eigen::MatrixXd::Zero(m, m);
  for (int i = 0; i < m; ++i) comp(0, i) = c[i];
  for (int i = 1; i < m; ++i) comp(i, i - 1) = 1.0;
  Eigen::EigenSolver<Eigen::MatrixXd> es(comp, false);
  if (es.info() != Eigen::Success) return false;
  std::vector<Complex> lambda(m);
  bool moved = false;
  for (int i = 0; i < m; ++i) {
    Complex l = es.eigenvalues()[i];
    const double a = std::abs(l);
    if (a > 1.0 - gap) {
      l = 1.0 / std::conj(l);
      if (std::abs(l) > 1.0 - gap) l *= (1.0 - gap) / std::abs(l);
      moved = true;
    }
    lambda[i] = l;
  }
  if (!moved) return false;
  // prod_i (1 - lambda_i z) = 1 + a_1 z + ... + a_m z^m; c_i = -a_i.
  std::vector<Complex> a(m + 1, 0.0);
  a[0] = 1.0;
  for (int i = 0; i < m; ++i)
    for (int j = i + 1; j >= 1; --j) a[j] -= lambda[i] * a[j - 1];
  for (int i = 0; i < m; ++i) c[i] = -a[i + 1].real();
  return true;
}

bool all_free(const std::vector<int>& mask) {
  return std::all_of(mask.begin(), mask.end(), [](int v) { return v != 0; });
}

// The seed sequence of std::seed_seq{seed, draw, 0x5eed} (the algorithm of
// the C++ standard, [rand.util.seedseq]) with its indices modulo the
// length kept by stepping instead of division: the same words, several
// times faster (std::seed_seq's generate costs about 14 us for the 624
// words of a Mersenne twister, as much as a few evaluations of a small fit).
class SeedWords {
 public:
  using result_type = std::uint32_t;
  explicit SeedWords(const std::uint32_t (&v)[3]) : v_{v[0], v[1], v[2]} {}
  template <class It>
  void generate(It begin, It end) const {
    const std::size_t n = static_cast<std::size_t>(end - begin), s = 3;
    if (n == 0) return;
    It b = begin;  // random access, as the engines' constructors pass
    std::fill(begin, end, 0x8b8b8b8bu);
    const std::size_t t = n >= 623 ? 11 : n >= 68 ? 7 : n >= 39 ? 5 : n >= 7 ? 3 : (n - 1) / 2;
    const std::size_t p = (n - t) / 2, q = p + t, m = std::max(s + 1, n);
    auto mix = [](std::uint32_t x) { return x ^ (x >> 27); };
    // i = k mod n, ip = (k + p) mod n, iq = (k + q) mod n, im = (k - 1) mod n.
    std::size_t i = 0, ip = p % n, iq = q % n, im = n - 1;
    auto step = [&] {
      im = i;
      i = i + 1 == n ? 0 : i + 1;
      ip = ip + 1 == n ? 0 : ip + 1;
      iq = iq + 1 == n ? 0 : iq + 1;
    };
    for (std::size_t k = 0; k < m; ++k, step()) {
      const std::uint32_t r1 = 1664525u * mix(b[i] ^ b[ip] ^ b[im]);
      const std::uint32_t r2 = r1 + static_cast<std::uint32_t>(k == 0 ? s : k <= s ? i + v_[k - 1] : i);
      b[ip] += r1;
      b[iq] += r2;
      b[i] = r2;
    }
    for (std::size_t k = m; k < m + n; ++k, step()) {
      const std::uint32_t r3 = 1566083941u * mix(b[i] + b[ip] + b[im]);
      const std::uint32_t r4 = r3 - static_cast<std::uint32_t>(i);
      b[ip] ^= r3;
      b[iq] ^= r4;
      b[i] = r4;
    }
  }

 private:
  std::uint32_t v_[3];
};

}  // namespace

std::mt19937 seeded_generator(unsigned seed, int draw) {
  const std::uint32_t v[3] = {static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(draw), 0x5eedu};
  SeedWords words(v);
  return std::mt19937(words);
}

bool reflect_roots(const Layout& lay, Coefs& c) {
  if (lay.k != 1) return false;
  bool moved = false;
  if (all_free(lay.ar_free)) moved = reflect_polynomial(c.ar, 1e-3) || moved;
  if (all_free(lay.ma_free)) moved = reflect_polynomial(c.ma, 1e-3) || moved;
  return moved;
}

Coefs region_point(const Layout& lay, const Coefs& base, unsigned seed, int draw) {
  const int k = lay.k;
  const std::size_t kk = static_cast<std::size_t>(k) * k;
  Draws d(seed, draw);
  Coefs c = base;
  auto part = [&](std::vector<double>& v, const std::vector<int>& free, int lags) {
    if (lags == 0) return;
    if (k == 1) {
      std::vector<double> r(lags);
      for (double& x : r) x = 0.9 * (2.0 * d.uniform() - 1.0);
      v = from_partial_autocorrelations(r);
      for (std::size_t i = 0; i < v.size(); ++i)
        if (!free[i]) v[i] = 0.0;
      return;
    }
    // Standardized units, Phi_z(r,s) = Phi(r,s) unit_s / unit_r, then back.
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = free[i] ? d.normal() / std::sqrt(static_cast<double>(k)) * lay.unit[i % k] / lay.unit[(i / k) % k]
                     : 0.0;
    std::vector<Matrix> blocks;
    for (int l = 0; l < lags; ++l) {
      blocks.emplace_back(k, k);
      std::copy(v.begin() + static_cast<std::ptrdiff_t>(l * kk), v.begin() + static_cast<std::ptrdiff_t>((l + 1) * kk),
                blocks.back().data());
    }
    const double rho = companion_max_modulus(blocks);
    const double target = 0.1 + 0.8 * d.uniform();
    if (!(rho > 0.0) || !std::isfinite(rho)) return;
    // The eigenvalues of the companion matrix of (c Phi_1, c^2 Phi_2, ...) are c times those of (Phi_i).
    const double f = target / rho;
    double fl = 1.0;
    for (int l = 0; l < lags; ++l) {
      fl *= f;
      for (std::size_t i = 0; i < kk; ++i) v[l * kk + i] *= fl;
    }
  };
  part(c.ar, lay.ar_free, lay.p);
  part(c.ma, lay.ma_free, lay.q);
  // The seasonal factors (all entries free) are spread over their region too.
  const std::vector<int> all_free(kk * std::max(lay.P, lay.Q), 1);
  part(c.sar, all_free, lay.P);
  part(c.sma, all_free, lay.Q);
  return c;
}

}  // namespace fit
}  // namespace dederir
