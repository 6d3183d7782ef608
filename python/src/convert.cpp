// convert.cpp: numpy arrays to and from the C++ API's column-major matrices.
#include <cstdint>
#include <cstring>

#include "bindings.hpp"

namespace dederir_python {

dederir::Matrix matrix_from(const Array& a, const std::string& name) {
  if (a.ndim() != 2)
    throw dederir::ShapeError(name + " must be a matrix (2-D array), got " + std::to_string(a.ndim()) +
                              " dimensions");
  const int rows = static_cast<int>(a.shape(0)), cols = static_cast<int>(a.shape(1));
  dederir::Matrix out(rows, cols);
  auto v = a.unchecked<2>();
  // Element (i, j) of the C-order array to element (i, j) of the column-major matrix.
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) out(i, j) = v(i, j);
  return out;
}

std::vector<dederir::Matrix> matrices_from(const py::list& items, const std::string& symbol) {
  std::vector<dederir::Matrix> out;
  for (std::size_t i = 0; i < items.size(); ++i)
    out.push_back(matrix_from(items[i].cast<Array>(), symbol + "_" + std::to_string(i + 1)));
  return out;
}

namespace {
// The (n, k) array's memory as the k x n matrix: a C-order (n, k) array is
// that matrix byte for byte (Array converts any other array to one on its
// way in).
dederir::DataView memory_of(const Array& a) {
  if (a.ndim() != 2) throw dederir::ShapeError(dederir::InvalidInput::data, "data must be an (n, k) array");
  return dederir::DataView(a.data(), static_cast<int>(a.shape(1)), static_cast<int>(a.shape(0)));
}
}  // namespace

dederir::Matrix series_from(const Array& a) {
  const dederir::DataView v = memory_of(a);
  dederir::Matrix out(v.rows(), v.cols());
  if (v.size() > 0) std::memcpy(out.data(), v.data(), sizeof(double) * v.size());
  return out;
}

dederir::DataView series_view(const Array& a, dederir::Matrix& spare) {
  const dederir::DataView v = memory_of(a);
  // numpy lets an array start anywhere in a buffer (np.frombuffer with an
  // offset); such memory is not read as doubles in place.
  if (reinterpret_cast<std::uintptr_t>(v.data()) % alignof(double) == 0) return v;
  spare = series_from(a);
  return spare;
}

dederir::Model model_from(const py::list& ar, const py::list& ma, const Array& cov, const Array& mean,
                          double scale, double psi_tol) {
  dederir::Model model;
  model.ar = matrices_from(ar, "Phi");
  model.ma = matrices_from(ma, "Theta");
  model.cov = matrix_from(cov, "cov");
  model.mean.assign(mean.data(), mean.data() + mean.size());
  model.scale = scale;
  model.psi_tol = psi_tol;
  return model;
}

py::array_t<double> array_of_series(const dederir::Matrix& m) {
  py::array_t<double> out({static_cast<py::ssize_t>(m.cols()), static_cast<py::ssize_t>(m.rows())});
  if (m.values().size() > 0) std::memcpy(out.mutable_data(), m.data(), sizeof(double) * m.values().size());
  return out;
}

py::array_t<double> array_of_series(dederir::Matrix&& m) {
  auto* owned = new dederir::Matrix(std::move(m));
  py::capsule free_it(owned, [](void* p) { delete static_cast<dederir::Matrix*>(p); });
  return py::array_t<double>({static_cast<py::ssize_t>(owned->cols()), static_cast<py::ssize_t>(owned->rows())},
                             owned->data(), free_it);
}

py::array_t<double> blocks_array(const std::vector<double>& v, int k, int count) {
  py::array_t<double> out({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(k),
                           static_cast<py::ssize_t>(k)});
  auto o = out.mutable_unchecked<3>();
  // Block b, row i, column c is element (i, b k + c) of the k x k*count matrix.
  for (int b = 0; b < count; ++b)
    for (int i = 0; i < k; ++i)
      for (int c = 0; c < k; ++c) o(b, i, c) = v[i + (static_cast<std::size_t>(b) * k + c) * k];
  return out;
}

}  // namespace dederir_python
