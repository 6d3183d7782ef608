// bind_loglik.cpp: dederir._core.loglik, one evaluation of the exact
// log-likelihood through the C++ API (the same call as `dederir loglik`:
// invertibility judged by eigenvalues, so a fitted model evaluates to its
// fit's loglik; identical to the export wherever the export succeeds).
#include "bindings.hpp"
#include "dederir/likelihood.hpp"
#include "dederir/validate.hpp"

namespace dederir_python {

namespace {

// Each thread's workspace (dederir::Workspace), kept from one call to the
// next: a loop of evaluations then reuses memory it has touched already,
// where fresh arrays of that size cost a page fault per page each time the
// allocator has given them back to the system (most of a call at n = 10^5).
// The data are read in place and the residuals handed to the returned
// array, so what a thread keeps is the library's workspace (and w_t - mu
// after a call with a mean): kept only after calls of up to kKeptValues
// data values, a few times 8 MB at most.
constexpr long long kKeptValues = 1LL << 20;

// loglik: (fault, loglik, sumsq, logdet, residuals) for the (n, k) data
// under the model; residuals is None after a fault other than 13.  Raises
// ValueError (through InvalidInput) for input the validation rejects.
py::tuple loglik(const Array& data, const py::list& ar, const py::list& ma, const Array& cov,
                 const Array& mean, double scale, double psi_tol, bool exact) {
  const dederir::Model model = model_from(ar, ma, cov, mean, scale, psi_tol);
  const dederir::Residuals which = exact ? dederir::Residuals::exact : dederir::Residuals::conditional;
  dederir::Matrix spare;
  const dederir::DataView w = series_view(data, spare);
  thread_local dederir::Workspace kept;
  dederir::Workspace fresh;
  dederir::Workspace& ws = static_cast<long long>(w.size()) <= kKeptValues ? kept : fresh;
  py::object resid = py::none();
  int fault = 0;
  double ll = 0.0, ss = 0.0, ld = 0.0;
  {
    // Everything proportional to n without the GIL: the checks and the
    // evaluation, on the array's own memory (it stays alive as the argument).
    py::gil_scoped_release unlocked;
    dederir::validate_input(model, w);
    dederir::Result& r = dederir::try_evaluate(model, w, which, dederir::Invertibility::eigenvalues, ws);
    dederir::require_finite_result(r);
    fault = r.fault;
    ll = r.loglik;
    ss = r.sumsq;
    ld = r.logdet;
    if (r.residuals.cols() > 0) {
      // The residuals' storage becomes the array's: the workspace makes new
      // ones at its next call, as the array would have been new memory.
      py::gil_scoped_acquire locked;
      resid = array_of_series(std::exchange(r.residuals, dederir::Matrix()));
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
