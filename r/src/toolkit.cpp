// toolkit.cpp: the R package's calls into the toolkit besides the forecasts
// (forecast.cpp): residual checks, the portmanteau statistics of given
// residuals and order selection.  Every number is the
// toolkit's; the R side only names and shapes it.
#include <string>
#include <vector>

#include "convert.h"
#include "fit_fields.h"
#include "dederir/toolkit.hpp"
#include "dederir/validate.hpp"

namespace {

namespace tk = dederir::toolkit;

Rcpp::NumericVector numbers(const std::vector<double>& v) { return Rcpp::NumericVector(v.begin(), v.end()); }

// The statistics every check reports, as one list.
Rcpp::List statistics(const tk::Portmanteau& q, const tk::LjungBox& lb, const tk::CrossCorrelations& cc,
                      const std::vector<std::string>& warnings) {
  Rcpp::List r(cc.r.size());
  for (std::size_t l = 0; l < cc.r.size(); ++l) r[l] = dederir_r::matrix_to(cc.r[l]);
  return Rcpp::List::create(Rcpp::Named("lags") = q.lags, Rcpp::Named("dof") = q.dof,
                            Rcpp::Named("hosking") = q.hosking, Rcpp::Named("hosking_p") = q.hosking_p,
                            Rcpp::Named("li_mcleod") = q.li_mcleod, Rcpp::Named("li_mcleod_p") = q.li_mcleod_p,
                            Rcpp::Named("ljung_box") = numbers(lb.statistic),
                            Rcpp::Named("ljung_box_p") = numbers(lb.p_value),
                            Rcpp::Named("ljung_box_dof") = lb.dof, Rcpp::Named("cross_correlations") = r,
                            Rcpp::Named("band") = cc.band,
                            Rcpp::Named("warnings") = Rcpp::CharacterVector(warnings.begin(), warnings.end()));
}

}  // namespace

Rcpp::List diagnostics_to(const tk::Diagnostics& d) {
  Rcpp::List out = statistics(d.portmanteau, d.ljung_box, d.cross_correlations, d.warnings);
  out["residuals"] = dederir_r::series_to(d.residuals);
  return out;
}

// Residual checks of the data under the model (toolkit::check): the exact
// residuals and their portmanteau statistics at lags 1..lags (0: the
// default count).
// [[Rcpp::export(.varma_check)]]
Rcpp::List varma_check_cpp(Rcpp::NumericMatrix x, Rcpp::List ar, Rcpp::List ma, Rcpp::NumericMatrix cov,
                           Rcpp::NumericVector mean, double scale, double psi_tol, int lags, double level) {
  const dederir::Model model = dederir_r::model_from(ar, ma, cov, mean, scale, psi_tol);
  const dederir::Matrix w = dederir_r::series_from(x);
  dederir::validate_input(model, w);
  return diagnostics_to(tk::check(model, w, lags, level));
}

namespace {

// The regressors a fit was given, n x r as varma_fit keeps them (0 x 0
// without), as the r x n matrix of the toolkit.
dederir::Matrix regressors_from(const Rcpp::NumericMatrix& xreg) {
  return xreg.nrow() == 0 ? dederir::Matrix() : dederir_r::series_from(xreg);
}

}  // namespace

// The exact residuals of a varma_fit on its data x (n x k) and regressors
// xreg (toolkit::residuals: of the differenced regression errors under the
// long-lag model for a fit with differencing, seasonal terms or
// regressors), n x k aligned with the data, the first d + D s rows NaN.
// [[Rcpp::export(.varma_residuals_fit)]]
Rcpp::NumericMatrix varma_residuals_fit_cpp(Rcpp::List fit, Rcpp::NumericMatrix x, Rcpp::NumericMatrix xreg) {
  const dederir::fit::Result r = fit_result_from(fit);
  return dederir_r::series_to(tk::residuals(r, dederir_r::series_from(x), regressors_from(xreg)));
}

// Residual checks of a varma_fit on its data x and regressors xreg
// (toolkit::check of the fit): the statistics of the residuals after the
// observations differencing uses up, the degrees of freedom of the fit's
// free AR, MA and seasonal coefficients (k^2 m less them: a fit with fixed
// entries keeps the degrees of freedom of the entries it did not estimate).
// [[Rcpp::export(.varma_check_fit)]]
Rcpp::List varma_check_fit_cpp(Rcpp::List fit, Rcpp::NumericMatrix x, Rcpp::NumericMatrix xreg, int lags,
                               double level) {
  const dederir::fit::Result r = fit_result_from(fit);
  return diagnostics_to(tk::check(r, dederir_r::series_from(x), regressors_from(xreg), lags, level));
}

// The same statistics of given residuals (n x k) after `fitted` lags of
// coefficients.
// [[Rcpp::export(.varma_portmanteau)]]
Rcpp::List varma_portmanteau_cpp(Rcpp::NumericMatrix residuals, int lags, int fitted, double level) {
  const dederir::Matrix e = dederir_r::series_from(residuals);
  return statistics(tk::portmanteau(e, lags, fitted), tk::ljung_box(e, lags, fitted),
                    tk::cross_correlations(e, lags, level), tk::p_value_warnings(lags, fitted));
}

// Every VARMA(p, q) with p <= max_p, q <= max_q fitted (toolkit::select_orders)
// and its criteria; best_* are 1-based rows, NA where none qualifies;
// status "time_limit" when max_seconds cut the search short.
// [[Rcpp::export(.varma_select)]]
Rcpp::List varma_select_cpp(Rcpp::NumericMatrix x, int max_p, int max_q, bool mean, int threads,
                            double max_seconds) {
  const dederir::Matrix w = dederir_r::series_from(x);
  const tk::Selection s = dederir_r::interruptible([&](const std::atomic<bool>* cancel) {
    dederir::fit::Options options;
    options.mean = mean;
    options.max_seconds = max_seconds;
    options.cancel = cancel;
    return tk::select_orders(w, max_p, max_q, options, threads);
  });
  const std::size_t m = s.candidates.size();
  Rcpp::IntegerVector p(m), q(m), n_params(m);
  Rcpp::NumericVector loglik(m), aic(m), bic(m), hq(m);
  Rcpp::CharacterVector status(m);
  Rcpp::LogicalVector identified(m);
  for (std::size_t i = 0; i < m; ++i) {
    const tk::Candidate& c = s.candidates[i];
    p[i] = c.p, q[i] = c.q, n_params[i] = c.fit.n_params;
    loglik[i] = c.fit.loglik, aic[i] = c.aic, bic[i] = c.bic, hq[i] = c.hq;
    status[i] = dederir::fit::status_name(c.fit.status);
    identified[i] = c.identified;
  }
  const auto best = [](int i) { return i < 0 ? NA_INTEGER : i + 1; };
  return Rcpp::List::create(
      Rcpp::Named("table") = Rcpp::DataFrame::create(
          Rcpp::Named("p") = p, Rcpp::Named("q") = q, Rcpp::Named("n_params") = n_params,
          Rcpp::Named("loglik") = loglik, Rcpp::Named("aic") = aic, Rcpp::Named("bic") = bic,
          Rcpp::Named("hq") = hq, Rcpp::Named("status") = status, Rcpp::Named("identified") = identified,
          Rcpp::Named("stringsAsFactors") = false),
      Rcpp::Named("best_aic") = best(s.best_aic), Rcpp::Named("best_bic") = best(s.best_bic),
      Rcpp::Named("best_hq") = best(s.best_hq), Rcpp::Named("status") = std::string(s.status()),
      Rcpp::Named("grid_size") = s.grid_size);
}
