// Likelihood step B: the autocovariance equations.
//
// Unknowns: the K0 = k(k+1)/2 distinct elements of Gamma(0) (upper triangle
// packed by columns) and the k^2 elements of each Gamma(s), s = 1..p-1
// (column-major), where Gamma(s)(m, l) = Cov(w_{t,m}, w_{t+s,l}).  With
// u_t = a_t - sum_m Theta_m a_{t-m} the equations are
//   lag 0:  Gamma(0) - sum_{a,b} Phi_a Cov(w_{t-a}, w_{t-b}) Phi_b' = F,
//           F = Sigma + sum_m Theta_m Sigma Theta_m' - T - T',
//           T = sum_{h=1..p} sum_{m=h..q} Phi_h C_{m-h} Theta_m'
//   lag s:  Cov(w_{t+s}, w_t) - sum_a Phi_a Cov(w_{t+s-a}, w_t)
//           = -sum_{v=s..q} Theta_v C_{v-s}'
// with the cross-covariances C_m = Cov(w_t, a_{t-m}):
//   C_0 = Sigma,  C_m = sum_{h=1..min(m,p)} Phi_h C_{m-h} - Theta_m Sigma.
// The system is solved by LU with partial pivoting; stationarity is not
// tested, so any nonsingular system is solved.
#include "internal/likelihood.hpp"

namespace dederir {

void solve_autocovariances(int k, int lda, int p, int q, const double* ar_, const double* ma_,
                           const double* cov_, int nac, double* ws6_, double* ws8_,
                           double* ws9_, double* ws11_, double* ws4_, int* iwork,
                           int& ifault) noexcept {
  const CMat ar{ar_, lda}, ma{ma_, lda}, sigma{cov_, lda};
  const Mat sys{ws6_, nac}, f{ws8_, k}, prod{ws9_, k}, c11{ws11_, k};
  const Vec rhs{ws4_};
  const index_t kk = k, k2 = kk * kk, k0 = kk * (kk + 1) / 2;
  auto phi = [&](index_t h) { return coef_block(ar, kk, h); };
  auto theta = [&](index_t m) { return coef_block(ma, kk, m); };
  auto cross = [&](index_t m) { return c11.shift_cols(m * kk); };  // C_m, m = 0..q-1
  // Position of Gamma(0)(i, j), i <= j, in the packed vector.
  auto packed = [](index_t i, index_t j) { return (j - 1) * j / 2 + i; };

  ifault = 0;

  // Cross-covariances C_0..C_{q-1} in ws11.
  if (q >= 1) {
    const Mat c0 = cross(0);
    for (index_t j = 1; j <= kk; ++j)
      for (index_t i = 1; i <= kk; ++i) c0(i, j) = sigma(i, j);
    for (index_t m = 1; m <= q - 1; ++m) {
      const CMat th = theta(m);
      const Mat cm = cross(m);
      const index_t hmax = m < p ? m : p;
      for (index_t i = 1; i <= kk; ++i)
        for (index_t j = 1; j <= kk; ++j) {
          double s = 0.0;
          for (index_t l = 1; l <= kk; ++l) s = s - th(i, l) * sigma(l, j);
          for (index_t h = 1; h <= hmax; ++h) {
            const CMat ph = phi(h);
            const Mat ch = cross(m - h);
            for (index_t l = 1; l <= kk; ++l) s = ph(i, l) * ch(l, j) + s;
          }
          cm(i, j) = s;
        }
    }
  }

  // T = sum_h sum_{m=h..q} (Phi_h C_{m-h}) Theta_m' in ws8.
  for (index_t j = 1; j <= kk; ++j)
    for (index_t i = 1; i <= kk; ++i) f(i, j) = 0.0;
  for (index_t h = 1; h <= p; ++h) {
    const CMat ph = phi(h);
    for (index_t m = h; m <= q; ++m) {
      const Mat cmh = cross(m - h);
      for (index_t j = 1; j <= kk; ++j)
        for (index_t i = 1; i <= kk; ++i) {
          double s = 0.0;
          for (index_t l = 1; l <= kk; ++l) s += ph(i, l) * cmh(l, j);
          prod(i, j) = s;
        }
      const CMat th = theta(m);
      for (index_t j = 1; j <= kk; ++j)
        for (index_t i = 1; i <= kk; ++i) {
          double s = 0.0;
          for (index_t l = 1; l <= kk; ++l) s += th(j, l) * prod(i, l);
          f(i, j) = s + f(i, j);
        }
    }
  }

  // Upper triangle := Sigma - T - T'.  On the diagonal both reads must see the
  // old T(i, i), so they are taken before the element is overwritten.  The
  // strict lower triangle keeps T.
  for (index_t i = 1; i <= kk; ++i)
    for (index_t j = i; j <= kk; ++j) {
      const double t_ij = f(i, j), t_ji = f(j, i);
      f(i, j) = (sigma(i, j) - t_ij) - t_ji;
    }

  // Upper triangle += sum_m Theta_m Sigma Theta_m': now F.
  for (index_t m = 1; m <= q; ++m) {
    const CMat th = theta(m);
    for (index_t j = 1; j <= kk; ++j)
      for (index_t i = 1; i <= kk; ++i) {
        double s = 0.0;
        for (index_t l = 1; l <= kk; ++l) s += th(i, l) * sigma(l, j);
        prod(i, j) = s;
      }
    for (index_t i = 1; i <= kk; ++i)
      for (index_t j = i; j <= kk; ++j) {
        double s = 0.0;
        for (index_t l = 1; l <= kk; ++l) s += th(j, l) * prod(i, l);
        f(i, j) = s + f(i, j);
      }
  }

  for (index_t j = 1; j <= nac; ++j)
    for (index_t i = 1; i <= nac; ++i) sys(i, j) = 0.0;
  for (index_t i = 1; i <= nac; ++i) rhs(i) = 0.0;

  // Lag-0 rows, one per pair i <= j.
  for (index_t j = 1; j <= kk; ++j)
    for (index_t i = 1; i <= j; ++i) {
      const index_t r = packed(i, j);
      // Coefficients of Gamma(0)(m, l), m <= l.
      for (index_t l = 1; l <= kk; ++l)
        for (index_t m = 1; m <= l; ++m) {
          double x = 0.0;
          if (m == l) {
            for (index_t h = 1; h <= p; ++h) {
              const CMat ph = phi(h);
              x = x - ph(j, l) * ph(i, l);
            }
          } else {
            for (index_t h = 1; h <= p; ++h) {
              const CMat ph = phi(h);
              x = x - ph(i, m) * ph(j, l);
              x = x - ph(j, m) * ph(i, l);
            }
          }
          sys(r, packed(m, l)) = x;
        }
      // Coefficients of Gamma(s)(m, l), s = 1..p-1.
      for (index_t s = 1; s <= p - 1; ++s)
        for (index_t l = 1; l <= kk; ++l)
          for (index_t m = 1; m <= kk; ++m) {
            double x = 0.0;
            for (index_t u = 1; u <= p - s; ++u) {
              const CMat psu = phi(s + u), pu = phi(u);
              x = x - psu(i, m) * pu(j, l);
              x = x - psu(j, m) * pu(i, l);
            }
            sys(r, k0 + (s - 1) * k2 + (l - 1) * kk + m) = x;
          }
      rhs(r) = f(i, j);
      sys(r, r) = sys(r, r) + 1.0;
    }

  // Lag-s rows: row r is the position of Gamma(s)(j, i).
  for (index_t s = 1; s <= p - 1; ++s) {
    const CMat ps = phi(s);
    for (index_t i = 1; i <= kk; ++i)
      for (index_t j = 1; j <= kk; ++j) {
        const index_t r = k0 + (s - 1) * k2 + (i - 1) * kk + j;
        for (index_t l = 1; l <= kk; ++l)
          sys(r, l > j ? packed(j, l) : packed(l, j)) = -ps(i, l);
        for (index_t u = 1; u <= p - 1; ++u)
          for (index_t l = 1; l <= kk; ++l) {
            if (u + s <= p) sys(r, k0 + (u - 1) * k2 + (j - 1) * kk + l) = -phi(u + s)(i, l);
            if (u < s) {
              const index_t c = k0 + (u - 1) * k2 + (l - 1) * kk + j;
              sys(r, c) = sys(r, c) - phi(s - u)(i, l);
            }
          }
        double x = 0.0;
        for (index_t v = s; v <= q; ++v) {
          const CMat tv = theta(v);
          const Mat cv = cross(v - s);
          for (index_t l = 1; l <= kk; ++l) x = x - cv(j, l) * tv(i, l);
        }
        rhs(r) = x;
        sys(r, r) = sys(r, r) + 1.0;
      }
  }

  lu_decomp(nac, nac, ws6_, iwork);
  if (iwork[nac - 1] == 0) {
    ifault = 1;
    return;
  }
  lu_solve(nac, nac, ws6_, ws4_, iwork);
}

}  // namespace dederir
