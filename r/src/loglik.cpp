// loglik.cpp: varma_loglik's call into the C++ API (the evaluation of
// `dederir loglik` and of the Python package, after the validation every
// interface shares): invertibility judged by the eigenvalues of the MA
// companion matrix, as the fitter does, so a fitted model evaluates to its
// fit's loglik also where the export's divergence test rejects an invertible
// MA part (identical to the export wherever it succeeds).
#include "convert.h"
#include "dederir/likelihood.hpp"
#include "dederir/validate.hpp"

// [[Rcpp::export(.varma_loglik)]]
Rcpp::List varma_loglik_cpp(Rcpp::NumericMatrix x, Rcpp::List ar, Rcpp::List ma, Rcpp::NumericMatrix cov,
                            Rcpp::NumericVector mean, double scale, double psi_tol, bool exact) {
  const dederir::Model model = dederir_r::model_from(ar, ma, cov, mean, scale, psi_tol);
  const dederir::Matrix w = dederir_r::series_from(x);
  dederir::validate_input(model, w);
  const dederir::Result r =
      dederir::try_evaluate(model, w, exact ? dederir::Residuals::exact : dederir::Residuals::conditional,
                            dederir::Invertibility::eigenvalues);
  if (r.fault != 0) Rcpp::stop("dederir fault " + std::to_string(r.fault) + ": " + r.message());
  dederir::require_finite_result(r);
  return Rcpp::List::create(Rcpp::Named("loglik") = r.loglik, Rcpp::Named("sumsq") = r.sumsq,
                            Rcpp::Named("logdet") = r.logdet,
                            Rcpp::Named("residuals") = dederir_r::series_to(r.residuals));
}
