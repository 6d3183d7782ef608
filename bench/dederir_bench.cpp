// dederir_bench: time of one likelihood evaluation through the export, of
// the library's conditional residual step alone, and of the floor: a pass
// written for the case's (k, p, q) at compile time that forms the same
// standardized residuals and sum of squares, bit for bit, over the same data
// (floor_pass.hpp; the least that any exact method must do).  The kpath
// series times the residual step on its compile-time-k and run-time-k loops
// side by side for k = 10..20.
//
// Cases: the table (k, p, q, n) and the scaling series (3, 1, 1, 10^3..10^6),
// psi_tol = 1e-8, both residual kinds.  Data are simulated from stationary
// models (models.hpp).  `--memory_out=FILE` also writes the peak resident
// memory of single calls over the scaling series, as JSON.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dederir.h"
#include "floor_pass.hpp"
#include "internal/likelihood.hpp"
#include "internal/step_paths.hpp"
#include "models.hpp"

namespace {

using bench::Case;
using bench::kTable;
const long kScaling[] = {1000, 10000, 100000, 1000000};

// One prepared problem: model, data and output arrays.
struct Problem {
  bench::Model m;
  std::vector<double> data, resid, cov;
  double k, p, q, n;

  explicit Problem(const Case& c)
      : m(bench::make_model(c.k, c.p, c.q, bench::model_seed(c))),
        data(bench::simulate(m, c.n, 17)),
        resid(data.size()),
        cov(m.cov),
        k(c.k), p(c.p), q(c.q), n(static_cast<double>(c.n)) {
    if (m.ar.empty()) m.ar.push_back(0.0);
    if (m.ma.empty()) m.ma.push_back(0.0);
  }

  // One evaluation; returns ifault.
  double evaluate(double want_resid, double& loglik) {
    double scale = 1.0, psi_tol = 1e-8, sumsq = 0, logdet = 0, ifault = -1;
    dederirdll(&k, &p, &q, &n, data.data(), m.ar.data(), m.ma.data(), cov.data(), &want_resid,
               resid.data(), &scale, &psi_tol, &loglik, &sumsq, &logdet, &ifault);
    return ifault;
  }
};

Problem& problem(const Case& c) {
  static std::map<std::string, std::unique_ptr<Problem>> cache;
  const std::string key = std::to_string(c.k) + "," + std::to_string(c.p) + "," +
                          std::to_string(c.q) + "," + std::to_string(c.n);
  auto& slot = cache[key];
  if (!slot) slot = std::make_unique<Problem>(c);
  return *slot;
}

void set_counters(benchmark::State& state, const Case& c) {
  state.counters["k"] = c.k;
  state.counters["p"] = c.p;
  state.counters["q"] = c.q;
  state.counters["n"] = static_cast<double>(c.n);
  // Seconds per observation (the rate inverted).
  state.counters["s_per_obs"] = benchmark::Counter(
      static_cast<double>(c.n), benchmark::Counter::kIsIterationInvariantRate |
                                    benchmark::Counter::kInvert);
}

void bm_export(benchmark::State& state, Case c, double want_resid) {
  Problem& pr = problem(c);
  double loglik = 0;
  if (pr.evaluate(want_resid, loglik) != 0.0) {
    state.SkipWithError("model rejected by the library");
    return;
  }
  for (auto _ : state) {
    pr.evaluate(want_resid, loglik);
    benchmark::DoNotOptimize(loglik);
    benchmark::ClobberMemory();
  }
  set_counters(state, c);
  state.counters["want_resid"] = want_resid;
}

// L^-1 of the problem's Sigma, formed by the library's own factorisation step.
std::vector<double> inverse_factor(const Problem& pr, int k) {
  std::vector<double> cov = pr.m.cov, ws1(k * k), ws2(k * k), ws4(k);
  double dmant = 0, dexp = 0, detcov = 0;
  int fault = 0;
  dederir::factor_innovation_cov(k, k, cov.data(), 2.220446049250313e-16, ws1.data(),
                                 ws2.data(), ws4.data(), fault, dmant, dexp, detcov);
  return ws2;
}

// The library's conditional residual step alone, with L^-1 formed once
// beforehand by the library's own factorisation step.
void bm_step(benchmark::State& state, Case c) {
  Problem& pr = problem(c);
  const int k = c.k, n = static_cast<int>(c.n);
  std::vector<double> ws2 = inverse_factor(pr, k), ws4(k), ws5(k);
  for (auto _ : state) {
    double first_row = 0.0;
    dederir::conditional_residuals(k, k, c.p, c.q, n, pr.data.data(), pr.m.ar.data(),
                                   pr.m.ma.data(), pr.resid.data(), ws2.data(), ws4.data(),
                                   ws5.data(), first_row);
    benchmark::DoNotOptimize(first_row);
    benchmark::ClobberMemory();
  }
  set_counters(state, c);
}

// The residual step on a chosen version of its loops (compile-time k for
// k <= 12, run-time k up to 32), after a check that it gives the default
// version's residuals bit for bit.  ns_per_nk2 is the time per element of
// the n k^2 multiply-adds (p = q = 1: two k x k blocks and the triangle of
// L^-1 per observation), the quantity that shows what the run-time-k loops
// cost against the unrolled ones, free of the k^3 and k^6 steps around them.
void bm_step_on(benchmark::State& state, Case c, dederir::KPath path) {
  Problem& pr = problem(c);
  const int k = c.k, n = static_cast<int>(c.n);
  std::vector<double> ws2 = inverse_factor(pr, k), ws4(k), ws5(k);
  std::vector<double> expected(pr.resid.size());
  double first_default = 0.0, first_path = 0.0;
  dederir::conditional_residuals(k, k, c.p, c.q, n, pr.data.data(), pr.m.ar.data(),
                                 pr.m.ma.data(), expected.data(), ws2.data(), ws4.data(),
                                 ws5.data(), first_default);
  dederir::conditional_residuals_on(path, k, k, c.p, c.q, n, pr.data.data(), pr.m.ar.data(),
                                    pr.m.ma.data(), pr.resid.data(), ws2.data(), ws4.data(),
                                    ws5.data(), first_path);
  if (std::memcmp(expected.data(), pr.resid.data(), expected.size() * sizeof(double)) != 0 ||
      std::memcmp(&first_default, &first_path, sizeof first_path) != 0) {
    state.SkipWithError("the version differs from the default one");
    return;
  }
  for (auto _ : state) {
    double first_row = 0.0;
    dederir::conditional_residuals_on(path, k, k, c.p, c.q, n, pr.data.data(), pr.m.ar.data(),
                                      pr.m.ma.data(), pr.resid.data(), ws2.data(), ws4.data(),
                                      ws5.data(), first_row);
    benchmark::DoNotOptimize(first_row);
    benchmark::ClobberMemory();
  }
  set_counters(state, c);
  state.counters["ns_per_nk2"] = benchmark::Counter(
      1e-9 * static_cast<double>(c.n) * k * k,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor pass of floor_pass.hpp for the (k, p, q) of the case, checked
// first against the export bit for bit: u against the standardized residuals
// the export returns, S1 against their sum of squares in the written order.
void bm_floor(benchmark::State& state, Case c) {
  const bench::FloorPass pass = bench::floor_pass_for(c.k, c.p, c.q);
  if (!pass) {
    state.SkipWithError("no floor pass for this (k, p, q)");
    return;
  }
  Problem& pr = problem(c);
  const int k = c.k;
  const std::vector<double> ws2 = inverse_factor(pr, k);
  std::vector<double> u(pr.resid.size());
  double loglik = 0;
  if (pr.evaluate(0.0, loglik) != 0.0) {
    state.SkipWithError("model rejected by the library");
    return;
  }
  double s1_lib = 0.0;
  for (int i = 0; i < k; ++i)
    for (long t = 0; t < c.n; ++t) s1_lib += pr.resid[i + t * k] * pr.resid[i + t * k];
  const double s1 = pass(c.n, pr.data.data(), pr.m.ar.data(), pr.m.ma.data(), ws2.data(), u.data());
  if (std::memcmp(u.data(), pr.resid.data(), u.size() * sizeof(double)) != 0 ||
      std::memcmp(&s1, &s1_lib, sizeof s1) != 0) {
    state.SkipWithError("floor pass differs from the library");
    return;
  }
  for (auto _ : state) {
    double s = pass(c.n, pr.data.data(), pr.m.ar.data(), pr.m.ma.data(), ws2.data(), u.data());
    benchmark::DoNotOptimize(s);
    benchmark::ClobberMemory();
  }
  set_counters(state, c);
}

std::string label(const char* kind, const Case& c) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s/k%d_p%d_q%d_n%ld", kind, c.k, c.p, c.q, c.n);
  return buf;
}

void register_case(const Case& c, const char* group) {
  const std::string g = group;
  benchmark::RegisterBenchmark(label((g + "_export_cond").c_str(), c).c_str(), bm_export, c, 0.0);
  benchmark::RegisterBenchmark(label((g + "_export_exact").c_str(), c).c_str(), bm_export, c, 1.0);
  benchmark::RegisterBenchmark(label((g + "_step").c_str(), c).c_str(), bm_step, c);
  benchmark::RegisterBenchmark(label((g + "_floor").c_str(), c).c_str(), bm_floor, c);
}

// Resident memory from /proc/self/status, in bytes ("VmRSS" or "VmHWM").
long status_kb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::size_t len = std::strlen(field);
  while (std::getline(f, line))
    if (line.compare(0, len, field) == 0 && line[len] == ':') return std::stol(line.substr(len + 1));
  return -1;
}

void reset_peak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";  // resets VmHWM to the current resident size
}

// Peak resident memory of one call over the scaling series, against the
// sizes of data + resid and of the workspace the library allocates.
void write_memory(const char* path) {
  std::FILE* out = std::fopen(path, "w");
  if (!out) return;
  std::fprintf(out, "[\n");
  bool first = true;
  for (long n : kScaling)
    for (double want : {0.0, 1.0}) {
      const Case c{3, 1, 1, n};
      const long before = status_kb("VmRSS");
      {
        Problem pr(c);
        std::vector<double>().swap(pr.m.cov);  // only the copy in pr.cov is used
        double loglik = 0;
        reset_peak();
        const long ready = status_kb("VmRSS");
        pr.evaluate(want, loglik);
        const long peak = status_kb("VmHWM");
        // Workspace of the library for (k, p, q) = (3, 1, 1):
        // lwork = nac^2 + nvec + k (k (mpq (p + q + 3 mpq) + npsi + 3) + 1) doubles with
        // nac = 6, nvec = 6, mpq = 1, npsi = n; liwork = nac ints.
        const long lwork = 36 + 6 + 3 * (3 * (1 * (1 + 1 + 3) + n + 3) + 1);
        const double io_bytes = 2.0 * 3 * n * sizeof(double);
        const double ws_bytes = lwork * sizeof(double) + 6 * sizeof(int);
        std::fprintf(out,
                     "%s  {\"n\": %ld, \"want_resid\": %g, \"peak_total_bytes\": %.0f, "
                     "\"peak_call_bytes\": %.0f, \"data_resid_bytes\": %.0f, "
                     "\"workspace_bytes\": %.0f}",
                     first ? "" : ",\n", n, want, (peak - before) * 1024.0,
                     (peak - ready) * 1024.0, io_bytes, ws_bytes);
        first = false;
      }
    }
  std::fprintf(out, "\n]\n");
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  const char* memory_out = nullptr;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--memory_out=", 13) == 0)
      memory_out = argv[i] + 13;
    else
      rest.push_back(argv[i]);
  }
  // Memory first, in a fresh process image, before the benchmarks' caches grow.
  if (memory_out) write_memory(memory_out);

  for (const Case& c : kTable) register_case(c, "table");
  for (long n : kScaling) register_case(Case{3, 1, 1, n}, "scaling");
  // The residual step's two loop versions side by side, k = 10..20.
  for (int k = 10; k <= 20; ++k) {
    const Case c{k, 1, 1, 1000};
    if (dederir::path_applies(dederir::KPath::kCompileTime, k))
      benchmark::RegisterBenchmark(label("kpath_step_compile", c).c_str(), bm_step_on, c,
                                   dederir::KPath::kCompileTime);
    benchmark::RegisterBenchmark(label("kpath_step_runtime", c).c_str(), bm_step_on, c,
                                 dederir::KPath::kRunTime);
  }

  int rargc = static_cast<int>(rest.size());
  benchmark::Initialize(&rargc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
