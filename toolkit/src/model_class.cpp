// model_class.cpp: see model_class.hpp.
#include "model_class.hpp"

#include "dederir/validate.hpp"

#include <algorithm>
#include <string>

namespace dederir {
namespace toolkit {
namespace detail {

// Checks regressors against their coefficients, forms the differenced regression errors, and
// unpacks a fit into its model, differencing and Beta. fitted_class tests only whether exog is
// present when the fit needs it; its shape is left to check_regressors, which differenced_errors
// calls before using x.
void check_regressors(const Matrix& beta, const Matrix& x, int n) {
  const int r = beta.cols();
  if (r > 0 && x.rows() != r)
    throw ShapeError("exog has " + std::to_string(x.rows()) + " columns, the model " + std::to_string(r) +
                     " regressors");
  if (r > 0 && x.cols() != n)
    throw ShapeError("exog has " + std::to_string(x.cols()) + " rows, the data " + std::to_string(n) +
                     " observations: the regressors need one row per observation");
  if (r > 0) require_regressors(x, "exog");
}

Matrix differenced_errors(const Matrix& data, const Differencing& diff, const Matrix& beta, const Matrix& x) {
  check_regressors(beta, x, data.cols());
  // Without regressors x goes unchecked, so an empty matrix with the data's column count is passed
  // in its place.
  const Matrix z = regression_residuals(data, beta, beta.cols() > 0 ? x : Matrix(0, data.cols()));
  return difference(z, diff);
}

FittedClass fitted_class(const fit::Result& fit, const Matrix& data, const Matrix& exog, const char* what) {
  if (data.rows() != fit.k)
    throw ShapeError("data has " + std::to_string(data.rows()) + " series, the fit " + std::to_string(fit.k));
  if (fit.r == 0 && exog.rows() > 0)
    throw ShapeError(std::string("the fit has no regressors: exog is not read by its ") + what +
                     " and must not be given");
  if (fit.r > 0 && exog.rows() == 0)
    throw ShapeError("the fit has " + std::to_string(fit.r) + " regressors: exog must give their values at the " +
                     "data's observations for its " + what);
  // The fitted model (the seasonal factors multiplied out), as the fit
  // carries it with its psi_tol; a failed fit carries none.
  if (fit.model.k() != fit.k)
    throw ShapeError("the fit holds no estimate (status " + std::string(fit::status_name(fit.status)) + ")");
  FittedClass out{fit.model, Differencing{fit.d, fit.seasonal.D, fit.seasonal.period}, Matrix(fit.k, fit.r)};
  // The values are copied flat into column-major storage, so fit.beta must run down the series
  // first: with k = 2, element 3 lands at row 1, column 1. It must hold no more than k * r values,
  // the room allocated above.
  std::copy(fit.beta.begin(), fit.beta.end(), out.beta.data());
  return out;
}

}  // namespace detail
}  // namespace toolkit
}  // namespace dederir
