// echelon.cpp: the echelon form of a VARMA given its Kronecker indices, its
// exact maximum-likelihood fit, and the search over the indices.
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include "dederir/inference.hpp"
#include "dederir/thread_pool.hpp"
#include "dederir/validate.hpp"

namespace dederir {
namespace toolkit {

namespace {

// Turns Kronecker indices into masks of free VARMA coefficients, fits the model they describe, and
// searches the index vectors for the lowest AIC and BIC. echelon_form checks the indices and
// builds the masks, which fit_echelon hands to fit_varma with both orders equal to the largest
// index. kronecker_search lists its candidates first, runs fit_echelon on them through a thread
// pool, and picks the winners in a serial pass afterwards.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string indices_text(const std::vector<int>& kronecker) {
  std::string s = "(";
  for (std::size_t i = 0; i < kronecker.size(); ++i) s += (i ? ", " : "") + std::to_string(kronecker[i]);
  return s + ")";
}

// Every non-decreasing vector of k indices in 0..max_index but the zero one,
// in lexicographic order.
void non_decreasing(int k, int max_index, std::vector<int>& now, std::vector<std::vector<int>>& out) {
  if (static_cast<int>(now.size()) == k) {
    // The entries never decrease, so the last is the largest and testing it alone drops the zero
    // vector. With k = 2 and max_index = 1 the output is (0, 1), (1, 1).
    if (now.back() > 0) out.push_back(now);
    return;
  }
  for (int v = now.empty() ? 0 : now.back(); v <= max_index; ++v) {
    now.push_back(v);
    non_decreasing(k, max_index, now, out);
    now.pop_back();
  }
}

}  // namespace

EchelonForm echelon_form(const std::vector<int>& kronecker) {
  const int k = static_cast<int>(kronecker.size());
  if (k < 1) throw ShapeError("the echelon form needs one Kronecker index per series");
  for (int i = 0; i < k; ++i) {
    if (kronecker[i] < 0) throw ShapeError("Kronecker indices must not be negative, got " + indices_text(kronecker));
    if (i > 0 && kronecker[i] < kronecker[i - 1])
      throw ShapeError("Kronecker indices " + indices_text(kronecker) +
                       " decrease: the echelon form then has a Phi_0 with free entries, which is not "
                       "estimated (the indices belong to the order of the series: a reordering is another "
                       "parametrisation, whose indices need not be these reordered)");
  }
  EchelonForm e;
  e.kronecker = kronecker;
  // All-zero indices pass the checks above and give p = 0 with empty masks; fit_echelon refuses
  // that case.
  e.p = *std::max_element(kronecker.begin(), kronecker.end());
  const std::size_t kk = static_cast<std::size_t>(k) * k;
  e.ar_free.assign(kk * e.p, 0);
  e.ma_free.assign(kk * e.p, 0);
  // Entry (i, j) of lag l in a k x (k p) side-by-side mask: i + ((l - 1) k + j) k.
  auto at = [k](int i, int j, int l) { return i + (static_cast<std::size_t>(l - 1) * k + j) * k; };
  for (int i = 0; i < k; ++i) {
    const int pi = kronecker[i];
    for (int j = 0; j < k; ++j) {
      // Phi(i, j): lags 1..p_i on the diagonal, p_i - p_ij + 1 .. p_i off it.
      const int pij = i == j ? pi : i > j ? std::min(pi + 1, kronecker[j]) : std::min(pi, kronecker[j]);
      // As the indices do not decrease, pij is kronecker[j] below the diagonal and pi above it.
      // For (1, 2), row 0 is free at lag 1 in both columns, while row 1 is free at lags 1 and 2 on
      // the diagonal but only at lag 2 in column 0. That makes 5 AR entries, and with 2 + 4 MA
      // entries 11 free coefficients.
      for (int l = std::max(1, pi - pij + 1); l <= pi; ++l) e.ar_free[at(i, j, l)] = 1;
      // Theta(i, j): lags 1..p_i.
      for (int l = 1; l <= pi; ++l) e.ma_free[at(i, j, l)] = 1;
    }
  }
  for (int v : e.ar_free) e.free_coefficients += v;
  for (int v : e.ma_free) e.free_coefficients += v;
  return e;
}

fit::Result fit_echelon(const Matrix& data, const std::vector<int>& kronecker, const fit::Options& options) {
  if (static_cast<int>(kronecker.size()) != data.rows())
    throw ShapeError(std::to_string(kronecker.size()) + " Kronecker indices for " + std::to_string(data.rows()) +
                     " series");
  const EchelonForm e = echelon_form(kronecker);
  if (e.p == 0) throw ShapeError("Kronecker indices all zero: white noise, nothing to fit");
  fit::Options o = options;
  // Masks already set in the caller's options are overridden here, in the copy; the other options
  // pass through.
  o.ar_free = e.ar_free;
  o.ma_free = e.ma_free;
  return fit::fit_varma(data.data(), data.rows(), data.cols(), e.p, e.p, o);
}

KroneckerSearch kronecker_search(const Matrix& data, int max_index, const fit::Options& options, int threads) {
  require_count(max_index, "max_index", limits::kronecker_index);
  require_count(threads, "threads", limits::threads);
  const int k = data.rows();
  std::vector<std::vector<int>> sets;
  std::vector<int> now;
  non_decreasing(k, max_index, now, sets);
  KroneckerSearch out;
  // Sized before the run so that each task writes only its own slot, which needs no lock and keeps
  // the candidates in the order of sets.
  out.candidates.resize(sets.size());
  fit::Options o = options;
  o.threads = 1;  // the candidates are the parallelism
  o.progress = nullptr;
  ThreadPool pool(threads);
  const double n = data.cols();
  pool.run(sets.size(), [&](std::size_t c) {
    KroneckerCandidate& cand = out.candidates[c];
    cand.kronecker = sets[c];
    try {
      cand.fit = fit_echelon(data, sets[c], o);
    } catch (const ThreadStartError&) {
      // A thread that cannot start says nothing about this candidate, so it is not recorded as a
      // failed fit.
      throw;
    } catch (const std::exception& e) {
      cand.fit = fit::Result();
      cand.fit.status = fit::Status::failed;
      cand.fit.warnings.push_back(e.what());
    }
    const bool ok = cand.fit.status != fit::Status::failed && std::isfinite(cand.fit.loglik);
    const double m = cand.fit.n_params;
    // With loglik = -100, m = 5 and n = 100, AIC is 210 and BIC about 223.
    cand.aic = ok ? -2.0 * cand.fit.loglik + 2.0 * m : kNaN;
    cand.bic = ok ? -2.0 * cand.fit.loglik + m * std::log(n) : kNaN;
  });
  // The best by each criterion among the converged fits.
  for (std::size_t c = 0; c < out.candidates.size(); ++c) {
    const KroneckerCandidate& cand = out.candidates[c];
    if (cand.fit.status != fit::Status::converged) continue;
    // The strict comparison leaves a tie with the earlier, lexicographically smaller index vector.
    if (out.best_aic < 0 || cand.aic < out.candidates[out.best_aic].aic) out.best_aic = static_cast<int>(c);
    if (out.best_bic < 0 || cand.bic < out.candidates[out.best_bic].bic) out.best_bic = static_cast<int>(c);
  }
  return out;
}

}  // namespace toolkit
}  // namespace dederir
