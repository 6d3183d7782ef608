// The export against the brute-force reference of reference_model.hpp: the
// full nk x nk covariance of the stacked observations, factored in long
// double.  Every (k, p, q) with k = 1..4 and p, q = 0..3 (not both 0) is one
// case; each case runs n = 1, 2, 3, 5, 11 and 40, so n below max(p, q) is
// covered whenever an order exceeds 2.
//
// Tolerances.  The library works in double on matrices of order mpq k <= 12;
// the reference has no rounding that matters at this level.  The scalars are
// compared relative to the size of the terms they are made of: sumsq and
// logdet are sums of nk terms of order one, so their error is measured
// against max(|value|, nk), which keeps a logdet near zero from inflating the
// relative error.  The bound 1e-13 is about 450 eps; the largest errors seen
// over the table are 5.5e-15 (sumsq), 1.9e-15 (loglik) and 7.5e-16 (logdet).
// Residuals are compared against their largest magnitude (at least 1) with the
// same bound; the largest error seen is 1.6e-15.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "support/export_call.hpp"
#include "support/reference_model.hpp"
#include "support/simulated_data.hpp"

namespace {

using ref::LD;
using testcall::ExportCall;

constexpr double kScalarTol = 1e-13;
constexpr double kResidTol = 1e-13;

struct Order {
  int k, p, q;
};

// Shown by the test list (and so in the CTest test names) instead of the
// raw bytes of the case.
void PrintTo(const Order& c, std::ostream* os) { *os << "k=" << c.k << " p=" << c.p << " q=" << c.q; }

std::vector<Order> all_orders() {
  std::vector<Order> v;
  for (int k = 1; k <= 4; ++k)
    for (int p = 0; p <= 3; ++p)
      for (int q = 0; q <= 3; ++q)
        if (p + q > 0) v.push_back({k, p, q});
  return v;
}

std::uint64_t seed_of(const Order& o) { return 1000003ull * o.k + 1009ull * o.p + 17ull * o.q; }

// A model of the table with its reference quantities for up to 40 observations.
struct Fixture {
  static constexpr int kMaxN = 40;
  ref::VarmaModel md;
  std::vector<double> w;
  ref::Blocks lam{1, 1}, gam{1, 1};

  explicit Fixture(const Order& o, int max_n = kMaxN)
      : md(ref::random_model(o.k, o.p, o.q, seed_of(o))),
        w(test_support::simulate(md.k, md.p, md.q, max_n, md.ar, md.ma, md.cov, seed_of(o) ^ 0x5555)),
        lam(ref::ma_representation(md, ref::kTerms)),
        gam(ref::autocovariances(md, lam, max_n - 1)) {}

  ExportCall call(int n, double want_resid) const {
    ExportCall c;
    c.k = md.k;
    c.p = md.p;
    c.q = md.q;
    c.n = n;
    c.data.assign(w.begin(), w.begin() + std::ptrdiff_t(md.k) * n);
    c.ar = md.ar;
    c.ma = md.ma;
    c.cov = md.cov;
    c.want_resid = want_resid;
    return c;
  }
};

double scalar_error(double got, LD want, int nk) {
  return double(std::fabs(LD(got) - want) / std::max(std::fabs(want), LD(nk)));
}

double vector_error(const std::vector<double>& got, const std::vector<LD>& want) {
  LD peak = 1.0L, diff = 0.0L;
  for (std::size_t i = 0; i < want.size(); ++i) {
    peak = std::max(peak, std::fabs(want[i]));
    diff = std::max(diff, std::fabs(LD(got[i]) - want[i]));
  }
  return double(diff / peak);
}

const int kLengths[] = {1, 2, 3, 5, 11, 40};

class ReferenceLikelihood : public ::testing::TestWithParam<Order> {};

// sumsq = w' Gamma^-1 w, logdet = ln det Gamma, loglik the Gaussian
// log-density with 1.8378771 for ln 2 pi, and the exact residuals
// E[a_t | w_1..w_n]; then with want_resid = 0 the same scalars, bit for bit,
// and the standardized conditional residuals L^-1 e_t.
TEST_P(ReferenceLikelihood, MatchesFullCovariance) {
  const Fixture fx(GetParam());
  for (int n : kLengths) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const int nk = n * fx.md.k;
    const ref::Exact want = ref::brute_force(fx.md, fx.lam, fx.gam, fx.w, n);
    ASSERT_TRUE(want.ok);

    ExportCall exact = fx.call(n, 1.0);
    exact.run();
    ASSERT_EQ(exact.ifault, 0.0);
    EXPECT_EQ(exact.ret, 0);
    EXPECT_LE(scalar_error(exact.sumsq, want.sumsq, nk), kScalarTol);
    EXPECT_LE(scalar_error(exact.logdet, want.logdet, nk), kScalarTol);
    EXPECT_LE(scalar_error(exact.loglik, ref::gaussian_loglik(want, fx.md.k, n, 1.0L), nk),
              kScalarTol);
    EXPECT_LE(vector_error(exact.resid, want.resid), kResidTol);

    ExportCall cond = fx.call(n, 0.0);
    cond.run();
    ASSERT_EQ(cond.ifault, 0.0);
    EXPECT_EQ(cond.sumsq, exact.sumsq);
    EXPECT_EQ(cond.logdet, exact.logdet);
    EXPECT_EQ(cond.loglik, exact.loglik);
    EXPECT_LE(vector_error(cond.resid, want.std_cond), kResidTol);
  }
}

// Only the lower triangle of cov is read: junk (even NaN) above the diagonal
// gives the same outputs bit for bit, and the call leaves cov symmetric.
TEST_P(ReferenceLikelihood, UpperTriangleOfCovIsNotRead) {
  const Fixture fx(GetParam());
  const int k = fx.md.k, n = 11;
  ExportCall clean = fx.call(n, 1.0);
  clean.run();
  ExportCall junk = fx.call(n, 1.0);
  for (int c = 1; c < k; ++c)
    for (int r = 0; r < c; ++r) junk.cov[r + c * k] = (r + c) % 2 ? NAN : 1e300;
  junk.run();
  ASSERT_EQ(junk.ifault, 0.0);
  EXPECT_EQ(junk.sumsq, clean.sumsq);
  EXPECT_EQ(junk.logdet, clean.logdet);
  EXPECT_EQ(junk.loglik, clean.loglik);
  EXPECT_EQ(junk.resid, clean.resid);
  EXPECT_EQ(junk.cov, fx.md.cov);
}

std::string order_name(const ::testing::TestParamInfo<Order>& info) {
  const Order& o = info.param;
  return "k" + std::to_string(o.k) + "_p" + std::to_string(o.p) + "_q" + std::to_string(o.q);
}

INSTANTIATE_TEST_SUITE_P(AllOrders, ReferenceLikelihood, ::testing::ValuesIn(all_orders()),
                         order_name);

// scale multiplies the innovation covariance: sumsq, logdet and the exact
// residuals do not depend on it, and loglik is
//   -0.5 ((ln scale + 1.8378771) n k + sumsq / scale + logdet).
TEST(ReferenceScale, EntersOnlyLoglik) {
  const Fixture fx({2, 1, 2});
  const int n = 11;
  ExportCall base = fx.call(n, 1.0);
  base.run();
  ASSERT_EQ(base.ifault, 0.0);
  for (double scale : {0.25, 3.0, 1e-3}) {
    SCOPED_TRACE("scale = " + std::to_string(scale));
    ExportCall c = fx.call(n, 1.0);
    c.scale = scale;
    c.run();
    ASSERT_EQ(c.ifault, 0.0);
    EXPECT_EQ(c.sumsq, base.sumsq);
    EXPECT_EQ(c.logdet, base.logdet);
    EXPECT_EQ(c.resid, base.resid);
    const double want =
        -0.5 * ((std::log(scale) + 1.8378771) * (n * 2) + base.sumsq / scale + base.logdet);
    EXPECT_NEAR(c.loglik, want, 4e-16 * std::fabs(want));  // a few rounding steps of order 1
  }
}

// A truncating psi_tol drops the weights from the first stretch of q + 1
// lags of norm below 1e-6 on; the result moves, but by no more than the size
// of the dropped weights relative to the terms (seen: at most 5e-9).  The
// orders are ones whose weights fall below 1e-6 well before lag 40.
TEST(ReferenceTruncation, SmallToleranceStaysClose) {
  for (const Order o : {Order{1, 1, 1}, Order{2, 2, 1}, Order{3, 1, 1}, Order{4, 3, 1}}) {
    SCOPED_TRACE(order_name({o, 0}));
    const Fixture fx(o);
    const int n = 40, nk = n * o.k;
    ExportCall full = fx.call(n, 1.0);
    full.run();
    ExportCall cut = fx.call(n, 1.0);
    cut.psi_tol = 1e-6;
    cut.run();
    ASSERT_EQ(cut.ifault, 0.0);
    EXPECT_NE(cut.sumsq, full.sumsq);  // the weights were in fact cut
    EXPECT_LE(std::fabs(cut.sumsq - full.sumsq) / std::max(std::fabs(full.sumsq), double(nk)),
              1e-6);
    EXPECT_LE(std::fabs(cut.logdet - full.logdet) / std::max(std::fabs(full.logdet), double(nk)),
              1e-6);
    std::vector<LD> want(full.resid.begin(), full.resid.end());
    EXPECT_LE(vector_error(cut.resid, want), 1e-6);
  }
}

}  // namespace

// Wide models: the hot steps have an instantiation of their own for each
// k <= 12, a run-time-k form with local sums up to k = 32 and plain loops
// beyond; k = 7, 12, 13 and 33 take each of them.  Short series keep the
// dense reference (order nk) small.
TEST(ReferenceLikelihoodWide, EveryCodePathOfTheSeriesCount) {
  const Order orders[] = {{7, 1, 1}, {12, 2, 1}, {13, 1, 2}, {33, 1, 1}};
  for (const Order& o : orders) {
    SCOPED_TRACE("k = " + std::to_string(o.k));
    const int max_n = 4;
    const Fixture fx(o, max_n);
    for (int n : {1, max_n}) {
      SCOPED_TRACE("n = " + std::to_string(n));
      const ref::Exact want = ref::brute_force(fx.md, fx.lam, fx.gam, fx.w, n);
      ASSERT_TRUE(want.ok);
      for (double want_resid : {1.0, 0.0}) {
        ExportCall c = fx.call(n, want_resid);
        c.run();
        ASSERT_EQ(c.ifault, 0.0);
        const int nk = n * fx.md.k;
        EXPECT_LE(scalar_error(c.sumsq, want.sumsq, nk), kScalarTol);
        EXPECT_LE(scalar_error(c.logdet, want.logdet, nk), kScalarTol);
        EXPECT_LE(vector_error(c.resid, want_resid != 0 ? want.resid : want.std_cond), kResidTol);
      }
    }
  }
}
