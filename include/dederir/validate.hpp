// dederir/validate.hpp: the checks every interface makes before computing.
//
// The command-line tool, the Python package and the R package hand their
// input to these routines and report what they throw, so that each accepts
// and rejects the same inputs with the same words.  An interface adds only
// where the input came from (a file, line and column); the message itself is
// made here.
//
//   validate_input(model, data)   before an evaluation of the log-likelihood
//   validate_fit(data, p, q)      before a fit of a VARMA(p, q)
//   require_psi_tol, require_tolerance   a fit's tolerances
//
// Both throw dederir::InvalidInput, whose subject() says whether the data or
// the model is at fault.  The export itself checks none of this: a NaN in the
// data or a negative scale reaches its arithmetic and comes back as NaN.
//
// What is rejected, and why:
//   - shapes (validate of dederir.hpp): every Phi_i and Theta_j k x k, data
//     with k series and at least one observation, an AR or an MA part;
//   - a non-finite value in the data, the coefficients, the mean or Sigma;
//   - Sigma not symmetric: the library reads only its lower triangle, so an
//     upper triangle that says something else would be ignored in silence.
//     Entries (i, j) and (j, i) may differ by symmetry_tolerance times
//     sqrt(|Sigma_ii Sigma_jj|), which lets a matrix that went through
//     decimal text or a product L L' pass;
//   - Sigma not positive definite (its Cholesky factorization fails);
//   - scale not a positive finite number, psi_tol not a finite number >= 0;
//   - for a fit, fewer values (n k) than free parameters, more series than
//     observations (data that look transposed: one column per time point),
//     and orders that are negative or both zero.
//
// Indices in the messages are 1-based, as a user counts rows and columns.
#ifndef DEDERIR_VALIDATE_HPP
#define DEDERIR_VALIDATE_HPP

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include "dederir.hpp"

namespace dederir {

// Relative tolerance of the symmetry test of Sigma (see above).
constexpr double symmetry_tolerance = 1e-10;

namespace detail {
// The shortest text that reads back as the same double, or "nan", "inf".
inline std::string number_text(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[40];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, x);
    if (std::strtod(buf, nullptr) == x) break;
  }
  return buf;
}

inline std::string position(int row, int col) {
  return "row " + std::to_string(row + 1) + ", column " + std::to_string(col + 1);
}

// Throws unless every entry of m is finite; name is the matrix's name in words.
inline void require_finite(const Matrix& m, const std::string& name, InvalidInput::Subject who) {
  for (int j = 0; j < m.cols(); ++j)
    for (int i = 0; i < m.rows(); ++i)
      if (!std::isfinite(m(i, j)))
        throw InvalidInput(who, name + " has a non-finite entry (" + number_text(m(i, j)) + ") at " +
                                    position(i, j));
}

// Throws unless the k x n data are finite; the message counts observations
// (time points) and series as a user sees them.
inline void require_finite_data(const Matrix& data) {
  for (int t = 0; t < data.cols(); ++t)
    for (int i = 0; i < data.rows(); ++i)
      if (!std::isfinite(data(i, t)))
        throw InvalidInput(InvalidInput::data, "the data hold a non-finite value (" +
                                                   number_text(data(i, t)) + ") at observation " +
                                                   std::to_string(t + 1) + ", series " +
                                                   std::to_string(i + 1));
}

// Throws unless Sigma is symmetric to symmetry_tolerance and positive definite.
inline void require_covariance(const Matrix& cov) {
  const int k = cov.rows();
  // Compare each pair (i, j), (j, i) below the diagonal against its scale.
  for (int j = 0; j < k; ++j)
    for (int i = j + 1; i < k; ++i) {
      const double allowed = symmetry_tolerance * std::sqrt(std::fabs(cov(i, i) * cov(j, j)));
      if (!(std::fabs(cov(i, j) - cov(j, i)) <= allowed))
        throw InvalidInput(InvalidInput::model,
                           "cov is not symmetric: " + position(i, j) + " is " + number_text(cov(i, j)) +
                               " but " + position(j, i) + " is " + number_text(cov(j, i)));
    }
  // Positive definite: the Cholesky factorization of the lower triangle (the
  // part the library reads) must succeed.
  Eigen::Map<const Eigen::MatrixXd> s(cov.data(), k, k);
  Eigen::LLT<Eigen::MatrixXd, Eigen::Lower> llt(s);
  if (llt.info() != Eigen::Success) throw InvalidInput(InvalidInput::model, "cov is not positive definite");
}
}  // namespace detail

// require_psi_tol, require_tolerance: a truncation tolerance (a finite
// number >= 0) and a tolerance of a fit's tests (a positive finite number; a
// NaN would switch its test off), named as the caller's interface names it.
inline void require_psi_tol(double x, const std::string& name = "psi_tol") {
  if (!(std::isfinite(x) && x >= 0.0))
    throw InvalidInput(InvalidInput::model, name + " must be a finite number >= 0, got " + detail::number_text(x));
}
inline void require_tolerance(double x, const std::string& name) {
  if (!(std::isfinite(x) && x > 0.0))
    throw InvalidInput(InvalidInput::model,
                       name + " must be a positive finite number, got " + detail::number_text(x));
}

// validate_input: throws InvalidInput (ShapeError for shapes) unless model
// and data can be handed to the library as they are.
inline void validate_input(const Model& model, const Matrix& data) {
  using Subject = InvalidInput::Subject;
  validate(model, data);
  detail::require_finite_data(data);
  for (std::size_t i = 0; i < model.ar.size(); ++i)
    detail::require_finite(model.ar[i], "Phi_" + std::to_string(i + 1), Subject::model);
  for (std::size_t j = 0; j < model.ma.size(); ++j)
    detail::require_finite(model.ma[j], "Theta_" + std::to_string(j + 1), Subject::model);
  for (std::size_t r = 0; r < model.mean.size(); ++r)
    if (!std::isfinite(model.mean[r]))
      throw InvalidInput(Subject::model, "mean has a non-finite entry (" + detail::number_text(model.mean[r]) +
                                             ") at position " + std::to_string(r + 1));
  detail::require_finite(model.cov, "cov", Subject::model);
  detail::require_covariance(model.cov);
  if (!(std::isfinite(model.scale) && model.scale > 0.0))
    throw InvalidInput(Subject::model,
                       "scale must be a positive finite number, got " + detail::number_text(model.scale));
  require_psi_tol(model.psi_tol);
}

// fit_parameters: free parameters of a VARMA(p, q) fit to k series with all
// coefficients free: k^2 (p + q) coefficients, k (k + 1) / 2 entries of
// Sigma and, with a mean term, k means.
inline long long fit_parameters(int k, int p, int q, bool with_mean = false) {
  const long long kk = static_cast<long long>(k) * k;
  return kk * (p + q) + static_cast<long long>(k) * (k + 1) / 2 + (with_mean ? k : 0);
}

// validate_fit: throws InvalidInput unless a VARMA(p, q) (with a mean term
// when with_mean) can be fitted to the k x n data: orders >= 0 and not both
// zero, no more series than observations, finite data, and more values n k
// than free parameters.
inline void validate_fit(const Matrix& data, int p, int q, bool with_mean = false) {
  using Subject = InvalidInput::Subject;
  if (p < 0 || q < 0)
    throw InvalidInput(Subject::model, "the orders p and q must not be negative, got p = " + std::to_string(p) +
                                           ", q = " + std::to_string(q));
  if (p == 0 && q == 0) throw InvalidInput(Subject::model, "p and q are both 0: there is nothing to fit");
  const int k = data.rows(), n = data.cols();
  if (k < 1 || n < 1) throw ShapeError(Subject::data, "data has no observations");
  if (k > n)
    throw InvalidInput(Subject::data, "data has " + std::to_string(k) + " series but only " + std::to_string(n) +
                                          " observations: it looks transposed (one row per time point, "
                                          "one column per series)");
  detail::require_finite_data(data);
  const long long params = fit_parameters(k, p, q, with_mean);
  if (static_cast<long long>(n) * k <= params)
    throw InvalidInput(Subject::data, std::to_string(n) + " observations of " + std::to_string(k) +
                                          " series are too few for a VARMA(" + std::to_string(p) + ", " +
                                          std::to_string(q) + "): it has " + std::to_string(params) +
                                          " free parameters, and n k must exceed that");
}

}  // namespace dederir

#endif  // DEDERIR_VALIDATE_HPP
