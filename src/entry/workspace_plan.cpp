// Entry and set-up: the workspace plan (sizes and section starts) and the
// dimension checks.  Everything is computed in checked 64-bit arithmetic: the
// products k^2 npsi, k^2 mpq^2 and nac^2 overflow 32 bits long before memory
// runs out, and a size must never wrap to a smaller block.
#include <climits>
#include <cstdint>

#include "internal/plan.hpp"

namespace dederir {
namespace {

// Accumulates checked products and sums; once an operation overflows, every
// later result is meaningless and `overflow` stays set.
struct Checked {
  bool overflow = false;
  std::int64_t mul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) { overflow = true; return 0; }
    return r;
  }
  std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) { overflow = true; return 0; }
    return r;
  }
};

}  // namespace

WorkspacePlan plan_workspace(int k, int p, int q, int n) noexcept {
  WorkspacePlan w;
  Checked c;
  const std::int64_t K = k, P = p, Q = q, N = n;

  w.mpq = P > Q ? P : Q;
  const std::int64_t k2 = c.mul(K, K);
  // k(k+1) is even, so the halving is exact.
  w.nac = P >= 1 ? c.add(c.mul(K, K + 1) / 2, c.mul(P - 1, k2)) : 1;
  const std::int64_t mk = c.mul(w.mpq, K);
  w.nvec = mk > w.nac ? mk : w.nac;
  w.npsi = N > Q ? N : Q;

  const std::int64_t mk2 = c.mul(mk, mk);
  const std::int64_t len[kSections] = {
      k2,                                  // ws1  L
      k2,                                  // ws2  L^-1
      k2,                                  // ws3  scratch
      w.nvec,                              // ws4  vector
      K,                                   // ws5  vector
      c.mul(w.nac, w.nac),                 // ws6  autocovariance system
      mk2,                                 // ws7  V, then M
      mk2,                                 // ws8
      mk2,                                 // ws9
      c.mul(c.mul(P + Q, K), mk),          // ws10 H, (p+q)k x mk
      c.mul(k2, w.npsi),                   // ws11 weight blocks
  };
  // The plan is also computed for invalid counts (before the dimension
  // checks), whose lengths may be negative: the running sum can then reach
  // INT64_MIN, so even the final subtraction is checked.
  std::int64_t next = 1;
  for (int s = 0; s < kSections; ++s) {
    w.start[s] = next;
    next = c.add(next, len[s]);
  }
  w.lwork = c.add(next, -1);
  w.liwork = w.nac;

  // The computation indexes these as ints.
  const std::int64_t int_max = INT_MAX;
  if (w.nac > int_max || mk > int_max || w.nvec > int_max) c.overflow = true;
  w.overflow = c.overflow;
  return w;
}

int dimension_fault(int k, int lda, int p, int q, int n) noexcept {
  if (k < 1) return kBadK;
  if (n < 1) return kBadN;
  if (p < 0) return kBadP;
  if (q < 0) return kBadQ;
  if (p == 0 && q == 0) return kNoModel;
  if (lda < k) return kBadLda;
  return kOk;
}

}  // namespace dederir
