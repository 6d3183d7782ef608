// bindings.hpp: the parts of the extension module dederir._core.
//
// One source file per area of the C++ API adds its functions to the module;
// module.cpp calls each bind_* below.  Arrays arrive from the Python layer
// (dederir/_input.py) as float64 numpy arrays in C order; loglik reads the
// data in place, the other conversions here copy them into the API's
// column-major types while the GIL is held, and every binding releases the
// GIL while the library or the toolkit computes.
#ifndef DEDERIR_PYTHON_BINDINGS_HPP
#define DEDERIR_PYTHON_BINDINGS_HPP

#include <atomic>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "dederir.hpp"
#include "dederir/fit.hpp"
#include "dederir/thread_pool.hpp"
#include "dederir/toolkit.hpp"
#include "dederir/validate.hpp"

namespace dederir_python {

namespace py = pybind11;
using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using IntArray = py::array_t<int, py::array::c_style | py::array::forcecast>;

// matrix_from: a 2-D array (rows x cols, any order) as a column-major Matrix.
dederir::Matrix matrix_from(const Array& a, const std::string& name);

// matrices_from: a list of 2-D arrays as Matrices (Phi_1..Phi_p, ...).
std::vector<dederir::Matrix> matrices_from(const py::list& items, const std::string& symbol);

// model_from: the model of a call from its parts as the Python layer hands
// them over (an empty mean means zero).
dederir::Model model_from(const py::list& ar, const py::list& ma, const Array& cov, const Array& mean,
                          double scale, double psi_tol);

// series_from: an (n, k) array (time in rows) as the k x n data Matrix;
// series_view: the same data read in place (valid while the array lives),
// or from a copy in spare when its memory is not aligned for doubles.
dederir::Matrix series_from(const Array& a);
dederir::DataView series_view(const Array& a, dederir::Matrix& spare);

// array_of_series: a k x n Matrix as an (n, k) array, time in rows.  The
// overload for a temporary hands its storage to the array instead of
// copying it (the array owns the Matrix and frees it with itself).
py::array_t<double> array_of_series(const dederir::Matrix& m);
py::array_t<double> array_of_series(dederir::Matrix&& m);

// blocks_array: a column-major k x k*count block matrix (M_1..M_count side
// by side) as a (count, k, k) array.
py::array_t<double> blocks_array(const std::vector<double>& v, int k, int count);

// Interruption: how the call being made on this thread hears Ctrl-C
// (interrupt.cpp gives the reasons), chosen with the GIL held:
//   direct   nothing can interrupt it: compute on this thread;
//   chained  SIGINT sets flag() while the call computes on this thread
//            (a C handler of the call's own, in front of Python's);
//   polled   compute on a thread of its own while this one runs Python's
//            signal handlers every 0.1 s (dederir::run_cancellable).
class Interruption {
 public:
  enum class Mode { direct, chained, polled };
  Interruption();
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;
  Mode mode() const noexcept { return mode_; }
  const std::atomic<bool>* flag() const noexcept { return flag_; }
  bool interrupted() const noexcept;
  void restore() noexcept;  // SIGINT's action of before the call (also by the destructor)

 private:
  Mode mode_ = Mode::direct;
  const std::atomic<bool>* flag_ = nullptr;
  bool installed_ = false;
};

// interruptible: compute(cancel) with the GIL released, cancelled by
// Ctrl-C: when a signal handler raises (KeyboardInterrupt), the computation
// is cancelled (the fit stops within one evaluation per thread), its
// threads are joined and the handler's exception is raised.
template <class Compute>
auto interruptible(const Compute& compute) -> decltype(compute(std::declval<const std::atomic<bool>*>())) {
  using Out = decltype(compute(std::declval<const std::atomic<bool>*>()));
  Interruption how;
  if (how.mode() == Interruption::Mode::polled) {
    try {
      py::gil_scoped_release unlocked;
      return dederir::run_cancellable(compute, [] {
        py::gil_scoped_acquire locked;
        return PyErr_CheckSignals() != 0;  // the handler's exception stays set
      });
    } catch (const dederir::Cancelled&) {
      throw py::error_already_set();
    }
  }
  Out out{};
  std::exception_ptr error;
  {
    py::gil_scoped_release unlocked;
    try {
      out = compute(how.flag());
    } catch (...) {
      error = std::current_exception();
    }
  }
  how.restore();
  if (how.interrupted()) {
    // Python's handler noted the signal; running it raises KeyboardInterrupt.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (error) {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
      throw py::error_already_set();
    }
  }
  if (error) std::rethrow_exception(error);
  return out;
}

// fit_options: the fit's options from a dict by the names of the schema
// (dederir/fit_schema.hpp), each checked in its words; TypeError for a name
// that is not an option.  Every coefficient free: bind_fit adds the masks.
dederir::fit::Options fit_options(const py::dict& given);

// mask_from: a (count, k, k) mask array as the column-major k x k*count
// mask of the fit's options; an empty array leaves every entry free.
std::vector<int> mask_from(const IntArray& a, int k, int count, const char* name);

// fit_fields: a fit's result, every field of the schema by its name, as the
// dict dederir.FitResult is made from.
py::dict fit_fields(const dederir::fit::Result& r);

// result_from: a FitResult of dederir.fit read back into the C++ result,
// every field of the schema by its name.
dederir::fit::Result result_from(const py::object& fit);

// diagnostics_dict: the residual checks as the dict dederir.Diagnostics is
// made from (check's and the automatic result's).
py::dict diagnostics_dict(const dederir::toolkit::Diagnostics& d, double level);

// forecast_fields: a forecast as a dict under the field names of the CLI's
// JSON (mean, se, lower, upper: (horizon, k) arrays; mse: (horizon, k, k)).
py::dict forecast_fields(const dederir::toolkit::Forecast& f);

void bind_loglik(py::module_& m);
void bind_fit(py::module_& m);
void bind_many(py::module_& m);
void bind_toolkit(py::module_& m);
void bind_inference(py::module_& m);
void bind_auto(py::module_& m);

}  // namespace dederir_python

#endif
