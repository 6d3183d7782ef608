// The fitter's view of a VARMA model: which coefficients are free, how the
// optimizer's parameter vector maps to (Phi, Theta, Sigma), and one call of
// the library's export per likelihood evaluation.
#ifndef DEDERIR_FIT_MODEL_HPP
#define DEDERIR_FIT_MODEL_HPP

#include <string>
#include <vector>

namespace dederir {
namespace fit {

// Coefficients and covariance of one model, column-major: ar k x kp, ma k x kq,
// cov k x k (full symmetric).  cov is Sigma / scale (Layout::scale), the
// matrix the library factors: the innovations have covariance scale * cov.
struct Coefs {
  std::vector<double> ar, ma, cov;
};

struct Layout {
  int k = 0, p = 0, q = 0, n = 0;
  std::vector<int> ar_free, ma_free;  // 1 free, 0 fixed at zero
  // The data's unit of variance: the mean over the series of their mean
  // squares (1 if that is zero or not finite).  Passed to the library as its
  // scale argument, with Sigma / scale as cov, so that the matrix it factors
  // is of order one in any units of the data: its Cholesky factorisation
  // judges pivots against absolute thresholds.
  double scale = 1.0;
  std::vector<double> unit;  // unit of series r: root mean square / sqrt(scale) (1 if zero)
  int n_ar = 0, n_ma = 0;             // free entries

  int n_coef() const { return n_ar + n_ma; }
  int n_cov() const { return k * (k + 1) / 2; }
  int n_total() const { return n_coef() + n_cov(); }

  // Optimizer coordinates: free Phi entries, free Theta entries (column-major
  // order of ar, ma), each in units unit_r / unit_c; then column by column
  // the Cholesky factor L of Sigma / scale: log(L(j,j) / unit_j) and
  // L(i,j) / unit_i for i > j.  All coordinates are of order one whatever the
  // data's scale.
  std::vector<double> to_internal(const Coefs& c) const;  // empty if Sigma not PD
  Coefs from_internal(const double* x) const;

  // Reported coordinates: free Phi, free Theta, then (Sigma / scale)(i,j),
  // i >= j, column by column.  The standard errors are computed in these.
  std::vector<double> to_reported(const Coefs& c) const;
  Coefs from_reported(const double* x) const;
  // Names of the reported coordinates, in order.
  std::vector<std::string> reported_names() const;
};

// Calls the export; counts the calls.
class Likelihood {
 public:
  Likelihood(const Layout& layout, const double* data, double psi_tol);
  // Exact log-likelihood, or NaN when the library reports a fault.
  double operator()(const Coefs& c);
  long calls() const { return calls_; }

 private:
  const Layout& layout_;
  std::vector<double> data_, resid_, ar_, ma_, cov_;
  double psi_tol_;
  long calls_ = 0;
};

}  // namespace fit
}  // namespace dederir

#endif
