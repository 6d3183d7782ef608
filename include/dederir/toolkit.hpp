// dederir/toolkit.hpp: what comes after a fit (library dederir_toolkit).
//
//   w_t - mu = x_t,  x_t - Phi_1 x_{t-1} - ... - Phi_p x_{t-p} = a_t - Theta_1 a_{t-1} - ... - Theta_q a_{t-q},
//   Cov(a_t) = scale * Sigma.
//
// Forecasts, residual diagnostics, order selection, impulse responses and
// simulation, for a dederir::Model (dederir.hpp).  Everything that needs the
// likelihood or the exact residuals calls the library through dederir.hpp;
// nothing here has likelihood arithmetic of its own.
//
// Indices are 0-based and matrices column-major, as in dederir.hpp: data is
// k x n with column t the observation at time t + 1.
//
// The exact residuals come from the evaluation that judges invertibility by
// the eigenvalues of the moving-average companion matrix (dederir/likelihood.hpp),
// as the fitter does, so that every model it fits can be forecast and
// checked; where the export succeeds they are its residuals bit for bit.
//
// Errors: models and data go through the checks every interface makes
// (validate_input of dederir/validate.hpp) and throw dederir::InvalidInput;
// arguments of the wrong shape or out of range throw dederir::ShapeError
// (one of them); a fault of the library throws dederir::FaultError.
#ifndef DEDERIR_TOOLKIT_HPP
#define DEDERIR_TOOLKIT_HPP

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dederir.hpp"
#include "dederir/arima.hpp"
#include "dederir/fit.hpp"
#include "dederir/simulate.hpp"

namespace dederir {
namespace toolkit {

// ma_weights: Psi_0 .. Psi_{count-1}, the weights of the moving-average form
// x_t = sum_j Psi_j a_{t-j}:
//   Psi_0 = I,  Psi_j = sum_{i=1..min(j,p)} Phi_i Psi_{j-i} - Theta_j  (Theta_j = 0 for j > q).
std::vector<Matrix> ma_weights(const Model& model, int count);

// Impulse responses for steps 0..horizon.  plain[j] = Psi_j: column c is the
// response of x_{t+j} to a unit shock in a_t's component c.  orthogonalized[j]
// = Psi_j L with L L' = scale * Sigma (L lower triangular): the response to
// a one-standard-deviation shock of the c-th orthogonal innovation.  With
// cumulative, entry j holds the sums over steps 0..j.
struct ImpulseResponses {
  int horizon = 0;
  bool cumulative = false;
  std::vector<Matrix> plain;           // horizon + 1 matrices, k x k
  std::vector<Matrix> orthogonalized;  // horizon + 1 matrices, k x k
};
ImpulseResponses impulse_responses(const Model& model, int horizon, bool cumulative = false);

// Forecasts of w_{n+1} .. w_{n+horizon} given all n observations: the exact
// conditional means (the exact residuals E[a_t | w_1..w_n] stand for the
// innovations up to time n, future innovations are zero), and the mean
// squared errors sum_{j<h} Psi_j (scale Sigma) Psi_j' of the moving-average
// form, whose diagonal gives the standard errors.  The interval is
// mean -/+ z se with z the standard normal quantile of (1 + level) / 2.
struct Forecast {
  int horizon = 0;
  double level = 0.95;
  Matrix mean;   // k x horizon, column h - 1 the forecast of step h
  Matrix se;     // k x horizon
  Matrix lower;  // k x horizon
  Matrix upper;  // k x horizon
  std::vector<Matrix> mse;  // horizon matrices, k x k
};
// Data with missing values (NaN entries): the conditional means and mean
// squared errors given every observed value, from the state-space filter of
// dederir/likelihood.hpp (forecast_observed), exact for the gappy record.
// Needs n >= max(p, q); 0 < level < 1, horizon >= 1.
Forecast forecast(const Model& model, const Matrix& data, int horizon, double level = 0.95);

// Forecasts of a regression with integrated VARMA errors, in the units of
// the original series y (k x n):
//   Delta(B) (y_t - Beta x_t) = w_t,  w_t - mu a VARMA (model; mu = model.mean,
//   with differencing the drift of the differenced series),
// Delta(B) = (1 - B)^d (1 - B^s)^D (dederir/arima.hpp) and model's ar and ma
// the long-lag polynomials (seasonal_product of the factors).  The
// forecasts of the differenced errors Delta z_t, z_t = y_t - Beta x_t, are
// those of forecast() above; z is integrated back (dederir::integrate) and
// Beta x_{n+h} added.  The mean squared errors are
// sum_{j<h} Psi*_j (scale Sigma) Psi*_j' with Psi*(B) = Psi(B) / Delta(B),
// the weights of the integrated model (integrated_weights): the regressors'
// future values are taken as known.  beta is k x r, x r x n the observed
// regressors, x_future r x (at least horizon) their values at times
// n+1, ..; r = 0: no regression (x and x_future not read).  Throws
// ShapeError when x_future covers fewer steps than the horizon, or as
// difference() when the differencing leaves no observations.
Forecast forecast(const Model& model, const Matrix& data, int horizon, double level, const Differencing& diff,
                  const Matrix& beta, const Matrix& x, const Matrix& x_future);

// Forecasts from a fit of the k x n data (fit_varma with its differencing,
// seasonal factors and regressors), in the units of the data: the
// integrated forecast above at the fit's estimate.  exog is the r x n
// regressors the fit was given, exog_future their r x (>= horizon) values
// after the data; both empty without regressors.  Throws ShapeError when
// they do not match the fit (exog_future covering fewer steps than the
// horizon included) or the fit holds no estimate.
Forecast forecast(const fit::Result& fit, const Matrix& data, int horizon, double level = 0.95,
                  const Matrix& exog = Matrix(), const Matrix& exog_future = Matrix());

// Multivariate portmanteau statistics of residuals e_1..e_n (k x n) for lags
// 1..m, from the sample autocovariances C_l = (1/n) sum_{t>l} e_t e_{t-l}'
// (about zero, not about the sample mean: residuals of a model have mean
// zero by construction):
//   Hosking:    Q   = n^2 sum_{l=1..m} tr(C_l' C_0^-1 C_l C_0^-1) / (n - l)
//   Li-McLeod:  Q_* = n   sum_{l=1..m} tr(C_l' C_0^-1 C_l C_0^-1) + k^2 m (m + 1) / (2 n)
// each referred to a chi-square with k^2 (m - fitted) degrees of freedom,
// fitted = p + q for the residuals of a VARMA(p, q), or, for a fit with
// coefficients fixed (free_coefficients >= 0), k^2 m - free_coefficients:
// only the estimated coefficients use up degrees of freedom (Box & Pierce
// 1970; Hosking 1980).  The p-values are NaN when the degrees of freedom
// are not positive.
struct Portmanteau {
  int lags = 0;
  int dof = 0;
  double hosking = 0.0, hosking_p = 0.0;
  double li_mcleod = 0.0, li_mcleod_p = 0.0;
};
Portmanteau portmanteau(const Matrix& residuals, int lags, int fitted, int free_coefficients = -1);

// Ljung-Box statistic of each series alone, about its sample mean:
//   Q_i = n (n + 2) sum_{l=1..m} r_i(l)^2 / (n - l),
// chi-square with m - fitted degrees of freedom (the univariate share of the
// multivariate count).
struct LjungBox {
  int lags = 0;
  int dof = 0;
  std::vector<double> statistic, p_value;  // k entries
};
LjungBox ljung_box(const Matrix& residuals, int lags, int fitted);

// Residual cross-correlations R_l(i, j) = C_l(i, j) / sqrt(C_0(i, i) C_0(j, j))
// for l = 0..lags, C_l(i, j) = (1/n) sum_{t>l} e_{i,t} e_{j,t-l} (the
// correlation of series i with series j l steps earlier).  Under white noise
// each is approximately N(0, 1/n) for l >= 1: band = z / sqrt(n).
struct CrossCorrelations {
  std::vector<Matrix> r;  // lags + 1 matrices, k x k
  double band = 0.0;
};
CrossCorrelations cross_correlations(const Matrix& residuals, int lags, double level = 0.95);

// All three on the exact residuals of data under model.  With missing
// values (NaN) the residuals are NaN there and the statistics are taken over
// the observed residuals: a missing one adds nothing to the sums of
// products (as R's acf with na.pass), n stays the series' length.
struct Diagnostics {
  int lags = 0;
  Matrix residuals;  // exact residuals, k x n
  Portmanteau portmanteau;
  LjungBox ljung_box;
  CrossCorrelations cross_correlations;
  // In words, what the numbers cannot say: with lags <= p + q the tests have
  // no degrees of freedom and their p-values are NaN.
  std::vector<std::string> warnings;
};
// lags: 1 <= lags < n; 0 chooses default_lags.  The warnings are those of
// p_value_warnings(lags, p + q).  free_coefficients >= 0: the free AR, MA
// and seasonal coefficients of the fit the model came from (a restricted
// fit's), which set the degrees of freedom (portmanteau; Ljung-Box and the
// warnings take them in whole lags of k^2).
Diagnostics check(const Model& model, const Matrix& data, int lags = 0, double level = 0.95,
                  int free_coefficients = -1);

// The exact residuals of a regression with integrated VARMA errors (the
// model class of the integrated forecast above):
//   Delta(B) (y_t - Beta x_t) = w_t,  w_t - mu a VARMA (model: the long-lag
//   polynomials, seasonal_product of the factors),
// the exact residuals E[a_t | w_{m+1..n}] of the differenced regression
// errors w_t under the model, m = d + D s.  They are aligned with the data:
// k x n, column t the innovation at the time of the data's column t, and
// the first m columns NaN (the observations differencing uses up stand
// before the first innovation of the differenced series; R's arima puts
// values of its diffuse prior there, statsmodels with simple differencing
// leaves them out).  Missing values (NaN) of y make NaN the differences they
// enter (Delta y_t is missing when y_t or a y_{t-j} with delta_j != 0 is),
// which are then missing values of w (the exact residuals of the gappy
// record: NaN there).  Without differencing and regressors these are the
// exact residuals of check() above.  beta is k x r, x the r x n regressors
// (r = 0: not read), which must be finite.  Throws ShapeError when x does
// not match beta and the data, or as difference() when the differencing
// leaves no observations; the model and the differenced data as check().
Matrix residuals(const Model& model, const Matrix& data, const Differencing& diff, const Matrix& beta,
                 const Matrix& x);
// The same at a fit's estimate (fit_varma with its differencing, seasonal
// factors and regressors) for the k x n data it was fitted to; exog the
// r x n regressors it was given (empty without regressors).  Throws
// ShapeError when exog does not match the fit or the fit holds no estimate.
Matrix residuals(const fit::Result& fit, const Matrix& data, const Matrix& exog = Matrix());

// Residual checks of the same model class: check() above on the n - m
// residuals after the first m (Diagnostics::residuals holds all n, aligned
// with the data, the first m NaN), so that n in the statistics is n - m, the
// length of the differenced series whose innovations they test.  lags = 0
// chooses default_lags(fitted, 0, n - m), fitted the lags' worth of fitted
// coefficients (p + q of the long-lag model, or free_coefficients in whole
// lags of k^2); a seasonal model is often checked at lags 2s (Hyndman and
// Athanasopoulos, Forecasting: Principles and Practice, sec. 5.4), which
// the caller asks for.  The portmanteau's degrees of freedom are
// k^2 lags - free_coefficients when free_coefficients >= 0 (the free AR,
// MA and seasonal coefficients: the mean and Beta use none), else
// k^2 (lags - p - q).
Diagnostics check(const Model& model, const Matrix& data, const Differencing& diff, const Matrix& beta,
                  const Matrix& x, int lags = 0, double level = 0.95, int free_coefficients = -1);
// At a fit's estimate, its free coefficients from its parameter table
// (fit::free_coefficients), exog as for residuals().
Diagnostics check(const fit::Result& fit, const Matrix& data, const Matrix& exog = Matrix(), int lags = 0,
                  double level = 0.95);

// The words for tests of lags 1..lags after `fitted` lags of coefficients
// that have no degrees of freedom (lags <= fitted: NaN p-values); empty
// when they have some.
std::vector<std::string> p_value_warnings(int lags, int fitted);

// default_lags: 10, raised to p + q + 1 so that the degrees of freedom are
// positive, and lowered to n - 1.
int default_lags(int p, int q, int n);

// Order selection: fit_varma for every (p, q) with 0 <= p <= max_p,
// 0 <= q <= max_q except (0, 0), in parallel, and the information criteria
// of each (m = the fit's n_params, n observations):
//   AIC = -2 loglik + 2 m,  BIC = -2 loglik + m ln n,  HQ = -2 loglik + 2 m ln ln n.
// A fit whose status is failed or degenerate has NaN criteria and is never
// best.  A fit that ends at another status than converged (boundary: a root
// on the unit circle; stalled, max_evals, time_limit: the search stopped
// short) is not identified: it is best only when its criterion is lower than
// every identified candidate's by more than `close` (its criterion plus
// close is what is ranked).  The default close is infinite: a candidate that
// is not identified is best only when none is, as R's auto.arima never
// takes a model with a root near the unit circle.  On VAR(1) data (k = 2,
// n = 150) the VARMA(2, 1) with an MA root on the unit circle has an AIC
// below the true VAR(1)'s by 2 to 20 in about half of the simulated cases:
// no finite margin of a few units keeps it out.
struct Candidate {
  int p = 0, q = 0;
  double aic = 0.0, bic = 0.0, hq = 0.0;
  bool identified = false;  // the fit converged
  fit::Result fit;
};
struct Selection {
  std::vector<Candidate> candidates;  // p ascending, then q ascending
  int best_aic = -1, best_bic = -1, best_hq = -1;  // indices into candidates, -1: none
  int grid_size = 0;     // candidates of the grid, fitted or not
  // false: options.max_seconds passed before the search ended; candidates
  // holds the fits done by then (a fit the limit stopped has status
  // time_limit), the best of those marked.
  bool complete = true;
  const char* status() const { return complete ? "complete" : "time_limit"; }
};
// threads: fits run at once, 0 for one per hardware thread (at most one per
// candidate); unless options.threads is set, each fit's starts share the
// cores left.  The result does not depend on either thread count (unless
// the time limit cuts the search short).  options.max_seconds is the
// wall-time limit of the whole selection (0: none; checked by
// require_seconds): a candidate starts only before it, with the time left as
// its fit's limit.  options.progress is ignored.
Selection select_orders(const Matrix& data, int max_p, int max_q, const fit::Options& options = {},
                        int threads = 0, double close = std::numeric_limits<double>::infinity());

// The rule every order selection ranks candidates by (select_orders and the
// automatic choice of dederir/auto.hpp): a fit has criteria unless its
// status is failed or degenerate (or its loglik is not finite); it is
// identified when it converged; it ranks by its criterion, plus close when
// it is not identified (after every identified candidate when close is
// infinite), and last without a criterion.
bool has_criteria(const fit::Result& fit);
bool identified(const fit::Result& fit);
struct SelectionRank {
  int tier = 2;  // 0: ranked by value; 1: not identified with infinite close; 2: no criterion
  double value = 0.0;
  bool operator<(const SelectionRank& o) const { return tier != o.tier ? tier < o.tier : value < o.value; }
};
SelectionRank selection_rank(double criterion, bool identified, double close);

// simulate(model, n, seed): in dederir/simulate.hpp (included above).


}  // namespace toolkit
}  // namespace dederir

#endif  // DEDERIR_TOOLKIT_HPP
