// arima_timer: the wall time of fit_varma on one model of the model class
// (differencing, seasonal factors, regressors), for bench/arima_compare.py.
//
// Reads from standard input, whitespace-separated:
//   n p d q P D Q s r mean drift repeat
//   y_1 .. y_n                     (one series)
//   x_1(1) .. x_1(r) .. x_n(r)     (the regressors, time by time)
// and prints "seconds loglik evaluations status": the fastest of `repeat`
// fits (the machine may be shared), and the fit's loglik.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <vector>

#include "dederir/fit.hpp"

int main() {
  int n, p, d, q, P, D, Q, s, r, mean, drift, repeat;
  if (!(std::cin >> n >> p >> d >> q >> P >> D >> Q >> s >> r >> mean >> drift >> repeat) || n < 1 || r < 0) {
    std::fprintf(stderr, "arima_timer: bad header\n");
    return 2;
  }
  std::vector<double> y(n);
  for (double& v : y) std::cin >> v;
  dederir::Matrix x(r, n);
  for (int t = 0; t < n; ++t)
    for (int c = 0; c < r; ++c) std::cin >> x(c, t);
  if (!std::cin) {
    std::fprintf(stderr, "arima_timer: the data end early\n");
    return 2;
  }
  dederir::fit::Options options;
  options.d = d;
  options.seasonal = {P, D, Q, s};
  options.mean = mean != 0;
  options.drift = drift != 0;
  options.exog = x;
  double best = 1e300;
  dederir::fit::Result res;
  for (int i = 0; i < std::max(repeat, 1); ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    res = dederir::fit::fit_varma(y.data(), 1, n, p, q, options);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("%.9g %.12g %ld %s\n", best, res.loglik, res.evaluations, dederir::fit::status_name(res.status));
  return 0;
}
