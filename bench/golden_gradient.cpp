// golden_gradient: bit patterns of every output of the C++ API's gradient
// (dederir/likelihood.hpp) over the golden table of models, one 64-bit hash
// per line.  Work on the adjoint sweep's storage must leave this output
// unchanged; `golden_gradient_expected.txt` holds the output of the sweep as
// it stood before that work, and the test `golden_gradient_outputs`
// compares against it.  The rows of one series of orders past 3 were added
// with the sweep of one series (ScalarSweep), their hashes computed by the
// sweep of any k that ran for k = 1 before it.
//
// Each line hashes (FNV-1a over the raw bytes) fault, loglik, sumsq,
// logdet, scale and every entry of the gradient (Phi, Theta, mean, data,
// Sigma, scale), for each psi_tol in the list, both scale modes and with and
// without a mean, for one (k, p, q, n): once by the plain call and once on a
// workspace that has just served another shape, so that storage kept from a
// call of another shape shows too.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "dederir/likelihood.hpp"
#include "fnv_hash.hpp"
#include "models.hpp"

namespace {

using bench::Hash;

void add(Hash& h, const dederir::Matrix& m) {
  h.add(static_cast<double>(m.rows()));
  h.add(static_cast<double>(m.cols()));
  h.add(m.data(), m.values().size() * sizeof(double));
}

void add(Hash& h, const dederir::GradientResult& g) {
  h.add(static_cast<double>(g.fault));
  h.add(g.loglik);
  h.add(g.sumsq);
  h.add(g.logdet);
  h.add(g.scale);
  const dederir::ModelGradient& d = g.d_loglik;
  h.add(static_cast<double>(d.ar.size()));
  for (const dederir::Matrix& m : d.ar) add(h, m);
  h.add(static_cast<double>(d.ma.size()));
  for (const dederir::Matrix& m : d.ma) add(h, m);
  h.add(static_cast<double>(d.mean.size()));
  for (double x : d.mean) h.add(x);
  add(h, d.data);
  add(h, d.cov);
  h.add(d.scale);
}

dederir::Matrix matrix(int rows, int cols, const double* v) {
  dederir::Matrix m(rows, cols);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) m(i, j) = v[i + static_cast<std::size_t>(j) * rows];
  return m;
}

dederir::Model api_model(const bench::Model& b, bool mean, double psi_tol) {
  dederir::Model m;
  const int k = b.k, k2 = k * k;
  for (int i = 0; i < b.p; ++i) m.ar.push_back(matrix(k, k, b.ar.data() + i * k2));
  for (int j = 0; j < b.q; ++j) m.ma.push_back(matrix(k, k, b.ma.data() + j * k2));
  m.cov = matrix(k, k, b.cov.data());
  if (mean)
    for (int r = 0; r < k; ++r) m.mean.push_back(0.1 * (r + 1));
  m.scale = 1.5;
  m.psi_tol = psi_tol;
  return m;
}

void row(int k, int p, int q, int n, dederir::Workspace& ws) {
  const std::uint64_t seed = static_cast<std::uint64_t>(100 * k + 10 * p + q);
  const bench::Model b = bench::make_model(k, p, q, seed);
  const dederir::Matrix w = matrix(k, n, bench::simulate(b, n, seed + 7).data());
  // The workspace first serves a shorter series of this model.
  const int other = n > 3 ? n / 2 : n + 5;
  const dederir::Matrix w2 = matrix(k, other, bench::simulate(b, other, seed + 8).data());
  Hash plain, reused;
  for (double tol : {1e-8, 1e-3, 0.0})
    for (bool mean : {false, true})
      for (dederir::ScaleMode mode : {dederir::ScaleMode::given, dederir::ScaleMode::concentrated}) {
        const dederir::Model m = api_model(b, mean, tol);
        try {
          add(plain, dederir::gradient(m, w, mode));
          dederir::gradient(m, w2, mode, ws);
          add(reused, dederir::gradient(m, w, mode, ws));
        } catch (const dederir::ShapeError&) {
          plain.add(-1.0);  // refused shapes (n < p, say) show as such
          reused.add(-1.0);
        }
      }
  std::printf("k=%d p=%d q=%d n=%d %016llx %016llx\n", k, p, q, n,
              static_cast<unsigned long long>(plain.h), static_cast<unsigned long long>(reused.h));
}

}  // namespace

int main() {
  dederir::Workspace ws;
  for (int k = 1; k <= 5; ++k)
    for (int p = 0; p <= 3; ++p)
      for (int q = 0; q <= 3; ++q) {
        if (p == 0 && q == 0) continue;
        for (int n : {1, 2, 3, 7, 50, 200}) row(k, p, q, n, ws);
      }
  // One series with an order past 3: its sweep's loops for any order (the
  // orders up to 3 run a pass of their own).
  for (int p : {0, 2, 4, 13})
    for (int q : {0, 1, 4, 13}) {
      if (p <= 3 && q <= 3) continue;
      for (int n : {7, 50, 200}) row(1, p, q, n, ws);
    }
  // Products of k x k blocks from k = 7 on go through Eigen's blocked
  // product (below, through its coefficient-wise one), whose order of
  // summation depends on the storage order of the destination; past the
  // compile-time kernels from k = 13 on.
  for (int k : {7, 8, 13, 14})
    for (int n : {7, 40}) {
      row(k, 1, 0, n, ws);
      row(k, 1, 1, n, ws);
      row(k, 2, 1, n, ws);
    }
  return 0;
}
