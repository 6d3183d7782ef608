// Faults 9 to 12 of the likelihood driver, reached through the export.
//
// After each of them the caller finds ifault set, the strict upper triangle
// of cov replaced by the mirror of the lower one (the first thing the
// computation does), and resid, loglik, sumsq and logdet exactly as they
// were: every output is prefilled with a sentinel and must still hold it.
//
// Fault 13 (the correction matrix M = I + R'X'XR cannot be factored) has no
// case here: M has every eigenvalue at least 1 in exact arithmetic, so no
// choice of arguments provokes it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "export_call.hpp"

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

}  // namespace
