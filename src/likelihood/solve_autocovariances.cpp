// Likelihood, autocovariance step: the autocovariance equations.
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
#include "internal/block_sums.hpp"
#include "internal/likelihood.hpp"

namespace dederir {
namespace {

// The model's blocks, Sigma, the cross-covariances in ws11 and the k x k
// scratch blocks in ws8 (f: T, then F) and ws9 (prod).
struct AutocovTerms {
  index_t k, p, q;
  CMat ar, ma, sigma;
  Mat c11, f, prod;

  CMat phi(index_t h) const noexcept { return coef_block(ar, k, h); }
  CMat theta(index_t m) const noexcept { return coef_block(ma, k, m); }
  Mat cross(index_t m) const noexcept { return c11.shift_cols(m * k); }  // C_m, m = 0..q-1

  // C_0 = Sigma and, for m = 1..q-1,
  //   C_m(i, j) = ((0.0 - sum_l Theta_m(i, l) Sigma(l, j)) then + Phi_h(i, l) C_{m-h}(l, j)
  //   for h = 1..min(m, p), l = 1..k), each addition with the product first.
  void cross_covariances() const noexcept {
    const Mat c0 = cross(0);
    for (index_t j = 1; j <= k; ++j)
      for (index_t i = 1; i <= k; ++i) c0(i, j) = sigma(i, j);
    for (index_t m = 1; m <= q - 1; ++m) {
      const CMat th = theta(m);
      const Mat cm = cross(m);
      const index_t hmax = m < p ? m : p;
      block_sums(
          k, false, k * (1 + hmax),
          [&](double s, index_t i, index_t j, index_t c) {
            if (c <= k) return s - th(i, c) * sigma(c, j);
            const index_t h = (c - 1) / k, l = c - h * k;
            return phi(h)(i, l) * cross(m - h)(l, j) + s;
          },
          [&](index_t i, index_t j, double s) { cm(i, j) = s; });
    }
  }

  // prod := x y for k x k blocks x and y: prod(i, j) = sum_l x(i, l) y(l, j).
  template <class X, class Y>
  void product(const X x, const Y y) const noexcept {
    block_sums(
        k, false, k, [&](double s, index_t i, index_t j, index_t l) { return s + x(i, l) * y(l, j); },
        [&](index_t i, index_t j, double s) { prod(i, j) = s; });
  }

  // f(i, j) := sum_l Theta(j, l) prod(i, l) + f(i, j), i.e. f += prod Theta',
  // on the whole block or on its upper triangle.
  void add_times_transpose(const CMat th, bool upper) const noexcept {
    block_sums(
        k, upper, k,
        [&](double s, index_t i, index_t j, index_t l) { return s + th(j, l) * prod(i, l); },
        [&](index_t i, index_t j, double s) { f(i, j) = s + f(i, j); });
  }

  // Row r = (j-1)j/2 + i of the system (i <= j), the lag-0 equation of
  // Gamma(0)(i, j): the coefficients of Gamma(0)(m, l), m <= l,
  //   -sum_h Phi_h(j, l) Phi_h(i, l)                              (m = l),
  //   -sum_h [Phi_h(i, m) Phi_h(j, l) + Phi_h(j, m) Phi_h(i, l)]   (m < l),
  // and of Gamma(s)(m, l), s = 1..p-1,
  //   -sum_{u=1..p-s} [Phi_{s+u}(i, m) Phi_u(j, l) + Phi_{s+u}(j, m) Phi_u(i, l)],
  // each product subtracted in turn from 0.0; then the right-hand side
  // F(i, j) and the 1.0 of the diagonal.  The rows i and j of the blocks are
  // read through two pointers (Phi_h(i, m) = ai[(m-1) ld + (h-1) k ld]).
  void lag0_row(index_t i, index_t j, index_t nac, double* __restrict sys,
                double* __restrict rhs) const noexcept {
    const index_t ld = ar.ld, hs = k * ld, k0 = k * (k + 1) / 2, r = (j - 1) * j / 2 + i;
    const double* __restrict ai = ar.p + (i - 1);
    const double* __restrict aj = ar.p + (j - 1);
    double* __restrict row = sys + (r - 1);  // column c at row[(c - 1) nac]
    index_t c = 0;
    for (index_t l = 1; l <= k; ++l) {
      const index_t ol = (l - 1) * ld;
      for (index_t m = 1; m < l; ++m) {
        const index_t om = (m - 1) * ld;
        double x = 0.0;
        for (index_t h = 0; h < p; ++h) {
          x = x - ai[om + h * hs] * aj[ol + h * hs];
          x = x - aj[om + h * hs] * ai[ol + h * hs];
        }
        row[c++ * nac] = x;
      }
      double x = 0.0;
      for (index_t h = 0; h < p; ++h) x = x - aj[ol + h * hs] * ai[ol + h * hs];
      row[c++ * nac] = x;
    }
    for (index_t s = 1; s <= p - 1; ++s)
      for (index_t l = 1; l <= k; ++l) {
        const index_t ol = (l - 1) * ld;
        for (index_t m = 1; m <= k; ++m) {
          const index_t om = (m - 1) * ld;
          double x = 0.0;
          for (index_t u = 1; u <= p - s; ++u) {
            const index_t osu = om + (s + u - 1) * hs, ou = ol + (u - 1) * hs;
            x = x - ai[osu] * aj[ou];
            x = x - aj[osu] * ai[ou];
          }
          row[(k0 + (s - 1) * k * k + (l - 1) * k + m - 1) * nac] = x;
        }
      }
    rhs[r - 1] = f(i, j);
    row[(r - 1) * nac] = row[(r - 1) * nac] + 1.0;
  }

  // F = Sigma + sum_m Theta_m Sigma Theta_m' - T - T' in the upper triangle
  // of f (T = sum_h sum_{m=h..q} Phi_h C_{m-h} Theta_m' stays below it).
  void lag0_rhs() const noexcept {
    for (index_t j = 1; j <= k; ++j)
      for (index_t i = 1; i <= k; ++i) f(i, j) = 0.0;
    for (index_t h = 1; h <= p; ++h)
      for (index_t m = h; m <= q; ++m) {
        product(phi(h), cross(m - h));
        add_times_transpose(theta(m), false);
      }
    // Upper triangle := Sigma - T - T'.  On the diagonal both reads must see
    // the old T(i, i), so they are taken before the element is overwritten.
    for (index_t i = 1; i <= k; ++i)
      for (index_t j = i; j <= k; ++j) {
        const double t_ij = f(i, j), t_ji = f(j, i);
        f(i, j) = (sigma(i, j) - t_ij) - t_ji;
      }
    // Upper triangle += sum_m Theta_m Sigma Theta_m'.
    for (index_t m = 1; m <= q; ++m) {
      product(theta(m), sigma);
      add_times_transpose(theta(m), true);
    }
  }
};

}  // namespace

void solve_autocovariances(int k, int lda, int p, int q, const double* ar_, const double* ma_,
                           const double* cov_, int nac, double* ws6_, double* ws8_,
                           double* ws9_, double* ws11_, double* ws4_, int* iwork,
                           int& ifault) noexcept {
  const CMat ar{ar_, lda}, ma{ma_, lda};
  const Mat sys{ws6_, nac};
  const Vec rhs{ws4_};
  const index_t kk = k, k2 = kk * kk, k0 = kk * (kk + 1) / 2;
  const AutocovTerms terms{kk, p, q, ar, ma, CMat{cov_, lda},
                           Mat{ws11_, k}, Mat{ws8_, k}, Mat{ws9_, k}};
  auto phi = [&](index_t h) { return coef_block(ar, kk, h); };
  auto theta = [&](index_t m) { return coef_block(ma, kk, m); };
  auto cross = [&](index_t m) { return terms.cross(m); };
  // Position of Gamma(0)(i, j), i <= j, in the packed vector.
  auto packed = [](index_t i, index_t j) { return (j - 1) * j / 2 + i; };

  ifault = 0;
  if (q >= 1) terms.cross_covariances();
  terms.lag0_rhs();

  for (index_t j = 1; j <= nac; ++j)
    for (index_t i = 1; i <= nac; ++i) sys(i, j) = 0.0;
  for (index_t i = 1; i <= nac; ++i) rhs(i) = 0.0;

  // Lag-0 rows, one per pair i <= j.
  for (index_t j = 1; j <= kk; ++j)
    for (index_t i = 1; i <= j; ++i) terms.lag0_row(i, j, nac, ws6_, ws4_);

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
