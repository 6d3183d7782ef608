// maximize: NLopt's BOBYQA on the profile log-likelihood in the search
// coordinates of layout.hpp, restarted from its result with a smaller trust
// region until a restart gains less than tol n k.  An infeasible point
// (non-stationary, non-invertible, or a fault of the library) gets the value
// -1e300: BOBYQA steps back from it and shrinks its trust region.
#include "search.hpp"

#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dederir {
namespace fit {

namespace {

constexpr double kInfeasible = 1e300;  // -loglik at an infeasible point (minimized)
constexpr double kCoefBound = 50.0;    // box of the other search coordinates
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Job {
  Evaluator* ev;
  Monitor* mon;
  const Layout* lay;
  LocalResult* out;
  long used = 0;
  nlopt_opt o = nullptr;
};

double objective(unsigned, const double* x, double*, void* data) {
  Job& j = *static_cast<Job*>(data);
  const Point pt = j.ev->profile(x);
  ++j.used;
  j.mon->note(pt.ok ? pt.loglik : kNaN);
  if (j.o && j.mon->out_of_time()) nlopt_force_stop(j.o);
  if (pt.ok && (!j.out->best.ok || pt.loglik > j.out->best.loglik)) {
    j.out->best = pt;
    j.out->x.assign(x, x + j.lay->n_search());
  }
  return pt.ok ? -pt.loglik : kInfeasible;
}

}  // namespace

LocalResult maximize(Evaluator& ev, Monitor& mon, const Layout& lay, std::vector<double> x0,
                     const Options& opt) {
  const unsigned nx = static_cast<unsigned>(lay.n_search());
  std::vector<double> lower(nx, -kCoefBound), upper(nx, kCoefBound);
  {
    unsigned at = 0;
    for (const Param& p : lay.params) {
      if (p.block == Block::cov && p.row == 1 && p.col == 1) continue;
      if (p.block == Block::cov && p.row == p.col) {
        lower[at] = kLogDiagLow;
        upper[at] = kLogDiagHigh;
      }
      ++at;
    }
  }
  for (unsigned i = 0; i < nx; ++i) x0[i] = std::min(std::max(x0[i], lower[i]), upper[i]);
  LocalResult out;
  Job job{&ev, &mon, &lay, &out};
  objective(nx, x0.data(), nullptr, &job);
  if (mon.out_of_time()) {
    out.stop = out.best.ok ? Stop::time_limit : Stop::infeasible;
    out.evaluations = job.used;
    return out;
  }
  if (nx == 0) {
    out.stop = out.best.ok ? Stop::converged : Stop::infeasible;
    out.evaluations = job.used;
    return out;
  }
  const double nk = static_cast<double>(lay.n) * lay.k;
  double step = 0.1;
  out.stop = Stop::stalled;
  for (int round = 0; round < 6 && job.used < opt.max_evals; ++round) {
    nlopt_opt o = nlopt_create(NLOPT_LN_BOBYQA, nx);
    job.o = o;
    nlopt_set_min_objective(o, objective, &job);
    nlopt_set_lower_bounds(o, lower.data());
    nlopt_set_upper_bounds(o, upper.data());
    // Tolerances on the loglik are multiples of n k, its natural size (a sum
    // of n k terms): |loglik| would tie the stopping point to the data's
    // units.  BOBYQA's own per-step test is 1e-2 of the restart test, so
    // that one short step on a flat stretch does not end a climbing run.
    nlopt_set_ftol_abs(o, 1e-2 * opt.tol * nk);
    nlopt_set_xtol_rel(o, 1e-10);
    nlopt_set_maxeval(o, static_cast<int>(std::max<long>(opt.max_evals - job.used, 2 * nx + 2)));
    std::vector<double> dx(nx);
    for (unsigned i = 0; i < nx; ++i) dx[i] = std::max(1e-6, std::min(step, 0.49 * (upper[i] - lower[i])));
    nlopt_set_initial_step(o, dx.data());
    const double f_old = out.best.ok ? out.best.loglik : kNaN;
    std::vector<double> x = out.best.ok ? out.x : x0;
    double fx = kInfeasible;
    const nlopt_result code = nlopt_optimize(o, x.data(), &fx);
    nlopt_destroy(o);
    job.o = nullptr;
    if (mon.out_of_time()) {
      out.stop = Stop::time_limit;
      break;
    }
    if (code == NLOPT_MAXEVAL_REACHED) {
      out.stop = Stop::max_evals;
      break;
    }
    if (code < 0 && code != NLOPT_ROUNDOFF_LIMITED) break;
    out.stop = Stop::converged;
    if (!std::isnan(f_old) && out.best.loglik - f_old <= opt.tol * nk) break;
    step = 0.01;
  }
  if (!out.best.ok) out.stop = Stop::infeasible;
  out.evaluations = job.used;
  return out;
}

// The monitor.

Monitor::Monitor(const Options& options, int starts_total)
    : opt_(options),
      t_begin_(Clock::now()),
      t_last_(t_begin_),
      starts_total_(starts_total),
      best_(std::numeric_limits<double>::quiet_NaN()) {}

double Monitor::seconds() const { return std::chrono::duration<double>(Clock::now() - t_begin_).count(); }

bool Monitor::out_of_time() const {
  if (timed_out_.load()) return true;
  return opt_.max_seconds > 0.0 && seconds() > opt_.max_seconds;
}

void Monitor::note(double loglik) {
  ++evaluations_;
  if (opt_.max_seconds > 0.0 && !timed_out_.load() && seconds() > opt_.max_seconds) timed_out_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!std::isnan(loglik) && !(loglik <= best_)) best_ = loglik;
  if (opt_.progress && Clock::now() - t_last_ > std::chrono::milliseconds(500)) report_locked();
}

void Monitor::tick() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (opt_.progress && Clock::now() - t_last_ > std::chrono::milliseconds(500)) report_locked();
}

void Monitor::start_done() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++starts_done_;
  report_locked();
}

void Monitor::add_starts(int more) {
  std::lock_guard<std::mutex> lock(mutex_);
  starts_total_ += more;
}

void Monitor::report() {
  std::lock_guard<std::mutex> lock(mutex_);
  report_locked();
}

void Monitor::report_locked() {
  t_last_ = Clock::now();
  if (!opt_.progress) return;
  Progress pr;
  pr.starts_done = starts_done_;
  pr.starts_total = starts_total_;
  pr.best_loglik = best_;
  pr.evaluations = evaluations_.load();
  pr.seconds = seconds();
  opt_.progress(pr);
}

}  // namespace fit
}  // namespace dederir
