// fit.cpp: varma_fit's call into the toolkit's fitter (the fit of
// `dederir fit` and of the Python package, the same numbers bit for bit).
#include "convert.h"
#include "dederir/fit.hpp"
#include "dederir/validate.hpp"

namespace {

// The fitter's options: its defaults, overridden by the entries of control
// that are given (names as in dederir::fit::Options).
dederir::fit::Options options_from(const Rcpp::List& control, bool mean) {
  dederir::fit::Options o;
  o.mean = mean;
  auto has = [&control](const char* name) { return control.containsElementNamed(name); };
  if (has("max_evals")) o.max_evals = Rcpp::as<int>(control["max_evals"]);
  if (has("tol")) o.tol = Rcpp::as<double>(control["tol"]);
  if (has("psi_tol")) o.psi_tol = Rcpp::as<double>(control["psi_tol"]);
  if (has("starts")) o.starts = Rcpp::as<int>(control["starts"]);
  if (has("seed")) o.seed = static_cast<unsigned>(Rcpp::as<double>(control["seed"]));
  if (has("threads")) o.threads = Rcpp::as<int>(control["threads"]);
  if (has("max_seconds")) o.max_seconds = Rcpp::as<double>(control["max_seconds"]);
  if (has("standard_errors")) o.standard_errors = Rcpp::as<bool>(control["standard_errors"]);
  return o;
}

}  // namespace

// [[Rcpp::export(.varma_fit)]]
Rcpp::List varma_fit_cpp(Rcpp::NumericMatrix x, int p, int q, bool mean, Rcpp::IntegerVector ar_free,
                         Rcpp::IntegerVector ma_free, Rcpp::List control) {
  const dederir::Matrix w = dederir_r::series_from(x);
  dederir::validate_fit(w, p, q, mean);
  dederir::fit::Options options = options_from(control, mean);
  options.ar_free.assign(ar_free.begin(), ar_free.end());
  options.ma_free.assign(ma_free.begin(), ma_free.end());
  const dederir::fit::Result r = dederir::fit::fit_varma(w.data(), w.rows(), w.cols(), p, q, options);
  const int k = r.k;
  Rcpp::List out;
  out["k"] = k;
  out["p"] = r.p;
  out["q"] = r.q;
  out["n"] = r.n;
  out["ar"] = dederir_r::blocks_to(r.ar, k, r.p);
  out["ma"] = dederir_r::blocks_to(r.ma, k, r.q);
  out["has_mean"] = r.has_mean;
  out["mean"] = Rcpp::NumericVector(r.mean.begin(), r.mean.end());
  out["mean_se"] = Rcpp::NumericVector(r.mean_se.begin(), r.mean_se.end());
  out["cov"] = dederir_r::blocks_to(r.cov, k, 1)[0];
  out["ar_se"] = dederir_r::blocks_to(r.ar_se, k, r.p);
  out["ma_se"] = dederir_r::blocks_to(r.ma_se, k, r.q);
  out["cov_se"] = dederir_r::blocks_to(r.cov_se, k, 1)[0];
  out["vcov"] = Rcpp::NumericVector(r.vcov.begin(), r.vcov.end());
  out["vcov_names"] = r.vcov_names;
  out["cov_scaled"] = dederir_r::blocks_to(r.cov_scaled, k, 1)[0];
  out["scale"] = r.scale;
  out["psi_tol"] = options.psi_tol;
  out["loglik"] = r.loglik;
  out["start_loglik"] = r.start_loglik;
  out["aic"] = r.aic;
  out["bic"] = r.bic;
  out["n_params"] = r.n_params;
  out["gradient_norm"] = r.gradient_norm;
  out["ar_max_modulus"] = r.ar_max_modulus;
  out["ma_max_modulus"] = r.ma_max_modulus;
  out["evaluations"] = static_cast<double>(r.evaluations);
  out["starts"] = r.starts;
  out["searches"] = r.searches;
  out["starts_at_best"] = r.starts_at_best;
  out["status"] = std::string(dederir::fit::status_name(r.status));
  out["status_text"] = r.status_text;
  out["warnings"] = r.warnings;
  return out;
}
