// auto.cpp: varma_auto's calls into the automatic choice of dederir/auto.hpp
// (the computation of `dederir auto` and dederir.auto_fit, the same
// numbers): the choice of one series or several, and the forecasts and
// residual checks of a choice made before.  The result goes to R and comes
// back field by field through its visitor (visit_fields), its fit through
// the fit's schema.
#include <string>
#include <type_traits>
#include <vector>

#include "convert.h"
#include "fit_fields.h"
#include "dederir/auto.hpp"
#include "dederir/fit_schema.hpp"

namespace {

namespace tk = dederir::toolkit;

tk::AutoOptions auto_options(const Rcpp::List& o) {
  tk::AutoOptions a;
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
  if (o.containsElementNamed("screen_keep")) a.screen_keep = Rcpp::as<int>(o["screen_keep"]);
  return a;
}

template <class T>
struct is_record_or_rows : tk::is_auto_record<T> {};
template <class T>
struct is_record_or_rows<std::vector<T>> : tk::is_auto_record<T> {};

// A choice as a named list: records as lists (the seasonal orders as the
// named integer vector c(P, D, Q, period)), lists of records as lists, the
// fit as varma_fit's list.
struct ChoiceToList {
  Rcpp::List& out;
  template <class T>
  void operator()(const char* name, const T& value) const {
    out[name] = object_of(value);
  }
  template <class T, std::enable_if_t<!is_record_or_rows<T>::value, int> = 0>
  static SEXP object_of(const T& x) {
    return Rcpp::wrap(x);
  }
  static SEXP object_of(dederir::fit::Status x) { return Rcpp::wrap(std::string(dederir::fit::status_name(x))); }
  static SEXP object_of(const dederir::fit::Result& x) { return fit_result_to(x); }
  template <class I>
  static SEXP object_of(const tk::SeasonalOrders<I>& x) {
    Rcpp::IntegerVector v = Rcpp::IntegerVector::create(x.P, x.D, x.Q, x.period);
    v.names() = Rcpp::CharacterVector::create("P", "D", "Q", "period");
    return v;
  }
  template <class Rec, std::enable_if_t<tk::is_auto_record<Rec>::value, int> = 0>
  static SEXP object_of(const Rec& x) {
    Rcpp::List l;
    tk::visit_fields(x, ChoiceToList{l});
    return l;
  }
  template <class Rec, std::enable_if_t<tk::is_auto_record<Rec>::value, int> = 0>
  static SEXP object_of(const std::vector<Rec>& rows) {
    Rcpp::List l(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) l[i] = object_of(rows[i]);
    return l;
  }
};

// The same read back.
struct ChoiceFromList {
  const Rcpp::List& in;
  template <class T>
  void operator()(const char* name, T&& field) const {
    if (!in.containsElementNamed(name))
      throw dederir::ShapeError(std::string("the automatic result has no field '") + name + "' (not a varma_auto?)");
    read(in[name], std::forward<T>(field));
  }
  template <class T, std::enable_if_t<!is_record_or_rows<std::decay_t<T>>::value, int> = 0>
  static void read(SEXP value, T& field) {
    field = Rcpp::as<std::decay_t<T>>(value);
  }
  static void read(SEXP value, dederir::fit::Status& field) {
    field = dederir::fit::status_of(Rcpp::as<std::string>(value));
  }
  static void read(SEXP value, dederir::fit::Result& field) { field = fit_result_from(Rcpp::List(value)); }
  template <class I>
  static void read(SEXP value, const tk::SeasonalOrders<I>& x) {
    const Rcpp::IntegerVector v(value);
    x.P = v[0];
    x.D = v[1];
    x.Q = v[2];
    x.period = v[3];
  }
  template <class Rec, std::enable_if_t<tk::is_auto_record<std::decay_t<Rec>>::value, int> = 0>
  static void read(SEXP value, Rec& field) {
    const Rcpp::List l(value);
    tk::visit_fields(field, ChoiceFromList{l});
  }
  template <class Rec, std::enable_if_t<tk::is_auto_record<Rec>::value, int> = 0>
  static void read(SEXP value, std::vector<Rec>& rows) {
    const Rcpp::List l(value);
    rows.assign(l.size(), Rec());
    for (R_xlen_t i = 0; i < l.size(); ++i) read(l[i], rows[i]);
  }
};

tk::AutoResult result_of(const Rcpp::List& choice) {
  tk::AutoResult r;
  tk::visit_fields(r, ChoiceFromList{choice});
  return r;
}

}  // namespace

// The choice for the n x k data x: one series by auto_arima, several by
// auto_varma (names: the series' names).
// [[Rcpp::export(.varma_auto)]]
Rcpp::List varma_auto_cpp(Rcpp::NumericMatrix x, Rcpp::List options, std::vector<std::string> names) {
  const dederir::Matrix w = dederir_r::series_from(x);
  tk::AutoOptions o = auto_options(options);
  tk::AutoResult r;
  if (w.rows() == 1) {
    r = tk::auto_arima(std::vector<double>(w.data(), w.data() + w.cols()), o);
  } else {
    o.fit.names = names;
    r = tk::auto_varma(w, o);
  }
  Rcpp::List out;
  const tk::AutoResult& written = r;  // a writer's visit (with model and n_used)
  tk::visit_fields(written, ChoiceToList{out});
  return out;
}

// Forecasts in the series' units of a choice made before (the list above)
// from the data it was made on.
// [[Rcpp::export(.varma_auto_forecast)]]
Rcpp::List varma_auto_forecast_cpp(Rcpp::NumericMatrix x, Rcpp::List choice, int horizon, double level) {
  const dederir::toolkit::Forecast f = tk::auto_forecast(result_of(choice), dederir_r::series_from(x), horizon, level);
  return Rcpp::List::create(Rcpp::Named("pred") = dederir_r::series_to(f.mean),
                            Rcpp::Named("se") = dederir_r::series_to(f.se),
                            Rcpp::Named("lower") = dederir_r::series_to(f.lower),
                            Rcpp::Named("upper") = dederir_r::series_to(f.upper));
}

// Residual checks of the chosen model on the differenced data
// (toolkit::auto_check), as varma_check's list.
// [[Rcpp::export(.varma_auto_check)]]
Rcpp::List varma_auto_check_cpp(Rcpp::NumericMatrix x, Rcpp::List choice, int lags, double level) {
  return diagnostics_to(tk::auto_check(result_of(choice), dederir_r::series_from(x), lags, level));
}
