// standard_errors: standard errors of the estimates from the observed
// information, the negative Hessian of the exact log-likelihood in the
// reported coordinates (free Phi and Theta entries, (Sigma / scale)(i,j) for
// i >= j, of order one in any units of the data),
// differentiated numerically by central differences:
//   H(i,i) = (f(x + h_i e_i) - 2 f(x) + f(x - h_i e_i)) / h_i^2
//   H(i,j) = (f(++) - f(+-) - f(-+) + f(--)) / (4 h_i h_j)
// with h_i = 1e-4 of the parameter's natural size, which balances the O(h^2)
// truncation error against rounding of order eps |f| / h^2.
// The information matrix is factored column by column; a parameter whose
// pivot is not positive (or whose row holds a point where the likelihood is
// undefined) gets a NaN standard error and a warning with its name, and the
// others are computed from the information of the remaining parameters.
#include <algorithm>
#include <cmath>
#include <limits>

#include "dense.hpp"
#include "model.hpp"
#include "standard_errors.hpp"

namespace dederir {
namespace fit {

StandardErrors standard_errors(const Layout& lay, Likelihood& lik, const Coefs& at, double f0) {
  const std::vector<double> x0 = lay.to_reported(at);
  const std::vector<std::string> names = lay.reported_names();
  const int m = static_cast<int>(x0.size());
  const long calls_before = lik.calls();

  // Step sizes: coefficients in units unit_r / unit_c, entry (i,j) of
  // Sigma / scale in units of the square root of its (i,i) and (j,j) entries.
  std::vector<double> h(m);
  {
    int at_x = 0;
    const int k = lay.k;
    auto coef_steps = [&](const std::vector<int>& free, int lags) {
      for (int col = 1; col <= k * lags; ++col)
        for (int r = 1; r <= k; ++r)
          if (free[(r - 1) + static_cast<std::size_t>(col - 1) * k]) {
            const double u = lay.unit[r - 1] / lay.unit[(col - 1) % k];
            h[at_x] = 1e-4 * std::max(std::fabs(x0[at_x]), u);
            ++at_x;
          }
    };
    coef_steps(lay.ar_free, lay.p);
    coef_steps(lay.ma_free, lay.q);
    for (int j = 1; j <= k; ++j)
      for (int i = j; i <= k; ++i)
        h[at_x++] = 1e-4 * std::sqrt(at.cov[(i - 1) * (k + 1)] * at.cov[(j - 1) * (k + 1)]);
  }

  std::vector<double> x(x0);
  auto f = [&]() { return lik(lay.from_reported(x.data())); };
  // Information matrix I = -H (full, symmetric); NaN where a point is infeasible.
  std::vector<double> info(static_cast<std::size_t>(m) * m);
  ColMajor iv{info.data(), m};
  std::vector<double> f_plus(m), f_minus(m);
  for (int i = 1; i <= m; ++i) {
    x[i - 1] = x0[i - 1] + h[i - 1];
    f_plus[i - 1] = f();
    x[i - 1] = x0[i - 1] - h[i - 1];
    f_minus[i - 1] = f();
    x[i - 1] = x0[i - 1];
    iv(i, i) = -(f_plus[i - 1] - 2.0 * f0 + f_minus[i - 1]) / (h[i - 1] * h[i - 1]);
  }
  for (int j = 1; j <= m; ++j)
    for (int i = j + 1; i <= m; ++i) {
      double corner[4];
      const double si[4] = {1, 1, -1, -1}, sj[4] = {1, -1, 1, -1};
      for (int c = 0; c < 4; ++c) {
        x[i - 1] = x0[i - 1] + si[c] * h[i - 1];
        x[j - 1] = x0[j - 1] + sj[c] * h[j - 1];
        corner[c] = f();
      }
      x[i - 1] = x0[i - 1];
      x[j - 1] = x0[j - 1];
      const double hij = -(corner[0] - corner[1] - corner[2] + corner[3]) / (4.0 * h[i - 1] * h[j - 1]);
      iv(i, j) = hij;
      iv(j, i) = hij;
    }

  StandardErrors out;
  out.se.assign(m, std::numeric_limits<double>::quiet_NaN());
  // Left-looking Cholesky of I over the kept parameters.
  std::vector<int> kept;
  std::vector<double> l(static_cast<std::size_t>(m) * m, 0.0);
  ColMajor lv{l.data(), m};
  for (int j = 1; j <= m; ++j) {
    bool finite_row = true;
    for (int i = 1; i <= m; ++i) finite_row = finite_row && std::isfinite(iv(i, j));
    if (!finite_row) {
      out.warnings.push_back("no standard error for " + names[j - 1] +
                             ": the likelihood is undefined next to the estimate");
      continue;
    }
    double s = iv(j, j);
    for (int c : kept) s -= lv(j, c) * lv(j, c);
    if (!(iv(j, j) > 0.0) || !(s > 1e-10 * iv(j, j))) {
      out.warnings.push_back("no standard error for " + names[j - 1] +
                             ": the Hessian of the loglik is not negative definite in this direction");
      continue;
    }
    const double ljj = std::sqrt(s);
    lv(j, j) = ljj;
    for (int i = j + 1; i <= m; ++i) {
      double t = iv(i, j);
      for (int c : kept) t -= lv(i, c) * lv(j, c);
      lv(i, j) = t / ljj;
    }
    kept.push_back(j);
  }
  // SE_i = sqrt((I_KK^-1)(i,i)) over the kept set K.
  const int nk = static_cast<int>(kept.size());
  std::vector<double> lk(static_cast<std::size_t>(nk) * nk, 0.0);
  ColMajor lkv{lk.data(), nk};
  for (int b = 1; b <= nk; ++b)
    for (int a = b; a <= nk; ++a) lkv(a, b) = lv(kept[a - 1], kept[b - 1]);
  std::vector<double> e(nk);
  for (int a = 1; a <= nk; ++a) {
    std::fill(e.begin(), e.end(), 0.0);
    e[a - 1] = 1.0;
    chol_solve(nk, ConstColMajor{lk.data(), nk}, e.data());
    out.se[kept[a - 1] - 1] = e[a - 1] > 0.0 ? std::sqrt(e[a - 1]) : std::numeric_limits<double>::quiet_NaN();
  }
  out.evaluations = lik.calls() - calls_before;
  return out;
}

}  // namespace fit
}  // namespace dederir
