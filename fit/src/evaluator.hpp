// The fitter's likelihood: the library's exact log-likelihood and its
// gradient through the C++ API (dederir/likelihood.hpp), with the common
// scale of Sigma concentrated out and stationarity and invertibility judged
// by the eigenvalues of the companion matrices.
#ifndef DEDERIR_FIT_EVALUATOR_HPP
#define DEDERIR_FIT_EVALUATOR_HPP

#include <vector>

#include "dederir.hpp"
#include "dederir/likelihood.hpp"
#include "layout.hpp"
#include "long_lag.hpp"

namespace dederir {
namespace fit {

// What one evaluation found.
struct Point {
  bool ok = false;           // stationary, invertible, and the library succeeded
  double loglik = 0.0;       // profile log-likelihood (at scale = the scale below)
  double scale = 0.0;        // the maximizing scale sumsq / (n k), at least the floor
  double ar_modulus = 0.0, ma_modulus = 0.0;  // largest eigenvalue moduli of the parts
                                              // beyond kEdge (NaN for a part inside it)
  std::vector<double> gradient;  // d loglik / d search coordinates (when asked for)
  // The larger modulus beyond kEdge (0 when both parts are inside it), and
  // whether that is the AR part's.
  double edge_modulus() const {
    const double a = ar_modulus == ar_modulus ? ar_modulus : 0.0, m = ma_modulus == ma_modulus ? ma_modulus : 0.0;
    return a > m ? a : m;
  }
  bool edge_is_ar() const { return (ar_modulus == ar_modulus ? ar_modulus : 0.0) >= (ma_modulus == ma_modulus ? ma_modulus : 0.0); }
};

class Evaluator {
 public:
  // data k x n and (with regressors) exog r x n, column-major: the series
  // and regressors the likelihood is of (differenced, if the model is).
  Evaluator(const Layout& layout, const double* data, double psi_tol, const double* exog = nullptr);

  // The profile log-likelihood at the search point x: for the cov of
  // from_search(x), the scale maximizing
  //   loglik(scale) = -0.5 ((ln scale + ln 2pi) n k + sumsq / scale + logdet)
  // is sumsq / (n k), held at least at scale_floor(); with missing values
  // (NaN) n k is the number of observed values and the likelihood that of
  // the observed values (dederir/likelihood.hpp).  With with_gradient
  // also its gradient with respect to x (at the floor: the gradient at that
  // fixed scale, the profile's there).  Points outside the search box (log
  // L(j,j) outside [kLogDiagLow, kLogDiagHigh]) or with an eigenvalue of
  // modulus >= 1 are not evaluated (ok = false).
  Point profile(const double* x, bool with_gradient);
  // The same into pt, whose gradient's storage is reused: once this
  // evaluator has seen a point of each kind (inside the region, and with
  // the gradient), a point inside the circle of radius kEdge on complete
  // data allocates nothing (a point beyond it runs the eigenvalue solver,
  // data with a missing value the gap path, which allocate their own).
  void profile(const double* x, bool with_gradient, Point& pt);

  // The gradient with respect to the search coordinates of the largest
  // eigenvalue modulus of the part's (Block::ar or Block::ma) companion
  // matrix at the search point x; empty where it is not defined (a
  // repeated or defective eigenvalue, a zero modulus).
  std::vector<double> modulus_gradient(const double* x, Block part) const;

  // The library's log-likelihood of c at the given scale (NaN on a fault or
  // a non-stationary or non-invertible model): wherever the export succeeds,
  // the value it gives for these arguments, bit for bit.
  double at_scale(const Coefs& c, double scale);

  // The largest AR and MA companion eigenvalue moduli of c (the solver's).
  void moduli(const Coefs& c, double& ar, double& ma) const;

  // The gradient of the log-likelihood at the fixed scale with respect to
  // the reported coordinates of the layout (Phi, Theta, the seasonal
  // factors, mu, Beta, cov(i >= j)); empty on a fault.
  std::vector<double> reported_gradient(const Coefs& c, double scale);

  // The smallest scale the fit accepts: innovations of a standard deviation
  // below 1e-12 of the data's root mean square are rounding noise, and a
  // likelihood growing toward them is unbounded (degenerate data).
  double scale_floor() const { return floor_; }

  long calls() const { return calls_; }
  void count_calls(long more) { calls_ += more; }  // evaluations made by copies of this one

  // The library's model of c (the seasonal factors multiplied out).
  Model model_of(const Coefs& c, double scale) const;
  Factors factors_of(const Coefs& c) const;  // the blocks of c as matrices

 private:
  // The point c at the scale into the scratch below: its blocks (work_.f),
  // the library's model (work_.m); returns the series the likelihood is
  // of, the data themselves without regressors, else their residuals on
  // the regressors (work_.resid).
  const Matrix& set_point(const Coefs& c, double scale);
  // The derivatives of the gradient g of work_.m by the layout's blocks,
  // into work_.d (through work_.fg).
  void chain(const ModelGradient& g);

  // Stationarity and invertibility of m (the judge of profile), with the
  // largest moduli of the parts beyond kEdge into pt.
  bool judge_moduli(const Model& m, Point& pt);

  // The arrays of one point, reused from one to the next: the API's
  // workspaces, the model and its blocks, the residuals on the regressors,
  // the chain rule's derivatives; a copy (another thread's evaluator)
  // starts with arrays of its own.
  struct Scratch {
    Workspace ws;
    CircleWorkspace circle_ar, circle_ma;  // the kEdge tests of the two parts
    SearchScratch search;
    Coefs c, d;                   // the point's model, its derivatives
    Factors f;                    // c's blocks as matrices
    Model m;                      // the library's model of f
    std::vector<Matrix> shrunk_ar, shrunk_ma;  // A_i / kEdge^i of the two parts
    Matrix resid;                 // the data less Beta x
    FactorGradient fg;
    Scratch() = default;
    Scratch(const Scratch&) {}
    Scratch& operator=(const Scratch&) { return *this; }
  };

  const Layout& lay_;
  Matrix data_, exog_;
  Scratch work_;
  double psi_tol_, floor_;
  double observed_ = 0.0;  // values observed (n k without missing ones)
  long calls_ = 0;
};

// Eigenvalue modulus beyond which a point is near the edge of the region:
// its moduli are computed, and the search follows the edge there.
constexpr double kEdge = 0.99;

// Bounds of the search coordinates log L(j,j).
constexpr double kLogDiagLow = -14.0;
constexpr double kLogDiagHigh = 7.0;

}  // namespace fit
}  // namespace dederir

#endif
