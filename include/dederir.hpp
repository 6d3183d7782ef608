// dederir.hpp: a C++ interface to the exact VARMA log-likelihood of dederir.h.
//
// Header only; link with the dederir library.  Everything here is a thin
// layer over the one export `dederirdll`: it checks shapes, packs the
// matrices into the export's layout, makes the call and turns the fault code
// into a result or an exception.  It owns none of the likelihood arithmetic.
//
//   w_t - Phi_1 w_{t-1} - ... - Phi_p w_{t-p} = a_t - Theta_1 a_{t-1} - ... - Theta_q a_{t-q},
//   Cov(a_t) = scale * Sigma.
//
// Indices are 0-based throughout this header.  Matrices are column-major;
// data is a k x n matrix whose column t is the observation at time t + 1
// (the same memory as an n x k row-major table with time in rows).
//
//   dederir::Model m;
//   m.ar  = {dederir::Matrix::from_rows({{0.5, 0.1}, {0.0, 0.3}})};
//   m.cov = dederir::Matrix::from_rows({{1.0, 0.2}, {0.2, 2.0}});
//   dederir::Result r = dederir::evaluate(m, data);          // throws on a fault
//   dederir::Result s = dederir::try_evaluate(m, data);      // r.fault != 0 on a fault
//
// The data must be complete: a missing value (NaN) is refused in words.  The
// likelihood of the observed values of gappy data is the compiled C++ API's
// (evaluate_observed of dederir/likelihood.hpp, library dederir_api).
#ifndef DEDERIR_HPP
#define DEDERIR_HPP

#include <climits>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dederir.h"
#include "dederir/faults.hpp"

namespace dederir {

// Base of every error thrown by this header.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Input that the library must not be given (see dederir/validate.hpp);
// subject() says whether the data or the model is at fault, so that an
// interface can name the file or argument it came from.
class InvalidInput : public Error {
 public:
  enum Subject { model, data };
  explicit InvalidInput(const std::string& what) : Error(what) {}
  InvalidInput(Subject who, const std::string& what) : Error(what), subject_(who) {}
  Subject subject() const noexcept { return subject_; }

 private:
  Subject subject_ = model;
};

// Arguments of the wrong shape or count, found before the library is called.
class ShapeError : public InvalidInput {
 public:
  using InvalidInput::InvalidInput;
};

// The library reported a fault; code() is its fault code (-1: the call did
// not complete, for example because the workspace could not be allocated).
class FaultError : public Error {
 public:
  FaultError(int code, const std::string& what) : Error(what), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// Matrix: a dense column-major matrix of doubles.
class Matrix {
 public:
  Matrix() = default;
  Matrix(int rows, int cols, double fill = 0.0)
      : rows_(rows), cols_(cols), v_(checked_size(rows, cols), fill) {}

  // from_rows: a matrix written row by row, as a list of rows of equal length.
  static Matrix from_rows(const std::vector<std::vector<double>>& rows) {
    const int m = static_cast<int>(rows.size());
    const int n = m == 0 ? 0 : static_cast<int>(rows[0].size());
    Matrix a(m, n);
    for (int i = 0; i < m; ++i) {
      if (static_cast<int>(rows[i].size()) != n)
        throw ShapeError("matrix row " + std::to_string(i) + " has " +
                         std::to_string(rows[i].size()) + " entries, expected " +
                         std::to_string(n));
      for (int j = 0; j < n; ++j) a(i, j) = rows[i][j];
    }
    return a;
  }
  static Matrix from_rows(std::initializer_list<std::initializer_list<double>> rows) {
    std::vector<std::vector<double>> r;
    for (const auto& row : rows) r.emplace_back(row);
    return from_rows(r);
  }

  int rows() const noexcept { return rows_; }
  int cols() const noexcept { return cols_; }
  double& operator()(int i, int j) { return v_[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * rows_]; }
  double operator()(int i, int j) const { return v_[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * rows_]; }
  double* data() noexcept { return v_.data(); }
  const double* data() const noexcept { return v_.data(); }
  const std::vector<double>& values() const noexcept { return v_; }

 private:
  static std::size_t checked_size(int rows, int cols) {
    if (rows < 0 || cols < 0) throw ShapeError("matrix dimensions must not be negative");
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  }
  int rows_ = 0, cols_ = 0;
  std::vector<double> v_;
};

// DataView: k x n column-major data read where they lie, without a copy:
// a Matrix, or memory the caller owns (a numpy array of shape (n, k) in C
// order, say, which is that matrix byte for byte).  It owns nothing and
// writes nothing; the memory must outlive every call given the view and
// stay unchanged while one reads it.  The routines that only read the data
// (validate, validate_input, try_evaluate on a workspace, the gap path)
// take it; a Matrix converts to it implicitly.
class DataView {
 public:
  DataView(const Matrix& m) noexcept : p_(m.data()), rows_(m.rows()), cols_(m.cols()) {}  // NOLINT: implicit
  DataView(const double* p, int rows, int cols) noexcept : p_(p), rows_(rows), cols_(cols) {}
  int rows() const noexcept { return rows_; }
  int cols() const noexcept { return cols_; }
  double operator()(int i, int j) const noexcept {
    return p_[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * rows_];
  }
  const double* data() const noexcept { return p_; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_); }
  const double* begin() const noexcept { return p_; }
  const double* end() const noexcept { return p_ + size(); }

 private:
  const double* p_;
  int rows_, cols_;
};

// Model: the coefficient matrices, the mean, the innovation covariance and
// the two scalars of one evaluation.  k is the order of cov; every Phi_i and Theta_j
// must be k x k.  Only the lower triangle of cov is used.
struct Model {
  std::vector<Matrix> ar;   // Phi_1..Phi_p
  std::vector<Matrix> ma;   // Theta_1..Theta_q
  std::vector<double> mean; // mu: the library is given w_t - mu; empty means zero
  Matrix cov;               // Sigma
  double scale = 1.0;       // the innovations have covariance scale * Sigma
  double psi_tol = 1e-8;    // truncation tolerance of the inverse moving-average weights

  int k() const noexcept { return cov.rows(); }
  int p() const noexcept { return static_cast<int>(ar.size()); }
  int q() const noexcept { return static_cast<int>(ma.size()); }
};

// Which residuals to return.
enum class Residuals {
  conditional,  // standardized conditional residuals L^-1 e_t (pre-sample values set to zero)
  exact,        // exact residuals E[a_t | w_1..w_n], in the units of the observations
};

// Result of one evaluation.  fault is 0 on success; after a fault the
// numbers are NaN and residuals is empty, except that fault 13 leaves the
// standardized conditional residuals.
struct Result {
  double loglik = 0.0, sumsq = 0.0, logdet = 0.0;
  Matrix residuals;  // k x n, same layout as the data
  int fault = 0;
  bool ok() const noexcept { return fault == 0; }
  const char* message() const noexcept { return fault_message(fault); }
};

// validate: throws ShapeError unless model and data fit together.
inline void validate(const Model& model, DataView data) {
  const int k = model.k();
  if (k < 1 || model.cov.cols() != k)
    throw ShapeError("cov must be a k x k matrix with k >= 1, got " +
                     std::to_string(model.cov.rows()) + " x " + std::to_string(model.cov.cols()));
  auto check_square = [k](const std::vector<Matrix>& ms, const char* name) {
    for (std::size_t i = 0; i < ms.size(); ++i)
      if (ms[i].rows() != k || ms[i].cols() != k)
        throw ShapeError(std::string(name) + "_" + std::to_string(i + 1) + " is " +
                         std::to_string(ms[i].rows()) + " x " + std::to_string(ms[i].cols()) +
                         ", expected " + std::to_string(k) + " x " + std::to_string(k));
  };
  check_square(model.ar, "Phi");
  check_square(model.ma, "Theta");
  if (model.ar.empty() && model.ma.empty())
    throw ShapeError("the model needs an autoregressive or a moving-average part");
  if (data.rows() != k)
    throw ShapeError(InvalidInput::data, "data has " + std::to_string(data.rows()) +
                                             " series, the model has " + std::to_string(k));
  if (data.cols() < 1) throw ShapeError(InvalidInput::data, "data has no observations");
  if (!model.mean.empty() && static_cast<int>(model.mean.size()) != k)
    throw ShapeError("mean has " + std::to_string(model.mean.size()) + " entries, the model has " +
                     std::to_string(k) + " series");
  // The export passes counts as doubles that it converts to 32-bit integers.
  if (static_cast<long long>(k) * data.cols() > INT_MAX || model.ar.size() > INT_MAX / 2 ||
      model.ma.size() > INT_MAX / 2)
    throw ShapeError(InvalidInput::data, "data or model too large for the library's 32-bit counts");
}

// missing_at: the first missing entry (NaN) of the k x n data, in the order
// of time and then of the series, as its column-major index t k + i; -1 when
// every entry is observed.  has_missing: whether there is one.
inline long long missing_at(DataView data) noexcept {
  const double* v = data.data();
  for (std::size_t j = 0; j < data.size(); ++j)
    if (std::isnan(v[j])) return static_cast<long long>(j);
  return -1;
}
inline bool has_missing(DataView data) noexcept { return missing_at(data) >= 0; }

namespace detail {
// Phi_1..Phi_p (or Theta_1..Theta_q) side by side as one k x k*p column-major
// block; each matrix is already column-major with leading dimension k, so the
// block is their storage one after another.  Never empty, so that the pointer
// handed to the export is valid even when the export does not read it.
inline std::vector<double> side_by_side(const std::vector<Matrix>& ms) {
  std::vector<double> out;
  for (const Matrix& m : ms) out.insert(out.end(), m.values().begin(), m.values().end());
  if (out.empty()) out.push_back(0.0);
  return out;
}

// Whether every number of the model (coefficients, Sigma, scale, mean) and of
// the data is finite.  A non-finite result from such input is the data's
// scale overflowing double precision (squares above the largest double, near
// 1e154), which scale_overflow says in words for the quantity named.
inline bool inputs_finite(const Model& model, DataView data) {
  // x - x is 0 for a finite x and NaN otherwise.
  auto finite = [](double x) { return x - x == 0.0; };
  for (double x : data)
    if (!finite(x)) return false;
  for (const std::vector<Matrix>* blocks : {&model.ar, &model.ma})
    for (const Matrix& m : *blocks)
      for (double x : m.values())
        if (!finite(x)) return false;
  for (double x : model.cov.values())
    if (!finite(x)) return false;
  for (double x : model.mean)
    if (!finite(x)) return false;
  return finite(model.scale);
}

inline InvalidInput scale_overflow(const std::string& what) {
  return InvalidInput(InvalidInput::data, what +
                                              " is not finite although every input is: the data's scale "
                                              "overflows double precision; rescale the data");
}
}  // namespace detail

// try_evaluate: the exact log-likelihood of data under model.  Throws
// ShapeError for arguments of the wrong shape, and InvalidInput (subject
// data) for data with a missing value: the export evaluates complete data,
// and a NaN reaching its arithmetic would come back as a NaN log-likelihood
// with fault 0.  A fault of the computation comes back in Result::fault.  Data whose magnitude overflows double
// precision (squares above the largest double, near 1e154) can give a
// non-finite loglik or sumsq with fault 0: evaluate() refuses such a result,
// and so does require_finite_result of dederir/validate.hpp, which every
// interface calls.
inline Result try_evaluate(const Model& model, DataView data,
                           Residuals which = Residuals::conditional) {
  validate(model, data);
  const long long gap = missing_at(data);
  if (gap >= 0)
    throw InvalidInput(InvalidInput::data,
                       "the data have a missing value (NaN) at observation " + std::to_string(gap / data.rows() + 1) +
                           ", series " + std::to_string(gap % data.rows() + 1) +
                           ": dederir::evaluate and try_evaluate(model, data, which) take complete data; the "
                           "likelihood of the observed values is evaluate_observed's, or try_evaluate(model, data, "
                           "which, test)'s, of dederir/likelihood.hpp");
  double k = model.k(), p = model.p(), q = model.q(), n = data.cols();
  std::vector<double> ar = detail::side_by_side(model.ar);
  std::vector<double> ma = detail::side_by_side(model.ma);
  // The export overwrites the upper triangle of cov: hand it a copy.
  std::vector<double> cov = model.cov.values();
  std::vector<double> w(data.begin(), data.end());  // the export's data argument is not const
  if (!model.mean.empty())
    for (std::size_t t = 0; t < w.size(); t += model.mean.size())
      for (std::size_t r = 0; r < model.mean.size(); ++r) w[t + r] -= model.mean[r];
  Matrix resid(data.rows(), data.cols());
  double want = which == Residuals::exact ? 1.0 : 0.0;
  double scale = model.scale, psi_tol = model.psi_tol;
  double nan = std::numeric_limits<double>::quiet_NaN();
  double loglik = nan, sumsq = nan, logdet = nan;
  double ifault = -1.0;  // stays -1 when the call ends through the library's error path
  dederirdll(&k, &p, &q, &n, w.data(), ar.data(), ma.data(), cov.data(), &want, resid.data(),
             &scale, &psi_tol, &loglik, &sumsq, &logdet, &ifault);
  Result r;
  r.fault = static_cast<int>(ifault);
  r.loglik = loglik;
  r.sumsq = sumsq;
  r.logdet = logdet;
  if (r.fault == 0 || r.fault == 13) r.residuals = std::move(resid);
  if (r.fault != 0) r.loglik = r.sumsq = r.logdet = nan;
  return r;
}

// evaluate: as try_evaluate, but a fault throws FaultError naming it in
// words, and a non-finite result from finite input throws InvalidInput
// (subject data): the data's scale overflows double precision.
inline Result evaluate(const Model& model, const Matrix& data,
                       Residuals which = Residuals::conditional) {
  Result r = try_evaluate(model, data, which);
  if (r.fault != 0)
    throw FaultError(r.fault, "dederir fault " + std::to_string(r.fault) + ": " + r.message());
  auto finite = [](double x) { return x - x == 0.0; };
  if (!(finite(r.loglik) && finite(r.sumsq) && finite(r.logdet)) && detail::inputs_finite(model, data))
    throw detail::scale_overflow("the log-likelihood");
  return r;
}

}  // namespace dederir

#endif  // DEDERIR_HPP
