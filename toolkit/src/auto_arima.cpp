// auto_arima.cpp: the automatic choice of an ARIMA model for one series, in
// phases (Hyndman and Khandakar 2008, J. Stat. Software 27(3), section 3.2):
//
//   differencing  D by the seasonal strength at the period, then d by KPSS
//                 on the seasonally differenced series (unit_root.cpp);
//   search        the stepwise search over (p, q)(P, Q) and the constant, or
//                 the full grid, each candidate an exact maximum-likelihood
//                 fit of the differenced series (the constant is its mean:
//                 the series' mean when d + D = 0, the drift when d + D = 1);
//   choice        the lowest criterion, candidates that are not identified
//                 ranked by their criterion plus a margin;
//   final fit     the chosen model fitted again with the caller's options
//                 (all starts, standard errors).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>

#include <boost/math/distributions/normal.hpp>

#include "dederir/auto.hpp"
#include "dederir/inference.hpp"
#include "dederir/thread_pool.hpp"
#include "dederir/toolkit.hpp"
#include "dederir/validate.hpp"
#include "criteria.hpp"
#include "search_deadline.hpp"

namespace dederir {
namespace toolkit {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
using Clock = std::chrono::steady_clock;

struct Order {
  int p = 0, q = 0, P = 0, Q = 0;
  bool constant = false;
  bool operator<(const Order& o) const {
    return std::tie(p, q, P, Q, constant) < std::tie(o.p, o.q, o.P, o.Q, o.constant);
  }
};

std::string arima_name(int p, int d, int q, int P, int D, int Q, int period, bool constant) {
  std::ostringstream s;
  s << "ARIMA(" << p << "," << d << "," << q << ")";
  if (period > 1 && P + D + Q > 0) s << "(" << P << "," << D << "," << Q << ")[" << period << "]";
  if (constant) s << (d + D == 0 ? " with non-zero mean" : " with drift");
  return s.str();
}

void check_options(const std::vector<double>& x, const AutoOptions& o) {
  auto nonneg = [](int v, const char* name) {
    if (v < 0) throw ShapeError(std::string(name) + " must not be negative, got " + std::to_string(v));
  };
  nonneg(o.max_p, "max_p");
  nonneg(o.max_q, "max_q");
  nonneg(o.max_P, "max_P");
  nonneg(o.max_Q, "max_Q");
  nonneg(o.max_order, "max_order");
  nonneg(o.max_d, "max_d");
  nonneg(o.max_D, "max_D");
  nonneg(o.start_p, "start_p");
  nonneg(o.start_q, "start_q");
  nonneg(o.start_P, "start_P");
  nonneg(o.start_Q, "start_Q");
  if (o.period < 1) throw ShapeError("period must be at least 1, got " + std::to_string(o.period));
  if (o.criterion != "aicc" && o.criterion != "bic" && o.criterion != "aic")
    throw ShapeError("criterion must be aicc, bic or aic, got '" + o.criterion + "'");
  if (o.d < -1) throw ShapeError("d must be -1 (chosen by the test) or at least 0, got " + std::to_string(o.d));
  if (o.D < -1) throw ShapeError("D must be -1 (chosen by the test) or at least 0, got " + std::to_string(o.D));
  if (o.D > 0 && o.period < 2) throw ShapeError("D > 0 needs a period of at least 2");
  if (!(o.close >= 0.0)) throw ShapeError("close must be a number >= 0 (infinity: never over an identified fit)");
  require_seconds(o.max_seconds, "max_seconds");
  if (o.max_models < 1) throw ShapeError("max_models must be at least 1, got " + std::to_string(o.max_models));
  if (x.size() < 3) throw ShapeError("the series needs at least 3 observations, got " + std::to_string(x.size()));
  for (std::size_t t = 0; t < x.size(); ++t)
    if (!std::isfinite(x[t]))
      throw ShapeError("observation " + std::to_string(t + 1) + " of the series is not a finite number");
}

// white_noise_fit: the maximum of the likelihood of y_t = mu + a_t (or
// y_t = a_t), a_t ~ N(0, sigma^2), in closed form (the fitter needs p + q >= 1):
//   mu = mean(y),  sigma^2 = (1/N) sum (y_t - mu)^2,
//   loglik = -(N/2) (1.8378771 + ln sigma^2 + 1)
// with the library's ln 2 pi; standard errors sigma / sqrt(N) and
// sigma^2 sqrt(2 / N) from the information.  The fit's scale is sigma^2
// and its cov_scaled 1, so that the pair gives sigma^2 as the fitter's do.
fit::Result white_noise_fit(const std::vector<double>& y, bool mean) {
  const double n = static_cast<double>(y.size());
  double mu = 0.0;
  if (mean) {
    for (double v : y) mu += v;
    mu /= n;
  }
  double ss = 0.0;
  for (double v : y) ss += (v - mu) * (v - mu);
  const double s2 = ss / n;
  fit::Result r;
  r.k = 1;
  r.n = static_cast<int>(y.size());
  r.has_mean = mean;
  r.mean = {mu};
  r.mean_se = {mean ? std::sqrt(s2 / n) : 0.0};
  r.cov = {s2};
  r.cov_se = {s2 * std::sqrt(2.0 / n)};
  r.cov_scaled = {1.0};
  r.scale = s2;
  r.n_params = 1 + (mean ? 1 : 0);
  if (!(s2 > 0.0)) {
    r.status = fit::Status::degenerate;
    r.status_text = "degenerate: the series is constant";
    r.loglik = kNaN;
    return r;
  }
  r.loglik = -0.5 * n * (1.8378771 + std::log(s2) + 1.0);
  r.start_loglik = r.loglik;
  r.aic = -2.0 * r.loglik + 2.0 * r.n_params;
  r.bic = -2.0 * r.loglik + r.n_params * std::log(n);
  r.gradient_norm = 0.0;
  r.status = fit::Status::converged;
  r.status_text = "converged (closed form)";
  // The parameter table: mu (if estimated) and sigma2, both free.
  r.names = fit::series_names({}, 1);
  if (mean)
    r.params.push_back({fit::parameter_name(fit::Block::mean, 0, 1, 1, r.names), fit::Block::mean, 0, 1, 1, mu,
                        r.mean_se[0], false});
  r.params.push_back({fit::parameter_name(fit::Block::cov, 0, 1, 1, r.names), fit::Block::cov, 0, 1, 1, s2,
                      r.cov_se[0], false});
  for (const fit::Parameter& prm : r.params) r.vcov_names.push_back(prm.name);
  r.model = fit::model_of(r);
  const std::size_t m = r.vcov_names.size();
  r.vcov.assign(m * m, 0.0);
  if (mean) r.vcov[0] = r.mean_se[0] * r.mean_se[0];
  r.vcov[m * m - 1] = r.cov_se[0] * r.cov_se[0];
  return r;
}

// x differenced by diff.
std::vector<double> difference_series(const std::vector<double>& x, const Differencing& diff) {
  Matrix row(1, static_cast<int>(x.size()));
  std::copy(x.begin(), x.end(), row.data());
  const Matrix out = difference(row, diff);
  return std::vector<double>(out.data(), out.data() + out.cols());
}

// fit_order: the fit of ARIMA(p, d, q)(P, D, Q)[s] (with the constant: a
// mean when d + D = 0, a drift when d + D = 1) to x by the fitter, whose
// likelihood is that of the differenced series y; white noise (all four
// orders 0, which the fitter refuses) in closed form on y.
fit::Result fit_order(const std::vector<double>& x, const std::vector<double>& y, int p, int q, int P, int Q,
                      bool constant, const Differencing& diff, int period, fit::Options options) {
  if (p + q + P + Q == 0) {
    fit::Result r = white_noise_fit(y, constant);
    r.n_used = r.n;
    r.n = static_cast<int>(x.size());
    r.d = diff.d;
    r.seasonal.D = diff.D;
    r.seasonal.period = diff.period;
    return r;
  }
  options.d = diff.d;
  options.seasonal.P = P;
  options.seasonal.D = diff.D;
  options.seasonal.Q = Q;
  options.seasonal.period = P + Q + diff.D > 0 ? period : 0;
  options.mean = constant;
  options.drift = constant && diff.d + diff.D > 0;
  return fit::fit_varma(x.data(), 1, static_cast<int>(x.size()), p, q, options);
}

Order order_of(const AutoCandidate& c) {
  Order r;
  r.p = c.p;
  r.q = c.q;
  r.P = c.P;
  r.Q = c.Q;
  r.constant = c.constant;
  return r;
}

// warm_start: start values of order r from the estimates of the candidate
// it neighbours: the coefficients both orders have at their values, those
// only r has at zero (a model that nests the other starts at its maximum, so
// its own maximum is at least as high), sigma2 as estimated.  The fit runs
// this start beside its Hannan-Rissanen one.
// Seasonal entries are named by their lag in time units (ar.S.L12).
fit::NamedValues warm_start(const fit::Result& from, const Order& r, int period) {
  fit::NamedValues out;
  if (from.status == fit::Status::failed || !std::isfinite(from.loglik)) return out;
  const std::vector<std::string> names = fit::series_names({}, 1);
  auto value = [&](fit::Block block, int lag) {
    for (const fit::Parameter& prm : from.params)
      if (prm.block == block && prm.lag == lag) return prm.estimate;
    return 0.0;
  };
  auto add = [&](fit::Block block, int count) {
    const int unit = block == fit::Block::sar || block == fit::Block::sma ? period : 1;
    for (int lag = 1; lag <= count; ++lag)
      out.push_back({fit::parameter_name(block, lag * unit, 1, 1, names), value(block, lag)});
  };
  add(fit::Block::ar, r.p);
  add(fit::Block::ma, r.q);
  add(fit::Block::sar, r.P);
  add(fit::Block::sma, r.Q);
  if (r.constant && from.has_mean && !from.mean.empty())
    out.push_back({fit::parameter_name(fit::Block::mean, 0, 1, 1, names), from.mean[0]});
  if (!from.cov.empty()) out.push_back({fit::parameter_name(fit::Block::cov, 0, 1, 1, names), from.cov[0]});
  return out;
}

// The search over the orders of one differenced series: fits each order at
// most once and keeps the candidates in the order they were fitted.
class Search {
 public:
  Search(const std::vector<double>& x, const std::vector<double>& y, const AutoOptions& o, int d, int D, AutoResult& out)
      : x_(x), y_(y), o_(o), d_(d), D_(D), out_(out), deadline_(o.max_seconds), pool_(o.threads) {
    seasonal_ = o.period > 1;
    constant_allowed_ = (d + D == 0 && o.allow_mean) || (d + D == 1 && o.allow_drift);
    one_ = o.fit;
    one_.quick = o.stepwise;  // the grid's candidates get the full start policy
    one_.standard_errors = false;
    one_.progress = nullptr;
    one_.threads = 1;  // the candidates are the parallelism
  }

  bool constant_allowed() const { return constant_allowed_; }
  // The largest seasonal orders searched.
  int max_P() const { return o_.max_P; }
  int max_Q() const { return o_.max_Q; }
  bool seasonal() const { return seasonal_; }

  // Whether the order lies within the limits (and the constant is allowed).
  bool admissible(const Order& r) const {
    if (r.p < 0 || r.q < 0 || r.P < 0 || r.Q < 0) return false;
    if (r.p > o_.max_p || r.q > o_.max_q || r.P > max_P() || r.Q > max_Q()) return false;
    if (!seasonal_ && (r.P > 0 || r.Q > 0)) return false;
    if (r.constant && !constant_allowed_) return false;
    return true;
  }

  // Whether the search must stop: the time limit or the count of models.
  bool exhausted() {
    if (deadline_.passed()) {
      stop_ = "time limit";
      return true;
    }
    if (static_cast<int>(out_.candidates.size()) >= o_.max_models && o_.stepwise) {
      stop_ = "max_models";
      return true;
    }
    return false;
  }

  // fit_all: the candidates of the orders rs not fitted before (and
  // admissible), fitted at once over the pool's threads, then recorded in
  // the order of rs; stops short when the search is exhausted.  Each fit
  // writes only its own slot and the recording is in the order of rs, so the
  // result does not depend on the number of threads (unless the time limit
  // passes within the batch: a candidate is then started only before it,
  // with the time left as its fit's limit, and one not started is left out).
  void fit_all(const std::vector<Order>& rs, int from = -1) {
    std::vector<Order> todo;
    for (const Order& r : rs) {
      if (!admissible(r) || index_.count(r) || std::find_if(todo.begin(), todo.end(), [&](const Order& t) {
            return !(t < r) && !(r < t);
          }) != todo.end())
        continue;
      todo.push_back(r);
    }
    // A short time limit still gives a model: the stepwise search's start
    // models always run, and so does the grid's first model (white noise,
    // in closed form); the rest of the grid only before the limit.
    if (todo.empty() || (!out_.candidates.empty() && exhausted())) return;
    if (o_.stepwise) {
      const std::size_t room = static_cast<std::size_t>(o_.max_models) - out_.candidates.size();
      if (todo.size() > room) todo.resize(room);
    }
    std::vector<AutoCandidate> cands(todo.size());
    std::vector<fit::Result> fits(todo.size());
    std::vector<char> fitted(todo.size(), 0);
    const std::size_t always = out_.candidates.empty() ? (o_.stepwise ? todo.size() : 1) : 0;
    const fit::Result* warm = from >= 0 ? &fits_[from] : nullptr;
    pool_.run(todo.size(), [&](std::size_t j) {
      if (j >= always && deadline_.passed()) return;
      fit_one(todo[j], warm, deadline_.fit_limit(one_.max_seconds), cands[j], fits[j]);
      fitted[j] = 1;
    });
    for (std::size_t j = 0; j < todo.size(); ++j) {
      if (!fitted[j]) {
        stop_ = "time limit";
        continue;
      }
      out_.candidates.push_back(cands[j]);
      fits_.push_back(std::move(fits[j]));
      const int i = static_cast<int>(out_.candidates.size()) - 1;
      index_[todo[j]] = i;
      if (rank(i).tier < 2 && (best_ < 0 || rank(i) < rank(best_))) best_ = i;
      if (o_.progress) {
        AutoProgress pr;
        pr.candidates_done = i + 1;
        pr.best_criterion = best_ >= 0 ? criterion(best_) : kNaN;
        pr.seconds = seconds();
        pr.last = arima_name(todo[j].p, d_, todo[j].q, todo[j].P, D_, todo[j].Q, o_.period, todo[j].constant);
        o_.progress(pr);
      }
    }
  }

  // verify: candidate i fitted again with the full start policy (the
  // nested orders, points of the region), from its screening maximum too,
  // which the new fit replaces when it reaches at least as high a
  // likelihood; then the best candidate is found again, since the new fit
  // may end at the boundary (not identified) or higher.  Screening fits
  // (quick) start only from the Hannan-Rissanen point and the neighbouring
  // candidate's maximum: on a seasonal model they can end at an interior
  // local maximum below an edge point that the nested orders reach (an
  // ARIMA(2,0,2)(1,1,1)[4] of woolyrnq), and a search that moved to such a
  // model would follow a path the full fits do not take.  So every model
  // the stepwise search moves to, and the one it chooses, is verified.
  void verify(int i) {
    if (verified_.count(i)) return;
    verified_.insert(i);
    if (deadline_.passed()) {
      stop_ = "time limit";
      return;
    }
    const Order r = order_of(out_.candidates[i]);
    if (r.p + r.q + r.P + r.Q == 0) return;  // white noise: closed form
    fit::Options opt = one_;
    opt.quick = false;
    opt.starts = 1;
    opt.max_seconds = deadline_.fit_limit(one_.max_seconds);
    opt.start = warm_start(fits_[i], r, o_.period);
    AutoCandidate c = out_.candidates[i];
    std::string why;  // a refit that fails leaves the screening fit standing
    const fit::Result res = detail::fit_candidate(
        [&] { return fit_order(x_, y_, r.p, r.q, r.P, r.Q, r.constant, out_.differencing(), o_.period, opt); }, why);
    if (res.status == fit::Status::failed || !(res.loglik >= fits_[i].loglik || std::isnan(fits_[i].loglik)))
      return;
    c.note.clear();
    c.status = res.status;
    c.n_params = res.n_params;
    score(c, res);
    out_.candidates[i] = c;
    fits_[i] = std::move(res);
    best_ = -1;
    for (int j = 0; j < static_cast<int>(out_.candidates.size()); ++j)
      if (rank(j).tier < 2 && (best_ < 0 || rank(j) < rank(best_))) best_ = j;
  }
  bool verified(int i) const { return verified_.count(i) > 0; }

  // The criterion of candidate i (NaN when it has none).
  double criterion(int i) const {
    const AutoCandidate& c = out_.candidates[i];
    return o_.criterion == "bic" ? c.bic : o_.criterion == "aic" ? c.aic : c.aicc;
  }
  // The rank of candidate i: its criterion, plus close when it is not
  // identified; +inf without a criterion.
  SelectionRank rank(int i) const {
    if (i < 0) return SelectionRank();
    return selection_rank(criterion(i), out_.candidates[i].identified, o_.close);
  }
  int best() const { return best_; }
  const fit::Result& fit_of(int i) const { return fits_[i]; }
  double seconds() const { return deadline_.seconds(); }
  double fit_limit(double own) const { return deadline_.fit_limit(own); }
  const std::string& stop() const { return stop_; }

 private:
  // One candidate's fit and criteria; an order the fitter refuses (more
  // parameters than observations) is a failed candidate with its words.
  void fit_one(const Order& r, const fit::Result* warm, double seconds_left, AutoCandidate& c,
               fit::Result& res) const {
    c.p = r.p;
    c.q = r.q;
    c.P = r.P;
    c.Q = r.Q;
    c.constant = r.constant;
    fit::Options opt = one_;
    opt.max_seconds = seconds_left;
    if (warm != nullptr) opt.start = warm_start(*warm, r, o_.period);
    res = detail::fit_candidate(
        [&] { return fit_order(x_, y_, r.p, r.q, r.P, r.Q, r.constant, out_.differencing(), o_.period, opt); }, c.note);
    c.status = res.status;
    c.n_params = res.n_params;
    score(c, res);
  }

  // The criteria of a fitted candidate and whether it is identified.
  void score(AutoCandidate& c, const fit::Result& res) const {
    c.loglik = res.loglik;
    const double m = res.n_params;
    c.identified = identified(res);
    if (!has_criteria(res)) {
      c.loglik = c.aic = c.aicc = c.bic = kNaN;
      if (c.note.empty()) c.note = res.status_text.empty() ? "failed" : res.status_text;
      return;
    }
    const detail::Criteria cr = detail::criteria_of(res.loglik, m, static_cast<int>(y_.size()), 1);
    c.aic = cr.aic;
    c.aicc = cr.aicc;
    c.bic = cr.bic;
    if (!c.identified) c.note = res.status_text;
  }

  const std::vector<double>& x_;  // the series
  const std::vector<double>& y_;  // differenced
  const AutoOptions& o_;
  int d_, D_;
  AutoResult& out_;
  detail::SearchDeadline deadline_;
  bool seasonal_ = false, constant_allowed_ = false;
  fit::Options one_;
  std::map<Order, int> index_;
  std::set<int> verified_;  // candidates fitted again with the full start policy
  std::vector<fit::Result> fits_;
  ThreadPool pool_;
  int best_ = -1;
  std::string stop_;
};

// The neighbours of r in the stepwise search.
std::vector<Order> neighbours(const Order& r, bool seasonal, bool constant_allowed) {
  std::vector<Order> out;
  auto add = [&](int dp, int dq, int dP, int dQ, bool toggle) {
    Order n = r;
    n.p += dp;
    n.q += dq;
    n.P += dP;
    n.Q += dQ;
    if (toggle) n.constant = !n.constant;
    out.push_back(n);
  };
  for (int s : {-1, 1}) {
    add(s, 0, 0, 0, false);
    add(0, s, 0, 0, false);
  }
  for (int sp : {-1, 1})
    for (int sq : {-1, 1}) add(sp, sq, 0, 0, false);
  if (seasonal) {
    for (int s : {-1, 1}) {
      add(0, 0, s, 0, false);
      add(0, 0, 0, s, false);
    }
    for (int sp : {-1, 1})
      for (int sq : {-1, 1}) add(0, 0, sp, sq, false);
  }
  if (constant_allowed) add(0, 0, 0, 0, true);
  return out;
}


// The stepwise search: the start models, then from the best so far its
// neighbours, all of them fitted before the best becomes current, until none
// improves (or the search is exhausted).
std::string stepwise(Search& s, const AutoOptions& o, const AutoResult& out) {
  const bool c = s.constant_allowed();
  const bool seas = s.seasonal();
  const int one = seas ? 1 : 0;
  std::vector<Order> starts = {
      {o.start_p, o.start_q, seas ? o.start_P : 0, seas ? o.start_Q : 0, c},
      {0, 0, 0, 0, c},
      {1, 0, one, 0, c},
      {0, 1, 0, one, c},
      {0, 0, 0, 0, false},
  };
  // Each start within the limits: its orders lowered to the largest allowed.
  for (Order& r : starts) {
    r.p = std::min(r.p, o.max_p);
    r.q = std::min(r.q, o.max_q);
    r.P = std::min(r.P, s.max_P());
    r.Q = std::min(r.Q, s.max_Q());
  }
  s.fit_all(starts);
  for (;;) {
    const int current = s.best();
    if (current < 0) return s.stop().empty() ? "no model could be fitted" : s.stop();
    if (!s.verified(current)) {
      s.verify(current);
      if (!s.stop().empty()) return s.stop();
      continue;
    }
    s.fit_all(neighbours(order_of(out.candidates[current]), seas, c), current);
    if (!s.stop().empty()) return s.stop();
    if (s.best() == current) return "no neighbour improves";
  }
}

// The full grid: every admissible order with p + q + P + Q <= max_order.
std::string grid(Search& s, const AutoOptions& o) {
  const bool seas = s.seasonal();
  std::vector<Order> all;
  for (int p = 0; p <= o.max_p; ++p)
    for (int q = 0; q <= o.max_q; ++q)
      for (int P = 0; P <= (seas ? s.max_P() : 0); ++P)
        for (int Q = 0; Q <= (seas ? s.max_Q() : 0); ++Q)
          if (p + q + P + Q <= o.max_order)
            for (bool constant : {false, true}) all.push_back({p, q, P, Q, constant});
  s.fit_all(all);
  return s.stop().empty() ? "grid done" : s.stop();
}

}  // namespace

std::string AutoResult::name() const {
  if (k <= 1) return arima_name(p, d, q, P, D, Q, period, constant);
  std::ostringstream s;
  if (d > 0)
    s << "VARIMA(" << p << "," << d << "," << q << ")";
  else if (q == 0)
    s << "VAR(" << p << ")";
  else
    s << "VARMA(" << p << "," << q << ")";
  if (constant) s << " with non-zero mean";
  return s.str();
}

Differencing AutoResult::differencing() const {
  Differencing diff;
  diff.d = d;
  diff.D = D;
  diff.period = D > 0 ? period : 0;
  return diff;
}

Model AutoResult::model() const {
  if (p + q + P + Q == 0)
    throw ShapeError("white noise (no AR or MA terms) has no ARMA part for the library to evaluate");
  return fitted_model(fit, fit.psi_tol);
}

Forecast auto_forecast(const AutoResult& chosen, const std::vector<double>& x, int horizon, double level) {
  Matrix data(1, static_cast<int>(x.size()));
  std::copy(x.begin(), x.end(), data.data());
  return auto_forecast(chosen, data, horizon, level);
}

Forecast auto_forecast(const AutoResult& chosen, const Matrix& data, int horizon, double level) {
  if (data.cols() != chosen.n || data.rows() != chosen.k)
    throw ShapeError("the data have " + std::to_string(data.rows()) + " series of " + std::to_string(data.cols()) +
                     " observations, the choice was made on " + std::to_string(chosen.k) + " of " +
                     std::to_string(chosen.n));
  if (chosen.p + chosen.q + chosen.P + chosen.Q > 0)
    return forecast(chosen.model(), data, horizon, level, chosen.differencing(), Matrix(data.rows(), 0),
                    Matrix(0, 0), Matrix(0, 0));
  // White noise about mu: the differenced series' forecasts are mu, its
  // weights Psi_0 = 1 and 0 after; integrated back as forecast() does.
  require_count(horizon, "horizon", limits::horizon);
  if (!(level > 0.0 && level < 1.0)) throw ShapeError("the level must lie in (0, 1)");
  const double mu = chosen.fit.has_mean ? chosen.fit.mean[0] : 0.0, s2 = chosen.fit.cov[0];
  const Differencing diff = chosen.differencing();
  std::vector<Matrix> psi(horizon, Matrix(1, 1, 0.0));
  psi[0](0, 0) = 1.0;
  const std::vector<Matrix> weights = integrated_weights(psi, diff);
  Forecast f;
  f.horizon = horizon;
  f.level = level;
  f.mean = integrate(data, Matrix(1, horizon, mu), diff);
  f.se = f.lower = f.upper = Matrix(1, horizon);
  const double z = boost::math::quantile(boost::math::normal(), 0.5 + 0.5 * level);
  double sum = 0.0;
  for (int h = 0; h < horizon; ++h) {
    sum += weights[h](0, 0) * weights[h](0, 0) * s2;
    f.mse.push_back(Matrix(1, 1, sum));
    f.se(0, h) = std::sqrt(sum);
    f.lower(0, h) = f.mean(0, h) - z * f.se(0, h);
    f.upper(0, h) = f.mean(0, h) + z * f.se(0, h);
  }
  return f;
}

AutoResult auto_arima(const std::vector<double>& x, const AutoOptions& options) {
  check_options(x, options);
  const Clock::time_point start = Clock::now();
  AutoResult out;
  out.n = static_cast<int>(x.size());
  out.period = options.period;
  out.criterion = options.criterion;
  out.stepwise = options.stepwise;

  // differencing: D at the period first, then d on the seasonally differenced series.
  if (options.D >= 0) {
    out.D = options.D;
    out.D_choice.order = options.D;
    out.D_choice.test = "given";
  } else {
    out.D_choice = choose_seasonal_d(x, options.period, options.max_D, options.seasonal_threshold);
    out.D = out.D_choice.order;
  }
  if (options.d >= 0) {
    out.d = options.d;
    out.d_choice.order = options.d;
    out.d_choice.test = "given";
  } else {
    out.d_choice = choose_d(out.D > 0 ? difference_series(x, Differencing{0, out.D, options.period}) : x,
                            options.test_level, options.max_d);
    out.d = out.d_choice.order;
  }
  if (out.d + out.D * options.period + 3 > static_cast<int>(x.size()))
    throw ShapeError("the series has " + std::to_string(x.size()) + " observations, too few for d = " +
                     std::to_string(out.d) + " and D = " + std::to_string(out.D));
  const std::vector<double> y = difference_series(x, out.differencing());
  if (std::all_of(y.begin(), y.end(), [&](double v) { return v == y[0]; }))
    throw ShapeError(out.d + out.D == 0 ? "the series is constant: there is nothing to model"
                                        : "the differenced series is constant: there is nothing to model");

  // search and choice.
  Search s(x, y, options, out.d, out.D, out);
  out.stop_reason = options.stepwise ? stepwise(s, options, out) : grid(s, options);
  out.chosen = s.best();
  if (out.chosen < 0)
    throw ShapeError("no candidate model could be fitted to the series (" + out.stop_reason + ")");
  const AutoCandidate& best = out.candidates[out.chosen];
  if (!best.identified)
    out.warnings.push_back("the chosen model is not identified (" + best.note + "): " +
                           (std::isfinite(options.close) ? "no identified candidate came within the margin close of it"
                                                         : "no candidate was"));
  if (out.stop_reason == "time limit" || out.stop_reason == "max_models")
    out.warnings.push_back("the search stopped early (" + out.stop_reason + ") after " +
                           std::to_string(out.candidates.size()) + " candidates");

  // final fit: the chosen order again with the caller's options; the
  // candidate's own fit stands if the refit does not reach it.
  out.p = best.p;
  out.q = best.q;
  out.P = best.P;
  out.Q = best.Q;
  out.constant = best.constant;
  out.fit = s.fit_of(out.chosen);
  fit::Options full = options.fit;
  full.progress = nullptr;
  full.max_seconds = s.fit_limit(full.max_seconds);
  try {
    fit::Result refit =
        fit_order(x, y, best.p, best.q, best.P, best.Q, best.constant, out.differencing(), options.period, full);
    if (refit.status != fit::Status::failed && refit.loglik >= out.fit.loglik) out.fit = refit;
  } catch (const std::exception&) {
    // the candidate's fit stands
  }
  const double m = out.fit.n_params, n_eff = static_cast<double>(y.size());
  out.loglik = out.fit.loglik;
  out.aic = -2.0 * out.loglik + 2.0 * m;
  out.bic = -2.0 * out.loglik + m * std::log(n_eff);
  out.aicc = n_eff - m - 1.0 > 0.0 ? out.aic + 2.0 * m * (m + 1.0) / (n_eff - m - 1.0) : kNaN;
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return out;
}

std::vector<AutoPanelItem> auto_panel(const std::vector<std::vector<double>>& series, int horizon, double level,
                                      const AutoOptions& options, int threads,
                                      const std::function<void(std::size_t, const AutoPanelItem&)>& on_done) {
  if (horizon < 0) throw ShapeError("the horizon must not be negative, got " + std::to_string(horizon));
  if (horizon > 0 && !(level > 0.0 && level < 1.0)) throw ShapeError("the level must lie in (0, 1)");
  AutoOptions one = options;
  one.threads = 1;          // the series are the parallelism
  one.progress = nullptr;   // a callback shared by concurrent searches would race
  std::vector<AutoPanelItem> items(series.size());
  ThreadPool pool(threads);
  pool.run(series.size(), [&](std::size_t i) {
    AutoPanelItem& item = items[i];
    try {
      item.chosen = auto_arima(series[i], one);
      if (horizon > 0) item.forecast = auto_forecast(item.chosen, series[i], horizon, level);
    } catch (const ThreadStartError&) {
      throw;
    } catch (const std::exception& e) {
      item.error = e.what();
      if (item.error.empty()) item.error = "unknown error";
    }
    if (on_done) on_done(i, item);
  });
  return items;
}

}  // namespace toolkit
}  // namespace dederir
