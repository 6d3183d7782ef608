// dederir/fit.hpp: maximum-likelihood estimation of VARMA(p, q) models without
// mean term, on top of the exact log-likelihood of the dederir library.
//
//   w_t - Phi_1 w_{t-1} - ... - Phi_p w_{t-p} = a_t - Theta_1 a_{t-1} - ... - Theta_q a_{t-q},
//   a_t ~ N(0, Sigma) independent.
//
// Matrices are column-major: data is k x n (column t is w_t), ar is k x kp
// (Phi_1..Phi_p side by side), ma is k x kq (Theta_1..Theta_q), cov is k x k.
//
// The fit starts from Hannan-Rissanen estimates, maximizes the exact
// log-likelihood over the free entries of Phi and Theta and the Cholesky
// factor of Sigma (log of its diagonal) with a derivative-free local method of
// NLopt from several starts, and reports the best.  Parameter values at which
// the library reports a fault (non-stationary, non-invertible, Sigma not
// positive definite) are infeasible points for the optimizer, never errors.
//
// The data may be in any units.  The library judges the pivots of its
// Cholesky factorisation of Sigma against absolute thresholds, so the fit
// hands it Sigma / scale as cov and scale as its scale argument, with scale
// the mean of the series' mean squares: the matrix factored is then of order
// one.  The result reports Sigma in the data's units and, for re-evaluation,
// the pair (cov_scaled, scale) that gives loglik bit for bit.
#ifndef DEDERIR_FIT_HPP
#define DEDERIR_FIT_HPP

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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

struct Options {
  // Masks of free coefficients, same shape as ar (k x kp) and ma (k x kq):
  // 0 fixes the entry at zero, anything else leaves it free.  Empty: all free.
  std::vector<int> ar_free;
  std::vector<int> ma_free;
  int max_evals = 20000;   // likelihood evaluations allowed per start
  double tol = 1e-10;      // stop when a restart gains less than tol * n * k in loglik
                           // (n k, not |loglik|, which depends on the data's units)
  double psi_tol = 1e-8;   // truncation tolerance of the inverse MA weights (library argument)
  int starts = 4;          // the Hannan-Rissanen start and starts - 1 perturbations of it
  unsigned seed = 20240607;  // seed of the perturbations (the fit is deterministic)
  bool standard_errors = true;
  // Called after every start and about twice a second during a long start.
  std::function<void(const Progress&)> progress;
};

enum class Status {
  converged,     // the best start met the tolerance
  max_evals,     // the best start ran out of evaluations
  degenerate,    // a variance reached its lower bound: the likelihood is unbounded
  boundary,      // the best point lies at the edge of the stationary and invertible
                 // region (the likelihood is undefined arbitrarily close to it)
  failed         // no feasible point was found
};

struct Result {
  int k = 0, p = 0, q = 0, n = 0;
  std::vector<double> ar, ma, cov;           // estimates (cov: full symmetric matrix,
                                             // Sigma in the data's units)
  std::vector<double> ar_se, ma_se, cov_se;  // standard errors; NaN where unavailable,
                                             // 0 for entries fixed at zero
  // The library's arguments at the estimate: cov_scaled = Sigma / scale is
  // its cov and scale its scale (cov = scale * cov_scaled entry by entry).
  // These reproduce loglik bit for bit; cov with scale 1 agrees only to
  // rounding.
  std::vector<double> cov_scaled;
  double scale = 1.0;
  double loglik = 0.0;        // maximized exact log-likelihood
  double start_loglik = 0.0;  // log-likelihood at the Hannan-Rissanen start
  double aic = 0.0, bic = 0.0;
  int n_params = 0;           // free Phi and Theta entries plus k(k+1)/2
  long evaluations = 0;       // likelihood evaluations, the Hessian's included
  int starts = 0;             // starts run
  int starts_at_best = 0;     // starts that ended within a small tolerance of the best
  Status status = Status::failed;
  std::string status_text;    // the status in words
  std::vector<std::string> warnings;
  double seconds = 0.0;
};

// Fit a VARMA(p, q) to the k x n column-major data.  Throws
// std::invalid_argument for bad dimensions, masks of the wrong size or
// non-finite data; every numerical difficulty is reported in the result.
Result fit_varma(const double* data, int k, int n, int p, int q, const Options& options = {});

// "Phi1(1,2)", "Theta2(2,1)", "Sigma(2,1)": the name of a parameter.
std::string parameter_name(char kind, int lag, int row, int col);

const char* status_name(Status status);  // "converged", "max_evals", ...

}  // namespace fit
}  // namespace dederir

#endif  // DEDERIR_FIT_HPP
