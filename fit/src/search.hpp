// Local maximization of the profile log-likelihood from one start, and the
// state that the starts running in parallel share: the best loglik so far,
// the count of evaluations, the clock and the progress callback.
#ifndef DEDERIR_FIT_SEARCH_HPP
#define DEDERIR_FIT_SEARCH_HPP

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <vector>

#include "dederir/fit.hpp"
#include "evaluator.hpp"

namespace dederir {
namespace fit {

using Clock = std::chrono::steady_clock;

// Shared by every thread of one fit.  Thread-safe.
class Monitor {
 public:
  Monitor(const Options& options, int starts_total);
  double seconds() const;
  bool out_of_time() const;  // the --max-seconds limit has passed
  // Record an evaluation's loglik (NaN if infeasible); reports progress at
  // most twice a second.
  void note(double loglik);
  void tick();  // progress during work that evaluates nothing (the start's regressions)
  void start_done();
  void add_starts(int more);
  void report();  // call the progress callback now
  long evaluations() const { return evaluations_.load(); }

 private:
  void report_locked();
  const Options& opt_;
  Clock::time_point t_begin_;
  std::atomic<long> evaluations_{0};
  std::atomic<bool> timed_out_{false};
  std::atomic<double> best_{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<long long> next_report_ms_{0};  // when the next progress report is due
  mutable std::mutex mutex_;                  // serializes the reports and the start counts
  int starts_done_ = 0, starts_total_ = 0;
};

// How a local search ended.
enum class Stop {
  converged,   // the gradient test holds at the reported point
  max_evals,   // the evaluation budget ran out
  stalled,     // no further progress, yet the gradient test fails
  time_limit,  // the fit's time limit passed
  infeasible,  // no feasible point at all
};

struct LocalResult {
  std::vector<double> x;  // search coordinates of the best point
  Point best;             // the evaluation there
  Stop stop = Stop::infeasible;
  long evaluations = 0;
};

// From the search point x0, maximize the profile log-likelihood with at most
// max_evals evaluations.  The result's loglik is at least that at x0 (when
// x0 is feasible), and every point it reports was evaluated.
LocalResult maximize(Evaluator& ev, Monitor& mon, const Layout& lay, std::vector<double> x0,
                     const Options& opt);

}  // namespace fit
}  // namespace dederir

#endif
