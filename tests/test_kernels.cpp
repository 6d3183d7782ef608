// Dense kernels: modified Cholesky with scaled determinant, the triangular
// solves and the LU factorisation, on hand-worked cases with exact results and
// on random matrices checked by rebuilding the matrix and by the determinant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "internal/kernels.hpp"
#include "support/bits.hpp"

namespace {

using dederir::back_solve;
using dederir::chol_decomp;
using dederir::forward_solve;
using dederir::lu_decomp;
using dederir::lu_solve;

const double kEps = std::ldexp(1.0, -52);
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kG = std::ldexp(1.0, -26);  // sqrt(eps) * d for d = 1

using test_support::same_bits;

// Matrices below are written row by row for reading and stored column-major.
std::vector<double> col_major(int n, std::initializer_list<double> rows) {
  std::vector<double> r(rows), a(r.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i + j * n] = r[i * n + j];
  return a;
}

// The strict lower triangle replaced by NaN: a routine that reads it would
// carry the NaN into its result.
std::vector<double> junk_below(int n, std::vector<double> a) {
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i) a[i + j * n] = kNaN;
  return a;
}
std::vector<double> junk_above(int n, std::vector<double> a) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < j; ++i) a[i + j * n] = kNaN;
  return a;
}

// ---------------------------------------------------------------------------
// chol_decomp

struct Chol {
  std::vector<double> a;
  double dmant = -1, dexp = -1;
  int fault = -1;
};
Chol run_chol(int n, std::vector<double> a) {
  Chol c{std::move(a)};
  chol_decomp(c.a.data(), std::max(n, 1), n, c.dmant, c.dexp, kEps, c.fault);
  return c;
}

struct CholCase {
  const char* name;
  int n;
  std::vector<double> a;    // column-major; the upper triangle defines A
  int fault;
  double dmant, dexp;
  std::vector<double> out;  // the whole array on return (empty: not checked)
};

// Worked cases with exact results (eps = 2^-52, so g = 2^-26 d).
const CholCase kCholCases[] = {
    {"diag(4, 9)", 2, col_major(2, {4, 0, 0, 9}), 0, 0.140625, 8, col_major(2, {2, 0, 0, 3})},
    // After column 2 the mantissa is exactly 1, which the first loop (>= 1)
    // still divides by 16.
    {"[[4, 2], [2, 5]]", 2, col_major(2, {4, 2, 2, 5}), 0, 0.0625, 8,
     col_major(2, {2, 0, 1, 2})},
    // Indefinite: column 1 has s = 1 <= u^2 = 4, pivot u = 2; column 2 has
    // s = 0, u = 0, pivot g = 2^-26.
    {"indefinite [[1, 2], [2, 1]]", 2, col_major(2, {1, 2, 2, 1}), 0, 0.25, -48,
     col_major(2, {2, 0, 1, kG})},
    // Rank one, A = v v' with v = (1, 2, 3): d = 3, columns 2 and 3 have
    // s = 0 and get the pivot g = 3 * 2^-26; det = g^4 = 81 * 2^-104.
    {"semi-definite v v', v = (1, 2, 3)", 3, col_major(3, {1, 2, 3, 2, 4, 6, 3, 6, 9}), 0,
     81.0 / 256.0, -96, col_major(3, {1, 0, 0, 2, 3 * kG, 0, 3, 0, 3 * kG})},
    // Fails in column 2 (s = -1, -s > g); dmant, dexp are left from column 1
    // and nothing from column 2 on has been written.
    {"diag(1, -1) fails in column 2", 2, col_major(2, {1, 0, 0, -1}), 1, 0.0625, 4,
     col_major(2, {1, 0, 0, -1})},
    // Order 1: the mantissa is a(1, 1) itself, not brought into [1/16, 1).
    {"order 1, a = 4", 1, {4}, 0, 4, 0, {2}},
    {"order 1, a = 1e-15 is accepted", 1, {1e-15}, 0, 1e-15, 0, {std::sqrt(1e-15)}},
    {"order 1, a = 1e-16 fails, a unchanged", 1, {1e-16}, 1, 1, 0, {1e-16}},
    {"order 1, a = -4 fails", 1, {-4}, 1, 1, 0, {-4}},
    {"order 1, a = NaN fails", 1, {kNaN}, 1, 1, 0, {kNaN}},
    {"order 0 returns at once", 0, {5}, 0, 1, 0, {5}},
    // Choices made where the method leaves room.
    // Negligible diagonal (d^2 <= sqrt(eps)): the diagonal is zeroed, the
    // off-diagonal kept, so the matrix fails instead of factoring as g I.
    {"negligible diagonal [[1e-9, 5e-10], [5e-10, 1e-9]] fails", 2,
     col_major(2, {1e-9, 5e-10, 5e-10, 1e-9}), 1, NAN, NAN, {}},
    {"zero matrix: pivot 0 fails", 2, col_major(2, {0, 0, 0, 0}), 1, NAN, NAN, {}},
    {"zero diagonal, nonzero off-diagonal: pivot inf fails", 2, col_major(2, {0, 1, 1, 0}), 1,
     NAN, NAN, {}},
    {"infinite diagonal fails", 2, col_major(2, {kInf, 0, 0, 1}), 1, NAN, NAN, {}},
    // A NaN on the diagonal makes d NaN wherever it stands; otherwise the NaN
    // column would be given the raised pivot g.
    {"NaN first on the diagonal fails", 2, col_major(2, {kNaN, 0, 0, 1}), 1, NAN, NAN, {}},
    {"NaN last on the diagonal fails", 2, col_major(2, {1, 0.5, 0.5, kNaN}), 1, NAN, NAN, {}},
    {"NaN mid diagonal fails", 3, col_major(3, {1, 0, 0, 0, kNaN, 0, 0, 0, 1}), 1, NAN, NAN, {}},
    // Pivot u = 1e200 is finite but pivot^2 overflows the mantissa.
    {"huge pivot 1e200: mantissa overflows", 2, col_major(2, {1, 1e200, 1e200, 1}), 1, NAN,
     NAN, {}},
    // Pivot sqrt(5e-324) ~ 2.2e-162 is finite but 0.0625 pivot^2 underflows.
    {"tiny pivot: mantissa underflows to zero", 2, col_major(2, {1, 0, 0, 4.9406564584124654e-324}),
     1, NAN, NAN, {}},
};

TEST(CholDecomp, WorkedCasesAndFailures) {
  for (const CholCase& c : kCholCases) {
    SCOPED_TRACE(c.name);
    const Chol r = run_chol(c.n, c.a);
    EXPECT_EQ(r.fault, c.fault);
    if (!std::isnan(c.dmant)) {
      EXPECT_EQ(r.dmant, c.dmant);
      EXPECT_EQ(r.dexp, c.dexp);
    }
    if (!c.out.empty()) {
      EXPECT_TRUE(same_bits(r.a, c.out));
    }
  }
}

// The strict lower triangle is never read: NaN there changes no result
// (on failure, the columns not yet reached keep their input, so only the
// fault and the determinant are compared).
TEST(CholDecomp, JunkBelowTheDiagonalChangesNothing) {
  for (const CholCase& c : kCholCases) {
    if (c.n < 2) continue;
    SCOPED_TRACE(c.name);
    const Chol clean = run_chol(c.n, c.a), junk = run_chol(c.n, junk_below(c.n, c.a));
    EXPECT_EQ(junk.fault, clean.fault);
    EXPECT_TRUE(same_bits({junk.dmant, junk.dexp}, {clean.dmant, clean.dexp}));
    if (clean.fault == 0) {
      EXPECT_TRUE(same_bits(junk.a, clean.a));
    }
  }
}

// ---------------------------------------------------------------------------
// forward_solve, back_solve

TEST(TriangularSolve, WorkedCases) {
  struct Case {
    const char* name;
    int n;
    std::vector<double> l, b, forward, back;
  };
  const Case cases[] = {
      {"order 1", 1, {4}, {2}, {0.5}, {0.5}},
      {"L = [[2, 0], [1, 2]]", 2, col_major(2, {2, 0, 1, 2}), {2, 3}, {1, 1}, {0.25, 1.5}},
      {"back solve of (1, 1)", 2, col_major(2, {2, 0, 1, 2}), {1, 1}, {0.5, 0.25}, {0.25, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The strict upper triangle is never read.
    for (const std::vector<double>& l : {c.l, junk_above(c.n, c.l)}) {
      std::vector<double> f = c.b, b = c.b;
      forward_solve(l.data(), c.n, c.n, f.data());
      back_solve(l.data(), c.n, c.n, b.data());
      EXPECT_EQ(f, c.forward);
      EXPECT_EQ(b, c.back);
    }
  }
}

// Forward solves of the unit vectors give the columns of L^-1, exactly zero
// above the diagonal (they are never formed from anything else).
TEST(TriangularSolve, UnitVectorsGiveLowerTriangularInverse) {
  const int n = 4;
  std::vector<double> l = junk_above(n, col_major(n, {2, 0, 0, 0, 1, 3, 0, 0, -1, 0.5, 1.5, 0,
                                                      0.25, 2, -3, 4}));
  for (int j = 0; j < n; ++j) {
    std::vector<double> e(n, 0.0);
    e[j] = 1.0;
    forward_solve(l.data(), n, n, e.data());
    for (int i = 0; i < j; ++i) EXPECT_EQ(e[i], 0.0) << i << "," << j;
    EXPECT_EQ(e[j], 1.0 / l[j + j * n]);
  }
}

// ---------------------------------------------------------------------------
// lu_decomp, lu_solve

struct LuCase {
  const char* name;
  int n;
  std::vector<double> a;
  std::vector<int> ipvt;
  std::vector<double> out;  // factors on return
};

const LuCase kLuCases[] = {
    {"order 1", 1, {3}, {1}, {3}},
    {"order 1, zero", 1, {0}, {0}, {0}},
    // A tie in the pivot column keeps the upper row: no interchange.
    {"tie keeps the upper row", 2, col_major(2, {1, 2, -1, 3}), {1, 1}, col_major(2, {1, 2, 1, 5})},
    {"one interchange", 2, col_major(2, {1, 2, 4, 4}), {2, -1}, col_major(2, {4, 4, -0.25, 1})},
    // Zero first column: no division at step 1, the mark becomes 0 and steps
    // 2 and 3 still run (row 3 pivots at step 2, multiplier -3/4).
    {"zero first column", 3, col_major(3, {0, 1, 2, 0, 3, 4, 0, 4, 8}), {1, 3, 0},
     col_major(3, {0, 1, 2, 0, 4, 8, 0, -0.75, -2})},
    // Singular only in the last pivot: one interchange, stored multiplier
    // -0.5, U(2, 2) = 0.
    {"zero last pivot", 2, col_major(2, {1, 2, 2, 4}), {2, 0}, col_major(2, {2, 4, -0.5, 0})},
    // A NaN pivot counts as zero.
    {"NaN pivot", 2, col_major(2, {kNaN, 1, 1, 1}), {1, 0}, {}},
};

TEST(LuDecomp, WorkedCases) {
  for (const LuCase& c : kLuCases) {
    SCOPED_TRACE(c.name);
    std::vector<double> a = c.a;
    std::vector<int> ipvt(c.n, -99);
    lu_decomp(c.n, c.n, a.data(), ipvt.data());
    EXPECT_EQ(ipvt, c.ipvt);
    if (!c.out.empty()) {
      EXPECT_TRUE(same_bits(a, c.out));
    }
  }
}

// Parity times the product of U's diagonal is det A, for zero, one and two
// interchanges; with the factors, lu_solve recovers a known solution.
TEST(LuDecomp, ParityTimesDiagonalOfUIsTheDeterminant) {
  struct Case {
    const char* name;
    int n;
    std::vector<double> a;
    int parity;
    double det;
  };
  const Case cases[] = {
      {"no interchange", 2, col_major(2, {4, 1, 2, 3}), 1, 10},
      {"one interchange", 2, col_major(2, {1, 2, 3, 4}), -1, -2},
      {"two interchanges", 3, col_major(3, {1, 2, 3, 4, 5, 6, 7, 8, 10}), 1, -3},
      {"cyclic permutation", 3, col_major(3, {0, 0, 2, 3, 0, 0, 0, 5, 0}), 1, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> a = c.a, x(c.n), b(c.n, 0.0);
    for (int i = 0; i < c.n; ++i) x[i] = i + 1.0;
    for (int j = 0; j < c.n; ++j)
      for (int i = 0; i < c.n; ++i) b[i] += c.a[i + j * c.n] * x[j];
    std::vector<int> ipvt(c.n);
    lu_decomp(c.n, c.n, a.data(), ipvt.data());
    ASSERT_EQ(ipvt[c.n - 1], c.parity);
    double det = ipvt[c.n - 1];
    for (int j = 0; j < c.n; ++j) det *= a[j + j * c.n];
    // A few roundings on values of order 10: 8 eps relative.
    EXPECT_NEAR(det, c.det, 8 * kEps * std::fabs(c.det));
    lu_solve(c.n, c.n, a.data(), b.data(), ipvt.data());
    for (int i = 0; i < c.n; ++i) EXPECT_NEAR(b[i], x[i], 16 * kEps * c.n);
  }
}

// ---------------------------------------------------------------------------
// Random matrices of orders 1..7 at scales 1e-6..1e6.

// Column-major n x n product A B', accumulated in long double so that the
// check adds (almost) no rounding of its own.
std::vector<long double> times_transpose(int n, const std::vector<double>& a,
                                         const std::vector<double>& b) {
  std::vector<long double> c(std::size_t(n) * n, 0.0L);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int l = 0; l < n; ++l) c[i + j * n] += (long double)a[i + l * n] * b[j + l * n];
  return c;
}
double frobenius(const std::vector<double>& a) {
  long double s = 0;
  for (double v : a) s += (long double)v * v;
  return double(std::sqrt(s));
}

// ||A x - b|| / (||A|| ||x||) in units of n eps, the residual in long double.
double residual_in_n_eps(int n, const std::vector<double>& a, const std::vector<double>& x,
                         const std::vector<double>& b) {
  std::vector<double> res(n);
  for (int i = 0; i < n; ++i) {
    long double t = -(long double)b[i];
    for (int j = 0; j < n; ++j) t += (long double)a[i + j * n] * x[j];
    res[i] = double(t);
  }
  return frobenius(res) / (frobenius(a) * frobenius(x)) / (n * kEps);
}

// A = s B B' with B lower triangular, diagonal in [1, 2] and off-diagonal in
// [-0.5, 0.5]: positive definite, with det A = s^n prod B(i,i)^2 known
// independently of any factorisation.
struct Spd {
  std::vector<double> a;
  long double det = 1;
};
Spd random_spd(int n, double s, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> diag(1.0, 2.0), off(-0.5, 0.5);
  std::vector<double> b(std::size_t(n) * n, 0.0);
  Spd r;
  for (int j = 0; j < n; ++j) {
    b[j + j * n] = diag(rng);
    r.det *= (long double)s * b[j + j * n] * b[j + j * n];
    for (int i = j + 1; i < n; ++i) b[i + j * n] = off(rng);
  }
  const std::vector<long double> bbt = times_transpose(n, b, b);
  r.a.resize(bbt.size());
  for (std::size_t i = 0; i < bbt.size(); ++i) r.a[i] = double(s * bbt[i]);
  return r;
}

// chol_decomp must return the ordinary Cholesky factor of these matrices:
// L L' = A to a small multiple of n eps relative (the backward error of
// Cholesky is bounded by about (n + 1) eps |L||L'|, and || |L||L'| || <= n ||A||
// for positive definite A; the factor 4 covers the rounding of A itself), and
// dmant 2^dexp = det A to 8 n eps relative (the determinant moves by about
// cond(A) times the backward error; these factors keep A well conditioned, and
// the worst error measured is about n eps).  The triangular solves with the
// factor then apply A^-1: x = L^-T L^-1 b solves A x = b with residual within
// 8 n eps ||A|| ||x|| (backward stable; 8 covers the factorisation and both
// solves).
TEST(CholDecomp, RandomPositiveDefiniteRebuildsGivesTheDeterminantAndSolves) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> off(-0.5, 0.5);
  double worst_rebuild = 0, worst_det = 0, worst_solve = 0;
  for (int n = 1; n <= 7; ++n)
    for (int e = -6; e <= 6; ++e)
      for (int rep = 0; rep < 4; ++rep) {
        const double s = std::pow(10.0, e);
        const Spd m = random_spd(n, s, rng);
        SCOPED_TRACE(::testing::Message() << "n=" << n << " scale=1e" << e << " rep=" << rep);
        const Chol r = run_chol(n, junk_below(n, m.a));
        ASSERT_EQ(r.fault, 0);
        if (n >= 2) {
          EXPECT_GE(r.dmant, 0.0625);
          EXPECT_LT(r.dmant, 1.0);
          EXPECT_EQ(std::fmod(r.dexp, 4.0), 0.0);
        }
        for (int j = 1; j < n; ++j)
          for (int i = 0; i < j; ++i) EXPECT_EQ(r.a[i + j * n], 0.0);

        const std::vector<long double> llt = times_transpose(n, r.a, r.a);
        std::vector<double> diff(m.a.size());
        for (std::size_t i = 0; i < m.a.size(); ++i) diff[i] = double(llt[i] - m.a[i]);
        const double rebuild = frobenius(diff) / frobenius(m.a) / (n * kEps);
        const double det_err =
            double(std::fabs((long double)std::ldexp(r.dmant, int(r.dexp)) - m.det) / m.det) /
            (n * kEps);
        EXPECT_LE(rebuild, 4.0 * (n + 1));
        EXPECT_LE(det_err, 8.0);

        std::vector<double> rhs(n);
        for (double& v : rhs) v = off(rng);
        std::vector<double> x = rhs;
        forward_solve(r.a.data(), n, n, x.data());
        back_solve(r.a.data(), n, n, x.data());
        const double solve = residual_in_n_eps(n, m.a, x, rhs);
        EXPECT_LE(solve, 8.0);

        worst_rebuild = std::max(worst_rebuild, rebuild / (n + 1));
        worst_det = std::max(worst_det, det_err);
        worst_solve = std::max(worst_solve, solve);
      }
  RecordProperty("worst_rebuild_in_n_plus_1_times_n_eps", std::to_string(worst_rebuild));
  RecordProperty("worst_det_in_n_eps", std::to_string(worst_det));
  RecordProperty("worst_solve_residual_in_n_eps", std::to_string(worst_solve));
}

// A = s P L0 U0 with P a random row permutation, L0 unit lower triangular
// with entries in [-0.5, 0.5] and U0 upper triangular with diagonal of
// magnitude [1, 2] and random signs: det A = s^n sign(P) prod U0(i,i) is known
// independently.  After lu_decomp and lu_solve, ||A x - b|| <= 8 n eps ||A||
// ||x|| (partial pivoting is backward stable with growth at most 2^(n-1),
// small here), and parity times prod U(i,i) = det A to 16 n eps relative
// (about cond(A) times the backward error; the worst measured is below n eps).
TEST(LuDecomp, RandomWellConditionedSolvesAndGivesTheDeterminant) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> mag(1.0, 2.0), off(-0.5, 0.5);
  double worst_det = 0;
  for (int n = 1; n <= 7; ++n)
    for (int e = -6; e <= 6; ++e)
      for (int rep = 0; rep < 4; ++rep) {
        const double s = std::pow(10.0, e);
        std::vector<double> l0(std::size_t(n) * n, 0.0), u0t(std::size_t(n) * n, 0.0);
        long double det = 1;
        for (int j = 0; j < n; ++j) {
          l0[j + j * n] = 1.0;
          const double d = (rng() & 1 ? 1.0 : -1.0) * mag(rng);
          u0t[j + j * n] = d;  // U0' stored, so that L0 U0 = L0 (U0')'
          det *= (long double)s * d;
          for (int i = j + 1; i < n; ++i) {
            l0[i + j * n] = off(rng);
            u0t[i + j * n] = off(rng);
          }
        }
        std::vector<int> perm(n);
        for (int i = 0; i < n; ++i) perm[i] = i;
        std::shuffle(perm.begin(), perm.end(), rng);
        int inversions = 0;
        for (int i = 0; i < n; ++i)
          for (int j = i + 1; j < n; ++j) inversions += perm[i] > perm[j];
        if (inversions % 2) det = -det;

        const std::vector<long double> lu = times_transpose(n, l0, u0t);
        std::vector<double> a(lu.size()), x(n), rhs(n);
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i) a[perm[i] + j * n] = double(s * lu[i + j * n]);
        for (int i = 0; i < n; ++i) rhs[i] = s * off(rng);

        SCOPED_TRACE(::testing::Message() << "n=" << n << " scale=1e" << e << " rep=" << rep);
        std::vector<double> f = a;
        std::vector<int> ipvt(n);
        lu_decomp(n, n, f.data(), ipvt.data());
        ASSERT_NE(ipvt[n - 1], 0);
        long double lu_det = ipvt[n - 1];
        for (int j = 0; j < n; ++j) lu_det *= f[j + j * n];
        const double det_err = double(std::fabs(lu_det - det) / std::fabs(det)) / (n * kEps);
        EXPECT_LE(det_err, 16.0);
        worst_det = std::max(worst_det, det_err);

        x = rhs;
        lu_solve(n, n, f.data(), x.data(), ipvt.data());
        EXPECT_LE(residual_in_n_eps(n, a, x, rhs), 8.0);
      }
  RecordProperty("worst_det_in_n_eps", std::to_string(worst_det));
}

}  // namespace
