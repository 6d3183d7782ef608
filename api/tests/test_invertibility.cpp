// The evaluation judged by eigenvalues (try_evaluate with
// Invertibility::eigenvalues) against the export and against the brute-force
// likelihood from the full nk x nk covariance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/api_model.hpp"
#include "dederir/likelihood.hpp"
#include "support/reference_model.hpp"
#include "support/simulated_data.hpp"

namespace {

using dederir::Invertibility;
using dederir::Matrix;
using dederir::Model;
using dederir::Residuals;
using dederir::Result;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_bits(const Matrix& a, const Matrix& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::memcmp(a.data(), b.data(), sizeof(double) * a.values().size()) == 0;
}

struct Order {
  int k, p, q;
};
void PrintTo(const Order& o, std::ostream* os) { *os << "k=" << o.k << " p=" << o.p << " q=" << o.q; }

std::vector<Order> orders() {
  std::vector<Order> v;
  for (int k = 1; k <= 4; ++k)
    for (int p = 0; p <= 2; ++p)
      for (int q = 0; q <= 2; ++q)
        if (p + q > 0) v.push_back({k, p, q});
  return v;
}

class SameAsExport : public ::testing::TestWithParam<Order> {};

// Wherever the export succeeds on an invertible model, every output is its
// own bit for bit: both kinds of residuals, with and without a mean, the
// default truncation and none, a series shorter than the orders.
TEST_P(SameAsExport, BitForBit) {
  const Order o = GetParam();
  const std::uint64_t seed = 7919ull * o.k + 104729ull * o.p + 31ull * o.q;
  const ref::VarmaModel md = ref::random_model(o.k, o.p, o.q, seed);
  const std::vector<double> w = test_support::simulate(md.k, md.p, md.q, 60, md.ar, md.ma, md.cov, seed ^ 0xabcdef);
  Model m = testapi::to_model(md);
  for (int n : {1, 60})
    for (bool with_mean : {false, true})
      for (double psi_tol : {1e-8, 0.0})
        for (Residuals which : {Residuals::conditional, Residuals::exact}) {
          SCOPED_TRACE("n " + std::to_string(n) + " mean " + std::to_string(with_mean) +
                       " psi_tol " + std::to_string(psi_tol) + " exact " +
                       std::to_string(which == Residuals::exact));
          m.mean.clear();
          if (with_mean)
            for (int r = 0; r < o.k; ++r) m.mean.push_back(0.25 * (r + 1) - 0.4);
          m.psi_tol = psi_tol;
          m.scale = with_mean ? 1.7 : 1.0;
          const Matrix data = testapi::to_data(w, o.k, n);
          const Result want = dederir::try_evaluate(m, data, which);
          ASSERT_EQ(want.fault, 0);
          const Result got = dederir::try_evaluate(m, data, which, Invertibility::eigenvalues);
          ASSERT_EQ(got.fault, 0);
          EXPECT_TRUE(same_bits(got.loglik, want.loglik));
          EXPECT_TRUE(same_bits(got.sumsq, want.sumsq));
          EXPECT_TRUE(same_bits(got.logdet, want.logdet));
          EXPECT_TRUE(same_bits(got.residuals, want.residuals));
          // The divergence test through this entry is the export itself.
          const Result div = dederir::try_evaluate(m, data, which, Invertibility::divergence);
          EXPECT_TRUE(same_bits(div.loglik, want.loglik));
        }
}

INSTANTIATE_TEST_SUITE_P(Orders, SameAsExport, ::testing::ValuesIn(orders()));

using testapi::Named;
using testapi::rejected_but_invertible;
using testapi::sheared_rotation;
using testapi::sigma_of;

class RejectedButInvertible : public ::testing::TestWithParam<Named> {};

// The export reports fault 12; the eigenvalue test lets the evaluation go on,
// and it returns the exact likelihood: sumsq = w' Gamma^-1 w and logdet =
// ln det Gamma of the full covariance, to the accuracy the library reaches
// against this reference elsewhere (errors below 1e-13 relative to
// max(|value|, nk)), with the exact residuals E[a_t | w].  The residuals of
// a model this close to the invertibility boundary pass rounding errors on
// through weights that decay like 0.95^t: 1.0e-13 relative to their peak was
// seen (k = 1 MA(2)), so they are held to 1e-12.
TEST_P(RejectedButInvertible, ExactLikelihood) {
  const Model& m = GetParam().model;
  const int k = m.k(), n = 60;
  ASSERT_LT(dederir::companion_max_modulus(m.ma), 0.9500001);
  const ref::VarmaModel md = testapi::to_reference(m);
  const std::vector<double> w = test_support::simulate(md.k, md.p, md.q, n, md.ar, md.ma, md.cov, 2024);
  const Matrix data = testapi::to_data(w, k, n);

  ASSERT_EQ(dederir::try_evaluate(m, data).fault, 12);
  const Result got = dederir::try_evaluate(m, data, Residuals::exact, Invertibility::eigenvalues);
  ASSERT_EQ(got.fault, 0);

  const ref::Blocks lam = ref::ma_representation(md, ref::kTerms);
  const ref::Blocks gam = ref::autocovariances(md, lam, n - 1);
  const ref::Exact want = ref::brute_force(md, lam, gam, w, n);
  ASSERT_TRUE(want.ok);
  const double nk = n * k;
  auto rel = [nk](double got_v, ref::LD want_v) {
    return double(std::fabs(got_v - want_v) / std::fmax(double(std::fabs(want_v)), nk));
  };
  EXPECT_LT(rel(got.sumsq, want.sumsq), 1e-13);
  EXPECT_LT(rel(got.logdet, want.logdet), 1e-13);
  EXPECT_LT(rel(got.loglik, ref::gaussian_loglik(want, k, n, 1.0L)), 1e-13);
  double peak = 1.0, diff = 0.0;
  for (int i = 0; i < n * k; ++i) {
    peak = std::fmax(peak, double(std::fabs(want.resid[i])));
    diff = std::fmax(diff, std::fabs(got.residuals.data()[i] - double(want.resid[i])));
  }
  EXPECT_LT(diff / peak, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Models, RejectedButInvertible,
                         ::testing::ValuesIn(rejected_but_invertible()),
                         [](const auto& info) { return std::string(info.param.name); });

// Fault codes.  An MA eigenvalue of modulus >= 1 is fault 12, also where the
// export's divergence test lets the model through (a unit root, whose weights
// never grow); the faults of the earlier steps come first, as in the export.
TEST(EigenvalueTest, Faults) {
  struct Case {
    const char* name;
    std::vector<double> ar, ma;  // k = 1 coefficients
    double sigma;
    int export_fault, fault;
  };
  const Case cases[] = {
      {"ma1_unit_root", {}, {1.0}, 1.0, 0, 12},
      {"ma1_outside", {}, {1.5}, 1.0, 12, 12},
      {"ma2_root_outside", {}, {0.2, 1.05}, 1.0, 12, 12},
      {"arma11_unit_ma", {0.5}, {-1.0}, 1.0, 0, 12},
      {"sigma_not_positive", {0.5}, {1.5}, -1.0, 9, 9},
      {"ar_unit_root_first", {1.0}, {1.5}, 1.0, 10, 10},
      {"ar_explosive_first", {1.5}, {1.5}, 1.0, 11, 11},
      {"ma_nan_presample_first", {}, {NAN}, 1.0, 11, 11},
  };
  std::vector<double> w(20);
  for (int t = 0; t < 20; ++t) w[t] = std::sin(1.3 * t) + 0.1 * t;
  const Matrix data = testapi::to_data(w, 1, 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Model m = testapi::scalar_model(c.ar, c.ma, c.sigma);
    EXPECT_EQ(dederir::try_evaluate(m, data).fault, c.export_fault);
    const Result r = dederir::try_evaluate(m, data, Residuals::exact, Invertibility::eigenvalues);
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_TRUE(std::isnan(r.loglik));
    EXPECT_EQ(r.residuals.cols(), 0);
  }
  // k = 2: a real eigenvalue 1.02 beside 0.3.
  Model m2;
  m2.ma = {Matrix::from_rows({{1.02, 0.5}, {0.0, 0.3}})};
  m2.cov = sigma_of(2);
  const Matrix data2 = testapi::to_data(std::vector<double>(w.begin(), w.end()), 2, 10);
  EXPECT_EQ(dederir::try_evaluate(m2, data2, Residuals::conditional, Invertibility::eigenvalues).fault,
            12);
}

// Near the unit circle: moduli just inside are evaluated, on and just outside
// are fault 12, whether the test settles the model by the norms of powers of
// the companion matrix (moduli well inside) or by its eigenvalues.
TEST(EigenvalueTest, UnitCircle) {
  struct Case {
    double modulus;
    int fault;
  };
  const Case cases[] = {{0.5, 0}, {0.9, 0}, {0.999, 0}, {0.999999, 0}, {1.0, 12}, {1.000001, 12}, {1.2, 12}};
  std::vector<double> w(40);
  for (int t = 0; t < 40; ++t) w[t] = std::sin(0.9 * t) + 0.2 * std::cos(2.1 * t);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modulus);
    // k = 1 MA(1) theta = modulus, and k = 2 VMA(1): a sheared rotation
    // rescaled to the modulus.
    Model m1;
    m1.ma = {Matrix::from_rows({{c.modulus}})};
    m1.cov = Matrix::from_rows({{1.0}});
    Model m2;
    m2.ma = {sheared_rotation(0.4, 3.0)};
    for (int i = 0; i < 4; ++i) m2.ma[0].data()[i] *= c.modulus / 0.95;
    m2.cov = sigma_of(2);
    EXPECT_NEAR(dederir::companion_max_modulus(m2.ma), c.modulus, 1e-12);
    EXPECT_EQ(dederir::inside_unit_circle(m1.ma), c.fault == 0);
    EXPECT_EQ(dederir::try_evaluate(m1, testapi::to_data(w, 1, 40), Residuals::conditional,
                                    Invertibility::eigenvalues).fault, c.fault);
    // A modulus of exactly 1 is exact only for k = 1; the rotation's comes
    // out of the solver within rounding of 1, on either side.
    if (c.modulus != 1.0) {
      EXPECT_EQ(dederir::try_evaluate(m2, testapi::to_data(w, 2, 20), Residuals::conditional,
                                      Invertibility::eigenvalues).fault, c.fault);
    }
  }
}

// The largest companion eigenvalue modulus on polynomials whose roots are
// known in closed form.
TEST(CompanionMaxModulus, KnownRoots) {
  struct Case {
    const char* name;
    std::vector<Matrix> blocks;
    double want;
  };
  const Case cases[] = {
      {"none", {}, 0.0},
      {"ar1", {Matrix::from_rows({{-0.7}})}, 0.7},
      // lambda^2 - 1.2 lambda + 0.35 = (lambda - 0.7)(lambda - 0.5)
      {"ar2_real", {Matrix::from_rows({{1.2}}), Matrix::from_rows({{-0.35}})}, 0.7},
      // lambda^2 - 2 r cos(w) lambda + r^2, r = 0.95
      {"ar2_complex", {Matrix::from_rows({{1.9 * std::cos(0.4)}}), Matrix::from_rows({{-0.9025}})},
       0.95},
      {"k2_triangular", {Matrix::from_rows({{0.3, 5.0}, {0.0, -0.8}})}, 0.8},
      {"k2_rotation", {sheared_rotation(1.0, 3.0)}, 0.95},
      // Block diagonal order 2: roots of each diagonal polynomial.
      {"k2_order2",
       {Matrix::from_rows({{1.2, 0.0}, {0.0, 0.0}}), Matrix::from_rows({{-0.35, 0.0}, {0.0, 0.81}})},
       0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(dederir::companion_max_modulus(c.blocks), c.want, 1e-12);
  }
  EXPECT_TRUE(std::isnan(dederir::companion_max_modulus({Matrix::from_rows({{INFINITY}})})));
  EXPECT_FALSE(dederir::inside_unit_circle({Matrix::from_rows({{NAN}})}));
  EXPECT_TRUE(dederir::inside_unit_circle({}));
  EXPECT_THROW(dederir::companion_max_modulus({Matrix(2, 2), Matrix(3, 3)}), dederir::ShapeError);
}

// The quick test by norms of powers and the eigenvalues agree on random
// polynomials (k = 1..3, orders 1..3) rescaled to largest moduli from 0.3 to
// 1.3, both near and far from the circle.
TEST(CompanionMaxModulus, InsideUnitCircleAgrees) {
  ref::Rng rng{12345};
  for (int k = 1; k <= 3; ++k)
    for (int m = 1; m <= 3; ++m)
      for (double target : {0.3, 0.8, 0.97, 0.995, 1.005, 1.3}) {
        std::vector<Matrix> blocks(m, Matrix(k, k));
        for (Matrix& b : blocks)
          for (int i = 0; i < k * k; ++i) b.data()[i] = rng.sym();
        // A_i -> c^i A_i multiplies every eigenvalue by c.
        const double c = target / dederir::companion_max_modulus(blocks);
        double f = 1.0;
        for (Matrix& b : blocks) {
          f *= c;
          for (int i = 0; i < k * k; ++i) b.data()[i] *= f;
        }
        SCOPED_TRACE("k " + std::to_string(k) + " m " + std::to_string(m) + " modulus " +
                     std::to_string(target));
        EXPECT_EQ(dederir::inside_unit_circle(blocks), target < 1.0);
        EXPECT_NEAR(dederir::companion_max_modulus(blocks), target, 1e-9);
      }
}

}  // namespace
