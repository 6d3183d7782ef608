// search_deadline.hpp: the wall-time limit of a search made of many fits
// (the order selection of select_orders, the automatic choices of
// auto_arima and auto_varma).  One clock, started with the search.  A candidate's fit is
// started only while the limit has not passed, and with the time left as its
// own max_seconds, so that a fit started late cannot run a whole limit of its
// own: the search ends within about one evaluation per thread after the
// limit (the fits test their limit after every evaluation).
#ifndef DEDERIR_TOOLKIT_SEARCH_DEADLINE_HPP
#define DEDERIR_TOOLKIT_SEARCH_DEADLINE_HPP

#include <algorithm>
#include <chrono>

namespace dederir {
namespace toolkit {
namespace detail {

class SearchDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // max_seconds [in] the limit of the whole search, checked by the caller
  //                  (require_seconds); 0: none
  explicit SearchDeadline(double max_seconds) : limit_(max_seconds), begin_(Clock::now()) {}

  // Seconds since the search began.
  double seconds() const { return std::chrono::duration<double>(Clock::now() - begin_).count(); }

  // Whether a limit was set and has passed: start no further candidate.
  bool passed() const { return limit_ > 0.0 && seconds() >= limit_; }

  // The max_seconds of a fit that starts now, whose own limit is own (0:
  // none): own without a search limit, else the smaller of own and the time
  // left, at least 1 ms (a fit's 0 would mean no limit).
  double fit_limit(double own = 0.0) const {
    if (!(limit_ > 0.0)) return own;
    const double left = std::max(1e-3, limit_ - seconds());
    return own > 0.0 ? std::min(own, left) : left;
  }

 private:
  double limit_;
  Clock::time_point begin_;
};

}  // namespace detail
}  // namespace toolkit
}  // namespace dederir

#endif  // DEDERIR_TOOLKIT_SEARCH_DEADLINE_HPP
