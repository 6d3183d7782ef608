// fit.cpp: varma_fit's call into the toolkit's fitter (the fit of
// `dederir fit` and of the Python package, the same numbers bit for bit).
// The options and the result pass through the one schema
// (dederir/fit_schema.hpp), by name.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "convert.h"
#include "fit_fields.h"
#include "dederir/fit.hpp"
#include "dederir/fit_schema.hpp"
#include "dederir/validate.hpp"

namespace {

// One option from control, checked by the schema before it is narrowed to
// the option's type.
struct OptionsFromList {
  // Held by reference, not copied: control must outlive the functor, which holds because it is
  // built as a temporary inside the visit_options call.
  const Rcpp::List& control;
  // Called with each option the schema visits. An option missing from control returns early, so
  // field keeps the default it already has. Otherwise the type of field picks the read overload,
  // and with it the R types that are accepted.
  template <class T, class Check>
  void operator()(const dederir::fit::OptionInfo& info, T& field, const Check& check) const {
    if (!control.containsElementNamed(info.name)) return;
    read(info.name, control[info.name], field, check);
  }
  // The readers of scalars call this first because they go on to use a single element. NULL and
  // numeric(0) have length 0 and c(1, 2) has length 2, so all three are refused here.
  static void one_value(const char* name, SEXP value) {
    if (Rf_length(value) != 1)
      throw dederir::InvalidInput(dederir::InvalidInput::model, std::string(name) + " must be a single value");
  }
  // The schema's check is not called, since a logical that is not NA has no other values to rule
  // out. The type test stands before the access because LOGICAL() is valid on a logical vector
  // only; a numeric 1 is therefore refused, not taken as TRUE.
  template <class Check>
  static void read(const char* name, SEXP value, bool& field, const Check&) {
    one_value(name, value);
    if (!Rf_isLogical(value) || LOGICAL(value)[0] == NA_LOGICAL)
      throw dederir::InvalidInput(dederir::InvalidInput::model, std::string(name) + " must be TRUE or FALSE");
    field = LOGICAL(value)[0] != 0;
  }
  // Covers the integer types. The enable_if removes this template for double, string and the other
  // fields, which have overloads of their own; bool is integral too, but its overload is more
  // specialised and wins.
  template <class T, class Check>
  static std::enable_if_t<std::is_integral<T>::value> read(const char* name, SEXP value, T& field,
                                                           const Check& check) {
    one_value(name, value);
    const double x = Rcpp::as<double>(value);  // as written: 2.5 is refused, not cut
    check(x, name);
    // The cast has to follow the check: converting a NaN or an out-of-range double to an integer
    // type is undefined behaviour in C++.
    field = static_cast<T>(x);
  }
  template <class Check>
  static void read(const char* name, SEXP value, double& field, const Check& check) {
    one_value(name, value);
    const double x = Rcpp::as<double>(value);
    check(x, name);
    field = x;
  }
  // The type is tested before the conversion, so a number is refused instead of being turned into
  // text.
  template <class Check>
  static void read(const char* name, SEXP value, std::string& field, const Check& check) {
    one_value(name, value);
    if (!Rf_isString(value))
      throw dederir::InvalidInput(dederir::InvalidInput::model, std::string(name) + " must be a string");
    field = Rcpp::as<std::string>(value);
    check(field, name);
  }
  // No one_value here: any length is read, and the schema's check judges the vector as a whole.
  template <class Check>
  static void read(const char* name, SEXP value, std::vector<std::string>& field, const Check& check) {
    field = Rcpp::as<std::vector<std::string>>(value);
    check(field, name);
  }
  // Values by parameter name: a named numeric vector or list, as arima's
  // fixed: NA leaves an entry free.
  template <class Check>
  static void read(const char* name, SEXP value, dederir::fit::NamedValues& field, const Check& check) {
    // The given values replace what the field held and do not add to it. NULL thus means that
    // nothing is fixed, and it returns before the check.
    field.clear();
    if (Rf_isNull(value)) return;
    const SEXP names = Rf_getAttrib(value, R_NamesSymbol);
    // Logical counts as numeric here because a bare NA in R is logical: c(a = NA) arrives as a
    // logical vector.
    const bool numeric = Rf_isReal(value) || Rf_isInteger(value) || Rf_isLogical(value);
    // Values without names are refused because an entry is stored under its parameter name. In
    // varma_fit_cpp an unnamed vector has already received its names from positional_fixed when it
    // gets here.
    if (!(numeric || Rf_isNewList(value)) || (Rf_length(value) > 0 && Rf_isNull(names)))
      throw dederir::InvalidInput(dederir::InvalidInput::model,
                                  std::string(name) + " must be a named numeric vector of values by parameter name");
    const Rcpp::CharacterVector keys(names);
    for (R_xlen_t i = 0; i < Rf_xlength(value); ++i) {
      // One loop serves both shapes. For a vector, one is the whole value and at is i; for a list,
      // one is element i and at is 0. The second entry of c(a = 1, b = 2) is read as value[1],
      // that of list(a = 1, b = 2) as element 1 at position 0.
      const SEXP one = numeric ? value : VECTOR_ELT(value, i);
      const R_xlen_t at = numeric ? i : 0;
      // For a list the elements have not been looked at yet, so their type and length are tested
      // here; list(a = numeric(0)) has length 0 <= 0 and is refused before anything is read from
      // it.
      if (!(Rf_isReal(one) || Rf_isInteger(one) || Rf_isLogical(one)) || Rf_xlength(one) <= at)
        throw dederir::InvalidInput(dederir::InvalidInput::model,
                                    std::string(name) + " must be a named numeric vector of values by parameter name");
      // R stores NA in integer and logical vectors as the smallest int, so it is mapped to NA_REAL
      // by hand. Without this a free entry would be fixed at -2147483648.
      const double x = Rf_isReal(one) ? REAL(one)[at] : Rf_isInteger(one) ? (INTEGER(one)[at] == NA_INTEGER ? NA_REAL : INTEGER(one)[at])
                                                        : (LOGICAL(one)[at] == NA_LOGICAL ? NA_REAL : LOGICAL(one)[at]);
      // ISNA is true for NA but not for NaN, so a NaN is kept as a value and reaches the check.
      if (ISNA(x)) continue;  // free, as in arima
      field.emplace_back(Rcpp::as<std::string>(keys[i]), x);
    }
    check(field, name);
  }
  // As arima's seasonal: list(order = c(P, D, Q), period = s), checked as written.
  template <class Check>
  static void read(const char* name, SEXP value, dederir::fit::Options::Seasonal& field, const Check& check) {
    const std::string words = std::string(name) + " must be list(order = c(P, D, Q), period = s)";
    if (!Rf_isNewList(value)) throw dederir::InvalidInput(dederir::InvalidInput::model, words);
    const Rcpp::List l(value);
    if (!l.containsElementNamed("order") || !l.containsElementNamed("period"))
      throw dederir::InvalidInput(dederir::InvalidInput::model, words);
    SEXP order = l["order"], period = l["period"];
    // Rf_isNumeric also accepts logicals, hence the separate tests that refuse them. The lengths
    // are settled here because o[0] to o[2] are read below without a bounds check.
    if (!Rf_isNumeric(order) || Rf_isLogical(order) || Rf_length(order) != 3 || !Rf_isNumeric(period) ||
        Rf_isLogical(period) || Rf_length(period) != 1)
      throw dederir::InvalidInput(dederir::InvalidInput::model, words);
    const std::vector<double> o = Rcpp::as<std::vector<double>>(order);
    // The four numbers stay doubles until the check has seen them, so that a 1.5 is not cut to 1
    // unnoticed. order = c(0, 1, 1) with period = 12 becomes {0, 1, 1, 12}, the order P, D, Q,
    // period in which the field is then filled.
    const std::array<double, 4> x{o[0], o[1], o[2], Rcpp::as<double>(period)};
    check(x, name);
    field = {static_cast<int>(x[0]), static_cast<int>(x[1]), static_cast<int>(x[2]), static_cast<int>(x[3])};
  }
  // An n x r numeric matrix (one row per observation) as the r x n matrix
  // of the options.
  template <class Check>
  static void read(const char* name, SEXP value, dederir::Matrix& field, const Check& check) {
    // An integer matrix such as matrix(1:6, 3) is refused as well, since Rf_isReal wants doubles.
    // The error is of the data kind, where the other readers report a model error.
    if (!Rf_isMatrix(value) || !Rf_isReal(value))
      throw dederir::InvalidInput(dederir::InvalidInput::data,
                                  std::string(name) + " must be a numeric matrix, one row per observation");
    field = dederir_r::series_from(Rcpp::NumericMatrix(value));
    check(field, name);
  }
};

// A fit's result field by field, by the names of the schema.
struct FieldsToList {
  // The caller's list, filled in place. Assigning to a name it does not have yet appends an
  // element, so the list ends up in the order in which the schema visits the fields.
  Rcpp::List& out;
  template <class T>
  void operator()(const char* name, const T& value) const { out[name] = object_of(value); }
  static SEXP object_of(int x) { return Rcpp::wrap(x); }
  // R's integers have 32 bits, so a long goes out as a double, which is exact up to 2^53;
  // FieldsFromList reads it back through a double too.
  static SEXP object_of(long x) { return Rcpp::wrap(static_cast<double>(x)); }
  static SEXP object_of(bool x) { return Rcpp::wrap(x); }
  static SEXP object_of(double x) { return Rcpp::wrap(x); }
  static SEXP object_of(const std::string& x) { return Rcpp::wrap(x); }
  // The status travels as its word, which status_of turns back into the enum on the way in.
  static SEXP object_of(dederir::fit::Status x) { return Rcpp::wrap(std::string(dederir::fit::status_name(x))); }
  // As arima's seasonal argument: list(order = c(P, D, Q), period = s).
  static SEXP object_of(const dederir::fit::Options::Seasonal& x) {
    return Rcpp::List::create(Rcpp::Named("order") = Rcpp::IntegerVector::create(x.P, x.D, x.Q),
                              Rcpp::Named("period") = x.period);
  }
  static SEXP object_of(const dederir::fit::Rect& x) {
    // A matrix that was not filled has a v that does not match its dimensions and becomes one with
    // no columns: rows = 3, cols = 2 and an empty v give 3 x 0. The cast makes the product a
    // size_t, so it cannot overflow an int.
    const bool full = x.v.size() == static_cast<std::size_t>(x.rows) * x.cols;
    Rcpp::NumericMatrix a(x.rows, full ? x.cols : 0);
    if (full) std::copy(x.v.begin(), x.v.end(), a.begin());
    return a;
  }
  static SEXP object_of(const std::vector<std::string>& x) { return Rcpp::wrap(x); }
  static SEXP object_of(const dederir::fit::Values& x) { return Rcpp::NumericVector(x.v.begin(), x.v.end()); }
  static SEXP object_of(const dederir::fit::Blocks& x) { return dederir_r::blocks_to(x.v, x.k, x.count); }
  static SEXP object_of(const dederir::fit::Square& x) {
    // As for Rect, but an unfilled matrix loses both dimensions: x.m = 4 with 16 values gives 4 x
    // 4, with none 0 x 0. The copy below uses the reduced m and so never reads past the end of v.
    const int m = x.v.size() == static_cast<std::size_t>(x.m) * x.m ? x.m : 0;
    Rcpp::NumericMatrix a(m, m);
    std::copy(x.v.begin(), x.v.begin() + static_cast<std::ptrdiff_t>(m) * m, a.begin());
    return a;
  }
  // The parameter table as a data frame, one row per parameter.
  static SEXP object_of(const std::vector<dederir::fit::Parameter>& table) {
    // Each member of Parameter gets a vector of its own, since a data frame is stored by column. A
    // member added here must also be read in FieldsFromList, or it is lost when the fit comes back
    // from R.
    const R_xlen_t m = static_cast<R_xlen_t>(table.size());
    Rcpp::CharacterVector name(m), block(m);
    Rcpp::IntegerVector lag(m), row(m), col(m);
    Rcpp::NumericVector estimate(m), se(m);
    Rcpp::LogicalVector fixed(m);
    for (R_xlen_t i = 0; i < m; ++i) {
      const auto& prm = table[i];
      name[i] = prm.name;
      block[i] = dederir::fit::block_name(prm.block);
      lag[i] = prm.lag;
      row[i] = prm.row;
      col[i] = prm.col;
      estimate[i] = prm.estimate;
      se[i] = prm.se;
      fixed[i] = prm.fixed;
    }
    // stringsAsFactors = false keeps name and block as text, the form in which they are read back.
    return Rcpp::DataFrame::create(Rcpp::Named("name") = name, Rcpp::Named("block") = block,
                                   Rcpp::Named("lag") = lag, Rcpp::Named("row") = row, Rcpp::Named("col") = col,
                                   Rcpp::Named("estimate") = estimate, Rcpp::Named("se") = se,
                                   Rcpp::Named("fixed") = fixed, Rcpp::Named("stringsAsFactors") = false);
  }
};

// A fit's result read back from the list varma_fit returns, field by field
// by the names of the schema.
struct FieldsFromList {
  // A reference to the caller's list, so the functor is for use within one visit_result call.
  const Rcpp::List& f;
  template <class T>
  void operator()(const char* name, T&& field) const {
    // Tested first so that a list that is not a fit, or lacks a field, fails with the field's name
    // in the message.
    if (!f.containsElementNamed(name))
      throw dederir::ShapeError(std::string("the fit has no field '") + name + "' (not a varma_fit?)");
    // The forward keeps the value category of field. The wrappers such as ValuesOf are taken by &&
    // overloads; passed on as a plain named variable, they would fall to the generic T& template
    // instead.
    read(f[name], std::forward<T>(field));
  }
  // The fallback for types that Rcpp converts by itself. The overloads below that are not
  // templates are preferred where they match equally well.
  template <class T>
  static void read(SEXP value, T& field) { field = Rcpp::as<T>(value); }
  static void read(SEXP value, long& field) { field = static_cast<long>(Rcpp::as<double>(value)); }
  static void read(SEXP value, dederir::fit::Status& field) {
    field = dederir::fit::status_of(Rcpp::as<std::string>(value));
  }
  // Reads the list(order, period) that FieldsToList writes, without checking it again as the
  // option reader does.
  static void read(SEXP value, dederir::fit::Options::Seasonal& field) {
    const Rcpp::List l(value);
    const Rcpp::IntegerVector order = l["order"];
    field = {order[0], order[1], order[2], Rcpp::as<int>(l["period"])};
  }
  static void read(SEXP value, dederir::fit::ValuesOf<std::vector<double>>&& x) {
    x.v = Rcpp::as<std::vector<double>>(value);
  }
  static void read(SEXP value, dederir::fit::BlocksOf<std::vector<double>>&& x) {
    const Rcpp::List ms(value);
    x.v.clear();
    // The matrices are laid end to end, each column by column: two 2 x 2 blocks become 8 numbers,
    // the first four from the first block. Their order in the list is therefore the order of the
    // blocks.
    for (R_xlen_t i = 0; i < ms.size(); ++i) {
      const Rcpp::NumericMatrix m(ms[i]);
      x.v.insert(x.v.end(), m.begin(), m.end());
    }
  }
  static void read(SEXP value, dederir::fit::SquareOf<std::vector<double>>&& x) {
    // R's matrix storage is read as one plain run of numbers, column by column, which is the
    // layout FieldsToList copied out; the dimensions are dropped.
    x.v = Rcpp::as<std::vector<double>>(value);
  }
  static void read(SEXP value, dederir::fit::MatrixOf<std::vector<double>>&& x) {
    x.v = Rcpp::as<std::vector<double>>(value);
  }
  static void read(SEXP value, std::vector<dederir::fit::Parameter>& table) {
    const Rcpp::DataFrame d(value);
    // Columns are fetched by name, so their order in the data frame does not matter.
    const Rcpp::CharacterVector name = d["name"], block = d["block"];
    const Rcpp::IntegerVector lag = d["lag"], row = d["row"], col = d["col"];
    const Rcpp::NumericVector estimate = d["estimate"], se = d["se"];
    const Rcpp::LogicalVector fixed = d["fixed"];
    table.clear();
    for (R_xlen_t i = 0; i < name.size(); ++i) {
      dederir::fit::Parameter prm;
      prm.name = Rcpp::as<std::string>(name[i]);
      const std::string b = Rcpp::as<std::string>(block[i]);
      // The inverse of block_name, found by trying each listed value: the one whose word equals b
      // is taken. A new Block value has to be added to this list to be read back.
      for (dederir::fit::Block k : {dederir::fit::Block::ar, dederir::fit::Block::ma, dederir::fit::Block::sar,
                                    dederir::fit::Block::sma, dederir::fit::Block::mean, dederir::fit::Block::reg,
                                    dederir::fit::Block::cov})
        if (b == dederir::fit::block_name(k)) prm.block = k;
      prm.lag = lag[i];
      prm.row = row[i];
      prm.col = col[i];
      prm.estimate = estimate[i];
      prm.se = se[i];
      prm.fixed = fixed[i];
      table.push_back(prm);
    }
  }
};

}  // namespace

// The fitter's options: the schema's defaults, overridden by the entries of
// control that are given (the schema's names); an entry that is not an
// option is an error naming the options.
dederir::fit::Options fit_options_from(const Rcpp::List& control) {
  // The names are compared before anything is read because OptionsFromList looks up only what the
  // schema asks for: a misspelt entry would otherwise be ignored in silence and the default used.
  const std::vector<std::string> known = dederir::fit::option_names();
  // An empty list may carry no names at all, so names() is not asked for.
  if (control.size() > 0) {
    const Rcpp::CharacterVector given = control.names();
    for (R_xlen_t i = 0; i < given.size(); ++i) {
      const std::string key = Rcpp::as<std::string>(given[i]);
      if (std::find(known.begin(), known.end(), key) == known.end()) {
        std::string list;
        for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
        throw dederir::InvalidInput(dederir::InvalidInput::model,
                                    "unknown option '" + key + "' (the options: " + list + ")");
      }
    }
  }
  dederir::fit::Options o;
  dederir::fit::visit_options(o, OptionsFromList{control});
  return o;
}

Rcpp::List fit_result_to(const dederir::fit::Result& r) {
  Rcpp::List out;
  dederir::fit::visit_result(r, FieldsToList{out});
  return out;
}

dederir::fit::Result fit_result_from(const Rcpp::List& f) {
  dederir::fit::Result r;
  dederir::fit::visit_result(r, FieldsFromList{f});
  // The model is derived from the fields just read and is not taken from the list, so this step
  // has to follow the visit.
  r.model = dederir::fit::model_of(r);
  return r;
}

namespace {

// arima's positional fixed: an unnamed vector with one value per
// coefficient in the order of the parameter table (ar, ma, the seasonal
// factors, mean, beta: arima's order of coef() for one series), NA for the
// free ones, named here by that order.  Any other length is refused.
Rcpp::List positional_fixed(const Rcpp::List& control, int k, int p, int q, const Rcpp::IntegerVector& ar_free,
                            const Rcpp::IntegerVector& ma_free) {
  // Returns control untouched unless fixed is an unnamed, non-empty atomic vector of numbers or
  // logicals. Named values and lists are left to the NamedValues reader, which accepts or refuses
  // them.
  if (!control.containsElementNamed("fixed")) return control;
  const SEXP f = control["fixed"];
  if (!(Rf_isReal(f) || Rf_isInteger(f) || Rf_isLogical(f)) || Rf_length(f) == 0 ||
      !Rf_isNull(Rf_getAttrib(f, R_NamesSymbol)))
    return control;
  // The names of the coefficients depend on the other options, so these are read first. fixed is
  // left out of that list because, still unnamed, it would be refused by fit_options_from.
  Rcpp::List rest;
  const Rcpp::CharacterVector keys = control.names();
  for (R_xlen_t i = 0; i < control.size(); ++i)
    if (Rcpp::as<std::string>(keys[i]) != "fixed") rest[Rcpp::as<std::string>(keys[i])] = control[i];
  dederir::fit::Options shape = fit_options_from(rest);
  // The masks are not part of control but belong to the model's shape, so they are set by hand
  // before the names are asked for.
  shape.ar_free.assign(ar_free.begin(), ar_free.end());
  shape.ma_free.assign(ma_free.begin(), ma_free.end());
  std::vector<std::string> names;
  // Names that start with sigma are dropped, as the covariance is not given by position. compare
  // is fine with names under five letters: it compares what there is.
  for (const std::string& nm : dederir::fit::parameter_names(k, p, q, shape))
    if (nm.compare(0, 5, "sigma") != 0) names.push_back(nm);
  // Nothing is recycled: three values for five coefficients are refused, with the expected names
  // listed in order.
  if (static_cast<std::size_t>(Rf_length(f)) != names.size()) {
    std::string list;
    for (const std::string& nm : names) list += (list.empty() ? "" : ", ") + nm;
    throw dederir::InvalidInput(dederir::InvalidInput::model,
                                "fixed has " + std::to_string(Rf_length(f)) + " values by position, the model " +
                                    std::to_string(names.size()) + " coefficients (" + list +
                                    "): give one per coefficient in this order, NA for the free ones, or name them");
  }
  Rcpp::NumericVector named = Rcpp::as<Rcpp::NumericVector>(f);
  // as<NumericVector> shares memory with f when f is already a double vector, so setting names on
  // it would change the user's own object. The clone prevents that, and control is cloned below
  // for the same reason.
  named = Rcpp::clone(named);
  named.names() = Rcpp::wrap(names);
  Rcpp::List out = Rcpp::clone(control);
  out["fixed"] = named;
  return out;
}

}  // namespace

// [[Rcpp::export(.varma_fit)]]
Rcpp::List varma_fit_cpp(Rcpp::NumericMatrix x, int p, int q, Rcpp::IntegerVector ar_free,
                         Rcpp::IntegerVector ma_free, Rcpp::List control) {
  // One row per series and one column per observation, the transpose of x; w.rows() is therefore
  // the k handed on below and w.cols() the number of observations.
  const dederir::Matrix w = dederir_r::series_from(x);
  dederir::fit::Options options = fit_options_from(positional_fixed(control, w.rows(), p, q, ar_free, ma_free));
  // fit_options_from reads only control, so the masks are added afterwards, and before
  // validate_fit, which sees the complete options.
  options.ar_free.assign(ar_free.begin(), ar_free.end());
  options.ma_free.assign(ma_free.begin(), ma_free.end());
  dederir::fit::validate_fit(w, p, q, options);
  const dederir::fit::Result r = dederir_r::interruptible([&](const std::atomic<bool>* cancel) {
    // A copy receives the cancel flag, so that its pointer does not stay behind in options after
    // the run. The lambda works on C++ data alone and touches no R object.
    dederir::fit::Options o = options;
    o.cancel = cancel;
    return dederir::fit::fit_varma(w.data(), w.rows(), w.cols(), p, q, o);
  });
  return fit_result_to(r);
}

// The fit's model class in words (fit::model_name: the words of every
// printed report of a fit).
// [[Rcpp::export(.fit_model_name)]]
std::string fit_model_name_cpp(Rcpp::List fit) { return dederir::fit::model_name(fit_result_from(fit)); }

// The names of the fields of a fit's result, in the schema's order.
// [[Rcpp::export(.fit_fields)]]
std::vector<std::string> fit_fields_cpp() { return dederir::fit::result_fields(); }

// The options of the fit: their names, defaults (as text) and words.
// [[Rcpp::export(.fit_options)]]
Rcpp::DataFrame fit_options_cpp() {
  std::vector<std::string> name, doc;
  const dederir::fit::Options defaults;
  // Walks a default-built Options just to reach the schema's descriptions; the field and its check
  // are passed in as well but not used.
  dederir::fit::visit_options(defaults,
                              [&](const dederir::fit::OptionInfo& info, const auto&, const auto&) {
                                name.push_back(info.name);
                                doc.push_back(info.doc);
                              });
  return Rcpp::DataFrame::create(Rcpp::Named("name") = name, Rcpp::Named("doc") = doc,
                                 Rcpp::Named("stringsAsFactors") = false);
}
