#include "layout.hpp"

#include <Eigen/Cholesky>
#include <Eigen/QR>
#include <Eigen/Core>
#include <cmath>
#include <stdexcept>

#include "dederir/fit.hpp"

namespace dederir {
namespace fit {

namespace {

using Mat = Eigen::MatrixXd;

// Index of entry (row, col), 1-based, of lag block `lag` in a k x k(lags) storage.
std::size_t block_index(int k, int lag, int row, int col) {
  return static_cast<std::size_t>(row - 1) + static_cast<std::size_t>((lag - 1) * k + col - 1) * k;
}

// Scale factor of a coefficient in the search coordinates: unit_c / unit_r.
double coef_unit(const Layout& lay, const Param& p) { return lay.unit[p.col - 1] / lay.unit[p.row - 1]; }
double mean_unit(const Layout& lay, int r) { return lay.unit[r - 1] * std::sqrt(lay.scale0); }
// Beta(r, c) moves y_r by Beta(r, c) x_c: in the search coordinates times
// reg_unit_c / (unit_r sqrt(scale0)).
double regressor_unit(const Layout& lay, const Param& p) { return lay.reg_unit[p.col - 1] / mean_unit(lay, p.row); }

}  // namespace

void Layout::enumerate() {
  entries.clear();
  params.clear();
  // A parameter named in fixed is held at its value.
  auto add = [&](Param prm) {
    if (!fixed.empty()) {
      const std::string nm = name(prm);
      for (const auto& f : fixed)
        if (f.first == nm) {
          prm.free = false;
          prm.value = f.second;
        }
    }
    entries.push_back(prm);
    if (prm.free) params.push_back(prm);
  };
  // Coefficients lag by lag, column-major within each lag (the storage
  // order); a mask, when given, takes the fixed ones as 0.
  auto coefs = [&](Block b, std::vector<int>* mask, int lags) {
    for (int lag = 1; lag <= lags; ++lag)
      for (int c = 1; c <= k; ++c)
        for (int r = 1; r <= k; ++r) {
          const std::size_t at = block_index(k, lag, r, c);
          add({b, lag, r, c, at, mask == nullptr || (*mask)[at] != 0});
          if (mask != nullptr && !entries.back().free) (*mask)[at] = 0;
        }
  };
  coefs(Block::ar, &ar_free, p);
  coefs(Block::ma, &ma_free, q);
  coefs(Block::sar, nullptr, P);
  coefs(Block::sma, nullptr, Q);
  if (mean)
    for (int r = 1; r <= k; ++r) add({Block::mean, 0, r, 1, static_cast<std::size_t>(r - 1), true});
  // Beta column by column (regressor c in every equation).
  for (int c = 1; c <= this->r; ++c)
    for (int row = 1; row <= k; ++row)
      add({Block::reg, 0, row, c, static_cast<std::size_t>(row - 1) + static_cast<std::size_t>(c - 1) * k, true});
  // Sigma's lower triangle (never named in fixed); diagonal holds the
  // entries off the diagonal at zero.
  for (int j = 1; j <= k; ++j)
    for (int i = j; i <= k; ++i) {
      Param prm{Block::cov, 0, i, j, static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * k,
                !(diagonal && i != j)};
      entries.push_back(prm);
      if (prm.free) params.push_back(prm);
    }
}

std::vector<std::string> Layout::entry_names() const {
  std::vector<std::string> out;
  for (const Param& p : entries) out.push_back(name(p));
  return out;
}

int Layout::n_coef() const {
  int m = 0;
  for (const Param& p : params)
    m += p.block == Block::ar || p.block == Block::ma || p.block == Block::sar || p.block == Block::sma;
  return m;
}

Coefs Layout::zeros() const {
  Coefs c;
  zeros(c);
  return c;
}

void Layout::zeros(Coefs& c) const {
  c.ar.assign(static_cast<std::size_t>(k) * k * p, 0.0);
  c.ma.assign(static_cast<std::size_t>(k) * k * q, 0.0);
  c.sar.assign(static_cast<std::size_t>(k) * k * P, 0.0);
  c.sma.assign(static_cast<std::size_t>(k) * k * Q, 0.0);
  c.beta = beta0;
  c.mean = center;
  c.cov.assign(static_cast<std::size_t>(k) * k, 0.0);
  for (const Param& p : entries)
    if (!p.free && p.block != Block::cov) set(c, p, p.value);  // (Sigma's held entries are zero)
}

void Layout::set(Coefs& c, const Param& p, double value) const {
  switch (p.block) {
    case Block::ar: c.ar[p.at] = value; break;
    case Block::ma: c.ma[p.at] = value; break;
    case Block::sar: c.sar[p.at] = value; break;
    case Block::sma: c.sma[p.at] = value; break;
    case Block::mean: c.mean[p.at] = value; break;
    case Block::reg: c.beta[p.at] = value; break;
    case Block::cov:
      c.cov[p.at] = value;
      c.cov[static_cast<std::size_t>(p.col - 1) + static_cast<std::size_t>(p.row - 1) * k] = value;
      break;
  }
}

std::vector<double> Layout::to_search(const Coefs& c) const {
  // L = U^-1 chol(cov), normalized to L(1,1) = 1.
  // A diagonal Sigma's shape is that of the diagonal of cov.
  Mat l = Eigen::Map<const Mat>(c.cov.data(), k, k);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) l(i, j) = diagonal && i != j ? 0.0 : l(i, j) / (unit[i] * unit[j]);
  Eigen::LLT<Mat> llt(l);
  if (llt.info() != Eigen::Success) return {};
  l = llt.matrixL();
  const double l11 = l(0, 0);
  if (!(l11 > 0.0) || !std::isfinite(l11)) return {};
  l /= l11;
  std::vector<double> x;
  x.reserve(params.size());
  for (const Param& p : params) {
    switch (p.block) {
      case Block::ar: x.push_back(c.ar[p.at] * coef_unit(*this, p)); break;
      case Block::ma: x.push_back(c.ma[p.at] * coef_unit(*this, p)); break;
      case Block::sar: x.push_back(c.sar[p.at] * coef_unit(*this, p)); break;
      case Block::sma: x.push_back(c.sma[p.at] * coef_unit(*this, p)); break;
      case Block::mean: x.push_back((c.mean[p.at] - center[p.at]) / mean_unit(*this, p.row)); break;
      case Block::reg: x.push_back((c.beta[p.at] - beta0[p.at]) * regressor_unit(*this, p)); break;
      case Block::cov:
        if (p.row == 1 && p.col == 1) break;
        x.push_back(p.row == p.col ? std::log(l(p.row - 1, p.col - 1)) : l(p.row - 1, p.col - 1));
        break;
    }
  }
  return x;
}

Coefs Layout::from_search(const double* x) const {
  Coefs c;
  SearchScratch s;
  from_search(x, c, s);
  return c;
}

void Layout::from_search(const double* x, Coefs& c, SearchScratch& s) const {
  zeros(c);
  Mat& l = s.l;
  l.setZero(k, k);
  l(0, 0) = 1.0;
  for (const Param& p : params) {
    switch (p.block) {
      case Block::ar: c.ar[p.at] = *x++ / coef_unit(*this, p); break;
      case Block::ma: c.ma[p.at] = *x++ / coef_unit(*this, p); break;
      case Block::sar: c.sar[p.at] = *x++ / coef_unit(*this, p); break;
      case Block::sma: c.sma[p.at] = *x++ / coef_unit(*this, p); break;
      case Block::mean: c.mean[p.at] = center[p.at] + *x++ * mean_unit(*this, p.row); break;
      case Block::reg: c.beta[p.at] = beta0[p.at] + *x++ / regressor_unit(*this, p); break;
      case Block::cov:
        if (p.row == 1 && p.col == 1) break;
        l(p.row - 1, p.col - 1) = p.row == p.col ? std::exp(*x) : *x;
        ++x;
        break;
    }
  }
  // cov = U L L' U (the product into a matrix of its own, then copied: as
  // Eigen evaluates a product assigned to a map, through a temporary).
  for (int i = 0; i < k; ++i) l.row(i) *= unit[i];
  s.cov.noalias() = l * l.transpose();
  Eigen::Map<Mat>(c.cov.data(), k, k) = s.cov;
}

void Layout::search_gradient(const double* x, const Coefs& d, std::vector<double>& g, SearchScratch& s) const {
  const std::vector<double>& d_cov = d.cov;
  // Rebuild Lt = U L at x.
  Mat& l = s.l;
  l.setZero(k, k);
  l(0, 0) = 1.0;
  {
    const double* xc = x;
    for (const Param& p : params) {
      if (p.block != Block::cov) {
        ++xc;
        continue;
      }
      if (p.row == 1 && p.col == 1) continue;
      l(p.row - 1, p.col - 1) = p.row == p.col ? std::exp(*xc) : *xc;
      ++xc;
    }
  }
  Mat& lt = s.lt;
  lt = l;
  for (int i = 0; i < k; ++i) lt.row(i) *= unit[i];
  // cov = Lt Lt'.  With g(i,j) the derivative by the lower-triangle entry
  // (i >= j, its mirror moving with it), dF/dLt = M Lt, where M is symmetric
  // with M(i,j) = g(i,j) off the diagonal and M(i,i) = 2 g(i,i).
  Mat& m = s.m;
  m.resize(k, k);
  for (int j = 0; j < k; ++j)
    for (int i = j; i < k; ++i) {
      const double gij = d_cov[i + static_cast<std::size_t>(j) * k];
      m(i, j) = m(j, i) = i == j ? 2.0 * gij : gij;
    }
  Mat& d_lt = s.d_lt;
  d_lt.noalias() = m * lt;
  g.clear();
  g.reserve(params.size());
  for (const Param& p : params) {
    switch (p.block) {
      case Block::ar: g.push_back(d.ar[p.at] / coef_unit(*this, p)); break;
      case Block::ma: g.push_back(d.ma[p.at] / coef_unit(*this, p)); break;
      case Block::sar: g.push_back(d.sar[p.at] / coef_unit(*this, p)); break;
      case Block::sma: g.push_back(d.sma[p.at] / coef_unit(*this, p)); break;
      case Block::mean: g.push_back(d.mean[p.at] * mean_unit(*this, p.row)); break;
      case Block::reg: g.push_back(d.beta[p.at] / regressor_unit(*this, p)); break;
      case Block::cov: {
        if (p.row == 1 && p.col == 1) break;
        // Lt(i,j) = unit_i L(i,j); on the diagonal L(j,j) = exp(x).
        const double d_l = d_lt(p.row - 1, p.col - 1) * unit[p.row - 1];
        g.push_back(p.row == p.col ? d_l * l(p.row - 1, p.col - 1) : d_l);
        break;
      }
    }
  }
}

std::vector<double> Layout::to_reported(const Coefs& c) const {
  std::vector<double> x;
  x.reserve(params.size());
  for (const Param& p : params) {
    switch (p.block) {
      case Block::ar: x.push_back(c.ar[p.at]); break;
      case Block::ma: x.push_back(c.ma[p.at]); break;
      case Block::sar: x.push_back(c.sar[p.at]); break;
      case Block::sma: x.push_back(c.sma[p.at]); break;
      case Block::mean: x.push_back(c.mean[p.at]); break;
      case Block::reg: x.push_back(c.beta[p.at]); break;
      case Block::cov: x.push_back(c.cov[p.at]); break;
    }
  }
  return x;
}

Coefs Layout::from_reported(const double* x) const {
  Coefs c = zeros();
  for (const Param& p : params) {
    switch (p.block) {
      case Block::ar: c.ar[p.at] = *x++; break;
      case Block::ma: c.ma[p.at] = *x++; break;
      case Block::sar: c.sar[p.at] = *x++; break;
      case Block::sma: c.sma[p.at] = *x++; break;
      case Block::mean: c.mean[p.at] = *x++; break;
      case Block::reg: c.beta[p.at] = *x++; break;
      case Block::cov:
        c.cov[p.at] = *x;
        c.cov[static_cast<std::size_t>(p.col - 1) + static_cast<std::size_t>(p.row - 1) * k] = *x++;
        break;
    }
  }
  return c;
}

std::string Layout::name(const Param& p) const {
  const bool seasonal = p.block == Block::sar || p.block == Block::sma;
  return parameter_name(p.block, seasonal ? p.lag * period : p.lag, p.row, p.col, series, regressors);
}

std::vector<std::string> Layout::names() const {
  std::vector<std::string> out;
  for (const Param& p : params) out.push_back(name(p));
  return out;
}

namespace {

// The regressors' columns as an n x m matrix: the constant 1 first when
// there is a mean term, then x_1..x_r.  Throws std::invalid_argument naming
// the first column that lies (to 1e-9 of its norm) in the span of those
// before it: the least squares of the series on them would not be unique.
Mat regressor_columns(const Terms& t, int n, bool mean, const std::vector<std::string>& names) {
  const int m = (mean ? 1 : 0) + t.r;
  Mat x(n, m);
  int j = 0;
  if (mean) x.col(j++).setOnes();
  for (int c = 0; c < t.r; ++c, ++j)
    for (int s = 0; s < n; ++s) x(s, j) = t.exog[c + static_cast<std::size_t>(s) * t.r];
  auto name = [&](int col) {
    if (mean && col == 0) return std::string("the mean");
    const int c = col - (mean ? 1 : 0);
    return "regressor " + (c < static_cast<int>(names.size()) ? "'" + names[c] + "'" : std::to_string(c + 1));
  };
  for (int col = 0; col < m; ++col) {
    const double norm = x.col(col).norm();
    if (!(norm > 0.0)) throw std::invalid_argument("exog: " + name(col) + " is zero" +
                                                   (t.differenced ? " after differencing" : ""));
    if (col == 0) continue;
    const Eigen::ColPivHouseholderQR<Mat> qr(x.leftCols(col));
    const Eigen::VectorXd resid = x.col(col) - x.leftCols(col) * qr.solve(x.col(col));
    if (resid.norm() <= 1e-9 * norm) {
      std::string with;
      for (int b = 0; b < col; ++b) with += (b ? ", " : "") + name(b);
      throw std::invalid_argument("exog: " + name(col) + " is collinear with " + with +
                                  (t.differenced ? " after differencing" : ""));
    }
  }
  return x;
}

}  // namespace

Layout layout_shape(int k, int p, int q, bool mean, const std::vector<int>& ar_free,
                    const std::vector<int>& ma_free, const Terms& terms, const std::vector<std::string>& series,
                    const std::vector<std::string>& exog_names, const NamedValues& fixed, bool diagonal) {
  Layout lay;
  lay.k = k;
  lay.p = p;
  lay.q = q;
  lay.mean = mean;
  lay.P = terms.P;
  lay.Q = terms.Q;
  lay.period = terms.period;
  lay.r = terms.r;
  lay.series = series_names(series, k);
  lay.regressors = series_names(exog_names, terms.r, "x");
  lay.fixed = fixed;
  lay.diagonal = diagonal;
  const std::size_t kk = static_cast<std::size_t>(k) * k;
  lay.ar_free.assign(kk * p, 1);
  lay.ma_free.assign(kk * q, 1);
  for (std::size_t i = 0; i < ar_free.size() && i < lay.ar_free.size(); ++i) lay.ar_free[i] = ar_free[i] != 0;
  for (std::size_t i = 0; i < ma_free.size() && i < lay.ma_free.size(); ++i) lay.ma_free[i] = ma_free[i] != 0;
  lay.center.assign(k, 0.0);
  lay.unit.assign(k, 1.0);
  lay.beta0.assign(kk / k * terms.r, 0.0);
  lay.reg_unit.assign(terms.r, 1.0);
  lay.enumerate();
  return lay;
}

Layout make_layout(const double* data, int k, int n, int p, int q, bool mean,
                   const std::vector<int>& ar_free, const std::vector<int>& ma_free, const Terms& terms,
                   const std::vector<std::string>& exog_names, const std::vector<std::string>& series,
                   const NamedValues& fixed, bool diagonal) {
  Layout lay = layout_shape(k, p, q, mean, ar_free, ma_free, terms, series, exog_names, fixed, diagonal);
  lay.n = n;
  // Sample means (when estimated) and mean squares about them; their mean
  // over the series is scale0, and unit_r^2 = ms_r / scale0.
  lay.center.assign(k, 0.0);
  std::vector<double> ms(k, 0.0);
  if (terms.r == 0) {
    for (int r = 0; r < k; ++r) {
      if (mean) {
        double s = 0.0;
        for (int t = 0; t < n; ++t) s += data[r + static_cast<std::size_t>(t) * k];
        lay.center[r] = s / n;
      }
      double s = 0.0;
      for (int t = 0; t < n; ++t) {
        const double d = data[r + static_cast<std::size_t>(t) * k] - lay.center[r];
        s += d * d;
      }
      ms[r] = s / n;
    }
  } else {
    // With regressors: the least squares of each series on (1,) x_1..x_r
    // gives center and beta0, and the mean squares are those of its
    // residuals.  reg_unit_c is the root mean square of x_c.
    const Mat x = regressor_columns(terms, n, mean, exog_names);
    const Eigen::ColPivHouseholderQR<Mat> qr(x);
    const Eigen::Map<const Mat> y(data, k, n);
    lay.beta0.assign(static_cast<std::size_t>(k) * terms.r, 0.0);
    for (int r = 0; r < k; ++r) {
      const Eigen::VectorXd yr = y.row(r).transpose();
      const Eigen::VectorXd b = qr.solve(yr);
      if (mean) lay.center[r] = b(0);
      for (int c = 0; c < terms.r; ++c) lay.beta0[r + static_cast<std::size_t>(c) * k] = b((mean ? 1 : 0) + c);
      ms[r] = (yr - x * b).squaredNorm() / n;
    }
    lay.reg_unit.assign(terms.r, 1.0);
    for (int c = 0; c < terms.r; ++c) {
      const double u = x.col((mean ? 1 : 0) + c).norm() / std::sqrt(static_cast<double>(n));
      if (u > 0.0 && std::isfinite(u)) lay.reg_unit[c] = u;
    }
  }
  // The mean and regression coefficients held at values: the centre and
  // beta0 take them, and the free ones of their equation are the least
  // squares given them (the mean squares, the data's units, stay those of
  // the free regression).
  std::vector<const Param*> held(static_cast<std::size_t>(k) * (1 + terms.r), nullptr);  // (r, 0: mean; c: x_c)
  bool any_held = false;
  for (const Param& prm : lay.entries)
    if (!prm.free && (prm.block == Block::mean || prm.block == Block::reg)) {
      held[prm.row - 1 + static_cast<std::size_t>(prm.block == Block::mean ? 0 : prm.col) * k] = &prm;
      any_held = true;
    }
  for (int r = 0; any_held && r < k; ++r) {
    std::vector<int> free_cols;  // columns of (1, x_1..x_r): 0 the intercept, c regressor c
    Eigen::VectorXd yr(n);
    for (int t = 0; t < n; ++t) yr(t) = data[r + static_cast<std::size_t>(t) * k];
    bool held_here = false;
    for (int c = mean ? 0 : 1; c <= terms.r; ++c) {
      const Param* h = held[r + static_cast<std::size_t>(c) * k];
      if (h == nullptr) {
        free_cols.push_back(c);
        continue;
      }
      held_here = true;
      // y_r less the held term: mu_r, or Beta(r, c) x_c
      for (int t = 0; t < n; ++t)
        yr(t) -= h->value * (c == 0 ? 1.0 : terms.exog[c - 1 + static_cast<std::size_t>(t) * terms.r]);
      if (c == 0) lay.center[r] = h->value;
      else lay.beta0[r + static_cast<std::size_t>(c - 1) * k] = h->value;
    }
    if (!held_here || free_cols.empty()) continue;
    Mat x(n, static_cast<int>(free_cols.size()));
    for (int j = 0; j < x.cols(); ++j)
      for (int t = 0; t < n; ++t)
        x(t, j) = free_cols[j] == 0 ? 1.0 : terms.exog[free_cols[j] - 1 + static_cast<std::size_t>(t) * terms.r];
    const Eigen::VectorXd b = Eigen::ColPivHouseholderQR<Mat>(x).solve(yr);
    for (int j = 0; j < x.cols(); ++j) {
      if (free_cols[j] == 0) lay.center[r] = b(j);
      else lay.beta0[r + static_cast<std::size_t>(free_cols[j] - 1) * k] = b(j);
    }
  }
  double ms_sum = 0.0;
  for (double v : ms) ms_sum += v;
  lay.scale0 = ms_sum / k;
  if (!(lay.scale0 > 0.0) || !std::isfinite(lay.scale0)) lay.scale0 = 1.0;
  lay.unit.assign(k, 1.0);
  for (int r = 0; r < k; ++r) {
    const double u = std::sqrt(ms[r] / lay.scale0);
    if (u > 0.0 && std::isfinite(u)) lay.unit[r] = u;
  }
  lay.enumerate();
  return lay;
}

}  // namespace fit
}  // namespace dederir
