// bind_auto.cpp: dederir._core's auto_arima, auto_forecast and auto_panel:
// the automatic choice of dederir/auto.hpp (the computation of `dederir
// auto`, `fit-many --auto` and `forecast-many`), the GIL released while it
// runs.  Options come as a dict under the names of dederir.auto_fit.
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "dederir/auto.hpp"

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
  return a;
}

std::vector<double> values_of(const Array& x) {
  if (x.ndim() != 1) throw dederir::ShapeError("the series must be one-dimensional");
  return std::vector<double>(x.data(), x.data() + x.shape(0));
}

py::dict choice_dict(const tk::DifferencingChoice& c) {
  py::dict out;
  out["order"] = c.order;
  out["test"] = c.test;
  out["statistics"] = c.statistics;
  out["p_values"] = c.p_values;
  out["reason"] = c.reason;
  return out;
}

py::dict forecast_dict(const tk::Forecast& f) {
  py::dict out;
  out["horizon"] = f.horizon;
  out["level"] = f.level;
  out["mean"] = array_of_series(f.mean);
  out["se"] = array_of_series(f.se);
  out["lower"] = array_of_series(f.lower);
  out["upper"] = array_of_series(f.upper);
  return out;
}

// The fit's fields and, under "auto", the choice.
py::dict result_dict(const tk::AutoResult& r) {
  py::dict fields = fit_fields(r.fit);
  py::dict a;
  a["model"] = r.name();
  a["p"] = r.p;
  a["d"] = r.d;
  a["q"] = r.q;
  a["P"] = r.P;
  a["D"] = r.D;
  a["Q"] = r.Q;
  a["period"] = r.period;
  a["constant"] = r.constant;
  a["criterion"] = r.criterion;
  a["loglik"] = r.loglik;
  a["aic"] = r.aic;
  a["aicc"] = r.aicc;
  a["bic"] = r.bic;
  a["n"] = r.n;
  a["n_used"] = r.n - r.d - r.D * r.period;
  a["d_test"] = choice_dict(r.d_choice);
  a["D_test"] = choice_dict(r.D_choice);
  a["stepwise"] = r.stepwise;
  a["stop_reason"] = r.stop_reason;
  a["warnings"] = r.warnings;
  a["seconds"] = r.seconds;
  a["fit_ar"] = r.fit.ar;
  a["fit_ma"] = r.fit.ma;
  a["fit_sar"] = r.fit.sar;
  a["fit_sma"] = r.fit.sma;
  py::list cands;
  for (const tk::AutoCandidate& c : r.candidates) {
    py::dict row;
    row["p"] = c.p;
    row["q"] = c.q;
    row["P"] = c.P;
    row["Q"] = c.Q;
    row["constant"] = c.constant;
    row["n_params"] = c.n_params;
    row["loglik"] = c.loglik;
    row["aic"] = c.aic;
    row["aicc"] = c.aicc;
    row["bic"] = c.bic;
    row["status"] = dederir::fit::status_name(c.status);
    row["identified"] = c.identified;
    row["note"] = c.note;
    cands.append(row);
  }
  a["candidates"] = cands;
  fields["auto"] = a;
  return fields;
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

// The forecast of a choice made before, from its orders and estimates (the
// fit's ar, ma, sar, sma, mean, cov_scaled and scale, as auto_arima gave them).
py::dict auto_forecast(const Array& x, const py::dict& a, const py::dict& fit, int horizon, double level) {
  const std::vector<double> v = values_of(x);
  tk::AutoResult r;
  r.p = a["p"].cast<int>();
  r.d = a["d"].cast<int>();
  r.q = a["q"].cast<int>();
  r.P = a["P"].cast<int>();
  r.D = a["D"].cast<int>();
  r.Q = a["Q"].cast<int>();
  r.period = a["period"].cast<int>();
  r.constant = a["constant"].cast<bool>();
  r.n = a["n"].cast<int>();
  r.fit.ar = a["fit_ar"].cast<std::vector<double>>();
  r.fit.ma = a["fit_ma"].cast<std::vector<double>>();
  r.fit.sar = a["fit_sar"].cast<std::vector<double>>();
  r.fit.sma = a["fit_sma"].cast<std::vector<double>>();
  r.fit.has_mean = fit["has_mean"].cast<bool>();
  const Array mean = fit["mean"].cast<Array>(), cov = fit["cov"].cast<Array>(), cs = fit["cov_scaled"].cast<Array>();
  r.fit.mean.assign(mean.data(), mean.data() + mean.size());
  r.fit.cov.assign(cov.data(), cov.data() + cov.size());
  r.fit.cov_scaled.assign(cs.data(), cs.data() + cs.size());
  r.fit.scale = fit["scale"].cast<double>();
  tk::Forecast f;
  {
    py::gil_scoped_release unlocked;
    f = tk::auto_forecast(r, v, horizon, level);
  }
  return forecast_dict(f);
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
  py::list out;
  for (const tk::AutoPanelItem& item : items) {
    py::dict row;
    row["error"] = item.error;
    if (item.ok()) {
      row["model"] = item.chosen.name();
      row["p"] = item.chosen.p;
      row["d"] = item.chosen.d;
      row["q"] = item.chosen.q;
      row["P"] = item.chosen.P;
      row["D"] = item.chosen.D;
      row["Q"] = item.chosen.Q;
      row["aicc"] = item.chosen.aicc;
      if (horizon > 0) row["forecast"] = forecast_dict(item.forecast);
    }
    out.append(row);
  }
  return out;
}

}  // namespace

void bind_auto(py::module_& m) {
  m.def("auto_arima", &auto_arima, py::arg("x"), py::arg("options"));
  m.def("auto_forecast", &auto_forecast, py::arg("x"), py::arg("choice"), py::arg("fit"), py::arg("horizon"),
        py::arg("level"));
  m.def("auto_panel", &auto_panel, py::arg("series"), py::arg("horizon"), py::arg("level"), py::arg("options"),
        py::arg("threads"));
}

}  // namespace dederir_python
