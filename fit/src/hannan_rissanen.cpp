// hannan_rissanen: starting values of the fit by the Hannan-Rissanen method.
//
// The method runs on the series standardized to root mean square one,
// z_{r,t} = (w_{r,t} - center_r) / u_r with u_r = unit_r sqrt(scale0) and
// center_r the sample mean (zero without a mean term, the value of a held
// mean; with regressors their least squares' intercept), and its results are
// mapped back: Phi(r,c) = Phi_z(r,c) u_r / u_c (Theta likewise), mu = center
// and cov(i,j) = Sigma_z(i,j) unit_i unit_j (Sigma = scale0 cov).  So the start does not
// depend on the units of any series: the small ridge of the least squares
// is relative to the mean of the regressors' squares, which in the data's
// own units would swamp a series much smaller than the others, while
// regressors that are mere rounding noise (the innovations of constant
// data) stay small next to it and get coefficients near zero.
//
//   1. A long autoregression of order m, fitted by least squares, gives
//      estimated innovations e_t = w_t - sum_i A_i w_{t-i} (t > m; 0 before).
//   2. Least squares of w_t on w_{t-1..t-p} and e_{t-1..t-q}, equation by
//      equation with only the free coefficients as regressors (the terms of
//      the held ones, at their values, on the left), gives Phi_i and B_j;
//      since the model has -Theta_j a_{t-j}, Theta_j = -B_j.
//   3. Sigma_z is the mean outer product of the residuals of step 2, with
//      its diagonal kept at least 1e-6 so that constant data still give a
//      positive definite start.  The floor is relative to each series' mean
//      square: an absolute one would dominate the variances of small-valued
//      data.
// For q = 0 step 1 is skipped and step 2 is the least-squares autoregression.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "dense.hpp"
#include "layout.hpp"
#include "start.hpp"

namespace dederir {
namespace fit {

int long_ar_order(int k, int n, int p, int q) {
  if (q == 0) return 0;
  // Grows like (log n)^1.5 (21 for n = 2000), at least p + q, and small
  // enough that the regression has four observations per coefficient.
  int m = static_cast<int>(std::pow(std::log(static_cast<double>(n)), 1.5));
  m = std::max(m, p + q);
  m = std::min(m, std::max(1, n / (4 * k)));
  return std::max(m, 1);
}

Coefs hannan_rissanen(const Layout& lay, const double* data, const std::function<void()>& tick,
                      const StartRecipe& recipe) {
  const int k = lay.k, n = lay.n, p = lay.p, q = lay.q;
  std::vector<double> u(k), z(static_cast<std::size_t>(k) * n);
  for (int r = 0; r < k; ++r) u[r] = lay.unit[r] * std::sqrt(lay.scale0);
  for (std::size_t i = 0; i < z.size(); ++i) z[i] = (data[i] - lay.center[i % k]) / u[i % k];
  ConstColMajor w{z.data(), k};
  const int m = q == 0 ? 0 : recipe.long_ar > 0 ? std::min(recipe.long_ar, std::max(1, n / (4 * k)))
                                               : long_ar_order(k, n, p, q);

  // Step 1: e_t, t = m+1..n, from the long autoregression (zero for t <= m).
  std::vector<double> e(static_cast<std::size_t>(k) * n, 0.0);
  ColMajor ev{e.data(), k};
  if (m > 0 && n - m >= 1) {
    const int big_n = n - m;
    std::vector<double> x(static_cast<std::size_t>(big_n) * k * m);
    ColMajor xv{x.data(), big_n};
    for (int i = 1; i <= m; ++i)
      for (int c = 1; c <= k; ++c)
        for (int t = m + 1; t <= n; ++t) xv(t - m, (i - 1) * k + c) = w(c, t - i);
    std::vector<double> y(big_n);
    for (int r = 1; r <= k; ++r) {
      for (int t = m + 1; t <= n; ++t) y[t - m - 1] = w(r, t);
      const std::vector<double> a = least_squares(big_n, k * m, x, y.data());
      if (tick) tick();
      // e_{r,t} = w_{r,t} - sum_{(i,c)} A_i(r,c) w_{c,t-i}
      for (int t = m + 1; t <= n; ++t) {
        double s = 0.0;
        for (int j = 1; j <= k * m; ++j) s += xv(t - m, j) * a[j - 1];
        ev(r, t) = w(r, t) - s;
      }
    }
  }

  // Step 2: rows t0..n of the regression on lagged w and lagged e, in the
  // standardized units: z_t = sum_i Phi_z,i z_{t-i} + sum_j B_j e_{t-j} + resid_t.
  const int n_reg_max = k * (p + q);
  int t0 = std::max(p, m + q) + 1;
  if (n - t0 + 1 < 2 * n_reg_max + 1) t0 = std::max(p, q) + 1;  // short series
  std::vector<double> phi_z(static_cast<std::size_t>(k) * k * p, 0.0), b_z(static_cast<std::size_t>(k) * k * q, 0.0);
  // Entries held at a value (Options::fixed; the masks' zeros alike) enter
  // at that value, in the standardized units: Phi_z(r,c) = Phi(r,c) u_c / u_r,
  // B_z(r,c) = -Theta(r,c) u_c / u_r.  Their terms are moved to the left of
  // the regression, so the free coefficients are the least squares given them.
  std::vector<std::size_t> held_ar, held_ma;
  for (const Param& prm : lay.entries) {
    if (prm.free || (prm.block != Block::ar && prm.block != Block::ma)) continue;
    const double to_z = u[prm.col - 1] / u[prm.row - 1];
    if (prm.block == Block::ar) {
      phi_z[prm.at] = prm.value * to_z;
      if (prm.value != 0.0) held_ar.push_back(prm.at);
    } else {
      b_z[prm.at] = -prm.value * to_z;
      if (prm.value != 0.0) held_ma.push_back(prm.at);
    }
  }
  std::vector<double> resid;
  int big_n = 0;
  auto regress = [&](int first) {
    big_n = std::max(n - first + 1, 0);
    resid.assign(static_cast<std::size_t>(k) * big_n, 0.0);
    ColMajor rv{resid.data(), k};
    if (big_n < 1) return;
    std::vector<double> x, y(big_n);
    for (int r = 1; r <= k; ++r) {
      // Regressors of equation r: the free entries of row r of ar, then of ma.
      std::vector<std::size_t> cols_ar, cols_ma;
      for (int col = 1; col <= k * p; ++col)
        if (lay.ar_free[(r - 1) + static_cast<std::size_t>(col - 1) * k]) cols_ar.push_back(col);
      for (int col = 1; col <= k * q; ++col)
        if (lay.ma_free[(r - 1) + static_cast<std::size_t>(col - 1) * k]) cols_ma.push_back(col);
      const int n_reg = static_cast<int>(cols_ar.size() + cols_ma.size());
      x.assign(static_cast<std::size_t>(big_n) * n_reg, 0.0);
      ColMajor xv{x.data(), big_n};
      int j = 0;
      for (std::size_t col : cols_ar) {
        const int lag = static_cast<int>(col - 1) / k + 1, s = static_cast<int>(col - 1) % k + 1;
        ++j;
        for (int t = first; t <= n; ++t) xv(t - first + 1, j) = w(s, t - lag);
      }
      for (std::size_t col : cols_ma) {
        const int lag = static_cast<int>(col - 1) / k + 1, s = static_cast<int>(col - 1) % k + 1;
        ++j;
        for (int t = first; t <= n; ++t) xv(t - first + 1, j) = t - lag >= 1 ? ev(s, t - lag) : 0.0;
      }
      // y_t = z_{r,t} - (the held terms of equation r)
      for (int t = first; t <= n; ++t) {
        double s = w(r, t);
        for (std::size_t at : held_ar) {
          if (static_cast<int>(at % k) != r - 1) continue;
          const int lag = static_cast<int>(at / (static_cast<std::size_t>(k) * k)) + 1;
          s -= phi_z[at] * w(static_cast<int>(at / k) % k + 1, t - lag);
        }
        for (std::size_t at : held_ma) {
          if (static_cast<int>(at % k) != r - 1) continue;
          const int lag = static_cast<int>(at / (static_cast<std::size_t>(k) * k)) + 1;
          if (t - lag >= 1) s -= b_z[at] * ev(static_cast<int>(at / k) % k + 1, t - lag);
        }
        y[t - first] = s;
      }
      const std::vector<double> beta = least_squares(big_n, n_reg, x, y.data());
      if (tick) tick();
      j = 0;
      for (std::size_t col : cols_ar) phi_z[(r - 1) + (col - 1) * k] = beta[j++];
      for (std::size_t col : cols_ma) b_z[(r - 1) + (col - 1) * k] = beta[j++];
      // residuals of equation r
      for (int t = first; t <= n; ++t) {
        double s = 0.0;
        for (int l = 1; l <= n_reg; ++l) s += xv(t - first + 1, l) * beta[l - 1];
        rv(r, t - first + 1) = y[t - first] - s;
      }
    }
  };
  regress(t0);

  // Step 2': conditional least squares by repeated regression (Spliid 1983):
  // the innovations recomputed from the current estimates,
  //   e_t = z_t - sum_i Phi_z,i z_{t-i} - sum_j B_j e_{t-j}   (t > p; e_t = 0 for t <= p),
  // and the regression of step 2 repeated on them, until the estimates stop
  // moving.  Its fixed point nearly minimizes the conditional sum of squares;
  // it stops early, keeping the last estimates, when the recursion explodes
  // (a non-invertible B).
  if (q > 0 && recipe.iterations > 0) {
    std::vector<double> e_new(e.size());
    ColMajor env{e_new.data(), k};
    ConstColMajor phv{phi_z.data(), k}, bv{b_z.data(), k};
    for (int it = 0; it < recipe.iterations; ++it) {
      bool finite = true;
      for (int t = 1; t <= n && finite; ++t)
        for (int r = 1; r <= k; ++r) {
          if (t <= p) {
            env(r, t) = 0.0;
            continue;
          }
          double s = w(r, t);
          for (int i = 1; i <= p; ++i)
            for (int c = 1; c <= k; ++c) s -= phv(r, (i - 1) * k + c) * w(c, t - i);
          for (int j = 1; j <= q && t - j >= 1; ++j)
            for (int c = 1; c <= k; ++c) s -= bv(r, (j - 1) * k + c) * env(c, t - j);
          env(r, t) = s;
          if (!(std::fabs(s) < 1e6)) finite = false;
        }
      if (!finite) break;
      const std::vector<double> phi_old = phi_z, b_old = b_z;
      e = e_new;
      regress(std::max(p, q) + 1);
      double moved = 0.0;
      for (std::size_t i = 0; i < phi_z.size(); ++i) moved = std::max(moved, std::fabs(phi_z[i] - phi_old[i]));
      for (std::size_t i = 0; i < b_z.size(); ++i) moved = std::max(moved, std::fabs(b_z[i] - b_old[i]));
      if (moved < 1e-8) break;
    }
  }

  // Back from the standardized series: Phi(r,s) = Phi_z(r,s) u_r / u_s, and
  // since the model has -Theta_j a_{t-j}, Theta_j = -B_j.
  Coefs c = lay.zeros();
  for (std::size_t i = 0; i < phi_z.size(); ++i) c.ar[i] = phi_z[i] * u[i % k] / u[(i / k) % k];
  for (std::size_t i = 0; i < b_z.size(); ++i) c.ma[i] = -b_z[i] * u[i % k] / u[(i / k) % k];
  for (const Param& prm : lay.entries)  // the held entries exactly at their values
    if (!prm.free && (prm.block == Block::ar || prm.block == Block::ma)) lay.set(c, prm, prm.value);

  // Step 3: Sigma_z = (1/N) sum_t a_t a_t' with a floor on its diagonal,
  // then cov = Sigma_z(i,j) unit_i unit_j.
  ColMajor rv{resid.data(), k};
  ColMajor sv{c.cov.data(), k};
  for (int j = 1; j <= k; ++j)
    for (int i = j; i <= k; ++i) {
      double s = 0.0;
      for (int t = 1; t <= big_n; ++t) s += rv(i, t) * rv(j, t);
      s = big_n > 0 ? s / big_n : 0.0;
      if (i == j && !(s >= 1e-6)) s = 1e-6;
      s *= lay.unit[i - 1] * lay.unit[j - 1];
      sv(i, j) = s;
      sv(j, i) = s;
    }
  return c;
}

std::vector<double> hannan_rissanen_covariance(const double* data, int k, int n, int p, int q, bool mean) {
  if (k < 1) throw std::invalid_argument("k must be at least 1");
  if (n < 1) throw std::invalid_argument("n must be at least 1");
  if (data == nullptr) throw std::invalid_argument("no data");
  if (p < 0 || q < 0) throw std::invalid_argument("the orders must not be negative");
  for (std::size_t i = 0; i < static_cast<std::size_t>(k) * n; ++i)
    if (!std::isfinite(data[i])) throw std::invalid_argument("the data hold a value that is not a finite number");
  const Layout lay = make_layout(data, k, n, p, q, mean, {}, {});
  // The start's cov is Sigma / scale0 (see make_layout).
  Coefs c = hannan_rissanen(lay, data);
  for (double& v : c.cov) v *= lay.scale0;
  return c.cov;
}

}  // namespace fit
}  // namespace dederir
