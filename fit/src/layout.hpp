// The fitter's parameter layout: which entries of a VARMA model with mean are
// free, in which order the optimizer, the standard errors, the output and the
// model file meet them, and the maps between the model and the optimizer's
// coordinates.  This is the one place where the parameters are enumerated.
#ifndef DEDERIR_FIT_LAYOUT_HPP
#define DEDERIR_FIT_LAYOUT_HPP

#include <cstddef>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "dederir/fit.hpp"

namespace dederir {
namespace fit {

// One model in the library's terms, column-major: ar k x kp (Phi_1..Phi_p),
// ma k x kq, the seasonal factors sar k x kP and sma k x kQ (the blocks of
// Phi_s and Theta_s at lags s, 2s, ..; long_lag.hpp multiplies them out),
// mean k entries (zeros for the zero-mean model), beta k x r the
// regression coefficients, cov k x k full symmetric: the library's cov
// argument.  The innovations have covariance scale * cov, with scale held
// apart (see Layout).
struct Coefs {
  std::vector<double> ar, ma, mean, cov;
  std::vector<double> sar, sma, beta;
};

// The parts of the model class beyond the VARMA with mean: the seasonal
// factors' orders and period, and the regressors, r x n column-major (the
// differenced ones when the series are differenced).
struct Terms {
  int P = 0, Q = 0, period = 0;
  int r = 0;
  const double* exog = nullptr;
  bool differenced = false;  // (for the words of an error)
};

// One parameter: its block (dederir/fit.hpp), lag (1-based; 0 for mean and
// cov), row and column (1-based; column 1 for the mean) and its index in the
// block's storage in Coefs, whether the fit moves it, and the value it is
// held at when it does not.
struct Param {
  Block block;
  int lag, row, col;
  std::size_t at;
  bool free = true;
  double value = 0.0;
};

// The matrices of the maps between search coordinates and the model
// (Layout::from_search, Layout::search_gradient), kept by one caller from
// one point to the next (one per thread): the maps allocate nothing once
// they have seen the layout's shape.
struct SearchScratch {
  Eigen::MatrixXd l, lt, m, d_lt, cov;
};

struct Layout {
  int k = 0, p = 0, q = 0, n = 0;
  int P = 0, Q = 0, period = 0, r = 0;  // seasonal orders and period, regressors
  bool mean = true;                   // the mean is estimated (else fixed at zero)
  std::vector<int> ar_free, ma_free;  // 1 free, 0 fixed (at zero, or at its value in fixed)
  // Coefficients held at given values, by parameter name (Options::fixed);
  // a name of a lag beyond p or q (a nested order) is not read.
  NamedValues fixed;
  // Sigma diagonal (Options::cov "diagonal"): its off-diagonal entries are
  // held at zero.
  bool diagonal = false;
  // The data's unit of variance: the mean over the series of their mean
  // squares about the sample mean (about zero without a mean term); 1 if
  // that is zero or not finite.  The library's cov is Sigma / scale-like,
  // of order one in any units of the data, because its Cholesky
  // factorisation judges pivots against absolute thresholds.
  double scale0 = 1.0;
  std::vector<double> unit;  // unit of series r relative to sqrt(scale0) (1 if zero)
  std::vector<double> center;  // the sample means (zeros without a mean term); with
                               // regressors the intercepts of their least squares;
                               // a held mean's value
  std::vector<double> beta0;   // k x r: the least-squares regression coefficients
                               // (given the held mean and Beta entries, which keep their values)
  std::vector<double> reg_unit;  // root mean square of each regressor (1 if zero)
  // The names of the series and of the regressors in the parameter names
  // (missing: y1..yk, x1..xr).
  std::vector<std::string> series, regressors;

  // Every parameter of the model in the one order (below), free or fixed:
  // the rows of the parameter table.
  std::vector<Param> entries;

  // The free parameters in their one order: free Phi entries (column-major
  // in ar), free Theta entries, the k means (if estimated), then the lower
  // triangle of Sigma column by column, (i, j) with i >= j.
  std::vector<Param> params;

  // Fill entries and params from the masks, fixed, diagonal and the mean
  // flag (a coefficient named in fixed gets mask 0); call once the fields
  // (series and regressors included: fixed is read by name) are set.
  void enumerate();
  // The names of entries, in order (the rows of the parameter table).
  std::vector<std::string> entry_names() const;
  int n_params() const { return static_cast<int>(params.size()); }
  // Search coordinates: every parameter but Sigma(1,1), whose direction, the
  // common scale of Sigma, is concentrated out in closed form.
  int n_search() const { return n_params() - 1; }
  int n_coef() const;  // free Phi and Theta entries

  // Search coordinates, each of order one in any units of the data:
  //   Phi_i(r,c), Theta_j(r,c) and the seasonal factors times unit_c / unit_r;
  //   (mu_r - center_r) / (unit_r sqrt(scale0));
  //   (Beta(r,c) - beta0(r,c)) reg_unit_c / (unit_r sqrt(scale0));
  //   the shape of cov = U L L' U (U = diag(unit)), L lower triangular with
  //   L(1,1) = 1: log L(j,j) for j >= 2 and L(i,j) for i > j.
  // to_search reads only the shape of cov (any positive multiple gives the
  // same coordinates); it returns an empty vector if cov is not positive
  // definite.  from_search gives cov = U L L' U.
  std::vector<double> to_search(const Coefs& c) const;
  Coefs from_search(const double* x) const;
  // The same into c, whose vectors are reused (the numbers bit for bit).
  void from_search(const double* x, Coefs& c, SearchScratch& s) const;
  // Chain rule: d/dx of a function of the model, from its derivatives with
  // respect to Phi, Theta, the seasonal factors, mu, Beta and the lower
  // triangle of cov (each entry (i >= j) moving with its mirror), held in a
  // Coefs of the model's shapes, at the search point x; into g, n_search()
  // entries (its storage reused).
  void search_gradient(const double* x, const Coefs& d, std::vector<double>& g, SearchScratch& s) const;

  // Reported coordinates, in the order of params: Phi, Theta, mu, and
  // cov(i,j) for i >= j, the library's cov at a fixed scale.
  std::vector<double> to_reported(const Coefs& c) const;
  Coefs from_reported(const double* x) const;
  std::vector<std::string> names() const;  // the names of params, in order
  std::string name(const Param& p) const;   // parameter_name of p

  // Zero model of the right shapes (mean = center, beta = beta0), with the
  // fixed entries at their values.
  Coefs zeros() const;
  void zeros(Coefs& c) const;  // the same into c, its vectors reused
  // Sets the entry p of c (for Sigma both (i, j) and (j, i)).
  void set(Coefs& c, const Param& p, double value) const;
};

// The layout of the model's shape alone (no data: unit scales, zero
// centre), for the names of its parameters before a fit.
Layout layout_shape(int k, int p, int q, bool mean, const std::vector<int>& ar_free,
                    const std::vector<int>& ma_free, const Terms& terms, const std::vector<std::string>& series,
                    const std::vector<std::string>& exog_names, const NamedValues& fixed, bool diagonal);

// Layout of the data (the shape of layout_shape): scale0, unit and center from the k x n data (with
// regressors: from the residuals of their least squares, with an intercept
// when there is a mean term).  Throws std::invalid_argument naming the
// regressor that is collinear with those before it (or with the mean).
Layout make_layout(const double* data, int k, int n, int p, int q, bool mean,
                   const std::vector<int>& ar_free, const std::vector<int>& ma_free,
                   const Terms& terms = {}, const std::vector<std::string>& exog_names = {},
                   const std::vector<std::string>& series = {}, const NamedValues& fixed = {},
                   bool diagonal = false);

}  // namespace fit
}  // namespace dederir

#endif
