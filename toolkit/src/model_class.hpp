// model_class.hpp: what the forecasts and the residuals of a regression with
// integrated VARMA errors share (forecast.cpp, diagnostics.cpp):
//
//   Delta(B) (y_t - Beta x_t) = w_t,  w_t a VARMA (the long-lag model),
//
// the regressors' shapes checked in the words of every interface, the
// differenced regression errors Delta(B) z_t, z_t = y_t - Beta x_t, and a
// fit's model, differencing and Beta.
#ifndef DEDERIR_TOOLKIT_MODEL_CLASS_HPP
#define DEDERIR_TOOLKIT_MODEL_CLASS_HPP

#include "dederir.hpp"
#include "dederir/arima.hpp"
#include "dederir/fit.hpp"

namespace dederir {
namespace toolkit {
namespace detail {

// Throws ShapeError ("exog has ...") unless x is r x n for Beta k x r;
// r = 0: x is not read.
void check_regressors(const Matrix& beta, const Matrix& x, int n);

// Delta(B) (y_t - Beta x_t), k x (n - m) (difference of dederir/arima.hpp;
// r = 0: the differences of y).  Throws as difference().
Matrix differenced_errors(const Matrix& data, const Differencing& diff, const Matrix& beta, const Matrix& x);

// The model class of a fit: its fitted (long-lag) model, differencing and
// Beta (k x r).  Throws ShapeError when data has not the fit's k series,
// when exog is given to a fit without regressors or missing for one with
// them (`what`: the computation, in the message), or when the fit holds no
// estimate.
struct FittedClass {
  Model model;
  Differencing diff;
  Matrix beta;
};
FittedClass fitted_class(const fit::Result& fit, const Matrix& data, const Matrix& exog, const char* what);

}  // namespace detail
}  // namespace toolkit
}  // namespace dederir

#endif
