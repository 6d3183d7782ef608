// Workspace plan and fault codes, shared by the entry and the likelihood.
//
// One call works in a single double workspace `work`, divided into eleven
// consecutive sections ws1..ws11, and an int workspace `iwork` holding the
// pivots of the autocovariance system.  All sizes are computed in checked
// 64-bit arithmetic; a plan whose sizes do not fit is marked `overflow`.
#ifndef DEDERIR_INTERNAL_PLAN_HPP
#define DEDERIR_INTERNAL_PLAN_HPP

#include <cstdint>

namespace dederir {

// Fault codes returned in ifault.
enum Fault : int {
  kOk = 0,
  kBadK = 1,             // k < 1
  kBadN = 2,             // n < 1
  kBadP = 3,             // p < 0
  kBadQ = 4,             // q < 0
  kNoModel = 5,          // p = 0 and q = 0
  kBadLda = 6,           // lda < k
  kShortWork = 7,        // lwork too small (or not representable)
  kShortIwork = 8,       // liwork < nac
  kCovFactor = 9,        // innovation covariance factorisation failed
  kAutocovSingular = 10, // autocovariance equations singular
  kPresampleFactor = 11, // pre-sample covariance factorisation failed
  kPsiDiverged = 12,     // psi-weight recursion diverged
  kCorrectionFactor = 13 // correction matrix factorisation failed
};

constexpr int kSections = 11;

struct WorkspacePlan {
  std::int64_t mpq = 0;   // max(p, q)
  std::int64_t nac = 0;   // number of autocovariance unknowns
  std::int64_t nvec = 0;  // length of ws4: max(k mpq, nac)
  std::int64_t npsi = 0;  // k x k blocks in ws11: max(n, q)
  std::int64_t start[kSections] = {};  // 1-based start of ws1..ws11
  std::int64_t lwork = 0;   // doubles required
  std::int64_t liwork = 0;  // ints required
  // Some size does not fit 64 bits, or a dimension that the computation
  // indexes as an int (nac, mpq*k) exceeds the int range.
  bool overflow = false;
};

// Sizes and section starts for dimensions k, p, q, n.  Meaningful only when
// the dimensions are valid and !overflow; never reads past its arguments.
WorkspacePlan plan_workspace(int k, int p, int q, int n) noexcept;

// The first of faults 1..6 that the dimensions raise, or 0.
int dimension_fault(int k, int lda, int p, int q, int n) noexcept;

}  // namespace dederir

#endif
