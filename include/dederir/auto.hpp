// dederir/auto.hpp: automatic choice of the differencing and of the orders
// (library dederir_toolkit).
//
// For one series (k = 1):
//   d     by repeated KPSS tests of level stationarity (Kwiatkowski, Phillips,
//         Schmidt and Shin 1992): difference while the test rejects at the
//         stated level, up to max_d;
//   D     when a period s >= 2 is given, by the seasonal strength of a
//         seasonal-trend decomposition (Wang, Smith and Hyndman 2006):
//         difference at lag s while the strength exceeds 0.64, up to max_D;
//   p, q, P, Q and the constant by the stepwise search of Hyndman and
//         Khandakar (2008, J. Stat. Software 27(3)) or a full grid, every
//         candidate fitted by exact maximum likelihood (fit::fit_varma), the
//         choice by AICc (or BIC, or AIC).
// For k > 1: the VAR order by the criteria, then a grid of VARMA(p, q) around
// it, each fitted exactly, in parallel.
//
// A candidate whose fit ends at status boundary (a root within 1e-3 of the
// unit circle) or stalled, or fails, is marked and is not chosen over an
// identified (converged) candidate whose criterion is close to it; a failed
// candidate is never chosen.
#ifndef DEDERIR_AUTO_HPP
#define DEDERIR_AUTO_HPP

#include <functional>
#include <string>
#include <vector>

#include "dederir.hpp"
#include "dederir/fit.hpp"

namespace dederir {
namespace toolkit {

// KPSS test of level stationarity of x_1..x_n.  With e_t = x_t - mean(x) and
// S_t = e_1 + ... + e_t,
//   eta = n^-2 sum_t S_t^2 / s^2(l),
//   s^2(l) = n^-1 sum_t e_t^2 + 2 n^-1 sum_{j=1..l} (1 - j / (l + 1)) sum_{t>j} e_t e_{t-j}
// (the Bartlett-weighted long-run variance).  lags < 0 chooses
// l = floor(3 sqrt(n) / 13), the truncation with which the choice of d
// agrees with R's forecast::ndiffs(x, test = "kpss") on classic series; the
// paper's l4 = floor(4 (n / 100)^(1/4)) is kpss_short_lags(n).  The p-value is interpolated
// linearly in the paper's table of the asymptotic critical values of eta_mu
// (0.347, 0.463, 0.574, 0.739 at 10%, 5%, 2.5%, 1%) and held at 0.10 above
// and at 0.01 below the table's range.  A constant series has eta NaN and
// p-value 1 (nothing to reject).
struct KpssTest {
  int n = 0;
  int lags = 0;
  double statistic = 0.0;
  double p_value = 1.0;
};
KpssTest kpss(const std::vector<double>& x, int lags = -1);
int kpss_default_lags(int n);
int kpss_short_lags(int n);

// The seasonal strength F = max(0, 1 - Var(R) / Var(S + R)) of the
// seasonal-trend decomposition by loess (STL: Cleveland, Cleveland, McRae and
// Terpenning 1990) at period s >= 2, seasonal window 13 of degree 0, no
// robustness iterations: S the seasonal part, R the remainder.  Needs n >= 2 s.
double seasonal_strength(const std::vector<double>& x, int period);

// x differenced `times` times at lag `lag`: (1 - B^lag)^times x.
std::vector<double> difference(const std::vector<double>& x, int lag, int times = 1);

// The choice of one differencing order and the tests that made it.
struct DifferencingChoice {
  int order = 0;
  std::string test;                 // "kpss", "seas", or "none" (nothing to test)
  std::vector<double> statistics;   // one per test run: KPSS eta or seasonal strength
  std::vector<double> p_values;     // KPSS p-values (NaN for the seasonal strength)
  std::string reason;               // in words, why the choice stopped where it did
};
// choose_d: d in 0..max_d by KPSS at `level` (0 < level < 1), testing x,
// then its differences, while the test rejects.  A series that is constant
// (or becomes constant) stops there.
DifferencingChoice choose_d(const std::vector<double>& x, double level = 0.05, int max_d = 2);
// choose_seasonal_d: D in 0..max_D at period s by the seasonal strength
// against threshold; D = 0 without a test when s < 2 or n < 2 s.
DifferencingChoice choose_seasonal_d(const std::vector<double>& x, int period, int max_D = 1,
                                     double threshold = 0.64);

}  // namespace toolkit
}  // namespace dederir

#endif  // DEDERIR_AUTO_HPP
