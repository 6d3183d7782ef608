// dederir_gradient_bench: the cost of the log-likelihood's gradient
// (dederir::gradient, one forward pass and one adjoint sweep) in
// evaluations, on the rows of the benchmark table.
//
// For each row and psi_tol in {1e-8, 0} three timings of the C++ API:
//   eval     try_evaluate(model, data), the export with the API's copies;
//   eigen    try_evaluate(..., Invertibility::eigenvalues), the evaluation
//            the gradient runs as its forward pass;
//   gradient gradient(model, data), loglik and every derivative;
//   gradient_ws  the same on one dederir::Workspace, reused from call to
//            call as an estimator does (no allocation after two calls).
// psi_tol = 0 keeps all n inverse MA weights, the regime in which the
// gradient's central-difference tests run and the weight steps cost most.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dederir/likelihood.hpp"
#include "models.hpp"

namespace {

struct Problem {
  dederir::Model model;
  dederir::Matrix data;
};

Problem make_problem(const bench::Case& c, double psi_tol) {
  const bench::Model m = bench::make_model(c.k, c.p, c.q, bench::model_seed(c));
  const std::vector<double> w = bench::simulate(m, c.n, 17);
  const int k = c.k;
  auto block = [k](const std::vector<double>& v, int i) {
    dederir::Matrix b(k, k);
    for (int j = 0; j < k * k; ++j) b.data()[j] = v[static_cast<std::size_t>(i) * k * k + j];
    return b;
  };
  Problem pr;
  for (int i = 0; i < c.p; ++i) pr.model.ar.push_back(block(m.ar, i));
  for (int j = 0; j < c.q; ++j) pr.model.ma.push_back(block(m.ma, j));
  pr.model.cov = block(m.cov, 0);
  pr.model.psi_tol = psi_tol;
  pr.data = dederir::Matrix(k, static_cast<int>(c.n));
  for (std::size_t i = 0; i < w.size(); ++i) pr.data.data()[i] = w[i];
  return pr;
}

enum class Kind { eval, eigen, gradient, gradient_ws };

void bm(benchmark::State& state, bench::Case c, double psi_tol, Kind kind) {
  const Problem pr = make_problem(c, psi_tol);
  if (dederir::gradient(pr.model, pr.data).fault != 0) {
    state.SkipWithError("model rejected");
    return;
  }
  dederir::Workspace ws;
  for (auto _ : state) {
    double x;
    if (kind == Kind::eval)
      x = dederir::try_evaluate(pr.model, pr.data).loglik;
    else if (kind == Kind::eigen)
      x = dederir::try_evaluate(pr.model, pr.data, dederir::Residuals::conditional,
                                dederir::Invertibility::eigenvalues)
              .loglik;
    else if (kind == Kind::gradient)
      x = dederir::gradient(pr.model, pr.data).loglik;
    else
      x = dederir::gradient(pr.model, pr.data, dederir::ScaleMode::given, ws).loglik;
    benchmark::DoNotOptimize(x);
  }
  state.counters["k"] = c.k;
  state.counters["p"] = c.p;
  state.counters["q"] = c.q;
  state.counters["n"] = static_cast<double>(c.n);
  state.counters["psi_tol"] = psi_tol;
}

}  // namespace

int main(int argc, char** argv) {
  const std::pair<const char*, Kind> kinds[] = {
      {"eval", Kind::eval}, {"eigen", Kind::eigen}, {"gradient", Kind::gradient},
      {"gradient_ws", Kind::gradient_ws}};
  for (const bench::Case& c : bench::kTable)
    for (double tol : {1e-8, 0.0})
      for (const auto& kind : kinds) {
        char name[96];
        std::snprintf(name, sizeof name, "%s/k%d_p%d_q%d_n%ld_tol%g", kind.first, c.k, c.p, c.q,
                      c.n, tol);
        benchmark::RegisterBenchmark(name, bm, c, tol, kind.second);
      }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
