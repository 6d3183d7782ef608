// select_orders.cpp: information criteria over a grid of orders, the fits
// run in parallel.
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include "dederir/thread_pool.hpp"
#include "dederir/toolkit.hpp"
#include "dederir/validate.hpp"
#include "search_deadline.hpp"

namespace dederir {
namespace toolkit {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The index of the candidate of smallest rank by field, -1 if none has the criterion.
template <class Field>
int best_of(const std::vector<Candidate>& cands, Field field, double close) {
  int best = -1;
  SelectionRank best_rank;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    const SelectionRank r = selection_rank(cands[i].*field, cands[i].identified, close);
    if (r.tier < 2 && (best < 0 || r < best_rank)) {
      best = static_cast<int>(i);
      best_rank = r;
    }
  }
  return best;
}

// Fit one candidate; a fit that throws (for example more parameters than
// observations) is a failed candidate with the message as its warning.
void fit_candidate(Candidate& c, const Matrix& data, const fit::Options& options) {
  try {
    c.fit = fit::fit_varma(data.data(), data.rows(), data.cols(), c.p, c.q, options);
  } catch (const ThreadStartError&) {
    throw;  // the call's failure, not the candidate's
  } catch (const fit::Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    c.fit = fit::Result();
    c.fit.k = data.rows();
    c.fit.p = c.p;
    c.fit.q = c.q;
    c.fit.n = data.cols();
    c.fit.status = fit::Status::failed;
    c.fit.status_text = fit::status_name(fit::Status::failed);
    c.fit.warnings.push_back(e.what());
  }
  const double n = data.cols(), m = c.fit.n_params;
  c.identified = identified(c.fit);
  if (!has_criteria(c.fit)) {
    c.aic = c.bic = c.hq = kNaN;
    return;
  }
  c.aic = -2.0 * c.fit.loglik + 2.0 * m;
  c.bic = -2.0 * c.fit.loglik + m * std::log(n);
  c.hq = -2.0 * c.fit.loglik + 2.0 * m * std::log(std::log(n));
}

}  // namespace

bool has_criteria(const fit::Result& fit) {
  return fit.status != fit::Status::failed && fit.status != fit::Status::degenerate && std::isfinite(fit.loglik);
}

bool identified(const fit::Result& fit) { return fit.status == fit::Status::converged; }

SelectionRank selection_rank(double criterion, bool identified, double close) {
  SelectionRank r;
  if (!std::isfinite(criterion)) return r;
  r.tier = identified || std::isfinite(close) ? 0 : 1;
  r.value = identified || !std::isfinite(close) ? criterion : criterion + close;
  return r;
}

Selection select_orders(const Matrix& data, int max_p, int max_q, const fit::Options& options,
                        int threads, double close) {
  if (data.rows() < 1 || data.cols() < 3) throw ShapeError("order selection needs at least three observations");
  require_count(max_p, "max_p", limits::order);
  require_count(max_q, "max_q", limits::order);
  require_count(threads, "threads", limits::threads);
  if (max_p + max_q < 1) throw ShapeError("the largest orders must not be negative and not both zero");
  if (!(close >= 0.0)) throw ShapeError("close must be a number >= 0 (infinity: never over an identified fit)");
  require_seconds(options.max_seconds, "max_seconds");
  for (double v : data.values())
    if (!std::isfinite(v)) throw ShapeError("the data hold a value that is not a finite number");

  Selection out;
  std::vector<Candidate> grid;
  for (int p = 0; p <= max_p; ++p)
    for (int q = 0; q <= max_q; ++q)
      if (p + q > 0) {
        Candidate c;
        c.p = p;
        c.q = q;
        grid.push_back(c);
      }
  out.grid_size = static_cast<int>(grid.size());

  fit::Options opt = options;
  opt.progress = nullptr;  // called from several threads otherwise
  const int count = out.grid_size;
  const int cores = available_threads();
  if (threads <= 0) threads = cores;
  threads = std::min(threads, count);
  // Each fit runs its starts on threads of its own: share the cores between
  // the fits running at once rather than start threads x cores threads (a
  // fit's result does not depend on its thread count).
  if (opt.threads == 0) opt.threads = std::max(1, cores / threads);

  // Each worker takes the next unfitted candidate; every fit is deterministic,
  // so the order in which they are taken does not matter.  options.max_seconds
  // bounds the whole selection: a candidate is started only before the limit,
  // with the time left as its fit's limit; one not started is left out.
  const detail::SearchDeadline deadline(options.max_seconds);
  std::vector<char> fitted(grid.size(), 0);
  ThreadPool pool(threads, options.cancel);  // a cancelled selection takes no further candidate
  pool.run(static_cast<std::size_t>(count), [&](std::size_t i) {
    if (deadline.passed()) return;
    fit::Options own = opt;
    own.max_seconds = deadline.fit_limit();
    fit_candidate(grid[i], data, own);
    fitted[i] = 1;
  });
  for (std::size_t i = 0; i < grid.size(); ++i)
    if (fitted[i]) out.candidates.push_back(std::move(grid[i]));
  out.complete = out.candidates.size() == grid.size();
  for (const Candidate& c : out.candidates)
    if (c.fit.status == fit::Status::time_limit) out.complete = false;  // only the selection's limit sets one

  out.best_aic = best_of(out.candidates, &Candidate::aic, close);
  out.best_bic = best_of(out.candidates, &Candidate::bic, close);
  out.best_hq = best_of(out.candidates, &Candidate::hq, close);
  return out;
}

}  // namespace toolkit
}  // namespace dederir
