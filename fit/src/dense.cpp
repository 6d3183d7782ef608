#include "dense.hpp"

#include <cmath>

namespace dederir {
namespace fit {

int chol_lower(int m, ColMajor a) {
  for (int j = 1; j <= m; ++j) {
    // L(j,j) = sqrt(A(j,j) - sum_l L(j,l)^2)
    double s = a(j, j);
    for (int l = 1; l < j; ++l) s -= a(j, l) * a(j, l);
    if (!(s > 0.0)) return j;  // also catches NaN
    const double ljj = std::sqrt(s);
    a(j, j) = ljj;
    // L(i,j) = (A(i,j) - sum_l L(i,l) L(j,l)) / L(j,j), i > j
    for (int i = j + 1; i <= m; ++i) {
      double t = a(i, j);
      for (int l = 1; l < j; ++l) t -= a(i, l) * a(j, l);
      a(i, j) = t / ljj;
    }
    for (int i = 1; i < j; ++i) a(i, j) = 0.0;
  }
  return 0;
}

void chol_solve(int m, ConstColMajor l, double* b) {
  // L z = b
  for (int i = 1; i <= m; ++i) {
    double s = b[i - 1];
    for (int j = 1; j < i; ++j) s -= l(i, j) * b[j - 1];
    b[i - 1] = s / l(i, i);
  }
  // L' x = z
  for (int i = m; i >= 1; --i) {
    double s = b[i - 1];
    for (int j = i + 1; j <= m; ++j) s -= l(j, i) * b[j - 1];
    b[i - 1] = s / l(i, i);
  }
}

std::vector<double> least_squares(int big_n, int m, const std::vector<double>& x,
                                  const double* y) {
  std::vector<double> beta(m, 0.0);
  if (m == 0) return beta;
  std::vector<double> g(static_cast<std::size_t>(m) * m);
  ColMajor gv{g.data(), m};
  ConstColMajor xv{x.data(), big_n};
  // G = X'X (lower triangle), beta = X'y
  double trace = 0.0;
  for (int j = 1; j <= m; ++j) {
    for (int i = j; i <= m; ++i) {
      double s = 0.0;
      for (int t = 1; t <= big_n; ++t) s += xv(t, i) * xv(t, j);
      gv(i, j) = s;
    }
    trace += gv(j, j);
    double s = 0.0;
    for (int t = 1; t <= big_n; ++t) s += xv(t, j) * y[t - 1];
    beta[j - 1] = s;
  }
  const double ridge = trace > 0.0 ? 1e-10 * trace / m : 1.0;
  for (int j = 1; j <= m; ++j) gv(j, j) += ridge;
  if (chol_lower(m, gv) != 0) {
    for (double& b : beta) b = 0.0;
    return beta;
  }
  chol_solve(m, ConstColMajor{g.data(), m}, beta.data());
  return beta;
}

}  // namespace fit
}  // namespace dederir
