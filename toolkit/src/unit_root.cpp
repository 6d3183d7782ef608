// unit_root.cpp: the tests that choose the differencing of one series: KPSS
// for d (Kwiatkowski, Phillips, Schmidt and Shin 1992, J. Econometrics 54)
// and the seasonal strength of a seasonal-trend decomposition for D (Wang, Smith
// and Hyndman 2006, Data Mining and Knowledge Discovery 13).
#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "dederir/arima.hpp"
#include "dederir/auto.hpp"

namespace dederir {
namespace toolkit {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// x differenced once at lag s (s = 1: (1 - B) x; else (1 - B^s) x), by the
// one differencing of dederir/arima.hpp.
std::vector<double> difference_once(const std::vector<double>& x, int lag) {
  Differencing diff;
  if (lag == 1) diff.d = 1;
  else {
    diff.D = 1;
    diff.period = lag;
  }
  Matrix row(1, static_cast<int>(x.size()));
  std::copy(x.begin(), x.end(), row.data());
  const Matrix out = difference(row, diff);
  return std::vector<double>(out.data(), out.data() + out.cols());
}

void require_finite(const std::vector<double>& x) {
  for (std::size_t t = 0; t < x.size(); ++t)
    if (!std::isfinite(x[t]))
      throw ShapeError("observation " + std::to_string(t + 1) + " of the series is not a finite number");
}

bool is_constant(const std::vector<double>& x) {
  for (double v : x)
    if (v != x[0]) return false;
  return true;
}

double mean_of(const std::vector<double>& x) {
  double s = 0.0;
  for (double v : x) s += v;
  return s / static_cast<double>(x.size());
}

// Sample variance (divisor n - 1) of the values.
double variance_of(const std::vector<double>& x) {
  const double m = mean_of(x);
  double s = 0.0;
  for (double v : x) s += (v - m) * (v - m);
  return s / static_cast<double>(x.size() - 1);
}

// The asymptotic upper-tail critical values of eta_mu, KPSS (1992) Table 1.
const double kKpssP[] = {0.10, 0.05, 0.025, 0.01};
const double kKpssCritical[] = {0.347, 0.463, 0.574, 0.739};

// p-value of eta by linear interpolation between the table's points, held at
// the table's ends.
double kpss_p_value(double eta) {
  if (!std::isfinite(eta)) return 1.0;
  if (eta <= kKpssCritical[0]) return kKpssP[0];
  if (eta >= kKpssCritical[3]) return kKpssP[3];
  int i = 0;
  while (eta > kKpssCritical[i + 1]) ++i;
  const double w = (eta - kKpssCritical[i]) / (kKpssCritical[i + 1] - kKpssCritical[i]);
  return kKpssP[i] + w * (kKpssP[i + 1] - kKpssP[i]);
}

// Local regression of degree 0 or 1 (Cleveland 1979) of y at positions
// 0..m-1, evaluated at x0 (which may lie outside): the q nearest positions
// with tricube weights W(|i - x0| / lambda), lambda the q-th smallest
// distance, widened by q / m when q > m.
double loess_at(const std::vector<double>& y, int q, int degree, double x0) {
  const int m = static_cast<int>(y.size());
  // The q nearest positions form the window [lo, hi].
  int lo = std::min(std::max(static_cast<int>(std::lround(x0)), 0), m - 1), hi = lo;
  while (hi - lo + 1 < std::min(q, m)) {
    if (lo == 0) ++hi;
    else if (hi == m - 1) --lo;
    else if (x0 - (lo - 1) <= (hi + 1) - x0) --lo;
    else ++hi;
  }
  double lambda = std::max(x0 - lo, hi - x0);
  if (q > m) lambda *= static_cast<double>(q) / m;
  double sw = 0.0, swx = 0.0, swy = 0.0;
  std::vector<double> w(hi - lo + 1, 0.0);
  for (int i = lo; i <= hi; ++i) {
    const double u = std::fabs(i - x0) / lambda;
    if (u >= 1.0) continue;
    const double c = 1.0 - u * u * u;
    w[i - lo] = c * c * c;
    sw += w[i - lo];
    swx += w[i - lo] * i;
    swy += w[i - lo] * y[i];
  }
  if (!(sw > 0.0)) return kNaN;
  const double ybar = swy / sw;
  if (degree == 0) return ybar;
  // Weighted least-squares line through (i, y_i): slope sum w (i - xbar) y / sum w (i - xbar)^2.
  const double xbar = swx / sw;
  double sxx = 0.0, sxy = 0.0;
  for (int i = lo; i <= hi; ++i) {
    sxx += w[i - lo] * (i - xbar) * (i - xbar);
    sxy += w[i - lo] * (i - xbar) * y[i];
  }
  if (!(sxx > 1e-12 * lambda * lambda)) return ybar;
  return ybar + sxy / sxx * (x0 - xbar);
}

std::vector<double> moving_average(const std::vector<double>& v, int length) {
  std::vector<double> out(v.size() - length + 1);
  for (std::size_t t = 0; t < out.size(); ++t) {
    double s = 0.0;
    for (int j = 0; j < length; ++j) s += v[t + j];
    out[t] = s / length;
  }
  return out;
}

int next_odd(double v) {
  const int i = static_cast<int>(std::lround(v));
  return i % 2 == 1 ? i : i + 1;
}

// The seasonal window of the decomposition (odd, >= 7): long enough that the
// seasonal pattern moves slowly, short enough that a pattern whose amplitude
// grows with the level (a multiplicative season) is still seen as seasonal.
constexpr int kSeasonalWindow = 13;

struct StlParts {
  std::vector<double> trend, seasonal, remainder;
};

// Seasonal-trend decomposition by loess (Cleveland, Cleveland, McRae and
// Terpenning 1990, J. Official Statistics 6), the inner loop run twice and no
// robustness iterations: with n_p = period, n_s = seasonal window (degree 0),
// n_l = the odd number >= n_p and n_t = the odd number >= 1.5 n_p / (1 - 1.5 / n_s)
// (both degree 1), each pass
//   1 detrends, x - T;
//   2 smooths each cycle-subseries by loess, extended one period either way (C);
//   3 low-pass filters C: moving averages of n_p, n_p and 3, then loess n_l (L);
//   4 takes S = C - L;  5 deseasonalises, x - S;  6 smooths the trend by loess n_t.
StlParts stl_decompose(const std::vector<double>& x, int period, int seasonal_window) {
  const int n = static_cast<int>(x.size());
  const int n_l = next_odd(period);
  const int n_t = next_odd(std::ceil(1.5 * period / (1.0 - 1.5 / seasonal_window)));
  StlParts out;
  out.trend.assign(n, 0.0);
  out.seasonal.assign(n, 0.0);
  std::vector<double> c(n + 2 * period, 0.0), deseasonal(n), sub;
  for (int pass = 0; pass < 2; ++pass) {
    // C at times -period .. n + period - 1, stored from index 0.
    for (int j = 0; j < period; ++j) {
      sub.clear();
      for (int t = j; t < n; t += period) sub.push_back(x[t] - out.trend[t]);
      const int m = static_cast<int>(sub.size());
      for (int e = -1; e <= m; ++e) {
        const int at = period + j + e * period;
        if (at >= 0 && at < n + 2 * period) c[at] = loess_at(sub, seasonal_window, 0, e);
      }
    }
    const std::vector<double> low =
        moving_average(moving_average(moving_average(c, period), period), 3);
    for (int t = 0; t < n; ++t) out.seasonal[t] = c[period + t] - loess_at(low, n_l, 1, t);
    for (int t = 0; t < n; ++t) deseasonal[t] = x[t] - out.seasonal[t];
    for (int t = 0; t < n; ++t) out.trend[t] = loess_at(deseasonal, n_t, 1, t);
  }
  out.remainder.resize(n);
  for (int t = 0; t < n; ++t) out.remainder[t] = x[t] - out.trend[t] - out.seasonal[t];
  return out;
}

std::string format_number(double v) {
  std::ostringstream s;
  s.precision(4);
  s << v;
  return s.str();
}

}  // namespace

int kpss_default_lags(int n) { return static_cast<int>(std::floor(3.0 * std::sqrt(n) / 13.0)); }
int kpss_short_lags(int n) { return static_cast<int>(std::floor(4.0 * std::pow(n / 100.0, 0.25))); }

KpssTest kpss(const std::vector<double>& x, int lags) {
  const int n = static_cast<int>(x.size());
  if (n < 3) throw ShapeError("the KPSS test needs at least 3 observations, got " + std::to_string(n));
  require_finite(x);
  if (lags < 0) lags = kpss_default_lags(n);
  if (lags >= n) throw ShapeError("the KPSS lags must be below the number of observations " + std::to_string(n) +
                                  ", got " + std::to_string(lags));
  KpssTest out;
  out.n = n;
  out.lags = lags;

  // e_t = x_t - mean; sum of squared partial sums S_t = e_1 + ... + e_t.
  const double m = mean_of(x);
  std::vector<double> e(n);
  for (int t = 0; t < n; ++t) e[t] = x[t] - m;
  double partial = 0.0, s2_sum = 0.0;
  for (int t = 0; t < n; ++t) {
    partial += e[t];
    s2_sum += partial * partial;
  }
  // s^2(l) = gamma_0 + 2 sum_{j=1..l} (1 - j/(l+1)) gamma_j, gamma_j = n^-1 sum_{t>j} e_t e_{t-j}.
  auto gamma = [&](int j) {
    double s = 0.0;
    for (int t = j; t < n; ++t) s += e[t] * e[t - j];
    return s / n;
  };
  double long_run = gamma(0);
  for (int j = 1; j <= lags; ++j) long_run += 2.0 * (1.0 - j / (lags + 1.0)) * gamma(j);

  if (is_constant(x) || !(long_run > 0.0)) {
    out.statistic = kNaN;
    out.p_value = 1.0;
    return out;
  }
  out.statistic = s2_sum / (static_cast<double>(n) * n) / long_run;
  out.p_value = kpss_p_value(out.statistic);
  return out;
}

double seasonal_strength(const std::vector<double>& x, int period) {
  const int n = static_cast<int>(x.size());
  if (period < 2) throw ShapeError("the period must be at least 2, got " + std::to_string(period));
  if (n < 2 * period)
    throw ShapeError("the seasonal strength needs two full periods (" + std::to_string(2 * period) +
                     " observations), got " + std::to_string(n));
  require_finite(x);
  const StlParts parts = stl_decompose(x, period, kSeasonalWindow);

  // F = max(0, 1 - Var(R) / Var(S + R)).
  std::vector<double> detrended(n);
  for (int t = 0; t < n; ++t) detrended[t] = parts.seasonal[t] + parts.remainder[t];
  const double v_detrended = variance_of(detrended);
  if (!(v_detrended > 0.0)) return 0.0;
  return std::max(0.0, 1.0 - variance_of(parts.remainder) / v_detrended);
}

DifferencingChoice choose_d(const std::vector<double>& x, double level, int max_d) {
  if (!(level > 0.0 && level < 1.0)) throw ShapeError("the test level must lie in (0, 1), got " + format_number(level));
  if (max_d < 0) throw ShapeError("max_d must not be negative, got " + std::to_string(max_d));
  require_finite(x);
  DifferencingChoice out;
  out.test = "kpss";
  std::vector<double> y = x;
  while (true) {
    if (y.size() < 3 || is_constant(y)) {
      out.reason = y.size() < 3 ? "too few observations left to test" : "the series is constant";
      if (out.statistics.empty()) out.test = "none";
      return out;
    }
    const KpssTest t = kpss(y);
    out.statistics.push_back(t.statistic);
    out.p_values.push_back(t.p_value);
    if (!(t.p_value < level)) {
      out.reason = "KPSS does not reject level stationarity at d = " + std::to_string(out.order) +
                   " (eta " + format_number(t.statistic) + ", p " + format_number(t.p_value) + ")";
      return out;
    }
    if (out.order == max_d) {
      out.reason = "KPSS still rejects at d = max_d = " + std::to_string(max_d);
      return out;
    }
    y = difference_once(y, 1);
    ++out.order;
  }
}

DifferencingChoice choose_seasonal_d(const std::vector<double>& x, int period, int max_D, double threshold) {
  if (max_D < 0) throw ShapeError("max_D must not be negative, got " + std::to_string(max_D));
  require_finite(x);
  DifferencingChoice out;
  out.test = "seas";
  std::vector<double> y = x;
  if (period < 2) {
    out.test = "none";
    out.reason = "no seasonal period";
    return out;
  }
  while (true) {
    if (static_cast<int>(y.size()) < 2 * period || is_constant(y)) {
      out.reason = is_constant(y) ? "the series is constant" : "fewer than two full periods to test";
      if (out.statistics.empty()) out.test = "none";
      return out;
    }
    const double f = seasonal_strength(y, period);
    out.statistics.push_back(f);
    out.p_values.push_back(kNaN);
    if (!(f > threshold)) {
      out.reason = "seasonal strength " + format_number(f) + " <= " + format_number(threshold) +
                   " at D = " + std::to_string(out.order);
      return out;
    }
    if (out.order == max_D) {
      out.reason = "seasonal strength " + format_number(f) + " still above " + format_number(threshold) +
                   " at D = max_D = " + std::to_string(max_D);
      return out;
    }
    y = difference_once(y, period);
    ++out.order;
  }
}

}  // namespace toolkit
}  // namespace dederir
