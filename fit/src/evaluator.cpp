#include "evaluator.hpp"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <limits>

#include "dederir.h"

namespace dederir {
namespace fit {

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLn2Pi = 1.8378771;  // the library's stored value of ln 2 pi
}  // namespace

double largest_modulus(const std::vector<double>& blocks, int k, int lags) {
  if (lags == 0) return 0.0;
  const int m = k * lags;
  if (m == 1) return std::fabs(blocks[0]);
  // Companion matrix: first block row A_1 .. A_lags, identity below it.
  Eigen::MatrixXd c = Eigen::MatrixXd::Zero(m, m);
  c.topRows(k) = Eigen::Map<const Eigen::MatrixXd>(blocks.data(), k, m);
  c.bottomLeftCorner(m - k, m - k).setIdentity();
  for (double v : blocks)
    if (!std::isfinite(v)) return kNaN;
  Eigen::EigenSolver<Eigen::MatrixXd> es(c, false);
  if (es.info() != Eigen::Success) return kNaN;
  return es.eigenvalues().cwiseAbs().maxCoeff();
}

Evaluator::Evaluator(const Layout& layout, const double* data, double psi_tol)
    : lay_(layout),
      data_(data),
      w_(static_cast<std::size_t>(layout.k) * layout.n),
      resid_(w_.size()),
      psi_tol_(psi_tol) {
  // The data's root mean square about zero sets the floor of the scale.
  double ms = 0.0;
  for (std::size_t i = 0; i < w_.size(); ++i) ms += data[i] * data[i];
  ms /= static_cast<double>(w_.size());
  if (!(ms > 0.0) || !std::isfinite(ms)) ms = 1.0;
  floor_ = 1e-24 * ms;
}

bool Evaluator::run(const Coefs& c, double scale, double& loglik, double& sumsq, double& logdet) {
  ++calls_;
  for (double v : c.cov)
    if (!std::isfinite(v)) return false;
  // The library is given w_t - mu, the subtraction the C++ API makes.
  const std::size_t k = static_cast<std::size_t>(lay_.k);
  for (std::size_t t = 0; t < w_.size(); t += k)
    for (std::size_t r = 0; r < k; ++r) w_[t + r] = data_[t + r] - c.mean[r];
  // The export reads ar/ma only when p/q > 0 but wants valid pointers.
  ar_ = c.ar;
  ma_ = c.ma;
  cov_ = c.cov;
  if (ar_.empty()) ar_.push_back(0.0);
  if (ma_.empty()) ma_.push_back(0.0);
  double kd = lay_.k, pd = lay_.p, qd = lay_.q, nd = lay_.n;
  double want_resid = 0.0, psi_tol = psi_tol_, ifault = -1.0;
  loglik = sumsq = logdet = kNaN;
  dederirdll(&kd, &pd, &qd, &nd, w_.data(), ar_.data(), ma_.data(), cov_.data(), &want_resid,
             resid_.data(), &scale, &psi_tol, &loglik, &sumsq, &logdet, &ifault);
  return ifault == 0.0 && std::isfinite(sumsq) && std::isfinite(logdet);
}

Point Evaluator::profile(const double* x) {
  Point pt;
  // The search box of the diagonal of L (see Layout::to_search).
  {
    const double* xc = x;
    for (const Param& p : lay_.params) {
      if (p.block == Block::cov && p.row == 1 && p.col == 1) continue;
      if (p.block == Block::cov && p.row == p.col && !(*xc >= kLogDiagLow && *xc <= kLogDiagHigh))
        return pt;
      if (!std::isfinite(*xc)) return pt;
      ++xc;
    }
  }
  const Coefs c = lay_.from_search(x);
  pt.ar_modulus = largest_modulus(c.ar, lay_.k, lay_.p);
  pt.ma_modulus = largest_modulus(c.ma, lay_.k, lay_.q);
  if (!(pt.ar_modulus < 1.0) || !(pt.ma_modulus < 1.0)) return pt;
  double ll;
  if (!run(c, 1.0, ll, pt.sumsq, pt.logdet)) return pt;
  const double nk = static_cast<double>(lay_.n) * lay_.k;
  pt.scale = std::max(pt.sumsq / nk, floor_);
  pt.loglik = -0.5 * ((std::log(pt.scale) + kLn2Pi) * nk + pt.sumsq / pt.scale + pt.logdet);
  pt.ok = std::isfinite(pt.loglik);
  return pt;
}

double Evaluator::at_scale(const Coefs& c, double scale) {
  if (!(largest_modulus(c.ar, lay_.k, lay_.p) < 1.0) || !(largest_modulus(c.ma, lay_.k, lay_.q) < 1.0))
    return kNaN;
  double ll, ss, ld;
  if (!run(c, scale, ll, ss, ld) || !std::isfinite(ll)) return kNaN;
  return ll;
}

}  // namespace fit
}  // namespace dederir
