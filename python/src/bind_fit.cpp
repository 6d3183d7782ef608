// bind_fit.cpp: dederir._core.fit, the maximum-likelihood fit of the
// toolkit (the same fit as `dederir fit`), with the GIL released while it
// runs.
#include <pybind11/stl.h>

#include "bindings.hpp"
#include <algorithm>
#include <array>
#include <type_traits>

#include "dederir/fit.hpp"
#include "dederir/fit_schema.hpp"
#include "dederir/validate.hpp"

namespace dederir_python {

namespace {

// The value of one option from Python, checked by the schema before it is
// narrowed to the option's type (so that max_evals=10**12 is refused in the
// schema's words rather than wrapped).
struct OptionsFromDict {
  const py::dict& given;
  template <class T, class Check>
  void operator()(const dederir::fit::OptionInfo& info, T& field, const Check& check) const {
    if (!given.contains(info.name)) return;
    const py::handle value = given[info.name];
    read(info.name, value, field, check);
  }
  template <class Check>
  static void read(const char* name, const py::handle& value, bool& field, const Check&) {
    if (!py::isinstance<py::bool_>(value) && !py::hasattr(value, "__index__"))
      throw dederir::InvalidInput(dederir::InvalidInput::model, std::string(name) + " must be True or False");
    field = value.cast<bool>();
  }
  template <class T, class Check>
  static std::enable_if_t<std::is_integral<T>::value> read(const char* name, const py::handle& value, T& field,
                                                           const Check& check) {
    // As the number the user wrote: 2.5 and 10**12 are refused in the
    // count's words, not cut or wrapped.
    const double x = value.cast<double>();
    check(x, name);
    field = static_cast<T>(x);
  }
  template <class Check>
  static void read(const char* name, const py::handle& value, double& field, const Check& check) {
    const double x = value.cast<double>();
    check(x, name);
    field = x;
  }
  template <class Check>
  static void read(const char* name, const py::handle& value, std::string& field, const Check& check) {
    if (!py::isinstance<py::str>(value))
      throw dederir::InvalidInput(dederir::InvalidInput::model, std::string(name) + " must be a string");
    field = value.cast<std::string>();
    check(field, name);
  }
  template <class Check>
  static void read(const char* name, const py::handle& value, std::vector<std::string>& field, const Check& check) {
    field.clear();
    for (const py::handle& item : value) field.push_back(py::str(item).cast<std::string>());
    check(field, name);
  }
  // Values by parameter name: a mapping (dict, pandas Series) of numbers,
  // or a previous fit (its parameter table's estimates, fixed ones included).
  template <class Check>
  static void read(const char* name, const py::handle& value, dederir::fit::NamedValues& field, const Check& check) {
    field.clear();
    if (py::hasattr(value, "params_table")) {
      const py::dict t = value.attr("params_table").cast<py::dict>();
      const auto names = t["name"].cast<std::vector<std::string>>();
      const auto estimates = t["estimate"].cast<std::vector<double>>();
      for (std::size_t i = 0; i < names.size(); ++i) field.emplace_back(names[i], estimates[i]);
    } else if (py::hasattr(value, "items") && !py::isinstance<py::str>(value)) {
      for (const py::handle& item : value.attr("items")()) {
        const py::tuple kv = item.cast<py::tuple>();
        if (!py::isinstance<py::str>(kv[0]))
          throw dederir::InvalidInput(dederir::InvalidInput::model,
                                      std::string(name) + " must be keyed by parameter name (text)");
        double x;
        try {
          x = kv[1].cast<double>();
        } catch (const py::cast_error&) {
          throw dederir::InvalidInput(dederir::InvalidInput::model, std::string(name) + " gives " +
                                                                         kv[0].cast<std::string>() + " a value that is not a number");
        }
        field.emplace_back(kv[0].cast<std::string>(), x);
      }
    } else {
      throw dederir::InvalidInput(dederir::InvalidInput::model,
                                  std::string(name) + " must be a dict of values by parameter name" +
                                      (std::string(name) == "start" ? " or a fit" : ""));
    }
    check(field, name);
  }
  // (P, D, Q, s): four numbers, checked as written.
  template <class Check>
  static void read(const char* name, const py::handle& value, dederir::fit::Options::Seasonal& field,
                   const Check& check) {
    if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) || py::len(value) != 4)
      throw dederir::InvalidInput(dederir::InvalidInput::model,
                                  std::string(name) + " must be four numbers (P, D, Q, s)");
    std::array<double, 4> x{};
    for (std::size_t i = 0; i < 4; ++i) x[i] = value[py::int_(i)].cast<double>();
    check(x, name);
    field = {static_cast<int>(x[0]), static_cast<int>(x[1]), static_cast<int>(x[2]), static_cast<int>(x[3])};
  }
  // An (n, r) array (the Python layer's float64 table, time in rows) as
  // the r x n matrix of the options.
  template <class Check>
  static void read(const char* name, const py::handle& value, dederir::Matrix& field, const Check& check) {
    const Array a = value.cast<Array>();
    if (a.ndim() != 2)
      throw dederir::ShapeError(dederir::InvalidInput::data,
                                std::string(name) + " must be an (n, r) array, one row per observation");
    field = series_from(a);
    check(field, name);
  }
};

// An option's default as Python shows it (seasonal as (P, D, Q, s), a
// matrix as None: no regressors).
template <class T>
py::object default_of(const T& x) { return py::cast(x); }
py::object default_of(const dederir::fit::Options::Seasonal& x) { return py::make_tuple(x.P, x.D, x.Q, x.period); }
py::object default_of(const dederir::Matrix&) { return py::none(); }

// A fit's result field by field, by the names of the schema.
struct FieldsToDict {
  py::dict& out;
  template <class T>
  void operator()(const char* name, const T& value) const { out[name] = object_of(value); }
  template <class T>
  static py::object object_of(const T& x) { return py::cast(x); }
  static py::object object_of(dederir::fit::Status x) { return py::str(dederir::fit::status_name(x)); }
  // (P, D, Q, period), as the seasonal= argument is written.
  static py::object object_of(const dederir::fit::Options::Seasonal& x) {
    return py::make_tuple(x.P, x.D, x.Q, x.period);
  }
  // A column-major rows x cols matrix as a C-order (rows, cols) array.
  static py::object object_of(const dederir::fit::Rect& x) {
    const bool full = x.v.size() == static_cast<std::size_t>(x.rows) * x.cols;
    py::array_t<double> a({static_cast<py::ssize_t>(x.rows), static_cast<py::ssize_t>(full ? x.cols : 0)});
    if (full)
      for (int i = 0; i < x.rows; ++i)
        for (int j = 0; j < x.cols; ++j) a.mutable_at(i, j) = x.v[i + static_cast<std::size_t>(j) * x.rows];
    return a;
  }
  static py::object object_of(const dederir::fit::Values& x) {
    return py::array_t<double>(static_cast<py::ssize_t>(x.v.size()), x.v.data());
  }
  static py::object object_of(const dederir::fit::Blocks& x) { return blocks_array(x.v, x.k, x.count); }
  // Column-major m x m to a C-order array: element (a, b) at a + b m.
  static py::object object_of(const dederir::fit::Square& x) {
    const auto m = static_cast<py::ssize_t>(x.v.size() == static_cast<std::size_t>(x.m) * x.m ? x.m : 0);
    py::array_t<double> a({m, m});
    for (py::ssize_t i = 0; i < m; ++i)
      for (py::ssize_t j = 0; j < m; ++j) a.mutable_at(i, j) = x.v[i + j * m];
    return a;
  }
  // The parameter table as a dict of columns (a DataFrame's constructor takes it).
  static py::object object_of(const std::vector<dederir::fit::Parameter>& table) {
    py::list name, block, lag, row, col, estimate, se, fixed;
    for (const auto& prm : table) {
      name.append(prm.name);
      block.append(dederir::fit::block_name(prm.block));
      lag.append(prm.lag);
      row.append(prm.row);
      col.append(prm.col);
      estimate.append(prm.estimate);
      se.append(prm.se);
      fixed.append(prm.fixed);
    }
    py::dict d;
    d["name"] = name;
    d["block"] = block;
    d["lag"] = lag;
    d["row"] = row;
    d["col"] = col;
    d["estimate"] = estimate;
    d["se"] = se;
    d["fixed"] = fixed;
    return std::move(d);
  }
};

// A fit's result read back from a FitResult, field by field by the names of
// the schema (the parameter table is its params_table).
struct FieldsFromObject {
  const py::object& f;
  template <class T>
  void operator()(const char* name, T&& field) const {
    const std::string attr = std::string(name) == "params" ? "params_table" : name;
    if (!py::hasattr(f, attr.c_str()))
      throw dederir::ShapeError("the fit has no field '" + attr + "' (not a FitResult of dederir.fit?)");
    read(f.attr(attr.c_str()), std::forward<T>(field));
  }
  template <class T>
  static void read(const py::object& value, T& field) { field = value.cast<T>(); }
  static void read(const py::object& value, dederir::fit::Status& field) {
    field = dederir::fit::status_of(value.cast<std::string>());
  }
  static void read(const py::object& value, dederir::fit::Options::Seasonal& field) {
    const py::tuple t = value.cast<py::tuple>();
    field = {t[0].cast<int>(), t[1].cast<int>(), t[2].cast<int>(), t[3].cast<int>()};
  }
  static void read(const py::object& value, dederir::fit::MatrixOf<std::vector<double>>&& x) {
    const Array a = value.cast<Array>();
    if (a.ndim() != 2 || a.shape(0) != x.rows || a.shape(1) != x.cols)
      throw dederir::ShapeError("the fit's matrix is not " + std::to_string(x.rows) + " x " + std::to_string(x.cols));
    x.v.assign(static_cast<std::size_t>(x.rows) * x.cols, 0.0);
    for (int j = 0; j < x.cols; ++j)
      for (int i = 0; i < x.rows; ++i) x.v[i + static_cast<std::size_t>(j) * x.rows] = a.at(i, j);
  }
  static void read(const py::object& value, dederir::fit::ValuesOf<std::vector<double>>&& x) {
    const Array a = value.cast<Array>();
    x.v.assign(a.data(), a.data() + a.size());
  }
  // A (count, k, k) array as the column-major k x k*count blocks.
  static void read(const py::object& value, dederir::fit::BlocksOf<std::vector<double>>&& x) {
    const Array a = value.cast<Array>();
    if (a.ndim() != 3 || a.shape(0) != x.count || a.shape(1) != x.k || a.shape(2) != x.k)
      throw dederir::ShapeError("the fit's blocks are not (" + std::to_string(x.count) + ", " + std::to_string(x.k) +
                                ", " + std::to_string(x.k) + ") arrays");
    x.v.assign(static_cast<std::size_t>(x.k) * x.k * x.count, 0.0);
    auto u = a.unchecked<3>();
    for (int b = 0; b < x.count; ++b)
      for (int i = 0; i < x.k; ++i)
        for (int c = 0; c < x.k; ++c) x.v[i + (static_cast<std::size_t>(b) * x.k + c) * x.k] = u(b, i, c);
  }
  // An (m, m) array (m of the shape: vcov is (0, 0) without standard errors).
  static void read(const py::object& value, dederir::fit::SquareOf<std::vector<double>>&& x) {
    const Array a = value.cast<Array>();
    const py::ssize_t m = a.ndim() == 2 ? a.shape(0) : -1;
    if (m < 0 || a.shape(1) != m || (m != x.m && m != 0))
      throw dederir::ShapeError("the fit's matrix is not " + std::to_string(x.m) + " x " + std::to_string(x.m));
    x.v.assign(static_cast<std::size_t>(m) * m, 0.0);
    for (py::ssize_t j = 0; j < m; ++j)
      for (py::ssize_t i = 0; i < m; ++i) x.v[i + j * m] = a.at(i, j);
  }
  static void read(const py::object& value, std::vector<dederir::fit::Parameter>& table) {
    const py::dict d = value.cast<py::dict>();
    const auto name = d["name"].cast<std::vector<std::string>>();
    const auto block = d["block"].cast<std::vector<std::string>>();
    const auto lag = d["lag"].cast<std::vector<int>>(), row = d["row"].cast<std::vector<int>>(),
               col = d["col"].cast<std::vector<int>>();
    const auto estimate = d["estimate"].cast<std::vector<double>>(), se = d["se"].cast<std::vector<double>>();
    const auto fixed = d["fixed"].cast<std::vector<bool>>();
    table.clear();
    for (std::size_t i = 0; i < name.size(); ++i) {
      dederir::fit::Parameter prm;
      prm.name = name[i];
      for (dederir::fit::Block b : {dederir::fit::Block::ar, dederir::fit::Block::ma, dederir::fit::Block::sar,
                                    dederir::fit::Block::sma, dederir::fit::Block::mean, dederir::fit::Block::reg,
                                    dederir::fit::Block::cov})
        if (block.at(i) == dederir::fit::block_name(b)) prm.block = b;
      prm.lag = lag.at(i);
      prm.row = row.at(i);
      prm.col = col.at(i);
      prm.estimate = estimate.at(i);
      prm.se = se.at(i);
      prm.fixed = fixed.at(i);
      table.push_back(prm);
    }
  }
};

py::dict fit(const Array& data, int p, int q, const IntArray& ar_free, const IntArray& ma_free,
             const py::dict& given) {
  const dederir::Matrix w = series_from(data);
  const int k = w.rows(), n = w.cols();
  dederir::fit::Options options = fit_options(given);
  options.ar_free = mask_from(ar_free, k, p, "ar_free");
  options.ma_free = mask_from(ma_free, k, q, "ma_free");
  const dederir::fit::Result r = interruptible([&](const std::atomic<bool>* cancel) {
    dederir::fit::Options o = options;
    o.cancel = cancel;
    dederir::fit::validate_fit(w, p, q, options);
    return dederir::fit::fit_varma(w.data(), k, n, p, q, o);
  });
  return fit_fields(r);
}

// The options of the schema: (name, default, doc) in its order.
py::list option_table() {
  py::list out;
  const dederir::fit::Options defaults;
  dederir::fit::visit_options(defaults, [&out](const dederir::fit::OptionInfo& info, const auto& value, const auto&) {
    out.append(py::make_tuple(info.name, default_of(value), info.doc));
  });
  return out;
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

dederir::fit::Options fit_options(const py::dict& given) {
  dederir::fit::Options options;
  const std::vector<std::string> known = dederir::fit::option_names();
  for (const auto& item : given) {
    const std::string key = py::str(item.first).cast<std::string>();
    if (std::find(known.begin(), known.end(), key) == known.end())
      throw py::type_error("fit() got an unexpected keyword argument '" + key + "'");
  }
  dederir::fit::visit_options(options, OptionsFromDict{given});
  return options;
}

dederir::fit::Result result_from(const py::object& f) {
  dederir::fit::Result r;
  dederir::fit::visit_result(r, FieldsFromObject{f});
  r.model = dederir::fit::model_of(r);
  return r;
}

py::dict fit_fields(const dederir::fit::Result& r) {
  py::dict out;
  dederir::fit::visit_result(r, FieldsToDict{out});
  return out;
}

void bind_fit(py::module_& m) {
  m.def("fit", &fit, py::arg("data"), py::arg("p"), py::arg("q"), py::arg("ar_free"), py::arg("ma_free"),
        py::arg("options"));
  m.def("fit_options", &option_table);
  m.def("result_fields", &dederir::fit::result_fields);
  // The model class in the words of every printed report of a fit.
  m.def("model_name", [](const py::object& f) { return dederir::fit::model_name(result_from(f)); },
        py::arg("fit"));
}

}  // namespace dederir_python
