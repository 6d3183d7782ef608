// bind_fit.cpp: dederir._core.fit, the maximum-likelihood fit of the
// toolkit (the same fit as `dederir fit`), with the GIL released while it
// runs.
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "dederir/fit.hpp"
#include "dederir/validate.hpp"

namespace dederir_python {

namespace {

py::dict fit(const Array& data, int p, int q, const IntArray& ar_free, const IntArray& ma_free,
             int max_evals, double tol, double psi_tol, int starts, unsigned seed, bool standard_errors,
             bool mean, int threads, double max_seconds) {
  const dederir::Matrix w = series_from(data);
  const int k = w.rows(), n = w.cols();
  dederir::fit::Options options =
      fit_options(max_evals, tol, psi_tol, starts, seed, standard_errors, mean, threads, max_seconds);
  options.ar_free = mask_from(ar_free, k, p, "ar_free");
  options.ma_free = mask_from(ma_free, k, q, "ma_free");
  const dederir::fit::Result r = interruptible([&](const std::atomic<bool>* cancel) {
    dederir::fit::Options o = options;
    o.cancel = cancel;
    dederir::validate_fit(w, p, q, mean);
    return dederir::fit::fit_varma(w.data(), k, n, p, q, o);
  });
  return fit_fields(r);
}

}  // namespace

// A (count, k, k) mask array as the column-major k x k*count mask of the
// fit's options; an empty array leaves every entry free.
std::vector<int> mask_from(const IntArray& a, int k, int count, const char* name) {
  if (a.size() == 0) return {};
  if (a.ndim() != 3 || a.shape(0) != count || a.shape(1) != k || a.shape(2) != k)
    throw dederir::ShapeError(std::string(name) + " must be a (" + std::to_string(count) + ", " +
                              std::to_string(k) + ", " + std::to_string(k) + ") array");
  std::vector<int> out(static_cast<std::size_t>(k) * k * count);
  auto v = a.unchecked<3>();
  for (int b = 0; b < count; ++b)
    for (int i = 0; i < k; ++i)
      for (int c = 0; c < k; ++c) out[i + (static_cast<std::size_t>(b) * k + c) * k] = v(b, i, c) != 0;
  return out;
}

dederir::fit::Options fit_options(int max_evals, double tol, double psi_tol, int starts, unsigned seed,
                                  bool standard_errors, bool mean, int threads, double max_seconds) {
  dederir::fit::Options options;
  options.max_evals = max_evals;
  options.tol = tol;
  options.psi_tol = psi_tol;
  options.starts = starts;
  options.seed = seed;
  options.standard_errors = standard_errors;
  options.mean = mean;
  options.threads = threads;
  options.max_seconds = max_seconds;
  return options;
}

py::dict fit_fields(const dederir::fit::Result& r) {
  const int k = r.k, p = r.p, q = r.q;
  py::dict out;
  out["k"] = r.k;
  out["p"] = r.p;
  out["q"] = r.q;
  out["n"] = r.n;
  out["ar"] = blocks_array(r.ar, k, p);
  out["ma"] = blocks_array(r.ma, k, q);
  out["has_mean"] = r.has_mean;
  out["mean"] = py::array_t<double>(static_cast<py::ssize_t>(r.mean.size()), r.mean.data());
  out["mean_se"] = py::array_t<double>(static_cast<py::ssize_t>(r.mean_se.size()), r.mean_se.data());
  out["cov"] = blocks_array(r.cov, k, 1)[py::int_(0)];
  out["ar_se"] = blocks_array(r.ar_se, k, p);
  out["ma_se"] = blocks_array(r.ma_se, k, q);
  out["cov_se"] = blocks_array(r.cov_se, k, 1)[py::int_(0)];
  const auto m = static_cast<py::ssize_t>(r.vcov_names.size());
  py::array_t<double> vcov({m, m});
  // Column-major m x m to a C-order array: element (a, b) at a + b m.
  for (py::ssize_t a = 0; a < m; ++a)
    for (py::ssize_t b = 0; b < m; ++b) vcov.mutable_at(a, b) = r.vcov[a + b * m];
  out["vcov"] = vcov;
  out["vcov_names"] = r.vcov_names;
  out["cov_scaled"] = blocks_array(r.cov_scaled, k, 1)[py::int_(0)];
  out["scale"] = r.scale;
  out["loglik"] = r.loglik;
  out["start_loglik"] = r.start_loglik;
  out["aic"] = r.aic;
  out["bic"] = r.bic;
  out["n_params"] = r.n_params;
  out["gradient_norm"] = r.gradient_norm;
  out["ar_max_modulus"] = r.ar_max_modulus;
  out["ma_max_modulus"] = r.ma_max_modulus;
  out["searches"] = r.searches;
  out["evaluations"] = r.evaluations;
  out["starts"] = r.starts;
  out["starts_at_best"] = r.starts_at_best;
  out["status"] = dederir::fit::status_name(r.status);
  out["status_text"] = r.status_text;
  out["warnings"] = r.warnings;
  out["seconds"] = r.seconds;
  return out;
}

void bind_fit(py::module_& m) {
  m.def("fit", &fit, py::arg("data"), py::arg("p"), py::arg("q"), py::arg("ar_free"), py::arg("ma_free"),
        py::arg("max_evals"), py::arg("tol"), py::arg("psi_tol"), py::arg("starts"), py::arg("seed"),
        py::arg("standard_errors"), py::arg("mean"), py::arg("threads"), py::arg("max_seconds"));
  m.def("parameter_name", &dederir::fit::parameter_name, py::arg("kind"), py::arg("lag"), py::arg("row"),
        py::arg("col"));
}

}  // namespace dederir_python
