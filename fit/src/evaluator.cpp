#include "evaluator.hpp"

#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <algorithm>
#include <complex>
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
  // The data's mean square about zero sets the floor of the scale (over
  // the observed values: NaN marks a missing one).
  double ms = 0.0;
  for (double v : data_.values())
    if (!std::isnan(v)) ms += v * v;
  observed_ = static_cast<double>(observed_count(data_));
  ms /= observed_;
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

const Matrix& Evaluator::data_of(const Coefs& c, Matrix& scratch) const {
  if (lay_.r == 0) return data_;
  scratch = regression_residuals(data_, factors_of(c).beta, exog_);
  return scratch;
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

namespace {

// The blocks A_i / c^i, whose companion eigenvalues are those of (A_i) over c.
std::vector<Matrix> shrunk(const std::vector<Matrix>& blocks, double c) {
  std::vector<Matrix> out(blocks);
  double f = 1.0;
  for (Matrix& b : out) {
    f /= c;
    double* v = b.data();
    for (std::size_t i = 0, size = b.values().size(); i < size; ++i) v[i] *= f;
  }
  return out;
}

}  // namespace

// Stationarity and invertibility, with the eigenvalue solver only where it
// is needed: a part whose companion eigenvalues are all inside the circle
// of radius kEdge (inside_unit_circle of A_i / kEdge^i, settled for most
// models by norms of a few matrix powers) is inside the region and far from
// its edge, and its modulus is left NaN; only a part beyond kEdge gets its
// largest modulus from the solver (the search and the status use it there).
// The evaluation's own eigenvalue test of the MA part is the only other.
bool Evaluator::judge_moduli(const Model& m, Point& pt) const {
  pt.ar_modulus = pt.ma_modulus = kNaN;
  if (!inside_unit_circle(shrunk(m.ar, kEdge))) {
    pt.ar_modulus = companion_max_modulus(m.ar);
    if (!(pt.ar_modulus < 1.0)) return false;
  }
  if (!inside_unit_circle(shrunk(m.ma, kEdge))) {
    pt.ma_modulus = companion_max_modulus(m.ma);
    if (!(pt.ma_modulus < 1.0)) return false;
  }
  return true;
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
  Matrix scratch;
  const Matrix& data = data_of(c, scratch);
  if (!judge_moduli(m, pt)) return pt;
  ++calls_;
  const double nk = observed_;  // n k, or the number of observed values
  if (!with_gradient) {
    const dederir::Result& r = try_evaluate(m, data, Residuals::conditional, Invertibility::eigenvalues, work_.ws);
    if (!r.ok()) return pt;
    pt.scale = std::max(r.sumsq / nk, floor_);
    // The library's formula at that scale, in its order of operations.
    pt.loglik = -0.5 * (((std::log(pt.scale) + 1.8378771) * nk + r.sumsq / pt.scale) + r.logdet);
    pt.ok = std::isfinite(pt.loglik);
    return pt;
  }
  const GradientResult* g = &gradient(m, data, ScaleMode::concentrated, work_.ws);
  if (!g->ok()) return pt;
  if (!(g->scale >= floor_)) {
    // Degenerate: the profile is the likelihood at the floor.
    ++calls_;
    m.scale = floor_;
    g = &gradient(m, data, ScaleMode::given, work_.ws);
    if (!g->ok()) return pt;
  }
  pt.scale = g->scale;
  pt.loglik = g->loglik;
  pt.gradient = lay_.search_gradient(x, chain(c, g->d_loglik));
  pt.ok = std::isfinite(pt.loglik);
  for (double v : pt.gradient) pt.ok = pt.ok && std::isfinite(v);
  return pt;
}

// For the eigenvalue lambda of largest modulus of the companion matrix C
// (first block row Phi_1..Phi_m, identities below), with right eigenvector
// v and left eigenvector w (w' C = lambda w', w' v = 1: the rows of V^-1),
//   d lambda / d C(r, j) = w_r v_j,   d |lambda| = Re(conj(lambda) d lambda) / |lambda|
// (Wilkinson 1965, first-order perturbation of a simple eigenvalue); only
// the first block row holds coefficients.  Search coordinates scale
// Phi_l(r, c) by unit_c / unit_r.
std::vector<double> Evaluator::modulus_gradient(const double* x, Block part) const {
  const Coefs c = lay_.from_search(x);
  const std::vector<double>& v = part == Block::ar ? c.ar : c.ma;
  const int k = lay_.k, m = part == Block::ar ? lay_.p : lay_.q, km = k * m;
  if (m == 0) return {};
  Eigen::MatrixXd comp = Eigen::MatrixXd::Zero(km, km);
  for (int j = 0; j < km; ++j)
    for (int r = 0; r < k; ++r) comp(r, j) = v[static_cast<std::size_t>(r) + static_cast<std::size_t>(j) * k];
  for (int i = k; i < km; ++i) comp(i, i - k) = 1.0;
  Eigen::EigenSolver<Eigen::MatrixXd> es(comp, true);
  if (es.info() != Eigen::Success) return {};
  int top = 0;
  for (int i = 1; i < km; ++i)
    if (std::abs(es.eigenvalues()[i]) > std::abs(es.eigenvalues()[top])) top = i;
  const std::complex<double> lambda = es.eigenvalues()[top];
  const double a = std::abs(lambda);
  const Eigen::MatrixXcd vecs = es.eigenvectors();
  Eigen::FullPivLU<Eigen::MatrixXcd> lu(vecs);
  if (!(a > 0.0) || !lu.isInvertible()) return {};
  const Eigen::MatrixXcd left = lu.inverse();
  std::vector<double> g(static_cast<std::size_t>(lay_.n_search()), 0.0);
  std::size_t i = 0;
  for (const Param& p : lay_.params) {
    if (p.block == Block::cov && p.row == 1 && p.col == 1) continue;
    if (p.block == part) {
      const int j = (p.lag - 1) * k + (p.col - 1);
      const std::complex<double> dl = left(top, p.row - 1) * vecs(j, top);
      g[i] = std::real(std::conj(lambda) * dl) / a * lay_.unit[p.row - 1] / lay_.unit[p.col - 1];
      if (!std::isfinite(g[i])) return {};
    }
    ++i;
  }
  return g;
}

void Evaluator::moduli(const Coefs& c, double& ar, double& ma) const {
  const Model m = model_of(c, 1.0);
  ar = companion_max_modulus(m.ar);
  ma = companion_max_modulus(m.ma);
}

double Evaluator::at_scale(const Coefs& c, double scale) {
  ++calls_;
  for (double v : c.cov)
    if (!std::isfinite(v)) return kNaN;
  const Model m = model_of(c, scale);
  if (!(companion_max_modulus(m.ar) < 1.0) || !(companion_max_modulus(m.ma) < 1.0)) return kNaN;
  Matrix scratch;
  const dederir::Result r = try_evaluate(m, data_of(c, scratch), Residuals::conditional, Invertibility::eigenvalues);
  return r.ok() && std::isfinite(r.loglik) ? r.loglik : kNaN;
}

std::vector<double> Evaluator::reported_gradient(const Coefs& c, double scale) {
  ++calls_;
  for (double v : c.cov)
    if (!std::isfinite(v)) return {};
  const Model m = model_of(c, scale);
  if (!(companion_max_modulus(m.ar) < 1.0) || !(companion_max_modulus(m.ma) < 1.0)) return {};
  Matrix scratch;
  const GradientResult g = gradient(m, data_of(c, scratch), ScaleMode::given);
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
