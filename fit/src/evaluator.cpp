#include "evaluator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dederir/arima.hpp"
#include "dederir/likelihood.hpp"
#include "long_lag.hpp"

namespace dederir {
namespace fit {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The k x k blocks of a k x k(lags) column-major storage.
std::vector<Matrix> blocks_of(const std::vector<double>& v, int k) {
  std::vector<Matrix> out;
  const std::size_t kk = static_cast<std::size_t>(k) * k;
  for (std::size_t at = 0; at + kk <= v.size(); at += kk) {
    out.emplace_back(k, k);
    std::copy(v.begin() + static_cast<std::ptrdiff_t>(at), v.begin() + static_cast<std::ptrdiff_t>(at + kk),
              out.back().data());
  }
  return out;
}

// The blocks side by side again.
std::vector<double> storage_of(const std::vector<Matrix>& ms) {
  std::vector<double> out;
  for (const Matrix& m : ms) out.insert(out.end(), m.values().begin(), m.values().end());
  return out;
}

}  // namespace

Evaluator::Evaluator(const Layout& layout, const double* data, double psi_tol, const double* exog)
    : lay_(layout), data_(layout.k, layout.n), exog_(layout.r, layout.n), psi_tol_(psi_tol) {
  std::copy(data, data + static_cast<std::size_t>(layout.k) * layout.n, data_.data());
  if (layout.r > 0) std::copy(exog, exog + static_cast<std::size_t>(layout.r) * layout.n, exog_.data());
  // The data's mean square about zero sets the floor of the scale.
  double ms = 0.0;
  for (double v : data_.values()) ms += v * v;
  ms /= static_cast<double>(data_.values().size());
  if (!(ms > 0.0) || !std::isfinite(ms)) ms = 1.0;
  floor_ = 1e-24 * ms;
}

Model Evaluator::model_of(const Coefs& c, double scale) const {
  Model m;
  if (lay_.mean) m.mean = c.mean;  // else none: the data go to the library as they are
  m.cov = Matrix(lay_.k, lay_.k);
  std::copy(c.cov.begin(), c.cov.end(), m.cov.data());
  m.scale = scale;
  m.psi_tol = psi_tol_;
  return long_lag_model(factors_of(c), std::move(m));
}

Matrix Evaluator::data_of(const Coefs& c) const {
  if (lay_.r == 0) return data_;
  return regression_residuals(data_, factors_of(c).beta, exog_);
}

Factors Evaluator::factors_of(const Coefs& c) const {
  const int k = lay_.k;
  Factors f;
  f.ar = blocks_of(c.ar, k);
  f.ma = blocks_of(c.ma, k);
  f.sar = blocks_of(c.sar, k);
  f.sma = blocks_of(c.sma, k);
  f.period = lay_.period;
  f.beta = Matrix(k, lay_.r);
  std::copy(c.beta.begin(), c.beta.end(), f.beta.data());
  return f;
}

Coefs Evaluator::chain(const Coefs& c, const ModelGradient& g) const {
  const FactorGradient fg = chain_rule(factors_of(c), g, exog_);
  Coefs d;
  d.ar = storage_of(fg.ar);
  d.ma = storage_of(fg.ma);
  d.sar = storage_of(fg.sar);
  d.sma = storage_of(fg.sma);
  d.beta = fg.beta.values();
  d.mean = g.mean;
  d.cov = g.cov.values();
  return d;
}

Point Evaluator::profile(const double* x, bool with_gradient) {
  Point pt;
  // The search box of the diagonal of L (see Layout::to_search).
  {
    const double* xc = x;
    for (const Param& p : lay_.params) {
      if (p.block == Block::cov && p.row == 1 && p.col == 1) continue;
      if (!std::isfinite(*xc)) return pt;
      if (p.block == Block::cov && p.row == p.col && !(*xc >= kLogDiagLow && *xc <= kLogDiagHigh))
        return pt;
      ++xc;
    }
  }
  const Coefs c = lay_.from_search(x);
  for (double v : c.cov)
    if (!std::isfinite(v)) return pt;
  Model m = model_of(c, 1.0);
  const Matrix data = data_of(c);
  pt.ar_modulus = companion_max_modulus(m.ar);
  pt.ma_modulus = companion_max_modulus(m.ma);
  if (!(pt.ar_modulus < 1.0) || !(pt.ma_modulus < 1.0)) return pt;
  ++calls_;
  const double nk = static_cast<double>(lay_.n) * lay_.k;
  if (!with_gradient) {
    const Result r = try_evaluate(m, data, Residuals::conditional, Invertibility::eigenvalues);
    if (!r.ok()) return pt;
    pt.scale = std::max(r.sumsq / nk, floor_);
    // The library's formula at that scale, in its order of operations.
    pt.loglik = -0.5 * (((std::log(pt.scale) + 1.8378771) * nk + r.sumsq / pt.scale) + r.logdet);
    pt.ok = std::isfinite(pt.loglik);
    return pt;
  }
  GradientResult g = gradient(m, data, ScaleMode::concentrated);
  if (!g.ok()) return pt;
  if (!(g.scale >= floor_)) {
    // Degenerate: the profile is the likelihood at the floor.
    ++calls_;
    m.scale = floor_;
    g = gradient(m, data, ScaleMode::given);
    if (!g.ok()) return pt;
  }
  pt.scale = g.scale;
  pt.loglik = g.loglik;
  pt.gradient = lay_.search_gradient(x, chain(c, g.d_loglik));
  pt.ok = std::isfinite(pt.loglik);
  for (double v : pt.gradient) pt.ok = pt.ok && std::isfinite(v);
  return pt;
}

double Evaluator::max_modulus(const double* x) const {
  const Coefs c = lay_.from_search(x);
  return std::max(companion_max_modulus(blocks_of(c.ar, lay_.k)), companion_max_modulus(blocks_of(c.ma, lay_.k)));
}

double Evaluator::at_scale(const Coefs& c, double scale) {
  ++calls_;
  for (double v : c.cov)
    if (!std::isfinite(v)) return kNaN;
  const Model m = model_of(c, scale);
  if (!(companion_max_modulus(m.ar) < 1.0) || !(companion_max_modulus(m.ma) < 1.0)) return kNaN;
  const Result r = try_evaluate(m, data_of(c), Residuals::conditional, Invertibility::eigenvalues);
  return r.ok() && std::isfinite(r.loglik) ? r.loglik : kNaN;
}

std::vector<double> Evaluator::reported_gradient(const Coefs& c, double scale) {
  ++calls_;
  for (double v : c.cov)
    if (!std::isfinite(v)) return {};
  const Model m = model_of(c, scale);
  if (!(companion_max_modulus(m.ar) < 1.0) || !(companion_max_modulus(m.ma) < 1.0)) return {};
  const GradientResult g = gradient(m, data_of(c), ScaleMode::given);
  if (!g.ok()) return {};
  std::vector<double> out;
  out.reserve(lay_.params.size());
  const Coefs d = chain(c, g.d_loglik);
  for (const Param& p : lay_.params) {
    switch (p.block) {
      case Block::ar: out.push_back(d.ar[p.at]); break;
      case Block::ma: out.push_back(d.ma[p.at]); break;
      case Block::sar: out.push_back(d.sar[p.at]); break;
      case Block::sma: out.push_back(d.sma[p.at]); break;
      case Block::mean: out.push_back(g.d_loglik.mean[p.at]); break;
      case Block::reg: out.push_back(d.beta[p.at]); break;
      case Block::cov: out.push_back(g.d_loglik.cov.values()[p.at]); break;
    }
  }
  for (double v : out)
    if (!std::isfinite(v)) return {};
  return out;
}

}  // namespace fit
}  // namespace dederir
