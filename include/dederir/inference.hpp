// dederir/inference.hpp: the uncertainty of what is derived from a fit, and
// tests of restrictions (library dederir_toolkit).
//
//   (w_t - mu) - sum_i Phi_i (w_{t-i} - mu) = a_t - sum_j Theta_j a_{t-j},  a_t ~ N(0, Sigma).
//
// Impulse responses Psi_j (the moving-average weights), orthogonalised
// responses Psi_j L (L L' = Sigma, L lower triangular: the Cholesky ordering
// is the order of the series), their cumulative sums and the forecast-error
// variance decomposition
//
//   omega_h(i, c) = sum_{j<h} (Psi_j L)(i, c)^2 / sum_{j<h} (Psi_j Sigma Psi_j')(i, i),
//
// the share of the h-step forecast-error variance of series i due to the
// c-th orthogonal shock, come with standard errors in two ways:
//
//   delta      se(g) = sqrt(diag(J V J')), V the fit's covariance of the
//              estimates (fit::Result::vcov, the inverse observed information)
//              and J = dg/dtheta the exact Jacobian, by forward
//              differentiation of the recursion of the weights
//              dPsi_j = sum_i (dPhi_i Psi_{j-i} + Phi_i dPsi_{j-i}) - dTheta_j
//              and of the Cholesky factor, dL = L Phi(L^-1 dSigma L^-T), Phi
//              taking the lower triangle with half the diagonal (the delta
//              method of Luetkepohl 2005, sec. 3.7, with the exact Jacobian
//              of the VARMA recursion; Murray 2016, "Differentiation of the
//              Cholesky decomposition", for dL);
//   bootstrap  parametric: series of the fit's length simulated from the
//              estimate (dederir/simulate.hpp), each refitted with the fit's
//              orders, masks and mean; the bands are the quantiles of the
//              refitted quantities and se their standard deviation.  The
//              replications run in parallel, each from a seed of its own
//              (seed, r), so the result does not depend on the thread count.
//
// Parameters are named as the fit's parameter table and vcov_names name them
// (fit::parameter_name: ar.L1.y1.y2, ma.L1.y2.y1, mean.y2, sigma.y2.y1).
//
// Errors: arguments out of range throw dederir::ShapeError.
#ifndef DEDERIR_INFERENCE_HPP
#define DEDERIR_INFERENCE_HPP

#include <functional>
#include <string>
#include <vector>

#include "dederir.hpp"
#include "dederir/fit.hpp"
#include "dederir/toolkit.hpp"

namespace dederir {
namespace toolkit {

// The model at a fit's estimate: the library's arguments (cov_scaled and
// scale, which give the fit's loglik bit for bit), the mean if estimated;
// with seasonal factors their product with the nonseasonal ones (the
// long-lag model of the differenced series less its regression).
Model fitted_model(const fit::Result& fit, double psi_tol = 1e-8);
// The same for the routines below that work on the VARMA of the series
// itself (the bootstrap, forecast_delta, granger_lr): throws ShapeError for
// a fit with differencing, seasonal factors or regressors.
Model plain_varma_model(const fit::Result& fit, double psi_tol = 1e-8);

// One parameter of a fit, found by its name in the fit's parameter table:
// kind 'a' (Phi), 'm' (Theta), 'A' and 'M' (the seasonal AR and MA factors),
// 'u' (mu), 'b' (Beta) or 's' (Sigma), lag (1-based, in periods for the
// seasonal factors; 0 for mu, Beta and Sigma), row and column (0-based; 0
// for mu, the regressor for Beta).  Throws ShapeError for a name that is
// not one of the fit's.
struct ParameterRef {
  char kind = 'a';
  int lag = 0, row = 0, col = 0;
};
ParameterRef parameter_ref(const fit::Result& fit, const std::string& name);

// fevd: omega_1 .. omega_horizon at the model (horizon matrices k x k, entry
// (i, c) of matrix h - 1 the share of series i's h-step forecast-error
// variance due to orthogonal shock c; each row sums to one).
std::vector<Matrix> fevd(const Model& model, int horizon);

// A quantity over steps with its uncertainty: value[s], se[s], lower[s],
// upper[s] (each k x k, or k x 1 for forecasts).  Delta: value -/+ z se;
// bootstrap: the (1 -/+ level)/2 quantiles of the replications.
struct Band {
  std::vector<Matrix> value, se, lower, upper;
};

struct ResponseUncertainty {
  int horizon = 0;
  double level = 0.95;
  std::string method;          // "delta" or "bootstrap"
  Band plain;                  // steps 0..horizon: Psi_j
  Band orthogonalized;         // steps 0..horizon: Psi_j L
  Band cumulative;             // steps 0..horizon: Psi_0 + .. + Psi_j
  Band cumulative_orthogonalized;  // steps 0..horizon: (Psi_0 + .. + Psi_j) L
  Band fevd;                   // h = 1..horizon: omega_h (empty for horizon 0)
  int replications = 0;        // bootstrap: refits that were used
  int failed = 0;              // bootstrap: refits without a feasible point (left out)
  std::vector<std::string> warnings;  // why standard errors are NaN, failed refits
};

// Delta-method standard errors from fit.vcov.  A quantity whose Jacobian
// touches a parameter without a standard error (or every one, when the fit
// has no vcov) has a NaN standard error, and a warning says why.  Any fit of
// the model class: with seasonal factors the responses are those of the
// long-lag model (the Jacobian through the product of the factors); with
// regressors those of the VARMA errors (Beta moves none); with
// differencing those of the series' levels, Psi*(B) = Psi(B) / Delta(B)
// (dederir/arima.hpp, integrated_weights), which need not die out, and the
// decomposition is that of the levels' h-step forecast errors, sum_{j<h}
// Psi*_j Sigma Psi*_j' (a warning says so).
ResponseUncertainty response_uncertainty_delta(const fit::Result& fit, int horizon, double level = 0.95);

struct BootstrapOptions {
  int replications = 500;
  unsigned long long seed = 1;
  int threads = 0;             // 0: one per processor
  double level = 0.95;
  double max_seconds = 0;      // wall-time limit (0: none); replications not started by then
                               // are left out, and a warning says how many ran
  // Called after every replication with the count finished and the total
  // (from the worker threads, one call at a time).
  std::function<void(int done, int total)> progress;
};
// Parametric bootstrap: options are those of the fit (masks, mean, starts,
// ...); its threads and progress are ignored (each refit runs on one thread).
ResponseUncertainty response_uncertainty_bootstrap(const fit::Result& fit, const fit::Options& options,
                                                   int horizon, const BootstrapOptions& boot = {});

// Forecasts with the estimation uncertainty added by the delta method:
// se = sqrt(diag(MSE_h + J_h V J_h')), J_h the Jacobian of the forecast mean
// of step h with respect to the parameters (central differences of the
// exact forecast: it runs through the exact residuals), parameter_se =
// sqrt(diag(J_h V J_h')).
struct ForecastUncertainty {
  Forecast forecast;       // the forecast at the estimate (innovation uncertainty only)
  Matrix parameter_se;     // k x horizon
  Matrix se, lower, upper; // k x horizon: both sources
  std::vector<std::string> warnings;
};
ForecastUncertainty forecast_delta(const fit::Result& fit, const Matrix& data, int horizon,
                                   double level = 0.95);

// A test of restrictions: statistic, chi-square degrees of freedom and
// p-value.
struct TestResult {
  std::string kind;                       // "wald" or "lr"
  double statistic = 0.0;
  int dof = 0;
  double p_value = 0.0;
  std::vector<std::string> restrictions;  // the parameters set to zero
  std::vector<std::string> warnings;
};

// Wald test of theta_S = 0 for the named free parameters S of any fit
// (differencing, seasonal factors and regressors included: the names of its
// parameter table):
//   W = theta_S' (V_SS)^-1 theta_S ~ chi2(|S|).
// Throws ShapeError for a name that is not a free parameter of the fit; NaN
// statistic (and a warning) when V_SS is not available or not positive
// definite (at the boundary, for a parameter of the side at the edge).
TestResult wald_test(const fit::Result& fit, const std::vector<std::string>& zero);

// Likelihood-ratio test of a restricted fit against the unrestricted fit of
// the same data: LR = 2 (loglik_u - loglik_r) ~ chi2(n_params_u - n_params_r).
// Fits of the model class compare when their likelihoods are of the same
// observations: the same differencing (d, D and period); seasonal factors,
// regressors and the drift may differ.  Throws ShapeError when the two are
// not of the same data shape or differencing, or the restricted fit has no
// fewer parameters.
TestResult lr_test(const fit::Result& restricted, const fit::Result& unrestricted);

// The coefficients whose zero means that the series `causing` do not
// Granger-cause the series `caused` (0-based indices, disjoint, not empty):
// Phi_i(r, c) and Theta_j(r, c) for r in caused, c in causing, every lag
// (free entries only).  Zero blocks of both make the moving-average weights
// Psi_j(caused, causing) zero at every j, so that the past of `causing` does
// not help to forecast `caused` (Luetkepohl 2005, sec. 2.3.1).  For a VAR
// this is exactly non-causality; for a VARMA it is the sufficient condition
// that the test examines.
std::vector<std::string> granger_restrictions(const fit::Result& fit, const std::vector<int>& caused,
                                              const std::vector<int>& causing);
// Wald form, from fit.vcov.
TestResult granger_wald(const fit::Result& fit, const std::vector<int>& caused, const std::vector<int>& causing);
// Likelihood-ratio form: refits data with those coefficients fixed at zero
// (options: the unrestricted fit's; its masks are kept).
TestResult granger_lr(const fit::Result& fit, const Matrix& data, const fit::Options& options,
                      const std::vector<int>& caused, const std::vector<int>& causing);

// Identification diagnostics (the rank of [Phi_p Theta_q], near-common AR
// and MA factors, the conditioning of the information and its flat
// direction) are part of every fit's result: fit::Result::identification
// (dederir/fit.hpp), with their words among the fit's warnings.

// Echelon form given Kronecker indices p_1..p_k (Luetkepohl 2005, sec.
// 12.1.2; Hannan and Deistler 1988, ch. 2): with p = max p_i and
//   p_ij = min(p_i + 1, p_j) for i > j,  min(p_i, p_j) for i < j,
// row i of the operators has
//   Phi(i, i):  lags 1..p_i free,
//   Phi(i, j):  lags p_i - p_ij + 1 .. p_i free (i != j),
//   Theta(i, :): lags 1..p_i free, none above p_i,
// and Phi_0 = Theta_0 lower triangular with a unit diagonal, whose (i, j)
// entry is free where p_ij = p_i + 1, that is where p_j > p_i for i > j.
// With indices that do not decrease (p_1 <= .. <= p_k) Phi_0 = I, and the
// echelon form is a VARMA(p, p) with the entries above fixed at zero: the
// fitter's masks, estimated by exact maximum likelihood.  Other orders of
// the indices are refused in words: their Phi_0 has free entries, which
// the fitter's masks cannot express (and a reordering of the series is
// another parametrisation, not the same indices reordered).
// The form is unique for the process: each Kronecker index set is one
// identified model class.
//
//   k = 2, indices (1, 2): p = 2, p_12 = min(1, 2) = 1 (lag 1 of Phi(1, 2)),
//   p_21 = min(3, 1) = 1 (lag 2 alone of Phi(2, 1)):
//     Phi_1 = [* *; 0 *],  Phi_2 = [0 0; * *],  Theta_1 = [* *; * *],  Theta_2 = [0 0; * *]
//   (11 free coefficients against 16 of the VARMA(2, 2)).
struct EchelonForm {
  std::vector<int> kronecker;
  int p = 0;                        // the order of both operators: max p_i
  std::vector<int> ar_free, ma_free;  // masks, k x kp each (column-major, side by side)
  int free_coefficients = 0;
};
EchelonForm echelon_form(const std::vector<int>& kronecker);

// The echelon form fitted by exact maximum likelihood (options' masks are
// replaced by the form's).
fit::Result fit_echelon(const Matrix& data, const std::vector<int>& kronecker, const fit::Options& options = {});

// A search over Kronecker indices: every non-decreasing (p_1..p_k) with
// max p_i <= max_index but not all zero, each echelon form fitted (in
// parallel on the one thread pool, each fit on one thread), and the
// information criteria of each (m free parameters, n observations):
// AIC = -2 l + 2 m, BIC = -2 l + m ln n.
struct KroneckerCandidate {
  std::vector<int> kronecker;
  double aic = 0.0, bic = 0.0;
  fit::Result fit;
};
struct KroneckerSearch {
  std::vector<KroneckerCandidate> candidates;  // in lexicographic order of the indices
  int best_aic = -1, best_bic = -1;            // indices into candidates; -1: none converged
};
KroneckerSearch kronecker_search(const Matrix& data, int max_index, const fit::Options& options = {},
                                 int threads = 0);

}  // namespace toolkit
}  // namespace dederir

#endif  // DEDERIR_INFERENCE_HPP
