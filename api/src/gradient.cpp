// C++ API: the log-likelihood and its exact gradient, by one forward pass
// through the library's steps and one adjoint (reverse) sweep through them.
//
// Notation as in the steps: L L' = Sigma, Linv = L^-1; x_t = w_t - mu;
// e_t the conditional residuals, u_t = Linv e_t; Psi_j the inverse MA weights
// and P_j = Linv Psi_j (j = 0..ntrunc, ntrunc held fixed); Gamma the
// autocovariances solving A(Phi) gamma = f(Phi, Theta, Sigma), C_m the
// cross-covariances; H = Cov(z, delta), V = D H = R R' (D built from Phi and
// Theta); g = X'u, B = X'X, h = R'g, M = I + R'BR = G G', y = G^-1 h and
//   sumsq = u'u - y'y,  logdet = n ln det Sigma + ln det M,
//   loglik = -0.5 ((ln scale + ln 2pi) n k + sumsq / scale + logdet).
// A bar denotes the derivative of loglik with respect to a quantity (its
// adjoint).  The sweep visits the steps in reverse order, each turning the
// adjoints of its outputs into adjoints of its inputs:
//   E: z = M^-1 h, Mbar = sbar z z' + lbar M^-1, hbar = -2 sbar z,
//      Bbar = R Mbar R', gbar = R hbar, Rbar = 2 B R Mbar + g hbar'
//      (sbar = dloglik/dsumsq = -0.5/scale, lbar = dloglik/dlogdet = -0.5);
//   B = X'X and g = X'u back to P_j and u_t;
//   P_j = Linv Psi_j and the psi recursion backwards (Theta, Linv);
//   the residual recursion backwards in time (Phi, Theta, mu, Linv);
//   Linv = L^-1 and the Cholesky factors L, R (the ordinary Cholesky
//   adjoint: the library's factorisation raises no pivot at a regular model);
//   V = D H, H from Gamma, C, Sigma; the autocovariance system by one
//   transposed solve with the same LU factors, lambda = A^-T gammabar, then
//   Abar = -lambda gamma', fbar = lambda back through how A and f are built.
// With the scale concentrated out, scale = sumsq/(n k) maximizes loglik, so
// d loglik/d scale = 0 there and the seeds are the same with that scale
// (the envelope theorem): the profile gradient is the gradient at fixed scale.
#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "dederir/likelihood.hpp"
#include "forward_pass.hpp"
#include "internal/static_k.hpp"

namespace dederir {
namespace {

using Eigen::Lower;
using Eigen::MatrixXd;
using Eigen::Upper;
using Eigen::VectorXd;
using Strided = Eigen::OuterStride<>;
using CMap = Eigen::Map<const MatrixXd, 0, Strided>;
using MMap = Eigen::Map<MatrixXd, 0, Strided>;

// A k x k block of a column-major array of leading dimension ld.
inline CMap cblock(const double* p, Eigen::Index ld, Eigen::Index rows, Eigen::Index cols) {
  return CMap(p, rows, cols, Strided(ld));
}

// The adjoint of a Cholesky factorisation S = L L' (L lower, order m):
// given Lbar (lower), the symmetric Sbar with dloglik = <Sbar, dS> for every
// symmetric dS:  Sbar = sym(L^-T Phi(L' Lbar) L^-1), Phi = lower triangle
// with the diagonal halved.  Into out, on the store's matrices.
void cholesky_adjoint(const MatrixXd& l, const MatrixXd& lbar, api::SweepStore::Cholesky& w,
                      MatrixXd& out) {
  w.phi.noalias() = l.transpose() * lbar.triangularView<Lower>();
  w.t = w.phi.triangularView<Lower>();
  w.t.diagonal() *= 0.5;
  // L^-T phi L^-1 by two triangular solves in place: t := L^-T phi, then
  // s' := L^-T t', solved on the transposed view of s = t (a row-major
  // right-hand side, as Eigen solves (L^-T t')' itself).
  l.transpose().triangularView<Upper>().solveInPlace(w.t);
  w.s = w.t;
  l.transpose().triangularView<Upper>().solveInPlace(w.s.transpose());
  out = 0.5 * (w.s + w.s.transpose());
}

// A^-T b with the factors of lu_decomp (negated multipliers below the
// diagonal, each column in its own step's row order, pivot rows in ipvt):
// A^-1 = U^-1 E_{n-1} .. E_1 with E_j = (I + l_j e_j') S_j, so
// A^-T = S_1 (I + e_1 l_1') .. S_{n-1} (I + e_{n-1} l_{n-1}') U^-T.
void lu_solve_transposed(int nord, const double* lu_, const int* ipvt, VectorXd& b) {
  const CMap lu = cblock(lu_, nord, nord, nord);
  // U' y = b, forward.
  for (int j = 0; j < nord; ++j) {
    double s = b(j);
    for (int i = 0; i < j; ++i) s -= lu(i, j) * b(i);
    b(j) = s / lu(j, j);
  }
  // The elementary steps in reverse: b_j += l_j' b, then the exchange.
  for (int j = nord - 2; j >= 0; --j) {
    double s = b(j);
    for (int i = j + 1; i < nord; ++i) s += lu(i, j) * b(i);
    b(j) = s;
    const int m = ipvt[j] - 1;
    std::swap(b(j), b(m));
  }
}

// Small dense kernels on k x k blocks (leading dimension k) and k-vectors,
// for the loops over time and lags where a library call per block would
// cost more than the arithmetic.  KC > 0: k == KC at compile time, so that
// the loops unroll; KC == 0: any k.  No argument overlaps another.
#define DEDERIR_K const int k = KC > 0 ? KC : k_
// c += op(a) op(b), op(x) = x or x' (kTransA, kTransB), for k x k blocks
// (kCols = 0) or with b and c single columns (kCols = 1).
template <int KC, bool kTransA, bool kTransB, int kCols = 0>
inline void add_product(int k_, const double* __restrict a, const double* __restrict b,
                        double* __restrict c) {
  DEDERIR_K;
  const int cols = kCols > 0 ? kCols : k;
  DEDERIR_UNROLL
  for (int j = 0; j < cols; ++j)
    DEDERIR_UNROLL
    for (int i = 0; i < k; ++i) {
      double s = 0.0;
      DEDERIR_UNROLL
      for (int l = 0; l < k; ++l)
        s += (kTransA ? a[l + i * k] : a[i + l * k]) * (kTransB ? b[j + l * k] : b[l + j * k]);
      c[i + j * k] += s;
    }
}
template <int KC>
inline void add_ab(int k, const double* a, const double* b, double* c) {
  add_product<KC, false, false>(k, a, b, c);
}
template <int KC>
inline void add_abt(int k, const double* a, const double* b, double* c) {
  add_product<KC, false, true>(k, a, b, c);
}
template <int KC>
inline void add_atb(int k, const double* a, const double* b, double* c) {
  add_product<KC, true, false>(k, a, b, c);
}
template <int KC>
inline void add_a_x(int k, const double* a, const double* x, double* y) {
  add_product<KC, false, false, 1>(k, a, x, y);
}
template <int KC>
inline void add_at_x(int k, const double* a, const double* x, double* y) {
  add_product<KC, true, false, 1>(k, a, x, y);
}
// c += x y'
template <int KC>
inline void add_x_yt(int k_, const double* __restrict x, const double* __restrict y,
                     double* __restrict c) {
  DEDERIR_K;
  DEDERIR_UNROLL
  for (int j = 0; j < k; ++j) {
    const double t = y[j];
    DEDERIR_UNROLL
    for (int i = 0; i < k; ++i) c[i + j * k] += x[i] * t;
  }
}

// c += sum_{t=0..count-1} a_t b_t' for columns a_t = a + t k, b_t = b + t k.
// With a compile-time k the k^2 sums stay in registers over the whole run.
template <int KC>
void add_sum_outer(int k_, int count, const double* __restrict a, const double* __restrict b,
                   double* __restrict c) {
  DEDERIR_K;
  if (KC == 0) {
    for (int t = 0; t < count; ++t) add_x_yt<0>(k, a + t * k, b + t * k, c);
    return;
  }
  double acc[KC > 0 ? KC * KC : 1] = {};
  for (int t = 0; t < count; ++t) {
    const double* __restrict at = a + t * k;
    const double* __restrict bt = b + t * k;
    DEDERIR_UNROLL
    for (int j = 0; j < k; ++j)
      DEDERIR_UNROLL
      for (int i = 0; i < k; ++i) acc[i + j * k] += at[i] * bt[j];
  }
  for (int i = 0; i < k * k; ++i) c[i] += acc[i];
}

// The residual recursion backwards in time,
//   ebar_t = Linv' ubar_t + sum_{j=1..min(q, n-t)} Theta_j' ebar_{t+j},  t = n..1;
// ebar (k x n) enters zero.
template <int KC>
void residual_sweep(int k_, int q, int n, const double* __restrict ubar,
                    const double* __restrict linv, const double* __restrict ma,
                    double* __restrict ebar) {
  DEDERIR_K;
  const int k2 = k * k;
  for (int t = n - 1; t >= 0; --t) {
    double* __restrict et = ebar + t * k;
    const double* __restrict ut = ubar + t * k;
    // ebar_t += Linv' ubar_t (Linv lower).
    DEDERIR_UNROLL
    for (int r = 0; r < k; ++r) {
      double s = 0.0;
      DEDERIR_UNROLL
      for (int m = r; m < k; ++m) s += linv[m + r * k] * ut[m];
      et[r] += s;
    }
    for (int j = 1; j <= q && j <= t; ++j) add_at_x<KC>(k, ma + (j - 1) * k2, et, ebar + (t - j) * k);
  }
}

// The psi recursion backwards, on Pbar_0..Pbar_ntrunc (k x k blocks in pb):
//   a += Pbar_j P_j' (for the adjoint of Linv), Pbar_j := Linv' Pbar_j = Psibar_j,
//   then for L = ntrunc..1, i = 1..min(q, L):
//     Psibar_{L-i} += Theta_i' Psibar_L,  t_i += Psibar_L P_{L-i}'.
// t holds q blocks; heap a k x k block (used when k is not a compile-time k).
template <int KC>
void weight_sweep(int k_, int q, int ntrunc, const double* __restrict pw,
                  const double* __restrict linv, const double* __restrict ma,
                  double* __restrict pb, double* __restrict a, double* __restrict t,
                  double* __restrict heap) {
  DEDERIR_K;
  const int k2 = k * k;
  double col[KC > 0 ? KC * KC : 1];
  double* __restrict tmp = KC > 0 ? col : heap;
  for (int j = 0; j <= ntrunc; ++j) {
    add_abt<KC>(k, pb + j * k2, pw + j * k2, a);
    if (q == 0) continue;
    for (int i = 0; i < k2; ++i) tmp[i] = 0.0;
    add_atb<KC>(k, linv, pb + j * k2, tmp);  // Linv is stored with zeros above the diagonal
    for (int i = 0; i < k2; ++i) pb[j * k2 + i] = tmp[i];
  }
  if (q == 0) return;
  for (int lag = ntrunc; lag >= 1; --lag) {
    const double* __restrict psibar = pb + lag * k2;
    for (int i = 1; i <= q && i <= lag; ++i) {
      add_atb<KC>(k, ma + (i - 1) * k2, psibar, pb + (lag - i) * k2);
      add_abt<KC>(k, psibar, pw + (lag - i) * k2, t + (i - 1) * k2);
    }
  }
}

// Pbar_j += sum_{d} P_{j+d} W_d over 0 <= j + d <= ntrunc, d = 1-mpq..mpq-1,
// for j = 0..jmax (W_d at wd + (d + mpq - 1) k^2).
template <int KC>
void gram_sweep(int k_, int mpq, int ntrunc, int jmax, const double* __restrict pw,
                const double* __restrict wd, double* __restrict pb) {
  DEDERIR_K;
  const int k2 = k * k;
  for (int j = 0; j <= jmax; ++j)
    for (int d = 1 - mpq; d <= mpq - 1; ++d) {
      const int i = j + d;
      if (i >= 0 && i <= ntrunc) add_ab<KC>(k, pw + i * k2, wd + (d + mpq - 1) * k2, pb + j * k2);
    }
}
#undef DEDERIR_K

// Step E at the level of the pre-sample vector (matrices of order bigk):
// z = M^-1 h = G^-T y, M^-1 = G^-T G^-1 (each solve copies its right-hand
// side and solves in place), Mbar = sbar z z' + lbar M^-1, hbar = -2 sbar z.
void correction_seeds(const api::ForwardPass& f, double sbar, double lbar, api::SweepStore& st) {
  const Eigen::Index kk = f.bigk;
  const auto g_lower = cblock(f.ws[6], kk, kk, kk).triangularView<Lower>();
  const Eigen::Map<const VectorXd> y(f.ws[3], kk);
  VectorXd& z = st.z;
  z = y;
  g_lower.transpose().solveInPlace(z);
  MatrixXd& ginv = st.ginv;
  ginv = MatrixXd::Identity(kk, kk);
  g_lower.solveInPlace(ginv);
  MatrixXd& minv = st.minv;
  minv.noalias() = ginv.transpose() * ginv;
  st.outer.noalias() = sbar * z * z.transpose();
  st.mbar = st.outer + lbar * minv;
  st.hbar_vec = -2.0 * sbar * z;
}

// Then, with g = X'u in st.g: Rbar = lower(2 B R Mbar + g hbar'), gbar =
// R hbar and Bbar = R Mbar R' (B R = (R'B)', R'B left by the step in ws10;
// R = st.r).
void correction_factors(const api::ForwardPass& f, api::SweepStore& st) {
  const Eigen::Index kk = f.bigk;
  const CMap rb = cblock(f.ws[9], (f.p + f.q) * f.k, kk, kk);
  st.rbm.noalias() = 2.0 * rb.transpose() * st.mbar;
  st.sum2.noalias() = st.g * st.hbar_vec.transpose();
  st.rbar = (st.rbm + st.sum2).triangularView<Lower>();
  st.gbar.noalias() = st.r * st.hbar_vec;
  st.rm.noalias() = st.r * st.mbar;
  st.bbar.noalias() = st.rm * st.r.transpose();
}

// Vbar from Rbar (steps C's factor R R' = V): the adjoint of the upper
// triangle that the library forms and factors, twice the symmetric adjoint
// off the diagonal, zero below.
void presample_seed(api::SweepStore& st) {
  cholesky_adjoint(st.r, st.rbar, st.chol_big, st.vsym);
  st.vbar = (2.0 * st.vsym).triangularView<Upper>();
  st.vbar.diagonal() = st.vsym.diagonal();
}

// The steps of a sweep, each back through one step of the forward pass, in
// the reverse of their order there.
template <class S>
void sweep_steps(S& sweep) {
  sweep.correction();
  sweep.weights();
  sweep.residuals();
  sweep.innovation_factor();
  sweep.presample();
}

// Accumulators of the adjoints of the model's entries, on the store.
struct ModelBars {
  int k;
  MatrixXd &phi, &theta, &sigma;  // k x kp, k x kq, k x k (a full-matrix adjoint)
  VectorXd& mu;
  MatrixXd& x;                    // k x n: the adjoint of each x_t = w_t - mu
  ModelBars(api::SweepStore& st, int k_, int p, int q)
      : k(k_), phi(st.phi), theta(st.theta), sigma(st.sigma), mu(st.mu), x(st.x) {
    phi.setZero(k_, k_ * p);
    theta.setZero(k_, k_ * q);
    sigma.setZero(k_, k_);
    mu.setZero(k_);
  }
  auto dphi(int h) { return phi.middleCols((h - 1) * k, k); }
  auto dtheta(int j) { return theta.middleCols((j - 1) * k, k); }
};

// The adjoint sweep over the forward pass f; seeds sbar, lbar.  Every
// array lives in the store st (a workspace's), reused from call to call.
class Sweep {
 public:
  Sweep(const api::ForwardPass& f, double sbar, double lbar, api::SweepStore& st)
      : f_(f), k_(f.k), p_(f.p), q_(f.q), n_(f.n), mpq_(f.mpq), bigk_(f.bigk),
        nt_(f.ntrunc), sbar_(sbar), lbar_(lbar), st_(st), bars_(st, f.k, f.p, f.q),
        l_(st.l), linv_(st.linv), r_(st.r), linv_bar_(st.linv_bar), rbar_(st.rbar),
        ubar_(st.ubar), pbar_(st.pbar), prod_(st.prod), prod2_(st.prod2) {}

  const ModelBars& run() {
    l_ = cblock(f_.ws[0], k_, k_, k_).triangularView<Lower>();
    linv_ = cblock(f_.ws[1], k_, k_, k_).triangularView<Lower>();
    r_ = cblock(f_.r.data(), bigk_, bigk_, bigk_).triangularView<Lower>();
    linv_bar_.setZero(k_, k_);
    sweep_steps(*this);
    return bars_;
  }
  template <class S>
  friend void sweep_steps(S& sweep);

 private:
  CMap phi(int h) const { return cblock(f_.ar.data() + (h - 1) * k_ * k_, k_, k_, k_); }
  CMap theta(int j) const { return cblock(f_.ma.data() + (j - 1) * k_ * k_, k_, k_, k_); }
  CMap sigma() const { return cblock(f_.cov.data(), k_, k_, k_); }
  CMap weight(int j) const { return cblock(f_.ws[10] + j * k_ * k_, k_, k_, k_); }
  CMap u() const { return cblock(f_.resid.data(), k_, k_, n_); }

  // Step E back to R, P_j and u_t.
  void correction() {
    const Eigen::Index kk = bigk_;
    const int k = k_, k2 = k * k;
    correction_seeds(f_, sbar_, lbar_, st_);

    // g = X'u: block s = sum_{m=0..min(n-s, ntrunc)} P_m' u_{s+m}.
    const double* u = f_.resid.data();
    const double* pw = f_.ws[10];
    VectorXd& g = st_.g;
    g.setZero(kk);
    for (int s = 1; s <= mpq_; ++s)
      for (int m = 0; m <= std::min(n_ - s, nt_); ++m)
        add_at_x<0>(k, pw + m * k2, u + (s + m - 1) * k, g.data() + (s - 1) * k);

    correction_factors(f_, st_);
    const VectorXd& gbar = st_.gbar;
    const MatrixXd& bbar = st_.bbar;

    // ubar = 2 sbar u (from u'u), then g = X'u: Pbar_m += u_{s+m} gbar_s',
    // ubar_{s+m} += P_m gbar_s.
    ubar_.resize(k, n_);
    double* ub = ubar_.data();
    for (Eigen::Index i = 0; i < Eigen::Index(k) * n_; ++i) ub[i] = 2.0 * sbar_ * u[i];
    // Pbar_0..Pbar_ntrunc; ntrunc changes from model to model, so the
    // storage only grows.
    pbar_.assign(static_cast<std::size_t>(k) * k * (nt_ + 1), 0.0);
    double* pb = pbar_.data();
    for (int s = 1; s <= mpq_; ++s)
      for (int m = 0; m <= std::min(n_ - s, nt_); ++m) {
        const double* gs = gbar.data() + (s - 1) * k;
        add_x_yt<0>(k, u + (s + m - 1) * k, gs, pb + m * k2);
        add_a_x<0>(k, pw + m * k2, gs, ub + (s + m - 1) * k);
      }
    // B(s, s') = sum_{t=max(s,s')..n} P_{t-s}' P_{t-s'} (P_j = 0 past ntrunc)
    // for every block, Bbar symmetric: Pbar_j += 2 sum_{s,s'} P_{j+s-s'} Bbar(s,s')'
    // over j + s <= n, 0 <= j + s - s' <= ntrunc.  For j + mpq <= n the sum
    // over s depends on d = s - s' alone: W_d = 2 sum_{s-s'=d} Bbar(s,s')'.
    MatrixXd& bt = st_.bt;
    auto bblock_t = [&](int s, int s2) -> const MatrixXd& {
      bt = 2.0 * bbar.block((s - 1) * k, (s2 - 1) * k, k, k).transpose();
      return bt;
    };
    std::vector<double>& wd = st_.wd;
    wd.assign(static_cast<std::size_t>(2 * mpq_ - 1) * k2, 0.0);  // W_d at d + mpq - 1
    for (int s = 1; s <= mpq_; ++s)
      for (int s2 = 1; s2 <= mpq_; ++s2)
        Eigen::Map<MatrixXd>(wd.data() + (s - s2 + mpq_ - 1) * k2, k, k) += bblock_t(s, s2);
    const int jfull = std::min(nt_, n_ - mpq_);
    with_static_k(k, [&](auto kc) {
      gram_sweep<decltype(kc)::value>(k, mpq_, nt_, jfull, pw, wd.data(), pb);
    });
    // The last weights, whose blocks of X'X lose terms at the end of the series.
    for (int j = std::max(jfull + 1, 0); j <= nt_; ++j)
      for (int s = 1; s <= mpq_ && j + s <= n_; ++s)
        for (int s2 = 1; s2 <= mpq_; ++s2) {
          const int i = j + s - s2;
          if (i >= 0 && i <= nt_) add_ab<0>(k, pw + i * k2, bblock_t(s, s2).data(), pb + j * k2);
        }
  }

  // P_j = Linv Psi_j, Psi_L = sum_{i=1..min(q,L)} Theta_i Psi_{L-i}, Psi_0 = I.
  void weights() {
    const int k = k_;
    MatrixXd& a = st_.a;
    MatrixXd& t = st_.t;
    a.setZero(k, k);
    t.setZero(k, k * std::max(q_, 1));
    st_.tmp.resize(static_cast<std::size_t>(k) * k);
    with_static_k(k, [&](auto kc) {
      weight_sweep<decltype(kc)::value>(k, q_, nt_, f_.ws[10], f_.ws[1], f_.ma.data(),
                                        pbar_.data(), a.data(), t.data(), st_.tmp.data());
    });
    // Linvbar += sum_j Pbar_j Psi_j' = (sum_j Pbar_j P_j') L';
    // Thetabar_i += sum_L Psibar_L Psi_{L-i}' = t_i L'.
    prod_.noalias() = a * l_.transpose();
    linv_bar_ += prod_;
    for (int i = 1; i <= q_; ++i) {
      prod_.noalias() = t.middleCols((i - 1) * k, k) * l_.transpose();
      bars_.dtheta(i) += prod_;
    }
  }

  // e_t = x_t - sum_i Phi_i x_{t-i} + sum_j Theta_j e_{t-j}, u_t = Linv e_t,
  // backwards in time: ebar_t = Linv' ubar_t + sum_j Theta_j' ebar_{t+j}.
  // The products with e_s = L u_s are summed with u_s and multiplied by L'
  // once at the end.
  void residuals() {
    const int k = k_;
    const double* u = f_.resid.data();
    const double* x = f_.w.data();
    MatrixXd& ebar = st_.ebar;
    MatrixXd& su = st_.su;
    MatrixXd& se = st_.se;
    MatrixXd& sx = st_.sx;
    ebar.setZero(k, n_);
    su.setZero(k, k);
    se.setZero(k, k * std::max(q_, 1));
    sx.setZero(k, k * std::max(p_, 1));
    // ebar, then the sums of products that the adjoints of Linv, Theta and
    // Phi need: su = sum_t ubar_t u_t', se_j = sum_t ebar_t u_{t-j}',
    // sx_i = sum_t ebar_t x_{t-i}'.
    with_static_k(k, [&](auto kc) {
      constexpr int KC = decltype(kc)::value;
      residual_sweep<KC>(k, q_, n_, ubar_.data(), f_.ws[1], f_.ma.data(), ebar.data());
      add_sum_outer<KC>(k, n_, ubar_.data(), u, su.data());
      for (int j = 1; j <= q_ && j < n_; ++j)
        add_sum_outer<KC>(k, n_ - j, ebar.data() + j * k, u, se.data() + (j - 1) * k * k);
      for (int i = 1; i <= p_ && i < n_; ++i)
        add_sum_outer<KC>(k, n_ - i, ebar.data() + i * k, x, sx.data() + (i - 1) * k * k);
    });
    prod_.noalias() = su * l_.transpose();
    linv_bar_ += prod_;
    for (int j = 1; j <= q_; ++j) {
      prod_.noalias() = se.middleCols((j - 1) * k, k) * l_.transpose();
      bars_.dtheta(j) += prod_;
    }
    // x_t enters e_t and e_{t+i} (i = 1..p): xbar_t = ebar_t - sum_i Phi_i' ebar_{t+i}.
    bars_.x = ebar;
    for (int i = 1; i <= p_ && i < n_; ++i)
      bars_.x.leftCols(n_ - i).noalias() -= phi(i).transpose() * ebar.rightCols(n_ - i);
    // mu enters as x_t = w_t - mu: mubar = -sum_t xbar_t = -sum_t ebar_t + sum_i Phi_i' sum_{t>i} ebar_t
    // (summed in this second form, as before the data adjoint was formed).
    VectorXd& total = st_.total;
    total = ebar.rowwise().sum();
    bars_.mu -= total;
    VectorXd& from = st_.from;  // sum over t >= i (0-based) of ebar_t
    from = total;
    for (int i = 1; i <= p_; ++i) {
      bars_.dphi(i) -= sx.middleCols((i - 1) * k, k);
      if (i - 1 < n_) from -= ebar.col(i - 1);
      if (i < n_) {
        st_.mu_term.noalias() = phi(i).transpose() * from;
        bars_.mu += st_.mu_term;
      }
    }
  }

  // Step A: Linv = L^-1, L L' = Sigma, and n ln det Sigma.
  void innovation_factor() {
    // Lbar = lower(-(Linv' lower(Linvbar) Linv')).
    st_.lt = linv_bar_.triangularView<Lower>();
    st_.lprod.noalias() = linv_.transpose() * st_.lt;
    st_.prod_rm.noalias() = st_.lprod * linv_.transpose();
    MatrixXd& lbar = st_.lbar;
    lbar = (-st_.prod_rm).triangularView<Lower>();
    cholesky_adjoint(l_, lbar, st_.chol_k, prod2_);
    bars_.sigma += prod2_;
    prod_.noalias() = lbar_ * n_ * (linv_.transpose() * linv_);
    bars_.sigma += prod_;
  }

  // Steps C and B: R R' = V = D H, H from Gamma, C and Sigma, Gamma from the
  // autocovariance system.
  void presample();

  const api::ForwardPass& f_;
  const int k_, p_, q_, n_, mpq_, bigk_, nt_;
  const double sbar_, lbar_;
  api::SweepStore& st_;
  ModelBars bars_;
  MatrixXd &l_, &linv_, &r_, &linv_bar_, &rbar_, &ubar_;
  std::vector<double>& pbar_;  // k x k (ntrunc + 1)
  MatrixXd &prod_, &prod2_;  // a product evaluated before it is added where it belongs
};

void Sweep::presample() {
  const int k = k_, p = p_, q = q_, kk2 = k * k, k0 = k * (k + 1) / 2;
  const int hrows = (p + q) * k;
  presample_seed(st_);
  const MatrixXd& vbar = st_.vbar;

  // V(i1, i2) = sum_{j=i1..p} Phi_j H(p+i1-j, i2) - sum_{j=i1..q} Theta_j H(p+q+i1-j, i2).
  const CMap h = cblock(f_.h.data(), hrows, hrows, bigk_);
  MatrixXd& hbar = st_.hbar;
  hbar.setZero(hrows, bigk_);
  auto hb = [&](int i, int t) { return h.block((i - 1) * k, (t - 1) * k, k, k); };
  auto hbarb = [&](int i, int t) { return hbar.block((i - 1) * k, (t - 1) * k, k, k); };
  for (int i1 = 1; i1 <= mpq_; ++i1)
    for (int i2 = i1; i2 <= mpq_; ++i2) {
      MatrixXd& vb = st_.vb;
      vb = vbar.block((i1 - 1) * k, (i2 - 1) * k, k, k);
      for (int j = i1; j <= p; ++j) {
        prod_.noalias() = vb * hb(p + i1 - j, i2).transpose();
        bars_.dphi(j) += prod_;
        prod_.noalias() = phi(j).transpose() * vb;
        hbarb(p + i1 - j, i2) += prod_;
      }
      for (int j = i1; j <= q; ++j) {
        prod_.noalias() = vb * hb(p + q + i1 - j, i2).transpose();
        bars_.dtheta(j) -= prod_;
        prod_.noalias() = theta(j).transpose() * vb;
        hbarb(p + q + i1 - j, i2) -= prod_;
      }
    }

  // Gt(d) = Cov(w_s, w_{s+d}), |d| <= p - 1: Gamma(d) for d > 0, its
  // transpose for d < 0, Gamma(0) from the packed upper triangle.
  auto packed = [](int i, int j) { return (j - 1) * j / 2 + i; };  // 1-based, i <= j
  // The store's vectors only grow, so their matrices keep their storage.
  const std::size_t lags = p > 0 ? static_cast<std::size_t>(2 * p - 1) : 0;
  std::vector<MatrixXd>& gt = st_.gt;
  std::vector<MatrixXd>& gtbar = st_.gtbar;
  if (gt.size() < lags) gt.resize(lags);
  if (gtbar.size() < lags) gtbar.resize(lags);
  for (std::size_t d = 0; d < lags; ++d) gtbar[d].setZero(k, k);
  if (p > 0) {
    const double* gam = f_.gamma.data();
    MatrixXd& g0 = gt[p - 1];
    g0.resize(k, k);
    for (int c = 1; c <= k; ++c)
      for (int a = 1; a <= k; ++a) g0(a - 1, c - 1) = gam[packed(std::min(a, c), std::max(a, c)) - 1];
    for (int d = 1; d <= p - 1; ++d) {
      gt[p - 1 + d] = cblock(gam + k0 + (d - 1) * kk2, k, k, k);
      gt[p - 1 - d] = gt[p - 1 + d].transpose();
    }
  }
  auto cross = [&](int m) { return cblock(f_.cross.data() + m * kk2, k, k, k); };
  std::vector<MatrixXd>& cbar = st_.cbar;
  if (cbar.size() < static_cast<std::size_t>(q)) cbar.resize(static_cast<std::size_t>(q));
  for (int m = 0; m < q; ++m) cbar[m].setZero(k, k);
  const CMap sig = sigma();

  // H: rows for w, H(i, t) = sum_{j=t..p} Gt(p+t-i-j) Phi_j'
  //   - sum_{j=p+t-i..q} C_{j+i-t-p} Theta_j'.
  for (int i = 1; i <= p; ++i)
    for (int t = 1; t <= mpq_; ++t) {
      MatrixXd& b = st_.b;
      b = hbarb(i, t);
      for (int j = t; j <= p; ++j) {
        const int d = p + t - i - j;
        prod_.noalias() = b * phi(j);
        gtbar[d + p - 1] += prod_;
        prod_.noalias() = b.transpose() * gt[d + p - 1];
        bars_.dphi(j) += prod_;
      }
      for (int j = p + t - i; j <= q; ++j) {
        const int m = j + i - t - p;
        prod_.noalias() = b * theta(j);
        cbar[m] -= prod_;
        prod_.noalias() = b.transpose() * cross(m);
        bars_.dtheta(j) -= prod_;
      }
    }
  // Rows for a: H(p+r, t) = sum_{j=t..p, m=q+t-j-r>=0} C_m' Phi_j'
  //   - [t <= r] Sigma Theta_{q-r+t}'.
  for (int r = 1; r <= q; ++r)
    for (int t = 1; t <= mpq_; ++t) {
      MatrixXd& b = st_.b;
      b = hbarb(p + r, t);
      for (int j = t; j <= p; ++j) {
        const int m = q + t - j - r;
        if (m < 0) continue;
        prod_.noalias() = phi(j).transpose() * b.transpose();
        cbar[m] += prod_;
        prod_.noalias() = b.transpose() * cross(m).transpose();
        bars_.dphi(j) += prod_;
      }
      if (t <= r) {
        const int j = q - r + t;
        prod_.noalias() = b * theta(j);
        bars_.sigma -= prod_;
        prod_.noalias() = b.transpose() * sig;
        bars_.dtheta(j) -= prod_;
      }
    }
  if (p == 0) return;

  // gammabar from Gtbar: Gamma(0) packed, Gamma(d) column-major.
  const int nac = f_.nac;
  VectorXd& lam = st_.lam;
  lam.setZero(nac);
  for (int c = 1; c <= k; ++c)
    for (int a = 1; a <= k; ++a) lam(packed(std::min(a, c), std::max(a, c)) - 1) += gtbar[p - 1](a - 1, c - 1);
  for (int d = 1; d <= p - 1; ++d)
    for (int c = 1; c <= k; ++c)
      for (int a = 1; a <= k; ++a)
        lam(k0 + (d - 1) * kk2 + (c - 1) * k + a - 1) +=
            gtbar[p - 1 + d](a - 1, c - 1) + gtbar[p - 1 - d](c - 1, a - 1);

  // lambda = A^-T gammabar; Abar = -lambda gamma', fbar = lambda.
  lu_solve_transposed(nac, f_.ws[5], f_.iwork.get(), lam);
  const Eigen::Map<const VectorXd> gamma(f_.gamma.data(), nac);
  auto abar = [&](int r, int c) { return -lam(r - 1) * gamma(c - 1); };  // 1-based
  auto dphi = [&](int h, int r, int c) -> double& { return bars_.phi(r - 1, (h - 1) * k + c - 1); };
  auto ph = [&](int h, int r, int c) { return f_.ar[(r - 1) + ((h - 1) * k + c - 1) * k]; };

  // Lag-0 rows r = packed(i, j): coefficients of Gamma(0)(m, l) and Gamma(s)(m, l).
  for (int j = 1; j <= k; ++j)
    for (int i = 1; i <= j; ++i) {
      const int r = packed(i, j);
      for (int l = 1; l <= k; ++l)
        for (int m = 1; m <= l; ++m) {
          const double a = abar(r, packed(m, l));
          for (int hh = 1; hh <= p; ++hh) {
            if (m == l) {
              dphi(hh, j, l) -= a * ph(hh, i, l);
              dphi(hh, i, l) -= a * ph(hh, j, l);
            } else {
              dphi(hh, i, m) -= a * ph(hh, j, l);
              dphi(hh, j, l) -= a * ph(hh, i, m);
              dphi(hh, j, m) -= a * ph(hh, i, l);
              dphi(hh, i, l) -= a * ph(hh, j, m);
            }
          }
        }
      for (int s = 1; s <= p - 1; ++s)
        for (int l = 1; l <= k; ++l)
          for (int m = 1; m <= k; ++m) {
            const double a = abar(r, k0 + (s - 1) * kk2 + (l - 1) * k + m);
            for (int uu = 1; uu <= p - s; ++uu) {
              dphi(s + uu, i, m) -= a * ph(uu, j, l);
              dphi(uu, j, l) -= a * ph(s + uu, i, m);
              dphi(s + uu, j, m) -= a * ph(uu, i, l);
              dphi(uu, i, l) -= a * ph(s + uu, j, m);
            }
          }
    }
  // Lag-s rows r = position of Gamma(s)(j, i): coefficients -Phi, and the
  // right-hand side -sum_{v=s..q} C_{v-s}(j, .) . Theta_v(i, .).
  for (int s = 1; s <= p - 1; ++s)
    for (int i = 1; i <= k; ++i)
      for (int j = 1; j <= k; ++j) {
        const int r = k0 + (s - 1) * kk2 + (i - 1) * k + j;
        for (int l = 1; l <= k; ++l) dphi(s, i, l) -= abar(r, l > j ? packed(j, l) : packed(l, j));
        for (int uu = 1; uu <= p - 1; ++uu)
          for (int l = 1; l <= k; ++l) {
            if (uu + s <= p) dphi(uu + s, i, l) -= abar(r, k0 + (uu - 1) * kk2 + (j - 1) * k + l);
            if (uu < s) dphi(s - uu, i, l) -= abar(r, k0 + (uu - 1) * kk2 + (l - 1) * k + j);
          }
        const double lr = lam(r - 1);
        for (int v = s; v <= q; ++v)
          for (int l = 1; l <= k; ++l) {
            cbar[v - s](j - 1, l - 1) -= lr * theta(v)(i - 1, l - 1);
            bars_.theta(i - 1, (v - 1) * k + l - 1) -= lr * cross(v - s)(j - 1, l - 1);
          }
      }

  // Lag-0 right-hand side F (upper triangle) = Sigma - T - T' + sum_m Theta_m Sigma Theta_m',
  // T = sum_{h=1..p} sum_{m=h..q} Phi_h C_{m-h} Theta_m'.
  MatrixXd& fbar = st_.fbar;
  fbar.setZero(k, k);
  for (int j = 1; j <= k; ++j)
    for (int i = 1; i <= j; ++i) fbar(i - 1, j - 1) = lam(packed(i, j) - 1);
  bars_.sigma += fbar;
  MatrixXd& fsym = st_.fsym;
  fsym = fbar + fbar.transpose();
  // A product of three, (A B) C, evaluates A B first (into prod2_), and
  // (A B) C' into a row-major matrix.
  for (int m = 1; m <= q; ++m) {
    prod2_.noalias() = fsym * theta(m);
    prod_.noalias() = prod2_ * sig;
    bars_.dtheta(m) += prod_;
    prod2_.noalias() = theta(m).transpose() * fbar;
    prod_.noalias() = prod2_ * theta(m);
    bars_.sigma += prod_;
  }
  MatrixXd& tbar = st_.tbar;
  tbar = -fsym;
  for (int hh = 1; hh <= p; ++hh)
    for (int m = hh; m <= q; ++m) {
      const CMap c = cross(m - hh);
      prod2_.noalias() = tbar * theta(m);
      st_.prod_rm.noalias() = prod2_ * c.transpose();
      bars_.dphi(hh) += st_.prod_rm;
      prod2_.noalias() = phi(hh).transpose() * tbar;
      prod_.noalias() = prod2_ * theta(m);
      cbar[m - hh] += prod_;
      prod2_.noalias() = tbar.transpose() * phi(hh);
      prod_.noalias() = prod2_ * c;
      bars_.dtheta(m) += prod_;
    }
  // C_m = sum_{h=1..min(m,p)} Phi_h C_{m-h} - Theta_m Sigma, backwards; C_0 = Sigma.
  for (int m = q - 1; m >= 1; --m) {
    for (int hh = 1; hh <= std::min(m, p); ++hh) {
      prod_.noalias() = cbar[m] * cross(m - hh).transpose();
      bars_.dphi(hh) += prod_;
      prod_.noalias() = phi(hh).transpose() * cbar[m];
      cbar[m - hh] += prod_;
    }
    prod_.noalias() = cbar[m] * sig;
    bars_.dtheta(m) -= prod_;
    prod_.noalias() = theta(m).transpose() * cbar[m];
    bars_.sigma -= prod_;
  }
  if (q > 0) bars_.sigma += cbar[0];
}

// f(StaticK<p>{}, StaticK<q>{}) for orders p, q <= 3.
template <class F>
void with_small_orders(int p, int q, F&& f) {
  auto on_q = [&](auto pc) {
    switch (q) {
      case 0: f(pc, StaticK<0>{}); break;
      case 1: f(pc, StaticK<1>{}); break;
      case 2: f(pc, StaticK<2>{}); break;
      default: f(pc, StaticK<3>{}); break;
    }
  };
  switch (p) {
    case 0: on_q(StaticK<0>{}); break;
    case 1: on_q(StaticK<1>{}); break;
    case 2: on_q(StaticK<2>{}); break;
    default: on_q(StaticK<3>{}); break;
  }
}

// The residual recursion of one series backwards in time and the sums of
// its adjoints (ScalarSweep::residuals), for orders P, Q known at compile
// time: pend[j] holds the terms of ebar_{t-j} that the later times have
// added, in the order they were added, so every ebar_t is the same sum as
// when the terms are added into ebar in memory; the sums are then formed
// side by side in one loop over time, each in increasing t.  Adding 0 to
// a number that starts at +0 and only ever has numbers added (or taken
// away) changes nothing, so no "0 +" of a one-term kernel sum is needed
// here: such a number is never -0.
template <int P, int Q>
void residual_pass(int n, double linv, const double* theta, const double* phi, const double* ub, const double* u,
                   const double* x, double* eb, double* xb, double& su, double& total, double* se, double* sx) {
  double pend[Q + 1] = {};
  for (int t = n - 1; t >= 0; --t) {
    const double et = pend[0] + linv * ub[t];
    eb[t] = et;
    for (int j = 1; j <= Q; ++j) pend[j - 1] = pend[j] + theta[j - 1] * et;
  }
  constexpr int M = P > Q ? P : Q;
  double a_se[Q > 0 ? Q : 1] = {}, a_sx[P > 0 ? P : 1] = {};
  double a_su = 0.0, a_total = 0.0;
  const int full = n - M;  // t < full: every sum has a term at t
  int t = 0;
  for (; t < full; ++t) {
    a_su += ub[t] * u[t];
    a_total += eb[t];
    double xt = eb[t];
    for (int j = 1; j <= Q; ++j) a_se[j - 1] += eb[t + j] * u[t];
    for (int i = 1; i <= P; ++i) {
      a_sx[i - 1] += eb[t + i] * x[t];
      xt -= phi[i - 1] * eb[t + i];
    }
    xb[t] = xt;
  }
  for (t = t < 0 ? 0 : t; t < n; ++t) {
    a_su += ub[t] * u[t];
    a_total += eb[t];
    double xt = eb[t];
    for (int j = 1; j <= Q; ++j)
      if (t < n - j) a_se[j - 1] += eb[t + j] * u[t];
    for (int i = 1; i <= P; ++i)
      if (t < n - i) {
        a_sx[i - 1] += eb[t + i] * x[t];
        xt -= phi[i - 1] * eb[t + i];
      }
    xb[t] = xt;
  }
  su = a_su;
  total = a_total;
  for (int j = 0; j < Q; ++j) se[j] = a_se[j];
  for (int i = 0; i < P; ++i) sx[i] = a_sx[i];
}

// The sweep of one series (k = 1).  Every k x k block is a number, so each
// product of blocks, which the sweep above evaluates through a library call
// of its own, is one multiplication here, and the loops over time and lags
// run on plain arrays; the matrices of order mpq (G, R, M of the
// pre-sample system) go through the sweep's own routines above.  Every
// number is formed as the sweep above forms it, bit for bit: a product of
// 1 x 1 blocks is the product of the numbers; a kernel's sum of one term
// (add_product) is 0 + a b; a solve by a 1 x 1 triangle multiplies by the
// reciprocal of its diagonal, as Eigen's triangular solver does; s (A B)
// is s times the product A B; sums run in the same order.  The hashes of
// golden_gradient_outputs, recorded from the sweep above, hold for both.
class ScalarSweep {
 public:
  ScalarSweep(const api::ForwardPass& f, double sbar, double lbar, api::SweepStore& st)
      : f_(f), p_(f.p), q_(f.q), n_(f.n), mpq_(f.mpq), nt_(f.ntrunc), sbar_(sbar), lbar_(lbar), st_(st),
        bars_(st, 1, f.p, f.q) {}

  const ModelBars& run() {
    l_ = f_.ws[0][0];
    linv_ = f_.ws[1][0];
    if (mpq_ > 1) st_.r = cblock(f_.r.data(), mpq_, mpq_, mpq_).triangularView<Lower>();
    dphi_ = bars_.phi.data();
    dtheta_ = bars_.theta.data();
    linv_bar_ = 0.0;
    sweep_steps(*this);
    return bars_;
  }
  template <class S>
  friend void sweep_steps(S& sweep);

 private:
  // A kernel's sum of one term: 0 + x (so -0 becomes +0).
  static double one(double x) { return 0.0 + x; }
  double phi(int h) const { return f_.ar[h - 1]; }
  double theta(int j) const { return f_.ma[j - 1]; }
  double cross(int m) const { return f_.cross[m]; }

  void correction() {
    if (mpq_ > 1) correction_seeds(f_, sbar_, lbar_, st_);
    const double* u = f_.resid.data();
    const double* pw = f_.ws[10];
    st_.g.setZero(mpq_);
    double* g = st_.g.data();
    for (int s = 1; s <= mpq_; ++s)
      for (int m = 0; m <= std::min(n_ - s, nt_); ++m) g[s - 1] += one(pw[m] * u[s + m - 1]);
    if (mpq_ > 1) {
      correction_factors(f_, st_);
    } else {
      // Order 1: correction_seeds and correction_factors on numbers (Eigen
      // divides by a 1 x 1 triangle solving for a vector, multiplies by its
      // reciprocal solving for a matrix).
      const double gd = f_.ws[6][0], r = f_.r[0];
      const double z = f_.ws[3][0] / gd;
      const double ginv = 1.0 / gd;
      const double mbar = (sbar_ * z) * z + lbar_ * (ginv * ginv);
      const double hbar = (-2.0 * sbar_) * z;
      st_.rbar.resize(1, 1);
      st_.rbar(0, 0) = (2.0 * f_.ws[9][0]) * mbar + g[0] * hbar;
      st_.gbar.resize(1);
      st_.gbar(0) = r * hbar;
      st_.bbar.resize(1, 1);
      st_.bbar(0, 0) = (r * mbar) * r;
    }
    const double* gbar = st_.gbar.data();
    const MatrixXd& bbar = st_.bbar;
    st_.ubar.resize(1, n_);
    double* ub = st_.ubar.data();
    for (int i = 0; i < n_; ++i) ub[i] = 2.0 * sbar_ * u[i];
    st_.pbar.assign(static_cast<std::size_t>(nt_ + 1), 0.0);
    double* pb = st_.pbar.data();
    for (int s = 1; s <= mpq_; ++s)
      for (int m = 0; m <= std::min(n_ - s, nt_); ++m) {
        const double gs = gbar[s - 1];
        pb[m] += u[s + m - 1] * gs;
        ub[s + m - 1] += one(pw[m] * gs);
      }
    // W_d = 2 sum_{s-s'=d} Bbar(s,s'), then Pbar_j += sum_d P_{j+d} W_d.
    std::vector<double>& wd = st_.wd;
    wd.assign(static_cast<std::size_t>(2 * mpq_ - 1), 0.0);
    for (int s = 1; s <= mpq_; ++s)
      for (int s2 = 1; s2 <= mpq_; ++s2) wd[s - s2 + mpq_ - 1] += 2.0 * bbar(s - 1, s2 - 1);
    const int jfull = std::min(nt_, n_ - mpq_);
    for (int j = 0; j <= jfull; ++j)
      for (int d = 1 - mpq_; d <= mpq_ - 1; ++d) {
        const int i = j + d;
        if (i >= 0 && i <= nt_) pb[j] += one(pw[i] * wd[d + mpq_ - 1]);
      }
    for (int j = std::max(jfull + 1, 0); j <= nt_; ++j)
      for (int s = 1; s <= mpq_ && j + s <= n_; ++s)
        for (int s2 = 1; s2 <= mpq_; ++s2) {
          const int i = j + s - s2;
          if (i >= 0 && i <= nt_) pb[j] += one(pw[i] * (2.0 * bbar(s - 1, s2 - 1)));
        }
  }

  void weights() {
    const double* pw = f_.ws[10];
    double* pb = st_.pbar.data();
    st_.t.setZero(1, std::max(q_, 1));
    double* t = st_.t.data();
    double a = 0.0;
    for (int j = 0; j <= nt_; ++j) {
      a += one(pb[j] * pw[j]);
      if (q_ > 0) pb[j] = 0.0 + one(linv_ * pb[j]);
    }
    if (q_ > 0)
      for (int lag = nt_; lag >= 1; --lag) {
        const double psibar = pb[lag];
        for (int i = 1; i <= q_ && i <= lag; ++i) {
          pb[lag - i] += one(theta(i) * psibar);
          t[i - 1] += one(psibar * pw[lag - i]);
        }
      }
    linv_bar_ += a * l_;
    for (int i = 1; i <= q_; ++i) dtheta_[i - 1] += t[i - 1] * l_;
  }

  // e_t = x_t - sum_i phi_i x_{t-i} + sum_j theta_j e_{t-j}, u_t = Linv e_t,
  // backwards in time: ebar_t = Linv ubar_t + sum_j theta_j ebar_{t+j}; then
  // the sums su = sum_t ubar_t u_t, se_j = sum_t ebar_{t+j} u_t, sx_i =
  // sum_t ebar_{t+i} x_t, total = sum_t ebar_t, each in increasing t, and
  // xbar_t = ebar_t - sum_i phi_i ebar_{t+i}.  For orders up to 3 the pass
  // keeps the pending terms of the recursion and the sums in registers and
  // forms all sums in one loop over time (residual_pass); every sum has the
  // terms and order of the loops below, which run for higher orders.
  void residuals() {
    const double* u = f_.resid.data();
    const double* x = f_.w.data();
    const double* ub = st_.ubar.data();
    st_.ebar.resize(1, n_);
    double* eb = st_.ebar.data();
    bars_.x.resize(1, n_);
    double* xb = bars_.x.data();
    st_.sums1.assign(static_cast<std::size_t>(p_ + q_), 0.0);
    double* se = st_.sums1.data();
    double* sx = se + q_;
    double su = 0.0, total = 0.0;
    if (p_ <= 3 && q_ <= 3) {
      with_small_orders(p_, q_, [&](auto pc, auto qc) {
        residual_pass<decltype(pc)::value, decltype(qc)::value>(n_, linv_, f_.ma.data(), f_.ar.data(), ub, u, x,
                                                                eb, xb, su, total, se, sx);
      });
    } else {
      for (int t = 0; t < n_; ++t) eb[t] = 0.0;
      for (int t = n_ - 1; t >= 0; --t) {
        eb[t] += linv_ * ub[t];
        const double et = eb[t];
        for (int j = 1; j <= q_ && j <= t; ++j) eb[t - j] += theta(j) * et;
      }
      for (int t = 0; t < n_; ++t) su += ub[t] * u[t];
      for (int j = 1; j <= q_ && j < n_; ++j)
        for (int t = 0; t < n_ - j; ++t) se[j - 1] += eb[t + j] * u[t];
      for (int i = 1; i <= p_ && i < n_; ++i)
        for (int t = 0; t < n_ - i; ++t) sx[i - 1] += eb[t + i] * x[t];
      for (int t = 0; t < n_; ++t) total += eb[t];
      for (int t = 0; t < n_; ++t) xb[t] = eb[t];
      for (int i = 1; i <= p_ && i < n_; ++i) {
        const double ph = phi(i);
        for (int t = 0; t < n_ - i; ++t) xb[t] -= ph * eb[t + i];
      }
    }
    linv_bar_ += su * l_;
    for (int j = 1; j <= q_; ++j) dtheta_[j - 1] += se[j - 1] * l_;
    double& mu = bars_.mu(0);
    mu -= total;
    double from = total;
    for (int i = 1; i <= p_; ++i) {
      dphi_[i - 1] -= sx[i - 1];
      if (i - 1 < n_) from -= eb[i - 1];
      if (i < n_) mu += phi(i) * from;
    }
  }

  void innovation_factor() {
    const double lbar = -((linv_ * linv_bar_) * linv_);
    // cholesky_adjoint of order 1: t = (L' Lbar) / 2 solved twice by L'.
    const double r = 1.0 / l_;
    const double tt = ((l_ * lbar) * 0.5) * r;
    const double ss = tt * r;
    double& sigma = bars_.sigma(0, 0);
    sigma += 0.5 * (ss + ss);
    sigma += (lbar_ * n_) * (linv_ * linv_);
  }

  void presample();

  const api::ForwardPass& f_;
  const int p_, q_, n_, mpq_, nt_;
  const double sbar_, lbar_;
  api::SweepStore& st_;
  ModelBars bars_;
  double l_ = 0.0, linv_ = 0.0, linv_bar_ = 0.0;
  double *dphi_ = nullptr, *dtheta_ = nullptr;
};

void ScalarSweep::presample() {
  const int p = p_, q = q_, hrows = p + q;
  if (mpq_ > 1) {
    presample_seed(st_);
  } else {
    // Order 1: cholesky_adjoint of R and Vbar = its diagonal.
    const double r = f_.r[0], rr = 1.0 / r;
    const double t = ((r * st_.rbar(0, 0)) * 0.5) * rr;
    const double sv = t * rr;
    st_.vbar.resize(1, 1);
    st_.vbar(0, 0) = 0.5 * (sv + sv);
  }
  const MatrixXd& vbar = st_.vbar;
  const double* h = f_.h.data();
  st_.hbar.setZero(hrows, mpq_);
  double* hbar = st_.hbar.data();
  auto at = [hrows](int i, int t) { return (i - 1) + (t - 1) * hrows; };  // H(i, t), 1-based
  double& dsigma = bars_.sigma(0, 0);
  for (int i1 = 1; i1 <= mpq_; ++i1)
    for (int i2 = i1; i2 <= mpq_; ++i2) {
      const double vb = vbar(i1 - 1, i2 - 1);
      for (int j = i1; j <= p; ++j) {
        dphi_[j - 1] += vb * h[at(p + i1 - j, i2)];
        hbar[at(p + i1 - j, i2)] += phi(j) * vb;
      }
      for (int j = i1; j <= q; ++j) {
        dtheta_[j - 1] -= vb * h[at(p + q + i1 - j, i2)];
        hbar[at(p + q + i1 - j, i2)] -= theta(j) * vb;
      }
    }
  // Gt(d) = Gamma(|d|), |d| <= p - 1.
  const std::size_t lags = p > 0 ? static_cast<std::size_t>(2 * p - 1) : 0;
  st_.gt1.assign(lags, 0.0);
  st_.gtbar1.assign(lags, 0.0);
  double* gt = st_.gt1.data();
  double* gtbar = st_.gtbar1.data();
  if (p > 0) {
    const double* gam = f_.gamma.data();
    gt[p - 1] = gam[0];
    for (int d = 1; d <= p - 1; ++d) gt[p - 1 + d] = gt[p - 1 - d] = gam[d];
  }
  st_.cbar1.assign(static_cast<std::size_t>(q), 0.0);
  double* cbar = st_.cbar1.data();
  const double sig = f_.cov[0];
  for (int i = 1; i <= p; ++i)
    for (int t = 1; t <= mpq_; ++t) {
      const double b = hbar[at(i, t)];
      for (int j = t; j <= p; ++j) {
        const int d = p + t - i - j;
        gtbar[d + p - 1] += b * phi(j);
        dphi_[j - 1] += b * gt[d + p - 1];
      }
      for (int j = p + t - i; j <= q; ++j) {
        const int m = j + i - t - p;
        cbar[m] -= b * theta(j);
        dtheta_[j - 1] -= b * cross(m);
      }
    }
  for (int r = 1; r <= q; ++r)
    for (int t = 1; t <= mpq_; ++t) {
      const double b = hbar[at(p + r, t)];
      for (int j = t; j <= p; ++j) {
        const int m = q + t - j - r;
        if (m < 0) continue;
        cbar[m] += phi(j) * b;
        dphi_[j - 1] += b * cross(m);
      }
      if (t <= r) {
        const int j = q - r + t;
        dsigma -= b * theta(j);
        dtheta_[j - 1] -= b * sig;
      }
    }
  if (p == 0) return;

  // lambda = A^-T gammabar (gammabar: Gamma(0), then Gamma(1..p-1)).
  const int nac = f_.nac;
  VectorXd& lam = st_.lam;
  lam.setZero(nac);
  lam(0) += gtbar[p - 1];
  for (int d = 1; d <= p - 1; ++d) lam(d) += gtbar[p - 1 + d] + gtbar[p - 1 - d];
  lu_solve_transposed(nac, f_.ws[5], f_.iwork.get(), lam);
  const double* gamma = f_.gamma.data();
  auto abar = [&](int r, int c) { return -lam(r - 1) * gamma[c - 1]; };  // 1-based
  // Row 1 (Gamma(0)): its coefficients of Gamma(0) and Gamma(s).
  {
    const double a = abar(1, 1);
    for (int hh = 1; hh <= p; ++hh) {
      dphi_[hh - 1] -= a * phi(hh);
      dphi_[hh - 1] -= a * phi(hh);
    }
    for (int s = 1; s <= p - 1; ++s) {
      const double as = abar(1, s + 1);
      for (int uu = 1; uu <= p - s; ++uu) {
        dphi_[s + uu - 1] -= as * phi(uu);
        dphi_[uu - 1] -= as * phi(s + uu);
        dphi_[s + uu - 1] -= as * phi(uu);
        dphi_[uu - 1] -= as * phi(s + uu);
      }
    }
  }
  // Rows of Gamma(s): coefficients -Phi, right-hand side -sum_v C_{v-s} Theta_v.
  for (int s = 1; s <= p - 1; ++s) {
    const int r = s + 1;
    dphi_[s - 1] -= abar(r, 1);
    for (int uu = 1; uu <= p - 1; ++uu) {
      if (uu + s <= p) dphi_[uu + s - 1] -= abar(r, uu + 1);
      if (uu < s) dphi_[s - uu - 1] -= abar(r, uu + 1);
    }
    const double lr = lam(r - 1);
    for (int v = s; v <= q; ++v) {
      cbar[v - s] -= lr * theta(v);
      dtheta_[v - 1] -= lr * cross(v - s);
    }
  }
  // Row 1's right-hand side Sigma - T - T' + sum_m Theta_m Sigma Theta_m'.
  const double fbar = lam(0);
  dsigma += fbar;
  const double fsym = fbar + fbar;
  for (int m = 1; m <= q; ++m) {
    dtheta_[m - 1] += (fsym * theta(m)) * sig;
    dsigma += (theta(m) * fbar) * theta(m);
  }
  const double tbar = -fsym;
  for (int hh = 1; hh <= p; ++hh)
    for (int m = hh; m <= q; ++m) {
      const double c = cross(m - hh);
      dphi_[hh - 1] += (tbar * theta(m)) * c;
      cbar[m - hh] += (phi(hh) * tbar) * theta(m);
      dtheta_[m - 1] += (tbar * phi(hh)) * c;
    }
  // C_m = sum_h Phi_h C_{m-h} - Theta_m Sigma, backwards.
  for (int m = q - 1; m >= 1; --m) {
    for (int hh = 1; hh <= std::min(m, p); ++hh) {
      dphi_[hh - 1] += cbar[m] * cross(m - hh);
      cbar[m - hh] += phi(hh) * cbar[m];
    }
    dtheta_[m - 1] -= cbar[m] * sig;
    dsigma -= theta(m) * cbar[m];
  }
  if (q > 0) dsigma += cbar[0];
}

}  // namespace

namespace {

// m as a rows x cols matrix, reallocated only when its shape differs (the
// entries are then overwritten by the caller).
void shape(Matrix& m, int rows, int cols) {
  if (m.rows() != rows || m.cols() != cols) m = Matrix(rows, cols);
}

}  // namespace

const GradientResult& gradient(const Model& model, const Matrix& data, ScaleMode mode,
                               Workspace& workspace) {
  api::WorkspaceState& st = workspace.state();
  GradientResult& out = st.gradient;
  if (has_missing(data)) return out = gradient_observed(model, data, mode);
  validate(model, data);
  out.fault = 0;
  out.loglik = out.sumsq = out.logdet = out.scale = 0.0;
  api::ForwardPass& f = st.pass;
  try {
    api::run_forward(f, model, data, Residuals::conditional, Invertibility::eigenvalues, true,
                     st.circle);
  } catch (const std::bad_alloc&) {
    out = GradientResult();
    out.fault = -1;
    return out;
  }
  out.fault = f.fault;
  if (f.fault != 0) {
    out.d_loglik = ModelGradient();
    return out;
  }

  const int k = f.k, n = f.n;
  const double nk = static_cast<double>(static_cast<long long>(n) * k);
  out.sumsq = f.sumsq;
  out.logdet = f.logdet;
  if (mode == ScaleMode::concentrated) {
    // The library's formula at the maximizing scale, in its order of operations.
    const double s = f.sumsq / nk;
    out.scale = s;
    out.loglik = -0.5 * (((std::log(s) + 1.8378771) * nk + f.sumsq / s) + f.logdet);
  } else {
    out.scale = model.scale;
    out.loglik = f.loglik;
  }

  if (k == 1)
    ScalarSweep(f, -0.5 / out.scale, -0.5, st.sweep).run();
  else
    Sweep(f, -0.5 / out.scale, -0.5, st.sweep).run();
  const api::SweepStore& bars = st.sweep;  // the adjoints of the model's entries

  ModelGradient& d = out.d_loglik;
  d.ar.resize(static_cast<std::size_t>(f.p));
  for (int i = 0; i < f.p; ++i) {
    shape(d.ar[i], k, k);
    Eigen::Map<MatrixXd>(d.ar[i].data(), k, k) = bars.phi.middleCols(i * k, k);
  }
  d.ma.resize(static_cast<std::size_t>(f.q));
  for (int j = 0; j < f.q; ++j) {
    shape(d.ma[j], k, k);
    Eigen::Map<MatrixXd>(d.ma[j].data(), k, k) = bars.theta.middleCols(j * k, k);
  }
  d.mean.assign(bars.mu.data(), bars.mu.data() + k);
  shape(d.data, k, n);
  Eigen::Map<MatrixXd>(d.data.data(), k, n) = bars.x;
  // Sigma(i, j), i >= j, moves Sigma(j, i) with it.
  shape(d.cov, k, k);
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i)
      d.cov(i, j) = i < j ? 0.0 : i == j ? bars.sigma(i, i) : bars.sigma(i, j) + bars.sigma(j, i);
  d.scale = mode == ScaleMode::concentrated
                ? 0.0
                : -0.5 * (nk / out.scale - f.sumsq / (out.scale * out.scale));
  return out;
}

namespace {

bool has_nan(const Matrix& m) {
  for (double x : m.values())
    if (std::isnan(x)) return true;
  return false;
}

bool has_nan(const ModelGradient& d) {
  for (const auto* blocks : {&d.ar, &d.ma})
    for (const Matrix& b : *blocks)
      if (has_nan(b)) return true;
  for (double x : d.mean)
    if (std::isnan(x)) return true;
  return has_nan(d.cov) || has_nan(d.data) || std::isnan(d.scale);
}

}  // namespace

GradientResult gradient(const Model& model, const Matrix& data, ScaleMode mode) {
  Workspace workspace;
  gradient(model, data, mode, workspace);
  GradientResult& g = workspace.state().gradient;
  // With data near 1e154 the loglik (about -1e307) can still be finite while
  // an adjoint product on the way to d loglik / d Sigma overflows, and the sum
  // of an overflow of either sign is NaN.  That is the data's scale, not the
  // model: refused as evaluate() refuses a non-finite loglik.  An infinite
  // entry is left as it is (the derivative itself past the largest double,
  // correctly rounded).
  if (g.ok() && has_nan(g.d_loglik) && detail::inputs_finite(model, data))
    throw detail::scale_overflow("the gradient");
  return std::move(g);
}

}  // namespace dederir
