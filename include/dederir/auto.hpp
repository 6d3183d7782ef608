// dederir/auto.hpp: automatic choice of the differencing and of the orders
// (library dederir_toolkit).
//
// For one series (k = 1):
//   d     by repeated KPSS tests of level stationarity (Kwiatkowski, Phillips,
//         Schmidt and Shin 1992): difference while the test rejects at the
//         stated level, up to max_d;
//   D     when a period s >= 2 is given, by the seasonal strength of a
//         seasonal-trend decomposition (Wang, Smith and Hyndman 2006):
//         difference at lag s while the strength exceeds 0.64, up to max_D;
//   p, q, P, Q and the constant by the stepwise search of Hyndman and
//         Khandakar (2008, J. Stat. Software 27(3)) or a full grid, every
//         candidate fitted by exact maximum likelihood (fit::fit_varma), the
//         choice by AICc (or BIC, or AIC).
// For k > 1 (auto_varma): d by KPSS on each series, the smallest used for all
// (or d as given); the VAR(p) order by the criterion over exact fits of
// p = 1..max_p; then every VARMA(p, q), q >= 1, of the grid screened by the
// Hannan-Rissanen residual covariance and the best few fitted exactly; the
// choice among every exactly fitted candidate.  The exact fits run in
// parallel on the one pool.
//
// A candidate whose fit ends at status boundary (a root within 1e-3 of the
// unit circle) or stalled is marked and is not chosen over an identified
// (converged) candidate (selection_rank of dederir/toolkit.hpp); a failed
// candidate is never chosen.
#ifndef DEDERIR_AUTO_HPP
#define DEDERIR_AUTO_HPP

#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "dederir.hpp"
#include "dederir/arima.hpp"
#include "dederir/fit.hpp"
#include "dederir/toolkit.hpp"

namespace dederir {
namespace toolkit {

// KPSS test of level stationarity of x_1..x_n.  With e_t = x_t - mean(x) and
// S_t = e_1 + ... + e_t,
//   eta = n^-2 sum_t S_t^2 / s^2(l),
//   s^2(l) = n^-1 sum_t e_t^2 + 2 n^-1 sum_{j=1..l} (1 - j / (l + 1)) sum_{t>j} e_t e_{t-j}
// (the Bartlett-weighted long-run variance).  lags < 0 chooses
// l = floor(3 sqrt(n) / 13), the truncation with which the choice of d
// agrees with R's forecast::ndiffs(x, test = "kpss") on classic series; the
// paper's l4 = floor(4 (n / 100)^(1/4)) is kpss_short_lags(n).  The p-value is interpolated
// linearly in the paper's table of the asymptotic critical values of eta_mu
// (0.347, 0.463, 0.574, 0.739 at 10%, 5%, 2.5%, 1%) and held at 0.10 above
// and at 0.01 below the table's range.  A constant series has eta NaN and
// p-value 1 (nothing to reject).
struct KpssTest {
  int n = 0;
  int lags = 0;
  double statistic = 0.0;
  double p_value = 1.0;
};
KpssTest kpss(const std::vector<double>& x, int lags = -1);
int kpss_default_lags(int n);
int kpss_short_lags(int n);

// The seasonal strength F = max(0, 1 - Var(R) / Var(S + R)) of the
// seasonal-trend decomposition by loess (STL: Cleveland, Cleveland, McRae and
// Terpenning 1990) at period s >= 2, seasonal window 13 of degree 0, no
// robustness iterations: S the seasonal part, R the remainder.  Needs n >= 2 s.
double seasonal_strength(const std::vector<double>& x, int period);

// The choice of one differencing order and the tests that made it.
struct DifferencingChoice {
  int order = 0;
  std::string test;                 // "kpss", "seas", or "none" (nothing to test)
  std::vector<double> statistics;   // one per test run: KPSS eta or seasonal strength
  std::vector<double> p_values;     // KPSS p-values (NaN for the seasonal strength)
  std::string reason;               // in words, why the choice stopped where it did
};
// choose_d: d in 0..max_d by KPSS at `level` (0 < level < 1), testing x,
// then its differences, while the test rejects.  A series that is constant
// (or becomes constant) stops there.
DifferencingChoice choose_d(const std::vector<double>& x, double level = 0.05, int max_d = 2);
// choose_seasonal_d: D in 0..max_D at period s by the seasonal strength
// against threshold; D = 0 without a test when s < 2 or n < 2 s.
DifferencingChoice choose_seasonal_d(const std::vector<double>& x, int period, int max_D = 1,
                                     double threshold = 0.64);

// What a progress callback of auto_arima sees.
struct AutoProgress {
  int candidates_done = 0;
  double best_criterion = 0.0;  // NaN before the first fitted candidate
  double seconds = 0.0;
  std::string last;             // the candidate just fitted, "ARIMA(1,1,1)(0,1,1)[12] with drift"
};

struct AutoOptions {
  int period = 1;                  // seasonal period s (1: none)
  std::string criterion = "aicc";  // "aicc", "bic" or "aic"
  int d = -1, D = -1;              // differencing orders; -1: chosen by the tests
  int max_p = 5, max_q = 5, max_P = 2, max_Q = 2;
  int max_order = 5;               // p + q + P + Q at most this in the grid search
  int max_d = 2, max_D = 1;
  int start_p = 2, start_q = 2, start_P = 1, start_Q = 1;  // the first stepwise model
  bool stepwise = true;            // false: every model of the grid
  bool allow_mean = true;          // a mean may be fitted when d + D = 0
  bool allow_drift = true;         // a drift (the mean of the differences) when d + D = 1
  double test_level = 0.05;        // level of the KPSS tests
  double seasonal_threshold = 0.64;  // seasonal strength above which D is raised
  // A candidate that is not identified (its fit ends boundary, stalled,
  // max_evals or time_limit) is ranked by its criterion plus close: it is
  // chosen over an identified one only when better by more than close
  // (infinite: only when no candidate is identified); the rule of
  // select_orders (dederir/toolkit.hpp).
  double close = std::numeric_limits<double>::infinity();
  int max_models = 94;             // candidates the stepwise search may fit
  int screen_keep = 4;             // k > 1: VARMA orders of the screened grid fitted exactly
  double max_seconds = 0.0;        // wall-time limit of the whole search (0: none): a
                                   // candidate starts only before it, with the time left as
                                   // its fit's limit (the stepwise start models, or the grid's
                                   // first, always run); stop_reason "time limit" then
  int threads = 0;                 // candidates fitted at once (0: one per processor);
                                   // the result does not depend on it
  // The candidates' fits: these options without standard errors; the
  // stepwise search screens with quick starts from the neighbouring
  // candidate's maximum (fit::Options::quick, start) and fits each model it
  // moves to again with one spread start and the nested orders; the chosen
  // model is then fitted again with fit as given.
  fit::Options fit;
  std::function<void(const AutoProgress&)> progress;
};

// One model tried.  Criteria are NaN when the fit failed (or left no degrees
// of freedom for AICc).
struct AutoCandidate {
  int p = 0, q = 0, P = 0, Q = 0;
  bool constant = false;
  double loglik = 0.0, aic = 0.0, aicc = 0.0, bic = 0.0;
  int n_params = 0;
  fit::Status status = fit::Status::failed;
  bool identified = false;         // status converged
  std::string note;                // why it is not identified, or the fit's error
  // k > 1: the Hannan-Rissanen criterion that put the VARMA forward (NaN for
  // the VARs, which are all fitted).
  double screen = std::numeric_limits<double>::quiet_NaN();
};

// k > 1: one order of the screened VARMA grid, its Hannan-Rissanen
// criterion and whether it was among the best few fitted exactly.
struct ScreenedOrder {
  int p = 0, q = 0;
  double criterion = std::numeric_limits<double>::quiet_NaN();
  bool fitted = false;
};

struct AutoResult {
  fit::Result fit;                 // the chosen model, fitted to the differenced series
  int k = 1;                       // series
  int p = 0, q = 0, d = 0, P = 0, D = 0, Q = 0, period = 1;
  bool constant = false;           // mean (d + D = 0) or drift (d + D = 1) fitted
  std::string criterion;
  double loglik = 0.0, aic = 0.0, aicc = 0.0, bic = 0.0;  // of fit
  DifferencingChoice d_choice, D_choice;  // the tests that chose d and D ("given" when fixed)
  // k > 1: the test of each series (d_choice is then the common d and the
  // rule that made it); empty for one series.
  std::vector<DifferencingChoice> series_d;
  std::vector<AutoCandidate> candidates;  // in the order they were fitted
  std::vector<ScreenedOrder> screening;   // k > 1: the VARMA grid, p then q ascending
  int var_p = -1;                  // k > 1: the VAR order the criterion chose among the VARs
  int chosen = -1;                 // index into candidates
  bool stepwise = true;
  std::string stop_reason;         // "no neighbour improves", "max_models", "time limit", "grid done"
  std::vector<std::string> warnings;
  int n = 0;                       // observations of the series
  double seconds = 0.0;
  std::string name() const;        // "ARIMA(p,d,q)(P,D,Q)[s] with drift"; k > 1 "VARMA(p,q) with
                                   // non-zero mean", "VAR(p)", "VARIMA(p,d,q)"
  Differencing differencing() const;  // d, D and the period, for dederir/arima.hpp
  // The chosen ARMA of the differenced series as a dederir::Model
  // (fitted_model of dederir/inference.hpp: the fit's cov_scaled and scale,
  // so that its loglik is the fit's bit for bit).
  // Throws ShapeError for white noise (p = q = 0), which the library does
  // not evaluate (auto_forecast handles it).
  Model model() const;
};

// The automatic result field by field, once.  Every interface (the CLI's
// auto, fit-many --auto and their JSON, the Python and R packages) writes a
// choice, and reads it back to forecast and check it, through
// visit_fields, by name, so that a field exists everywhere or nowhere.
//
//   visit_fields(record, v)   v(name, field) for every field of record, in
//                             order; record is an AutoResult or one of the
//                             records it holds (const for a writer).
// Field types: int, bool, double, std::string, std::vector<std::string>,
// std::vector<double>, fit::Status, a record (is_auto_record: visit_fields
// again), a std::vector of records, and fit::Result (the chosen model's fit:
// fit::visit_result of dederir/fit_schema.hpp).  A writer also gets "model"
// (name()) and "n_used" (observations after differencing) after "k", which a
// reader does not see.
template <class T>
struct is_auto_record : std::false_type {};
// The seasonal orders of a result (P, D, Q and the period) as one record,
// {"P", "D", "Q", "period"}, as the fit's seasonal terms are written.
template <class I>
struct SeasonalOrders {
  I &P, &D, &Q, &period;
};
template <>
struct is_auto_record<DifferencingChoice> : std::true_type {};
template <>
struct is_auto_record<AutoCandidate> : std::true_type {};
template <>
struct is_auto_record<ScreenedOrder> : std::true_type {};
template <class I>
struct is_auto_record<SeasonalOrders<I>> : std::true_type {};

template <class R, class V>
auto visit_fields(R& c, V&& v) -> std::enable_if_t<std::is_same<std::remove_const_t<R>, DifferencingChoice>::value> {
  v("order", c.order);
  v("test", c.test);
  v("statistics", c.statistics);
  v("p_values", c.p_values);
  v("reason", c.reason);
}
template <class R, class V>
auto visit_fields(R& c, V&& v) -> std::enable_if_t<std::is_same<std::remove_const_t<R>, AutoCandidate>::value> {
  v("p", c.p);
  v("q", c.q);
  v("P", c.P);
  v("Q", c.Q);
  v("constant", c.constant);
  v("n_params", c.n_params);
  v("loglik", c.loglik);
  v("aic", c.aic);
  v("aicc", c.aicc);
  v("bic", c.bic);
  v("status", c.status);
  v("identified", c.identified);
  v("note", c.note);
  v("screen", c.screen);
}
template <class R, class V>
auto visit_fields(R& c, V&& v) -> std::enable_if_t<std::is_same<std::remove_const_t<R>, ScreenedOrder>::value> {
  v("p", c.p);
  v("q", c.q);
  v("criterion", c.criterion);
  v("fitted", c.fitted);
}
template <class I, class V>
void visit_fields(const SeasonalOrders<I>& c, V&& v) {
  v("P", c.P);
  v("D", c.D);
  v("Q", c.Q);
  v("period", c.period);
}
template <class R, class V>
auto visit_fields(R& r, V&& v) -> std::enable_if_t<std::is_same<std::remove_const_t<R>, AutoResult>::value> {
  using I = std::conditional_t<std::is_const<R>::value, const int, int>;
  v("k", r.k);
  if constexpr (std::is_const<R>::value) {
    v("model", r.name());
    v("n_used", r.n - r.differencing().order());
  }
  v("p", r.p);
  v("d", r.d);
  v("q", r.q);
  v("seasonal", SeasonalOrders<I>{r.P, r.D, r.Q, r.period});
  v("constant", r.constant);
  v("criterion", r.criterion);
  v("loglik", r.loglik);
  v("aic", r.aic);
  v("aicc", r.aicc);
  v("bic", r.bic);
  v("n", r.n);
  v("d_test", r.d_choice);
  v("D_test", r.D_choice);
  v("series_d_tests", r.series_d);
  v("stepwise", r.stepwise);
  v("stop_reason", r.stop_reason);
  v("var_p", r.var_p);
  v("chosen", r.chosen);
  v("candidates", r.candidates);
  v("screening", r.screening);
  v("warnings", r.warnings);
  v("seconds", r.seconds);
  v("fit", r.fit);
}

// auto_arima: the differencing and the orders of one series x_1..x_n (the
// Hyndman-Khandakar procedure above).  The criteria:
//   AIC = -2 loglik + 2 m,  AICc = AIC + 2 m (m + 1) / (N - m - 1),  BIC = -2 loglik + m ln N,
// m = the fit's n_params (coefficients, constant and variance), N the
// observations left after differencing; loglik in the library's convention
// (ln 2 pi taken as 1.8378771).  Stepwise: the start models
// (start_p, start_q)(start_P, start_Q), (0,0)(0,0), (1,0)(1,0), (0,1)(0,1)
// with the constant where allowed and (0,0)(0,0) without; then, from the
// best so far, the neighbours: each of p, q, P, Q by -/+1, p and q together
// by -/+1 (all four combinations), P and Q together, the constant toggled;
// the best neighbour becomes current while it improves.  Throws
// dederir::ShapeError for bad options or data.
AutoResult auto_arima(const std::vector<double>& x, const AutoOptions& options = {});

// auto_varma: the automatic choice for the k x n data, k >= 2 (above).
//   d       options.d >= 0 as given; else choose_d on each series and the
//           smallest for all (the series are differenced together; a VAR in
//           levels stays consistent when some are integrated, and a
//           stationary series differenced is not invertible); the result's
//           series_d holds each test, d_choice says so, a warning when they
//           disagree;
//   mean    fitted when d = 0 (allow_mean); no drift after differencing;
//   VAR     VAR(p), p = 1..max_p, fitted exactly; var_p the best by the
//           criterion (the rule of selection_rank);
//   screen  every VARMA(p, q), 0 <= p <= max_p, 1 <= q <= max_q,
//           p + q <= max_order, by N ln det Sigma_HR + penalty(m), Sigma_HR
//           the Hannan-Rissanen residual covariance
//           (fit::hannan_rissanen_covariance), penalty the criterion's;
//           the screen_keep lowest fitted exactly;
//   choice  the lowest rank (selection_rank with close) among the exact fits;
//           the chosen order fitted again with options.fit.
// The criteria, N = n - d time points, N k observed values, m parameters:
//   AIC = -2 loglik + 2 m,  AICc = AIC + 2 m (m + 1) / (N k - m - 1),  BIC = -2 loglik + m ln N
// (BIC as select_orders; for k = 1 all three are auto_arima's).  Seasonal terms are not searched: D must
// be 0 or -1 and a period is ignored (a warning says so).  max_seconds
// limits the whole choice; threads the exact fits at once.  Throws
// dederir::ShapeError for bad options or data.
AutoResult auto_varma(const Matrix& data, const AutoOptions& options = {});

// Forecasts of x_{n+1..n+horizon} in the units of x under the chosen model
// (forecast with the differencing of dederir/toolkit.hpp: the differenced
// series' forecasts integrated back, standard errors from the weights of the
// integrated model).  x must be the series the choice was made on.
Forecast auto_forecast(const AutoResult& chosen, const std::vector<double>& x, int horizon, double level = 0.95);
// The same for the k x n data of a choice (auto_varma's or auto_arima's).
Forecast auto_forecast(const AutoResult& chosen, const Matrix& data, int horizon, double level = 0.95);

// Residual checks of the chosen model on the k x n data the choice was made
// on: check() of model() on the differenced data (the residuals are the
// differenced series' innovations, one fewer observation per difference);
// for white noise the same statistics of y_t - mu with no fitted lags.
// lags 0 chooses default_lags.
Diagnostics auto_check(const AutoResult& chosen, const Matrix& data, int lags = 0, double level = 0.95);

// The automatic choice and forecasts of every series of a panel, spread over
// threads (the one pool): each series is chosen by auto_arima(series[i],
// options) on one thread (options.threads is set to 1) and, when horizon >= 1,
// forecast by auto_forecast.  A series that cannot be handled (too short,
// constant, non-finite values, nothing fitted) gets the reason in error and
// the others are unaffected.  on_done(i, item), when given, is called by the
// worker that finished item i as soon as it is done (calls may overlap; it
// locks what it shares); an exception it throws stops the run and is
// rethrown.  The items do not depend on the thread count.
struct AutoPanelItem {
  AutoResult chosen;
  Forecast forecast;   // horizon 0: empty
  std::string error;   // why the series has no model; empty when it has one
  bool ok() const noexcept { return error.empty(); }
};
std::vector<AutoPanelItem> auto_panel(const std::vector<std::vector<double>>& series, int horizon, double level,
                                      const AutoOptions& options, int threads,
                                      const std::function<void(std::size_t, const AutoPanelItem&)>& on_done = {});

}  // namespace toolkit
}  // namespace dederir

#endif  // DEDERIR_AUTO_HPP
