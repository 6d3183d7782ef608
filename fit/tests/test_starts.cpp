// Tests of the fit's starts away from the Hannan-Rissanen point.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dederir.hpp"
#include "dederir/likelihood.hpp"
#include "layout.hpp"
#include "start.hpp"

namespace {

using dederir::fit::Coefs;
using dederir::fit::Layout;

Layout layout(int k, int p, int q) {
  Layout lay;
  lay.k = k;
  lay.p = p;
  lay.q = q;
  lay.n = 100;
  lay.ar_free.assign(static_cast<std::size_t>(k) * k * p, 1);
  lay.ma_free.assign(static_cast<std::size_t>(k) * k * q, 1);
  lay.unit.assign(k, 1.0);
  lay.center.assign(k, 0.0);
  lay.enumerate();
  return lay;
}

std::vector<dederir::Matrix> blocks(const std::vector<double>& v, int k) {
  std::vector<dederir::Matrix> out;
  for (std::size_t at = 0; at < v.size(); at += static_cast<std::size_t>(k) * k) {
    out.emplace_back(k, k);
    std::copy_n(v.begin() + static_cast<std::ptrdiff_t>(at), k * k, out.back().data());
  }
  return out;
}

// Autocovariances gamma_0..gamma_q of w_t = a_t - theta_1 a_{t-1} - ... with
// unit innovation variance: gamma_h = sum_j c_j c_{j+h}, c = (1, -theta).
std::vector<double> ma_autocovariances(const std::vector<double>& theta) {
  std::vector<double> c{1.0};
  for (double t : theta) c.push_back(-t);
  std::vector<double> g(c.size(), 0.0);
  for (std::size_t h = 0; h < c.size(); ++h)
    for (std::size_t j = 0; j + h < c.size(); ++j) g[h] += c[j] * c[j + h];
  return g;
}

// Every point drawn is stationary and invertible, the draws differ, and a
// seed and draw give the same point again.
TEST(RegionPoints, InsideTheRegionAndSpreadOut) {
  struct Case { int k, p, q; };
  const Case cases[] = {{1, 1, 1}, {1, 3, 2}, {1, 0, 4}, {2, 1, 1}, {3, 2, 1}, {4, 1, 2}};
  for (const Case& c : cases) {
    const Layout lay = layout(c.k, c.p, c.q);
    const Coefs base = lay.zeros();
    double spread = 0.0;
    for (int draw = 0; draw < 40; ++draw) {
      const Coefs x = dederir::fit::region_point(lay, base, 7u, draw);
      EXPECT_LT(dederir::companion_max_modulus(blocks(x.ar, c.k)), 1.0) << c.k << c.p << c.q << " draw " << draw;
      EXPECT_LT(dederir::companion_max_modulus(blocks(x.ma, c.k)), 1.0) << c.k << c.p << c.q << " draw " << draw;
      const Coefs again = dederir::fit::region_point(lay, base, 7u, draw);
      EXPECT_EQ(x.ar, again.ar);
      EXPECT_EQ(x.ma, again.ma);
      const Coefs first = dederir::fit::region_point(lay, base, 7u, 0);
      for (std::size_t i = 0; i < x.ar.size(); ++i) spread = std::max(spread, std::fabs(x.ar[i] - first.ar[i]));
      for (std::size_t i = 0; i < x.ma.size(); ++i) spread = std::max(spread, std::fabs(x.ma[i] - first.ma[i]));
    }
    EXPECT_GT(spread, 0.3) << "the draws of k " << c.k << " (" << c.p << "," << c.q << ") stay together";
  }
}

// The generator of a draw is the Mersenne twister of std::seed_seq{seed,
// draw, 0x5eed}, word for word (the spread starts, and so every fit that
// draws them, are those of that seeding), for seeds and draws with high
// bits set and for the fit's default seed.
TEST(RegionPoints, GeneratorOfTheStandardSeedSequence) {
  const unsigned seeds[] = {0u, 1u, 7u, 20240607u, 0x8b8b8b8bu, 0xffffffffu};
  const int draws[] = {0, 1, 2, 19, 1000, 2147483647};
  for (unsigned seed : seeds)
    for (int draw : draws) {
      std::seed_seq seq{seed, static_cast<unsigned>(draw), 0x5eedu};
      std::mt19937 expected(seq);
      std::mt19937 ours = dederir::fit::seeded_generator(seed, draw);
      for (int i = 0; i < 700; ++i) ASSERT_EQ(ours(), expected()) << "seed " << seed << " draw " << draw << " word " << i;
    }
}

// Reflecting the MA roots inside the unit circle gives an invertible
// polynomial whose autocovariances are those of the original up to a
// common factor (the innovation variance): the two MA parts fit the data
// equally well.  AR roots are reflected into stationarity.
TEST(ReflectRoots, InvertibleWithTheSameAutocovariances) {
  struct Case { const char* name; std::vector<double> theta; };
  const Case cases[] = {
      {"MA(1) theta 2", {2.0}},
      {"MA(2) one real root inside", {1.5, 0.2}},                // 1 - 1.5 z - 0.2 z^2
      {"MA(2) complex pair inside", {0.5, -1.6}},               // |roots|^2 = 1/1.6
      {"MA(3) mixed", {0.9, 1.2, -0.8}},
  };
  for (const Case& c : cases) {
    Layout l = layout(1, 0, static_cast<int>(c.theta.size()));
    Coefs x = l.zeros();
    x.ma = c.theta;
    ASSERT_GE(dederir::companion_max_modulus(blocks(x.ma, 1)), 1.0) << c.name << " is already invertible";
    ASSERT_TRUE(dederir::fit::reflect_roots(l, x)) << c.name;
    EXPECT_LT(dederir::companion_max_modulus(blocks(x.ma, 1)), 1.0) << c.name;
    const std::vector<double> g0 = ma_autocovariances(c.theta), g1 = ma_autocovariances(x.ma);
    for (std::size_t h = 1; h < g0.size(); ++h)
      EXPECT_NEAR(g1[h] / g1[0], g0[h] / g0[0], 1e-12) << c.name << " lag " << h;
  }
  // Already invertible: nothing to reflect.
  Layout l = layout(1, 1, 1);
  Coefs x = l.zeros();
  x.ar = {0.5};
  x.ma = {-0.3};
  EXPECT_FALSE(dederir::fit::reflect_roots(l, x));
  EXPECT_EQ(x.ma[0], -0.3);
  // An explosive AR(1) becomes its reflection.
  x.ar = {2.0};
  EXPECT_TRUE(dederir::fit::reflect_roots(l, x));
  EXPECT_DOUBLE_EQ(x.ar[0], 0.5);
}

}  // namespace
