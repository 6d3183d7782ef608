// Brute-force reference for the exact Gaussian likelihood of a stationary
// vector ARMA model, written independently of the library (nothing here
// includes or calls it).
//
//   w_t - Phi_1 w_{t-1} - ... - Phi_p w_{t-p} = a_t - Theta_1 a_{t-1} - ... - Theta_q a_{t-q}
//
// The process is written in its moving-average form w_t = sum_m Lambda_m a_{t-m},
//   Lambda_0 = I,  Lambda_m = sum_{h=1..min(m,p)} Phi_h Lambda_{m-h} - Theta_m,
// from which Gamma(s) = Cov(w_t, w_{t+s}) = sum_i Lambda_i Sigma Lambda_{i+s}'.
// The full nk x nk covariance of the stacked observations is then factored by
// a plain dense Cholesky in long double.  The sums are taken far enough that
// the neglected terms are below long double rounding for the models that
// random_model() accepts.
//
// All matrices are column-major, 1-based accessors over std::vector.
#ifndef DEDERIR_TESTS_SUPPORT_REFERENCE_MODEL_HPP
#define DEDERIR_TESTS_SUPPORT_REFERENCE_MODEL_HPP

#include <cmath>
#include <cstdint>
#include <vector>

namespace ref {

using LD = long double;

// A model in the layout of the export: ar = [Phi_1 .. Phi_p] (k x kp),
// ma = [Theta_1 .. Theta_q] (k x kq), cov = Sigma (k x k, both triangles).
struct VarmaModel {
  int k = 1, p = 0, q = 0;
  std::vector<double> ar, ma, cov;

  double phi(int h, int r, int c) const { return ar[(r - 1) + ((h - 1) * k + c - 1) * k]; }
  double theta(int j, int r, int c) const { return ma[(r - 1) + ((j - 1) * k + c - 1) * k]; }
  double sigma(int r, int c) const { return cov[(r - 1) + (c - 1) * k]; }
};

// splitmix64: a fixed, portable stream, so the table of cases is the same on
// every platform and standard library.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform on [-1, 1).
  double sym() { return static_cast<double>(next() >> 11) * 0x1.0p-52 - 1.0; }
};

// Sequence of k x k blocks M_0, M_1, ... in long double.
struct Blocks {
  int k;
  std::vector<LD> v;
  Blocks(int k_, int count) : k(k_), v(static_cast<std::size_t>(k_) * k_ * count, 0.0L) {}
  LD& operator()(int m, int r, int c) { return v[(r - 1) + (c - 1) * k + std::size_t(m) * k * k]; }
  LD operator()(int m, int r, int c) const {
    return v[(r - 1) + (c - 1) * k + std::size_t(m) * k * k];
  }
  LD max_abs(int m) const {
    LD x = 0.0L;
    for (int c = 1; c <= k; ++c)
      for (int r = 1; r <= k; ++r) {
        const LD y = std::fabs((*this)(m, r, c));
        if (std::isnan(y) || y > x) x = y;  // a NaN entry makes the maximum NaN
      }
    return x;
  }
};

// Lambda_0..Lambda_{count-1}: weights of w_t in current and past innovations.
inline Blocks ma_representation(const VarmaModel& md, int count) {
  const int k = md.k;
  Blocks lam(k, count);
  for (int r = 1; r <= k; ++r) lam(0, r, r) = 1.0L;
  for (int m = 1; m < count; ++m)
    for (int c = 1; c <= k; ++c)
      for (int r = 1; r <= k; ++r) {
        LD s = m <= md.q ? -static_cast<LD>(md.theta(m, r, c)) : 0.0L;
        for (int h = 1; h <= md.p && h <= m; ++h)
          for (int l = 1; l <= k; ++l) s += md.phi(h, r, l) * lam(m - h, l, c);
        lam(m, r, c) = s;
      }
  return lam;
}

// Psi_0..Psi_{count-1}: power-series coefficients of (I - Theta_1 z - ...)^-1,
// Psi_m = sum_{j=1..min(m,q)} Theta_j Psi_{m-j}.
inline Blocks inverse_ma_weights(const VarmaModel& md, int count) {
  const int k = md.k;
  Blocks psi(k, count);
  for (int r = 1; r <= k; ++r) psi(0, r, r) = 1.0L;
  for (int m = 1; m < count; ++m)
    for (int c = 1; c <= k; ++c)
      for (int r = 1; r <= k; ++r) {
        LD s = 0.0L;
        for (int j = 1; j <= md.q && j <= m; ++j)
          for (int l = 1; l <= k; ++l) s += md.theta(j, r, l) * psi(m - j, l, c);
        psi(m, r, c) = s;
      }
  return psi;
}

// Number of moving-average terms kept in every covariance sum.
constexpr int kTerms = 1200;

// Gamma(0..maxlag), Gamma(s)(m, l) = Cov(w_{t,m}, w_{t+s,l}), from kTerms
// weights Lambda.
inline Blocks autocovariances(const VarmaModel& md, const Blocks& lam, int maxlag) {
  const int k = md.k;
  // ls(i) = Lambda_i Sigma
  Blocks ls(k, kTerms);
  for (int i = 0; i < kTerms; ++i)
    for (int c = 1; c <= k; ++c)
      for (int r = 1; r <= k; ++r) {
        LD s = 0.0L;
        for (int l = 1; l <= k; ++l) s += lam(i, r, l) * md.sigma(l, c);
        ls(i, r, c) = s;
      }
  Blocks g(k, maxlag + 1);
  for (int s = 0; s <= maxlag; ++s)
    for (int c = 1; c <= k; ++c)
      for (int r = 1; r <= k; ++r) {
        LD x = 0.0L;
        for (int i = 0; i + s < kTerms; ++i)
          for (int l = 1; l <= k; ++l) x += ls(i, r, l) * lam(i + s, c, l);
        g(s, r, c) = x;
      }
  return g;
}

// Draws Sigma = A A' + 0.3 I and coefficients with entries in [-c, c]; c is
// shrunk until the model is clearly stationary and invertible: the weights
// Lambda_m and Psi_m have decayed below 1e-24 by lag kTerms - 100, and every
// Psi_L with L > q stays below 0.9 of ||Psi_1|| + ... + ||Psi_q|| (entry sums),
// well clear of the library's divergence test.
inline VarmaModel random_model(int k, int p, int q, std::uint64_t seed) {
  Rng rng{seed};
  VarmaModel md;
  md.k = k;
  md.p = p;
  md.q = q;
  std::vector<double> a(std::size_t(k) * k);
  for (double& x : a) x = rng.sym();
  md.cov.assign(std::size_t(k) * k, 0.0);
  for (int c = 0; c < k; ++c)
    for (int r = 0; r < k; ++r) {
      double s = r == c ? 0.3 : 0.0;
      for (int l = 0; l < k; ++l) s += a[r + l * k] * a[c + l * k];
      md.cov[r + c * k] = s;
    }
  std::vector<double> ar_raw(std::size_t(k) * k * p), ma_raw(std::size_t(k) * k * q);
  for (double& x : ar_raw) x = rng.sym();
  for (double& x : ma_raw) x = rng.sym();

  auto decayed = [](const Blocks& b) {
    LD peak = 0.0L;
    for (int m = 0; m < kTerms; ++m) {
      const LD x = b.max_abs(m);
      if (!std::isfinite(x)) return false;
      peak = std::fmax(peak, x);
    }
    for (int m = kTerms - 100; m < kTerms; ++m)
      if (b.max_abs(m) > 1e-24L * peak) return false;
    return true;
  };
  auto entry_sum = [k](const Blocks& b, int m) {
    LD s = 0.0L;
    for (int c = 1; c <= k; ++c)
      for (int r = 1; r <= k; ++r) s += std::fabs(b(m, r, c));
    return s;
  };

  // The decay of Lambda_m is set by the autoregressive part alone.
  for (double c = 1.2 / k;; c *= 0.85) {
    md.ar = ar_raw;
    for (double& x : md.ar) x *= c;
    VarmaModel ar_part = md;
    ar_part.q = 0;
    if (p == 0 || decayed(ma_representation(ar_part, kTerms))) break;
  }
  for (double c = 1.2 / k;; c *= 0.85) {
    md.ma = ma_raw;
    for (double& x : md.ma) x *= c;
    if (q == 0) break;
    const Blocks psi = inverse_ma_weights(md, kTerms);
    if (!decayed(psi)) continue;
    LD a_ref = 0.0L;
    for (int m = 1; m <= q; ++m) a_ref += entry_sum(psi, m);
    bool ok = true;
    for (int m = q + 1; m < kTerms && ok; ++m) ok = entry_sum(psi, m) <= 0.9L * a_ref;
    if (ok) break;
  }
  return md;
}

// In-place lower Cholesky factor of a symmetric positive definite matrix
// (order m, both triangles given); returns false when a pivot is not positive.
inline bool cholesky(std::vector<LD>& a, int m) {
  for (int j = 0; j < m; ++j) {
    LD d = a[j + std::size_t(j) * m];
    for (int l = 0; l < j; ++l) d -= a[j + std::size_t(l) * m] * a[j + std::size_t(l) * m];
    if (!(d > 0.0L)) return false;
    const LD piv = std::sqrt(d);
    a[j + std::size_t(j) * m] = piv;
    for (int i = j + 1; i < m; ++i) {
      LD s = a[i + std::size_t(j) * m];
      for (int l = 0; l < j; ++l) s -= a[i + std::size_t(l) * m] * a[j + std::size_t(l) * m];
      a[i + std::size_t(j) * m] = s / piv;
    }
    for (int i = 0; i < j; ++i) a[i + std::size_t(j) * m] = 0.0L;
  }
  return true;
}

// The quantities the library computes, from the full covariance.
struct Exact {
  bool ok = false;          // the nk x nk covariance is positive definite
  LD sumsq = 0.0L;          // w' Gamma^-1 w
  LD logdet = 0.0L;         // ln det Gamma
  std::vector<LD> resid;    // E[a_t | w_1..w_n], k x n
  std::vector<LD> std_cond; // L^-1 e_t, the standardized conditional residuals
};

// The library's log-likelihood for covariance scale * Gamma, with its
// constant 1.8378771 for ln 2 pi.
inline LD gaussian_loglik(const Exact& e, int k, int n, LD scale) {
  return -0.5L * ((std::log(scale) + 1.8378771L) * (LD(n) * k) + e.sumsq / scale + e.logdet);
}

// Reference values for the first n columns of w, given Lambda and
// Gamma(0..n-1).
inline Exact brute_force(const VarmaModel& md, const Blocks& lam, const Blocks& gam,
                         const std::vector<double>& w, int n) {
  const int k = md.k, nk = n * k;
  Exact out;
  // Stacked covariance: block (t, u) = Cov(w_t, w_u) = Gamma(u - t) for
  // u >= t and Gamma(t - u)' for u < t.
  std::vector<LD> big(std::size_t(nk) * nk);
  for (int t = 0; t < n; ++t)
    for (int u = 0; u < n; ++u)
      for (int a = 1; a <= k; ++a)
        for (int b = 1; b <= k; ++b)
          big[(t * k + a - 1) + std::size_t(u * k + b - 1) * nk] =
              u >= t ? gam(u - t, a, b) : gam(t - u, b, a);
  if (!cholesky(big, nk)) return out;
  // x = Gamma^-1 w through y = C^-1 w, then C' x = y.
  std::vector<LD> x(w.begin(), w.begin() + nk);
  for (int i = 0; i < nk; ++i) {
    LD s = x[i];
    for (int l = 0; l < i; ++l) s -= big[i + std::size_t(l) * nk] * x[l];
    x[i] = s / big[i + std::size_t(i) * nk];
  }
  for (int i = 0; i < nk; ++i) {
    out.sumsq += x[i] * x[i];
    out.logdet += 2.0L * std::log(big[i + std::size_t(i) * nk]);
  }
  for (int i = nk - 1; i >= 0; --i) {
    LD s = x[i];
    for (int l = i + 1; l < nk; ++l) s -= big[l + std::size_t(i) * nk] * x[l];
    x[i] = s / big[i + std::size_t(i) * nk];
  }
  // E[a_t | w] = sum_{u >= t} Cov(a_t, w_u) (Gamma^-1 w)_u, Cov(a_t, w_u) =
  // Sigma Lambda_{u-t}'.
  out.resid.assign(std::size_t(nk), 0.0L);
  for (int t = 0; t < n; ++t)
    for (int u = t; u < n; ++u)
      for (int r = 1; r <= k; ++r) {
        LD s = 0.0L;
        for (int c = 1; c <= k; ++c) {
          LD sl = 0.0L;  // (Sigma Lambda_{u-t}')(r, c)
          for (int l = 1; l <= k; ++l) sl += md.sigma(r, l) * lam(u - t, c, l);
          s += sl * x[u * k + c - 1];
        }
        out.resid[t * k + r - 1] += s;
      }
  // Conditional residuals with pre-sample values zero,
  //   e_t = w_t - sum_i Phi_i w_{t-i} + sum_j Theta_j e_{t-j},
  // then standardized by the Cholesky factor of Sigma.
  std::vector<LD> e(static_cast<std::size_t>(nk));
  for (int t = 0; t < n; ++t)
    for (int r = 1; r <= k; ++r) {
      LD s = w[t * k + r - 1];
      for (int i = 1; i <= md.p && i <= t; ++i)
        for (int c = 1; c <= k; ++c) s -= md.phi(i, r, c) * LD(w[(t - i) * k + c - 1]);
      for (int j = 1; j <= md.q && j <= t; ++j)
        for (int c = 1; c <= k; ++c) s += md.theta(j, r, c) * e[(t - j) * k + c - 1];
      e[t * k + r - 1] = s;
    }
  std::vector<LD> ls(md.cov.begin(), md.cov.end());
  cholesky(ls, k);
  out.std_cond = e;
  for (int t = 0; t < n; ++t)
    for (int r = 0; r < k; ++r) {
      LD s = out.std_cond[t * k + r];
      for (int l = 0; l < r; ++l) s -= ls[r + std::size_t(l) * k] * out.std_cond[t * k + l];
      out.std_cond[t * k + r] = s / ls[r + std::size_t(r) * k];
    }
  out.ok = true;
  return out;
}

// Missing values: observed[t * k + a] false marks entry a of time t (0-based)
// as missing.  The observed values have the full covariance restricted to
// their rows and columns; sumsq and logdet are those of that covariance, and
// resid holds E[a_t | observed values] (zero where missing: the caller
// decides what to show there).  std_cond is left empty.
struct Observed {
  Exact exact;
  long count = 0;            // number of observed values
  std::vector<LD> fmean;     // forecasts E[w_{n+h} | observed], k x horizon
  std::vector<LD> fmse;      // their mean squared errors, horizon blocks k x k
};

inline Observed brute_force_observed(const VarmaModel& md, const Blocks& lam, const Blocks& gam,
                                     const std::vector<double>& w, int n, const std::vector<bool>& observed,
                                     int horizon = 0) {
  const int k = md.k;
  Observed out;
  std::vector<int> at;  // stacked indices t * k + a of the observed values
  for (int i = 0; i < n * k; ++i)
    if (observed[i]) at.push_back(i);
  const int m = static_cast<int>(at.size());
  out.count = m;
  // Cov(w_{t,a}, w_{u,b}) = Gamma(u - t)(a, b) for u >= t, Gamma(t - u)(b, a) else.
  auto cov = [&](int i, int j) {
    const int t = i / k, a = i % k + 1, u = j / k, b = j % k + 1;
    return u >= t ? gam(u - t, a, b) : gam(t - u, b, a);
  };
  std::vector<LD> big(std::size_t(m) * m);
  for (int c = 0; c < m; ++c)
    for (int r = 0; r < m; ++r) big[r + std::size_t(c) * m] = cov(at[r], at[c]);
  if (!cholesky(big, m)) return out;
  auto lower_solve = [&](std::vector<LD>& x) {
    for (int i = 0; i < m; ++i) {
      LD s = x[i];
      for (int l = 0; l < i; ++l) s -= big[i + std::size_t(l) * m] * x[l];
      x[i] = s / big[i + std::size_t(i) * m];
    }
  };
  std::vector<LD> x(m);
  for (int i = 0; i < m; ++i) x[i] = w[at[i]];
  lower_solve(x);
  for (int i = 0; i < m; ++i) {
    out.exact.sumsq += x[i] * x[i];
    out.exact.logdet += 2.0L * std::log(big[i + std::size_t(i) * m]);
  }
  // Forecasts: E[w_f | obs] = C Gamma_obs^-1 w_obs = (L^-1 C')' (L^-1 w_obs),
  // MSE = Gamma(0) - (L^-1 C')' (L^-1 C'), C = Cov(w_f, w_obs).
  for (int h = 1; h <= horizon; ++h) {
    std::vector<std::vector<LD>> y(k, std::vector<LD>(m));
    for (int a = 0; a < k; ++a) {
      for (int i = 0; i < m; ++i) y[a][i] = cov((n + h - 1) * k + a, at[i]);
      lower_solve(y[a]);
      LD s = 0.0L;
      for (int i = 0; i < m; ++i) s += y[a][i] * x[i];
      out.fmean.push_back(s);
    }
    for (int b = 0; b < k; ++b)
      for (int a = 0; a < k; ++a) {
        LD s = gam(0, a + 1, b + 1);
        for (int i = 0; i < m; ++i) s -= y[a][i] * y[b][i];
        out.fmse.push_back(s);
      }
  }
  // z = Gamma_obs^-1 w_obs scattered to all n k places (zero where missing).
  for (int i = m - 1; i >= 0; --i) {
    LD s = x[i];
    for (int l = i + 1; l < m; ++l) s -= big[l + std::size_t(i) * m] * x[l];
    x[i] = s / big[i + std::size_t(i) * m];
  }
  std::vector<LD> z(std::size_t(n) * k, 0.0L);
  for (int i = 0; i < m; ++i) z[at[i]] = x[i];
  // E[a_t | obs] = sum_{u >= t} Sigma Lambda_{u-t}' z_u.
  out.exact.resid.assign(std::size_t(n) * k, 0.0L);
  for (int t = 0; t < n; ++t)
    for (int u = t; u < n; ++u)
      for (int r = 1; r <= k; ++r) {
        LD s = 0.0L;
        for (int c = 1; c <= k; ++c) {
          LD sl = 0.0L;
          for (int l = 1; l <= k; ++l) sl += md.sigma(r, l) * lam(u - t, c, l);
          s += sl * z[u * k + c - 1];
        }
        out.exact.resid[t * k + r - 1] += s;
      }
  out.exact.ok = true;
  return out;
}

}  // namespace ref

#endif
