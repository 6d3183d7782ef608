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

// The k x k blocks of a k x k(lags) column-major storage, into out.
void blocks_of(const std::vector<double>& v, int k, std::vector<Matrix>& out) {
  const std::size_t kk = static_cast<std::size_t>(k) * k;
  shape_blocks(out, kk == 0 ? 0 : v.size() / kk, k, k);
  for (std::size_t i = 0; i < out.size(); ++i)
    std::copy(v.begin() + static_cast<std::ptrdiff_t>(i * kk), v.begin() + static_cast<std::ptrdiff_t>((i + 1) * kk),
              out[i].data());
}

// The blocks side by side again, into out.
void storage_of(const std::vector<Matrix>& ms, std::vector<double>& out) {
  out.clear();
  for (const Matrix& m : ms) out.insert(out.end(), m.values().begin(), m.values().end());
}

// The blocks of c as matrices, into f.
void factors_into(const Layout& lay, const Coefs& c, Factors& f) {
  const int k = lay.k;
  blocks_of(c.ar, k, f.ar);
  blocks_of(c.ma, k, f.ma);
  blocks_of(c.sar, k, f.sar);
  blocks_of(c.sma, k, f.sma);
  f.period = lay.period;
  if (f.beta.rows() != k || f.beta.cols() != lay.r) f.beta = Matrix(k, lay.r);
  std::copy(c.beta.begin(), c.beta.end(), f.beta.data());
}

// The library's model of f, c's mean and cov at the scale, into m.
void model_into(const Layout& lay, const Coefs& c, const Factors& f, double scale, double psi_tol, Model& m) {
  if (lay.mean)
    m.mean = c.mean;  // else none: the data go to the library as they are
  else
    m.mean.clear();
  if (m.cov.rows() != lay.k || m.cov.cols() != lay.k) m.cov = Matrix(lay.k, lay.k);
  std::copy(c.cov.begin(), c.cov.end(), m.cov.data());
  m.scale = scale;
  m.psi_tol = psi_tol;
  long_lag_blocks(f, m);
}

// The derivatives by the layout's blocks from those by the factors (fg) and
// by the model's mean and cov (g), into d.
void derivatives_into(const FactorGradient& fg, const ModelGradient& g, Coefs& d) {
  storage_of(fg.ar, d.ar);
  storage_of(fg.ma, d.ma);
  storage_of(fg.sar, d.sar);
  storage_of(fg.sma, d.sma);
  d.beta = fg.beta.values();
  d.mean = g.mean;
  d.cov = g.cov.values();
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
  model_into(lay_, c, factors_of(c), scale, psi_tol_, m);
  return m;
}

Factors Evaluator::factors_of(const Coefs& c) const {
  Factors f;
  factors_into(lay_, c, f);
  return f;
}

const Matrix& Evaluator::set_point(const Coefs& c, double scale) {
  factors_into(lay_, c, work_.f);
  model_into(lay_, c, work_.f, scale, psi_tol_, work_.m);
  if (lay_.r == 0) return data_;
  regression_residuals(data_, work_.f.beta, exog_, work_.resid);
  return work_.resid;
}

void Evaluator::chain(const ModelGradient& g) {
  chain_rule(work_.f, g, exog_, work_.fg);
  derivatives_into(work_.fg, g, work_.d);
}

namespace {

// The blocks A_i / c^i, whose companion eigenvalues are those of (A_i) over
// c, into out.
void shrunk(const std::vector<Matrix>& blocks, double c, std::vector<Matrix>& out) {
  out.resize(blocks.size());
  double f = 1.0;
  for (std::size_t j = 0; j < blocks.size(); ++j) {
    out[j] = blocks[j];
    f /= c;
    double* v = out[j].data();
    for (std::size_t i = 0, size = out[j].values().size(); i < size; ++i) v[i] *= f;
  }
}

}  // namespace

// Stationarity and invertibility, with the eigenvalue solver only where it
// is needed: a part whose companion eigenvalues are all inside the circle
// of radius kEdge (inside_unit_circle of A_i / kEdge^i, settled for most
// models by norms of a few matrix powers) is inside the region and far from
// its edge, and its modulus is left NaN; only a part beyond kEdge gets its
// largest modulus from the solver (the search and the status use it there).
// The evaluation's own eigenvalue test of the MA part is the only other.
bool Evaluator::judge_moduli(const Model& m, Point& pt) {
  pt.ar_modulus = pt.ma_modulus = kNaN;
  shrunk(m.ar, kEdge, work_.shrunk_ar);
  if (!inside_unit_circle(work_.shrunk_ar, work_.circle_ar)) {
    pt.ar_modulus = companion_max_modulus(m.ar);
    if (!(pt.ar_modulus < 1.0)) return false;
  }
  shrunk(m.ma, kEdge, work_.shrunk_ma);
  if (!inside_unit_circle(work_.shrunk_ma, work_.circle_ma)) {
    pt.ma_modulus = companion_max_modulus(m.ma);
    if (!(pt.ma_modulus < 1.0)) return false;
  }
  return true;
}

Point Evaluator::profile(const double* x, bool with_gradient) {
  Point pt;
  profile(x, with_gradient, pt);
  return pt;
}

void Evaluator::profile(const double* x, bool with_gradient, Point& pt) {
  pt.ok = false;
  pt.loglik = pt.scale = 0.0;
  pt.ar_modulus = pt.ma_modulus = 0.0;
  pt.gradient.clear();
  // The search box of the diagonal of L (see Layout::to_search).
  {
    const double* xc = x;
    for (const Param& p : lay_.params) {
      if (p.block == Block::cov && p.row == 1 && p.col == 1) continue;
      if (!std::isfinite(*xc)) return;
      if (p.block == Block::cov && p.row == p.col && !(*xc >= kLogDiagLow && *xc <= kLogDiagHigh))
        return;
      ++xc;
    }
  }
  Coefs& c = work_.c;
  lay_.from_search(x, c, work_.search);
  for (double v : c.cov)
    if (!std::isfinite(v)) return;
  const Matrix* data = &set_point(c, 1.0);
  Model& m = work_.m;
  if (!judge_moduli(m, pt)) return;
  ++calls_;
  const double nk = observed_;  // n k, or the number of observed values
  if (!with_gradient) {
    const dederir::Result& r = try_evaluate(m, *data, Residuals::conditional, Invertibility::eigenvalues, work_.ws);
    if (!r.ok()) return;
    pt.scale = std::max(r.sumsq / nk, floor_);
    // The library's formula at that scale, in its order of operations.
    pt.loglik = -0.5 * (((std::log(pt.scale) + 1.8378771) * nk + r.sumsq / pt.scale) + r.logdet);
    pt.ok = std::isfinite(pt.loglik);
    return;
  }
  const GradientResult* g = &gradient(m, *data, ScaleMode::concentrated, work_.ws);
  if (!g->ok()) return;
  if (!(g->scale >= floor_)) {
    // Degenerate: the profile is the likelihood at the floor.
    ++calls_;
    m.scale = floor_;
    g = &gradient(m, *data, ScaleMode::given, work_.ws);
    if (!g->ok()) return;
  }
  pt.scale = g->scale;
  pt.loglik = g->loglik;
  chain(g->d_loglik);
  lay_.search_gradient(x, work_.d, pt.gradient, work_.search);
  pt.ok = std::isfinite(pt.loglik);
  for (double v : pt.gradient) pt.ok = pt.ok && std::isfinite(v);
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
  const Matrix& data = set_point(c, scale);
  const Model& m = work_.m;
  if (!(companion_max_modulus(m.ar) < 1.0) || !(companion_max_modulus(m.ma) < 1.0)) return kNaN;
  const dederir::Result& r = try_evaluate(m, data, Residuals::conditional, Invertibility::eigenvalues, work_.ws);
  return r.ok() && std::isfinite(r.loglik) ? r.loglik : kNaN;
}

std::vector<double> Evaluator::reported_gradient(const Coefs& c, double scale) {
  ++calls_;
  for (double v : c.cov)
    if (!std::isfinite(v)) return {};
  const Matrix& data = set_point(c, scale);
  const Model& m = work_.m;
  if (!(companion_max_modulus(m.ar) < 1.0) || !(companion_max_modulus(m.ma) < 1.0)) return {};
  // The workspace form: a NaN entry is judged below like any non-finite one.
  const GradientResult& g = gradient(m, data, ScaleMode::given, work_.ws);
  if (!g.ok()) return {};
  std::vector<double> out;
  out.reserve(lay_.params.size());
  chain(g.d_loglik);
  const Coefs& d = work_.d;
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
