// auto.cpp: varma_auto's call into the automatic choice of dederir/auto.hpp
// (the computation of `dederir auto` and dederir.auto_fit, the same numbers),
// with its forecasts in the series' units.
#include "convert.h"
#include "dederir/auto.hpp"

namespace {

dederir::toolkit::AutoOptions auto_options(const Rcpp::List& o) {
  dederir::toolkit::AutoOptions a;
  a.period = Rcpp::as<int>(o["period"]);
  a.criterion = Rcpp::as<std::string>(o["criterion"]);
  a.d = Rcpp::as<int>(o["d"]);
  a.D = Rcpp::as<int>(o["D"]);
  a.max_p = Rcpp::as<int>(o["max_p"]);
  a.max_q = Rcpp::as<int>(o["max_q"]);
  a.max_P = Rcpp::as<int>(o["max_P"]);
  a.max_Q = Rcpp::as<int>(o["max_Q"]);
  a.stepwise = Rcpp::as<bool>(o["stepwise"]);
  a.max_seconds = Rcpp::as<double>(o["max_seconds"]);
  return a;
}

}  // namespace

// [[Rcpp::export(.varma_auto)]]
Rcpp::List varma_auto_cpp(Rcpp::NumericVector x, Rcpp::List options, int horizon, double level) {
  const std::vector<double> v(x.begin(), x.end());
  const dederir::toolkit::AutoResult r = dederir::toolkit::auto_arima(v, auto_options(options));
  Rcpp::List out;
  out["model"] = r.name();
  out["p"] = r.p;
  out["d"] = r.d;
  out["q"] = r.q;
  out["seasonal"] = Rcpp::IntegerVector::create(r.P, r.D, r.Q, r.period);
  out["constant"] = r.constant;
  out["criterion"] = r.criterion;
  out["loglik"] = r.loglik;
  out["aic"] = r.aic;
  out["aicc"] = r.aicc;
  out["bic"] = r.bic;
  out["ar"] = r.fit.ar;
  out["ma"] = r.fit.ma;
  out["sar"] = r.fit.sar;
  out["sma"] = r.fit.sma;
  out["mean"] = r.fit.mean;
  out["sigma2"] = r.fit.cov.empty() ? NA_REAL : r.fit.cov[0];
  out["d_test"] = r.d_choice.reason;
  out["D_test"] = r.D_choice.reason;
  out["candidates"] = static_cast<int>(r.candidates.size());
  out["warnings"] = r.warnings;
  if (horizon > 0) {
    const dederir::toolkit::Forecast f = dederir::toolkit::auto_forecast(r, v, horizon, level);
    out["pred"] = dederir_r::series_to(f.mean);
    out["se"] = dederir_r::series_to(f.se);
    out["lower"] = dederir_r::series_to(f.lower);
    out["upper"] = dederir_r::series_to(f.upper);
  }
  return out;
}
