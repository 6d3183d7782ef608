// inference.cpp: varma_irf's, varma_fevd's and the tests' calls into the
// toolkit's inference routines (dederir/inference.hpp), the numbers of
// `dederir infer` and of the Python package.
#include "convert.h"
#include "fit_fields.h"
#include "dederir/inference.hpp"

namespace {

namespace tk = dederir::toolkit;

// The C++ result of a varma_fit: every field of the schema, by name.
dederir::fit::Result result_from(const Rcpp::List& f) { return fit_result_from(f); }

// The options the fit was run with (kept by varma_fit in fit_args): its
// control, read by the schema, and its masks.
dederir::fit::Options options_from(const Rcpp::List& f) {
  // The fit must carry fit_args with control, ar_free and ma_free. control goes through the same
  // checks as at fitting time, so an unknown name in it is an error here too.
  const Rcpp::List a = f["fit_args"];
  dederir::fit::Options o = fit_options_from(Rcpp::List(a["control"]));
  const Rcpp::IntegerVector ar_free = a["ar_free"], ma_free = a["ma_free"];
  // Set after fit_options_from, which does not know the masks; without them the options would
  // describe a model with a different set of free coefficients.
  o.ar_free.assign(ar_free.begin(), ar_free.end());
  o.ma_free.assign(ma_free.begin(), ma_free.end());
  return o;
}

// Matrices M_0..M_{s-1} (k x k) as an s x k x k array [step, row, column].
Rcpp::NumericVector steps_array(const std::vector<dederir::Matrix>& ms, int k) {
  const int s = static_cast<int>(ms.size());
  // The size is computed in R_xlen_t, so a long horizon with many series does not overflow an int.
  Rcpp::NumericVector out(static_cast<R_xlen_t>(s) * k * k);
  // R stores an array with its first index running fastest, so step j, row r, column c sits at j +
  // s * (r + k * c). With s = 3 and k = 2, step 1, row 0, column 1 goes to 1 + 3 * (0 + 2 * 1) =
  // 7, counted from 0.
  for (int j = 0; j < s; ++j)
    for (int c = 0; c < k; ++c)
      for (int r = 0; r < k; ++r) out[j + static_cast<R_xlen_t>(s) * (r + static_cast<R_xlen_t>(k) * c)] = ms[j](r, c);
  // The dim attribute makes an array of the flat vector; its product s * k * k has to equal the
  // length set above.
  out.attr("dim") = Rcpp::IntegerVector::create(s, k, k);
  return out;
}

// The four parts share one layout, so the same [step, row, column] index finds a value, its
// standard error and its limits.
Rcpp::List band_list(const tk::Band& b, int k) {
  return Rcpp::List::create(Rcpp::Named("value") = steps_array(b.value, k), Rcpp::Named("se") = steps_array(b.se, k),
                            Rcpp::Named("lower") = steps_array(b.lower, k),
                            Rcpp::Named("upper") = steps_array(b.upper, k));
}

// The Granger, likelihood ratio and Wald entry points return through this one list, so the R side
// can treat their results alike.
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
  // Any method other than "delta" takes the bootstrap branch. The delta method needs the fit's
  // result alone, and replications, seed and threads have no effect on it.
  if (method == "delta") {
    u = tk::response_uncertainty_delta(r, horizon, level);
  } else {
    tk::BootstrapOptions b;
    b.replications = replications;
    // The seed comes as a double because R has no 64-bit integer type; whole numbers up to 2^53
    // arrive exactly.
    b.seed = static_cast<unsigned long long>(seed);
    b.threads = threads;
    b.level = level;
    // The bootstrap is also given the options the fit was run with, so this branch needs fit_args
    // in the list.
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
  // The indices are passed on as they come, with no shift between counting from 1 and from 0 here.
  const std::vector<int> a(caused.begin(), caused.end()), b(causing.begin(), causing.end());
  // The Wald test works from the fitted result and returns before the data are touched. Any other
  // kind is the likelihood ratio test, which needs the series in fit["x"] and the fit's options as
  // well.
  if (kind == "wald") return test_list(tk::granger_wald(r, a, b));
  const dederir::Matrix w = dederir_r::series_from(Rcpp::NumericMatrix(fit["x"]));
  return test_list(tk::granger_lr(r, w, options_from(fit), a, b));
}

// [[Rcpp::export(.varma_lr_test)]]
Rcpp::List varma_lr_test_cpp(Rcpp::List restricted, Rcpp::List unrestricted) {
  // The order of the arguments carries the meaning: the restricted fit comes first.
  return test_list(tk::lr_test(result_from(restricted), result_from(unrestricted)));
}

// [[Rcpp::export(.varma_wald_test)]]
Rcpp::List varma_wald_test_cpp(Rcpp::List fit, std::vector<std::string> names) {
  return test_list(tk::wald_test(result_from(fit), names));
}

// The masks of the echelon form of the Kronecker indices (refused in the
// toolkit's words when they decrease), for varma_echelon's varma_fit.
// [[Rcpp::export(.varma_echelon_form)]]
Rcpp::List varma_echelon_form_cpp(std::vector<int> kronecker, int k) {
  // One index per series is required, and this is tested before the form is built: c(1, 0) with k
  // = 3 is refused as 2 indices for 3 series.
  if (static_cast<int>(kronecker.size()) != k)
    throw dederir::ShapeError(std::to_string(kronecker.size()) + " Kronecker indices for " + std::to_string(k) +
                              " series");
  const tk::EchelonForm e = tk::echelon_form(kronecker);
  // Indices such as c(0, 0) give order 0, which leaves no coefficient for the masks to free, so
  // the call ends here rather than in a fit.
  if (e.p == 0) throw dederir::ShapeError("Kronecker indices all zero: white noise, nothing to fit");
  return Rcpp::List::create(Rcpp::Named("kronecker") = e.kronecker, Rcpp::Named("p") = e.p,
                            Rcpp::Named("ar_free") = e.ar_free, Rcpp::Named("ma_free") = e.ma_free);
}

// The search over Kronecker indices: one row per candidate.
// [[Rcpp::export(.varma_kronecker_search)]]
Rcpp::List varma_kronecker_search_cpp(Rcpp::NumericMatrix x, int max_index, bool mean, int threads,
                                      std::vector<std::string> names) {
  const dederir::Matrix w = dederir_r::series_from(x);
  // Apart from mean and names, the search runs with the default options.
  dederir::fit::Options o;
  o.mean = mean;
  o.names = names;
  const tk::KroneckerSearch s = tk::kronecker_search(w, max_index, o, threads);
  const std::size_t m = s.candidates.size();
  Rcpp::CharacterVector kronecker(m), status(m);
  Rcpp::IntegerVector p(m), n_params(m);
  Rcpp::NumericVector loglik(m), aic(m), bic(m);
  for (std::size_t c = 0; c < m; ++c) {
    const tk::KroneckerCandidate& cand = s.candidates[c];
    std::string text;
    // The comma goes before every index but the first, so {2, 1, 0} becomes "2,1,0", a single text
    // cell per candidate.
    for (std::size_t i = 0; i < cand.kronecker.size(); ++i) text += (i ? "," : "") + std::to_string(cand.kronecker[i]);
    kronecker[c] = text;
    p[c] = cand.fit.p;
    n_params[c] = cand.fit.n_params;
    loglik[c] = cand.fit.loglik;
    aic[c] = cand.aic;
    bic[c] = cand.bic;
    status[c] = dederir::fit::status_name(cand.fit.status);
  }
  Rcpp::DataFrame table = Rcpp::DataFrame::create(
      Rcpp::Named("kronecker") = kronecker, Rcpp::Named("p") = p, Rcpp::Named("n_params") = n_params,
      Rcpp::Named("loglik") = loglik, Rcpp::Named("aic") = aic, Rcpp::Named("bic") = bic,
      Rcpp::Named("status") = status, Rcpp::Named("stringsAsFactors") = false);
  // A negative position means that no candidate was chosen and becomes NULL in R. Otherwise the
  // Kronecker indices themselves are returned, not the row number, so the zero-based position
  // never reaches R.
  auto best = [&](int i) -> SEXP { return i < 0 ? R_NilValue : Rcpp::wrap(s.candidates[i].kronecker); };
  return Rcpp::List::create(Rcpp::Named("candidates") = table, Rcpp::Named("best_aic") = best(s.best_aic),
                            Rcpp::Named("best_bic") = best(s.best_bic));
}
