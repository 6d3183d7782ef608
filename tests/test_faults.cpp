// Faults 9 to 13 of the likelihood driver, reached through the export.
//
// After each of faults 9 to 12 the caller finds ifault set, the strict upper
// triangle of cov replaced by the mirror of the lower one (the first thing
// the computation does), and resid, loglik, sumsq and logdet exactly as they
// were: every output is prefilled with a sentinel and must still hold it.
//
// Fault 13 (the correction matrix M = I + R'X'XR cannot be factored) comes
// after the conditional residuals: resid holds them, standardized, and only
// the three scalars keep their sentinels.  M has every eigenvalue at least 1
// in exact arithmetic, so the fault needs entries that overflow.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/export_call.hpp"

namespace {

using testcall::ExportCall;
using testcall::kSentinel;

constexpr double kJunk = 99.0;  // the upper triangle of cov is never read

struct FaultCase {
  const char* name;
  int k, p, q;
  std::vector<double> ar, ma, cov;  // cov column-major, kJunk above the diagonal
  int fault;
};

const FaultCase kCases[] = {
    // 9: Sigma cannot be factored (order 1: below 1e-15, a NaN counts as below).
    {"cov 1e-16", 1, 1, 0, {0.5}, {}, {1e-16}, 9},
    {"cov negative", 1, 0, 1, {}, {0.3}, {-2.0}, 9},
    {"cov NaN", 1, 1, 1, {0.5}, {0.3}, {NAN}, 9},
    {"k2 indefinite cov", 2, 1, 0, {0.5, 0, 0, 0.5}, {}, {1, 0.5, kJunk, -1}, 9},
    // 10: the autocovariance system is singular, 1 - phi^2 = 0 or Phi = I.
    {"phi 1", 1, 1, 0, {1.0}, {}, {1.0}, 10},
    {"phi -1", 1, 1, 1, {-1.0}, {0.3}, {1.0}, 10},
    {"k2 Phi identity", 2, 1, 0, {1, 0, 0, 1}, {}, {2, 0.3, kJunk, 1}, 10},
    // 11: the pre-sample covariance is rejected.  phi = 2 solves to a
    // negative Gamma(0) = -0.5, so V = -2.  With mpq k = 1, V goes through
    // the order-1 test (below 1e-15 fails): AR(1) with phi = 0 and MA(1) with
    // theta = 0 have V = 0, and ARMA(1, 1) with phi = theta is white noise,
    // w_0 = a_0, so delta_1 = phi w_0 - theta a_0 = 0.
    {"phi 2", 1, 1, 0, {2.0}, {}, {1.5}, 11},
    {"AR(1) phi 0", 1, 1, 0, {0.0}, {}, {1.0}, 11},
    {"MA(1) theta 0", 1, 0, 1, {}, {0.0}, {1.0}, 11},
    {"ARMA(1,1) phi = theta", 1, 1, 1, {0.4}, {0.4}, {1.0}, 11},
    {"k2 Phi 2I", 2, 1, 0, {2, 0, 0, 2}, {}, {1, 0.3, kJunk, 1}, 11},
    // 12: the psi weights grow: |theta|^2 > |theta| + 1e-15.
    {"theta 1.2", 1, 0, 1, {}, {1.2}, {1.0}, 12},
    {"ARMA(1,1) theta 1.2", 1, 1, 1, {0.5}, {1.2}, {1.0}, 12},
    {"k2 Theta 1.2 I", 2, 0, 1, {}, {1.2, 0, 0, 1.2}, {1, 0.3, kJunk, 1}, 12},
};

TEST(DriverFaults, LeaveOutputsUnchangedAndCovMirrored) {
  for (const FaultCase& fc : kCases) {
    SCOPED_TRACE(fc.name);
    ExportCall c;
    c.k = fc.k;
    c.p = fc.p;
    c.q = fc.q;
    c.n = 5;
    c.data = std::vector<double>(std::size_t(fc.k) * c.n, 0.0);
    for (std::size_t i = 0; i < c.data.size(); ++i) c.data[i] = 0.3 * double(i) - 1.0;
    c.ar = fc.ar;
    c.ma = fc.ma;
    c.cov = fc.cov;
    c.want_resid = 1.0;
    c.run();

    EXPECT_EQ(c.ret, 0);
    EXPECT_EQ(c.ifault, double(fc.fault));
    EXPECT_EQ(c.loglik, kSentinel);
    EXPECT_EQ(c.sumsq, kSentinel);
    EXPECT_EQ(c.logdet, kSentinel);
    EXPECT_EQ(c.resid, std::vector<double>(std::size_t(fc.k) * c.n, kSentinel));
    // Lower triangle as given (NaN compared as NaN), upper its mirror.
    for (int j = 0; j < fc.k; ++j)
      for (int i = 0; i < fc.k; ++i) {
        const double want = i >= j ? fc.cov[i + j * fc.k] : fc.cov[j + i * fc.k];
        if (std::isnan(want))
          EXPECT_TRUE(std::isnan(c.cov[i + j * fc.k]));
        else
          EXPECT_EQ(c.cov[i + j * fc.k], want) << "cov(" << i + 1 << ", " << j + 1 << ")";
      }
  }
}

// Sigma = diag(1e-300, 1e300) and Theta_1(1, 2) = 0.5: L^-1 = diag(1e150,
// 1e-150), and the weight P_1 = L^-1 Theta_1 carries the second series into
// the first with a factor 5e149, whose square overflows X'X.  The residuals
// are e_t = w_t + Theta_1 e_{t-1} (e_0 = 0), standardized u_t = L^-1 e_t.
TEST(DriverFaults, CorrectionOverflowWritesResidualsButNotTheScalars) {
  for (double want_exact : {0.0, 1.0}) {
    SCOPED_TRACE(want_exact);
    ExportCall c;
    c.k = 2;
    c.p = 0;
    c.q = 1;
    c.n = 4;
    c.data = {0.5, -1.0, 0.25, 2.0, -0.75, 0.5, 1.0, -0.25};
    c.ma = {0.0, 0.0, 0.5, 0.0};
    c.cov = {1e-300, 0.0, kJunk, 1e300};
    c.want_resid = want_exact;
    c.run();

    EXPECT_EQ(c.ret, 0);
    EXPECT_EQ(c.ifault, 13.0);
    EXPECT_EQ(c.loglik, kSentinel);
    EXPECT_EQ(c.sumsq, kSentinel);
    EXPECT_EQ(c.logdet, kSentinel);
    EXPECT_EQ(c.cov[2], 0.0);  // the mirror of cov(2, 1)
    double e_prev2 = 0.0;
    for (int t = 0; t < c.n; ++t) {
      const double e1 = c.data[2 * t] + 0.5 * e_prev2, e2 = c.data[2 * t + 1];
      const double u1 = e1 / std::sqrt(1e-300), u2 = e2 / std::sqrt(1e300);
      EXPECT_NEAR(c.resid[2 * t], u1, 4e-16 * std::fabs(u1)) << "t " << t;
      EXPECT_NEAR(c.resid[2 * t + 1], u2, 4e-16 * std::fabs(u2)) << "t " << t;
      e_prev2 = e2;
    }
  }
}

}  // namespace
