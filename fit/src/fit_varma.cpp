// fit_varma: maximum-likelihood fit of a VARMA(p, q) without mean term.
//
//   1. Hannan-Rissanen start (start.hpp); if the library cannot evaluate the
//      likelihood there, the coefficients are shrunk toward zero until it can.
//   2. Starts: the Hannan-Rissanen point and perturbations of it (uniform, of
//      0.3 in the optimizer's coordinates, halved until feasible).
//   3. From each start, NLopt's BOBYQA maximizes the exact loglik over the
//      optimizer coordinates of model.hpp, then restarts from its result with
//      a smaller trust region until a restart gains less than tol n k.
//      A point where the library reports a fault gets the value -1e300: BOBYQA
//      steps back from it and shrinks its trust region.
//   4. The best start is reported with the count of starts that reached it,
//      the information criteria and the standard errors.
#include <nlopt.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>

#include "dederir/fit.hpp"
#include "model.hpp"
#include "standard_errors.hpp"
#include "start.hpp"

namespace dederir {
namespace fit {

namespace {

constexpr double kInfeasible = 1e300;  // -loglik at a fault (minimized)
constexpr double kLogDiagLow = -14.0;  // bounds of log(L(j,j) / unit_j)
constexpr double kLogDiagHigh = 7.0;
constexpr double kCoefBound = 50.0;    // bound of the scaled coefficients and L(i,j)
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Clock = std::chrono::steady_clock;

struct Search {
  const Layout* lay;
  Likelihood* lik;
  const Options* opt;
  Clock::time_point t_begin, t_last_report;
  int starts_done = 0, starts_total = 0;
  double best = kNaN;  // best loglik seen over the whole fit

  double seconds() const { return std::chrono::duration<double>(Clock::now() - t_begin).count(); }
  void report() {
    if (!opt->progress) return;
    Progress pr;
    pr.starts_done = starts_done;
    pr.starts_total = starts_total;
    pr.best_loglik = best;
    pr.evaluations = lik->calls();
    pr.seconds = seconds();
    t_last_report = Clock::now();
    opt->progress(pr);
  }
  double loglik(const double* x) {
    const double ll = (*lik)(lay->from_internal(x));
    if (!std::isnan(ll) && !(ll <= best)) best = ll;
    if (opt->progress && Clock::now() - t_last_report > std::chrono::milliseconds(500)) report();
    return ll;
  }
};

double objective(unsigned, const double* x, double*, void* data) {
  const double ll = static_cast<Search*>(data)->loglik(x);
  return std::isnan(ll) ? kInfeasible : -ll;
}

struct LocalResult {
  std::vector<double> x;
  double loglik = kNaN;
  nlopt_result code = NLOPT_FAILURE;
  long evaluations = 0;
};

// One local maximization from x0 with at most max_evals evaluations.
LocalResult local_maximize(Search& s, std::vector<double> x0, int max_evals) {
  const Layout& lay = *s.lay;
  const unsigned nx = static_cast<unsigned>(x0.size());
  std::vector<double> lower(nx, -kCoefBound), upper(nx, kCoefBound);
  {
    int at = lay.n_coef();
    for (int j = 1; j <= lay.k; ++j) {
      lower[at] = kLogDiagLow;
      upper[at] = kLogDiagHigh;
      at += lay.k - j + 1;
    }
  }
  for (unsigned i = 0; i < nx; ++i) x0[i] = std::min(std::max(x0[i], lower[i]), upper[i]);
  LocalResult out;
  out.x = x0;
  double f = -s.loglik(x0.data());
  long used = 1;
  if (std::isnan(f)) f = kInfeasible;
  out.loglik = f < kInfeasible ? -f : kNaN;
  double step = 0.1;
  for (int round = 0; round < 6 && used < max_evals; ++round) {
    nlopt_opt o = nlopt_create(NLOPT_LN_BOBYQA, nx);
    nlopt_set_min_objective(o, objective, &s);
    nlopt_set_lower_bounds(o, lower.data());
    nlopt_set_upper_bounds(o, upper.data());
    // Tolerances on the loglik are multiples of n k, its natural size (a sum
    // of n k terms): |loglik| would tie the stopping point to the data's
    // units, which shift the loglik by n sum_r ln(unit_r).  BOBYQA's own
    // per-step test is 1e-2 of the restart test, so that one short step on a
    // flat stretch does not end a run that is still climbing.
    nlopt_set_ftol_abs(o, 1e-2 * s.opt->tol * lay.n * lay.k);
    nlopt_set_xtol_rel(o, 1e-10);
    nlopt_set_maxeval(o, static_cast<int>(std::max<long>(max_evals - used, 2 * nx + 2)));
    // The initial trust region must fit inside the bounds.
    std::vector<double> dx(nx);
    for (unsigned i = 0; i < nx; ++i)
      dx[i] = std::max(1e-6, std::min(step, 0.49 * (upper[i] - lower[i])));
    nlopt_set_initial_step(o, dx.data());
    std::vector<double> x = out.x;
    double fx = kInfeasible;
    const long before = s.lik->calls();
    const nlopt_result code = nlopt_optimize(o, x.data(), &fx);
    nlopt_destroy(o);
    used += s.lik->calls() - before;
    const double f_old = out.loglik;
    if (fx < kInfeasible && (std::isnan(f_old) || -fx > f_old)) {
      out.x = x;
      out.loglik = -fx;
    }
    out.code = code;
    if (code < 0 && code != NLOPT_ROUNDOFF_LIMITED) break;
    if (code == NLOPT_MAXEVAL_REACHED) break;
    // Stop when the restart gained less than tol n k.
    if (!std::isnan(f_old) && out.loglik - f_old <= s.opt->tol * lay.n * lay.k) break;
    step = 0.01;
  }
  out.evaluations = used;
  return out;
}

}  // namespace

std::string parameter_name(char kind, int lag, int row, int col) {
  std::ostringstream os;
  if (kind == 'a') os << "Phi" << lag;
  else if (kind == 'm') os << "Theta" << lag;
  else os << "Sigma";
  os << '(' << row << ',' << col << ')';
  return os.str();
}

const char* status_name(Status status) {
  switch (status) {
    case Status::converged: return "converged";
    case Status::max_evals: return "max_evals";
    case Status::degenerate: return "degenerate";
    case Status::boundary: return "boundary";
    case Status::failed: return "failed";
  }
  return "failed";
}

Result fit_varma(const double* data, int k, int n, int p, int q, const Options& options) {
  if (k < 1) throw std::invalid_argument("k must be at least 1");
  if (n < 1) throw std::invalid_argument("n must be at least 1");
  if (p < 0 || q < 0) throw std::invalid_argument("orders p and q must be non-negative");
  if (p == 0 && q == 0) throw std::invalid_argument("p and q are both zero: nothing to fit");
  if (data == nullptr) throw std::invalid_argument("no data");
  const std::size_t kk = static_cast<std::size_t>(k) * k;
  if (!options.ar_free.empty() && options.ar_free.size() != kk * p)
    throw std::invalid_argument("the AR mask must have k x kp entries");
  if (!options.ma_free.empty() && options.ma_free.size() != kk * q)
    throw std::invalid_argument("the MA mask must have k x kq entries");
  for (std::size_t i = 0; i < static_cast<std::size_t>(k) * n; ++i)
    if (!std::isfinite(data[i])) throw std::invalid_argument("the data contain a non-finite value");
  if (options.starts < 1) throw std::invalid_argument("at least one start is needed");

  Layout lay;
  lay.k = k;
  lay.p = p;
  lay.q = q;
  lay.n = n;
  lay.ar_free.assign(kk * p, 1);
  lay.ma_free.assign(kk * q, 1);
  for (std::size_t i = 0; i < options.ar_free.size(); ++i) lay.ar_free[i] = options.ar_free[i] != 0;
  for (std::size_t i = 0; i < options.ma_free.size(); ++i) lay.ma_free[i] = options.ma_free[i] != 0;
  for (int v : lay.ar_free) lay.n_ar += v;
  for (int v : lay.ma_free) lay.n_ma += v;
  // Mean squares of the series about zero (the model has no mean); their
  // mean is the scale handed to the library, and unit_r^2 = ms_r / scale.
  std::vector<double> ms(k);
  double ms_sum = 0.0;
  for (int r = 0; r < k; ++r) {
    double s = 0.0;
    for (int t = 0; t < n; ++t) s += data[r + static_cast<std::size_t>(t) * k] * data[r + static_cast<std::size_t>(t) * k];
    ms[r] = s / n;
    ms_sum += ms[r];
  }
  lay.scale = ms_sum / k;
  if (!(lay.scale > 0.0) || !std::isfinite(lay.scale)) lay.scale = 1.0;
  lay.unit.assign(k, 1.0);
  for (int r = 0; r < k; ++r) {
    const double u = std::sqrt(ms[r] / lay.scale);
    if (u > 0.0 && std::isfinite(u)) lay.unit[r] = u;
  }

  Likelihood lik(lay, data, options.psi_tol);
  Search search;
  search.lay = &lay;
  search.lik = &lik;
  search.opt = &options;
  search.t_begin = search.t_last_report = Clock::now();
  search.starts_total = options.starts;

  Result res;
  res.k = k;
  res.p = p;
  res.q = q;
  res.n = n;
  res.n_params = lay.n_total();
  res.scale = lay.scale;

  // 1. Hannan-Rissanen start, shrunk until feasible.
  Coefs start = hannan_rissanen(lay, data);
  std::vector<double> x0 = lay.to_internal(start);
  double ll0 = x0.empty() ? kNaN : search.loglik(x0.data());
  for (int shrink = 0; shrink < 40 && std::isnan(ll0) && !x0.empty(); ++shrink) {
    for (int i = 0; i < lay.n_coef(); ++i) x0[i] *= 0.7;
    ll0 = search.loglik(x0.data());
  }
  if (std::isnan(ll0)) {
    // Last resort: small diagonal coefficients (exact zeros can be singular
    // for a univariate model), Sigma from the data's mean squares (unit_r^2
    // is the mean square of series r over scale).  Each
    // series gets 1 - (0.1/p)(z + ... + z^p) as AR and 1 + (0.1/q)(z + ... + z^q)
    // as MA polynomial.  Their coefficients sum to 0.1 in absolute value, so
    // both have every root outside the unit circle whatever the order; and
    // the signs differ, so for p = q they share no root.  Equal AR and MA
    // polynomials (the same sign on both) cancel, and the library then finds
    // no pre-sample part (fault 11) even on data where every other model works.
    Coefs c;
    c.ar.assign(kk * p, 0.0);
    c.ma.assign(kk * q, 0.0);
    c.cov.assign(kk, 0.0);
    for (int r = 0; r < k; ++r) {
      for (int i = 0; i < p; ++i) {
        const std::size_t at = r + static_cast<std::size_t>(i * k + r) * k;
        if (lay.ar_free[at]) c.ar[at] = 0.1 / p;
      }
      for (int j = 0; j < q; ++j) {
        const std::size_t at = r + static_cast<std::size_t>(j * k + r) * k;
        if (lay.ma_free[at]) c.ma[at] = -0.1 / q;
      }
      c.cov[r * (k + 1)] = lay.unit[r] * lay.unit[r];
    }
    x0 = lay.to_internal(c);
    ll0 = x0.empty() ? kNaN : search.loglik(x0.data());
  }
  res.start_loglik = ll0;
  // No feasible point: NaN estimates and the reason.
  auto failed = [&](const char* why) {
    res.status = Status::failed;
    res.status_text = why;
    res.loglik = res.aic = res.bic = kNaN;
    res.ar.assign(kk * p, kNaN);
    res.ma.assign(kk * q, kNaN);
    res.cov.assign(kk, kNaN);
    res.cov_scaled = res.cov;
    res.ar_se = res.ar;
    res.ma_se = res.ma;
    res.cov_se = res.cov;
    res.evaluations = lik.calls();
    res.seconds = search.seconds();
    return res;
  };
  if (std::isnan(ll0)) return failed("failed: no starting point where the likelihood can be evaluated");

  // 2-3. Local maximizations from the starts.
  std::mt19937 gen(options.seed);
  auto uniform = [&gen]() { return (static_cast<double>(gen()) + 0.5) / 4294967296.0 * 2.0 - 1.0; };
  std::vector<LocalResult> runs;
  for (int s = 0; s < options.starts; ++s) {
    std::vector<double> xs = x0;
    if (s > 0) {
      std::vector<double> delta(x0.size());
      for (double& d : delta) d = 0.3 * uniform();
      for (int halve = 0; halve < 12; ++halve) {
        for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = x0[i] + delta[i];
        if (!std::isnan(search.loglik(xs.data()))) break;
        for (double& d : delta) d *= 0.5;
      }
    }
    runs.push_back(local_maximize(search, xs, options.max_evals));
    search.starts_done = s + 1;
    search.report();
  }

  // 4. The best start and how many reached it.
  int best = -1;
  for (int s = 0; s < options.starts; ++s)
    if (!std::isnan(runs[s].loglik) && (best < 0 || runs[s].loglik > runs[best].loglik)) best = s;
  // A start is clamped into the optimizer's bounds, and the clamped point
  // can lie where the likelihood is undefined, with nothing feasible nearby.
  if (best < 0) return failed("failed: no start reached a point where the likelihood can be evaluated");
  const LocalResult& b = runs[best];
  const double same = std::max(1e-6 * n * k, 1e-4);
  res.starts = options.starts;
  for (const LocalResult& r : runs)
    if (!std::isnan(r.loglik) && b.loglik - r.loglik <= same) ++res.starts_at_best;
  const Coefs est = lay.from_internal(b.x.data());
  res.ar = est.ar;
  res.ma = est.ma;
  // The library saw est.cov = Sigma / scale; Sigma is reported in the data's units.
  res.cov_scaled = est.cov;
  res.cov.resize(kk);
  for (std::size_t i = 0; i < kk; ++i) res.cov[i] = lay.scale * est.cov[i];
  res.loglik = b.loglik;
  res.aic = -2.0 * b.loglik + 2.0 * res.n_params;
  res.bic = -2.0 * b.loglik + std::log(static_cast<double>(n)) * res.n_params;

  std::vector<int> at_bound;
  {
    int at = lay.n_coef();
    for (int j = 1; j <= k; ++j) {
      if (b.x[at] <= kLogDiagLow + 1e-3) at_bound.push_back(j);
      at += k - j + 1;
    }
  }
  // The edge of the feasible region: a coefficient step of 1e-6 (in the
  // optimizer's units) reaches a point where the library reports a fault.
  std::vector<int> at_edge;
  {
    std::vector<double> x = b.x;
    for (int i = 0; i < lay.n_coef(); ++i) {
      for (double d : {1e-6, -1e-6}) {
        x[i] = b.x[i] + d;
        if (std::isnan(search.loglik(x.data()))) {
          at_edge.push_back(i);
          break;
        }
      }
      x[i] = b.x[i];
    }
  }
  std::ostringstream st;
  if (!at_bound.empty()) {
    res.status = Status::degenerate;
    st << "degenerate: the innovation variance of series";
    for (int j : at_bound) st << ' ' << j;
    st << " reached its lower bound (the likelihood grows without bound, as for constant data)";
  } else if (!at_edge.empty()) {
    res.status = Status::boundary;
    const std::vector<std::string> names = lay.reported_names();
    st << "boundary: the best point lies at the edge of the stationary and invertible region"
          " (a step in " << names[at_edge.front()] << " leaves it); the likelihood may grow"
          " toward a model outside it";
  } else if (b.code == NLOPT_MAXEVAL_REACHED) {
    res.status = Status::max_evals;
    st << "not converged: the best start used all " << options.max_evals << " evaluations";
  } else if (b.code < 0 && b.code != NLOPT_ROUNDOFF_LIMITED) {
    res.status = Status::failed;
    st << "failed: the optimizer stopped with code " << static_cast<int>(b.code);
  } else {
    res.status = Status::converged;
    st << "converged";
  }
  st << "; " << res.starts_at_best << " of " << res.starts << " starts reached the best loglik";
  res.status_text = st.str();

  // Standard errors in the reported coordinates; 0 for fixed entries.
  res.ar_se.assign(kk * p, 0.0);
  res.ma_se.assign(kk * q, 0.0);
  res.cov_se.assign(kk, kNaN);
  if (options.standard_errors && res.status != Status::degenerate &&
      res.status != Status::boundary) {
    const StandardErrors se = standard_errors(lay, lik, est, b.loglik);
    const Coefs sec = lay.from_reported(se.se.data());
    for (std::size_t i = 0; i < kk * p; ++i)
      if (lay.ar_free[i]) res.ar_se[i] = sec.ar[i];
    for (std::size_t i = 0; i < kk * q; ++i)
      if (lay.ma_free[i]) res.ma_se[i] = sec.ma[i];
    // Standard errors of Sigma / scale, times scale.
    res.cov_se.resize(kk);
    for (std::size_t i = 0; i < kk; ++i) res.cov_se[i] = lay.scale * sec.cov[i];
    res.warnings = se.warnings;
  } else {
    for (std::size_t i = 0; i < kk * p; ++i)
      if (lay.ar_free[i]) res.ar_se[i] = kNaN;
    for (std::size_t i = 0; i < kk * q; ++i)
      if (lay.ma_free[i]) res.ma_se[i] = kNaN;
    if (options.standard_errors) res.warnings.push_back(std::string("no standard errors: the fit ended at status ") +
                             status_name(res.status));
  }
  res.evaluations = lik.calls();
  res.seconds = search.seconds();
  return res;
}

}  // namespace fit
}  // namespace dederir
