// convert.h: R's column-major matrices to and from the C++ API's types.
//
// An R matrix and a dederir::Matrix store their elements in the same order
// (column-major), so a coefficient matrix is copied as it is; the data are
// an n x k matrix in R (time in rows) and k x n in the API (time in
// columns), so they are transposed.
#ifndef DEDERIR_R_CONVERT_H
#define DEDERIR_R_CONVERT_H

#include <Rcpp.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "dederir.hpp"
#include "dederir/thread_pool.hpp"

namespace dederir_r {

// A numeric R matrix as a Matrix of the same shape.
inline dederir::Matrix matrix_from(const Rcpp::NumericMatrix& m) {
  dederir::Matrix out(m.nrow(), m.ncol());
  std::copy(m.begin(), m.end(), out.data());
  return out;
}

// A list of numeric matrices (Phi_1..Phi_p or Theta_1..Theta_q).
inline std::vector<dederir::Matrix> matrices_from(const Rcpp::List& ms) {
  std::vector<dederir::Matrix> out;
  for (R_xlen_t i = 0; i < ms.size(); ++i) out.push_back(matrix_from(Rcpp::NumericMatrix(ms[i])));
  return out;
}

// The n x k data matrix of R as the k x n data of the API.
inline dederir::Matrix series_from(const Rcpp::NumericMatrix& x) {
  const int n = x.nrow(), k = x.ncol();
  dederir::Matrix out(k, n);
  // Element (t, i) of R's matrix is observation t of series i.
  for (int i = 0; i < k; ++i)
    for (int t = 0; t < n; ++t) out(i, t) = x(t, i);
  return out;
}

// A k x n matrix of the API (time in columns) as an n x k R matrix.
inline Rcpp::NumericMatrix series_to(const dederir::Matrix& m) {
  Rcpp::NumericMatrix out(m.cols(), m.rows());
  for (int i = 0; i < m.rows(); ++i)
    for (int t = 0; t < m.cols(); ++t) out(t, i) = m(i, t);
  return out;
}

// A Matrix as an R matrix of the same shape.
inline Rcpp::NumericMatrix matrix_to(const dederir::Matrix& m) {
  Rcpp::NumericMatrix out(m.rows(), m.cols());
  std::copy(m.values().begin(), m.values().end(), out.begin());
  return out;
}

// A column-major k x k*count block matrix as a list of count k x k matrices.
inline Rcpp::List blocks_to(const std::vector<double>& v, int k, int count) {
  Rcpp::List out(count);
  for (int b = 0; b < count; ++b) {
    Rcpp::NumericMatrix m(k, k);
    std::copy(v.begin() + static_cast<std::ptrdiff_t>(b) * k * k,
              v.begin() + static_cast<std::ptrdiff_t>(b + 1) * k * k, m.begin());
    out[b] = m;
  }
  return out;
}

// The model of an R call: lists of matrices, Sigma, mean (may be empty),
// scale and psi_tol.
inline dederir::Model model_from(const Rcpp::List& ar, const Rcpp::List& ma, const Rcpp::NumericMatrix& cov,
                                 const Rcpp::NumericVector& mean, double scale, double psi_tol) {
  dederir::Model model;
  model.ar = matrices_from(ar);
  model.ma = matrices_from(ma);
  model.cov = matrix_from(cov);
  model.mean.assign(mean.begin(), mean.end());
  model.scale = scale;
  model.psi_tol = psi_tol;
  return model;
}

// interruptible: compute(cancel) by dederir::run_cancellable while R's
// thread checks for a user interrupt every 0.1 s (Rcpp::checkUserInterrupt
// runs R_CheckUserInterrupt in a top-level context and throws instead of
// jumping out of C++ frames); on an interrupt the computation is cancelled,
// its threads are joined and the interrupt is passed on to R.
template <class Compute>
auto interruptible(const Compute& compute) -> decltype(compute(std::declval<const std::atomic<bool>*>())) {
  return dederir::run_cancellable(compute, [] {
    Rcpp::checkUserInterrupt();
    return false;
  });
}

}  // namespace dederir_r

#endif
