// Likelihood, pre-sample step: the covariance of the pre-sample terms.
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
#include "internal/block_sums.hpp"
#include "internal/likelihood.hpp"

namespace dederir {
namespace {

// out(a, b) := out(a, b) + s, or out(a, b) - s when subtract, with
// s = sum_{c=1..k} x(a, c) y(c, b) from 0.0, c ascending; every element of
// the k x k block (a <= b only when upper).
template <class X, class Y>
void add_block_product(index_t k, bool upper, bool subtract, X&& x, Y&& y, const Mat out) noexcept {
  block_sums(
      k, upper, k, [&](double s, index_t a, index_t b, index_t c) { return s + x(a, c) * y(c, b); },
      [&](index_t a, index_t b, double s) { out(a, b) = subtract ? out(a, b) - s : out(a, b) + s; });
}

// The model's blocks, the covariances of the autocovariance step and the
// blocks of H and V.
struct PresampleTerms {
  index_t k, k0, p, q;
  CMat ar, ma, sigma, c11;
  CVec gam;
  Mat h, v;

  CMat phi(index_t j) const noexcept { return coef_block(ar, k, j); }
  CMat theta(index_t j) const noexcept { return coef_block(ma, k, j); }
  CMat cross(index_t m) const noexcept { return c11.shift_cols(m * k); }  // C_m
  Mat hblock(index_t i, index_t t) const noexcept { return h.sub((i - 1) * k, (t - 1) * k); }
  Mat vblock(index_t i, index_t t) const noexcept { return v.sub((i - 1) * k, (t - 1) * k); }
  // Gt(d)(a, c) = Cov(w_{s,a}, w_{s+d,c}), |d| <= p - 1, from the vector in ws4.
  double gtilde(index_t d, index_t a, index_t c) const noexcept {
    const index_t k2 = k * k;
    if (d > 0) return gam(k0 + (d - 1) * k2 + (c - 1) * k + a);
    if (d < 0) return gam(k0 + (-d - 1) * k2 + (a - 1) * k + c);
    const index_t hi = a > c ? a : c, lo = a > c ? c : a;
    return gam((hi - 1) * hi / 2 + lo);
  }

  // Block (i, t) of H for w_{i-p}, i = 1..p:
  //   sum_{j=p..t} Gt(p+t-i-j) Phi_j' - sum_{j=q..p+t-i} C_{j+i-t-p} Theta_j', j descending.
  void rows_for_w(index_t i, index_t t) const noexcept {
    const Mat hb = hblock(i, t);
    for (index_t j = p; j >= t; --j) {
      const index_t d = p + t - i - j;
      const CMat ph = phi(j);
      add_block_product(
          k, false, false, [&](index_t a, index_t c) { return gtilde(d, a, c); },
          [&](index_t c, index_t b) { return ph(b, c); }, hb);
    }
    for (index_t j = q; j >= p + t - i; --j) {
      const CMat cm = cross(j + i - t - p), th = theta(j);
      add_block_product(
          k, false, true, [&](index_t a, index_t c) { return cm(a, c); },
          [&](index_t c, index_t b) { return th(b, c); }, hb);
    }
  }

  // Block (p+r, t) of H for a_{r-q}, r = 1..q:
  //   sum_{j=p..t, m>=0} C_m' Phi_j' - [t<=r] Sigma Theta_{q-r+t}',  m = q + t - j - r.
  void rows_for_a(index_t r, index_t t) const noexcept {
    const Mat hb = hblock(p + r, t);
    for (index_t j = p; j >= t; --j) {
      const index_t m = q + t - j - r;
      if (m < 0) continue;
      const CMat cm = cross(m), ph = phi(j);
      add_block_product(
          k, false, false, [&](index_t a, index_t c) { return cm(c, a); },
          [&](index_t c, index_t b) { return ph(b, c); }, hb);
    }
    if (t <= r) {
      const CMat th = theta(q - r + t);
      add_block_product(
          k, false, true, [&](index_t a, index_t c) { return sigma(a, c); },
          [&](index_t c, index_t b) { return th(b, c); }, hb);
    }
  }

  // Block (i1, i2) of V, i1 <= i2 (upper triangle only on the diagonal):
  //   sum_{j=p..i1} Phi_j H(w_{i1-j}, i2) - sum_{j=q..i1} Theta_j H(a_{i1-j}, i2).
  void cov_block(index_t i1, index_t i2) const noexcept {
    const Mat vb = vblock(i1, i2);
    const bool diag = i1 == i2;
    for (index_t j = p; j >= i1; --j) {
      const CMat ph = phi(j);
      const Mat hb = hblock(p + i1 - j, i2);
      add_block_product(
          k, diag, false, [&](index_t a, index_t c) { return ph(a, c); },
          [&](index_t c, index_t b) { return hb(c, b); }, vb);
    }
    for (index_t j = q; j >= i1; --j) {
      const CMat th = theta(j);
      const Mat hb = hblock(p + q + i1 - j, i2);
      add_block_product(
          k, diag, true, [&](index_t a, index_t c) { return th(a, c); },
          [&](index_t c, index_t b) { return hb(c, b); }, vb);
    }
  }
};

}  // namespace

void build_presample_cov(int k, int lda, int p, int q, int mpq, const double* ar_,
                         const double* ma_, const double* cov_, double eps, const double* ws4_,
                         const double* ws11_, double* ws10_, double* ws7_, int& ifault,
                         double& dmant, double& dexp) noexcept {
  const index_t kk = k, mk = index_t{mpq} * kk;
  const index_t hrows = (index_t{p} + q) * kk;
  const PresampleTerms terms{kk,
                             kk * (kk + 1) / 2,
                             p,
                             q,
                             CMat{ar_, lda},
                             CMat{ma_, lda},
                             CMat{cov_, lda},
                             CMat{ws11_, k},
                             CVec{ws4_},
                             Mat{ws10_, hrows},
                             Mat{ws7_, mk}};

  for (index_t j = 1; j <= mk; ++j)
    for (index_t i = 1; i <= mk; ++i) terms.v(i, j) = 0.0;
  for (index_t j = 1; j <= mk; ++j)
    for (index_t i = 1; i <= hrows; ++i) terms.h(i, j) = 0.0;

  // H = Cov(z, delta), block by block.
  for (index_t i = 1; i <= p; ++i)
    for (index_t t = 1; t <= mpq; ++t) terms.rows_for_w(i, t);
  for (index_t r = 1; r <= q; ++r)
    for (index_t t = 1; t <= mpq; ++t) terms.rows_for_a(r, t);

  // Upper triangle of V = Cov(delta, delta), block by block.
  for (index_t i1 = 1; i1 <= mpq; ++i1)
    for (index_t i2 = i1; i2 <= mpq; ++i2) terms.cov_block(i1, i2);

  chol_decomp(ws7_, static_cast<int>(mk), static_cast<int>(mk), dmant, dexp, eps, ifault);
}

}  // namespace dederir
