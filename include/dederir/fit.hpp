// dederir/fit.hpp: maximum-likelihood estimation of VARMA(p, q) models with
// a mean, on top of the exact log-likelihood of the dederir library.
//
//   (w_t - mu) - Phi_1 (w_{t-1} - mu) - ... - Phi_p (w_{t-p} - mu)
//       = a_t - Theta_1 a_{t-1} - ... - Theta_q a_{t-q},   a_t ~ N(0, Sigma) independent.
//
// Matrices are column-major: data is k x n (column t is w_t), ar is k x kp
// (Phi_1..Phi_p side by side), ma is k x kq (Theta_1..Theta_q), cov is k x k.
// Options::mean = false fixes mu at zero.
//
// The fit maximizes the exact log-likelihood over the free entries of Phi,
// Theta and mu and over Sigma by a quasi-Newton method (L-BFGS) on the
// analytic gradient, with the common scale of Sigma concentrated out in
// closed form at every point (so a reported maximum is stationary along that
// direction); converged means that the gradient test holds at the reported
// point.  Stationarity and invertibility are judged by the
// eigenvalues of the companion matrices; points outside that region, or
// where the library reports a fault, are infeasible points, never errors.
// Its starts are the Hannan-Rissanen estimates (for the model itself also
// with shorter and longer long autoregressions, and conditional least
// squares), the maxima of the nested models (lower orders padded with
// zeros) and, as many as the local maxima found disagree, points spread
// over the stationary and invertible region; they run in parallel threads
// and the result does not depend on the thread count.
//
// The data may be in any units.  The library judges the pivots of its
// Cholesky factorisation of Sigma against absolute thresholds, so the fit
// hands it Sigma / scale as cov, of order one, and scale as its scale
// argument.  The result reports Sigma in the data's units and, for
// re-evaluation, the pair (cov_scaled, scale) that gives loglik bit for bit.
#ifndef DEDERIR_FIT_HPP
#define DEDERIR_FIT_HPP

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dederir.hpp"

namespace dederir {
namespace fit {

// What a progress callback sees: the starts finished so far and the best
// log-likelihood reached (NaN before the first feasible point).
struct Progress {
  int starts_done = 0;
  int starts_total = 0;
  double best_loglik = 0.0;
  long evaluations = 0;
  double seconds = 0.0;  // wall time since the fit began
};

// Thrown by fit_varma when Options::cancel was set: the fit has stopped and
// has no result.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

struct Options {
  // Masks of free coefficients, same shape as ar (k x kp) and ma (k x kq):
  // 0 fixes the entry at zero, anything else leaves it free.  Empty: all free.
  std::vector<int> ar_free;
  std::vector<int> ma_free;
  bool mean = true;        // estimate the mean mu (false: mu = 0); read only without differencing
  // Differencing and seasonal terms: the model is of
  //   Delta(B) w_t = (1 - B)^d (1 - B^s)^D w_t,
  // a VARMA with factors Phi(B) Phi_s(B^s) and Theta(B) Theta_s(B^s)
  // (dederir/arima.hpp), and the likelihood that of the n - d - D s
  // differenced observations.
  int d = 0;
  struct Seasonal {
    int P = 0, D = 0, Q = 0, period = 0;  // period s >= 2 when P, D or Q is positive
  } seasonal;
  // With differencing (d + D > 0) the constant of the differenced series,
  // the drift, is estimated only when asked for; mean is then not read.
  bool drift = false;
  // Regressors (regression with VARMA errors, y_t = Beta x_t + w_t): r x n
  // column-major, column t the regressors at time t (the memory of an n x r
  // table with time in rows), differenced with the series; empty: none.
  // exog_names names them in the parameter names (empty: x1..xr).
  Matrix exog;
  std::vector<std::string> exog_names;
  int max_evals = 20000;   // evaluations (likelihood and gradient) allowed per start
  double grad_tol = 1e-6;  // converged: every |d loglik / d x_i| <= grad_tol * n * k at the
                           // reported point (x: the search coordinates, of order one in
                           // any units of the data; n k, not |loglik|, sets the size)
  double tol = 1e-13;      // a start stalls after ten steps in a row that each gain
                           // less than tol * n * k in loglik
  double psi_tol = 1e-8;   // truncation tolerance of the inverse MA weights (library argument)
  int starts = 20;         // at most this many starts of the model spread over the stationary
                           // and invertible region (drawn from seed), on top of its
                           // Hannan-Rissanen, conditional least squares and nested-order
                           // starts; drawn in rounds (2, 2, 4, 8, ...) only while the local
                           // maxima found disagree or the best is at the boundary
  unsigned seed = 20240607;  // seed of the spread starts (the fit is deterministic)
  int threads = 0;         // threads running the starts (0: one per core, at most 8, when
                           // n k^3 >= 5000, else one; the result is the same for any count)
  double max_seconds = 0;  // wall-time limit of the whole fit (0: none)
  // Set by another thread (an interface's Ctrl-C), it stops the search as
  // the time limit does, within one evaluation per thread, and fit_varma
  // throws Interrupted once the fit's threads have stopped.  Not owned.
  const std::atomic<bool>* cancel = nullptr;
  bool standard_errors = true;
  // Called after every start and about twice a second during a long start.
  std::function<void(const Progress&)> progress;
};

enum class Status {
  converged,     // the gradient test holds at the best point
  max_evals,     // the best start ran out of evaluations
  stalled,       // the best start stopped making progress short of the tolerance
  time_limit,    // Options::max_seconds passed before the search ended
  degenerate,    // a variance reached its lower bound: the likelihood is unbounded
  boundary,      // the best point lies at the edge of the stationary and invertible
                 // region: an AR or MA eigenvalue within 1e-3 of the unit circle
  failed         // no feasible point was found
};

struct Result {
  int k = 0, p = 0, q = 0, n = 0;
  int d = 0;                                 // differencing and seasonal terms, as in Options
  Options::Seasonal seasonal;
  int n_used = 0;                            // observations the likelihood is of: n - d - D s
  int r = 0;                                 // regressors
  std::vector<std::string> exog_names;       // their names (x1..xr unless given)
  // Seasonal factors (k x kP, k x kQ: the blocks at lags s, 2s, ..) and the
  // regression coefficients Beta (k x r), with their standard errors.
  std::vector<double> sar, sma, beta, sar_se, sma_se, beta_se;
  bool has_mean = true;                      // mu was estimated (else fixed at zero)
  std::vector<double> ar, ma, mean, cov;     // estimates (mean: k entries; cov: full
                                             // symmetric matrix, Sigma in the data's units)
  std::vector<double> ar_se, ma_se, mean_se, cov_se;  // standard errors; NaN where
                                             // unavailable, 0 for entries fixed at zero
  // Covariance of the estimates (the inverse observed information) over the
  // free parameters named in vcov_names ("Phi1(1,2)", "mu(2)", "Sigma(2,1)",
  // Sigma in the data's units), m x m column-major; NaN in the rows and
  // columns of parameters without a standard error; its diagonal is the
  // square of their standard errors.  Empty without standard errors, as at
  // every status but converged (a warning says why).
  std::vector<double> vcov;
  std::vector<std::string> vcov_names;
  // The library's arguments at the estimate: cov_scaled = Sigma / scale is
  // its cov and scale its scale (cov = scale * cov_scaled entry by entry).
  // These reproduce loglik bit for bit; cov with scale 1 agrees only to
  // rounding.
  std::vector<double> cov_scaled;
  double scale = 1.0;
  double loglik = 0.0;        // maximized exact log-likelihood
  double start_loglik = 0.0;  // log-likelihood at the Hannan-Rissanen start
  double aic = 0.0, bic = 0.0;
  int n_params = 0;           // free Phi and Theta entries, k means (if estimated), k(k+1)/2
  double gradient_norm = 0.0; // largest |d loglik / d x| over the search coordinates x at
                              // the estimate (NaN where not computed)
  double ar_max_modulus = 0.0, ma_max_modulus = 0.0;  // largest eigenvalue moduli of the
                              // AR and MA companion matrices at the estimate
  long evaluations = 0;       // likelihood evaluations, the Hessian's included
  int starts = 0;             // starts run for the model itself
  int searches = 0;           // local searches run, those of the nested orders included
  int starts_at_best = 0;     // starts that ended within a small tolerance of the best
  Status status = Status::failed;
  std::string status_text;    // the status in words, with the eigenvalue modulus at a boundary
  std::vector<std::string> warnings;
  double seconds = 0.0;
};

// Fit a VARMA(p, q) to the k x n column-major data.  Throws
// std::invalid_argument for bad dimensions, masks of the wrong size,
// non-finite data, data with more series than observations (they look
// transposed) or more free parameters than the n k observed values; every
// numerical difficulty is reported in the result.
Result fit_varma(const double* data, int k, int n, int p, int q, const Options& options = {});

// "Phi1(1,2)", "Theta2(2,1)", "mu(2)", "Sigma(2,1)": the name of a parameter
// (kind 'a', 'm', 'u' or 's'; lag and col are ignored for mu); seasonal
// factors 'A' and 'M' ("PhiS12(1,1)", "ThetaS12(1,1)", lag the lag in
// periods of the series) and regression coefficients 'b' ("Beta(1,2)").
std::string parameter_name(char kind, int lag, int row, int col);

const char* status_name(Status status);  // "converged", "max_evals", ...

}  // namespace fit
}  // namespace dederir

#endif  // DEDERIR_FIT_HPP
