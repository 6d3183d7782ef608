// A host of the export that watches everything the library does to its
// arguments.
//
// Each of the sixteen arguments lives in its own heap block, between two guard
// zones filled with a pattern.  Under AddressSanitizer the guard zones are
// also poisoned, so a read or write of one stops the program at the faulting
// instruction; in every build the pattern is checked after the call.  A
// snapshot taken before the call lets `verify` check which arguments changed
// against what the export is allowed to change for the outcome it reported:
//
//   dimension fault 1..6     only ifault
//   exception (error file)   nothing at all: the only exception the library
//                            raises is a workspace that cannot be allocated,
//                            which happens before any computation
//   faults 9..12             ifault, and cov's strict upper triangle, which
//                            must be the mirror of its lower triangle
//   fault 13                 the above and resid
//   success                  the above and loglik, sumsq, logdet
//
// The expected outcome is predicted here from the counts alone, with an
// arithmetic of its own (128-bit sizes, the closed form of the workspace
// length) rather than the library's plan, so that a slip in either shows.
#ifndef DEDERIR_TESTS_SUPPORT_GUARDED_HOST_HPP
#define DEDERIR_TESTS_SUPPORT_GUARDED_HOST_HPP

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dederir.h"

#include "sanitizers.hpp"
#ifdef DEDERIR_TEST_ASAN
#  include <sanitizer/asan_interface.h>
#endif

namespace guarded {

// Positions of the sixteen arguments of the export.
enum Arg : int {
  kK, kP, kQ, kN, kData, kAr, kMa, kCov, kWantResid, kResid, kScale, kPsiTol,
  kLoglik, kSumsq, kLogdet, kIfault, kNumArgs
};

inline const char* arg_name(int a) {
  static const char* const names[kNumArgs] = {
      "k", "p", "q", "n", "data", "ar", "ma", "cov", "want_resid", "resid",
      "scale", "psi_tol", "loglik", "sumsq", "logdet", "ifault"};
  return names[a];
}

// A double-coded count as the library sees it: truncation toward zero to 64
// bits, the low 32 bits as a signed int; NaN, infinities and |x| >= 2^63 give 0.
inline int count_as_int(double x) {
  if (std::isnan(x) || std::fabs(x) >= 9223372036854775808.0) return 0;
  const auto t = static_cast<std::int64_t>(x);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(t & 0xffffffffLL));
}

struct Dims {
  int k, p, q, n;
};

inline Dims dims_of(double k, double p, double q, double n) {
  return {count_as_int(k), count_as_int(p), count_as_int(q), count_as_int(n)};
}

// The first of faults 1..5 that the counts raise (6 cannot arise through the
// export, whose leading dimension is k), or 0.
inline int dimension_fault(const Dims& d) {
  if (d.k < 1) return 1;
  if (d.n < 1) return 2;
  if (d.p < 0) return 3;
  if (d.q < 0) return 4;
  if (d.p == 0 && d.q == 0) return 5;
  return 0;
}

// Workspace of valid dimensions.  The library indexes nac, mpq k and nvec as
// ints and allocates lwork doubles; a size outside those ranges, or one that
// no allocator can represent, must end the call on the error path before any
// allocation is attempted.
struct Workspace {
  bool refused;     // the library must throw before allocating
  __int128 lwork;   // doubles; meaningful only when !refused
};

inline Workspace workspace_of(const Dims& d) {
  using I = __int128;
  const I k = d.k, p = d.p, q = d.q, n = d.n;
  const I int_max = std::numeric_limits<int>::max();
  const I mpq = p > q ? p : q;
  const I nac = p >= 1 ? k * (k + 1) / 2 + (p - 1) * k * k : 1;
  const I mk = mpq * k;
  const I nvec = mk > nac ? mk : nac;
  if (nac > int_max || mk > int_max || nvec > int_max) return {true, 0};
  // With nac, mk <= 2^31 every term below stays far inside 128 bits.
  const I npsi = n > q ? n : q;
  const I lwork = nac * nac + nvec + k * (k * (mpq * (p + q + 3 * mpq) + npsi + 3) + 1);
  const I int64_max = std::numeric_limits<std::int64_t>::max();
  const I max_doubles = static_cast<I>(std::numeric_limits<std::size_t>::max() / sizeof(double));
  return {lwork > int64_max || lwork > max_doubles, lwork};
}

enum class Expect { kDimensionFault, kErrorFile, kComputation };

struct Expectation {
  Expect kind;
  int fault;  // for kDimensionFault
};

inline Expectation predict(const Dims& d) {
  if (const int f = dimension_fault(d)) return {Expect::kDimensionFault, f};
  if (workspace_of(d).refused) return {Expect::kErrorFile, 0};
  return {Expect::kComputation, 0};
}

// Lengths the export may legally read or write for valid dimensions d
// (k n for data and resid, k^2 p, k^2 q, k^2, one for each scalar).
inline std::array<std::size_t, kNumArgs> legal_lengths(const Dims& d) {
  const std::size_t k = d.k > 0 ? d.k : 0, p = d.p > 0 ? d.p : 0, q = d.q > 0 ? d.q : 0,
                    n = d.n > 0 ? d.n : 0;
  std::array<std::size_t, kNumArgs> len;
  len.fill(1);
  len[kData] = len[kResid] = k * n;
  len[kAr] = k * k * p;
  len[kMa] = k * k * q;
  len[kCov] = k * k;
  return len;
}

// One argument in its own block: [guard | len doubles | guard].
class GuardedArray {
 public:
  static constexpr std::size_t kGuard = 16;

  explicit GuardedArray(std::size_t len = 0) { resize(len); }
  GuardedArray(const GuardedArray&) = delete;
  GuardedArray& operator=(const GuardedArray&) = delete;
  ~GuardedArray() { unpoison(); }

  void resize(std::size_t len) {
    unpoison();
    len_ = len;
    store_.assign(len + 2 * kGuard, 0.0);
    for (std::size_t i = 0; i < kGuard; ++i) {
      std::memcpy(&store_[i], &kPattern, sizeof kPattern);
      std::memcpy(&store_[kGuard + len + i], &kPattern, sizeof kPattern);
    }
  }
  std::size_t size() const { return len_; }
  double* data() { return store_.data() + kGuard; }
  const double* data() const { return store_.data() + kGuard; }
  double& operator[](std::size_t i) { return data()[i]; }
  double operator[](std::size_t i) const { return data()[i]; }

  // Poisons the guard zones (under AddressSanitizer) for the duration of a call.
  void poison() {
#ifdef DEDERIR_TEST_ASAN
    ASAN_POISON_MEMORY_REGION(store_.data(), kGuard * sizeof(double));
    ASAN_POISON_MEMORY_REGION(store_.data() + kGuard + len_, kGuard * sizeof(double));
#endif
  }
  void unpoison() {
#ifdef DEDERIR_TEST_ASAN
    if (!store_.empty()) ASAN_UNPOISON_MEMORY_REGION(store_.data(), store_.size() * sizeof(double));
#endif
  }

  // Offset (from the start of the array, negative before it) of the first
  // guard double that lost its pattern, or 0 when both zones are intact.
  long damaged_guard() const {
    for (std::size_t i = 0; i < kGuard; ++i)
      if (std::memcmp(&store_[i], &kPattern, sizeof kPattern) != 0)
        return static_cast<long>(i) - static_cast<long>(kGuard);
    for (std::size_t i = 0; i < kGuard; ++i)
      if (std::memcmp(&store_[kGuard + len_ + i], &kPattern, sizeof kPattern) != 0)
        return static_cast<long>(len_ + i);
    return 0;
  }

 private:
  // A signalling-NaN bit pattern that no arithmetic result can produce.
  static constexpr std::uint64_t kPattern = 0x7ff4dead5eedbeefULL;
  std::vector<double> store_;
  std::size_t len_ = 0;
};

constexpr const char* kErrorFile = "dederir.err";
constexpr const char* kErrorText = "error in dederir";

// The sixteen arguments, a snapshot of their contents and the checks.
class Host {
 public:
  explicit Host(const std::array<std::size_t, kNumArgs>& len) {
    for (int a = 0; a < kNumArgs; ++a) arg[a].resize(len[a]);
  }

  GuardedArray arg[kNumArgs];

  // Calls the export in the current directory, after removing any error file
  // an earlier call left.  Returns the export's return value.
  int call() {
    std::remove(kErrorFile);
    for (int a = 0; a < kNumArgs; ++a) {
      before_[a].assign(arg[a].data(), arg[a].data() + arg[a].size());
      arg[a].poison();
    }
    const int rc = dederirdll(
        arg[kK].data(), arg[kP].data(), arg[kQ].data(), arg[kN].data(), arg[kData].data(),
        arg[kAr].data(), arg[kMa].data(), arg[kCov].data(), arg[kWantResid].data(),
        arg[kResid].data(), arg[kScale].data(), arg[kPsiTol].data(), arg[kLoglik].data(),
        arg[kSumsq].data(), arg[kLogdet].data(), arg[kIfault].data());
    for (int a = 0; a < kNumArgs; ++a) arg[a].unpoison();
    error_file_ = read_error_file(&error_text_);
    return rc;
  }

  bool error_file() const { return error_file_; }
  double ifault() const { return arg[kIfault][0]; }

  // Empty when the call did only what the export may do for the predicted
  // outcome; otherwise a description of the first violation found.
  std::string verify(int rc, const Expectation& expect, int k) const {
    if (rc != 0) return "export returned " + std::to_string(rc);
    for (int a = 0; a < kNumArgs; ++a)
      if (const long off = arg[a].damaged_guard())
        return std::string("write outside ") + arg_name(a) + " at offset " + std::to_string(off);

    if (error_file_) {
      if (error_text_ != kErrorText) return "error file holds \"" + error_text_ + "\"";
      if (expect.kind != Expect::kErrorFile) return "unexpected error file";
      return changed_except({}, "on the error path");
    }
    if (expect.kind == Expect::kErrorFile) return "no error file for an unallocatable workspace";

    const double f = ifault();
    if (!(f >= 0.0 && f <= 13.0 && f == std::floor(f)))
      return "ifault " + std::to_string(f) + " is not a fault code";
    const int code = static_cast<int>(f);
    if (expect.kind == Expect::kDimensionFault) {
      if (code != expect.fault)
        return "fault " + std::to_string(code) + ", expected " + std::to_string(expect.fault);
      return changed_except({kIfault}, "on a dimension fault");
    }
    if (code != 0 && code < 9)
      return "fault " + std::to_string(code) + " for valid dimensions";
    if (std::string m = cov_mirrored(k); !m.empty()) return m;
    if (code == 0) return changed_except({kIfault, kCov, kResid, kLoglik, kSumsq, kLogdet}, "");
    if (code == 13) return changed_except({kIfault, kCov, kResid}, "on fault 13");
    return changed_except({kIfault, kCov}, "on fault " + std::to_string(code));
  }

 private:
  std::vector<double> before_[kNumArgs];
  bool error_file_ = false;
  std::string error_text_;

  static bool read_error_file(std::string* text) {
    struct stat st;
    if (stat(kErrorFile, &st) != 0) return false;
    text->clear();
    if (std::FILE* f = std::fopen(kErrorFile, "rb")) {
      char buf[64];
      std::size_t got;
      while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, got);
      std::fclose(f);
    }
    std::remove(kErrorFile);
    return true;
  }

  bool same(int a) const {
    return arg[a].size() == 0 ||
           std::memcmp(before_[a].data(), arg[a].data(), arg[a].size() * sizeof(double)) == 0;
  }

  // Every argument outside `allowed` must be bit for bit as before; cov, when
  // allowed, is checked separately by cov_mirrored.
  std::string changed_except(std::initializer_list<int> allowed, const std::string& when) const {
    for (int a = 0; a < kNumArgs; ++a) {
      bool ok = false;
      for (int b : allowed) ok = ok || a == b;
      if (!ok && !same(a)) return std::string(arg_name(a)) + " changed " + when;
    }
    return {};
  }

  // cov: diagonal and lower triangle as before, strict upper triangle their
  // mirror, bit for bit.
  std::string cov_mirrored(int k) const {
    const double* now = arg[kCov].data();
    const double* was = before_[kCov].data();
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < k; ++i) {
        const double expect = i >= j ? was[i + j * k] : was[j + i * k];
        if (std::memcmp(&now[i + j * k], &expect, sizeof expect) != 0)
          return "cov(" + std::to_string(i + 1) + "," + std::to_string(j + 1) +
                 ") is not the mirror of the lower triangle";
      }
    return {};
  }
};

}  // namespace guarded

#endif
