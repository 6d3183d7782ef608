// identification: how well a fit's parameters are determined: the rank of
// [Phi_p Theta_q], near-common AR and MA factors, and the conditioning of
// the observed information with its flattest direction.
#include "identification.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <numeric>

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

namespace dederir {
namespace fit {

namespace {

using Eigen::MatrixXd;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Thresholds of the words (not of the numbers, which are always reported).
constexpr double kRankGap = 1e-3;        // smallest / largest singular value of [Phi_p Theta_q]
constexpr double kCommonFactor = 0.05;   // distance of an AR and an MA eigenvalue
constexpr double kIllConditioned = 1e8;  // condition number of the equilibrated information
// The information comes from central differences of the analytic gradient
// with steps 1e-4 of each parameter's size: its entries carry a relative
// error of about h^2 = 1e-8 of the largest, so that an equilibrated
// eigenvalue below 1e-10 is zero to working precision.
constexpr double kSingular = 1e10;
// Companion eigenvalues below this modulus are zero: rounding of the
// eigenvalue solver (about eps^(1/m) for an m-fold zero, 1e-8 for m = 2 ...)
// leaves them well below it, any factor of a fitted model well above.
constexpr double kZeroRoot = 1e-4;

Eigen::Map<const MatrixXd> view(const Matrix& m) { return {m.data(), m.rows(), m.cols()}; }

// Eigenvalues of the companion matrix [A_1 .. A_m; I 0 ..] of blocks.
Eigen::VectorXcd companion_eigenvalues(const std::vector<Matrix>& blocks) {
  const int m = static_cast<int>(blocks.size());
  if (m == 0) return {};
  const int k = blocks[0].rows();
  MatrixXd c = MatrixXd::Zero(k * m, k * m);
  for (int i = 0; i < m; ++i) c.block(0, i * k, k, k) = view(blocks[i]);
  if (m > 1) c.block(k, 0, k * (m - 1), k * (m - 1)).setIdentity();
  return Eigen::EigenSolver<MatrixXd>(c, false).eigenvalues();
}

std::string number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", x);
  return text;
}

std::string complex_number(double re, double im) {
  return number(re) + (im != 0.0 ? (im > 0 ? "+" : "") + number(im) + "i" : "");
}

bool finite_blocks(const std::vector<Matrix>& blocks) {
  for (const Matrix& b : blocks)
    for (double v : b.values())
      if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

Identification not_identified() {
  Identification id;
  id.smallest_singular_value = id.relative_singular_value = id.closest_roots = kNaN;
  id.ar_root_re = id.ar_root_im = id.ma_root_re = id.ma_root_im = kNaN;
  id.information_condition = kNaN;
  return id;
}

void identify_operators(const Model& model, bool restricted_last, Identification& id,
                        std::vector<std::string>& warnings) {
  const int k = model.k(), p = model.p(), q = model.q();
  if (p == 0 || q == 0 || !finite_blocks(model.ar) || !finite_blocks(model.ma)) return;

  // Rank of [Phi_p Theta_q].
  MatrixXd last(k, 2 * k);
  last << view(model.ar[p - 1]), view(model.ma[q - 1]);
  const Eigen::VectorXd sv = Eigen::JacobiSVD<MatrixXd>(last).singularValues();
  id.smallest_singular_value = sv(k - 1);
  id.relative_singular_value = sv(0) > 0.0 ? sv(k - 1) / sv(0) : kNaN;
  if (!restricted_last && !(id.relative_singular_value > kRankGap))
    warnings.push_back("[Phi_" + std::to_string(p) + " Theta_" + std::to_string(q) +
                       "] is nearly of rank below k (smallest singular value " + number(id.smallest_singular_value) +
                       ", " + number(id.relative_singular_value) +
                       " of the largest): the orders may be too high for the model to be identified");

  // The closest pair of AR and MA eigenvalues.  An eigenvalue 0 of a
  // companion matrix is a root of det at infinity (a degree below k p, as
  // where rows of the last lag are zero): no factor, so pairs of two such
  // are not compared.
  const Eigen::VectorXcd ar = companion_eigenvalues(model.ar), ma = companion_eigenvalues(model.ma);
  for (int i = 0; i < ar.size(); ++i)
    for (int j = 0; j < ma.size(); ++j) {
      if (std::abs(ar(i)) < kZeroRoot && std::abs(ma(j)) < kZeroRoot) continue;
      const double d = std::abs(ar(i) - ma(j));
      if (!(d >= id.closest_roots)) {
        id.closest_roots = d;
        id.ar_root_re = ar(i).real();
        id.ar_root_im = ar(i).imag();
        id.ma_root_re = ma(j).real();
        id.ma_root_im = ma(j).imag();
      }
    }
  if (id.closest_roots < kCommonFactor)
    warnings.push_back("an AR and an MA eigenvalue nearly cancel (" + complex_number(id.ar_root_re, id.ar_root_im) +
                       " and " + complex_number(id.ma_root_re, id.ma_root_im) + ", " + number(id.closest_roots) +
                       " apart): a near-common factor, the orders may be one too high");
}

void identify_information(const std::vector<double>& info, const std::vector<std::string>& names,
                          const std::vector<bool>& used, Identification& id, std::vector<std::string>& warnings) {
  const int m = static_cast<int>(names.size());
  // The parameters judged: used, with a finite column and a positive
  // diagonal (a parameter without curvature is flat by itself, and
  // no_standard_error names it).
  std::vector<int> kept;
  for (int j = 0; j < m; ++j) {
    if (!used[j]) continue;
    bool finite = true;
    for (int i = 0; i < m && finite; ++i) finite = !used[i] || std::isfinite(info[i + static_cast<std::size_t>(j) * m]);
    if (finite && info[j + static_cast<std::size_t>(j) * m] > 0.0) kept.push_back(j);
  }
  const int nk = static_cast<int>(kept.size());
  if (nk == 0) return;
  // S = D I D, D = diag(I)^-1/2: unit diagonal, the units gone.
  MatrixXd s(nk, nk);
  for (int b = 0; b < nk; ++b)
    for (int a = 0; a < nk; ++a) {
      const std::size_t ia = kept[a], ib = kept[b];
      s(a, b) = info[ia + ib * m] / std::sqrt(info[ia + ia * m] * info[ib + ib * m]);
    }
  const Eigen::SelfAdjointEigenSolver<MatrixXd> eig(s);
  if (eig.info() != Eigen::Success) return;
  const double smallest = eig.eigenvalues()(0), largest = eig.eigenvalues()(nk - 1);
  id.information_condition = smallest > 0.0 ? largest / smallest : std::numeric_limits<double>::infinity();
  const Eigen::VectorXd flat = eig.eigenvectors().col(0);
  std::vector<int> order(nk);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return std::fabs(flat(a)) > std::fabs(flat(b)); });
  // The sign of an eigenvector is arbitrary: the largest weight is positive.
  const double sign = flat(order[0]) < 0.0 ? -1.0 : 1.0;
  std::string list;
  for (int a : order)
    if (std::fabs(flat(a)) > 0.1) {
      id.flat_direction.push_back(names[kept[a]]);
      id.flat_weights.push_back(sign * flat(a));
      list += (list.empty() ? "" : ", ") + names[kept[a]];
    }
  const std::string advice = "; the model is not identified well along that direction (fewer parameters, or an "
                             "echelon form, may be)";
  if (!(smallest > 0.0))
    warnings.push_back("the information matrix is not positive definite (smallest eigenvalue " + number(smallest) +
                       " of the equilibrated information): the point is no maximum along " + list +
                       ", where the likelihood is flat or falls" + advice);
  else if (!(id.information_condition <= kIllConditioned))
    warnings.push_back(std::string("the information matrix is ") +
                       (id.information_condition > kSingular ? "singular to working precision"
                                                             : "nearly singular") +
                       " (condition number " + number(id.information_condition) +
                       "): the likelihood is flat along " + list + advice);
}

}  // namespace fit
}  // namespace dederir
