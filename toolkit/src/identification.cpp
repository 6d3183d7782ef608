// identification.cpp: how well a fit's parameters are determined: the rank
// of [Phi_p Theta_q], near-common AR and MA factors, and the conditioning of
// the information matrix.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string>

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include "dederir/inference.hpp"
#include "eigen_views.hpp"
#include "parameter_math.hpp"

namespace dederir {
namespace toolkit {

namespace {

using detail::MatrixXd;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Thresholds of the words (not of the numbers, which are always reported).
constexpr double kRankGap = 1e-3;       // smallest / largest singular value of [Phi_p Theta_q]
constexpr double kCommonFactor = 0.05;  // distance of an AR and an MA eigenvalue
constexpr double kIllConditioned = 1e8; // condition number of the information

// Eigenvalues of the companion matrix [A_1 .. A_m; I 0 ..] of blocks.
Eigen::VectorXcd companion_eigenvalues(const std::vector<Matrix>& blocks) {
  const int m = static_cast<int>(blocks.size());
  if (m == 0) return {};
  const int k = blocks[0].rows();
  MatrixXd c = MatrixXd::Zero(k * m, k * m);
  for (int i = 0; i < m; ++i) c.block(0, i * k, k, k) = detail::view(blocks[i]);
  if (m > 1) c.block(k, 0, k * (m - 1), k * (m - 1)).setIdentity();
  return Eigen::EigenSolver<MatrixXd>(c, false).eigenvalues();
}

std::string number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", x);
  return text;
}

}  // namespace

Identification identification(const fit::Result& fit) {
  const Model model = plain_varma_model(fit);
  const int k = model.k(), p = model.p(), q = model.q();
  Identification out;
  out.smallest_singular_value = out.relative_singular_value = out.closest_roots = kNaN;
  out.ar_root_re = out.ar_root_im = out.ma_root_re = out.ma_root_im = kNaN;
  out.information_condition = kNaN;

  // Rank of [Phi_p Theta_q].
  if (p > 0 && q > 0) {
    MatrixXd last(k, 2 * k);
    last << detail::view(model.ar[p - 1]), detail::view(model.ma[q - 1]);
    const Eigen::VectorXd sv = Eigen::JacobiSVD<MatrixXd>(last).singularValues();
    out.smallest_singular_value = sv(k - 1);
    out.relative_singular_value = sv(0) > 0.0 ? sv(k - 1) / sv(0) : kNaN;
    if (!(out.relative_singular_value > kRankGap))
      out.warnings.push_back("[Phi_" + std::to_string(p) + " Theta_" + std::to_string(q) +
                             "] is nearly of rank below k (smallest singular value " +
                             number(out.smallest_singular_value) + ", " + number(out.relative_singular_value) +
                             " of the largest): the orders may be too high for the model to be identified");
  }

  // The closest pair of AR and MA eigenvalues.
  if (p > 0 && q > 0) {
    const Eigen::VectorXcd ar = companion_eigenvalues(model.ar), ma = companion_eigenvalues(model.ma);
    for (int i = 0; i < ar.size(); ++i)
      for (int j = 0; j < ma.size(); ++j) {
        const double d = std::abs(ar(i) - ma(j));
        if (!(d >= out.closest_roots)) {
          out.closest_roots = d;
          out.ar_root_re = ar(i).real();
          out.ar_root_im = ar(i).imag();
          out.ma_root_re = ma(j).real();
          out.ma_root_im = ma(j).imag();
        }
      }
    if (out.closest_roots < kCommonFactor)
      out.warnings.push_back("an AR and an MA eigenvalue nearly cancel (" + number(out.ar_root_re) +
                             (out.ar_root_im != 0.0 ? (out.ar_root_im > 0 ? "+" : "") + number(out.ar_root_im) + "i" : "") +
                             " and " + number(out.ma_root_re) +
                             (out.ma_root_im != 0.0 ? (out.ma_root_im > 0 ? "+" : "") + number(out.ma_root_im) + "i" : "") +
                             ", " + number(out.closest_roots) + " apart): a near-common factor, the orders may be "
                             "one too high");
  }

  // The information matrix over the parameters with standard errors is the
  // inverse of their block of vcov: its eigenvalues are the reciprocals of
  // V_KK's, the flat direction V_KK's leading eigenvector.
  const detail::Estimates est = detail::estimates_of(fit);
  if (est.refs.empty()) {
    out.warnings.push_back(std::string("no information matrix to judge: the fit has no covariance of the estimates "
                                       "(status ") + fit::status_name(fit.status) + ")");
    return out;
  }
  std::vector<int> kept;
  for (std::size_t a = 0; a < est.refs.size(); ++a)
    if (est.usable[a])
      kept.push_back(static_cast<int>(a));
    else
      out.no_standard_error.push_back(est.names[a]);
  if (!out.no_standard_error.empty()) {
    std::string list;
    for (const std::string& name : out.no_standard_error) list += (list.empty() ? "" : ", ") + name;
    out.warnings.push_back("the information matrix is singular to working precision: no standard errors for " +
                           list);
  }
  const int nk = static_cast<int>(kept.size());
  if (nk == 0) return out;
  MatrixXd v(nk, nk);
  for (int b = 0; b < nk; ++b)
    for (int a = 0; a < nk; ++a) v(a, b) = est.vcov(kept[a], kept[b]);
  const Eigen::SelfAdjointEigenSolver<MatrixXd> eig(v);
  if (eig.info() != Eigen::Success || !(eig.eigenvalues()(0) > 0.0)) return out;
  out.information_condition = eig.eigenvalues()(nk - 1) / eig.eigenvalues()(0);
  const Eigen::VectorXd flat = eig.eigenvectors().col(nk - 1);
  std::vector<int> order(nk);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return std::fabs(flat(a)) > std::fabs(flat(b)); });
  for (int a : order)
    if (std::fabs(flat(a)) > 0.1) {
      out.flat_direction.push_back(est.names[kept[a]]);
      out.flat_weights.push_back(flat(a));
    }
  if (out.information_condition > kIllConditioned) {
    std::string list;
    for (const std::string& name : out.flat_direction) list += (list.empty() ? "" : ", ") + name;
    out.warnings.push_back("the information matrix is nearly singular (condition number " +
                           number(out.information_condition) + "): the likelihood is flat along " + list);
  }
  return out;
}

}  // namespace toolkit
}  // namespace dederir
