// The fitter's likelihood: one library evaluation per point, the common scale
// of Sigma concentrated out, stationarity and invertibility judged by the
// eigenvalues of the companion matrices.
#ifndef DEDERIR_FIT_EVALUATOR_HPP
#define DEDERIR_FIT_EVALUATOR_HPP

#include <vector>

#include "layout.hpp"

namespace dederir {
namespace fit {

// largest_modulus: the largest modulus of the eigenvalues of the companion
// matrix of the k x k(lags) block polynomial I - A_1 z - ... - A_lags z^lags
// (0 for lags = 0).  The polynomial has every root outside the unit circle
// exactly when this is below one.
double largest_modulus(const std::vector<double>& blocks, int k, int lags);

// What one evaluation found.
struct Point {
  bool ok = false;           // stationary, invertible, and the library succeeded
  double loglik = 0.0;       // profile log-likelihood (at scale = the scale below)
  double scale = 0.0;        // the maximizing scale sumsq / (n k), at least the floor
  double sumsq = 0.0, logdet = 0.0;
  double ar_modulus = 0.0, ma_modulus = 0.0;  // largest_modulus of each part
  std::vector<double> gradient;  // d loglik / d search coordinates (when asked for)
};

class Evaluator {
 public:
  Evaluator(const Layout& layout, const double* data, double psi_tol);

  // The profile log-likelihood at the search point x: for the cov of
  // from_search(x), the scale maximizing
  //   loglik(scale) = -0.5 ((ln scale + ln 2pi) n k + sumsq / scale + logdet)
  // is sumsq / (n k), held at least at scale_floor().  Points outside the
  // search box (log L(j,j) outside [-14, 7]) or with an eigenvalue of
  // modulus >= 1 are not evaluated (ok = false).
  Point profile(const double* x);

  // The library's log-likelihood of c at the given scale (NaN on a fault or
  // a non-stationary or non-invertible model); the value the export gives
  // for these arguments, bit for bit.
  double at_scale(const Coefs& c, double scale);

  // The smallest scale the fit accepts: innovations of a standard deviation
  // below 1e-12 of the data's root mean square are rounding noise, and a
  // likelihood growing toward them is unbounded (degenerate data).
  double scale_floor() const { return floor_; }

  long calls() const { return calls_; }

 private:
  // Runs the library on c with scale 1; fills sumsq and logdet.  false on a fault.
  bool run(const Coefs& c, double scale, double& loglik, double& sumsq, double& logdet);

  const Layout& lay_;
  const double* data_;
  std::vector<double> w_, resid_, ar_, ma_, cov_;
  double psi_tol_, floor_;
  long calls_ = 0;
};

// Bounds of the search coordinates log L(j,j).
constexpr double kLogDiagLow = -14.0;
constexpr double kLogDiagHigh = 7.0;

}  // namespace fit
}  // namespace dederir

#endif
