// inference.cpp: varma_irf's, varma_fevd's and the tests' calls into the
// toolkit's inference routines (dederir/inference.hpp), the numbers of
// `dederir infer` and of the Python package.
#include "convert.h"
#include "dederir/inference.hpp"

namespace {

namespace tk = dederir::toolkit;

// A list of k x k matrices side by side, column-major, as the fitter keeps them.
std::vector<double> side_by_side(const Rcpp::List& ms) {
  std::vector<double> out;
  for (R_xlen_t i = 0; i < ms.size(); ++i) {
    const Rcpp::NumericMatrix m(ms[i]);
    out.insert(out.end(), m.begin(), m.end());
  }
  return out;
}

// The C++ result of a varma_fit: what the inference routines read.
dederir::fit::Result result_from(const Rcpp::List& f) {
  dederir::fit::Result r;
  r.k = Rcpp::as<int>(f["k"]);
  r.p = Rcpp::as<int>(f["p"]);
  r.q = Rcpp::as<int>(f["q"]);
  r.n = Rcpp::as<int>(f["n"]);
  r.has_mean = Rcpp::as<bool>(f["has_mean"]);
  r.ar = side_by_side(f["ar"]);
  r.ma = side_by_side(f["ma"]);
  r.mean = Rcpp::as<std::vector<double>>(f["mean"]);
  const Rcpp::NumericMatrix cov(f["cov"]), cov_scaled(f["cov_scaled"]);
  r.cov.assign(cov.begin(), cov.end());
  r.cov_scaled.assign(cov_scaled.begin(), cov_scaled.end());
  r.scale = Rcpp::as<double>(f["scale"]);
  r.loglik = Rcpp::as<double>(f["loglik"]);
  r.n_params = Rcpp::as<int>(f["n_params"]);
  r.vcov = Rcpp::as<std::vector<double>>(f["vcov"]);
  r.vcov_names = Rcpp::as<std::vector<std::string>>(f["vcov_names"]);
  const std::string status = Rcpp::as<std::string>(f["status"]);
  for (int s = 0; s <= static_cast<int>(dederir::fit::Status::failed); ++s)
    if (status == dederir::fit::status_name(static_cast<dederir::fit::Status>(s)))
      r.status = static_cast<dederir::fit::Status>(s);
  r.status_text = Rcpp::as<std::string>(f["status_text"]);
  return r;
}

// The options the fit was run with (kept by varma_fit in fit_args).
dederir::fit::Options options_from(const Rcpp::List& f) {
  const Rcpp::List a = f["fit_args"];
  dederir::fit::Options o;
  o.mean = Rcpp::as<bool>(a["mean"]);
  const Rcpp::IntegerVector ar_free = a["ar_free"], ma_free = a["ma_free"];
  o.ar_free.assign(ar_free.begin(), ar_free.end());
  o.ma_free.assign(ma_free.begin(), ma_free.end());
  const Rcpp::List control = a["control"];
  if (control.containsElementNamed("max_evals")) o.max_evals = Rcpp::as<int>(control["max_evals"]);
  if (control.containsElementNamed("tol")) o.tol = Rcpp::as<double>(control["tol"]);
  if (control.containsElementNamed("psi_tol")) o.psi_tol = Rcpp::as<double>(control["psi_tol"]);
  if (control.containsElementNamed("starts")) o.starts = Rcpp::as<int>(control["starts"]);
  if (control.containsElementNamed("seed")) o.seed = static_cast<unsigned>(Rcpp::as<double>(control["seed"]));
  return o;
}

// Matrices M_0..M_{s-1} (k x k) as an s x k x k array [step, row, column].
Rcpp::NumericVector steps_array(const std::vector<dederir::Matrix>& ms, int k) {
  const int s = static_cast<int>(ms.size());
  Rcpp::NumericVector out(static_cast<R_xlen_t>(s) * k * k);
  for (int j = 0; j < s; ++j)
    for (int c = 0; c < k; ++c)
      for (int r = 0; r < k; ++r) out[j + static_cast<R_xlen_t>(s) * (r + static_cast<R_xlen_t>(k) * c)] = ms[j](r, c);
  out.attr("dim") = Rcpp::IntegerVector::create(s, k, k);
  return out;
}

Rcpp::List band_list(const tk::Band& b, int k) {
  return Rcpp::List::create(Rcpp::Named("value") = steps_array(b.value, k), Rcpp::Named("se") = steps_array(b.se, k),
                            Rcpp::Named("lower") = steps_array(b.lower, k),
                            Rcpp::Named("upper") = steps_array(b.upper, k));
}

Rcpp::List test_list(const tk::TestResult& t) {
  return Rcpp::List::create(Rcpp::Named("kind") = t.kind, Rcpp::Named("statistic") = t.statistic,
                            Rcpp::Named("dof") = t.dof, Rcpp::Named("p_value") = t.p_value,
                            Rcpp::Named("restrictions") = t.restrictions, Rcpp::Named("warnings") = t.warnings);
}

}  // namespace

// [[Rcpp::export(.varma_responses)]]
Rcpp::List varma_responses_cpp(Rcpp::List fit, int horizon, std::string method, double level, int replications,
                               double seed, int threads) {
  const dederir::fit::Result r = result_from(fit);
  tk::ResponseUncertainty u;
  if (method == "delta") {
    u = tk::response_uncertainty_delta(r, horizon, level);
  } else {
    tk::BootstrapOptions b;
    b.replications = replications;
    b.seed = static_cast<unsigned long long>(seed);
    b.threads = threads;
    b.level = level;
    u = tk::response_uncertainty_bootstrap(r, options_from(fit), horizon, b);
  }
  return Rcpp::List::create(
      Rcpp::Named("plain") = band_list(u.plain, r.k), Rcpp::Named("orthogonalized") = band_list(u.orthogonalized, r.k),
      Rcpp::Named("cumulative") = band_list(u.cumulative, r.k),
      Rcpp::Named("cumulative_orthogonalized") = band_list(u.cumulative_orthogonalized, r.k),
      Rcpp::Named("fevd") = band_list(u.fevd, r.k), Rcpp::Named("replications") = u.replications,
      Rcpp::Named("failed") = u.failed, Rcpp::Named("warnings") = u.warnings);
}

// [[Rcpp::export(.varma_granger)]]
Rcpp::List varma_granger_cpp(Rcpp::List fit, Rcpp::IntegerVector caused, Rcpp::IntegerVector causing,
                             std::string kind) {
  const dederir::fit::Result r = result_from(fit);
  const std::vector<int> a(caused.begin(), caused.end()), b(causing.begin(), causing.end());
  if (kind == "wald") return test_list(tk::granger_wald(r, a, b));
  const dederir::Matrix w = dederir_r::series_from(Rcpp::NumericMatrix(fit["x"]));
  return test_list(tk::granger_lr(r, w, options_from(fit), a, b));
}

// [[Rcpp::export(.varma_lr_test)]]
Rcpp::List varma_lr_test_cpp(Rcpp::List restricted, Rcpp::List unrestricted) {
  return test_list(tk::lr_test(result_from(restricted), result_from(unrestricted)));
}

// [[Rcpp::export(.varma_wald_test)]]
Rcpp::List varma_wald_test_cpp(Rcpp::List fit, std::vector<std::string> names) {
  return test_list(tk::wald_test(result_from(fit), names));
}
