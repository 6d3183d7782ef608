// forecast.cpp: predict.varma_fit's call into the toolkit's forecasts (exact
// conditional means given all observations, standard errors from the
// moving-average weights), and the toolkit's simulator for the tests.
#include "convert.h"
#include "fit_fields.h"
#include "dederir/toolkit.hpp"
#include "dederir/validate.hpp"

// [[Rcpp::export(.varma_forecast)]]
Rcpp::List varma_forecast_cpp(Rcpp::NumericMatrix x, Rcpp::List ar, Rcpp::List ma, Rcpp::NumericMatrix cov,
                              Rcpp::NumericVector mean, double scale, double psi_tol, int horizon,
                              double level) {
  const dederir::Model model = dederir_r::model_from(ar, ma, cov, mean, scale, psi_tol);
  const dederir::Matrix w = dederir_r::series_from(x);
  dederir::validate_input(model, w);
  const dederir::toolkit::Forecast f = dederir::toolkit::forecast(model, w, horizon, level);
  return Rcpp::List::create(Rcpp::Named("pred") = dederir_r::series_to(f.mean),
                            Rcpp::Named("se") = dederir_r::series_to(f.se),
                            Rcpp::Named("lower") = dederir_r::series_to(f.lower),
                            Rcpp::Named("upper") = dederir_r::series_to(f.upper));
}

// Forecasts from a varma_fit with differencing, seasonal terms or
// regressors (toolkit::forecast of a fit), in the units of the data x;
// exog the n x r regressors of the data, exog_future their values at the
// steps ahead (0 x 0 without regressors).
// [[Rcpp::export(.varma_forecast_fit)]]
Rcpp::List varma_forecast_fit_cpp(Rcpp::List fit, Rcpp::NumericMatrix x, int horizon, double level,
                                  Rcpp::NumericMatrix exog, Rcpp::NumericMatrix exog_future) {
  const dederir::fit::Result r = fit_result_from(fit);
  auto table = [](const Rcpp::NumericMatrix& m) {
    return m.nrow() == 0 && m.ncol() == 0 ? dederir::Matrix() : dederir_r::series_from(m);
  };
  const dederir::toolkit::Forecast f =
      dederir::toolkit::forecast(r, dederir_r::series_from(x), horizon, level, table(exog), table(exog_future));
  return Rcpp::List::create(Rcpp::Named("pred") = dederir_r::series_to(f.mean),
                            Rcpp::Named("se") = dederir_r::series_to(f.se),
                            Rcpp::Named("lower") = dederir_r::series_to(f.lower),
                            Rcpp::Named("upper") = dederir_r::series_to(f.upper));
}

// The toolkit's simulator (the one of `dederir simulate` and the Python
// package): n observations of the model (with its mean, innovations of
// covariance scale * Sigma) from the given seed, n x k.
// [[Rcpp::export(.varma_simulate)]]
Rcpp::NumericMatrix varma_simulate_cpp(Rcpp::List ar, Rcpp::List ma, Rcpp::NumericMatrix cov,
                                       Rcpp::NumericVector mean, double scale, int n, double seed) {
  const dederir::Model model = dederir_r::model_from(ar, ma, cov, mean, scale, 1e-8);
  return dederir_r::series_to(dederir::toolkit::simulate(model, n, static_cast<std::uint64_t>(seed)));
}
