/*
 * Converts a VARMA model between its matrices and two flat vectors, one unconstrained for the
 * optimizer and one in reported terms, and evaluates the log-likelihood through the library's
 * export. Both vectors take the free Phi entries, the free Theta entries and then the covariance
 * part column by column, so each conversion and the name list must walk the masks in the same
 * order. The masks and units have to be filled before any conversion.
 */
#include "model.hpp"

#include <cmath>
#include <limits>

#include "dederir.h"
#include "dederir/fit.hpp"
#include "dense.hpp"

namespace dederir {
namespace fit {

namespace {

// Series of column `col` of a k x k(lag) block matrix: ((col - 1) mod k) + 1.
int series_of_col(int col, int k) { return (col - 1) % k + 1; }

}  // namespace

std::vector<double> Layout::to_internal(const Coefs& c) const {
  std::vector<double> x;
  x.reserve(n_total());
  for (int col = 1; col <= k * p; ++col)
    for (int r = 1; r <= k; ++r) {
      const std::size_t at = (r - 1) + static_cast<std::size_t>(col - 1) * k;
      // The unit ratio cancels the units of the two series: 0.5 with row unit 2 and column unit 6
      // becomes 1.5.
      if (ar_free[at]) x.push_back(c.ar[at] * unit[series_of_col(col, k) - 1] / unit[r - 1]);
    }
  for (int col = 1; col <= k * q; ++col)
    for (int r = 1; r <= k; ++r) {
      const std::size_t at = (r - 1) + static_cast<std::size_t>(col - 1) * k;
      if (ma_free[at]) x.push_back(c.ma[at] * unit[series_of_col(col, k) - 1] / unit[r - 1]);
    }
  std::vector<double> l(c.cov);
  // Factors a copy, so c stays unchanged. On failure the coefficients already pushed are dropped
  // too, so a caller must test for an empty vector before indexing.
  if (chol_lower(k, ColMajor{l.data(), k}) != 0) return {};
  ConstColMajor lv{l.data(), k};
  for (int j = 1; j <= k; ++j) {
    // The logarithm frees the diagonal from its sign constraint: any real coordinate maps back to
    // a positive L(j,j), hence to a positive definite Sigma short of overflow or underflow.
    x.push_back(std::log(lv(j, j) / unit[j - 1]));
    for (int i = j + 1; i <= k; ++i) x.push_back(lv(i, j) / unit[i - 1]);
  }
  return x;
}

Coefs Layout::from_internal(const double* x) const {
  Coefs c;
  c.ar.assign(static_cast<std::size_t>(k) * k * p, 0.0);
  c.ma.assign(static_cast<std::size_t>(k) * k * q, 0.0);
  c.cov.assign(static_cast<std::size_t>(k) * k, 0.0);
  // One cursor runs through all three parts and advances only on free entries; a loop order
  // differing from to_internal would silently assign values to the wrong parameters.
  int at_x = 0;
  for (int col = 1; col <= k * p; ++col)
    for (int r = 1; r <= k; ++r) {
      const std::size_t at = (r - 1) + static_cast<std::size_t>(col - 1) * k;
      if (ar_free[at]) c.ar[at] = x[at_x++] * unit[r - 1] / unit[series_of_col(col, k) - 1];
    }
  for (int col = 1; col <= k * q; ++col)
    for (int r = 1; r <= k; ++r) {
      const std::size_t at = (r - 1) + static_cast<std::size_t>(col - 1) * k;
      if (ma_free[at]) c.ma[at] = x[at_x++] * unit[r - 1] / unit[series_of_col(col, k) - 1];
    }
  std::vector<double> l(static_cast<std::size_t>(k) * k, 0.0);
  ColMajor lv{l.data(), k};
  for (int j = 1; j <= k; ++j) {
    lv(j, j) = unit[j - 1] * std::exp(x[at_x++]);
    for (int i = j + 1; i <= k; ++i) lv(i, j) = x[at_x++] * unit[i - 1];
  }
  // Sigma = L L'
  ColMajor sv{c.cov.data(), k};
  for (int j = 1; j <= k; ++j)
    for (int i = j; i <= k; ++i) {
      double s = 0.0;
      // The sum stops at j because L(j,m) is zero beyond it. With L rows (1, 0) and (2, 3),
      // Sigma(2,1) is 2 and Sigma(2,2) is 4 + 9 = 13.
      for (int m = 1; m <= j; ++m) s += lv(i, m) * lv(j, m);
      sv(i, j) = s;
      sv(j, i) = s;
    }
  return c;
}

std::vector<double> Layout::to_reported(const Coefs& c) const {
  std::vector<double> x;
  x.reserve(n_total());
  for (std::size_t at = 0; at < ar_free.size(); ++at)
    if (ar_free[at]) x.push_back(c.ar[at]);
  for (std::size_t at = 0; at < ma_free.size(); ++at)
    if (ma_free[at]) x.push_back(c.ma[at]);
  ConstColMajor sv{c.cov.data(), k};
  for (int j = 1; j <= k; ++j)
    for (int i = j; i <= k; ++i) x.push_back(sv(i, j));
  return x;
}

// Nothing here checks definiteness: unlike from_internal, a vector with moved covariance entries
// can yield a matrix that is not positive definite.
Coefs Layout::from_reported(const double* x) const {
  Coefs c;
  c.ar.assign(ar_free.size(), 0.0);
  c.ma.assign(ma_free.size(), 0.0);
  c.cov.assign(static_cast<std::size_t>(k) * k, 0.0);
  int at_x = 0;
  for (std::size_t at = 0; at < ar_free.size(); ++at)
    if (ar_free[at]) c.ar[at] = x[at_x++];
  for (std::size_t at = 0; at < ma_free.size(); ++at)
    if (ma_free[at]) c.ma[at] = x[at_x++];
  ColMajor sv{c.cov.data(), k};
  for (int j = 1; j <= k; ++j)
    for (int i = j; i <= k; ++i) {
      // The cursor advances only on the second assignment, so both mirrored entries take the same
      // value.
      sv(i, j) = x[at_x];
      sv(j, i) = x[at_x++];
    }
  return c;
}

std::vector<std::string> Layout::reported_names() const {
  std::vector<std::string> names;
  // With k = 2, column 3 is named as lag 2, series 1.
  for (int col = 1; col <= k * p; ++col)
    for (int r = 1; r <= k; ++r)
      if (ar_free[(r - 1) + static_cast<std::size_t>(col - 1) * k])
        names.push_back(parameter_name('a', (col - 1) / k + 1, r, series_of_col(col, k)));
  for (int col = 1; col <= k * q; ++col)
    for (int r = 1; r <= k; ++r)
      if (ma_free[(r - 1) + static_cast<std::size_t>(col - 1) * k])
        names.push_back(parameter_name('m', (col - 1) / k + 1, r, series_of_col(col, k)));
  for (int j = 1; j <= k; ++j)
    for (int i = j; i <= k; ++i) names.push_back(parameter_name('s', 0, i, j));
  return names;
}

// The data are copied but the layout is held by reference, so it must outlive this object.
Likelihood::Likelihood(const Layout& layout, const double* data, double psi_tol)
    : layout_(layout),
      data_(data, data + static_cast<std::size_t>(layout.k) * layout.n),
      resid_(static_cast<std::size_t>(layout.k) * layout.n),
      psi_tol_(psi_tol) {}

double Likelihood::operator()(const Coefs& c) {
  ++calls_;
  // The export reads ar/ma only when p/q > 0 but wants valid pointers.
  ar_ = c.ar;
  ma_ = c.ma;
  cov_ = c.cov;
  if (ar_.empty()) ar_.push_back(0.0);
  if (ma_.empty()) ma_.push_back(0.0);
  for (double v : cov_)
    if (!std::isfinite(v)) return std::numeric_limits<double>::quiet_NaN();
  // The export takes every argument by pointer as a double, so the integer orders are copied into
  // double locals.
  double k = layout_.k, p = layout_.p, q = layout_.q, n = layout_.n;
  double want_resid = 0.0, scale = layout_.scale, psi_tol = psi_tol_;
  // ifault starts nonzero, so a call that left it unset would count as a failure.
  double loglik = 0.0, sumsq = 0.0, logdet = 0.0, ifault = -1.0;
  dederirdll(&k, &p, &q, &n, data_.data(), ar_.data(), ma_.data(), cov_.data(), &want_resid,
             resid_.data(), &scale, &psi_tol, &loglik, &sumsq, &logdet, &ifault);
  if (ifault != 0.0 || !std::isfinite(loglik)) return std::numeric_limits<double>::quiet_NaN();
  return loglik;
}

}  // namespace fit
}  // namespace dederir
