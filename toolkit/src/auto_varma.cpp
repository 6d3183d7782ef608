// auto_varma.cpp: the automatic choice of a VARMA model for several series.
//
//   differencing  d by KPSS on each series (unit_root.cpp), the smallest for
//                 all, or d as given;
//   VAR           VAR(1..max_p), each an exact maximum-likelihood fit;
//   screen        the VARMA(p, q) grid (q >= 1) by the Hannan-Rissanen
//                 residual covariance: N ln det Sigma_HR stands in for
//                 -2 loglik (Hannan and Rissanen 1982; Luetkepohl 2005,
//                 sec. 12.2), so hundreds of orders cost a few regressions
//                 each, and only the best few are fitted exactly;
//   choice        the lowest rank of selection_rank among the exact fits:
//                 a fit that ends at the boundary of the region (an MA root
//                 on the unit circle, as an over-fitted VARMA(2, 1) of VAR(1)
//                 data often does) or stalled is ranked behind every
//                 identified one unless close is finite;
//   final fit     the chosen order again with the caller's options.
// The exact fits run at once on the one pool; each writes only its own slot
// and the candidates are recorded in a fixed order, so the result does not
// depend on the thread count.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <Eigen/Dense>

#include "dederir/auto.hpp"
#include "dederir/inference.hpp"
#include "dederir/thread_pool.hpp"
#include "dederir/validate.hpp"
#include "criteria.hpp"
#include "search_deadline.hpp"

namespace dederir {
namespace toolkit {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kLn2Pi = 1.8378771;  // the library's ln 2 pi

using detail::Criteria;
using detail::criteria_of;

double pick(const std::string& criterion, double aic, double aicc, double bic) {
  return criterion == "bic" ? bic : criterion == "aic" ? aic : aicc;
}

int params_of(int k, int p, int q, bool constant) { return k * k * (p + q) + (constant ? k : 0) + k * (k + 1) / 2; }

void check_data(const Matrix& data, const AutoOptions& o) {
  if (data.rows() < 2)
    throw ShapeError("the automatic choice of several series needs at least 2 series, got " +
                     std::to_string(data.rows()));
  if (data.cols() < 3)
    throw ShapeError("the series need at least 3 observations, got " + std::to_string(data.cols()));
  for (int t = 0; t < data.cols(); ++t)
    for (int r = 0; r < data.rows(); ++r)
      if (!std::isfinite(data(r, t)))
        throw ShapeError("observation " + std::to_string(t + 1) + " of series " + std::to_string(r + 1) +
                         " is not a finite number");
  auto nonneg = [](int v, const char* name) {
    if (v < 0) throw ShapeError(std::string(name) + " must not be negative, got " + std::to_string(v));
  };
  nonneg(o.max_p, "max_p");
  nonneg(o.max_q, "max_q");
  nonneg(o.max_order, "max_order");
  nonneg(o.max_d, "max_d");
  if (o.max_p + o.max_q < 1) throw ShapeError("max_p and max_q are both 0: there is no model to choose");
  if (o.criterion != "aicc" && o.criterion != "bic" && o.criterion != "aic")
    throw ShapeError("criterion must be aicc, bic or aic, got '" + o.criterion + "'");
  if (o.d < -1) throw ShapeError("d must be -1 (chosen by the tests) or at least 0, got " + std::to_string(o.d));
  if (o.D > 0) throw ShapeError("seasonal differencing (D > 0) is not searched for several series");
  if (!(o.close >= 0.0)) throw ShapeError("close must be a number >= 0 (infinity: never over an identified fit)");
  require_seconds(o.max_seconds, "max_seconds");
  if (o.screen_keep < 1) throw ShapeError("screen_keep must be at least 1, got " + std::to_string(o.screen_keep));
  require_count(o.threads, "threads", limits::threads);
}

// One exact fit of the candidate's order to data (differenced d times by the
// fitter); an order the fitter refuses is a failed candidate with its words.
void fit_candidate(const Matrix& data, int d, const fit::Options& opt, int big_n,
                   AutoCandidate& c, fit::Result& res) {
  fit::Options o = opt;
  o.d = d;
  o.mean = c.constant;
  o.drift = false;
  res = detail::fit_candidate([&] { return fit::fit_varma(data.data(), data.rows(), data.cols(), c.p, c.q, o); },
                              c.note);
  c.status = res.status;
  c.n_params = res.n_params;
  c.identified = identified(res);
  if (!has_criteria(res)) {
    c.loglik = c.aic = c.aicc = c.bic = kNaN;
    if (c.note.empty()) c.note = res.status_text.empty() ? "failed" : res.status_text;
    return;
  }
  c.loglik = res.loglik;
  const Criteria cr = criteria_of(res.loglik, res.n_params, big_n, data.rows());
  c.aic = cr.aic;
  c.aicc = cr.aicc;
  c.bic = cr.bic;
  if (!c.identified) c.note = res.status_text;
}

// The screening criterion of VARMA(p, q): N (ln det Sigma_HR + k (1 + ln 2 pi))
// (the -2 loglik of Gaussian innovations of that covariance) plus the
// criterion's penalty; NaN when Sigma_HR is not positive definite or the
// order leaves no degrees of freedom.
double screen_criterion(const Matrix& y, int p, int q, bool constant, const std::string& criterion) {
  const int k = y.rows(), big_n = y.cols();
  const int m = params_of(k, p, q, constant);
  if (m + 1 >= big_n * k) return kNaN;
  std::vector<double> sigma;
  try {
    sigma = fit::hannan_rissanen_covariance(y.data(), k, big_n, p, q, constant);
  } catch (const std::exception&) {
    return kNaN;
  }
  const Eigen::Map<const Eigen::MatrixXd> s(sigma.data(), k, k);
  const Eigen::LLT<Eigen::MatrixXd> llt(s);
  if (llt.info() != Eigen::Success) return kNaN;
  double log_det = 0.0;
  for (int i = 0; i < k; ++i) log_det += 2.0 * std::log(llt.matrixL()(i, i));
  const double minus2ll = big_n * (log_det + k * (1.0 + kLn2Pi));
  const Criteria cr = criteria_of(-0.5 * minus2ll, m, big_n, k);
  return pick(criterion, cr.aic, cr.aicc, cr.bic);
}

std::vector<double> row_of(const Matrix& data, int r) {
  std::vector<double> x(data.cols());
  for (int t = 0; t < data.cols(); ++t) x[t] = data(r, t);
  return x;
}

}  // namespace

AutoResult auto_varma(const Matrix& data, const AutoOptions& options) {
  check_data(data, options);
  // The limit covers the whole choice, the tests of d too.
  const detail::SearchDeadline deadline(options.max_seconds);
  const int k = data.rows(), n = data.cols();
  const std::vector<std::string> names = fit::series_names(options.fit.names, k);
  AutoResult out;
  out.k = k;
  out.n = n;
  out.period = 1;
  out.criterion = options.criterion;
  out.stepwise = false;
  out.D_choice.test = "none";
  out.D_choice.reason = "seasonal terms are not searched for several series";
  if (options.period > 1)
    out.warnings.push_back("period " + std::to_string(options.period) +
                           " ignored: seasonal terms are not searched for several series");

  // differencing: each series tested, the smallest d for all.  A series
  // differenced that is stationary gets a non-invertible MA part, while a VAR
  // in levels of integrated or cointegrated series stays consistent (Sims,
  // Stock and Watson 1990); and each test rejects a stationary series at
  // about its level (more often for a persistent one), so the largest d
  // would difference k stationary series about k times as often as one.
  if (options.d >= 0) {
    out.d = options.d;
    out.d_choice.order = options.d;
    out.d_choice.test = "given";
  } else {
    std::string each;
    int high = 0;
    out.d = options.max_d;
    for (int r = 0; r < k; ++r) {
      out.series_d.push_back(choose_d(row_of(data, r), options.test_level, options.max_d));
      out.d = std::min(out.d, out.series_d.back().order);
      high = std::max(high, out.series_d.back().order);
      each += (r ? ", " : "") + names[r] + " d = " + std::to_string(out.series_d.back().order);
    }
    out.d_choice.order = out.d;
    out.d_choice.test = "kpss";
    out.d_choice.reason = "each series by KPSS (" + each + "); the smallest, d = " + std::to_string(out.d) +
                          ", for every series";
    if (high > out.d)
      out.warnings.push_back("the series' tests disagree (" + each + "): the series are modelled with d = " +
                             std::to_string(out.d) + " (a VAR in levels stays consistent when some series are "
                             "integrated or cointegrated); give d = " + std::to_string(high) +
                             " to difference every series");
  }
  if (out.d + 3 > n)
    throw ShapeError("the series have " + std::to_string(n) + " observations, too few for d = " +
                     std::to_string(out.d));
  const Matrix y = difference(data, out.differencing());
  for (int r = 0; r < k; ++r) {
    bool constant = true;
    for (int t = 1; t < y.cols() && constant; ++t) constant = y(r, t) == y(r, 0);
    if (constant)
      throw ShapeError("series " + names[r] + (out.d > 0 ? " is constant after differencing" : " is constant") +
                       ": there is nothing to model");
  }
  const int big_n = y.cols();
  const bool constant = out.d == 0 && options.allow_mean;

  // The VARs, then the screened VARMAs, in this order.
  for (int p = 1; p <= options.max_p; ++p) {
    AutoCandidate c;
    c.p = p;
    c.constant = constant;
    out.candidates.push_back(c);
  }
  for (int p = 0; p <= options.max_p; ++p)
    for (int q = 1; q <= options.max_q; ++q)
      if (p + q <= options.max_order) {
        ScreenedOrder s;
        s.p = p;
        s.q = q;
        s.criterion = screen_criterion(y, p, q, constant, options.criterion);
        out.screening.push_back(s);
      }
  std::vector<int> by_screen;
  for (std::size_t i = 0; i < out.screening.size(); ++i)
    if (std::isfinite(out.screening[i].criterion)) by_screen.push_back(static_cast<int>(i));
  std::stable_sort(by_screen.begin(), by_screen.end(),
                   [&](int a, int b) { return out.screening[a].criterion < out.screening[b].criterion; });
  if (by_screen.size() > static_cast<std::size_t>(options.screen_keep)) by_screen.resize(options.screen_keep);
  std::sort(by_screen.begin(), by_screen.end());  // grid order
  for (int i : by_screen) {
    AutoCandidate c;
    c.p = out.screening[i].p;
    c.q = out.screening[i].q;
    c.constant = constant;
    c.screen = out.screening[i].criterion;
    out.candidates.push_back(c);
  }
  if (out.candidates.empty()) throw ShapeError("no order of the grid can be fitted to " + std::to_string(big_n) +
                                               " observations");

  // The exact fits, at once.  Under a time limit a candidate is started
  // only before it, with the time left as its fit's limit, and one not
  // started is left out; the first always runs, so a short limit still
  // gives a model.
  fit::Options one = options.fit;
  one.starts = 1;
  one.standard_errors = false;
  one.progress = nullptr;
  one.threads = 1;  // the candidates are the parallelism
  std::vector<fit::Result> fits(out.candidates.size());
  std::vector<char> started(out.candidates.size(), 0);
  {
    ThreadPool pool(options.threads, options.fit.cancel);
    pool.run(out.candidates.size(), [&](std::size_t i) {
      if (i > 0 && deadline.passed()) return;
      fit::Options o = one;
      o.max_seconds = deadline.fit_limit(one.max_seconds);
      fit_candidate(data, out.d, o, big_n, out.candidates[i], fits[i]);
      started[i] = 1;
    });
  }
  if (options.fit.cancel && options.fit.cancel->load()) throw fit::Interrupted();
  const std::size_t all = out.candidates.size();
  {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < all; ++i) {
      if (!started[i]) continue;
      out.candidates[kept] = std::move(out.candidates[i]);
      fits[kept] = std::move(fits[i]);
      ++kept;
    }
    out.candidates.resize(kept);
    fits.resize(kept);
  }
  for (const AutoCandidate& c : out.candidates)
    if (c.q > 0)
      for (ScreenedOrder& s : out.screening)
        if (s.p == c.p && s.q == c.q) s.fitted = true;

  auto rank = [&](int i) {
    const AutoCandidate& c = out.candidates[i];
    return selection_rank(pick(options.criterion, c.aic, c.aicc, c.bic), c.identified, options.close);
  };
  int best_var = -1;
  for (int i = 0; i < static_cast<int>(out.candidates.size()); ++i) {
    const SelectionRank r = rank(i);
    if (r.tier < 2 && (out.chosen < 0 || r < rank(out.chosen))) out.chosen = i;
    if (out.candidates[i].q == 0 && r.tier < 2 && (best_var < 0 || r < rank(best_var))) best_var = i;
    if (options.progress) {
      AutoProgress pr;
      pr.candidates_done = i + 1;
      pr.best_criterion = out.chosen >= 0 ? rank(out.chosen).value : kNaN;
      pr.seconds = deadline.seconds();
      out.p = out.candidates[i].p;
      out.q = out.candidates[i].q;
      out.constant = out.candidates[i].constant;
      pr.last = out.name();
      options.progress(pr);
    }
  }
  out.var_p = best_var >= 0 ? out.candidates[best_var].p : -1;
  out.stop_reason = "grid done";
  if (out.candidates.size() < all) {
    out.stop_reason = "time limit";
    out.warnings.push_back("the time limit passed before " + std::to_string(all - out.candidates.size()) + " of the " +
                           std::to_string(all) + " candidates were started: they are left out");
  } else if (deadline.passed()) {
    out.stop_reason = "time limit";
    out.warnings.push_back("the time limit passed during the fits of the candidates: some stopped short");
  }
  if (out.chosen < 0) throw ShapeError("no candidate model could be fitted to the series");
  const AutoCandidate& best = out.candidates[out.chosen];
  if (!best.identified)
    out.warnings.push_back("the chosen model is not identified (" + best.note + "): " +
                           (std::isfinite(options.close) ? "no identified candidate came within the margin close of it"
                                                         : "no candidate was"));

  // final fit: the chosen order with the caller's options; the candidate's
  // fit stands if the refit does not reach it.
  out.p = best.p;
  out.q = best.q;
  out.constant = best.constant;
  out.fit = fits[out.chosen];
  fit::Options full = options.fit;
  full.progress = nullptr;
  full.d = out.d;
  full.mean = best.constant;
  full.drift = false;
  full.max_seconds = deadline.fit_limit(full.max_seconds);
  std::string why;  // a refit that fails leaves the candidate's fit standing
  fit::Result refit = detail::fit_candidate([&] { return fit::fit_varma(data.data(), k, n, best.p, best.q, full); }, why);
  if (refit.status != fit::Status::failed && refit.loglik >= out.fit.loglik) out.fit = std::move(refit);
  const Criteria cr = criteria_of(out.fit.loglik, out.fit.n_params, big_n, k);
  out.loglik = out.fit.loglik;
  out.aic = cr.aic;
  out.aicc = cr.aicc;
  out.bic = cr.bic;
  out.seconds = deadline.seconds();
  return out;
}

}  // namespace toolkit
}  // namespace dederir
