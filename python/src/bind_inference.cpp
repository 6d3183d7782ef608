// bind_inference.cpp: dederir._core's uncertainty of responses, variance
// decompositions and forecasts, and the tests of restrictions
// (dederir/inference.hpp), with the GIL released while they run.  A fit
// comes back from Python as the FitResult the package made of fit_fields;
// the fit's options as the dict dederir.fit keeps beside it.
#include <pybind11/complex.h>
#include <pybind11/stl.h>

#include <complex>

#include "bindings.hpp"
#include "dederir/inference.hpp"

namespace dederir_python {

namespace {

namespace tk = dederir::toolkit;
namespace fit = dederir::fit;

// The fit's options from the dict dederir.fit keeps (the arguments it was
// called with).
fit::Options options_from(const py::dict& o, int k, int p, int q) {
  // The two masks are held back because mask_from needs k and the order p or q to read them, which
  // fit_options is not given. The caller's dict stays as it was; only this copy lacks the two
  // keys.
  py::dict named;
  for (const auto& item : o)
    if (py::str(item.first).cast<std::string>() != "ar_free" && py::str(item.first).cast<std::string>() != "ma_free")
      named[item.first] = item.second;
  fit::Options options = fit_options(named);
  // Set after fit_options so that they override whatever the original fit used. The bootstrap
  // takes its thread count from BootstrapOptions instead.
  options.standard_errors = false;
  options.threads = 1;
  // Both keys must be in the dict: a missing one raises KeyError here. The AR mask is read with p
  // lags, the MA mask with q.
  options.ar_free = mask_from(py::cast<IntArray>(o["ar_free"]), k, p, "ar_free");
  options.ma_free = mask_from(py::cast<IntArray>(o["ma_free"]), k, q, "ma_free");
  return options;
}

// Joins the matrices' values end to end in lag order and gives them the shape (count, k, k). Each
// matrix must hold k * k values: three 2 x 2 matrices give 12 values and a (3, 2, 2) array.
py::array_t<double> stack(const std::vector<dederir::Matrix>& ms, int k) {
  std::vector<double> side;
  for (const dederir::Matrix& m : ms) side.insert(side.end(), m.values().begin(), m.values().end());
  return blocks_array(side, k, static_cast<int>(ms.size()));
}

// One band becomes four entries that share a prefix: "fevd" gives "fevd", "fevd_se", "fevd_lower"
// and "fevd_upper".
void put_band(py::dict& out, const std::string& name, const tk::Band& b, int k) {
  out[py::str(name)] = stack(b.value, k);
  out[py::str(name + "_se")] = stack(b.se, k);
  out[py::str(name + "_lower")] = stack(b.lower, k);
  out[py::str(name + "_upper")] = stack(b.upper, k);
}

// With "delta", the arguments replications, seed, threads, options and progress are ignored; they
// matter to "bootstrap" alone.
py::dict responses(const py::object& fitted, int horizon, const std::string& method, double level,
                   int replications, unsigned long long seed, int threads, const py::dict& options,
                   const py::object& progress) {
  // Copied out of the Python object while the GIL is held, so the computation below can run
  // without touching Python.
  const fit::Result r = result_from(fitted);
  tk::ResponseUncertainty u;
  if (method == "delta") {
    // The lock is released for this branch only. It is held again when the branch ends, before the
    // result dict is built.
    py::gil_scoped_release unlocked;
    u = tk::response_uncertainty_delta(r, horizon, level);
  } else if (method == "bootstrap") {
    // Reads a Python dict, so it has to come before the GIL is released.
    const fit::Options o = options_from(options, r.k, r.p, r.q);
    tk::BootstrapOptions b;
    b.replications = replications;
    b.seed = seed;
    b.threads = threads;
    b.level = level;
    // With None the callback stays unset. Otherwise the lambda takes the GIL itself, since it is
    // called while this function has given it up. It holds progress by reference, which is valid
    // because the argument outlives the call.
    if (!progress.is_none())
      b.progress = [&progress](int done, int total) {
        py::gil_scoped_acquire locked;
        progress(done, total);
      };
    // Released last, once all Python input is read. Holding it during the run could deadlock: a
    // worker thread reporting progress would wait for a GIL held by the thread that waits for the
    // worker.
    py::gil_scoped_release unlocked;
    u = tk::response_uncertainty_bootstrap(r, o, horizon, b);
  } else {
    throw dederir::ShapeError("stderr must be 'delta' or 'bootstrap', got '" + method + "'");
  }
  py::dict out;
  out["horizon"] = u.horizon;
  out["level"] = u.level;
  out["stderr"] = u.method;
  put_band(out, "plain", u.plain, r.k);
  put_band(out, "orthogonalized", u.orthogonalized, r.k);
  put_band(out, "cumulative", u.cumulative, r.k);
  put_band(out, "cumulative_orthogonalized", u.cumulative_orthogonalized, r.k);
  put_band(out, "fevd", u.fevd, r.k);
  out["replications"] = u.replications;
  out["failed"] = u.failed;
  out["warnings"] = u.warnings;
  return out;
}

py::dict forecast_uncertainty(const py::object& fitted, const Array& data, int horizon, double level) {
  const fit::Result r = result_from(fitted);
  const dederir::Matrix w = series_from(data);
  tk::ForecastUncertainty u;
  {
    py::gil_scoped_release unlocked;
    u = tk::forecast_delta(r, w, horizon, level);
  }
  py::dict out;
  out["horizon"] = horizon;
  out["level"] = level;
  // The mean, "innovation_se" and "mse" come from the plain forecast inside u. The "se" and the
  // limits come from u itself, beside the separate parameter part.
  out["mean"] = array_of_series(u.forecast.mean);
  out["innovation_se"] = array_of_series(u.forecast.se);
  out["parameter_se"] = array_of_series(u.parameter_se);
  out["se"] = array_of_series(u.se);
  out["lower"] = array_of_series(u.lower);
  out["upper"] = array_of_series(u.upper);
  out["mse"] = stack(u.forecast.mse, r.k);
  out["warnings"] = u.warnings;
  return out;
}

// The common result layout of the Wald, likelihood ratio and both Granger tests, so Python can
// wrap them alike.
py::dict test_fields(const tk::TestResult& t) {
  py::dict out;
  out["kind"] = t.kind;
  out["statistic"] = t.statistic;
  out["dof"] = t.dof;
  out["p_value"] = t.p_value;
  out["restrictions"] = t.restrictions;
  out["warnings"] = t.warnings;
  return out;
}

py::dict wald(const py::object& fitted, const std::vector<std::string>& names) {
  return test_fields(tk::wald_test(result_from(fitted), names));
}

// Both models are already fitted, so neither data nor options are needed; the order of the
// arguments says which is the restricted one.
py::dict lr(const py::object& restricted, const py::object& unrestricted) {
  return test_fields(tk::lr_test(result_from(restricted), result_from(unrestricted)));
}

py::dict granger(const py::object& fitted, const std::vector<int>& caused, const std::vector<int>& causing,
                 const std::string& kind, const Array& data, const py::dict& options) {
  const fit::Result r = result_from(fitted);
  // The Wald form works from the fit alone and returns before data and options are looked at.
  if (kind == "wald") return test_fields(tk::granger_wald(r, caused, causing));
  // An unknown kind is refused before the series is converted or anything is estimated.
  if (kind != "lr") throw dederir::ShapeError("kind must be 'wald' or 'lr', got '" + kind + "'");
  const dederir::Matrix w = series_from(data);
  const fit::Options o = options_from(options, r.k, r.p, r.q);
  tk::TestResult t;
  {
    py::gil_scoped_release unlocked;
    t = tk::granger_lr(r, w, o, caused, causing);
  }
  return test_fields(t);
}

std::vector<std::string> granger_names(const py::object& fitted, const std::vector<int>& caused,
                                       const std::vector<int>& causing) {
  return tk::granger_restrictions(result_from(fitted), caused, causing);
}

py::array_t<double> fevd(const py::list& ar, const py::list& ma, const Array& cov, double scale, int horizon) {
  // Variance shares do not depend on the mean, so an empty one is passed, and the tolerance is
  // fixed because the Python call has no argument for it.
  const dederir::Model model = model_from(ar, ma, cov, Array(0), scale, 1e-8);
  std::vector<dederir::Matrix> out;
  {
    py::gil_scoped_release unlocked;
    out = tk::fevd(model, horizon);
  }
  return stack(out, model.k());
}

py::dict kronecker(const Array& data, int max_index, int threads, bool mean, const std::vector<std::string>& names) {
  const dederir::Matrix w = series_from(data);
  tk::KroneckerSearch s;
  {
    py::gil_scoped_release unlocked;
    // Default options apart from mean and names. These are plain C++ values by now, so they can be
    // read without the GIL; the thread count goes to the search separately.
    fit::Options o;
    o.mean = mean;
    o.names = names;
    s = tk::kronecker_search(w, max_index, o, threads);
  }
  py::list rows;
  for (const tk::KroneckerCandidate& c : s.candidates) {
    py::dict row;
    row["kronecker"] = py::tuple(py::cast(c.kronecker));
    row["p"] = c.fit.p;
    row["n_params"] = c.fit.n_params;
    row["loglik"] = c.fit.loglik;
    row["aic"] = c.aic;
    row["bic"] = c.bic;
    row["status"] = fit::status_name(c.fit.status);
    rows.append(row);
  }
  // A negative index means that no candidate was chosen and becomes None. Otherwise it points into
  // s.candidates, which has the same order as rows: 2 gives the indices of the third row as a
  // tuple.
  auto best = [&](int i) -> py::object {
    if (i < 0) return py::none();
    return py::tuple(py::cast(s.candidates[i].kronecker));
  };
  py::dict out;
  out["candidates"] = rows;
  out["best_aic"] = best(s.best_aic);
  out["best_bic"] = best(s.best_bic);
  return out;
}

py::dict echelon(const Array& data, const std::vector<int>& kronecker, bool mean,
                 const std::vector<std::string>& names) {
  const dederir::Matrix w = series_from(data);
  fit::Result r;
  {
    py::gil_scoped_release unlocked;
    fit::Options o;
    o.mean = mean;
    o.names = names;
    r = tk::fit_echelon(w, kronecker, o);
  }
  // The same fields as an ordinary fit.
  return fit_fields(r);
}

}  // namespace

void bind_inference(py::module_& m) {
  // pybind11 matches each py::arg to a C++ parameter by position, so the names must follow the
  // order of the signature; swapping two would silently swap the keywords. There are no defaults,
  // so callers pass every argument.
  m.def("responses", &responses, py::arg("fit"), py::arg("horizon"), py::arg("method"), py::arg("level"),
        py::arg("replications"), py::arg("seed"), py::arg("threads"), py::arg("options"), py::arg("progress"));
  m.def("forecast_uncertainty", &forecast_uncertainty, py::arg("fit"), py::arg("data"), py::arg("horizon"),
        py::arg("level"));
  m.def("wald_test", &wald, py::arg("fit"), py::arg("names"));
  m.def("lr_test", &lr, py::arg("restricted"), py::arg("unrestricted"));
  m.def("granger", &granger, py::arg("fit"), py::arg("caused"), py::arg("causing"), py::arg("kind"),
        py::arg("data"), py::arg("options"));
  m.def("kronecker_search", &kronecker, py::arg("data"), py::arg("max_index"), py::arg("threads"), py::arg("mean"),
        py::arg("names"));
  m.def("fit_echelon", &echelon, py::arg("data"), py::arg("kronecker"), py::arg("mean"), py::arg("names"));
  m.def("fevd", &fevd, py::arg("ar"), py::arg("ma"), py::arg("cov"), py::arg("scale"), py::arg("horizon"));
  m.def("granger_restrictions", &granger_names, py::arg("fit"), py::arg("caused"), py::arg("causing"));
}

}  // namespace dederir_python
