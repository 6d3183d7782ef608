// module.cpp: the extension module dederir._core, and the translation of the
// C++ API's errors into Python's: InvalidInput (a shape, a value the library
// must not be given) is ValueError with the shared validation's words.
#include "bindings.hpp"

PYBIND11_MODULE(_core, m) {
  namespace py = pybind11;
  m.doc() = "dederir's C++ API in-process (use the dederir package, not this module)";
  m.attr("__version__") = DEDERIR_VERSION;
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const dederir::InvalidInput& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });
  m.def("fault_message", &dederir::fault_message, py::arg("code"),
        "The meaning of a fault code of the library in words.");
  m.def(
      "require_count",
      [](double x, const std::string& name, const std::string& limit) {
        dederir::require_count(x, name, dederir::count_limit(limit));
      },
      py::arg("x"), py::arg("name"), py::arg("limit"),
      "Raises ValueError unless x is a whole number within the named limit of dederir/validate.hpp.");
  m.def(
      "require_seconds", [](double x, const std::string& name) { dederir::require_seconds(x, name); }, py::arg("x"),
      py::arg("name"), "Raises ValueError unless x is a time limit of dederir/validate.hpp (finite, >= 0).");
  dederir_python::bind_loglik(m);
  dederir_python::bind_fit(m);
  dederir_python::bind_many(m);
  dederir_python::bind_toolkit(m);
  dederir_python::bind_inference(m);
  dederir_python::bind_auto(m);
}
