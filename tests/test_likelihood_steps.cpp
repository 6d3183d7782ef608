// The steps of the exact likelihood one at a time, on small hand-built
// workspace arrays, and the univariate closed forms through the export.
//
// Worked values that are exact in binary (powers of two, small integers) are
// compared exactly; values that pass through a division or a decimal
// constant get a bound of a few eps, written at each comparison.  Unused
// workspace is filled with NaN, so that a step that reads what it should not
// produces NaN in its result.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/export_call.hpp"
#include "internal/likelihood.hpp"
#include "support/reference_model.hpp"

namespace {

using ref::LD;
using testcall::ExportCall;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kEps = 0x1.0p-52;

std::vector<double> nan_array(std::size_t n) { return std::vector<double>(n, kNaN); }

// |got - want| <= ulps * eps * max(|want|, floor).
::testing::AssertionResult close(double got, LD want, double ulps, LD floor = 0.0L) {
  const LD bound = LD(ulps) * LD(kEps) * std::max(std::fabs(want), floor);
  if (std::fabs(LD(got) - want) <= bound) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " vs " << double(want) << " (bound "
                                       << double(bound) << ")";
}

// ---------------------------------------------------------------------------
// Factor of Sigma: Sigma = L L', L^-1 and det Sigma.

struct CovFactorCase {
  const char* name;
  int k, lda;
  std::vector<double> cov;                  // lda x k, junk above the diagonal and below row k
  int fault;
  std::vector<double> cov_after, l, linv;  // k x k for l and linv
  double detcov, dmant, dexp;
};

const double kJunk = 99.0;

const CovFactorCase kCovFactorCases[] = {
    {"k1 cov 4", 1, 1, {4}, 0, {4}, {2}, {0.5}, 4, 4, 0},
    {"k2 4 2 5", 2, 2, {4, 2, kJunk, 5}, 0, {4, 2, 2, 5}, {2, 1, 0, 2}, {0.5, -0.25, 0, 0.5},
     16, 0.0625, 8},
    // Row 3 of an lda = 3 array is neither read nor written.
    {"k2 4 2 5 lda 3", 2, 3, {4, 2, -3, kJunk, 5, -3}, 0, {4, 2, -3, 2, 5, -3},
     {2, 1, 0, 2}, {0.5, -0.25, 0, 0.5}, 16, 0.0625, 8},
    // Indefinite: pivots raised to u = 2 and g = 2^-26, det 2^-50 not -3.
    {"k2 indefinite", 2, 2, {1, 2, kJunk, 1}, 0, {1, 2, 2, 1}, {2, 1, 0, 0x1.0p-26},
     {0.5, -0x1.0p25, 0, 0x1.0p26}, 0x1.0p-50, 0.25, -48},
    {"k1 cov 1e-16", 1, 1, {1e-16}, 1, {1e-16}, {}, {}, 0, 0, 0},
    {"k1 cov negative", 1, 1, {-1}, 1, {-1}, {}, {}, 0, 0, 0},
};

TEST(LikelihoodSteps, FactorInnovationCov) {
  for (const CovFactorCase& c : kCovFactorCases) {
    SCOPED_TRACE(c.name);
    const std::size_t kk = std::size_t(c.k) * c.k;
    std::vector<double> cov = c.cov, ws1 = nan_array(kk), ws2 = nan_array(kk),
                        ws4 = nan_array(c.k);
    int ifault = -1;
    double dmant = kNaN, dexp = kNaN, detcov = kNaN;
    dederir::factor_innovation_cov(c.k, c.lda, cov.data(), kEps, ws1.data(), ws2.data(),
                                   ws4.data(), ifault, dmant, dexp, detcov);
    EXPECT_EQ(ifault, c.fault);
    EXPECT_EQ(cov, c.cov_after);
    if (c.fault != 0) {
      // L^-1, its last column and detcov are not formed.
      EXPECT_TRUE(std::isnan(ws2[0]));
      EXPECT_TRUE(std::isnan(ws4[0]));
      EXPECT_TRUE(std::isnan(detcov));
      continue;
    }
    EXPECT_EQ(ws1, c.l);     // zeros above the diagonal included
    EXPECT_EQ(ws2, c.linv);  // likewise
    EXPECT_EQ(std::vector<double>(ws4), std::vector<double>(c.linv.end() - c.k, c.linv.end()));
    EXPECT_EQ(detcov, c.detcov);
    EXPECT_EQ(dmant, c.dmant);
    EXPECT_EQ(dexp, c.dexp);
  }
}

// ---------------------------------------------------------------------------
// The autocovariance equations.

struct Workspace {
  // One generous block per section; everything NaN until a step writes it.
  std::vector<double> ws4, ws6, ws7, ws8, ws9, ws10, ws11;
  std::vector<int> iwork;
  explicit Workspace(int k, int p, int q, int n = 1) {
    const int mpq = std::max(p, q), mk = mpq * k;
    const int nac = p >= 1 ? k * (k + 1) / 2 + (p - 1) * k * k : 1;
    ws4 = nan_array(std::max(nac, mk));
    ws6 = nan_array(std::size_t(nac) * nac);
    ws7 = nan_array(std::size_t(mk) * mk);
    ws8 = nan_array(std::size_t(mk) * mk);
    ws9 = nan_array(std::size_t(mk) * mk);
    ws10 = nan_array(std::size_t(p + q) * k * mk);
    ws11 = nan_array(std::size_t(k) * k * std::max(n, q));
    iwork.assign(nac, -99);
  }
};

int nac_of(int k, int p) { return k * (k + 1) / 2 + (p - 1) * k * k; }

struct AutocovCase {
  const char* name;
  int p, q;
  std::vector<double> ar, ma;
  double sigma2;
  int fault;
  std::vector<LD> gamma;  // Gamma(0), Gamma(1), ... (k = 1)
};

const AutocovCase kAutocovCases[] = {
    {"AR(1) phi 0.5 sigma2 3", 1, 0, {0.5}, {}, 3.0, 0, {4.0L}},
    // F = 1 + theta^2 - 2T needs both reads of T(1, 1) before it is
    // overwritten: white noise has Gamma(0) = 1.
    {"ARMA(1,1) theta 0.5", 1, 1, {0.5}, {0.5}, 1.0, 0, {1.0L}},
    {"ARMA(1,1) theta -0.5", 1, 1, {0.5}, {-0.5}, 1.0, 0, {7.0L / 3.0L}},
    {"AR(2) 0.5 0.2", 2, 0, {0.5, 0.2}, {}, 1.0, 0, {200.0L / 117.0L, 125.0L / 117.0L}},
    // Not stationary, but the system is nonsingular and solved.
    {"AR(1) phi 2", 1, 0, {2.0}, {}, 1.5, 0, {-0.5L}},
    {"AR(1) phi 1", 1, 0, {1.0}, {}, 1.0, 1, {}},
    {"ARMA(1,1) phi -1", 1, 1, {-1.0}, {0.3}, 1.0, 1, {}},
};

TEST(LikelihoodSteps, SolveAutocovariancesUnivariate) {
  for (const AutocovCase& c : kAutocovCases) {
    SCOPED_TRACE(c.name);
    Workspace ws(1, c.p, c.q);
    std::vector<double> cov{c.sigma2};
    int ifault = -1;
    dederir::solve_autocovariances(1, 1, c.p, c.q, c.ar.data(), c.ma.data(), cov.data(),
                                   nac_of(1, c.p), ws.ws6.data(), ws.ws8.data(), ws.ws9.data(),
                                   ws.ws11.data(), ws.ws4.data(), ws.iwork.data(), ifault);
    EXPECT_EQ(ifault, c.fault);
    if (c.q == 0) {
      EXPECT_TRUE(std::isnan(ws.ws11[0]));  // q = 0: ws11 untouched
    } else {
      EXPECT_EQ(ws.ws11[0], c.sigma2);  // C_0 = Sigma
    }
    if (c.fault != 0) continue;
    // An LU solve of order <= 2 on decimal inputs: a few rounding steps.
    for (std::size_t s = 0; s < c.gamma.size(); ++s) EXPECT_TRUE(close(ws.ws4[s], c.gamma[s], 8));
  }
}

// Gamma(0..p-1) and C_0..C_{q-1} of random multivariate models against the
// sums over the moving-average representation.  The tolerance, 1e-13 of the
// largest autocovariance, allows for the conditioning of a system of up to
// 22 equations; the errors seen are below 1e-15.
TEST(LikelihoodSteps, SolveAutocovariancesMatchesRepresentation) {
  for (const ref::VarmaModel& md :
       {ref::random_model(2, 3, 1, 11), ref::random_model(3, 2, 2, 12),
        ref::random_model(2, 1, 3, 13)}) {
    SCOPED_TRACE("k" + std::to_string(md.k) + " p" + std::to_string(md.p) + " q" +
                 std::to_string(md.q));
    const int k = md.k, p = md.p, q = md.q, nac = nac_of(k, p), k0 = k * (k + 1) / 2;
    const ref::Blocks lam = ref::ma_representation(md, ref::kTerms);
    const ref::Blocks gam = ref::autocovariances(md, lam, p);
    Workspace ws(k, p, q);
    int ifault = -1;
    dederir::solve_autocovariances(k, k, p, q, md.ar.data(), md.ma.data(), md.cov.data(), nac,
                                   ws.ws6.data(), ws.ws8.data(), ws.ws9.data(), ws.ws11.data(),
                                   ws.ws4.data(), ws.iwork.data(), ifault);
    ASSERT_EQ(ifault, 0);
    const LD scale = gam.max_abs(0);
    for (int j = 1; j <= k; ++j)
      for (int i = 1; i <= j; ++i)
        EXPECT_NEAR(ws.ws4[(j - 1) * j / 2 + i - 1], double(gam(0, i, j)), 1e-13 * scale);
    for (int s = 1; s < p; ++s)
      for (int l = 1; l <= k; ++l)
        for (int m = 1; m <= k; ++m)
          EXPECT_NEAR(ws.ws4[k0 + (s - 1) * k * k + (l - 1) * k + m - 1], double(gam(s, m, l)),
                      1e-13 * scale);
    // C_m = Lambda_m Sigma in block m of ws11.
    for (int m = 0; m < q; ++m)
      for (int j = 1; j <= k; ++j)
        for (int i = 1; i <= k; ++i) {
          LD c = 0.0L;
          for (int l = 1; l <= k; ++l) c += lam(m, i, l) * md.sigma(l, j);
          EXPECT_NEAR(ws.ws11[(i - 1) + (m * k + j - 1) * k], double(c), 1e-13 * scale);
        }
  }
}

// ---------------------------------------------------------------------------
// The pre-sample covariance V = Cov(delta_1..delta_mpq) and its factor.

// R R' from the lower triangle of the factor in ws7 (order m).
std::vector<LD> rebuild(const std::vector<double>& r, int m) {
  std::vector<LD> v(std::size_t(m) * m, 0.0L);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i)
      for (int l = 0; l <= std::min(i, j); ++l)
        v[i + std::size_t(j) * m] += LD(r[i + std::size_t(l) * m]) * r[j + std::size_t(l) * m];
  return v;
}

struct PresampleCase {
  const char* name;
  int p, q;
  std::vector<double> ar, ma;
  double sigma2;
  std::vector<double> autocov, cross;  // ws4 and ws11 as the autocovariance step leaves them
  int fault;
  std::vector<LD> h;  // (p + q) x mpq
  std::vector<LD> v;  // mpq x mpq, full
};

const PresampleCase kPresampleCases[] = {
    {"AR(1) phi 0.5 sigma2 3", 1, 0, {0.5}, {}, 3.0, {4.0}, {}, 0, {2.0L}, {1.0L}},
    // p = 0: neither ws4 nor ws11 is read (both NaN here).
    {"MA(1) theta 0.5 sigma2 4", 0, 1, {}, {0.5}, 4.0, {}, {}, 0, {-2.0L}, {1.0L}},
    {"ARMA(1,1) 0.5 -0.5", 1, 1, {0.5}, {-0.5}, 1.0, {7.0 / 3.0}, {1.0}, 0,
     {5.0L / 3.0L, 1.0L}, {4.0L / 3.0L}},
    {"AR(2) 0.5 0.2", 2, 0, {0.5, 0.2}, {}, 1.0, {200.0 / 117.0, 125.0 / 117.0}, {}, 0,
     // H(1, 1) = Phi1 Gamma(1) + Phi2 Gamma(0), H(2, 1) = Phi1 Gamma(0) + Phi2 Gamma(1),
     // H(1, 2) = Phi2 Gamma(1), H(2, 2) = Phi2 Gamma(0).
     {102.5L / 117, 125.0L / 117, 25.0L / 117, 40.0L / 117},
     {83.0L / 117, 25.0L / 117, 25.0L / 117, 8.0L / 117}},
    // Gamma(0) = -0.5 from a nonstationary phi: V = -2 is rejected.
    {"AR(1) phi 2", 1, 0, {2.0}, {}, 1.5, {-0.5}, {}, 1, {}, {}},
};

TEST(LikelihoodSteps, BuildPresampleCovUnivariate) {
  for (const PresampleCase& c : kPresampleCases) {
    SCOPED_TRACE(c.name);
    const int mpq = std::max(c.p, c.q);
    Workspace ws(1, c.p, c.q);
    std::copy(c.autocov.begin(), c.autocov.end(), ws.ws4.begin());
    std::copy(c.cross.begin(), c.cross.end(), ws.ws11.begin());
    std::vector<double> cov{c.sigma2};
    int ifault = -1;
    double dmant = kNaN, dexp = kNaN;
    dederir::build_presample_cov(1, 1, c.p, c.q, mpq, c.ar.data(), c.ma.data(), cov.data(),
                                 kEps, ws.ws4.data(), ws.ws11.data(), ws.ws10.data(),
                                 ws.ws7.data(), ifault, dmant, dexp);
    EXPECT_EQ(ifault, c.fault);
    if (c.fault != 0) continue;
    // Products and sums of a few decimal values: a few eps of the largest.
    for (std::size_t i = 0; i < c.h.size(); ++i) EXPECT_TRUE(close(ws.ws10[i], c.h[i], 8, 1.0L));
    const std::vector<LD> v = rebuild(ws.ws7, mpq);
    for (std::size_t i = 0; i < c.v.size(); ++i) EXPECT_TRUE(close(double(v[i]), c.v[i], 16, 1.0L));
    // The factor is lower triangular.
    for (int j = 1; j < mpq; ++j)
      for (int i = 0; i < j; ++i) EXPECT_EQ(ws.ws7[i + j * mpq], 0.0);
  }
}

// Covariances among w and a at arbitrary times, from the representation.
struct ProcessCovariance {
  const ref::VarmaModel& md;
  ref::Blocks lam, gam;
  ProcessCovariance(const ref::VarmaModel& m, int maxlag)
      : md(m), lam(ref::ma_representation(m, ref::kTerms)), gam(ref::autocovariances(m, lam, maxlag)) {}

  enum Kind { W, A };
  // Cov(x_{s}(a), y_{u}(c)) for x, y in {w, a}.
  LD operator()(Kind x, int s, int a, Kind y, int u, int c) const {
    if (x == W && y == W) return u >= s ? gam(u - s, a, c) : gam(s - u, c, a);
    if (x == A && y == A) return s == u ? LD(md.sigma(a, c)) : 0.0L;
    if (x == A) return (*this)(y, u, c, x, s, a);
    // Cov(w_s, a_u) = Lambda_{s-u} Sigma for s >= u.
    if (s < u) return 0.0L;
    LD r = 0.0L;
    for (int l = 1; l <= md.k; ++l) r += lam(s - u, a, l) * md.sigma(l, c);
    return r;
  }

  // delta_t = sum_{j=t..p} Phi_j w_{t-j} - sum_{j=t..q} Theta_j a_{t-j} as
  // (kind, time, coefficient) terms.
  struct Term {
    Kind kind;
    int time, lag;
  };
  std::vector<Term> delta(int t) const {
    std::vector<Term> v;
    for (int j = t; j <= md.p; ++j) v.push_back({W, t - j, j});
    for (int j = t; j <= md.q; ++j) v.push_back({A, t - j, j});
    return v;
  }
  LD coef(const Term& tm, int b, int c) const {
    return tm.kind == W ? LD(md.phi(tm.lag, b, c)) : -LD(md.theta(tm.lag, b, c));
  }
  // Cov(x_s(a), delta_t(b)).
  LD with_delta(Kind x, int s, int a, int t, int b) const {
    LD r = 0.0L;
    for (const Term& tm : delta(t))
      for (int c = 1; c <= md.k; ++c) r += (*this)(x, s, a, tm.kind, tm.time, c) * coef(tm, b, c);
    return r;
  }
  // Cov(delta_t1(a), delta_t2(b)).
  LD delta_delta(int t1, int a, int t2, int b) const {
    LD r = 0.0L;
    for (const Term& tm : delta(t1))
      for (int c = 1; c <= md.k; ++c) r += coef(tm, a, c) * with_delta(tm.kind, tm.time, c, t2, b);
    return r;
  }
};

// H = Cov(z, delta) and V for random multivariate models, with ws4 and ws11
// filled from the representation.  Tolerance 1e-13 of the largest entry of V:
// a sum of at most a few dozen products of order one, plus the factorisation.
TEST(LikelihoodSteps, BuildPresampleCovMatchesRepresentation) {
  for (const ref::VarmaModel& md :
       {ref::random_model(2, 2, 3, 21), ref::random_model(3, 3, 1, 22),
        ref::random_model(2, 0, 2, 23), ref::random_model(2, 2, 0, 24)}) {
    SCOPED_TRACE("k" + std::to_string(md.k) + " p" + std::to_string(md.p) + " q" +
                 std::to_string(md.q));
    const int k = md.k, p = md.p, q = md.q, mpq = std::max(p, q), mk = mpq * k;
    const int k0 = k * (k + 1) / 2;
    const ProcessCovariance pc(md, 4 * mpq);
    Workspace ws(k, p, q);
    if (p > 0) {
      for (int j = 1; j <= k; ++j)
        for (int i = 1; i <= j; ++i) ws.ws4[(j - 1) * j / 2 + i - 1] = double(pc.gam(0, i, j));
      for (int s = 1; s < p; ++s)
        for (int l = 1; l <= k; ++l)
          for (int m = 1; m <= k; ++m)
            ws.ws4[k0 + (s - 1) * k * k + (l - 1) * k + m - 1] = double(pc.gam(s, m, l));
      for (int m = 0; m < q; ++m)
        for (int j = 1; j <= k; ++j)
          for (int i = 1; i <= k; ++i)
            ws.ws11[(i - 1) + (m * k + j - 1) * k] =
                double(pc(ProcessCovariance::W, 0, i, ProcessCovariance::A, -m, j));
    }
    int ifault = -1;
    double dmant = kNaN, dexp = kNaN;
    dederir::build_presample_cov(k, k, p, q, mpq, md.ar.data(), md.ma.data(), md.cov.data(),
                                 kEps, ws.ws4.data(), ws.ws11.data(), ws.ws10.data(),
                                 ws.ws7.data(), ifault, dmant, dexp);
    ASSERT_EQ(ifault, 0);
    const int rows = (p + q) * k;
    LD scale = 0.0L;
    for (int t = 1; t <= mpq; ++t)
      for (int a = 1; a <= k; ++a) scale = std::max(scale, std::fabs(pc.delta_delta(t, a, t, a)));
    // Row block i <= p of H is w_{i-p}, row block p + r is a_{r-q}.
    for (int blk = 1; blk <= p + q; ++blk)
      for (int t = 1; t <= mpq; ++t)
        for (int a = 1; a <= k; ++a)
          for (int b = 1; b <= k; ++b) {
            const LD want = blk <= p ? pc.with_delta(ProcessCovariance::W, blk - p, a, t, b)
                                     : pc.with_delta(ProcessCovariance::A, blk - p - q, a, t, b);
            EXPECT_NEAR(ws.ws10[(blk - 1) * k + a - 1 + std::size_t((t - 1) * k + b - 1) * rows],
                        double(want), 1e-13 * scale);
          }
    const std::vector<LD> v = rebuild(ws.ws7, mk);
    for (int t2 = 1; t2 <= mpq; ++t2)
      for (int t1 = 1; t1 <= mpq; ++t1)
        for (int b = 1; b <= k; ++b)
          for (int a = 1; a <= k; ++a)
            EXPECT_NEAR(double(v[(t1 - 1) * k + a - 1 + std::size_t((t2 - 1) * k + b - 1) * mk]),
                        double(pc.delta_delta(t1, a, t2, b)), 1e-13 * scale);
  }
}

// ---------------------------------------------------------------------------
// The psi weights: truncation point, divergence, and the scaled blocks.

struct PsiCase {
  const char* name;
  int q;
  std::vector<double> ma;
  double psi_tol;
  int n, fault, ntrunc;
};

const PsiCase kPsiCases[] = {
    {"n 1: no lag computed", 1, {0.5}, 1e-6, 1, 0, 0},
    // 0.5^20 < 1e-6 starts the run, lag 21 confirms it.
    {"theta 0.5 tol 1e-6", 1, {0.5}, 1e-6, 200, 0, 19},
    // Norms 0.5, 0.25, 0.125: a norm equal to the tolerance starts no run.
    {"norm equal to tol", 1, {0.5}, 0.25, 20, 0, 2},
    // Lag 3 = n - 1 starts a run that the end of the series cuts short.
    {"run cut by the end", 1, {0.5}, 0.2, 4, 0, 2},
    // Norms 0, 0.5, 0, 0.25, 0, 0.125: the run from lag 1 breaks at lag 2,
    // the run from lag 3 survives lags 4 and 5.
    {"broken run", 2, {0.0, 0.5}, 0.3, 30, 0, 2},
    {"q 2 no truncation", 2, {0.4, 0.3}, 0.0, 8, 0, 7},
    {"q 0 tol > 0", 0, {}, 0.1, 5, 0, 0},
    {"q 0 tol 0", 0, {}, 0.0, 5, 0, 4},
    // |theta| = 1 does not grow: 1 - 1 = 0 is not above 1e-15.
    {"theta -1", 1, {-1.0}, 1.0, 10, 0, 9},
    // Lag 2: 1.44 > 1.2 + 1e-15.  ntrunc holds the failing lag.
    {"theta 1.2 diverges", 1, {1.2}, 0.0, 3, 1, 2},
    // With n = 2 only lag 1 is computed, and it cannot fail.
    {"theta 1.2 n 2", 1, {1.2}, 0.0, 2, 0, 1},
};

TEST(LikelihoodSteps, PsiWeightsUnivariate) {
  const double sigma = 2.0;  // ws2 = L^-1 = 1/sigma
  for (const PsiCase& c : kPsiCases) {
    SCOPED_TRACE(c.name);
    std::vector<double> ws2{1.0 / sigma}, ws3 = nan_array(1), ws11 = nan_array(c.n);
    int ntrunc = -1, ifault = -1;
    dederir::psi_weights(1, 1, c.n, c.q, c.ma.data(), c.psi_tol, ws2.data(), ntrunc,
                         ws11.data(), ws3.data(), ifault);
    EXPECT_EQ(ifault, c.fault);
    EXPECT_EQ(ntrunc, c.ntrunc);
    if (c.fault != 0) continue;
    // Psi_j = sum_i theta_i Psi_{j-i}; block j = Psi_j / sigma.  Each lag
    // adds at most one rounding per term: a bound of 4 j eps.
    std::vector<LD> psi(c.n, 0.0L);
    psi[0] = 1.0L;
    for (int j = 1; j < c.n; ++j)
      for (int i = 1; i <= c.q && i <= j; ++i) psi[j] += LD(c.ma[i - 1]) * psi[j - i];
    for (int j = 0; j <= c.ntrunc; ++j)
      EXPECT_TRUE(close(ws11[j], psi[j] / sigma, 4.0 * (j + 1), 1e-300L)) << "block " << j;
  }
}

// The norm of a weight sums its entries in storage (column-major) order.
// For Theta = [[0.3, 0.15], [0.25, 0.2]] that order gives 0.9000000000000001
// and row order 0.8999999999999999; with psi_tol the former, lag 1 sits on
// the tolerance and starts no run, lag 2 (norm 0.405) does: ntrunc = 1.
// Summing by rows would start the run at lag 1 and give ntrunc = 0.
TEST(LikelihoodSteps, PsiNormInStorageOrderDecidesATie) {
  const std::vector<double> theta{0.3, 0.25, 0.15, 0.2};
  const double tol = ((0.3 + 0.25) + 0.15) + 0.2;
  ASSERT_GT(tol, ((0.3 + 0.15) + 0.25) + 0.2);  // the two orders differ
  std::vector<double> ws2{1, 0, 0, 1}, ws3 = nan_array(4), ws11 = nan_array(4 * 10);
  int ntrunc = -1, ifault = -1;
  dederir::psi_weights(2, 2, 10, 1, theta.data(), tol, ws2.data(), ntrunc, ws11.data(),
                       ws3.data(), ifault);
  EXPECT_EQ(ifault, 0);
  EXPECT_EQ(ntrunc, 1);
}

// k = 2, q = 1: blocks 0..ntrunc are L^-1 Theta^j, block ntrunc + 1 holds
// Theta^(ntrunc+1) unscaled, and the entries of ws2 above its diagonal are
// never read (NaN there).  Products of order-one decimals: 16 j eps of the
// largest entry.
TEST(LikelihoodSteps, PsiWeightsBivariateScaledBlocks) {
  const int k = 2, n = 50;
  const std::vector<double> theta{0.5, 0.1, 0.2, 0.3};         // [[0.5, 0.2], [0.1, 0.3]]
  std::vector<double> ws2{0.5, -0.25, kNaN, 0.5};              // L^-1 of [[4, 2], [2, 5]]
  std::vector<double> ws3 = nan_array(4), ws11 = nan_array(4 * n);
  int ntrunc = -1, ifault = -1;
  dederir::psi_weights(k, k, n, 1, theta.data(), 1e-3, ws2.data(), ntrunc, ws11.data(),
                       ws3.data(), ifault);
  ASSERT_EQ(ifault, 0);
  ASSERT_LT(ntrunc, n - 1);  // a run was accepted
  std::vector<LD> pw{1, 0, 0, 1};  // Theta^j, column-major
  for (int j = 0; j <= ntrunc + 1; ++j) {
    for (int c = 0; c < k; ++c)
      for (int r = 0; r < k; ++r) {
        LD want = pw[r + c * k];
        if (j <= ntrunc) {
          want = 0.0L;
          for (int m = 0; m <= r; ++m) want += LD(ws2[r + m * k]) * pw[m + c * k];
        }
        EXPECT_TRUE(close(ws11[j * 4 + r + c * k], want, 16.0 * (j + 1), 1e-300L))
            << "block " << j << " (" << r + 1 << ", " << c + 1 << ")";
      }
    std::vector<LD> next(4, 0.0L);
    for (int c = 0; c < k; ++c)
      for (int r = 0; r < k; ++r)
        for (int m = 0; m < k; ++m) next[r + c * k] += LD(theta[r + m * k]) * pw[m + c * k];
    pw = next;
  }
}

// ---------------------------------------------------------------------------
// Conditional residuals e_t = w_t - sum Phi_i w_{t-i} + sum Theta_j e_{t-j},
// standardized by the lower triangle of L^-1 in ws2.

struct CondResidCase {
  const char* name;
  int k, lda, p, q, n;
  std::vector<double> data, ar, ma, ws2;  // data, ar, ma with leading dimension lda
  std::vector<double> resid;              // expected, leading dimension lda (kNaN: untouched)
};

const CondResidCase kCondResidCases[] = {
    // e = (1, 2), (2.6, 3.2), (3.76, 4.32); ws2 = [[1, .], [0.5, 2]].
    {"k2 n3", 2, 2, 1, 1, 3, {1, 2, 3, 4, 5, 6}, {0.5, 0, 0, 0.5}, {0.1, 0, 0, 0.1},
     {1, 0.5, 77, 2}, {1, 4.5, 2.6, 7.7, 3.76, 10.52}},
    // The same with lda = 3: row 3 of every host array is junk, and row 3 of
    // resid is left alone.
    {"k2 n3 lda 3", 2, 3, 1, 1, 3, {1, 2, -9, 3, 4, -9, 5, 6, -9}, {0.5, 0, -9, 0, 0.5, -9},
     {0.1, 0, -9, 0, 0.1, -9}, {1, 0.5, 77, 2},
     {1, 4.5, kNaN, 2.6, 7.7, kNaN, 3.76, 10.52, kNaN}},
    // k = 1, phi 0.5, theta 0.3, sigma 2: e = 1, 1.8, 2.54, 3.262, halved.
    {"k1 ARMA(1,1)", 1, 1, 1, 1, 4, {1, 2, 3, 4}, {0.5}, {0.3}, {0.5},
     {0.5, 0.9, 1.27, 1.631}},
    // Orders beyond n: every lag before time 1 is skipped.
    {"k1 p 3 n 2", 1, 1, 3, 0, 2, {1, 2}, {0.5, 0.25, 0.125}, {}, {1}, {1, 1.5}},
};

TEST(LikelihoodSteps, ConditionalResiduals) {
  for (const CondResidCase& c : kCondResidCases) {
    SCOPED_TRACE(c.name);
    std::vector<double> resid = nan_array(std::size_t(c.lda) * c.n), ws4 = nan_array(c.k),
                        ws5 = nan_array(c.k);
    std::vector<double> ma = c.ma.empty() ? std::vector<double>{kNaN} : c.ma;
    double first_row = kNaN;
    dederir::conditional_residuals(c.k, c.lda, c.p, c.q, c.n, c.data.data(), c.ar.data(),
                                   ma.data(), resid.data(), c.ws2.data(), ws4.data(), ws5.data(),
                                   first_row);
    // The first row of the sum of squares, over the residuals returned.
    double ss = 0.0;
    for (int t = 0; t < c.n; ++t) ss += resid[std::size_t(t) * c.lda] * resid[std::size_t(t) * c.lda];
    EXPECT_EQ(first_row, ss);
    for (std::size_t i = 0; i < resid.size(); ++i) {
      if (std::isnan(c.resid[i])) {
        EXPECT_TRUE(std::isnan(resid[i])) << "element " << i;
        continue;
      }
      // Decimal multipliers 0.1, 0.3: a few roundings per time step.
      EXPECT_TRUE(close(resid[i], c.resid[i], 8)) << "element " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Closed forms of univariate models through the export.

double rel_to(double got, double want, double floor) {
  return std::fabs(got - want) / std::max(std::fabs(want), floor);
}

// A k = 1 model of order (1, 0) or (0, 1) with coefficient coef, run on n
// smooth deterministic observations, exact residuals requested.
ExportCall univariate_call(int p, int q, double coef, double sigma2, int n) {
  ExportCall call;
  call.p = p;
  call.q = q;
  call.n = n;
  (p == 1 ? call.ar : call.ma) = {coef};
  call.cov = {sigma2};
  call.want_resid = 1.0;
  for (int t = 0; t < n; ++t) call.data.push_back(std::sin(1.0 + 2.3 * t) * 1.7);
  call.run();
  return call;
}

// AR(1): sumsq = ((1 - phi^2) w_1^2 + sum_{t>=2} (w_t - phi w_{t-1})^2) / sigma^2,
// logdet = n ln sigma^2 - ln(1 - phi^2), exact residuals (1 - phi^2) w_1 and
// w_t - phi w_{t-1}.  The library gets there through V, M and their factors:
// a few dozen roundings, so 1e-14 relative to max(|value|, n).
TEST(LikelihoodSteps, Ar1ClosedForm) {
  struct Ar1 { double phi, sigma2; int n; };
  for (const Ar1 c : {Ar1{0.5, 3.0, 1}, Ar1{-0.7, 0.5, 6}, Ar1{0.9, 2.0, 25}}) {
    SCOPED_TRACE("phi " + std::to_string(c.phi) + " n " + std::to_string(c.n));
    const ExportCall call = univariate_call(1, 0, c.phi, c.sigma2, c.n);
    ASSERT_EQ(call.ifault, 0.0);
    const std::vector<double>& w = call.data;
    const LD ph = c.phi, one_m = 1.0L - ph * ph;
    LD ss = one_m * w[0] * w[0];
    for (int t = 1; t < c.n; ++t) ss += (w[t] - ph * w[t - 1]) * (w[t] - ph * w[t - 1]);
    ss /= c.sigma2;
    const LD ld = c.n * std::log(LD(c.sigma2)) - std::log(one_m);
    EXPECT_LE(rel_to(call.sumsq, double(ss), c.n), 1e-14);
    EXPECT_LE(rel_to(call.logdet, double(ld), c.n), 1e-14);
    EXPECT_LE(rel_to(call.resid[0], double(one_m * w[0]), 1.0), 1e-14);
    for (int t = 1; t < c.n; ++t)
      EXPECT_LE(rel_to(call.resid[t], double(w[t] - ph * w[t - 1]), 1.0), 1e-14) << "t " << t + 1;
  }
}

// MA(1): logdet = n ln sigma^2 + ln((1 - theta^(2n+2)) / (1 - theta^2)).
TEST(LikelihoodSteps, Ma1ClosedFormLogdet) {
  struct Ma1 { double theta, sigma2; int n; };
  for (const Ma1 c : {Ma1{0.5, 4.0, 1}, Ma1{-0.8, 1.5, 7}, Ma1{0.95, 0.7, 30}}) {
    SCOPED_TRACE("theta " + std::to_string(c.theta) + " n " + std::to_string(c.n));
    const ExportCall call = univariate_call(0, 1, c.theta, c.sigma2, c.n);
    ASSERT_EQ(call.ifault, 0.0);
    const LD th2 = LD(c.theta) * c.theta;
    const LD ld = c.n * std::log(LD(c.sigma2)) +
                  std::log((1.0L - std::pow(th2, LD(c.n + 1))) / (1.0L - th2));
    EXPECT_LE(rel_to(call.logdet, double(ld), c.n), 1e-14);
  }
}

}  // namespace
