// The library's evaluation run step by step on a workspace of its own, for
// the likelihood variants of dederir/likelihood.hpp.
//
// run_forward calls the same step routines, with the same arguments and in
// the same order, as the export's driver; only the invertibility test may be
// the eigenvalue test instead of the divergence test of the psi weights.
// Where the steps run, every output is therefore the export's bit for bit.
// With keep set it also saves the intermediates that later steps overwrite in
// the shared workspace sections, for the adjoint sweep of the gradient.
#ifndef DEDERIR_API_FORWARD_PASS_HPP
#define DEDERIR_API_FORWARD_PASS_HPP

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <vector>

#include "dederir.hpp"
#include "dederir/likelihood.hpp"
#include "internal/plan.hpp"

namespace dederir {
namespace api {

struct ForwardPass {
  // Dimensions: mpq = max(p, q), bigk = mpq k, nac autocovariance unknowns.
  int k = 0, p = 0, q = 0, n = 0, mpq = 0, bigk = 0, nac = 0;
  // The export's arguments: w = data - mean (set by a pass with a mean or
  // with keep; otherwise the pass reads the data in place), ar =
  // [Phi_1..Phi_p], ma = [Theta_1..Theta_q], cov = Sigma (mirrored by the
  // first step).
  std::vector<double> w, ar, ma, cov;
  Matrix resid;  // k x n: u_t = L^-1 e_t, or the exact residuals
  std::unique_ptr<double[]> work;
  std::unique_ptr<int[]> iwork;
  std::size_t work_size = 0, iwork_size = 0;  // their lengths (a pass reuses them when long enough)
  double* ws[kSections] = {};  // ws1..ws11 as ws[0]..ws[10]

  // Kept when asked (the workspace sections are reused by later steps):
  std::vector<double> gamma;  // nac: packed Gamma(0), then Gamma(1..p-1)
  std::vector<double> cross;  // k x kq: C_0..C_{q-1} (p > 0 and q > 0)
  std::vector<double> h;      // (p+q)k x bigk: H = Cov(pre-sample vector, delta)
  std::vector<double> r;      // bigk x bigk: R, lower factor of V = R R'
  // Left in place at the end: ws1 L, ws2 L^-1, ws6 and iwork the LU factors
  // of the autocovariance system, ws11 P_0..P_ntrunc, ws7 G (M = G G'),
  // ws4 y = G^-1 R'g, ws10 R'B.

  int ntrunc = 0;
  double detcov = 0.0;
  double loglik = 0.0, sumsq = 0.0, logdet = 0.0;
  int fault = 0;  // 0, or fault 9..13
};

// The matrices of the eigenvalue test (inside_unit_circle), kept with a
// pass so that a test of blocks of one order allocates nothing.
struct CircleScratch {
  Eigen::MatrixXd c, power, next;
};

// The arrays of the gradient's adjoint sweep (api/src/gradient.cpp), kept
// with a workspace: each is resized only when the shape changes, so a
// gradient of a shape seen before allocates nothing.  The sweep evaluates
// every matrix product into one of these before it adds it where it
// belongs, as a product of its own would have been evaluated into a
// temporary, so the sums are those of the sweep without them bit for bit.
struct SweepStore {
  // The adjoints of the model's entries: k x kp, k x kq, k x k (a
  // full-matrix adjoint of Sigma), k, and k x n for each x_t = w_t - mu.
  Eigen::MatrixXd phi, theta, sigma, x;
  Eigen::VectorXd mu;
  // The sweep's own matrices (named as in gradient.cpp).
  Eigen::MatrixXd l, linv, r, linv_bar, rbar, ubar;
  std::vector<double> pbar;  // Pbar_0..Pbar_ntrunc (grows only: ntrunc varies with the model)
  Eigen::MatrixXd ginv, minv, mbar, bbar, outer, sum2, rm, bt, a, t, ebar, su, se, sx;
  Eigen::MatrixXd lt, lprod, lbar, vsym, vbar, hbar, vb, b, fbar, fsym, tbar, g0;
  Eigen::MatrixXd rbm, prod, prod2;  // 2 R'B Mbar (bigk x bigk); k x k products
  // A product (A B) C' of k x k blocks: Eigen evaluates it into a row-major
  // temporary (the storage order decides the order of its blocked sums).
  Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> prod_rm;
  // The Cholesky adjoint's matrices, of order k (Sigma) and bigk (V).
  struct Cholesky {
    Eigen::MatrixXd phi, t, s;
  } chol_k, chol_big;
  Eigen::VectorXd z, hbar_vec, g, gbar, total, from, mu_term, lam;
  std::vector<double> wd, tmp;  // W_d blocks; a k x k block for k past the compile-time kernels
  std::vector<Eigen::MatrixXd> gt, gtbar, cbar;  // first 2p - 1, 2p - 1 and q in use
  // The same three of one series (k = 1), as numbers.
  std::vector<double> gt1, gtbar1, cbar1, sums1;  // sums1: the sums se_j, then sx_i
};

// The state behind a dederir::Workspace: a pass whose arrays a call of the
// same shape reuses, the test's matrices, the sweep's and the last results.
struct WorkspaceState {
  ForwardPass pass;
  CircleScratch circle;
  SweepStore sweep;
  Result result;
  GradientResult gradient;
};

// inside_unit_circle of dederir/likelihood.hpp on the given matrices.
bool inside_unit_circle(const std::vector<Matrix>& blocks, CircleScratch& s);

// run_forward: one evaluation of model on data, reusing f's arrays where
// they are large enough (f may come from an earlier pass of any shape).
//   f          [out] the pass; f.fault as the export's ifault
//   which      residuals wanted (exact: the exact residuals step runs)
//   test       the invertibility test
//   keep       save the intermediates listed above
// The model and data must have passed validate().
void run_forward(ForwardPass& f, const Model& model, DataView data, Residuals which,
                 Invertibility test, bool keep, CircleScratch& circle);

}  // namespace api
}  // namespace dederir

#endif
