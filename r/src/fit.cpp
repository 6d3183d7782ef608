// fit.cpp: varma_fit's call into the toolkit's fitter (the fit of
// `dederir fit` and of the Python package, the same numbers bit for bit).
#include "convert.h"
#include "dederir/fit.hpp"
#include "dederir/validate.hpp"

// [[Rcpp::export(.varma_fit)]]
Rcpp::List varma_fit_cpp(Rcpp::NumericMatrix x, int p, int q, Rcpp::IntegerVector ar_free,
                         Rcpp::IntegerVector ma_free, int max_evals, double tol, double psi_tol, int starts,
                         double seed, bool standard_errors) {
  const dederir::Matrix w = dederir_r::series_from(x);
  dederir::validate_fit(w, p, q);
  dederir::fit::Options options;
  options.ar_free.assign(ar_free.begin(), ar_free.end());
  options.ma_free.assign(ma_free.begin(), ma_free.end());
  options.max_evals = max_evals;
  options.tol = tol;
  options.psi_tol = psi_tol;
  options.starts = starts;
  options.seed = static_cast<unsigned>(seed);
  options.standard_errors = standard_errors;
  const dederir::fit::Result r = dederir::fit::fit_varma(w.data(), w.rows(), w.cols(), p, q, options);
  const int k = r.k;
  Rcpp::List out;
  out["k"] = k;
  out["p"] = r.p;
  out["q"] = r.q;
  out["n"] = r.n;
  out["ar"] = dederir_r::blocks_to(r.ar, k, r.p);
  out["ma"] = dederir_r::blocks_to(r.ma, k, r.q);
  out["cov"] = dederir_r::blocks_to(r.cov, k, 1)[0];
  out["ar_se"] = dederir_r::blocks_to(r.ar_se, k, r.p);
  out["ma_se"] = dederir_r::blocks_to(r.ma_se, k, r.q);
  out["cov_se"] = dederir_r::blocks_to(r.cov_se, k, 1)[0];
  out["cov_scaled"] = dederir_r::blocks_to(r.cov_scaled, k, 1)[0];
  out["scale"] = r.scale;
  out["loglik"] = r.loglik;
  out["start_loglik"] = r.start_loglik;
  out["aic"] = r.aic;
  out["bic"] = r.bic;
  out["n_params"] = r.n_params;
  out["evaluations"] = static_cast<double>(r.evaluations);
  out["starts"] = r.starts;
  out["starts_at_best"] = r.starts_at_best;
  out["status"] = std::string(dederir::fit::status_name(r.status));
  out["status_text"] = r.status_text;
  out["warnings"] = r.warnings;
  return out;
}
