// response_uncertainty.cpp: impulse responses and the forecast-error
// variance decomposition with their exact derivatives (delta method), the
// parametric bootstrap of both, and forecasts with the uncertainty of the
// estimates.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <string>

#include <boost/math/distributions/normal.hpp>

#include "dederir/arima.hpp"
#include "dederir/inference.hpp"
#include "dederir/validate.hpp"
#include "dederir/thread_pool.hpp"
#include "eigen_views.hpp"
#include "parameter_math.hpp"

namespace dederir {
namespace toolkit {

namespace {

using detail::MatrixXd;
using detail::VectorXd;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The responses of one model for steps 0..horizon and its decomposition for
// h = 1..horizon.  With differencing the responses are those of the levels:
// the weights Psi* = Psi / Delta of the integrated model (psi), from the
// differenced model's own (base).
struct Path {
  int k = 0, horizon = 0;
  Differencing diff;
  MatrixXd l;                              // L L' = scale Sigma
  std::vector<MatrixXd> base;              // the differenced model's weights Psi_j
  std::vector<MatrixXd> psi, orth, cum, cum_orth, fevd;
};

std::vector<Matrix> to_matrices(const std::vector<MatrixXd>& v) {
  std::vector<Matrix> out;
  for (const MatrixXd& m : v) out.push_back(detail::to_matrix(m));
  return out;
}

// Quantities in their flat order: psi, orth, cum, cum_orth (horizon + 1
// matrices each), fevd (horizon matrices), each k x k column-major.
int flat_size(int k, int horizon) { return (4 * (horizon + 1) + horizon) * k * k; }

// omega_h = S_h ./ (M_h 1'), S_h(i, c) = sum_{j<h} O_j(i, c)^2, M_h(i) = sum_c S_h(i, c).
std::vector<MatrixXd> decomposition(const std::vector<MatrixXd>& orth, int horizon) {
  std::vector<MatrixXd> out;
  if (horizon < 1) return out;
  const int k = static_cast<int>(orth[0].rows());
  MatrixXd s = MatrixXd::Zero(k, k);
  for (int h = 1; h <= horizon; ++h) {
    s += orth[h - 1].cwiseAbs2();
    const VectorXd m = s.rowwise().sum();
    out.push_back(m.asDiagonal().inverse() * s);
  }
  return out;
}

Path path_of(const Model& model, int horizon, const Differencing& diff = {}) {
  Path path;
  path.k = model.k();
  path.horizon = horizon;
  path.diff = diff;
  path.l = detail::innovation_factor(model);
  std::vector<Matrix> psi = ma_weights(model, horizon + 1);
  for (const Matrix& m : psi) path.base.push_back(detail::view(m));
  if (diff.order() > 0) psi = integrated_weights(psi, diff);
  MatrixXd cum = MatrixXd::Zero(path.k, path.k);
  for (const Matrix& m : psi) {
    path.psi.push_back(detail::view(m));
    path.orth.push_back(path.psi.back() * path.l);
    cum += path.psi.back();
    path.cum.push_back(cum);
    path.cum_orth.push_back(cum * path.l);
  }
  path.fevd = decomposition(path.orth, horizon);
  return path;
}

VectorXd flatten(const Path& path) {
  const int kk = path.k * path.k;
  VectorXd out(flat_size(path.k, path.horizon));
  int at = 0;
  for (const std::vector<MatrixXd>* part : {&path.psi, &path.orth, &path.cum, &path.cum_orth, &path.fevd})
    for (const MatrixXd& m : *part) {
      out.segment(at, kk) = Eigen::Map<const VectorXd>(m.data(), kk);
      at += kk;
    }
  return out;
}

// The direction in which one parameter moves the model's blocks: dPhi_i and
// dTheta_j of the long-lag model (empty: they do not move) and dSigma.
// Without seasonal factors a coefficient moves its own entry; with them the
// long-lag blocks C = seasonal_product(A, S) are affine in each factor, so
// that the move of a unit step of one entry is exactly the difference of two
// products.  The mean, the drift and the regression coefficients move none.
struct Direction {
  std::vector<MatrixXd> ar, ma;
  MatrixXd sigma;
};

std::vector<Matrix> blocks_of(const std::vector<double>& side, int k, int count) {
  std::vector<Matrix> out;
  for (int b = 0; b < count; ++b) {
    Matrix m(k, k);
    std::copy(side.begin() + static_cast<std::ptrdiff_t>(b) * k * k,
              side.begin() + static_cast<std::ptrdiff_t>(b + 1) * k * k, m.data());
    out.push_back(std::move(m));
  }
  return out;
}

Direction direction_of(const fit::Result& fit, const Model& model, const ParameterRef& ref) {
  const int k = model.k();
  Direction dir;
  dir.sigma = MatrixXd::Zero(k, k);
  MatrixXd unit = MatrixXd::Zero(k, k);
  unit(ref.row, ref.col) = 1.0;
  if (ref.kind == 's') dir.sigma = ref.row == ref.col ? unit : MatrixXd(unit + unit.transpose());
  if (ref.kind != 'a' && ref.kind != 'm' && ref.kind != 'A' && ref.kind != 'M') return dir;
  const bool ar_side = ref.kind == 'a' || ref.kind == 'A';
  const bool seasonal = ref.kind == 'A' || ref.kind == 'M';
  std::vector<Matrix> a = blocks_of(ar_side ? fit.ar : fit.ma, k, ar_side ? fit.p : fit.q);
  std::vector<Matrix> sf = blocks_of(ar_side ? fit.sar : fit.sma, k, ar_side ? fit.seasonal.P : fit.seasonal.Q);
  const std::vector<Matrix> c = seasonal_product(a, sf, fit.seasonal.period);
  (seasonal ? sf : a)[ref.lag - 1](ref.row, ref.col) += 1.0;
  const std::vector<Matrix> moved = seasonal_product(a, sf, fit.seasonal.period);
  std::vector<MatrixXd>& out = ar_side ? dir.ar : dir.ma;
  for (std::size_t m = 0; m < c.size(); ++m) out.push_back(detail::view(moved[m]) - detail::view(c[m]));
  return dir;
}

// The derivative of every quantity along one direction (forward mode):
//   dPsi_0 = 0,  dPsi_j = sum_{i<=min(j,p)} (dPhi_i Psi_{j-i} + Phi_i dPsi_{j-i}) - dTheta_j,
//   dPsi*_j = dPsi_j + sum_{i<=min(j,m)} delta_i dPsi*_{j-i}   (with differencing: linear in Psi),
//   dL = L Phi(L^-1 dSigma L^-T)   (Phi: lower triangle, half the diagonal),
//   dO_j = dPsi*_j L + Psi*_j dL,
//   domega_h = dS_h ./ M_h - omega_h .* (dM_h / M_h),  dS_h = sum_{j<h} 2 O_j .* dO_j.
VectorXd derivative(const Model& model, const Path& path, const Direction& dir) {
  const int k = path.k, p = model.p(), q = model.q(), horizon = path.horizon;
  if (dir.ar.empty() && dir.ma.empty() && dir.sigma.isZero(0.0)) return VectorXd::Zero(flat_size(k, horizon));
  Path d;
  d.k = k;
  d.horizon = horizon;
  d.l = MatrixXd::Zero(k, k);
  if (!dir.sigma.isZero(0.0)) {
    const MatrixXd& d_sigma = dir.sigma;
    const auto lower = path.l.triangularView<Eigen::Lower>();
    // X = L^-1 dSigma L^-T.
    MatrixXd x = lower.solve(d_sigma);
    x = lower.solve(x.transpose()).transpose();
    MatrixXd phi = x.triangularView<Eigen::StrictlyLower>();
    phi.diagonal() = 0.5 * x.diagonal();
    d.l = path.l * phi;
  }
  // The differenced model's weights, then those of the levels.
  for (int j = 0; j <= horizon; ++j) {
    MatrixXd dpsi = MatrixXd::Zero(k, k);
    for (int i = 1; i <= std::min(j, p); ++i) {
      if (!dir.ar.empty()) dpsi += dir.ar[i - 1] * path.base[j - i];
      dpsi += detail::view(model.ar[i - 1]) * d.base[j - i];
    }
    if (!dir.ma.empty() && j >= 1 && j <= q) dpsi -= dir.ma[j - 1];
    d.base.push_back(dpsi);
  }
  if (path.diff.order() > 0) {
    for (const Matrix& m : integrated_weights(to_matrices(d.base), path.diff)) d.psi.push_back(detail::view(m));
  } else {
    d.psi = d.base;
  }
  MatrixXd cum = MatrixXd::Zero(k, k);
  for (int j = 0; j <= horizon; ++j) {
    const MatrixXd& dpsi = d.psi[j];
    d.orth.push_back(dpsi * path.l + path.psi[j] * d.l);
    cum += dpsi;
    d.cum.push_back(cum);
    d.cum_orth.push_back(cum * path.l + path.cum[j] * d.l);
  }
  MatrixXd s = MatrixXd::Zero(k, k), ds = MatrixXd::Zero(k, k);
  for (int h = 1; h <= horizon; ++h) {
    s += path.orth[h - 1].cwiseAbs2();
    ds += 2.0 * path.orth[h - 1].cwiseProduct(d.orth[h - 1]);
    const VectorXd m = s.rowwise().sum(), dm = ds.rowwise().sum();
    MatrixXd domega = m.asDiagonal().inverse() * ds;
    for (int i = 0; i < k; ++i) domega.row(i) -= path.fevd[h - 1].row(i) * (dm(i) / m(i));
    d.fevd.push_back(domega);
  }
  return flatten(d);
}

// The k x k matrices of one part of a flat vector.
std::vector<Matrix> unflatten(const VectorXd& flat, int first, int count, int k) {
  std::vector<Matrix> out;
  const int kk = k * k;
  for (int s = 0; s < count; ++s) {
    Matrix m(k, k);
    detail::view(m) = Eigen::Map<const MatrixXd>(flat.data() + (first + s) * kk, k, k);
    out.push_back(std::move(m));
  }
  return out;
}

void fill(ResponseUncertainty& out, int k, const VectorXd& value, const VectorXd& se, const VectorXd& lower,
          const VectorXd& upper) {
  const int steps = out.horizon + 1;
  Band* parts[] = {&out.plain, &out.orthogonalized, &out.cumulative, &out.cumulative_orthogonalized, &out.fevd};
  for (int b = 0; b < 5; ++b) {
    const int first = b * steps, count = b < 4 ? steps : out.horizon;
    parts[b]->value = unflatten(value, first, count, k);
    parts[b]->se = unflatten(se, first, count, k);
    parts[b]->lower = unflatten(lower, first, count, k);
    parts[b]->upper = unflatten(upper, first, count, k);
  }
}

void check_level(double level) {
  if (!(level > 0.0 && level < 1.0)) throw ShapeError("the level must lie strictly between 0 and 1");
}

double normal_quantile(double level) {
  return boost::math::quantile(boost::math::normal(), 0.5 * (1.0 + level));
}

// Quantile of sorted values by linear interpolation between order
// statistics (Hyndman and Fan 1996, definition 7).
double quantile_sorted(const std::vector<double>& v, double prob) {
  const double pos = prob * static_cast<double>(v.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(std::floor(pos));
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (pos - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

// The seed of replication r: splitmix64 of seed and r, so that neighbouring
// replications draw unrelated streams.
unsigned long long replication_seed(unsigned long long seed, int r) {
  unsigned long long z = seed + 0x9E3779B97F4A7C15ull * (static_cast<unsigned long long>(r) + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

std::vector<Matrix> fevd(const Model& model, int horizon) {
  require_count(horizon, "horizon", limits::horizon);
  const Path path = path_of(model, horizon);
  std::vector<Matrix> out;
  for (const MatrixXd& m : path.fevd) out.push_back(detail::to_matrix(m));
  return out;
}

ResponseUncertainty response_uncertainty_delta(const fit::Result& fit, int horizon, double level) {
  require_count(horizon, "horizon", limits::irf_horizon);
  check_level(level);
  // Any fit of the model class: the long-lag model of the differenced
  // series less its regression, its responses integrated when differenced.
  const Model model = fitted_model(fit);
  const Differencing diff{fit.d, fit.seasonal.D, fit.seasonal.period};
  const Path path = path_of(model, horizon, diff);
  const VectorXd value = flatten(path);
  const detail::Estimates est = detail::estimates_of(fit);
  MatrixXd jacobian(value.size(), est.refs.size());
  for (std::size_t a = 0; a < est.refs.size(); ++a)
    jacobian.col(a) = derivative(model, path, direction_of(fit, model, est.refs[a]));
  const VectorXd se = detail::delta_se(jacobian, est);
  const double z = normal_quantile(level);
  ResponseUncertainty out;
  out.horizon = horizon;
  out.level = level;
  out.method = "delta";
  out.warnings = detail::delta_warnings(fit, est);
  if (diff.order() > 0)
    out.warnings.push_back("responses of the series' levels: the differenced model's responses integrated, Psi*(B) = "
                           "Psi(B) / Delta(B) (d = " + std::to_string(diff.d) + ", D = " + std::to_string(diff.D) +
                           "), which need not die out; the variance decomposition is of the levels' forecast errors");
  fill(out, path.k, value, se, value - z * se, value + z * se);
  return out;
}

ResponseUncertainty response_uncertainty_bootstrap(const fit::Result& fit, const fit::Options& options,
                                                   int horizon, const BootstrapOptions& boot) {
  require_count(horizon, "horizon", limits::irf_horizon);
  check_level(boot.level);
  require_count(boot.replications, "replications", limits::replications);
  require_count(boot.threads, "threads", limits::threads);
  require_seconds(boot.max_seconds, "max_seconds");  // inf and NaN would switch the limit off
  const Model model = plain_varma_model(fit);
  const VectorXd value = flatten(path_of(model, horizon));
  const int k = fit.k, n = fit.n, count = boot.replications;

  fit::Options opt = options;
  opt.threads = 1;  // the replications are the parallelism
  opt.progress = nullptr;
  opt.mean = fit.has_mean;
  opt.standard_errors = false;

  // Replication r: simulate from the estimate with its own seed, refit,
  // and keep the refitted quantities (empty when the refit failed).
  std::vector<VectorXd> draws(count);
  std::vector<std::string> errors(count);
  std::atomic<int> done{0};
  std::atomic<bool> out_of_time{false};
  std::mutex report;
  const auto began = std::chrono::steady_clock::now();
  ThreadPool pool(boot.threads, &out_of_time);
  pool.run(static_cast<std::size_t>(count), [&](std::size_t i) {
    const int r = static_cast<int>(i);
    try {
      const Matrix y = simulate(model, n, replication_seed(boot.seed, r));
      const fit::Result f = fit::fit_varma(y.data(), k, n, fit.p, fit.q, opt);
      if (f.status == fit::Status::failed)
        errors[r] = f.status_text;
      else
        draws[r] = flatten(path_of(plain_varma_model(f), horizon));
    } catch (const ThreadStartError&) {
      throw;
    } catch (const std::exception& e) {
      errors[r] = e.what();  // this replication's own failure
    }
    const int finished = ++done;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (boot.max_seconds > 0 && seconds > boot.max_seconds) out_of_time = true;
    if (boot.progress) {
      std::lock_guard<std::mutex> lock(report);
      boot.progress(finished, count);
    }
  });

  ResponseUncertainty out;
  out.horizon = horizon;
  out.level = boot.level;
  out.method = "bootstrap";
  std::vector<const VectorXd*> used;
  std::string first_error;
  for (int r = 0; r < count; ++r) {
    if (draws[r].size() > 0)
      used.push_back(&draws[r]);
    else if (!errors[r].empty()) {
      ++out.failed;
      if (first_error.empty()) first_error = errors[r];
    }
  }
  out.replications = static_cast<int>(used.size());
  if (out.failed > 0)
    out.warnings.push_back(std::to_string(out.failed) + " of " + std::to_string(count) +
                           " bootstrap refits failed and were left out (first: " + first_error + ")");
  if (out_of_time)
    out.warnings.push_back("the time limit of " + std::to_string(boot.max_seconds) + " s stopped the bootstrap after " +
                           std::to_string(done.load()) + " of " + std::to_string(count) + " replications");
  const int size = static_cast<int>(value.size());
  VectorXd se = VectorXd::Constant(size, kNaN), lower = se, upper = se;
  if (out.replications >= 2) {
    std::vector<double> column(used.size());
    for (int l = 0; l < size; ++l) {
      double sum = 0.0;
      for (std::size_t r = 0; r < used.size(); ++r) sum += (column[r] = (*used[r])(l));
      const double mean = sum / static_cast<double>(used.size());
      double ss = 0.0;
      for (double v : column) ss += (v - mean) * (v - mean);
      se(l) = std::sqrt(ss / static_cast<double>(used.size() - 1));
      std::sort(column.begin(), column.end());
      lower(l) = quantile_sorted(column, 0.5 * (1.0 - boot.level));
      upper(l) = quantile_sorted(column, 0.5 * (1.0 + boot.level));
    }
  } else {
    out.warnings.push_back("no bootstrap bands: fewer than 2 refits succeeded");
  }
  fill(out, k, value, se, lower, upper);
  return out;
}

ForecastUncertainty forecast_delta(const fit::Result& fit, const Matrix& data, int horizon, double level) {
  const Model model = plain_varma_model(fit);
  ForecastUncertainty out;
  out.forecast = forecast(model, data, horizon, level);
  const int k = model.k();
  const detail::Estimates est = detail::estimates_of(fit);
  out.warnings = detail::delta_warnings(fit, est);
  // J(:, a) = (f(theta + h_a e_a) - f(theta - h_a e_a)) / (2 h_a), the forecast
  // means of steps 1..horizon stacked; h_a is 1e-5 of the parameter's natural
  // size (coefficients sqrt(Sigma_rr / Sigma_cc), means sqrt(Sigma_rr), Sigma
  // sqrt(Sigma_rr Sigma_cc)), for a truncation error of order 1e-10 relative.
  auto sigma = [&](int i) { return model.scale * model.cov(i, i); };
  MatrixXd jacobian(k * horizon, est.refs.size());
  for (std::size_t a = 0; a < est.refs.size(); ++a) {
    const ParameterRef& ref = est.refs[a];
    double size = 0.0;
    switch (ref.kind) {
      case 'u': size = std::sqrt(sigma(ref.row)); break;
      case 's': size = std::sqrt(sigma(ref.row) * sigma(ref.col)); break;
      default: {
        const double coef = ref.kind == 'a' ? model.ar[ref.lag - 1](ref.row, ref.col)
                                            : model.ma[ref.lag - 1](ref.row, ref.col);
        size = std::max(std::fabs(coef), std::sqrt(sigma(ref.row) / sigma(ref.col)));
      }
    }
    const double h = 1e-5 * size;
    Model plus = model, minus = model;
    detail::add_to_parameter(plus, ref, h);
    detail::add_to_parameter(minus, ref, -h);
    try {
      const Forecast fp = forecast(plus, data, horizon, level), fm = forecast(minus, data, horizon, level);
      const MatrixXd diff = (detail::view(fp.mean) - detail::view(fm.mean)) / (2.0 * h);
      jacobian.col(a) = Eigen::Map<const VectorXd>(diff.data(), k * horizon);
    } catch (const FaultError&) {
      jacobian.col(a).setConstant(kNaN);  // next to the edge of the invertible region
    }
  }
  const VectorXd pse = detail::delta_se(jacobian, est);
  const double z = normal_quantile(level);
  const MatrixXd base = detail::view(out.forecast.se);
  const MatrixXd par = Eigen::Map<const MatrixXd>(pse.data(), k, horizon);
  const MatrixXd total = (base.cwiseAbs2() + par.cwiseAbs2()).cwiseSqrt();
  out.parameter_se = detail::to_matrix(par);
  out.se = detail::to_matrix(total);
  out.lower = detail::to_matrix(detail::view(out.forecast.mean) - z * total);
  out.upper = detail::to_matrix(detail::view(out.forecast.mean) + z * total);
  return out;
}

}  // namespace toolkit
}  // namespace dederir
