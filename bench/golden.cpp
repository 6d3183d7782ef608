// golden: bit patterns of every output of the export over a broad table of
// models, as one 64-bit hash per line.  Performance work on the library must
// leave this output unchanged; `golden_expected.txt` holds the output of the
// code as it stood before that work, and the test `golden_outputs` compares
// against it.
//
// Each line hashes (FNV-1a over the raw bytes) ifault, loglik, sumsq, logdet,
// the whole resid array and the host's cov after the call, for every
// psi_tol in the list and both residual kinds, for one (k, p, q, n).
// resid and the scalar outputs start as a fixed NaN pattern so that an
// output that is not written also shows.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dederir.h"
#include "fnv_hash.hpp"
#include "models.hpp"

namespace {

using bench::Hash;

double poison() {
  const std::uint64_t bits = 0x7ff8dead0000beefULL;
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// One call of the export; adds every output to the hash.
void run(Hash& hash, double k, double p, double q, double n, std::vector<double> data,
         std::vector<double> ar, std::vector<double> ma, std::vector<double> cov,
         double want_resid, double psi_tol) {
  const std::size_t cells = k >= 1 && n >= 1 ? static_cast<std::size_t>(k) * static_cast<std::size_t>(n) : 1;
  if (data.size() < cells) data.resize(cells, 0.5);
  if (ar.empty()) ar.push_back(0.0);
  if (ma.empty()) ma.push_back(0.0);
  if (cov.empty()) cov.push_back(1.0);
  std::vector<double> resid(cells, poison());
  double scale = 1.5, loglik = poison(), sumsq = poison(), logdet = poison(), ifault = -1.0;
  dederirdll(&k, &p, &q, &n, data.data(), ar.data(), ma.data(), cov.data(), &want_resid,
             resid.data(), &scale, &psi_tol, &loglik, &sumsq, &logdet, &ifault);
  hash.add(ifault);
  hash.add(loglik);
  hash.add(sumsq);
  hash.add(logdet);
  hash.add(resid);
  hash.add(cov);
}

}  // namespace

int main() {
  const double tols[] = {1e-8, 1e-3, 0.5, 0.0};
  const int ns[] = {1, 2, 3, 7, 50, 200};
  for (int k = 1; k <= 5; ++k)
    for (int p = 0; p <= 3; ++p)
      for (int q = 0; q <= 3; ++q) {
        if (p == 0 && q == 0) continue;
        const std::uint64_t seed = static_cast<std::uint64_t>(100 * k + 10 * p + q);
        const bench::Model m = bench::make_model(k, p, q, seed);
        for (int n : ns) {
          const std::vector<double> w = bench::simulate(m, n, seed + 7);
          Hash h;
          for (double tol : tols)
            for (double want : {0.0, 1.0}) run(h, k, p, q, n, w, m.ar, m.ma, m.cov, want, tol);
          std::printf("k=%d p=%d q=%d n=%d %016llx\n", k, p, q, n,
                      static_cast<unsigned long long>(h.h));
        }
      }

  // Fault paths and odd arguments, each with both residual kinds.
  struct Fault {
    const char* name;
    double k, p, q, n;
    std::vector<double> ar, ma, cov;
  };
  const Fault faults[] = {
      {"k=0", 0, 1, 1, 5, {0.5}, {0.2}, {1}},
      {"n=0", 1, 1, 1, 0, {0.5}, {0.2}, {1}},
      {"p=-1", 1, -1, 1, 5, {0.5}, {0.2}, {1}},
      {"q=-1", 1, 1, -1, 5, {0.5}, {0.2}, {1}},
      {"p=q=0", 1, 0, 0, 5, {0.5}, {0.2}, {1}},
      {"k=2.9", 2.9, 1, 0, 5, {0.5, 0.1, 0.0, 0.4}, {}, {1, 0.3, 0.3, 2}},
      {"cov tiny", 1, 1, 1, 5, {0.5}, {0.2}, {1e-16}},
      {"cov negative", 1, 1, 1, 5, {0.5}, {0.2}, {-1}},
      {"cov indefinite", 2, 1, 0, 5, {0.5, 0, 0, 0.5}, {}, {1, 2, 2, 1}},
      {"ar unit root", 1, 1, 0, 5, {1.0}, {}, {1}},
      {"ar explosive", 1, 1, 0, 5, {1.5}, {}, {1}},
      {"ar zero", 1, 1, 0, 5, {0.0}, {}, {1}},
      {"phi = theta", 1, 1, 1, 5, {0.5}, {0.5}, {1}},
      {"ma diverges", 1, 0, 1, 5, {}, {1.2}, {1}},
      {"ma unit root", 1, 0, 1, 6, {}, {-1.0}, {1}},
      {"ma 2 broken run", 1, 0, 2, 30, {}, {0.0, 0.5}, {1}},
      {"q > n", 1, 0, 5, 1, {}, {0.1, 0.1, 0.1, 0.1, 0.1}, {1}},
      {"p > n", 1, 3, 0, 2, {0.2, 0.1, 0.1}, {}, {1}},
  };
  for (const Fault& f : faults) {
    Hash h;
    std::vector<double> data;
    bench::Lcg g(99);
    for (int i = 0; i < 200; ++i) data.push_back(g.symmetric());
    for (double want : {0.0, 1.0})
      run(h, f.k, f.p, f.q, f.n, data, f.ar, f.ma, f.cov, want, 1e-8);
    std::printf("%s %016llx\n", f.name, static_cast<unsigned long long>(h.h));
  }

  // Wider models: k = 13, the first k past the kernels written for each k at
  // compile time (1..12), and k = 33, the first past the run-time-k kernels'
  // local arrays (k <= 32), which take the general path.  Appended after the
  // rows above so that those keep their place.
  struct Wide {
    int k, p, q;
  };
  const Wide wide[] = {{13, 1, 0}, {13, 0, 1}, {13, 1, 1}, {13, 2, 1}, {33, 1, 0}, {33, 0, 1}, {33, 1, 1}};
  for (const Wide& c : wide) {
    const std::uint64_t seed = static_cast<std::uint64_t>(100 * c.k + 10 * c.p + c.q);
    const bench::Model m = bench::make_model(c.k, c.p, c.q, seed);
    for (int n : {1, 7, 40}) {
      const std::vector<double> w = bench::simulate(m, n, seed + 7);
      Hash h;
      for (double tol : tols)
        for (double want : {0.0, 1.0}) run(h, c.k, c.p, c.q, n, w, m.ar, m.ma, m.cov, want, tol);
      std::printf("k=%d p=%d q=%d n=%d %016llx\n", c.k, c.p, c.q, n, static_cast<unsigned long long>(h.h));
    }
  }
  return 0;
}
