// bind_toolkit.cpp: dederir._core's forecast, check, residuals, portmanteau, select,
// irf and simulate: the toolkit's functions (the same computations as the
// `dederir` subcommands of those names), with the GIL released while they
// run.  Results come back as dicts of numpy arrays under the field names of
// the subcommands' JSON; the Python layer (dederir/_toolkit.py) wraps them.
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "dederir/toolkit.hpp"
#include "dederir/validate.hpp"

namespace dederir_python {

namespace {

namespace tk = dederir::toolkit;

// Matrices M_0..M_{count-1}, each k x k, as a (count, k, k) array.
py::array_t<double> stack(const std::vector<dederir::Matrix>& ms, int k) {
  std::vector<double> side;
  for (const dederir::Matrix& m : ms) side.insert(side.end(), m.values().begin(), m.values().end());
  return blocks_array(side, k, static_cast<int>(ms.size()));
}

py::list doubles(const std::vector<double>& v) {
  py::list out;
  for (double x : v) out.append(x);
  return out;
}

py::dict forecast(const Array& data, const py::list& ar, const py::list& ma, const Array& cov, const Array& mean,
                  double scale, double psi_tol, int horizon, double level) {
  const dederir::Model model = model_from(ar, ma, cov, mean, scale, psi_tol);
  const dederir::Matrix w = series_from(data);
  tk::Forecast f;
  {
    py::gil_scoped_release unlocked;
    f = tk::forecast(model, w, horizon, level);
  }
  return forecast_fields(f);
}

// Regressors as the toolkit takes them (r x n): an (n, r) array, one row per
// observation; empty for a (0, 0) array (none).
dederir::Matrix regressors_from(const Array& a, const char* name) {
  if (a.size() == 0) return dederir::Matrix();
  if (a.ndim() != 2)
    throw dederir::ShapeError(dederir::InvalidInput::data,
                              std::string(name) + " must be an (n, r) array, one row per observation");
  return series_from(a);
}

// Forecasts from a FitResult (its differencing, seasonal factors and
// regressors: toolkit::forecast of a fit), in the data's units; exog and
// exog_future (n, r) and (h', r) arrays, (0, 0) without regressors.
py::dict forecast_fit(const py::object& fitted, const Array& data, int horizon, double level, const Array& exog,
                      const Array& exog_future) {
  const dederir::fit::Result r = result_from(fitted);
  const dederir::Matrix w = series_from(data);
  const dederir::Matrix x = regressors_from(exog, "exog"), x_future = regressors_from(exog_future, "exog_future");
  tk::Forecast f;
  {
    py::gil_scoped_release unlocked;
    f = tk::forecast(r, w, horizon, level, x, x_future);
  }
  return forecast_fields(f);
}

// The statistics of residuals (k x n) in a dict.
void put_statistics(py::dict& out, const tk::Portmanteau& q, const tk::LjungBox& lb) {
  out["lags"] = q.lags;
  out["dof"] = q.dof;
  out["hosking"] = q.hosking;
  out["hosking_p"] = q.hosking_p;
  out["li_mcleod"] = q.li_mcleod;
  out["li_mcleod_p"] = q.li_mcleod_p;
  out["ljung_box"] = doubles(lb.statistic);
  out["ljung_box_p"] = doubles(lb.p_value);
  out["ljung_box_dof"] = lb.dof;
}

}  // namespace

py::dict diagnostics_dict(const tk::Diagnostics& d, double level) {
  py::dict out;
  put_statistics(out, d.portmanteau, d.ljung_box);
  out["warnings"] = d.warnings;
  out["residuals"] = array_of_series(d.residuals);
  out["cross_correlations"] = stack(d.cross_correlations.r, d.residuals.rows());
  out["band"] = d.cross_correlations.band;
  out["level"] = level;
  return out;
}

namespace {

// A model given by its matrices (a fit's checks go through check_fit).
py::dict check(const Array& data, const py::list& ar, const py::list& ma, const Array& cov, const Array& mean,
               double scale, double psi_tol, int lags, double level) {
  const dederir::Model model = model_from(ar, ma, cov, mean, scale, psi_tol);
  const dederir::Matrix w = series_from(data);
  tk::Diagnostics d;
  {
    py::gil_scoped_release unlocked;
    d = tk::check(model, w, lags, level);
  }
  return diagnostics_dict(d, level);
}

// The exact residuals of a FitResult at its estimate, (n, k) (toolkit::
// residuals of a fit: with differencing, seasonal factors and regressors
// those of the differenced regression errors, the first d + D s rows NaN);
// exog as for forecast_fit.
py::array_t<double> residuals_fit(const py::object& fitted, const Array& data, const Array& exog) {
  const dederir::fit::Result r = result_from(fitted);
  const dederir::Matrix w = series_from(data), x = regressors_from(exog, "exog");
  dederir::Matrix e;
  {
    py::gil_scoped_release unlocked;
    e = tk::residuals(r, w, x);
  }
  return array_of_series(e);
}

// The residual checks of a FitResult (toolkit::check of a fit: its model
// class, the degrees of freedom from its free coefficients).
py::dict check_fit(const py::object& fitted, const Array& data, const Array& exog, int lags, double level) {
  const dederir::fit::Result r = result_from(fitted);
  const dederir::Matrix w = series_from(data), x = regressors_from(exog, "exog");
  tk::Diagnostics d;
  {
    py::gil_scoped_release unlocked;
    d = tk::check(r, w, x, lags, level);
  }
  return diagnostics_dict(d, level);
}

// The whiteness statistics of given residuals ((n, k), time in rows).
py::dict portmanteau(const Array& residuals, int lags, int fitted, double level) {
  const dederir::Matrix e = series_from(residuals);
  tk::Portmanteau q;
  tk::LjungBox lb;
  tk::CrossCorrelations cc;
  {
    py::gil_scoped_release unlocked;
    q = tk::portmanteau(e, lags, fitted);
    lb = tk::ljung_box(e, lags, fitted);
    cc = tk::cross_correlations(e, lags, level);
  }
  py::dict out;
  put_statistics(out, q, lb);
  out["warnings"] = tk::p_value_warnings(lags, fitted);
  out["cross_correlations"] = stack(cc.r, e.rows());
  out["band"] = cc.band;
  out["level"] = level;
  return out;
}

py::dict select(const Array& data, int max_p, int max_q, int threads, bool mean, double max_seconds) {
  const dederir::Matrix w = series_from(data);
  tk::Selection s;
  {
    s = interruptible([&](const std::atomic<bool>* cancel) {
      dederir::fit::Options options;
      options.mean = mean;
      options.max_seconds = max_seconds;
      options.cancel = cancel;
      return tk::select_orders(w, max_p, max_q, options, threads);
    });
  }
  py::list rows;
  for (const tk::Candidate& c : s.candidates) {
    py::dict row;
    row["p"] = c.p;
    row["q"] = c.q;
    row["n_params"] = c.fit.n_params;
    row["loglik"] = c.fit.loglik;
    row["aic"] = c.aic;
    row["bic"] = c.bic;
    row["hq"] = c.hq;
    row["status"] = dederir::fit::status_name(c.fit.status);
    row["identified"] = c.identified;
    rows.append(row);
  }
  auto best = [&](int i) -> py::object {
    if (i < 0) return py::none();
    return py::make_tuple(s.candidates[i].p, s.candidates[i].q);
  };
  py::dict out;
  out["n"] = w.cols();
  out["candidates"] = rows;
  out["status"] = s.status();
  out["grid_size"] = s.grid_size;
  out["best_aic"] = best(s.best_aic);
  out["best_bic"] = best(s.best_bic);
  out["best_hq"] = best(s.best_hq);
  return out;
}

py::dict irf(const py::list& ar, const py::list& ma, const Array& cov, double scale, int horizon, bool cumulative) {
  const dederir::Model model = model_from(ar, ma, cov, Array(0), scale, 1e-8);
  tk::ImpulseResponses r;
  {
    py::gil_scoped_release unlocked;
    r = tk::impulse_responses(model, horizon, cumulative);
  }
  py::dict out;
  out["horizon"] = r.horizon;
  out["cumulative"] = r.cumulative;
  out["plain"] = stack(r.plain, model.k());
  out["orthogonalized"] = stack(r.orthogonalized, model.k());
  return out;
}

py::array_t<double> simulate(const py::list& ar, const py::list& ma, const Array& cov, const Array& mean,
                             double scale, int n, std::uint64_t seed) {
  const dederir::Model model = model_from(ar, ma, cov, mean, scale, 1e-8);
  dederir::Matrix w;
  {
    py::gil_scoped_release unlocked;
    w = tk::simulate(model, n, seed);
  }
  return array_of_series(w);
}

}  // namespace

py::dict forecast_fields(const tk::Forecast& f) {
  py::dict out;
  out["horizon"] = f.horizon;
  out["level"] = f.level;
  out["mean"] = array_of_series(f.mean);  // (horizon, k): row h - 1 is step h
  out["se"] = array_of_series(f.se);
  out["lower"] = array_of_series(f.lower);
  out["upper"] = array_of_series(f.upper);
  out["mse"] = stack(f.mse, f.mean.rows());
  return out;
}

void bind_toolkit(py::module_& m) {
  // A fault of the library (for example a forecast from a model whose
  // moving-average part is not invertible) is the package's DederirError.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const dederir::FaultError& e) {
      py::object error = py::module_::import("dederir._faults").attr("DederirError");
      PyErr_SetObject(error.ptr(), error(e.code()).ptr());
    }
  });
  m.def("forecast", &forecast, py::arg("data"), py::arg("ar"), py::arg("ma"), py::arg("cov"), py::arg("mean"),
        py::arg("scale"), py::arg("psi_tol"), py::arg("horizon"), py::arg("level"));
  m.def("forecast_fit", &forecast_fit, py::arg("fit"), py::arg("data"), py::arg("horizon"), py::arg("level"),
        py::arg("exog"), py::arg("exog_future"));
  m.def("check", &check, py::arg("data"), py::arg("ar"), py::arg("ma"), py::arg("cov"), py::arg("mean"),
        py::arg("scale"), py::arg("psi_tol"), py::arg("lags"), py::arg("level"));
  m.def("residuals_fit", &residuals_fit, py::arg("fit"), py::arg("data"), py::arg("exog"));
  m.def("check_fit", &check_fit, py::arg("fit"), py::arg("data"), py::arg("exog"), py::arg("lags"), py::arg("level"));
  m.def("portmanteau", &portmanteau, py::arg("residuals"), py::arg("lags"), py::arg("fitted"), py::arg("level"));
  m.def("select", &select, py::arg("data"), py::arg("max_p"), py::arg("max_q"), py::arg("threads"), py::arg("mean"),
        py::arg("max_seconds"));
  m.def("irf", &irf, py::arg("ar"), py::arg("ma"), py::arg("cov"), py::arg("scale"), py::arg("horizon"),
        py::arg("cumulative"));
  m.def("simulate", &simulate, py::arg("ar"), py::arg("ma"), py::arg("cov"), py::arg("mean"), py::arg("scale"),
        py::arg("n"), py::arg("seed"));
}

}  // namespace dederir_python
