// Huge and hostile counts through the export.  Each row must end in its
// dimension fault or on the error path (an unallocatable workspace), never
// in a crash, never in a write beyond the host's arrays and never in a
// workspace that wrapped to a smaller block.  The host (tests/support/guarded_host.hpp)
// gives every argument its own block between guard zones, poisoned under
// AddressSanitizer, and checks afterwards that only what the outcome allows
// has changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "support/guarded_host.hpp"
#include "support/sanitizers.hpp"


namespace {

using guarded::Expect;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double k2p30 = 1073741824.0, k2p31 = 2147483648.0, k2p32 = 4294967296.0,
                 k2p63 = 9223372036854775808.0;

constexpr int kErrorFile = -1;

struct Row {
  const char* name;
  double k, p, q, n;
  int outcome;  // fault code, or kErrorFile
  // The workspace is representable but no allocator can provide it, so the
  // library asks for it and the allocation fails.  Sanitizer runtimes abort
  // on such a request instead of failing it, so these rows run only in the
  // plain build.
  bool needs_failing_allocator = false;
};

// Shown by the test list (and so in the CTest test names) instead of the
// raw bytes of the case.
void PrintTo(const Row& c, std::ostream* os) { *os << c.name; }

const Row kRows[] = {
    // Dimension faults: recognised from the converted counts alone, whatever
    // the (meaningless or huge) workspace sizes.
    {"k = 2^31 wraps to -2^31", k2p31, 1, 1, 10, 1},
    {"k = NaN", kNaN, 1, 1, 10, 1},
    {"k = 1e300 converts to 0", 1e300, 1, 1, 10, 1},
    {"k = 2^31 - 1 with n = 2^31 - 1 and p = q = 0", k2p31 - 1, 0, 0, k2p31 - 1, 5},
    {"k = 2^31 - 1 with n = 0", k2p31 - 1, 1, 1, 0, 2},
    {"k = 100000 with n = 0", 100000, 1, 1, 0, 2},
    {"n = +inf converts to 0", 2, 1, 1, kInf, 2},
    {"n = 2^32 wraps to 0", 2, 1, 1, k2p32, 2},
    {"n = -2^31", 2, 1, 1, -k2p31, 2},
    {"p = -2^31 with n = 2^31 - 1", 3, -k2p31, 1, k2p31 - 1, 3},
    {"p = 2^31 - 1 with q = -1", 3, k2p31 - 1, -1, 10, 4},
    {"q = 2^63 converts to 0 with p = 0", 1, 0, k2p63, 10, 5},
    {"q = 2^32 + 2^31 wraps negative", 1, 1, k2p32 + k2p31, 10, 4},
    // Negative section lengths drive the plan's running sum to INT64_MIN.
    {"k = 2^30, p = 2, q = -6: the plan's sum reaches INT64_MIN", k2p30, 2, -6, 8, 4},
    {"k = 2^31, p = -1, q = n = -2: the plan's sum reaches INT64_MIN", k2p31, -1, -2, -2, 1},

    // Valid counts whose workspace cannot be represented: the error file,
    // before anything is allocated.
    {"k = 2^31 - 1: nac beyond the int range", k2p31 - 1, 1, 0, 1, kErrorFile},
    {"k = 2^16, p = 2^15: nac = 2^47", 65536, 32768, 0, 1, kErrorFile},
    {"k = 46341, q = 2^31 - 1: mpq k beyond the int range", 46341, 0, k2p31 - 1, 1, kErrorFile},
    {"q = 2^31 - 1, k = 1: 3 (mpq k)^2 overflows 64 bits", 1, 0, k2p31 - 1, 1, kErrorFile},
    {"p = q = 2^31 - 1, k = 1: (p + q) k mk overflows", 1, k2p31 - 1, k2p31 - 1, 1, kErrorFile},
    {"k = n = 2^31 - 1: k^2 npsi overflows 64 bits", k2p31 - 1, 0, 1, k2p31 - 1, kErrorFile},
    {"k = 2^16, n = 2^30: 2^62 doubles exceed the byte count", 65536, 0, 1, k2p30, kErrorFile},
    {"k = 2^16, n = 2^31 - 1: k^2 npsi = 2^63 - 2^32", 65536, 0, 1, k2p31 - 1, kErrorFile},
    {"k = 2^31 - 1.5 truncates, p = 1", k2p31 - 1.5, 1, 1, 1, kErrorFile},

    // Representable, about 2^63 bytes: the allocation itself fails.
    {"k = 46341, p = 1: nac^2 = 1.15e18 doubles", 46341, 1, 0, 1, kErrorFile, true},
    {"k = 30000, q = 1, n = 2^30: 9.7e17 doubles", 30000, 0, 1, k2p30, kErrorFile, true},
};

// The error file is written in the current directory: run in a private one.
class InPrivateDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/dederir-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    std::remove(guarded::kErrorFile);
    EXPECT_EQ(chdir(old_.c_str()), 0);
    rmdir(dir_.c_str());
  }

 private:
  std::string dir_, old_;
};

class HostileSizes : public InPrivateDir, public ::testing::WithParamInterface<Row> {};

TEST_P(HostileSizes, FaultOrErrorFileAndNoStrayWrite) {
  const Row& row = GetParam();
#ifdef DEDERIR_TEST_SANITIZED
  if (row.needs_failing_allocator) GTEST_SKIP() << "the sanitizer runtime aborts on this request";
#endif
  const guarded::Dims d = guarded::dims_of(row.k, row.p, row.q, row.n);
  // The library may touch no array on either outcome; the host offers small
  // ones so that a stray access lands in a guard zone.
  const auto clamp = [](int v, int cap) { return v < 0 ? 0 : v > cap ? cap : v; };
  guarded::Host host(guarded::legal_lengths({clamp(d.k, 4), clamp(d.p, 2), clamp(d.q, 2),
                                             clamp(d.n, 8)}));
  host.arg[guarded::kK][0] = row.k;
  host.arg[guarded::kP][0] = row.p;
  host.arg[guarded::kQ][0] = row.q;
  host.arg[guarded::kN][0] = row.n;
  host.arg[guarded::kScale][0] = 1.0;
  host.arg[guarded::kIfault][0] = -7.0;
  for (int a : {guarded::kData, guarded::kAr, guarded::kMa, guarded::kCov, guarded::kResid})
    for (std::size_t i = 0; i < host.arg[a].size(); ++i) host.arg[a][i] = 0.25;

  const guarded::Expectation expect =
      row.outcome == kErrorFile ? guarded::Expectation{Expect::kErrorFile, 0}
                                : guarded::Expectation{Expect::kDimensionFault, row.outcome};
  const int rc = host.call();
  EXPECT_EQ(host.verify(rc, expect, 0), "");
  if (row.outcome == kErrorFile) {
    EXPECT_TRUE(host.error_file());
    EXPECT_EQ(host.ifault(), -7.0);
  } else {
    EXPECT_FALSE(host.error_file());
    EXPECT_EQ(host.ifault(), row.outcome);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileSizes, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string s = "row" + std::to_string(info.index) + "_";
                           for (const char* c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c)))
                               s += *c;
                             else if (s.back() != '_')
                               s += '_';
                           return s;
                         });

// Every combination of hostile values in the four count positions, through
// the export.  Under UndefinedBehaviorSanitizer this also proves that no
// count reaches undefined behaviour on its way to a fault (the workspace plan
// is computed before the dimension checks, for whatever counts arrive).  The
// outcome of each call is predicted by the host's own arithmetic; valid
// models too large to supply or allocate are left out and counted.
using HostileCountTable = InPrivateDir;

TEST_F(HostileCountTable, EveryCombinationThroughTheExport) {
  const double values[] = {kNaN,   kInf,      -0.0,      0.9,         1,     2,     3,
                           8,      -1,        -2,        -6,          46341, 65536, k2p30,
                           k2p31 - 1, k2p31, -k2p31 - 1, k2p32 + 3, 4611686018427387904.0, 1e300};
  constexpr std::int64_t kMaxWorkspace = 1 << 20;
  long calls = 0, left_out = 0;
  for (double k : values)
    for (double p : values)
      for (double q : values)
        for (double n : values) {
          const guarded::Dims d = guarded::dims_of(k, p, q, n);
          const guarded::Expectation expect = guarded::predict(d);
          guarded::Dims shape{0, 0, 0, 0};
          if (expect.kind == Expect::kComputation) {
            if (d.k > 8 || d.n > 8 || d.p > 8 || d.q > 8 ||
                guarded::workspace_of(d).lwork > kMaxWorkspace) {
              ++left_out;
              continue;
            }
            shape = d;
          }
          guarded::Host host(guarded::legal_lengths(shape));
          host.arg[guarded::kK][0] = k;
          host.arg[guarded::kP][0] = p;
          host.arg[guarded::kQ][0] = q;
          host.arg[guarded::kN][0] = n;
          host.arg[guarded::kScale][0] = 1.0;
          host.arg[guarded::kIfault][0] = -7.0;
          for (int a : {guarded::kData, guarded::kAr, guarded::kMa, guarded::kCov})
            for (std::size_t i = 0; i < host.arg[a].size(); ++i)
              host.arg[a][i] = 0.25 / static_cast<double>(1 + i % 7);
          const int rc = host.call();
          const std::string v = host.verify(rc, expect, shape.k);
          ++calls;
          if (!v.empty()) {
            ADD_FAILURE() << "k " << k << " p " << p << " q " << q << " n " << n << ": " << v;
            return;
          }
        }
  // The table is what it claims: mostly calls, a minority of models left out.
  std::printf("%ld calls, %ld models left out\n", calls, left_out);
  EXPECT_GT(calls, 150000);
  EXPECT_LT(left_out, calls / 10);
}

// Small but awkward models, whose arrays the host must supply in full: the
// moving-average order far above n, and counts that wrap to small values.
struct SmallRow {
  const char* name;
  double k, p, q, n;
};

void PrintTo(const SmallRow& c, std::ostream* os) { *os << c.name; }

const SmallRow kSmallRows[] = {
    {"n = 1, q = 50", 1, 0, 50, 1},
    {"n = 1, q = 50, k = 3", 3, 0, 50, 1},
    {"n = 1, p = 40, q = 50", 1, 40, 50, 1},
    {"k = 2^32 + 2 wraps to 2", k2p32 + 2, 1, 1, 6},
    {"n = -(2^32) + 5.7 wraps to 6", 2, 1, 0, -k2p32 + 5.7},
};

class AwkwardModels : public ::testing::TestWithParam<SmallRow> {};

TEST_P(AwkwardModels, ComputeWithinTheHostArrays) {
  const SmallRow& row = GetParam();
  const guarded::Dims d = guarded::dims_of(row.k, row.p, row.q, row.n);
  ASSERT_EQ(guarded::predict(d).kind, Expect::kComputation);
  guarded::Host host(guarded::legal_lengths(d));
  host.arg[guarded::kK][0] = row.k;
  host.arg[guarded::kP][0] = row.p;
  host.arg[guarded::kQ][0] = row.q;
  host.arg[guarded::kN][0] = row.n;
  host.arg[guarded::kWantResid][0] = 1.0;
  host.arg[guarded::kScale][0] = 1.0;
  host.arg[guarded::kPsiTol][0] = 1e-10;
  host.arg[guarded::kIfault][0] = -7.0;
  // Sigma = I, Phi_1 = 0.5 I, Theta_1 = 0.4 I, every other block zero: a
  // stationary, invertible model, whatever its orders.
  const std::size_t k = d.k;
  for (std::size_t i = 0; i < k; ++i) {
    host.arg[guarded::kCov][i + i * k] = 1.0;
    if (d.p > 0) host.arg[guarded::kAr][i + i * k] = 0.5;
    if (d.q > 0) host.arg[guarded::kMa][i + i * k] = 0.4;
  }
  for (std::size_t i = 0; i < host.arg[guarded::kData].size(); ++i)
    host.arg[guarded::kData][i] = std::sin(1.0 + static_cast<double>(i));

  const int rc = host.call();
  EXPECT_EQ(host.verify(rc, {Expect::kComputation, 0}, d.k), "");
  EXPECT_EQ(host.ifault(), 0.0);
  EXPECT_TRUE(std::isfinite(host.arg[guarded::kLoglik][0]));
}

INSTANTIATE_TEST_SUITE_P(Table, AwkwardModels, ::testing::ValuesIn(kSmallRows),
                         [](const ::testing::TestParamInfo<SmallRow>& info) {
                           return "row" + std::to_string(info.index);
                         });

}  // namespace
