// bind_many.cpp: dederir._core.fit_many, the fits of many series over the
// C++ thread pool of dederir/many.hpp, with the GIL released while they run.
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "dederir/many.hpp"

namespace dederir_python {

namespace {

// fit_many: one dict per series, in the order of series: the fields of a fit
// (as dederir._core.fit returns them) or, for a series the fit refused,
// status "error" with the reason in "error".  threads 0: one per processor.
// Every series is an (n, k) float64 array already (the Python layer converts
// and checks what is Python's); the series are copied while the GIL is held.
py::list fit_many(const py::list& series, int p, int q, const py::dict& given, int threads) {
  std::vector<dederir::Matrix> panel;
  panel.reserve(series.size());
  for (const py::handle& s : series) panel.push_back(series_from(s.cast<Array>()));
  // Each fit on one thread: the panel's threads are the parallelism.
  dederir::fit::Options options = fit_options(given);
  options.threads = 1;
  dederir::many::RunOptions run;
  run.threads = threads;
  const std::vector<dederir::many::FitItem> items = interruptible([&](const std::atomic<bool>* cancel) {
    dederir::fit::Options o = options;
    o.cancel = cancel;
    return dederir::many::fit_many(panel, p, q, o, run);
  });
  py::list out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].ran()) {
      out.append(fit_fields(items[i].result));
      continue;
    }
    py::dict refused;
    refused["k"] = panel[i].rows();
    refused["p"] = p;
    refused["q"] = q;
    refused["n"] = panel[i].cols();
    refused["status"] = "error";
    refused["error"] = items[i].error;
    out.append(refused);
  }
  return out;
}

}  // namespace

void bind_many(py::module_& m) {
  m.def("fit_many", &fit_many, py::arg("series"), py::arg("p"), py::arg("q"), py::arg("options"),
        py::arg("threads"));
}

}  // namespace dederir_python
