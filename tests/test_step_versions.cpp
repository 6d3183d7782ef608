// The versions of the hot steps (k fixed at compile time, k known at run
// time, the plain loops over the views; see internal/step_paths.hpp) run on
// the same inputs and must agree bit for bit: in the weights, the standardized
// and the exact residuals, the first row of the sum of squares, ntrunc and
// the three scalar outputs.  Each version keeps the written order of every
// sum, so a single differing bit is a fault of one of them (a reordered sum,
// a lost leading zero that changes a sign, a skipped lag).
//
// The steps before the psi weights have one version (their LU's two- and
// four-lane updates are compared on their own below); they run once per case
// and their sections are copied into each version's run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "internal/kernels.hpp"
#include "internal/likelihood.hpp"
#include "internal/step_paths.hpp"
#include "support/bits.hpp"
#include "support/reference_model.hpp"
#include "support/simulated_data.hpp"

namespace {

using dederir::KPath;

struct Case {
  const char* name;
  int k, p, q, n;
  double psi_tol;
  // Data edits that probe the signs of zeros and NaN payloads: series 1 is
  // -0.0 throughout, and one element is a NaN with a payload of its own.
  bool negative_zeros, nan_payload;
  // k = 1, order (1, 1): phi and theta made negative, so that -0.0 data give
  // residuals e_t = -0.0 - (phi * -0.0) + theta * e_{t-1} whose zeros carry
  // either sign, and only a sum that starts from 0.0 turns them into +0.0.
  bool negative_coefficients = false;
};

const Case kCases[] = {
    {"k1 ARMA(1,1)", 1, 1, 1, 40, 1e-6, false, false},
    {"k1 MA(2) untruncated", 1, 0, 2, 30, 0.0, false, false},
    {"k1 AR(2) -0.0 data", 1, 2, 0, 12, 1e-6, true, false},
    {"k1 ARMA(1,2) -0.0 data", 1, 1, 2, 12, 0.0, true, false},
    {"k1 ARMA(1,1) -0.0 data, phi, theta < 0", 1, 1, 1, 12, 0.0, true, false, true},
    {"k2 ARMA(2,1)", 2, 2, 1, 35, 1e-8, false, false},
    {"k2 MA(1) -0.0 series", 2, 0, 1, 20, 0.0, true, false},
    {"k2 ARMA(1,1) NaN", 2, 1, 1, 15, 1e-6, false, true},
    {"k3 ARMA(2,2)", 3, 2, 2, 30, 1e-6, false, false},
    {"k3 ARMA(3,2) n < mpq", 3, 3, 2, 2, 0.0, false, false},
    {"k3 AR(1)", 3, 1, 0, 20, 1e-6, false, false},
    {"k5 ARMA(1,2) -0.0 series", 5, 1, 2, 25, 1e-8, true, false},
    {"k7 ARMA(1,1)", 7, 1, 1, 20, 1e-8, false, false},
    {"k12 ARMA(2,1)", 12, 2, 1, 15, 1e-6, false, false},
    {"k13 ARMA(1,1)", 13, 1, 1, 12, 1e-6, false, false},
    {"k13 MA(2) NaN", 13, 0, 2, 10, 0.0, false, true},
    {"k15 ARMA(2,2)", 15, 2, 2, 12, 1e-6, false, false},
};

double nan_with_payload() {
  const std::uint64_t bits = 0x7ff80000000abcdeULL;
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

using test_support::same_bits;

// The sections and scalars that the steps before the psi weights leave.
struct Prefix {
  int k, p, q, n, mpq, bigk;
  std::vector<double> data, ar, ma, cov;
  std::vector<double> ws1, ws2, ws3, ws4, ws5, ws7, ws8, ws9, ws10, ws11;
  double detcov = 0.0, eps = 0x1.0p-52;
  int fault = 0;
};

Prefix prepare(const Case& c) {
  ref::VarmaModel md = ref::random_model(c.k, c.p, c.q, 7000 + 100 * c.k + 10 * c.p + c.q);
  if (c.negative_coefficients) {
    md.ar[0] = -std::fabs(md.ar[0]);
    md.ma[0] = -std::fabs(md.ma[0]);
  }
  Prefix f;
  f.k = c.k;
  f.p = c.p;
  f.q = c.q;
  f.n = c.n;
  f.mpq = c.p > c.q ? c.p : c.q;
  f.bigk = f.mpq * c.k;
  f.data = test_support::simulate(md.k, md.p, md.q, c.n, md.ar, md.ma, md.cov, 99);
  if (c.negative_zeros)
    for (int t = 0; t < c.n; ++t) f.data[std::size_t(t) * c.k] = -0.0;
  if (c.nan_payload) f.data[std::size_t(c.n / 2) * c.k + (c.k - 1)] = nan_with_payload();
  f.ar = md.ar.empty() ? std::vector<double>{0.0} : md.ar;
  f.ma = md.ma.empty() ? std::vector<double>{0.0} : md.ma;
  f.cov = md.cov;
  const std::size_t k2 = std::size_t(c.k) * c.k, kk = std::size_t(f.bigk) * f.bigk;
  const int nac = c.k * (c.k + 1) / 2 + (c.p > 0 ? (c.p - 1) * c.k * c.k : 0);
  const std::size_t nvec = std::max<std::size_t>(std::size_t(f.bigk), std::size_t(nac));
  f.ws1.assign(k2, 0.0);
  f.ws2.assign(k2, 0.0);
  f.ws3.assign(k2, 0.0);
  f.ws4.assign(nvec, 0.0);
  f.ws5.assign(std::size_t(c.k), 0.0);
  std::vector<double> ws6(std::size_t(nac > 0 ? nac : 1) * (nac > 0 ? nac : 1), 0.0);
  f.ws7.assign(kk, 0.0);
  f.ws8.assign(kk, 0.0);
  f.ws9.assign(kk, 0.0);
  f.ws10.assign(std::size_t(c.p + c.q) * c.k * f.bigk, 0.0);
  f.ws11.assign(k2 * std::size_t(c.n > c.q ? c.n : c.q), 0.0);
  std::vector<int> iwork(std::size_t(nac > 0 ? nac : 1), 0);
  double dmant = 0.0, dexp = 0.0;
  dederir::factor_innovation_cov(c.k, c.k, f.cov.data(), f.eps, f.ws1.data(), f.ws2.data(),
                                 f.ws4.data(), f.fault, dmant, dexp, f.detcov);
  if (f.fault == 0 && c.p > 0)
    dederir::solve_autocovariances(c.k, c.k, c.p, c.q, f.ar.data(), f.ma.data(), f.cov.data(),
                                   nac, ws6.data(), f.ws8.data(), f.ws9.data(), f.ws11.data(),
                                   f.ws4.data(), iwork.data(), f.fault);
  if (f.fault == 0)
    dederir::build_presample_cov(c.k, c.k, c.p, c.q, f.mpq, f.ar.data(), f.ma.data(),
                                 f.cov.data(), f.eps, f.ws4.data(), f.ws11.data(),
                                 f.ws10.data(), f.ws7.data(), f.fault, dmant, dexp);
  return f;
}

// Everything the versioned steps produce.
struct Outputs {
  std::vector<double> weights, cond, exact;
  double first_row = 0.0, loglik = 0.0, sumsq = 0.0, logdet = 0.0;
  int ntrunc = -1, fault = -1;
};

Outputs run_version(Prefix f, KPath path, double psi_tol) {
  const int k = f.k, n = f.n;
  Outputs out;
  int fault = 0;
  dederir::psi_weights_on(path, k, k, n, f.q, f.ma.data(), psi_tol, f.ws2.data(), out.ntrunc,
                          f.ws11.data(), f.ws3.data(), fault);
  out.fault = fault;
  if (fault != 0) return out;
  out.weights.assign(f.ws11.begin(),
                     f.ws11.begin() + std::ptrdiff_t(k) * k * (out.ntrunc + 1));
  std::vector<double> resid(std::size_t(k) * n, 0.0);
  dederir::conditional_residuals_on(path, k, k, f.p, f.q, n, f.data.data(), f.ar.data(),
                                    f.ma.data(), resid.data(), f.ws2.data(), f.ws4.data(),
                                    f.ws5.data(), out.first_row);
  out.cond = resid;
  double dmant = 0.0, dexp = 0.0;
  dederir::correct_and_assemble_on(path, k, k, f.p, f.q, n, f.mpq, 1, resid.data(), 1.5,
                                   out.loglik, out.sumsq, out.logdet, f.eps, f.ws1.data(),
                                   f.ws4.data(), f.ws7.data(), f.ws8.data(), f.ws9.data(),
                                   f.ws10.data(), f.ws11.data(), fault, out.ntrunc, f.detcov,
                                   dmant, dexp, out.first_row);
  out.fault = fault;
  if (fault != 0) return out;
  dederir::exact_residuals_on(path, k, k, n, f.mpq, out.ntrunc, f.ws11.data(), f.ws1.data(),
                              f.ws9.data(), f.ws7.data(), f.ws4.data(), resid.data());
  out.exact = resid;
  return out;
}

const char* path_name(KPath path) {
  return path == KPath::kCompileTime ? "compile-time k" : path == KPath::kRunTime ? "run-time k"
                                                                                  : "plain loops";
}

TEST(StepVersions, AgreeBitForBit) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Prefix f = prepare(c);
    ASSERT_EQ(f.fault, 0);
    const Outputs plain = run_version(f, KPath::kPlain, c.psi_tol);
    ASSERT_EQ(plain.fault, 0);
    // The sum of squares' first row is the plain sum over the residuals returned.
    double ss = 0.0;
    for (int t = 0; t < c.n; ++t) ss += plain.cond[std::size_t(t) * c.k] * plain.cond[std::size_t(t) * c.k];
    EXPECT_TRUE(same_bits(plain.first_row, ss));
    int versions = 1;
    for (KPath path : {KPath::kCompileTime, KPath::kRunTime}) {
      if (!dederir::path_applies(path, c.k)) continue;
      ++versions;
      SCOPED_TRACE(path_name(path));
      const Outputs o = run_version(f, path, c.psi_tol);
      ASSERT_EQ(o.fault, 0);
      EXPECT_EQ(o.ntrunc, plain.ntrunc);
      EXPECT_TRUE(same_bits(o.weights, plain.weights));
      EXPECT_TRUE(same_bits(o.cond, plain.cond));
      EXPECT_TRUE(same_bits(o.first_row, plain.first_row));
      EXPECT_TRUE(same_bits(o.loglik, plain.loglik));
      EXPECT_TRUE(same_bits(o.sumsq, plain.sumsq));
      EXPECT_TRUE(same_bits(o.logdet, plain.logdet));
      EXPECT_TRUE(same_bits(o.exact, plain.exact));
    }
    // Every case compares at least two versions.
    EXPECT_GE(versions, 2);
  }
}

// The LU of the autocovariance system updates its columns in two lanes or,
// where the processor has them, four: the same products and sums element by
// element, so the factors and pivots must agree bit for bit.  Orders around
// the lane widths and the column pairs, with a zero pivot column, a NaN and
// ties in the pivot search.
TEST(StepVersions, LuLanesAgreeBitForBit) {
  if (!dederir::lu_four_lanes_available()) GTEST_SKIP() << "no four-lane path on this processor";
  ref::Rng rng{2024};
  for (int nord : {1, 2, 3, 4, 5, 7, 8, 9, 16, 31, 55, 64}) {
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE("order " + std::to_string(nord) + " variant " + std::to_string(variant));
      const int ldm = nord + 3;
      std::vector<double> a(std::size_t(ldm) * nord);
      for (double& x : a) x = rng.sym();
      if (variant == 1 && nord >= 3) {
        for (int i = 0; i < nord; ++i) a[i + 1 * ldm] = 0.0;  // zero column 2
        a[nord - 1] = nan_with_payload();
      }
      if (variant == 2)  // small integers: exact products, many ties and zeros
        for (double& x : a) x = std::floor(3.0 * x);
      std::vector<double> two = a, four = a;
      std::vector<int> piv2(nord), piv4(nord);
      dederir::lu_decomp_with_lanes(2, nord, ldm, two.data(), piv2.data());
      dederir::lu_decomp_with_lanes(4, nord, ldm, four.data(), piv4.data());
      EXPECT_EQ(piv2, piv4);
      EXPECT_TRUE(same_bits(two, four));
    }
  }
}

}  // namespace
