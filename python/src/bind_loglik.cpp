// bind_loglik.cpp: dederir._core.loglik, one evaluation of the exact
// log-likelihood through the C++ API (the same call as `dederir loglik`:
// invertibility judged by eigenvalues, so a fitted model evaluates to its
// fit's loglik; identical to the export wherever the export succeeds).
#include "bindings.hpp"
#include "dederir/likelihood.hpp"
#include "dederir/validate.hpp"

namespace dederir_python {

namespace {

// loglik: (fault, loglik, sumsq, logdet, residuals) for the (n, k) data
// under the model; residuals is None after a fault other than 13.  Raises
// ValueError (through InvalidInput) for input the validation rejects.
py::tuple loglik(const Array& data, const py::list& ar, const py::list& ma, const Array& cov,
                 const Array& mean, double scale, double psi_tol, bool exact) {
  const dederir::Model model = model_from(ar, ma, cov, mean, scale, psi_tol);
  const dederir::Residuals which = exact ? dederir::Residuals::exact : dederir::Residuals::conditional;
  dederir::Result r;
  {
    // Everything proportional to n without the GIL: the copy of the data
    // (the array stays alive as the argument), the checks, the evaluation.
    py::gil_scoped_release unlocked;
    const dederir::Matrix w = series_from(data);
    dederir::validate_input(model, w);
    r = dederir::try_evaluate(model, w, which, dederir::Invertibility::eigenvalues);
    dederir::require_finite_result(r);
  }
  py::object resid = py::none();
  if (r.residuals.cols() > 0) resid = array_of_series(std::move(r.residuals));
  return py::make_tuple(r.fault, r.loglik, r.sumsq, r.logdet, resid);
}

}  // namespace

void bind_loglik(py::module_& m) {
  m.def("loglik", &loglik, py::arg("data"), py::arg("ar"), py::arg("ma"), py::arg("cov"), py::arg("mean"),
        py::arg("scale"), py::arg("psi_tol"), py::arg("exact"));
}

}  // namespace dederir_python
