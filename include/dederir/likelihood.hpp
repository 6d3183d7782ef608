// dederir/likelihood.hpp: the likelihood variants an estimator needs, above
// the export (C++ API, compiled library dederir_api).
//
// Both run the library's own steps (the same routines the export runs, on a
// workspace of their own) and differ from the export in one respect each:
//
//   try_evaluate(model, data, which, Invertibility::eigenvalues)
//     judges invertibility of the moving-average part by the eigenvalues of
//     its companion matrix instead of the export's divergence test on the
//     norms of the inverse weights.  Wherever the export succeeds the
//     outputs are identical to it bit for bit; where the export reports
//     fault 12 but every eigenvalue lies strictly inside the unit circle the
//     evaluation goes on and returns the exact likelihood.  A model with an
//     eigenvalue of modulus >= 1 gives fault 12, also where the export's
//     test lets it through (a unit root, say, whose weights never grow):
//     the identity with the export holds on the invertible models.
//
//   gradient(model, data, mode)
//     the log-likelihood (eigenvalue-judged, as above) and its exact
//     gradient with respect to every entry of Phi_i, Theta_j, the mean,
//     Sigma and the data, from one forward pass and one adjoint sweep through the steps.
//     The truncation point of the inverse moving-average weights is held
//     fixed (the gradient of the function the library evaluates; with
//     psi_tol = 0 nothing is truncated and that function is smooth).  The
//     derivative of the library's Cholesky factorisations is that of the
//     ordinary factorisation, which they are at every regular model (they
//     raise a pivot only where a covariance is singular to rounding).  The
//     cost is that of 2.4-5.5 evaluations on a Workspace (below), more
//     without one at large n, where every array is allocated afresh
//     (bench/RESULTS.md).
//
// Missing values.  A NaN entry of the data is a missing value (any other
// non-finite entry is refused by dederir/validate.hpp).  Data with a missing
// entry go to a state-space evaluation of their own (api/src/
// observed_likelihood.cpp, which gives the mathematics): the exact Gaussian
// log-likelihood of the N observed values, N in place of n k in the
// formula of loglik, sumsq and logdet those of the covariance of the
// observed values.  try_evaluate and gradient take that path by themselves
// when an entry is NaN (the header-only try_evaluate(model, data, which)
// and evaluate of dederir.hpp, which call only the export, refuse such data
// in words); data without one go through the paths above bit for bit.  On
// the gap path stationarity (fault 10) and invertibility (fault 12) are
// judged by eigenvalues whatever the Invertibility argument; nothing is
// truncated, so psi_tol plays no part; the residuals are NaN where the data
// are missing and are
//   Residuals::conditional  the standardized one-step prediction errors
//                           v / sqrt(F) of the observed entries, taken in
//                           the order of time and then of the series (the
//                           innovations of the observed values, independent
//                           N(0, scale) under the model);
//   Residuals::exact        E[a_t | observed], in the units of the data.
// Data with no observed value at all throw ShapeError.
//
// Indices are 0-based, matrices column-major, as in dederir.hpp.
#ifndef DEDERIR_LIKELIHOOD_HPP
#define DEDERIR_LIKELIHOOD_HPP

#include <memory>
#include <vector>

#include "dederir.hpp"

namespace dederir {

namespace api {
struct WorkspaceState;
struct CircleScratch;
}

// The arrays of one evaluation or gradient, kept for the next call.  An
// estimator that evaluates models of one shape (k, p, q, n) many times
// passes one workspace to every call (one per thread: a workspace is not
// shared between concurrent calls) and allocates nothing after the first
// two calls: the library's workspace, the packed arguments, the residuals, the
// matrices of the eigenvalue test, the arrays of the gradient's adjoint
// sweep and the result itself are reused.  Calls of another shape resize it.  The results are those of the calls
// without a workspace bit for bit.  The gap path (data with a NaN entry)
// keeps allocations of its own.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(Workspace&&) noexcept;
  Workspace& operator=(Workspace&&) noexcept;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  api::WorkspaceState& state() noexcept { return *state_; }

 private:
  std::unique_ptr<api::WorkspaceState> state_;
};

enum class Invertibility {
  divergence,   // the export's test: fault 12 when the inverse weights grow
  eigenvalues,  // fault 12 only when the MA companion matrix has an eigenvalue of modulus >= 1
};

// The largest modulus of the eigenvalues of the companion matrix of the
// polynomial I - A_1 z - ... - A_m z^m (blocks = A_1..A_m, each k x k):
//   [A_1 A_2 .. A_m]
//   [ I   0  ..  0 ]
//   [     ..       ]
//   [ 0  ..   I  0 ].
// Below 1 exactly when det(I - A_1 z - ... - A_m z^m) has no root with
// |z| <= 1: for the AR blocks the model is stationary, for the MA blocks
// invertible.  0 for m = 0; NaN when an entry is not finite.  Throws
// ShapeError when the blocks are not square of one order.
double companion_max_modulus(const std::vector<Matrix>& blocks);

// Whether companion_max_modulus(blocks) < 1, decided for most models
// without the eigenvalue solver: a power C^j (j = 1, 2, 4, .., 64) of the
// companion matrix with norm at most 1/2 proves every eigenvalue inside the
// circle (|lambda|^j <= ||C^j||); only the rest go to the solver.  The test
// of Invertibility::eigenvalues; true for no blocks, false when an entry is
// not finite.  Throws ShapeError as companion_max_modulus does.
bool inside_unit_circle(const std::vector<Matrix>& blocks);

// The matrices of inside_unit_circle, kept from one call to the next (one
// per thread, not shared between concurrent calls): a test of blocks of the
// order it has seen allocates nothing where the matrix powers settle it
// (the eigenvalue solver, which decides moduli near 1, allocates its own).
// Blocks of two orders (an AR and an MA part, say) want one each.
class CircleWorkspace {
 public:
  CircleWorkspace();
  ~CircleWorkspace();
  CircleWorkspace(CircleWorkspace&&) noexcept;
  CircleWorkspace& operator=(CircleWorkspace&&) noexcept;
  CircleWorkspace(const CircleWorkspace&) = delete;
  CircleWorkspace& operator=(const CircleWorkspace&) = delete;
  api::CircleScratch& state() noexcept { return *state_; }

 private:
  std::unique_ptr<api::CircleScratch> state_;
};

// inside_unit_circle on a workspace: the same answer.
bool inside_unit_circle(const std::vector<Matrix>& blocks, CircleWorkspace& workspace);

// As try_evaluate of dederir.hpp, with the chosen invertibility test.
// Invertibility::divergence gives exactly the export's result.
Result try_evaluate(const Model& model, DataView data, Residuals which,
                    Invertibility test);
// The same on a workspace: the result lives in the workspace until its next
// call (its residuals change places with the workspace's own storage; a
// caller may take them, std::exchange(r.residuals, Matrix()), and the next
// call allocates them again).  The
// data are read where they lie (a DataView of the caller's memory, or a
// Matrix): without a mean the evaluation copies nothing of them, with one it
// forms the library's argument w_t - mu in the workspace.
Result& try_evaluate(const Model& model, DataView data, Residuals which,
                     Invertibility test, Workspace& workspace);

// How scale enters the gradient.
enum class ScaleMode {
  given,         // model.scale as it is
  concentrated,  // scale replaced by its maximizing value sumsq / (n k): loglik
                 // is the profile log-likelihood and the gradient is its gradient
};

// Derivatives of one scalar function with respect to the model's entries.
struct ModelGradient {
  std::vector<Matrix> ar;    // d/dPhi_i(r, c), each k x k
  std::vector<Matrix> ma;    // d/dTheta_j(r, c), each k x k
  std::vector<double> mean;  // d/dmu_r, k entries (the data enter as w_t - mu)
  Matrix data;               // d/dw_t(r), k x n as the data: the derivative by each
                             // observation (d/dmu_r = -sum_t of row r); the chain rule
                             // gives any parameter the data depend on, a regression's
                             // coefficients say
  Matrix cov;                // d/dSigma(i, j) for i >= j, Sigma(j, i) moving with it
                             // (the element the library reads); zero above the diagonal
  double scale = 0.0;        // d/dscale (zero when ScaleMode::concentrated)
};

struct GradientResult {
  int fault = 0;              // as Result::fault; on a fault nothing else is set
  double loglik = 0.0, sumsq = 0.0, logdet = 0.0;
  double scale = 0.0;         // the scale used (sumsq / (n k) when concentrated)
  ModelGradient d_loglik;     // gradient of loglik
  bool ok() const noexcept { return fault == 0; }
};

// The log-likelihood of data under model and its gradient.  Throws
// ShapeError as try_evaluate does; a fault of the computation comes back in
// GradientResult::fault.  A NaN entry of the gradient from finite input (the
// data's scale overflowing double precision, near 1e154) throws InvalidInput
// (subject data), as evaluate() does for a non-finite loglik.
GradientResult gradient(const Model& model, const Matrix& data,
                        ScaleMode mode = ScaleMode::given);
// The same on a workspace, without that check (the fitter judges such points
// itself); the result lives in the workspace until its next call.
const GradientResult& gradient(const Model& model, const Matrix& data, ScaleMode mode,
                               Workspace& workspace);

// The number of entries of data that are not NaN (has_missing, whether
// there is one, is in dederir.hpp).
long long observed_count(DataView data) noexcept;

// The gap path itself (what try_evaluate and gradient call on data with a
// missing entry), also for data without one.  On complete data it gives the
// same log-likelihood as the paths above to rounding, not bit for bit.
Result evaluate_observed(const Model& model, DataView data, Residuals which);
GradientResult gradient_observed(const Model& model, const Matrix& data,
                                 ScaleMode mode = ScaleMode::given);

// Forecasts of w_{n+1}, .., w_{n+horizon} given every observed entry of the
// data: the conditional means and their mean squared errors (scale Sigma
// included), from the filter of the gap path (exact for the finite,
// gappy record; without gaps the toolkit's forecast uses the moving-average
// form instead).
struct ObservedForecast {
  int fault = 0;            // as Result::fault; on a fault nothing else is set
  Matrix mean;              // k x horizon
  std::vector<Matrix> mse;  // horizon matrices, k x k
};
ObservedForecast forecast_observed(const Model& model, const Matrix& data, int horizon);

}  // namespace dederir

#endif  // DEDERIR_LIKELIHOOD_HPP
