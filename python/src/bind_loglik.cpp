// bind_loglik.cpp: dederir._core.loglik, one evaluation of the exact
// log-likelihood through the C++ API (the same call as `dederir loglik`:
// invertibility judged by eigenvalues, so a fitted model evaluates to its
// fit's loglik; identical to the export wherever the export succeeds).
#include "bindings.hpp"
#include "dederir/likelihood.hpp"
#include "dederir/validate.hpp"

namespace dederir_python {

namespace {

// One thread's arrays, kept from one call to the next: the data's copy in
// the library's layout and the evaluation's workspace (dederir::Workspace).
// A loop of evaluations then reuses memory it has touched already, where
// fresh arrays of that size cost a page fault per page each time the
// allocator has given them back to the system (most of a call at n = 10^5).
// Kept only up to kKeptValues data values, so a thread holds no more than a
// few times 8 MB after its largest call.
constexpr long long kKeptValues = 1LL << 20;
struct Kept {
  dederir::Matrix data;
  dederir::Workspace ws;
};

// loglik: (fault, loglik, sumsq, logdet, residuals) for the (n, k) data
// under the model; residuals is None after a fault other than 13.  Raises
// ValueError (through InvalidInput) for input the validation rejects.
py::tuple loglik(const Array& data, const py::list& ar, const py::list& ma, const Array& cov,
                 const Array& mean, double scale, double psi_tol, bool exact) {
  const dederir::Model model = model_from(ar, ma, cov, mean, scale, psi_tol);
  const dederir::Residuals which = exact ? dederir::Residuals::exact : dederir::Residuals::conditional;
  const bool keep = data.ndim() == 2 && static_cast<long long>(data.size()) <= kKeptValues;
  thread_local Kept kept;
  Kept fresh;
  Kept& use = keep ? kept : fresh;
  py::object resid = py::none();
  int fault = 0;
  double ll = 0.0, ss = 0.0, ld = 0.0;
  {
    // Everything proportional to n without the GIL: the copy of the data
    // (the array stays alive as the argument), the checks, the evaluation.
    py::gil_scoped_release unlocked;
    series_into(data, use.data);
    dederir::validate_input(model, use.data);
    const dederir::Result& r =
        dederir::try_evaluate(model, use.data, which, dederir::Invertibility::eigenvalues, use.ws);
    dederir::require_finite_result(r);
    fault = r.fault;
    ll = r.loglik;
    ss = r.sumsq;
    ld = r.logdet;
    if (r.residuals.cols() > 0) {
      py::gil_scoped_acquire locked;
      resid = array_of_series(r.residuals);
    }
  }
  return py::make_tuple(fault, ll, ss, ld, resid);
}

}  // namespace

void bind_loglik(py::module_& m) {
  m.def("loglik", &loglik, py::arg("data"), py::arg("ar"), py::arg("ma"), py::arg("cov"), py::arg("mean"),
        py::arg("scale"), py::arg("psi_tol"), py::arg("exact"));
}

}  // namespace dederir_python
