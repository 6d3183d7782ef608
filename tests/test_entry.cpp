// Entry and set-up: the export's conversion of the double-coded counts, its
// fault table, its error path, and the workspace plan and validation of
// check_and_partition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "dederir.h"
#include "internal/entry.hpp"

// Under a sanitizer the allocation-failure case is left out (the overflow
// case fails before allocating and still runs).
#include "support/bits.hpp"
#include "support/sanitizers.hpp"

namespace {

namespace fs = std::filesystem;
using dederir::WorkspacePlan;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double k2p31 = 2147483648.0;           // 2^31
const double k2p32 = 4294967296.0;           // 2^32
const double k2p63 = 9223372036854775808.0;  // 2^63
// Value no computation produces: an output still holding it was not written.
const double kSentinel = -123456.75;

// A valid model of any small size: Phi_i = (0.4/i) I + 0.05 off the diagonal,
// Theta_j = (0.3/j) I + 0.05 off the diagonal (row sums of all blocks below
// 1, so stationary and invertible), Sigma with diagonal 1 + r/2 and 0.2 below
// it; the strict upper triangle of cov holds 7.0, which is not its mirror.
// Outputs start as sentinels.
struct Model {
  int k, p, q, n;
  double want_resid = 0.0, scale = 1.0, psi_tol = 1e-10;
  std::vector<double> data, ar, ma, cov, resid;
  double loglik = kSentinel, sumsq = kSentinel, logdet = kSentinel, ifault = kSentinel;

  Model(int k_, int p_, int q_, int n_) : k(k_), p(p_), q(q_), n(n_) {
    const int kk = k * k;
    data.resize(static_cast<size_t>(k) * n);
    for (size_t i = 0; i < data.size(); ++i) data[i] = std::sin(1.0 + 0.7 * double(i));
    auto blocks = [&](int m, double c) {
      std::vector<double> b(static_cast<size_t>(kk) * (m > 0 ? m : 1), 0.0);
      for (int i = 1; i <= m; ++i)
        for (int col = 0; col < k; ++col)
          for (int row = 0; row < k; ++row)
            b[(i - 1) * kk + col * k + row] = row == col ? c / i : 0.05;
      return b;
    };
    ar = blocks(p, 0.4);
    ma = blocks(q, 0.3);
    cov.assign(kk, 7.0);
    for (int col = 0; col < k; ++col)
      for (int row = col; row < k; ++row) cov[col * k + row] = row == col ? 1.0 + 0.5 * row : 0.2;
    resid.assign(static_cast<size_t>(k) * n, kSentinel);
  }
};

// Calls the export on m with the given double-coded counts (the arrays of m
// are sized for m's own k, p, q, n).
int call_export(Model& m, double k, double p, double q, double n) {
  return dederirdll(&k, &p, &q, &n, m.data.data(), m.ar.data(), m.ma.data(), m.cov.data(),
                    &m.want_resid, m.resid.data(), &m.scale, &m.psi_tol, &m.loglik, &m.sumsq,
                    &m.logdet, &m.ifault);
}
int call_export(Model& m) { return call_export(m, m.k, m.p, m.q, m.n); }

using test_support::same_bits;
void expect_same_outputs(const Model& a, const Model& b) {
  EXPECT_TRUE(same_bits({a.loglik, a.sumsq, a.logdet, a.ifault},
                        {b.loglik, b.sumsq, b.logdet, b.ifault}));
  EXPECT_TRUE(same_bits(a.resid, b.resid));
  EXPECT_TRUE(same_bits(a.cov, b.cov));
}
// Every output except ifault as m was built.
void expect_untouched(const Model& m) {
  const Model fresh(m.k, m.p, m.q, m.n);
  EXPECT_TRUE(same_bits({m.loglik, m.sumsq, m.logdet}, {kSentinel, kSentinel, kSentinel}));
  EXPECT_TRUE(same_bits(m.resid, fresh.resid));
  EXPECT_TRUE(same_bits(m.cov, fresh.cov));
}

// Runs each test in a fresh temporary directory, so that the error file of
// one test is neither seen by another nor left in the source tree.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    std::string templ = (fs::temp_directory_path() / "dederir-entry-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(saved_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static bool error_file_exists() { return fs::exists("dederir.err"); }
  static std::string error_file_text() {
    std::ifstream f("dederir.err", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

 private:
  fs::path saved_, dir_;
};

// ---------------------------------------------------------------------------
// Conversion of the double-coded counts.

TEST(CountFromDouble, TruncatesThenKeepsLow32BitsSigned) {
  struct Case {
    double x;
    int want;
  };
  const Case cases[] = {
      {2.9, 2},
      {-2.5, -2},
      {-0.5, 0},
      {-0.0, 0},
      {0.999, 0},
      {kNaN, 0},
      {kInf, 0},
      {-kInf, 0},
      {k2p32 + 1, 1},
      {k2p32, 0},
      {k2p32 - 1, -1},
      {k2p31, std::numeric_limits<int>::min()},
      {-k2p31 - 1, std::numeric_limits<int>::max()},
      {-(k2p32 + 3), -3},
      // The largest double below 2^63 is 2^63 - 1024: low 32 bits 2^32 - 1024.
      {std::nextafter(k2p63, 0.0), -1024},
      {k2p63, 0},
      {-k2p63, 0},
      {1e300, 0},
      {5e-324, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(dederir::count_from_double(c.x), c.want) << c.x;
}

// ---------------------------------------------------------------------------
// The export.

using ExportTest = InTempDir;

// Faults 1..5 through the export, including counts that convert to an invalid
// value, and the order: the first failing test of k, n, p, q, p = q = 0 wins.
TEST_F(ExportTest, FaultTableAndOrderLeaveOutputsAndCovUntouched) {
  struct Case {
    const char* name;
    double k, p, q, n;
    double fault;
  };
  const Case cases[] = {
      {"k = 0", 0, 1, 1, 10, 1},
      {"k = 0, everything else invalid", 0, -1, -1, 0, 1},
      {"k = -0.5 converts to 0", -0.5, 1, 1, 10, 1},
      {"k = NaN", kNaN, 1, 1, 10, 1},
      {"k = +inf", kInf, 1, 1, 10, 1},
      {"k = -inf", -kInf, 1, 1, 10, 1},
      {"k = 2^32 converts to 0", k2p32, 1, 1, 10, 1},
      {"k = 2^32 - 1 converts to -1", k2p32 - 1, 1, 1, 10, 1},
      {"k = 2^63", k2p63, 1, 1, 10, 1},
      {"n = 0", 2, 1, 1, 0, 2},
      {"n = 0 with p, q invalid", 2, -1, -1, 0, 2},
      {"n = 0.7", 2, 1, 1, 0.7, 2},
      {"n = NaN", 2, 1, 1, kNaN, 2},
      {"k = 100000, n = 0: huge plan, no allocation", 100000, 1, 1, 0, 2},
      {"p = -1", 2, -1, 1, 10, 3},
      {"p = -1, q = -1", 2, -1, -1, 10, 3},
      {"p = -2.5 converts to -2", 2, -2.5, 1, 10, 3},
      {"p = 2^32 - 1 converts to -1", 2, k2p32 - 1, 1, 10, 3},
      {"q = -1", 2, 1, -1, 10, 4},
      {"q = -1, p = 0: before p = q = 0", 2, 0, -1, 10, 4},
      {"p = q = 0", 2, 0, 0, 10, 5},
      {"p = q = -0.9 convert to 0", 2, -0.9, -0.9, 10, 5},
      {"p = NaN, q = inf", 2, kNaN, kInf, 10, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m(2, 1, 1, 10);
    EXPECT_EQ(call_export(m, c.k, c.p, c.q, c.n), 0);
    EXPECT_EQ(m.ifault, c.fault);
    expect_untouched(m);
  }
  EXPECT_FALSE(error_file_exists());
}

TEST_F(ExportTest, SuccessSetsIfaultZeroAndReturnsZero) {
  Model m(2, 1, 1, 10);
  m.ifault = -7.0;
  EXPECT_EQ(call_export(m), 0);
  EXPECT_EQ(m.ifault, 0.0);
  EXPECT_TRUE(std::isfinite(m.loglik));
  EXPECT_EQ(m.cov[2], 0.2);  // strict upper triangle mirrored from the lower
  EXPECT_FALSE(error_file_exists());
}

// A count that converts to a valid value gives bit for bit the outputs of the
// call with that value written out.
TEST_F(ExportTest, CountsConvertLikeTheirTruncatedValues) {
  enum Field { K, P, Q, N, WANT };
  struct Case {
    const char* name;
    int k, p, q, n;  // the model, and the counts of the reference call
    Field field;
    double coded;    // replaces field in the coded call
    double want_resid;
  };
  const Case cases[] = {
      {"k = 2.9", 2, 1, 1, 10, K, 2.9, 0},
      {"k = 2^32 + 1", 1, 1, 1, 10, K, k2p32 + 1, 0},
      {"p = 1.999", 2, 1, 1, 10, P, 1.999, 0},
      {"p = 2^32 + 1", 2, 1, 1, 10, P, k2p32 + 1, 0},
      {"p = -0.5", 2, 0, 1, 10, P, -0.5, 0},
      {"q = NaN", 2, 1, 0, 10, Q, kNaN, 0},
      {"q = -inf", 2, 1, 0, 10, Q, -kInf, 0},
      {"q = 2^63", 2, 1, 0, 10, Q, k2p63, 0},
      {"n = 10.99", 2, 1, 1, 10, N, 10.99, 0},
      {"n = 2^32 + 10", 2, 1, 1, 10, N, k2p32 + 10, 0},
      {"want_resid = 0.4", 2, 1, 1, 10, WANT, 0.4, 0},
      {"want_resid = -0.7", 2, 1, 1, 10, WANT, -0.7, 0},
      {"want_resid = NaN", 2, 1, 1, 10, WANT, kNaN, 0},
      {"want_resid = 2^32", 2, 1, 1, 10, WANT, k2p32, 0},
      {"want_resid = 1.5", 2, 1, 1, 10, WANT, 1.5, 1},
      {"want_resid = -3", 2, 1, 1, 10, WANT, -3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model ref(c.k, c.p, c.q, c.n);
    ref.want_resid = c.want_resid;
    ASSERT_EQ(call_export(ref), 0);
    ASSERT_EQ(ref.ifault, 0.0);

    Model coded(c.k, c.p, c.q, c.n);
    double cnt[4] = {double(c.k), double(c.p), double(c.q), double(c.n)};
    if (c.field == WANT)
      coded.want_resid = c.coded;
    else
      cnt[c.field] = c.coded;
    EXPECT_EQ(call_export(coded, cnt[0], cnt[1], cnt[2], cnt[3]), 0);
    expect_same_outputs(coded, ref);
  }
  EXPECT_FALSE(error_file_exists());
}

// The flag matters at all: otherwise the want_resid cases above prove nothing.
TEST_F(ExportTest, ExactResidualsDifferFromConditionalOnes) {
  Model cond(2, 1, 1, 10), exact(2, 1, 1, 10);
  exact.want_resid = 1.0;
  call_export(cond);
  call_export(exact);
  ASSERT_EQ(cond.ifault, 0.0);
  ASSERT_EQ(exact.ifault, 0.0);
  EXPECT_FALSE(same_bits(cond.resid, exact.resid));
}

// A workspace that cannot be allocated (about 3.2e17 bytes for k = 20000,
// p = 1: nac^2 doubles with nac = 200010000), and one whose size overflows
// 64 bits (k = 2^31 - 1: nac^2 > 2^63), end in the error file: exactly its
// text, once however many calls fail, ifault and every output as the host had
// them.  A later successful call neither removes nor rewrites the file.
TEST_F(ExportTest, UnallocatableWorkspaceWritesTheErrorFileOnce) {
  struct Case {
    const char* name;
    double k;
    bool needs_failing_allocator;
  };
  const Case cases[] = {{"k = 20000, allocation fails", 20000, true},
                        {"k = 2^31 - 1, size overflows", k2p31 - 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef DEDERIR_TEST_SANITIZED
    if (c.needs_failing_allocator) continue;
#endif
    std::error_code ec;
    fs::remove("dederir.err", ec);
    for (int call = 1; call <= 2; ++call) {
      Model m(1, 1, 0, 1);
      m.ifault = 3.5;
      EXPECT_EQ(call_export(m, c.k, 1, 0, 1), 0);
      EXPECT_EQ(m.ifault, 3.5);
      expect_untouched(m);
      EXPECT_EQ(error_file_text(), "error in dederir") << "after call " << call;
    }
  }
  Model ok(2, 1, 1, 10);
  call_export(ok);
  EXPECT_EQ(ok.ifault, 0.0);
  EXPECT_EQ(error_file_text(), "error in dederir");
}

// ---------------------------------------------------------------------------
// check_and_partition called directly, and the plan behind it.

TEST(MachineEps, IsTwoToTheMinus52) {
  double eps = 0.0;
  dederir::machine_eps(eps);
  EXPECT_EQ(eps, std::ldexp(1.0, -52));
}

TEST(WorkspacePlan, WorkedExampleStartsAndLengths) {
  const WorkspacePlan w = dederir::plan_workspace(2, 1, 1, 10);
  EXPECT_FALSE(w.overflow);
  EXPECT_EQ(w.mpq, 1);
  EXPECT_EQ(w.nac, 3);
  EXPECT_EQ(w.nvec, 3);
  EXPECT_EQ(w.npsi, 10);
  const std::int64_t starts[dederir::kSections] = {1, 5, 9, 13, 16, 18, 27, 31, 35, 39, 47};
  for (int s = 0; s < dederir::kSections; ++s) EXPECT_EQ(w.start[s], starts[s]) << "ws" << s + 1;
  EXPECT_EQ(w.lwork, 86);
  EXPECT_EQ(w.liwork, 3);
}

// The section lengths add up to the closed form of the required length,
// nac^2 + nvec + k (k (mpq (p + q + 3 mpq) + npsi + 3) + 1), over a grid of
// small dimensions (n < mpq and p = 0 included).
TEST(WorkspacePlan, SectionsAddUpToTheClosedForm) {
  for (int k = 1; k <= 4; ++k)
    for (int p = 0; p <= 3; ++p)
      for (int q = 0; q <= 5; ++q)
        for (int n : {1, 2, 7}) {
          if (p == 0 && q == 0) continue;
          const WorkspacePlan w = dederir::plan_workspace(k, p, q, n);
          const std::int64_t mpq = std::max(p, q), npsi = std::max(n, q);
          const std::int64_t nac = p >= 1 ? k * (k + 1) / 2 + (p - 1) * k * k : 1;
          const std::int64_t nvec = std::max<std::int64_t>(mpq * k, nac);
          EXPECT_EQ(w.nac, nac);
          EXPECT_EQ(w.lwork, nac * nac + nvec + k * (k * (mpq * (p + q + 3 * mpq) + npsi + 3) + 1))
              << k << " " << p << " " << q << " " << n;
          EXPECT_EQ(w.start[0], 1);
          EXPECT_EQ(w.start[10] + std::int64_t{k} * k * npsi - 1, w.lwork);
          EXPECT_EQ(w.liwork, nac);
        }
}

// Sentinel-filled workspaces and outputs around one direct call.
struct DirectCall {
  Model m;
  int lda;
  std::vector<double> work;
  std::vector<int> iwork;
  static constexpr int kIntSentinel = -424242;

  DirectCall(const Model& model, int lda_, std::size_t work_size, std::size_t iwork_size)
      : m(model), lda(lda_), work(work_size, kSentinel), iwork(iwork_size, kIntSentinel) {}

  int run(int k, int p, int q, int n, std::int64_t lwork, std::int64_t liwork) {
    int ifault = -1;
    dederir::check_and_partition(k, lda, p, q, n, m.data.data(), m.ar.data(), m.ma.data(),
                                 m.cov.data(), int(m.want_resid), m.resid.data(), m.scale,
                                 m.psi_tol, m.loglik, m.sumsq, m.logdet, work.data(), lwork,
                                 iwork.data(), liwork, ifault);
    return ifault;
  }
  bool work_untouched_from(std::size_t first) const {
    for (std::size_t i = first; i < work.size(); ++i)
      if (std::memcmp(&work[i], &kSentinel, sizeof(double)) != 0) return false;
    return true;
  }
  bool iwork_untouched_from(std::size_t first) const {
    for (std::size_t i = first; i < iwork.size(); ++i)
      if (iwork[i] != kIntSentinel) return false;
    return true;
  }
};

// Faults 1..8 and their order; on a fault neither workspace and no output but
// ifault is touched.
TEST(CheckAndPartition, FaultTableAndOrderTouchNothing) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const int kmax = std::numeric_limits<int>::max();
  struct Case {
    const char* name;
    int k, lda, p, q, n;
    std::int64_t lwork, liwork;
    int fault;
  };
  const Case cases[] = {
      {"k = 0, everything else invalid", 0, -1, -1, -1, 0, -1, -1, 1},
      {"n = 0, p, q, lda, lwork invalid", 2, 0, -1, -1, 0, 0, 0, 2},
      {"p = -1, q = -1, lda = 0", 2, 0, -1, -1, 10, 0, 0, 3},
      {"q = -1, p = 0", 2, 0, 0, -1, 10, 0, 0, 4},
      {"p = q = 0, lda < k", 2, 1, 0, 0, 10, 0, 0, 5},
      {"lda = k - 1, lwork = 0", 2, 1, 1, 1, 10, 0, 0, 6},
      {"lwork = 86 - 1, liwork = 0", 2, 2, 1, 1, 10, 85, 0, 7},
      {"lwork < 0", 2, 2, 1, 1, 10, -86, 3, 7},
      {"k = 1, p = 1, q = 0: lwork = 10 + n - 1", 1, 1, 1, 0, 5, 14, 1, 7},
      {"k = 2^31 - 1: required length overflows", kmax, kmax, 1, 0, 1, big, big, 7},
      {"lwork = 86, liwork = nac - 1", 2, 2, 1, 1, 10, 86, 2, 8},
      {"lwork = 86, liwork < 0", 2, 2, 1, 1, 10, 86, -1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectCall d(Model(2, 1, 1, 10), c.lda, 128, 16);
    EXPECT_EQ(d.run(c.k, c.p, c.q, c.n, c.lwork, c.liwork), c.fault);
    EXPECT_TRUE(d.work_untouched_from(0));
    EXPECT_TRUE(d.iwork_untouched_from(0));
    expect_untouched(d.m);
  }
}

// Exactly the required workspaces suffice: the call succeeds, writes nothing
// past lwork or liwork (guard regions stay sentinels) and gives the export's
// outputs bit for bit, with either kind of residuals.
TEST(CheckAndPartition, ExactWorkspaceSufficesAndMatchesTheExport) {
  struct Dims {
    int k, p, q, n;
  };
  const Dims dims[] = {{2, 1, 1, 10}, {1, 1, 0, 5}, {2, 0, 3, 10}, {1, 0, 5, 1}, {3, 2, 1, 6}};
  const std::size_t guard = 64;
  for (const Dims& s : dims)
    for (double want : {0.0, 1.0}) {
      SCOPED_TRACE(::testing::Message() << "k=" << s.k << " p=" << s.p << " q=" << s.q
                                        << " n=" << s.n << " want_resid=" << want);
      const WorkspacePlan w = dederir::plan_workspace(s.k, s.p, s.q, s.n);
      Model model(s.k, s.p, s.q, s.n);
      model.want_resid = want;
      DirectCall d(model, s.k, std::size_t(w.lwork) + guard, std::size_t(w.liwork) + guard);
      EXPECT_EQ(d.run(s.k, s.p, s.q, s.n, w.lwork, w.liwork), 0);
      EXPECT_TRUE(d.work_untouched_from(std::size_t(w.lwork)));
      EXPECT_TRUE(d.iwork_untouched_from(std::size_t(w.liwork)));

      Model via_export = model;
      call_export(via_export);
      d.m.ifault = 0.0;
      expect_same_outputs(d.m, via_export);
    }
}

}  // namespace
