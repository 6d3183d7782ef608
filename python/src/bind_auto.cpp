// bind_auto.cpp: dederir._core's auto_arima, auto_varma, auto_forecast, auto_check
// and auto_panel:
// the automatic choice of dederir/auto.hpp (the computation of `dederir
// auto`, `fit-many --auto` and `forecast-many`), the GIL released while it
// runs.  Options come as a dict under the names of dederir.auto_fit.
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "dederir/auto.hpp"
#include "dederir/fit_schema.hpp"

namespace dederir_python {

namespace {

namespace tk = dederir::toolkit;

tk::AutoOptions auto_options(const py::dict& o) {
  tk::AutoOptions a;
  a.period = o["period"].cast<int>();
  a.criterion = o["criterion"].cast<std::string>();
  a.d = o["d"].cast<int>();
  a.D = o["D"].cast<int>();
  a.max_p = o["max_p"].cast<int>();
  a.max_q = o["max_q"].cast<int>();
  a.max_P = o["max_P"].cast<int>();
  a.max_Q = o["max_Q"].cast<int>();
  a.max_order = o["max_order"].cast<int>();
  a.max_d = o["max_d"].cast<int>();
  a.max_D = o["max_D"].cast<int>();
  a.stepwise = o["stepwise"].cast<bool>();
  a.test_level = o["test_level"].cast<double>();
  a.max_seconds = o["max_seconds"].cast<double>();
  a.threads = o["threads"].cast<int>();
  if (o.contains("screen_keep")) a.screen_keep = o["screen_keep"].cast<int>();
  return a;
}

std::vector<double> values_of(const Array& x) {
  if (x.ndim() != 1) throw dederir::ShapeError("the series must be one-dimensional");
  return std::vector<double>(x.data(), x.data() + x.shape(0));
}

// Whether T is a record of the automatic result or a list of them.
template <class T>
struct is_record_or_rows : tk::is_auto_record<T> {};
template <class T>
struct is_record_or_rows<std::vector<T>> : tk::is_auto_record<T> {};

// An automatic result as a dict, field by field through its visitor
// (dederir/auto.hpp): records as dicts, lists of records as lists of dicts.
// The fit is not in it: it is the dict the AutoFitResult (a FitResult) is
// made from, and read back from that object.
struct ChoiceToDict {
  py::dict& out;
  template <class T>
  void operator()(const char* name, const T& value) const {
    if (std::string(name) != "fit") out[name] = object_of(value);
  }
  template <class T, std::enable_if_t<!is_record_or_rows<T>::value, int> = 0>
  static py::object object_of(const T& x) { return py::cast(x); }
  static py::object object_of(dederir::fit::Status x) { return py::cast(dederir::fit::status_name(x)); }
  static py::object object_of(const dederir::fit::Result&) { return py::none(); }
  template <class Rec, std::enable_if_t<tk::is_auto_record<Rec>::value, int> = 0>
  static py::object object_of(const Rec& x) {
    py::dict d;
    tk::visit_fields(x, ChoiceToDict{d});
    return std::move(d);
  }
  template <class Rec, std::enable_if_t<tk::is_auto_record<Rec>::value, int> = 0>
  static py::object object_of(const std::vector<Rec>& rows) {
    py::list l;
    for (const Rec& x : rows) l.append(object_of(x));
    return std::move(l);
  }
};

// The same read back: the dict of ChoiceToDict and the FitResult.
struct ChoiceFromDict {
  const py::dict& in;
  const py::object& fit;
  template <class T>
  void operator()(const char* name, T&& field) const {
    if (std::string(name) == "fit") return read_fit(std::forward<T>(field));
    if (!in.contains(name)) throw dederir::ShapeError(std::string("the automatic result has no field '") + name + "'");
    read(in[name], std::forward<T>(field), fit);
  }
  template <class T>
  void read_fit(T&&) const {}
  void read_fit(dederir::fit::Result& r) const {
    r = result_from(fit);
    r.model = dederir::fit::model_of(r);
  }
  template <class T, std::enable_if_t<!is_record_or_rows<std::decay_t<T>>::value, int> = 0>
  static void read(const py::handle& value, T& field, const py::object&) {
    field = value.cast<T>();
  }
  static void read(const py::handle& value, dederir::fit::Status& field, const py::object&) {
    field = dederir::fit::status_of(value.cast<std::string>());
  }
  template <class Rec, std::enable_if_t<tk::is_auto_record<std::decay_t<Rec>>::value, int> = 0>
  static void read(const py::handle& value, Rec&& field, const py::object& fit) {
    const py::dict d = value.cast<py::dict>();
    tk::visit_fields(field, ChoiceFromDict{d, fit});
  }
  template <class Rec, std::enable_if_t<tk::is_auto_record<Rec>::value, int> = 0>
  static void read(const py::handle& value, std::vector<Rec>& rows, const py::object& fit) {
    rows.clear();
    for (const py::handle& item : value.cast<py::list>()) {
      rows.emplace_back();
      read(item, rows.back(), fit);
    }
  }
};

// The fit's fields and, under "auto", the choice.
py::dict result_dict(const tk::AutoResult& r) {
  py::dict fields = fit_fields(r.fit);
  py::dict a;
  tk::visit_fields(r, ChoiceToDict{a});
  fields["auto"] = a;
  return fields;
}

tk::AutoResult result_of(const py::dict& choice, const py::object& fit) {
  tk::AutoResult r;
  tk::visit_fields(r, ChoiceFromDict{choice, fit});
  return r;
}

py::dict auto_arima(const Array& x, const py::dict& options) {
  const std::vector<double> v = values_of(x);
  const tk::AutoOptions o = auto_options(options);
  tk::AutoResult r;
  {
    py::gil_scoped_release unlocked;
    r = tk::auto_arima(v, o);
  }
  return result_dict(r);
}

// The choice for several series ((n, k) data, time in rows), the series
// named by names.
py::dict auto_varma(const Array& data, const py::dict& options, const std::vector<std::string>& names) {
  const dederir::Matrix w = series_from(data);
  tk::AutoOptions o = auto_options(options);
  o.fit.names = names;
  tk::AutoResult r;
  {
    py::gil_scoped_release unlocked;
    r = tk::auto_varma(w, o);
  }
  return result_dict(r);
}

// The forecast of a choice made before (its dict and its FitResult) from
// the (n, k) data it was made on.
py::dict auto_forecast(const Array& data, const py::dict& choice, const py::object& fit, int horizon, double level) {
  const dederir::Matrix w = series_from(data);
  const tk::AutoResult r = result_of(choice, fit);
  tk::Forecast f;
  {
    py::gil_scoped_release unlocked;
    f = tk::auto_forecast(r, w, horizon, level);
  }
  return forecast_fields(f);
}

// The residual checks of a choice made before, as dederir.check's dict.
py::dict auto_check(const Array& data, const py::dict& choice, const py::object& fit, int lags, double level) {
  const dederir::Matrix w = series_from(data);
  const tk::AutoResult r = result_of(choice, fit);
  tk::Diagnostics d;
  {
    py::gil_scoped_release unlocked;
    d = tk::auto_check(r, w, lags, level);
  }
  return diagnostics_dict(d, level);
}

py::list auto_panel(const py::list& series, int horizon, double level, const py::dict& options, int threads) {
  std::vector<std::vector<double>> xs;
  for (const py::handle& s : series) xs.push_back(values_of(s.cast<Array>()));
  const tk::AutoOptions o = auto_options(options);
  std::vector<tk::AutoPanelItem> items;
  {
    py::gil_scoped_release unlocked;
    items = tk::auto_panel(xs, horizon, level, o, threads);
  }
  // Each series: "error", and when it has a model the choice under "auto"
  // (the dict of auto_arima's, through the one visitor) and its "forecast".
  py::list out;
  for (const tk::AutoPanelItem& item : items) {
    py::dict row;
    row["error"] = item.error;
    if (item.ok()) {
      py::dict choice;
      tk::visit_fields(item.chosen, ChoiceToDict{choice});
      row["auto"] = choice;
      if (horizon > 0) row["forecast"] = forecast_fields(item.forecast);
    }
    out.append(row);
  }
  return out;
}

}  // namespace

void bind_auto(py::module_& m) {
  m.def("auto_arima", &auto_arima, py::arg("x"), py::arg("options"));
  m.def("auto_varma", &auto_varma, py::arg("data"), py::arg("options"), py::arg("names"));
  m.def("auto_forecast", &auto_forecast, py::arg("data"), py::arg("choice"), py::arg("fit"), py::arg("horizon"),
        py::arg("level"));
  m.def("auto_check", &auto_check, py::arg("data"), py::arg("choice"), py::arg("fit"), py::arg("lags"),
        py::arg("level"));
  m.def("auto_panel", &auto_panel, py::arg("series"), py::arg("horizon"), py::arg("level"), py::arg("options"),
        py::arg("threads"));
}

}  // namespace dederir_python
