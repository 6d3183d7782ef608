// C++ API: the exact Gaussian log-likelihood of the observed entries of the
// data when some are missing (NaN), its gradient, the exact residuals and the
// forecasts given what was observed.
//
// State-space form (Harvey 1989, sec. 3.2; Durbin and Koopman 2012, sec. 3.4).
// With x_t = w_t - mu, r = max(p, q + 1), Phi_i = 0 for i > p, Theta_j = 0 for
// j > q, the state alpha_t = (alpha_t^1, .., alpha_t^r), each of k entries,
//   alpha_t^1 = x_t,
//   alpha_t^i = sum_{h=i..r} Phi_h x_{t+i-1-h} - sum_{j=i-1..r-1} Theta_j a_{t+i-1-j},
// follows
//   alpha_{t+1} = T alpha_t + R a_{t+1},   x_t = Z alpha_t = alpha_t^1,
//   T = [Phi_1 I 0 .. 0; Phi_2 0 I .. 0; ..; Phi_r 0 .. 0],
//   R = [G_1; ..; G_r],  G_1 = I,  G_i = -Theta_{i-1},
// an exact rewriting of the VARMA equation (block 1 of the transition is
// x_{t+1} = Phi_1 x_t + alpha_t^2 + a_{t+1}).  The model being stationary,
// alpha_t has the stationary covariance P0 = T P0 T' + R Sigma R'
// (Jones 1980 for the univariate ARMA), found here by doubling:
//   P = R Sigma R', A = T;  repeat  P <- P + A P A',  A <- A A,
// after j rounds P = sum_{i < 2^j} T^i R Sigma R' T'^i, so that the error is
// of the order of rho^(2^j) (rho the largest AR modulus): the rounds stop when
// the last term is below 2^-60 of P, or report the model non-stationary.
//
// The Kalman filter from alpha_1 ~ N(0, P0) takes the observed components of
// each x_t one at a time (Durbin and Koopman 2012, sec. 6.4; Koopman and
// Durbin 2000): for an observed component i of time t, with a, P the mean and
// covariance of alpha_t given everything observed before it,
//   v = x_{t,i} - a_i,  F = P_ii,  K = P e_i / F,
//   a <- a + K v,  P <- P - K K' F,
// and after the components of time t
//   a <- T a,  P <- T P T' + R Sigma R'.
// A missing entry is simply not taken.  The prediction errors v are
// independent N(0, scale F), so that with N the number of observed values
//   sumsq = sum v^2 / F,  logdet = sum ln F,
//   loglik = -0.5 ((ln scale + ln 2pi) N + sumsq / scale + logdet),
// which is the Gaussian log-likelihood of the N observed values under their
// exact joint covariance (the nk x nk one on the observed rows and columns):
// sumsq is the quadratic form and logdet the log-determinant of that
// covariance at scale 1, both independent of scale.  Nothing is truncated,
// so psi_tol plays no part here.  ln 2pi is the library's 1.8378771.
//
// Exact residuals E[a_t | observed] by the disturbance smoother (Durbin and
// Koopman 2012, sec. 4.5 and 6.4): a_t enters only through alpha_t, is
// independent of everything observed before t, and Cov(a_t, alpha_t | past)
// = Sigma R', so E[a_t | observed] = Sigma R' u_t with u_t the backward
// information on alpha_t,
//   u = T' u_{t+1} (u_{n+1} = 0),  then for the observed components of time t
//   in reverse order  u <- u - e_i (K' u) + e_i v / F,  u_t = u.
// The standardized residuals with gaps are the standardized prediction errors
// v / sqrt(F), NaN where the entry is missing; without gaps the residuals are
// those of the library (this file is used only when an entry is missing).
//
// The gradient by forward sensitivities: the filter is written once for a
// scalar type; the derivative pass runs it on dual numbers carrying up to
// kDirections tangents at a time, one per parameter (Phi_i(r, c),
// Theta_j(r, c), mu_r, Sigma(i, j) with Sigma(j, i) moving with it), so that
// every derivative is exact (the derivative of the same arithmetic).  The
// cost is about (1 + 2 d) / 3 evaluations per batch of d directions.
//
// Cost per evaluation: the doubling, about 2 log2(60 / -log2 rho) products
// of order rk, and per time step O(k (rk)^2) for the updates and O(r^2 k^3)
// for the prediction (T is a block companion matrix, used as one).  Along a
// stretch of complete time points the covariance settles (geometrically);
// once a prediction repeats the last one to 2^-50 relative, the gains of
// the last time are reused and P is not updated until the next missing
// entry, which leaves O(r k^2) per step (the steady state of the filter,
// Harvey 1989, sec. 3.3.4; the likelihood changes by rounding).
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <algorithm>
#include <vector>

#include "dederir/likelihood.hpp"

namespace dederir {

namespace {

constexpr double kLn2Pi = 1.8378771;  // the library's constant for ln 2 pi
constexpr int kDirections = 8;        // tangents carried by one derivative pass

// Dual number with N tangents: v + sum_l d_l eps_l, eps_l eps_m = 0.
template <int N>
struct Dual {
  double v = 0.0;
  std::array<double, N> d{};
  Dual() = default;
  Dual(double x) : v(x) {}  // NOLINT: constants enter the arithmetic as they are
};
template <int N>
inline Dual<N> operator+(const Dual<N>& a, const Dual<N>& b) {
  Dual<N> c(a.v + b.v);
  for (int l = 0; l < N; ++l) c.d[l] = a.d[l] + b.d[l];
  return c;
}
template <int N>
inline Dual<N> operator-(const Dual<N>& a, const Dual<N>& b) {
  Dual<N> c(a.v - b.v);
  for (int l = 0; l < N; ++l) c.d[l] = a.d[l] - b.d[l];
  return c;
}
template <int N>
inline Dual<N> operator-(const Dual<N>& a) {
  Dual<N> c(-a.v);
  for (int l = 0; l < N; ++l) c.d[l] = -a.d[l];
  return c;
}
template <int N>
inline Dual<N> operator*(const Dual<N>& a, const Dual<N>& b) {
  Dual<N> c(a.v * b.v);
  for (int l = 0; l < N; ++l) c.d[l] = a.d[l] * b.v + a.v * b.d[l];
  return c;
}
template <int N>
inline Dual<N> operator/(const Dual<N>& a, const Dual<N>& b) {
  const double q = a.v / b.v;
  Dual<N> c(q);
  for (int l = 0; l < N; ++l) c.d[l] = (a.d[l] - q * b.d[l]) / b.v;
  return c;
}
template <int N>
inline Dual<N>& operator+=(Dual<N>& a, const Dual<N>& b) { return a = a + b; }
template <int N>
inline Dual<N>& operator-=(Dual<N>& a, const Dual<N>& b) { return a = a - b; }
template <int N>
inline Dual<N> log(const Dual<N>& a) {
  Dual<N> c(std::log(a.v));
  for (int l = 0; l < N; ++l) c.d[l] = a.d[l] / a.v;
  return c;
}
inline double value(double x) { return x; }
inline double max_abs(double x) { return std::fabs(x); }
template <int N>
inline double max_abs(const Dual<N>& x) {
  double m = std::fabs(x.v);
  for (int l = 0; l < N; ++l) m = std::max(m, std::fabs(x.d[l]));
  return m;
}
template <int N>
inline double value(const Dual<N>& x) { return x.v; }
inline double log(double x) { return std::log(x); }

// The system matrices of the state-space form, in scalar type S; blocks are
// k x k column-major, block i of a list at offset i k k.
template <class S>
struct System {
  int k = 0, r = 0, m = 0;   // r = max(p, q + 1) blocks of k: state of order m = r k
  std::vector<S> phi;        // Phi_1..Phi_r (zero beyond p)
  std::vector<S> g;          // G_1..G_r: G_1 = I, G_i = -Theta_{i-1} (zero beyond q)
  std::vector<S> sigma;      // Sigma, both triangles (the lower one of the model)
  std::vector<S> mu;         // mu (zero when the model has none)
  std::vector<S> rsr;        // R Sigma R', m x m
};

// Square matrices of order m in scalar type S, column-major.
template <class S>
void multiply(const std::vector<S>& a, const std::vector<S>& b, std::vector<S>& c, int m, bool b_transposed) {
  // c = a b  (or a b' when b_transposed)
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) {
      S s = 0.0;
      for (int l = 0; l < m; ++l)
        s += a[i + l * m] * (b_transposed ? b[j + l * m] : b[l + j * m]);
      c[i + j * m] = s;
    }
}

template <class S>
System<S> system_of(const Model& model) {
  System<S> sys;
  const int k = model.k(), p = model.p(), q = model.q();
  sys.k = k;
  sys.r = std::max(p, q + 1);
  sys.m = sys.r * k;
  const int kk = k * k, r = sys.r, m = sys.m;
  sys.phi.assign(static_cast<std::size_t>(r) * kk, S(0.0));
  sys.g.assign(static_cast<std::size_t>(r) * kk, S(0.0));
  for (int i = 0; i < p; ++i)
    for (int e = 0; e < kk; ++e) sys.phi[i * kk + e] = model.ar[i].data()[e];
  for (int c = 0; c < k; ++c) sys.g[c + c * k] = 1.0;
  for (int j = 0; j < q; ++j)
    for (int e = 0; e < kk; ++e) sys.g[(j + 1) * kk + e] = -model.ma[j].data()[e];
  sys.sigma.assign(kk, S(0.0));
  for (int c = 0; c < k; ++c)
    for (int rr = c; rr < k; ++rr) sys.sigma[rr + c * k] = sys.sigma[c + rr * k] = model.cov(rr, c);
  sys.mu.assign(k, S(0.0));
  for (int i = 0; i < static_cast<int>(model.mean.size()); ++i) sys.mu[i] = model.mean[i];
  sys.rsr.assign(static_cast<std::size_t>(m) * m, S(0.0));
  return sys;
}

// R Sigma R': block (i, j) = G_i Sigma G_j'.
template <class S>
void form_rsr(System<S>& sys) {
  const int k = sys.k, r = sys.r, m = sys.m, kk = k * k;
  std::vector<S> gs(static_cast<std::size_t>(r) * kk);
  for (int i = 0; i < r; ++i)
    for (int c = 0; c < k; ++c)
      for (int a = 0; a < k; ++a) {
        S s = 0.0;
        for (int l = 0; l < k; ++l) s += sys.g[i * kk + a + l * k] * sys.sigma[l + c * k];
        gs[i * kk + a + c * k] = s;
      }
  for (int j = 0; j < r; ++j)
    for (int i = 0; i < r; ++i)
      for (int b = 0; b < k; ++b)
        for (int a = 0; a < k; ++a) {
          S s = 0.0;
          for (int l = 0; l < k; ++l) s += gs[i * kk + a + l * k] * sys.g[j * kk + b + l * k];
          sys.rsr[(i * k + a) + static_cast<std::size_t>(j * k + b) * m] = s;
        }
}

// a <- T a: block i of T a is Phi_i a^1 + a^{i+1}.
template <class S>
void predict_mean(const System<S>& sys, std::vector<S>& a, std::vector<S>& tmp) {
  const int k = sys.k, r = sys.r, kk = k * k;
  for (int i = 0; i < r; ++i)
    for (int rr = 0; rr < k; ++rr) {
      S s = i + 1 < r ? a[(i + 1) * k + rr] : S(0.0);
      for (int c = 0; c < k; ++c) s += sys.phi[i * kk + rr + c * k] * a[c];
      tmp[i * k + rr] = s;
    }
  a.swap(tmp);
}

// P <- T P T' + R Sigma R', through M = T P (rows of block i: Phi_i P^{1.} +
// P^{i+1,.}) and M T' (columns of block j: M^{.1} Phi_j' + M^{.,j+1}).
template <class S>
void predict_cov(const System<S>& sys, std::vector<S>& pm, std::vector<S>& tmp) {
  const int k = sys.k, r = sys.r, m = sys.m, kk = k * k;
  for (int col = 0; col < m; ++col)
    for (int i = 0; i < r; ++i)
      for (int rr = 0; rr < k; ++rr) {
        S s = i + 1 < r ? pm[(i + 1) * k + rr + static_cast<std::size_t>(col) * m] : S(0.0);
        for (int c = 0; c < k; ++c) s += sys.phi[i * kk + rr + c * k] * pm[c + static_cast<std::size_t>(col) * m];
        tmp[i * k + rr + static_cast<std::size_t>(col) * m] = s;
      }
  for (int j = 0; j < r; ++j)
    for (int b = 0; b < k; ++b)
      for (int row = 0; row < m; ++row) {
        S s = j + 1 < r ? tmp[row + static_cast<std::size_t>((j + 1) * k + b) * m] : S(0.0);
        for (int c = 0; c < k; ++c)
          s += tmp[row + static_cast<std::size_t>(c) * m] * sys.phi[j * kk + b + c * k];
        pm[row + static_cast<std::size_t>(j * k + b) * m] = s + sys.rsr[row + static_cast<std::size_t>(j * k + b) * m];
      }
}

// P0 = sum_i T^i R Sigma R' T'^i by doubling; false when the sum does not
// settle (a model that is not stationary).
template <class S>
bool stationary_cov(const System<S>& sys, std::vector<S>& p0) {
  const int k = sys.k, r = sys.r, m = sys.m, kk = k * k;
  const std::size_t mm = static_cast<std::size_t>(m) * m;
  std::vector<S> a(mm, S(0.0)), ap(mm), apa(mm), a2(mm);
  for (int i = 0; i < r; ++i)
    for (int c = 0; c < k; ++c) {
      for (int rr = 0; rr < k; ++rr) a[(i * k + rr) + static_cast<std::size_t>(c) * m] = sys.phi[i * kk + rr + c * k];
      if (i + 1 < r) a[(i * k + c) + static_cast<std::size_t>((i + 1) * k + c) * m] = 1.0;
    }
  p0 = sys.rsr;
  for (int round = 0; round < 64; ++round) {
    multiply(a, p0, ap, m, false);
    multiply(ap, a, apa, m, true);
    double top = 0.0, step = 0.0;
    for (std::size_t e = 0; e < mm; ++e) {
      p0[e] += apa[e];
      top = std::max(top, std::fabs(value(p0[e])));
      step = std::max(step, std::fabs(value(apa[e])));
    }
    if (!std::isfinite(top) || !std::isfinite(step)) return false;
    if (step <= 0x1p-60 * top) return true;
    multiply(a, a, a2, m, false);
    a.swap(a2);
  }
  return false;
}

// What one run of the filter gives.
template <class S>
struct FilterOut {
  int fault = 0;
  long long observed = 0;
  S sumsq = 0.0, logdet = 0.0;
  std::vector<S> a, pm;  // at the end: mean and covariance of alpha_{n+1} given everything observed
};

// What the smoother needs of each observed component: v, F and P e_i.
struct Step {
  int t, i;
  double v, f;
};

// The filter over the k x n data (NaN: missing).  std_resid (k x n, or
// nullptr) receives v / sqrt(F), NaN where missing; steps and gains (or
// nullptr) what the smoother needs.
template <class S>
FilterOut<S> filter(System<S>& sys, DataView data, double* std_resid, std::vector<Step>* steps,
                    std::vector<double>* gains) {
  FilterOut<S> out;
  const int k = sys.k, m = sys.m, n = data.cols();
  form_rsr(sys);
  if (!stationary_cov(sys, out.pm)) {
    out.fault = 10;
    return out;
  }
  out.a.assign(m, S(0.0));
  std::vector<S> tmp(static_cast<std::size_t>(m) * m), col(m);
  std::vector<S>& a = out.a;
  std::vector<S>& pm = out.pm;
  // Steady state: when every entry of time t is observed and the
  // prediction P_{t+1|t} equals P_{t|t-1} (value and tangents, to 2^-50 of
  // its largest entry), the covariance has settled and the next completely
  // observed times repeat time t's gains: they are taken from cache_col and
  // cache_f and P is left alone until an entry is missing.
  bool steady = false, complete_before = false;
  std::vector<S> p_before, cache_col(static_cast<std::size_t>(k) * m), cache_f(k);
  for (int t = 0; t < n; ++t) {
    bool complete = true;
    for (int i = 0; i < k; ++i) complete = complete && !std::isnan(data(i, t));
    if (!complete) steady = false;
    if (complete && !steady) p_before = pm;
    for (int i = 0; i < k; ++i) {
      const double y = data(i, t);
      if (std::isnan(y)) {
        if (std_resid) std_resid[i + static_cast<std::size_t>(t) * k] = y;
        continue;
      }
      // v = x_{t,i} - a_i, F = P_ii, a += P e_i v / F, P -= P e_i e_i' P / F.
      const S v = (S(y) - sys.mu[i]) - a[i];
      S* pe = steady ? &cache_col[static_cast<std::size_t>(i) * m] : &col[0];
      const S f = steady ? cache_f[i] : pm[i + static_cast<std::size_t>(i) * m];
      if (!(value(f) > 0.0) || !std::isfinite(value(f))) {
        out.fault = 9;
        return out;
      }
      if (!steady) {
        for (int l = 0; l < m; ++l) col[l] = pm[l + static_cast<std::size_t>(i) * m];
        if (complete) {
          std::copy(col.begin(), col.begin() + m, cache_col.begin() + static_cast<std::ptrdiff_t>(i) * m);
          cache_f[i] = f;
        }
      }
      if (steps) {
        steps->push_back({t, i, value(v), value(f)});
        for (int l = 0; l < m; ++l) gains->push_back(value(pe[l]));
      }
      const S vf = v / f;
      out.sumsq += v * vf;
      out.logdet += log(f);
      ++out.observed;
      if (std_resid) std_resid[i + static_cast<std::size_t>(t) * k] = value(v) / std::sqrt(value(f));
      for (int l = 0; l < m; ++l) a[l] += pe[l] * vf;
      if (steady) continue;
      for (int c = 0; c < m; ++c) {
        const S cf = col[c] / f;
        for (int l = 0; l < m; ++l) pm[l + static_cast<std::size_t>(c) * m] -= col[l] * cf;
      }
    }
    predict_mean(sys, a, col);
    col.resize(m);
    if (steady) continue;
    predict_cov(sys, pm, tmp);
    if (complete && complete_before) {
      double top = 0.0, change = 0.0;
      for (std::size_t e = 0; e < pm.size(); ++e) {
        top = std::max(top, max_abs(pm[e]));
        change = std::max(change, max_abs(pm[e] - p_before[e]));
      }
      steady = change <= 0x1p-50 * top;
    }
    complete_before = complete;
  }
  return out;
}

// The gap path's checks of the model, as the eigenvalue-judged evaluation
// makes them: 10 when the AR part is not stationary, 12 when the MA part has
// an eigenvalue of modulus >= 1.
int model_fault(const Model& model) {
  if (!inside_unit_circle(model.ar)) return 10;
  if (!inside_unit_circle(model.ma)) return 12;
  return 0;
}

void require_observed(DataView data) {
  if (observed_count(data) == 0) throw ShapeError(InvalidInput::data, "the data have no observed value");
}

// E[a_t | observed] = Sigma R' u_t (see the head of the file), k x n.
// With errors (k x n, or nullptr) also the smoothing errors
// e = v / F - K' u of the observed entries (zero where missing): the entries
// of V^-1 x_obs, V the covariance of the observed values at scale 1
// (Durbin and Koopman 2012, sec. 4.5.3), so that d sumsq / d x_obs = 2 e.
Matrix smoothed_innovations(const System<double>& sys, const std::vector<Step>& steps,
                            const std::vector<double>& gains, int n, Matrix* errors = nullptr) {
  const int k = sys.k, r = sys.r, m = sys.m, kk = k * k;
  Matrix out(k, n);
  std::vector<double> u(m, 0.0), tu(m), ru(k);
  std::size_t s = steps.size();
  for (int t = n - 1; t >= 0; --t) {
    // u <- T' u: block 1 is sum_i Phi_i' u^i, block i + 1 is u^i (i < r).
    for (int c = 0; c < k; ++c) {
      double x = 0.0;
      for (int i = 0; i < r; ++i)
        for (int rr = 0; rr < k; ++rr) x += sys.phi[i * kk + rr + c * k] * u[i * k + rr];
      tu[c] = x;
    }
    for (int i = 1; i < r; ++i)
      for (int c = 0; c < k; ++c) tu[i * k + c] = u[(i - 1) * k + c];
    u.swap(tu);
    // The observed components of time t in reverse order.
    while (s > 0 && steps[s - 1].t == t) {
      --s;
      const Step& st = steps[s];
      const double* pe = gains.data() + s * static_cast<std::size_t>(m);
      double ku = 0.0;  // K' u = (P e_i)' u / F
      for (int l = 0; l < m; ++l) ku += pe[l] * u[l];
      const double e = st.v / st.f - ku / st.f;
      u[st.i] += e;
      if (errors) (*errors)(st.i, t) = e;
    }
    // a_hat_t = Sigma R' u = Sigma sum_i G_i' u^i.
    for (int c = 0; c < k; ++c) {
      double x = 0.0;
      for (int i = 0; i < r; ++i)
        for (int rr = 0; rr < k; ++rr) x += sys.g[i * kk + rr + c * k] * u[i * k + rr];
      ru[c] = x;
    }
    for (int rr = 0; rr < k; ++rr) {
      double x = 0.0;
      for (int c = 0; c < k; ++c) x += sys.sigma[rr + c * k] * ru[c];
      out(rr, t) = x;
    }
  }
  return out;
}

}  // namespace

long long observed_count(DataView data) noexcept {
  long long n = 0;
  for (double v : data) n += std::isnan(v) ? 0 : 1;
  return n;
}

namespace {

Result evaluate_impl(const Model& model, DataView data, Residuals which) {
  validate(model, data);
  require_observed(data);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Result res;
  res.loglik = res.sumsq = res.logdet = nan;
  res.fault = model_fault(model);
  if (res.fault != 0) return res;
  System<double> sys = system_of<double>(model);
  Matrix std_resid(data.rows(), data.cols());
  std::vector<Step> steps;
  std::vector<double> gains;
  const bool exact = which == Residuals::exact;
  const FilterOut<double> f =
      filter(sys, data, exact ? nullptr : std_resid.data(), exact ? &steps : nullptr, exact ? &gains : nullptr);
  res.fault = f.fault;
  if (f.fault != 0) return res;
  const double nobs = static_cast<double>(f.observed);
  res.sumsq = f.sumsq;
  res.logdet = f.logdet;
  res.loglik = -0.5 * (((std::log(model.scale) + kLn2Pi) * nobs + f.sumsq / model.scale) + f.logdet);
  if (exact) {
    res.residuals = smoothed_innovations(sys, steps, gains, data.cols());
    for (int t = 0; t < data.cols(); ++t)
      for (int i = 0; i < data.rows(); ++i)
        if (std::isnan(data(i, t))) res.residuals(i, t) = nan;
  } else {
    res.residuals = std::move(std_resid);
  }
  return res;
}

GradientResult gradient_impl(const Model& model, const Matrix& data, ScaleMode mode) {
  validate(model, data);
  require_observed(data);
  const int k = model.k(), p = model.p(), q = model.q(), kk = k * k;
  GradientResult out;
  out.fault = model_fault(model);
  if (out.fault != 0) return out;
  using D = Dual<kDirections>;

  // The directions: Phi_i(r, c), Theta_j(r, c), mu_r, Sigma(i, j) for i >= j.
  struct Direction {
    int block, at, row, col;  // block 0 ar, 1 ma, 2 mean, 3 cov; at = index of the matrix
  };
  std::vector<Direction> dirs;
  for (int i = 0; i < p; ++i)
    for (int c = 0; c < k; ++c)
      for (int rr = 0; rr < k; ++rr) dirs.push_back({0, i, rr, c});
  for (int j = 0; j < q; ++j)
    for (int c = 0; c < k; ++c)
      for (int rr = 0; rr < k; ++rr) dirs.push_back({1, j, rr, c});
  for (int rr = 0; rr < k; ++rr) dirs.push_back({2, 0, rr, 0});
  for (int c = 0; c < k; ++c)
    for (int rr = c; rr < k; ++rr) dirs.push_back({3, 0, rr, c});

  std::vector<double> d_sumsq(dirs.size()), d_logdet(dirs.size());
  double sumsq = 0.0, logdet = 0.0;
  long long nobs = 0;
  for (std::size_t first = 0; first < dirs.size(); first += kDirections) {
    System<D> sys = system_of<D>(model);
    for (int l = 0; l < kDirections && first + l < dirs.size(); ++l) {
      const Direction& d = dirs[first + l];
      switch (d.block) {
        case 0: sys.phi[d.at * kk + d.row + d.col * k].d[l] = 1.0; break;
        case 1: sys.g[(d.at + 1) * kk + d.row + d.col * k].d[l] = -1.0; break;
        case 2: sys.mu[d.row].d[l] = 1.0; break;
        default:
          sys.sigma[d.row + d.col * k].d[l] = 1.0;
          sys.sigma[d.col + d.row * k].d[l] = 1.0;
      }
    }
    const FilterOut<D> f = filter(sys, data, nullptr, nullptr, nullptr);
    if (f.fault != 0) {
      out.fault = f.fault;
      return out;
    }
    sumsq = f.sumsq.v;
    logdet = f.logdet.v;
    nobs = f.observed;
    for (int l = 0; l < kDirections && first + l < dirs.size(); ++l) {
      d_sumsq[first + l] = f.sumsq.d[l];
      d_logdet[first + l] = f.logdet.d[l];
    }
  }

  const double n = static_cast<double>(nobs);
  const double scale = mode == ScaleMode::concentrated ? sumsq / n : model.scale;
  out.sumsq = sumsq;
  out.logdet = logdet;
  out.scale = scale;
  out.loglik = -0.5 * (((std::log(scale) + kLn2Pi) * n + sumsq / scale) + logdet);
  // d loglik = -0.5 (d sumsq / scale + d logdet) at the scale used: with the
  // scale concentrated, d loglik / d scale = 0 there (the envelope theorem).
  ModelGradient& g = out.d_loglik;
  g.ar.assign(p, Matrix(k, k));
  g.ma.assign(q, Matrix(k, k));
  g.mean.assign(k, 0.0);
  g.cov = Matrix(k, k);
  for (std::size_t e = 0; e < dirs.size(); ++e) {
    const double x = -0.5 * (d_sumsq[e] / scale + d_logdet[e]);
    const Direction& d = dirs[e];
    switch (d.block) {
      case 0: g.ar[d.at](d.row, d.col) = x; break;
      case 1: g.ma[d.at](d.row, d.col) = x; break;
      case 2: g.mean[d.row] = x; break;
      default: g.cov(d.row, d.col) = x;
    }
  }
  g.scale = mode == ScaleMode::concentrated ? 0.0 : -0.5 * (n / scale - sumsq / (scale * scale));
  // d loglik / d w_obs = -0.5 (2 V^-1 x_obs) / scale; zero where missing.
  {
    System<double> sys = system_of<double>(model);
    std::vector<Step> steps;
    std::vector<double> gains;
    filter(sys, data, nullptr, &steps, &gains);
    g.data = Matrix(k, data.cols());
    smoothed_innovations(sys, steps, gains, data.cols(), &g.data);
    double* dx = g.data.data();
    for (std::size_t e = 0; e < g.data.values().size(); ++e) dx[e] = -dx[e] / scale;
  }
  return out;
}

ObservedForecast forecast_impl(const Model& model, const Matrix& data, int horizon) {
  validate(model, data);
  require_observed(data);
  if (horizon < 1) throw ShapeError("the horizon must be at least 1");
  const int k = model.k();
  ObservedForecast out;
  out.fault = model_fault(model);
  if (out.fault != 0) return out;
  System<double> sys = system_of<double>(model);
  FilterOut<double> f = filter(sys, data, nullptr, nullptr, nullptr);
  out.fault = f.fault;
  if (f.fault != 0) return out;
  // The filter ends with alpha_{n+1} given everything observed; each further
  // step is one more prediction.
  const int m = sys.m;
  std::vector<double> tmp(static_cast<std::size_t>(m) * m), col(m);
  out.mean = Matrix(k, horizon);
  for (int h = 0; h < horizon; ++h) {
    if (h > 0) {
      predict_mean(sys, f.a, col);
      col.resize(m);
      predict_cov(sys, f.pm, tmp);
    }
    Matrix mse(k, k);
    for (int c = 0; c < k; ++c) {
      out.mean(c, h) = f.a[c] + (model.mean.empty() ? 0.0 : model.mean[c]);
      for (int rr = 0; rr < k; ++rr) mse(rr, c) = model.scale * f.pm[rr + static_cast<std::size_t>(c) * m];
    }
    out.mse.push_back(std::move(mse));
  }
  return out;
}

}  // namespace

// The public entries: an allocation failure is the library's fault -1 (the
// call did not complete), never an exception.
Result evaluate_observed(const Model& model, DataView data, Residuals which) {
  try {
    return evaluate_impl(model, data, which);
  } catch (const std::bad_alloc&) {
    Result r;
    r.fault = -1;
    r.loglik = r.sumsq = r.logdet = std::numeric_limits<double>::quiet_NaN();
    return r;
  }
}

GradientResult gradient_observed(const Model& model, const Matrix& data, ScaleMode mode) {
  try {
    return gradient_impl(model, data, mode);
  } catch (const std::bad_alloc&) {
    GradientResult r;
    r.fault = -1;
    return r;
  }
}

ObservedForecast forecast_observed(const Model& model, const Matrix& data, int horizon) {
  try {
    return forecast_impl(model, data, horizon);
  } catch (const std::bad_alloc&) {
    ObservedForecast r;
    r.fault = -1;
    return r;
  }
}

}  // namespace dederir
