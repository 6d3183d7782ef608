// Likelihood step C: the covariance of the pre-sample terms.
//
// The conditional residuals drop, at times t = 1..mpq, the pre-sample part of
// the model equation
//   delta_t = sum_{j=t..p} Phi_j w_{t-j} - sum_{j=t..q} Theta_j a_{t-j}.
// With the pre-sample vector z = (w_{1-p}..w_0, a_{1-q}..a_0), H = Cov(z, delta)
// is built block by block in ws10 from
//   Cov(w_{i-p}, w_{t-j}) = Gt(p + t - i - j),  Gt(d) = Cov(w_s, w_{s+d}),
//   Cov(w_{i-p}, a_{t-j}) = C_{j+i-t-p}  (zero for a negative index),
//   Cov(a_{r-q}, w_{t-j}) = C_{q+t-j-r}' (zero for a negative index),
//   Cov(a_{r-q}, a_{t-j}) = Sigma when r - q = t - j, else zero,
// and V = Cov(delta, delta) from H:
//   V(i1, i2) = sum_{j=p..i1} Phi_j H(w_{i1-j}, i2) - sum_{j=q..i1} Theta_j H(a_{i1-j}, i2).
// Only the upper triangle of V is formed; it is then factored in place.
#include "internal/likelihood.hpp"

namespace dederir {

void build_presample_cov(int k, int lda, int p, int q, int mpq, const double* ar_,
                         const double* ma_, const double* cov_, double eps, const double* ws4_,
                         const double* ws11_, double* ws10_, double* ws7_, int& ifault,
                         double& dmant, double& dexp) noexcept {
  const index_t kk = k, k2 = kk * kk, k0 = kk * (kk + 1) / 2, mk = index_t{mpq} * kk;
  const index_t hrows = (index_t{p} + q) * kk;
  const CMat ar{ar_, lda}, ma{ma_, lda}, sigma{cov_, lda}, c11{ws11_, k};
  const CVec gam{ws4_};
  const Mat h{ws10_, hrows}, v{ws7_, mk};
  auto phi = [&](index_t j) { return coef_block(ar, kk, j); };
  auto theta = [&](index_t j) { return coef_block(ma, kk, j); };
  auto cross = [&](index_t m) { return c11.shift_cols(m * kk); };
  // Block (i, t) of H, and of V.
  auto hblock = [&](index_t i, index_t t) { return h.sub((i - 1) * kk, (t - 1) * kk); };
  auto vblock = [&](index_t i, index_t t) { return v.sub((i - 1) * kk, (t - 1) * kk); };
  // Gt(d)(a, c) = Cov(w_{s,a}, w_{s+d,c}), |d| <= p - 1, from the vector in ws4.
  auto gtilde = [&](index_t d, index_t a, index_t c) -> double {
    if (d > 0) return gam(k0 + (d - 1) * k2 + (c - 1) * kk + a);
    if (d < 0) return gam(k0 + (-d - 1) * k2 + (a - 1) * kk + c);
    const index_t hi = a > c ? a : c, lo = a > c ? c : a;
    return gam((hi - 1) * hi / 2 + lo);
  };

  for (index_t j = 1; j <= mk; ++j)
    for (index_t i = 1; i <= mk; ++i) v(i, j) = 0.0;
  for (index_t j = 1; j <= mk; ++j)
    for (index_t i = 1; i <= hrows; ++i) h(i, j) = 0.0;

  // Rows for w: H(i, t) = sum_{j=p..t} Gt(p+t-i-j) Phi_j' - sum_{j=q..p+t-i} C_{j+i-t-p} Theta_j'.
  for (index_t i = 1; i <= p; ++i)
    for (index_t t = 1; t <= mpq; ++t) {
      const Mat hb = hblock(i, t);
      for (index_t j = p; j >= t; --j) {
        const index_t d = p + t - i - j;
        const CMat ph = phi(j);
        for (index_t b = 1; b <= kk; ++b)
          for (index_t a = 1; a <= kk; ++a) {
            double s = 0.0;
            for (index_t c = 1; c <= kk; ++c) s += gtilde(d, a, c) * ph(b, c);
            hb(a, b) = hb(a, b) + s;
          }
      }
      for (index_t j = q; j >= p + t - i; --j) {
        const CMat cm = cross(j + i - t - p), th = theta(j);
        for (index_t b = 1; b <= kk; ++b)
          for (index_t a = 1; a <= kk; ++a) {
            double s = 0.0;
            for (index_t c = 1; c <= kk; ++c) s += cm(a, c) * th(b, c);
            hb(a, b) = hb(a, b) - s;
          }
      }
    }

  // Rows for a: H(p+r, t) = sum_{j=p..t, m>=0} C_m' Phi_j' - [t<=r] Sigma Theta_{q-r+t}',
  // m = q + t - j - r.
  for (index_t r = 1; r <= q; ++r)
    for (index_t t = 1; t <= mpq; ++t) {
      const Mat hb = hblock(p + r, t);
      for (index_t j = p; j >= t; --j) {
        const index_t m = q + t - j - r;
        if (m < 0) continue;
        const CMat cm = cross(m), ph = phi(j);
        for (index_t b = 1; b <= kk; ++b)
          for (index_t a = 1; a <= kk; ++a) {
            double s = 0.0;
            for (index_t c = 1; c <= kk; ++c) s += cm(c, a) * ph(b, c);
            hb(a, b) = hb(a, b) + s;
          }
      }
      if (t <= r) {
        const CMat th = theta(q - r + t);
        for (index_t b = 1; b <= kk; ++b)
          for (index_t a = 1; a <= kk; ++a) {
            double s = 0.0;
            for (index_t c = 1; c <= kk; ++c) s += sigma(a, c) * th(b, c);
            hb(a, b) = hb(a, b) - s;
          }
      }
    }

  // Upper triangle of V, block by block.
  for (index_t i1 = 1; i1 <= mpq; ++i1)
    for (index_t i2 = i1; i2 <= mpq; ++i2) {
      const Mat vb = vblock(i1, i2);
      const bool diag = i1 == i2;
      for (index_t j = p; j >= i1; --j) {
        const CMat ph = phi(j);
        const Mat hb = hblock(p + i1 - j, i2);
        for (index_t b = 1; b <= kk; ++b)
          for (index_t a = 1; a <= (diag ? b : kk); ++a) {
            double s = 0.0;
            for (index_t c = 1; c <= kk; ++c) s += ph(a, c) * hb(c, b);
            vb(a, b) = vb(a, b) + s;
          }
      }
      for (index_t j = q; j >= i1; --j) {
        const CMat th = theta(j);
        const Mat hb = hblock(p + q + i1 - j, i2);
        for (index_t b = 1; b <= kk; ++b)
          for (index_t a = 1; a <= (diag ? b : kk); ++a) {
            double s = 0.0;
            for (index_t c = 1; c <= kk; ++c) s += th(a, c) * hb(c, b);
            vb(a, b) = vb(a, b) - s;
          }
      }
    }

  chol_decomp(ws7_, static_cast<int>(mk), static_cast<int>(mk), dmant, dexp, eps, ifault);
}

}  // namespace dederir
