// The installed package from a program of its own: simulate a VAR(1), fit
// it, forecast from the fit and evaluate its log-likelihood through the
// shared library's export.  Prints "ok" and exits 0 when the fit's loglik
// is the evaluation's and the forecast is finite.
#include <cmath>
#include <cstdio>

#include "dederir.hpp"
#include "dederir/fit.hpp"
#include "dederir/toolkit.hpp"

int main() {
  dederir::Model truth;
  truth.ar = {dederir::Matrix::from_rows({{0.5, 0.1}, {0.0, 0.3}})};
  truth.cov = dederir::Matrix::from_rows({{1.0, 0.3}, {0.3, 2.0}});
  const int n = 200;
  dederir::Matrix w = dederir::toolkit::simulate(truth, n, 7);
  dederir::fit::Result f = dederir::fit::fit_varma(w.data(), 2, n, 1, 0);
  dederir::Model m;
  m.ar = {dederir::Matrix(2, 2)};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) m.ar[0](i, j) = f.ar[i + 2 * j];
  m.cov = dederir::Matrix(2, 2);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) m.cov(i, j) = f.cov_scaled[i + 2 * j];
  m.scale = f.scale;
  dederir::Matrix centred = w;
  for (int t = 0; t < n; ++t)
    for (int i = 0; i < 2; ++i) centred(i, t) -= f.mean[i];
  const dederir::Result r = dederir::evaluate(m, centred);
  const dederir::toolkit::Forecast fc = dederir::toolkit::forecast(m, centred, 4);
  std::printf("status %s loglik %.10f evaluated %.10f forecast %.6f\n", f.status_text.c_str(), f.loglik,
              r.loglik, fc.mean(0, 0));
  const bool ok = r.loglik == f.loglik && std::isfinite(fc.mean(0, 3));
  std::puts(ok ? "ok" : "MISMATCH");
  return ok ? 0 : 1;
}
