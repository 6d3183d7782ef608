// maximize: a limited-memory quasi-Newton (L-BFGS) ascent of the profile
// log-likelihood in the search coordinates of layout.hpp, on its analytic
// gradient.
//
//   direction   d = H g from the two-loop recursion over the last kMemory
//               steps s and gradient changes y (kept only when s'y > 0, so H
//               stays positive definite), scaled by s'y / y'y; the gradient
//               itself after a reset;
//   step        backtracking from t = 1 (the first step at most 0.1 in every
//               coordinate) until the gain meets the Armijo condition
//               f(x + t d) >= f(x) + 1e-4 t g'd; an infeasible point (non-
//               stationary, non-invertible, a fault of the library) counts
//               as a failed trial and quarters t, so the search never leaves
//               the feasible region but may approach its edge;
//   stop        when the gain the direction promises, g'd, is below the
//               rounding of the loglik (1e-14 n k: it is a sum of n k terms of
//               order one) also along the gradient, or max_i |g_i| is 1e-3 of the gradient test's
//               bound; or when the line search fails from a fresh gradient
//               direction, or ten steps in a row gain less than tol n k; or
//               at the budget max_evals (gradient evaluations) or the time
//               limit.  Whatever stopped it, the result is converged exactly
//               when the gradient test max_i |g_i| <= grad_tol n k holds at
//               the reported point, else the reason in words.
#include "search.hpp"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>

namespace dederir {
namespace fit {

namespace {

constexpr int kMemory = 10;             // (s, y) pairs kept
constexpr double kArmijo = 1e-4;        // sufficient-gain constant
constexpr double kFirstStep = 0.1;      // largest coordinate change of a first step
constexpr int kTrials = 40;             // trial points of one line search
constexpr int kFlatSteps = 10;          // steps in a row below tol n k: stalled
constexpr double kDoneGain = 1e-10;     // predicted gain left at which a converged search stops
constexpr int kEdgeSteps = 20;          // steps at the edge judged together
constexpr double kEdgeGain = 1e-5;      // their least gain, times n k, to go on
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Vec = Eigen::VectorXd;

double max_abs(const std::vector<double>& g) {
  double m = 0.0;
  for (double v : g) m = std::max(m, std::fabs(v));
  return m;
}

}  // namespace

LocalResult maximize(Evaluator& ev, Monitor& mon, const Layout& lay, std::vector<double> x0,
                     const Options& opt) {
  const int nx = lay.n_search();
  const double nk = static_cast<double>(lay.n) * lay.k;
  const double gtol = opt.grad_tol * nk;
  const double rounding = 1e-14 * nk;
  LocalResult out;
  long used = 0;
  // The points of the search and its vectors are kept from one iteration
  // to the next: a step allocates nothing once each has its size.
  auto eval = [&](const Vec& x, Point& pt) {
    ev.profile(x.data(), true, pt);
    ++used;
    mon.note(pt.ok ? pt.loglik : kNaN);
  };
  Vec x = Eigen::Map<const Vec>(x0.data(), nx);
  Point cur, next;
  eval(x, cur);
  if (!cur.ok) {
    out.stop = Stop::infeasible;
    out.evaluations = used;
    return out;
  }
  auto finish = [&](Stop why) {
    out.x.assign(x.data(), x.data() + nx);
    out.best = cur;
    out.stop = max_abs(cur.gradient) <= gtol ? Stop::converged : why;
    out.evaluations = used;
    return out;
  };
  // The (s, y) pairs, newest last: memory[first + i mod kMemory], i < stored.
  std::vector<std::pair<Vec, Vec>> ring(kMemory);
  int first = 0, stored = 0;
  auto pair_at = [&](int i) -> std::pair<Vec, Vec>& { return ring[(first + i) % kMemory]; };
  std::vector<double> alpha(kMemory);
  Vec g, d, x_new, g_new, s_step, y;
  int flat = 0;
  int edge_steps = 0;      // steps in a row at the edge
  double edge_from = 0.0;  // the loglik kEdgeSteps steps ago
  bool fresh = true;  // the next direction is the gradient (no memory)
  for (;;) {
    g = Eigen::Map<const Vec>(cur.gradient.data(), nx);
    if (g.cwiseAbs().maxCoeff() <= 1e-3 * gtol) return finish(Stop::converged);
    if (mon.out_of_time()) return finish(Stop::time_limit);
    if (used >= opt.max_evals) return finish(Stop::max_evals);
    // Direction of ascent: d = H g (two-loop recursion).
    d = g;
    if (stored > 0) {
      for (int i = stored - 1; i >= 0; --i) {
        const auto& [s, yi] = pair_at(i);
        alpha[i] = s.dot(d) / yi.dot(s);
        d -= alpha[i] * yi;
      }
      const auto& [s_new, y_new] = pair_at(stored - 1);
      d *= s_new.dot(y_new) / y_new.dot(y_new);
      for (int i = 0; i < stored; ++i) {
        const auto& [s, yi] = pair_at(i);
        const double beta = yi.dot(d) / yi.dot(s);
        d += (alpha[i] - beta) * s;
      }
    }
    // (For a maximum, y = g_new - g_old has y's < 0 on a concave stretch; the
    // pairs are stored with their signs flipped, as for the minimization of
    // -loglik, so d above is an ascent direction when s'y > 0.)
    double slope = g.dot(d);
    if (!(slope > 0.0)) {
      stored = 0;
      d = g;
      slope = g.dot(g);
      fresh = true;
    }
    // Nothing left to gain above rounding (g'd is twice the gain a quadratic
    // model promises for the full step) by the quasi-Newton model; once more
    // along the gradient before giving up, since the model may be poor.
    // Done when the gradient test holds and the quasi-Newton model promises
    // less than kDoneGain more: further steps would move the loglik by less
    // than any comparison of maxima can see.
    if (!fresh && slope < 2.0 * kDoneGain && g.cwiseAbs().maxCoeff() <= gtol) return finish(Stop::converged);
    if (slope < rounding) {
      if (fresh) return finish(Stop::stalled);
      stored = 0;
      fresh = true;
      continue;
    }
    // At the edge of the region a direction pointing out of it gains only
    // steps too short to count: move along the edge instead (gradient
    // projection, Rosen 1960), d minus its component along the outward
    // normal, the gradient of the largest eigenvalue modulus.
    if (cur.edge_modulus() > kEdge) {
      const std::vector<double> nv = ev.modulus_gradient(x.data(), cur.edge_is_ar() ? Block::ar : Block::ma);
      const Vec normal = nv.empty() ? Vec::Zero(nx) : Vec(Eigen::Map<const Vec>(nv.data(), nx));
      const double dn = d.dot(normal), nn = normal.squaredNorm();
      if (normal.allFinite() && nn > 0.0 && dn > 0.0) {
        const Vec dp = d - (dn / nn) * normal;
        const double sp = g.dot(dp);
        if (sp > rounding) {
          d = dp;
          slope = sp;
        }
      }
    }
    double t = 1.0;
    if (fresh) t = std::min(1.0, kFirstStep / d.cwiseAbs().maxCoeff());
    // Backtracking line search.
    bool accepted = false;
    for (int trial = 0; trial < kTrials && used < opt.max_evals && !mon.out_of_time(); ++trial) {
      x_new = x + t * d;
      eval(x_new, next);
      if (next.ok && next.loglik >= cur.loglik + kArmijo * t * slope) {
        accepted = true;
        break;
      }
      if (!next.ok) {
        t *= 0.25;
        continue;
      }
      // Quadratic interpolation of the gain along d, kept within [0.1 t, 0.5 t].
      const double drop = cur.loglik + t * slope - next.loglik;
      const double t_q = drop > 0.0 ? 0.5 * slope * t * t / drop : 0.5 * t;
      t = std::min(std::max(t_q, 0.1 * t), 0.5 * t);
    }
    if (!accepted) {
      if (mon.out_of_time()) return finish(Stop::time_limit);
      if (used >= opt.max_evals) return finish(Stop::max_evals);
      if (fresh) return finish(Stop::stalled);
      stored = 0;  // retry along the gradient
      fresh = true;
      continue;
    }
    const double gain = next.loglik - cur.loglik;
    // Minimization convention: s = step, y = -(g_new - g_old).
    g_new = Eigen::Map<const Vec>(next.gradient.data(), nx);
    s_step = x_new - x;
    y = g - g_new;
    if (s_step.dot(y) > 1e-12 * s_step.norm() * y.norm()) {
      // The pair goes in the slot after the newest (the oldest's when all
      // kMemory are stored), its vectors exchanged with the slot's.
      if (stored == kMemory) first = (first + 1) % kMemory;
      else ++stored;
      std::pair<Vec, Vec>& slot = pair_at(stored - 1);
      slot.first.swap(s_step);
      slot.second.swap(y);
    }
    x = x_new;
    std::swap(cur, next);
    fresh = stored == 0;
    flat = gain <= opt.tol * nk ? flat + 1 : 0;
    if (flat >= kFlatSteps) return finish(Stop::stalled);
    // Along the edge a search may creep on for thousands of steps: it
    // stalls once kEdgeSteps steps in a row at the edge gained less than
    // kEdgeGain n k together (the point is reported at status boundary,
    // where no comparison needs more digits).
    if (cur.edge_modulus() > kEdge) {
      if (edge_steps++ % kEdgeSteps == 0) edge_from = cur.loglik;
      else if (edge_steps % kEdgeSteps == 0 && cur.loglik - edge_from < kEdgeGain * nk)
        return finish(Stop::stalled);
    } else {
      edge_steps = 0;
    }
  }
}

// The monitor.

Monitor::Monitor(const Options& options, int starts_total)
    : opt_(options), t_begin_(Clock::now()), starts_total_(starts_total) {}

double Monitor::seconds() const { return std::chrono::duration<double>(Clock::now() - t_begin_).count(); }

bool Monitor::out_of_time() const {
  if (timed_out_.load(std::memory_order_relaxed)) return true;
  if (opt_.cancel != nullptr && opt_.cancel->load(std::memory_order_relaxed)) return true;
  return opt_.max_seconds > 0.0 && seconds() > opt_.max_seconds;
}

// Called by every evaluation of every thread: atomics only, the lock is
// taken only when a progress report is due.
void Monitor::note(double loglik) {
  evaluations_.fetch_add(1, std::memory_order_relaxed);
  if (!std::isnan(loglik)) {
    double b = best_.load(std::memory_order_relaxed);
    while ((std::isnan(b) || loglik > b) && !best_.compare_exchange_weak(b, loglik, std::memory_order_relaxed)) {
    }
  }
  if (opt_.max_seconds > 0.0 && !timed_out_.load(std::memory_order_relaxed) && seconds() > opt_.max_seconds)
    timed_out_ = true;
  if (opt_.progress) tick();
}

void Monitor::tick() {
  const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t_begin_).count();
  if (now < next_report_ms_.load(std::memory_order_relaxed)) return;
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (lock.owns_lock() && now >= next_report_ms_.load()) report_locked();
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
  next_report_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t_begin_).count() + 500;
  if (!opt_.progress) return;
  Progress pr;
  pr.starts_done = starts_done_;
  pr.starts_total = starts_total_;
  pr.best_loglik = best_.load();
  pr.evaluations = evaluations_.load();
  pr.seconds = seconds();
  opt_.progress(pr);
}

}  // namespace fit
}  // namespace dederir
