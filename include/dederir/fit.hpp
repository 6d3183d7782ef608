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
// direction).  A diagonal Sigma (Options::cov) is s D with D = diag(1, d_2,
// .., d_k): the family is closed under the common scale, so s is
// concentrated in the same closed form, s = sumsq(D) / (n k), and d_2..d_k
// are searched.  In the exact likelihood Sigma enters not only the
// weighting of the residuals but the autocovariances of the process, hence
// the pre-sample part and the log-determinant, so the diagonal maximum is
// neither the diagonal of the unstructured estimate nor diag(S) / n of the
// residual cross-products (the conditional least-squares answer); it is
// found by the search, with the off-diagonal entries held at zero (their
// gradient is not zero there).  converged means that the gradient test holds at the reported
// point.  Stationarity and invertibility are judged by the
// eigenvalues of the companion matrices; points outside that region, or
// where the library reports a fault, are infeasible points, never errors.
// Its starts are the Hannan-Rissanen estimates, conditional least squares
// and two points spread over the stationary and invertible region; unless
// all of these reach one interior maximum (and always with seasonal
// factors), also the maxima of the nested models (lower orders padded with
// zeros), the Hannan-Rissanen estimates with shorter and longer long
// autoregressions and, as many as the local maxima found disagree, more
// points of the region; they run in parallel threads and the result does not depend
// on the thread count.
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
#include <utility>
#include <vector>

#include "dederir.hpp"

namespace dederir {
namespace fit {

// Values by parameter name (see parameter_name).
using NamedValues = std::vector<std::pair<std::string, double>>;

// The blocks of the parameter vector, in their order: Phi_i, Theta_j, the
// seasonal factors' blocks, mu, the regression coefficients Beta, Sigma.
enum class Block { ar, ma, sar, sma, mean, reg, cov };
const char* block_name(Block block);  // "ar", "ma", "sar", "sma", "mean", "beta", "sigma"

// What a progress callback sees: the starts finished so far and the best
// log-likelihood reached (NaN before the first feasible point).
struct Progress {
  int starts_done = 0;
  int starts_total = 0;
  double best_loglik = 0.0;
  long evaluations = 0;
  double seconds = 0.0;  // wall time since the fit began
};

// Thrown by fit_varma for an option whose value does not suit the model
// (a name in fixed or start that is not one of its parameters): what() is
// the option's name, a space and words; an interface that spells the name
// otherwise (the CLI's --fixed) puts its spelling before words().
class OptionError : public std::invalid_argument {
 public:
  OptionError(const std::string& option, const std::string& words)
      : std::invalid_argument(option + " " + words), option_(option), words_(words) {}
  const std::string& option() const { return option_; }
  const std::string& words() const { return words_; }

 private:
  std::string option_, words_;
};

// Thrown by fit_varma when Options::cancel was set: the fit has stopped and
// has no result.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};


// The options of a fit.  Those an interface sets by name are listed, with
// their defaults, words and checks, by visit_options
// (dederir/fit_schema.hpp), through which the interfaces read them.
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
  // Series names used in the parameter names (empty: y1..yk); k distinct
  // names when given.
  std::vector<std::string> names;
  // Coefficients held at given values, by parameter name (parameter_name:
  // AR, MA, the seasonal factors, mu, Beta; not Sigma): the fit does not
  // move them, they are fixed in the parameter table with standard error 0
  // and are not counted in n_params.  A name that is not a coefficient of
  // the model is refused (OptionError).
  NamedValues fixed;
  // Structure of Sigma: "unstructured" (every entry of the lower triangle
  // estimated) or "diagonal" (the off-diagonal entries held at zero: series
  // whose innovations are independent).
  std::string cov = "unstructured";
  // Start values by parameter name (Sigma's entries included, in the data's
  // units): one more start of the model, from the Hannan-Rissanen estimate
  // with these entries replaced.  Names as for fixed; a fixed entry keeps
  // its fixed value.
  NamedValues start;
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
  // Only the model's own starts: its Hannan-Rissanen estimates, conditional
  // least squares (with an MA part) and the start values given (start); none from
  // the nested orders, the other long autoregressions or the region.  For
  // screening many candidate orders (an automatic choice fits its chosen
  // model again without it): the maximum found is a local one, with little
  // evidence that it is the global one.
  bool quick = false;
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

// One row of the parameter table: every entry of every block of the one
// parameter layout (Phi_1..Phi_p, Theta_1..Theta_q, the seasonal factors, mu
// with a mean term, Beta, the lower triangle of Sigma), in its order.  A
// fixed entry is held at its value (estimate) by the fit and has standard
// error 0; the free ones are those of vcov, in the same order.
struct Parameter {
  std::string name;        // parameter_name(block, lag, row, col, ...)
  Block block = Block::ar;
  int lag = 0;             // 1-based (for the seasonal blocks: in periods, 1 = lag s); 0 for mu, Beta, Sigma
  int row = 0, col = 0;    // 1-based; col 1 for mu, the regressor for Beta
  double estimate = 0.0;   // the estimate, or the fixed value
  double se = 0.0;         // standard error (NaN where unavailable, 0 for fixed entries)
  bool fixed = false;
};

// Identification diagnostics of the estimate, reported by every fit.  A
// VARMA(p, q) is identified (given its orders) when [Phi_p Theta_q] has
// rank k and the AR and MA operators have no common left factor (Hannan and
// Deistler 1988, sec. 2.3; Luetkepohl 2005, sec. 12.1); near the failure of
// either the likelihood has a ridge, the search stalls or ends at the
// boundary and the information matrix is nearly singular.  Of the long-lag
// model (the seasonal factors multiplied out); NaN where not computed.
//   smallest_singular_value  of the k x 2k matrix [Phi_p Theta_q] (NaN for
//                 p = 0 or q = 0, where the condition is that of one block
//                 of a pure model and holds for a nonzero last lag);
//                 relative_singular_value the same over the largest;
//   closest_roots the smallest |lambda - nu| over the eigenvalues lambda of
//                 the AR and nu of the MA companion matrices (the inverses of
//                 the roots of det Phi(z) and det Theta(z)): near zero, a
//                 near-common factor (NaN for p = 0 or q = 0), with that
//                 pair (ar_root, ma_root: real and imaginary parts);
//   information_condition  largest over smallest eigenvalue of the observed
//                 information over the free parameters, equilibrated to a
//                 unit diagonal (D I D, D = diag(I)^-1/2: free of the units
//                 of the data and of the parameters, so that it measures how
//                 nearly the parameters' directions are dependent); infinite
//                 when the information is not positive definite; computed
//                 with the standard errors, also at status stalled,
//                 max_evals and boundary (there for the diagnostics only,
//                 and at the boundary without the parameters at the edge);
//   flat_direction  the eigenvector of its smallest eigenvalue: the
//                 parameters with weight (flat_weights) above 0.1 in
//                 magnitude, largest first;
//   no_standard_error  the free parameters the fit's standard errors could
//                 not be given for (NaN se; at the boundary those of the edge
//                 side), each with its reason in the fit's warnings; empty
//                 where no standard errors were computed (other statuses, or
//                 Options::standard_errors false).
// Where they signal trouble (a rank gap, a near-common factor, a condition
// number above 1e8, an information matrix singular to working precision,
// above 1e10, or not positive definite) the fit's warnings say so in words.
struct Identification {
  double smallest_singular_value = 0.0, relative_singular_value = 0.0;
  double closest_roots = 0.0;
  double ar_root_re = 0.0, ar_root_im = 0.0, ma_root_re = 0.0, ma_root_im = 0.0;
  double information_condition = 0.0;
  std::vector<std::string> flat_direction;
  std::vector<double> flat_weights;
  std::vector<std::string> no_standard_error;
};

struct Result {
  int k = 0, p = 0, q = 0, n = 0;
  std::vector<std::string> names;            // series names (Options::names, else y1..yk)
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
                                             // unavailable, 0 for fixed entries
  std::vector<Parameter> params;             // the parameter table (see Parameter)
  // Covariance of the estimates (the inverse observed information) over the
  // free parameters named in vcov_names (the names of params, Sigma in the
  // data's units), m x m column-major; NaN in the rows and
  // columns of parameters without a standard error; its diagonal is the
  // square of their standard errors.  At status boundary it is over the
  // parameters not at the edge, conditional on the AR (or MA) coefficients
  // of the side at the edge held at their estimates (the inverse of the
  // information's sub-block of the rest; the edge side's rows NaN).  Empty
  // without standard errors, as at every other status but converged (a
  // warning says why).
  std::vector<double> vcov;
  std::vector<std::string> vcov_names;
  // The library's arguments at the estimate: cov_scaled = Sigma / scale is
  // its cov and scale its scale (cov = scale * cov_scaled entry by entry).
  // These reproduce loglik bit for bit; cov with scale 1 agrees only to
  // rounding.
  std::vector<double> cov_scaled;
  double scale = 1.0;
  double psi_tol = 1e-8;
  // The fitted model in the library's terms: Phi, Theta (the seasonal
  // factors multiplied out: the long-lag model), mu (empty without a mean
  // term), cov_scaled as cov, scale and psi_tol; for a VARMA with mean
  // evaluate(model, data).loglik == loglik bit for bit (with differencing or
  // regressors, of the differenced data less the regression).  Empty (k = 0)
  // when the fit failed.
  Model model;
  double loglik = 0.0;        // maximized exact log-likelihood
  double start_loglik = 0.0;  // log-likelihood at the Hannan-Rissanen start
  double aic = 0.0, bic = 0.0;
  int n_params = 0;           // free parameters: the rows of params not fixed (Phi, Theta, the
                              // seasonal factors, mu, Beta, Sigma's lower triangle or diagonal)
  double gradient_norm = 0.0; // largest |d loglik / d x| over the search coordinates x at
                              // the estimate (NaN where not computed)
  double ar_max_modulus = 0.0, ma_max_modulus = 0.0;  // largest eigenvalue moduli of the
                              // AR and MA companion matrices at the estimate
  long evaluations = 0;       // likelihood evaluations, the Hessian's included
  int starts = 0;             // starts run for the model itself
  int searches = 0;           // local searches run, those of the nested orders included
  int starts_at_best = 0;     // starts that ended within a small tolerance of the best
  Identification identification;  // the diagnostics above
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

// validate_fit: throws dederir::InvalidInput (dederir/validate.hpp) for
// what fit_varma refuses in the data and options of a VARMA(p, q) fit to
// the k x n data: the model class's terms (differencing, the seasonal part,
// regressors of one row per observation, finite, named once each), every
// option's check (validate_options), and the differenced data by
// dederir::validate_fit against the model's free parameters, the rows of
// its parameter table that are not held (masks, fixed values, Sigma's
// off-diagonal when diagonal): a fit with entries held needs fewer
// observations.  The check every interface runs before a fit, so that they
// refuse the same inputs in the same words (subject() data or model).
void validate_fit(const Matrix& data, int p, int q, const Options& options);

// hannan_rissanen_covariance: the residual covariance Sigma_HR (k x k,
// column-major, the data's units) of the Hannan-Rissanen regressions of a
// VARMA(p, q) with mean (mean = false: about zero) on the k x n data: a long
// autoregression's residuals as estimated innovations, then the least
// squares of w_t on w_{t-1..t-p} and those innovations at lags 1..q (Hannan
// and Rissanen 1982, Biometrika 69(1)), Sigma_HR the mean outer product of
// its residuals.  No likelihood is evaluated: n ln det Sigma_HR stands in for
// -2 loglik (less a constant) when many orders are screened before the best
// few are fitted (Luetkepohl 2005, sec. 12.2).  Throws std::invalid_argument
// as fit_varma does for bad dimensions or non-finite data.
std::vector<double> hannan_rissanen_covariance(const double* data, int k, int n, int p, int q, bool mean = true);

// parameter_name: the one spelling of a parameter's name, used by the
// parameter table, vcov_names and every interface.
//   k > 1:  ar.L<i>.<row>.<col>     Phi_i(row, col): series col at lag i in the equation of row
//           ma.L<j>.<row>.<col>     Theta_j(row, col)
//           ar.S.L<l>.<row>.<col>   the seasonal AR factor's block at lag l = i s
//           ma.S.L<l>.<row>.<col>   the seasonal MA factor's block at lag l = j s
//           mean.<row>              mu_row
//           beta.<row>.<x>          Beta(row, x): regressor x in the equation of row
//           sigma.<row>.<col>       Sigma(row, col), row >= col
//   k = 1:  the same without <row> and <col> (ar.L1, ar.S.L12, mean,
//           beta.<x>), and sigma2 for Sigma
// with <row>, <col> the series' names (series[r - 1]) and <x> the
// regressor's (regressors[c - 1]); missing names are y1..yk and x1..xr.
// lag is the lag in observations (for ar.S and ma.S the lag in periods
// times period); row and col are 1-based; lag is ignored for mean, beta and
// sigma, col for mean.
std::string parameter_name(Block block, int lag, int row, int col, const std::vector<std::string>& series,
                           const std::vector<std::string>& regressors = {});

// parameter_names: the names of the rows of the parameter table of a fit
// of a VARMA(p, q) to k series with these options (their model class, mean,
// masks and names; Sigma's rows last), without data.
std::vector<std::string> parameter_names(int k, int p, int q, const Options& options);

// free_coefficients: the rows of r.params of the AR, MA and seasonal
// blocks that are not fixed (the portmanteau's fitted coefficients).
int free_coefficients(const Result& r);

// model_name: the fit's model class in words, the one name every printed
// report of a fit uses: "VARMA(p, q)", then " x seasonal (P, D, Q) period
// s", ", d = d" and ", r regressors" where they apply, and "with mean" or
// "without mean" ("drift" in place of "mean" when d + D > 0), e.g.
// "VARMA(1, 0) x seasonal (0, 1, 1) period 12, 2 regressors without drift".
std::string model_name(const Result& r);

// series_names: names if given, else <stem>1..<stem>k (y1..yk).
std::vector<std::string> series_names(const std::vector<std::string>& names, int k, const char* stem = "y");

const char* status_name(Status status);  // "converged", "max_evals", ...

// model_of: Result::model from the fields it is made of (ar, ma, mean,
// cov_scaled, scale, psi_tol), for a result read back field by field.
Model model_of(const Result& r);

}  // namespace fit
}  // namespace dederir

#endif  // DEDERIR_FIT_HPP
