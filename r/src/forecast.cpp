// forecast.cpp: predict.varma_fit's call into the toolkit's forecasts (exact
// conditional means given all observations, standard errors from the
// moving-average weights), and the toolkit's simulator for the tests.
#include "convert.h"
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

// The toolkit's simulator (the one of `dederir simulate` and the Python
// package): n observations of the model (with its mean, innovations of
// covariance scale * Sigma) from the given seed, n x k.
// [[Rcpp::export(.varma_simulate)]]
Rcpp::NumericMatrix varma_simulate_cpp(Rcpp::List ar, Rcpp::List ma, Rcpp::NumericMatrix cov,
                                       Rcpp::NumericVector mean, double scale, int n, double seed) {
  const dederir::Model model = dederir_r::model_from(ar, ma, cov, mean, scale, 1e-8);
  return dederir_r::series_to(dederir::toolkit::simulate(model, n, static_cast<std::uint64_t>(seed)));
}
