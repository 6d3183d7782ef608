// The fuzzer's input format: bytes -> the sixteen arguments of the export.
//
// Bytes are consumed in order; past the end every byte reads as 0.
//
//   counts      k, p, q, n, want_resid: two bytes each, (mode, v)
//                 mode % 16 == 8     raw: v is ignored and the next eight bytes
//                                    are the count's bit pattern (little end
//                                    first), so any double can arrive
//                 otherwise, by mode % 8:
//                 0..4               small integer lo + v % span
//                                    (k -1..6, p and q -1..4, n -1..64, want -1..2)
//                 5                  the same integer plus 0.4, 0.9, -0.4 or -0.9
//                 6                  NaN, +-inf, -0, +-1e300, 1e-300, DBL_MAX
//                 7                  a huge or wrapping count (kHugeCounts)
//   scalars     scale, psi_tol, then the initial loglik, sumsq, logdet, ifault
//   arrays      cov (k^2), ar (k^2 p), ma (k^2 q), data (k n), resid (k n)
//
// Every value is one byte s: s < 16 picks kSpecialValues[s], otherwise the
// ordinary number (s - 136) / 64, a multiple of 1/64 in [-1.875, 1.86].
//
// Counts that are valid but outside the small range (too large for a host
// to supply the arrays, since the library would legally read k n doubles of
// data, or, from raw counts, merely too slow to compute within the timeout,
// such as q = 416) are folded back into the small range, unless their
// workspace is one the library must refuse; so every huge count ends in a
// dimension fault, the error file, or a small model.
#ifndef DEDERIR_FUZZ_FUZZ_CASE_HPP
#define DEDERIR_FUZZ_FUZZ_CASE_HPP

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/guarded_host.hpp"

namespace fuzzcase {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr double kSpecialValues[16] = {
    0.0, 1.0, -1.0, kNaN, kInf, -kInf, 1e-300, -1e-300,
    1e300, -1e300, -0.0, 4.9406564584124654e-324, DBL_MAX, 0.5, -0.5, 2.0};

constexpr double kSpecialCounts[8] = {kNaN, kInf, -kInf, -0.0, 1e300, -1e300, 1e-300, DBL_MAX};

constexpr double kHugeCounts[20] = {
    2147483647.0,          // 2^31 - 1
    2147483648.0,          // 2^31: wraps to -2^31
    -2147483648.0,         // -2^31
    -2147483649.0,         // wraps to 2^31 - 1
    4294967299.0,          // 2^32 + 3: wraps to 3
    4294967295.0,          // 2^32 - 1: wraps to -1
    8589934594.0,          // 2^33 + 2: wraps to 2
    1099511627776.0,       // 2^40: wraps to 0
    -1099511627776.0,
    4611686018427387904.0, // 2^62
    9223372036854775808.0, // 2^63: converts to 0
    -9223372036854775808.0,
    9223372036854774784.0, // largest double below 2^63: wraps to 0
    65536.0,               // k^2 = 2^32
    46341.0,               // k^2 just above 2^31
    1e18,
    4294967298.5,          // wraps to 2
    1073741824.0,          // 2^30
    100000.0,
    2147483647.5};

struct CountRange {
  int lo, span;
};
constexpr CountRange kRangeK{-1, 8}, kRangeP{-1, 6}, kRangeQ{-1, 6}, kRangeN{-1, 66},
    kRangeWant{-1, 4};
constexpr double kFractions[4] = {0.4, 0.9, -0.4, -0.9};

class Reader {
 public:
  Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  std::uint8_t byte() { return pos_ < n_ ? p_[pos_++] : 0; }

  double value() {
    const int s = byte();
    return s < 16 ? kSpecialValues[s] : (s - 136) / 64.0;
  }

  double count(CountRange r) {
    const int raw_mode = byte() % 16, v = byte();
    if (raw_mode == 8) return raw_double();
    const int mode = raw_mode % 8;
    if (mode <= 4) return r.lo + v % r.span;
    if (mode == 5) return (r.lo + (v / 4) % r.span) + kFractions[v % 4];
    if (mode == 6) return kSpecialCounts[v % 8];
    return kHugeCounts[v % 20];
  }

 private:
  double raw_double() {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(byte()) << (8 * i);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
  }

  const std::uint8_t* p_;
  std::size_t n_, pos_ = 0;
};

// Sizes a host can hold: larger valid models are folded back.
constexpr std::int64_t kMaxHostDoubles = 1 << 16;
constexpr std::int64_t kMaxWorkspace = 1 << 20;

inline bool host_can_supply(const guarded::Dims& d) {
  const auto len = guarded::legal_lengths(d);
  std::int64_t total = 0;
  for (std::size_t l : len) total += static_cast<std::int64_t>(l);
  return total <= kMaxHostDoubles && guarded::workspace_of(d).lwork <= kMaxWorkspace;
}

// The range of the small-count modes: k 1..6, p and q 0..4, n 1..64.
inline bool in_small_range(const guarded::Dims& d) {
  return d.k <= 6 && d.p <= 4 && d.q <= 4 && d.n <= 64;
}

struct Counts {
  double k, p, q, n, want;
};

// Folds the counts of a valid but oversized model into k 1..6, p and q 0..4,
// n 1..64, leaving the others as they were.
inline void fold_oversized(Counts& c, guarded::Dims& d) {
  const auto small = [](int v, int cap, int base) { return v > cap ? base + v % cap : v; };
  const guarded::Dims f{small(d.k, 6, 1), small(d.p, 4, 0), small(d.q, 4, 0), small(d.n, 64, 1)};
  if (f.k != d.k) c.k = f.k;
  if (f.p != d.p) c.p = f.p;
  if (f.q != d.q) c.q = f.q;
  if (f.n != d.n) c.n = f.n;
  d = f;
}

struct Result {
  std::string violation;  // empty when every check passed
  bool error_file;
  double ifault;
  guarded::Dims dims;
};

// Decodes one input, calls the export in the current directory and checks
// the call.
inline Result run(const std::uint8_t* bytes, std::size_t size) {
  using namespace guarded;
  Reader in(bytes, size);
  Counts c{in.count(kRangeK), in.count(kRangeP), in.count(kRangeQ), in.count(kRangeN),
           in.count(kRangeWant)};
  Dims d = dims_of(c.k, c.p, c.q, c.n);
  Expectation expect = predict(d);
  if (expect.kind == Expect::kComputation && (!host_can_supply(d) || !in_small_range(d))) {
    fold_oversized(c, d);
    expect = predict(d);
  }

  // Invalid or refused dimensions: the library must touch no array, so the
  // host offers small ones (clamped to the fuzzing range) to catch a stray
  // access at the guard zones.
  Dims shape = d;
  if (expect.kind != Expect::kComputation) {
    const auto clamp = [](int v, int cap) { return v < 0 ? 0 : v > cap ? cap : v; };
    shape = {clamp(d.k, 6), clamp(d.p, 4), clamp(d.q, 4), clamp(d.n, 64)};
  }
  Host host(legal_lengths(shape));
  host.arg[kK][0] = c.k;
  host.arg[kP][0] = c.p;
  host.arg[kQ][0] = c.q;
  host.arg[kN][0] = c.n;
  host.arg[kWantResid][0] = c.want;
  for (int a : {kScale, kPsiTol, kLoglik, kSumsq, kLogdet, kIfault}) host.arg[a][0] = in.value();
  for (int a : {kCov, kAr, kMa, kData, kResid})
    for (std::size_t i = 0; i < host.arg[a].size(); ++i) host.arg[a][i] = in.value();

  const int rc = host.call();
  return {host.verify(rc, expect, shape.k), host.error_file(), host.ifault(), d};
}

// Inverse of Reader, for writing seeds by hand.
class Writer {
 public:
  std::vector<std::uint8_t> bytes;

  void small_count(int v, CountRange r) {
    bytes.push_back(0);
    bytes.push_back(static_cast<std::uint8_t>(v - r.lo));
  }
  void fractional_count(int v, int fraction_index, CountRange r) {
    bytes.push_back(5);
    bytes.push_back(static_cast<std::uint8_t>((v - r.lo) * 4 + fraction_index));
  }
  void huge_count(int index) {
    bytes.push_back(7);
    bytes.push_back(static_cast<std::uint8_t>(index));
  }
  void raw_count(double x) {
    bytes.push_back(8);
    bytes.push_back(0);
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof x);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  // x must be a special value or a multiple of 1/64 in the ordinary range.
  bool value(double x) {
    for (int s = 0; s < 16; ++s)
      if (std::memcmp(&x, &kSpecialValues[s], sizeof x) == 0 ||
          (std::isnan(x) && std::isnan(kSpecialValues[s]))) {
        bytes.push_back(static_cast<std::uint8_t>(s));
        return true;
      }
    const double s = 136.0 + 64.0 * x;
    if (s < 16.0 || s > 255.0 || s != std::floor(s)) return false;
    bytes.push_back(static_cast<std::uint8_t>(s));
    return true;
  }
};

}  // namespace fuzzcase

#endif
