// Tests of the automatic model choice.  Differencing: the KPSS statistic and
// its p-value against tseries::kpss.test, d against forecast::ndiffs and D
// against forecast::nsdiffs, all stored by make_unit_root_peers.R from R's
// classic series and simulated seasonal series near the threshold.  Orders:
// the chosen model's AICc against forecast::auto.arima(approximation =
// FALSE)'s over the same space (make_auto_arima_peers.R); the rule for
// candidates that are not identified; limits; and bad input.  Several series:
// simulated VAR(1) and VARMA(1, 1) recovered, the unit-root VARMA(2, 1) of
// VAR(1) data kept out, the common d, and the same result for any thread
// count.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <map>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dederir/auto.hpp"
#include "support/simulated_data.hpp"

namespace tk = dederir::toolkit;

namespace {

struct PeerRow {
  std::string name;
  int period = 1, n = 0;
  int short_lags = 0, long_lags = 0;
  double short_stat = 0, short_p = 0, long_stat = 0, long_p = 0;
  int ndiffs = 0, nsdiffs = -1;
  std::vector<double> x;
};

std::vector<PeerRow> read_peers() {
  std::ifstream in(DEDERIR_AUTO_TEST_DIR "/unit_root_peers.txt");
  std::vector<PeerRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    PeerRow r;
    s >> r.name >> r.period >> r.n >> r.short_lags >> r.short_stat >> r.short_p >> r.long_lags >> r.long_stat >>
        r.long_p >> r.ndiffs >> r.nsdiffs;
    r.x.resize(r.n);
    for (double& v : r.x) s >> v;
    if (s) rows.push_back(r);
  }
  return rows;
}

const std::vector<PeerRow>& peers() {
  static const std::vector<PeerRow> rows = read_peers();
  return rows;
}

// The statistic is the same sums in another order: 1e-9 relative covers
// the rounding of sums of a few hundred products (and the 10 digits stored).
TEST(Kpss, MatchesTseries) {
  ASSERT_GT(peers().size(), 40u);
  for (const PeerRow& r : peers()) {
    EXPECT_EQ(tk::kpss_short_lags(r.n), r.short_lags) << r.name;
    const tk::KpssTest s = tk::kpss(r.x, r.short_lags), l = tk::kpss(r.x, r.long_lags);
    EXPECT_NEAR(s.statistic, r.short_stat, 1e-9 * r.short_stat) << r.name;
    EXPECT_NEAR(s.p_value, r.short_p, 1e-9) << r.name;
    EXPECT_NEAR(l.statistic, r.long_stat, 1e-9 * r.long_stat) << r.name;
    EXPECT_NEAR(l.p_value, r.long_p, 1e-9) << r.name;
  }
}

TEST(ChooseD, MatchesNdiffs) {
  for (const PeerRow& r : peers()) {
    const tk::DifferencingChoice c = tk::choose_d(r.x);
    EXPECT_EQ(c.order, r.ndiffs) << r.name << ": " << c.reason;
    EXPECT_EQ(c.test, "kpss");
    EXPECT_EQ(c.statistics.size(), std::size_t(std::min(c.order + 1, 3))) << r.name;
  }
}

TEST(ChooseSeasonalD, MatchesNsdiffs) {
  int compared = 0;
  for (const PeerRow& r : peers()) {
    if (r.nsdiffs < 0) continue;
    const tk::DifferencingChoice c = tk::choose_seasonal_d(r.x, r.period);
    EXPECT_EQ(c.order, r.nsdiffs) << r.name << ": " << c.reason;
    ++compared;
  }
  EXPECT_GT(compared, 30);
}

// The strength is a ratio of variances of a decomposition that is linear in
// the data and reproduces a constant: a x + b has the strength of x.
TEST(SeasonalStrength, InvariantToScaleAndShift) {
  for (const PeerRow& r : peers()) {
    if (r.period < 2 || r.n < 2 * r.period || r.period > 12) continue;
    std::vector<double> y(r.n);
    for (int t = 0; t < r.n; ++t) y[t] = -3.5 * r.x[t] + 100.0;
    EXPECT_NEAR(tk::seasonal_strength(y, r.period), tk::seasonal_strength(r.x, r.period), 1e-9) << r.name;
  }
}

// A constant series, and one that becomes constant after a difference (a
// line), stop the tests there.
TEST(ChooseD, ConstantAndLine) {
  const std::vector<double> constant(50, 2.5);
  std::vector<double> line(50);
  for (int t = 0; t < 50; ++t) line[t] = 1.0 + 0.5 * t;
  EXPECT_EQ(tk::choose_d(constant).order, 0);
  EXPECT_EQ(tk::choose_d(constant).test, "none");
  EXPECT_EQ(tk::choose_d(line).order, 1);
  EXPECT_EQ(tk::choose_seasonal_d(constant, 12).order, 0);
  EXPECT_EQ(tk::choose_seasonal_d(line, 1).test, "none");
}

struct ArimaPeer {
  std::string name, search;
  int period = 1, p = 0, d = 0, q = 0, P = 0, D = 0, Q = 0, constant = 0, n_used = 0;
  double aicc = 0, aicc_r = 0;
  std::vector<double> x;
};

std::vector<ArimaPeer> read_arima_peers() {
  std::ifstream in(DEDERIR_AUTO_TEST_DIR "/auto_arima_peers.txt");
  std::vector<ArimaPeer> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    ArimaPeer r;
    s >> r.name >> r.period >> r.search >> r.p >> r.d >> r.q >> r.P >> r.D >> r.Q >> r.constant >> r.n_used >> r.aicc >> r.aicc_r;
    double v;
    while (s >> v) r.x.push_back(v);
    if (!r.x.empty()) rows.push_back(r);
  }
  return rows;
}

// The library's log-likelihood takes ln 2 pi as 1.8378771; R's the exact
// value.  -2 loglik, and every criterion, differs by N (1.8378771 - ln 2 pi).
double to_r_convention(double criterion, int n_used) {
  return criterion - n_used * (1.8378771 - std::log(2.0 * M_PI));
}

// Over the same space (p, q <= 5, the constant where allowed, no seasonal AR
// or MA terms or R's default P, Q <= 2) the chosen AICc is never worse than
// that of auto.arima's choice, stepwise and over the full grid, both in the
// exact likelihood of the differenced series; the differencing tests agree,
// so d and D are R's.
// 1e-4: both maxima are found by iterative searches that stop at a gradient
// tolerance, which leaves AICc within about 1e-6 of the maximum's.
TEST(AutoArima, NeverWorseThanAutoArima) {
  const std::vector<ArimaPeer> rows = read_arima_peers();
  ASSERT_GT(rows.size(), 20u);
  for (const ArimaPeer& r : rows) {
    tk::AutoOptions o;
    o.period = r.period;
    o.stepwise = r.search != "grid";
    if (r.search != "seasonal") o.max_P = o.max_Q = 0;
    const tk::AutoResult a = tk::auto_arima(r.x, o);
    EXPECT_EQ(a.d, r.d) << r.name;
    EXPECT_EQ(a.D, r.D) << r.name;
    EXPECT_EQ(a.n - a.d - a.D * a.period, r.n_used) << r.name;
    EXPECT_LE(to_r_convention(a.aicc, r.n_used), r.aicc + 1e-4)
        << std::setprecision(12) << r.name << " " << r.search << ": " << a.name() << " against R's ARIMA(" << r.p << "," << r.d << ","
        << r.q << "), excess " << to_r_convention(a.aicc, r.n_used) - r.aicc;
    ASSERT_GE(a.chosen, 0);
    EXPECT_EQ(a.candidates[a.chosen].p, a.p);
    EXPECT_EQ(a.candidates[a.chosen].q, a.q);
  }
}

// The candidates are fitted in parallel batches and recorded in a fixed
// order: the result is the same bit for bit for any thread count.
TEST(AutoArima, IndependentOfThreads) {
  for (const ArimaPeer& r : read_arima_peers()) {
    if (r.name != "LakeHuron" && r.name != "UKgas") continue;
    tk::AutoOptions o;
    o.period = r.period;
    o.threads = 1;
    const tk::AutoResult one = tk::auto_arima(r.x, o);
    o.threads = 4;
    const tk::AutoResult four = tk::auto_arima(r.x, o);
    ASSERT_EQ(one.candidates.size(), four.candidates.size()) << r.name;
    for (std::size_t i = 0; i < one.candidates.size(); ++i) {
      EXPECT_EQ(one.candidates[i].p, four.candidates[i].p);
      EXPECT_EQ(one.candidates[i].q, four.candidates[i].q);
      EXPECT_EQ(std::isnan(one.candidates[i].loglik), std::isnan(four.candidates[i].loglik));
      if (!std::isnan(one.candidates[i].loglik)) {
        EXPECT_EQ(one.candidates[i].loglik, four.candidates[i].loglik) << r.name << " " << i;
      }
    }
    EXPECT_EQ(one.aicc, four.aicc);
  }
}

// A candidate that is not identified is chosen over an identified one only
// when better by more than `close`.  On lynx the lowest AICc is a model with
// an MA root on the unit circle (boundary), far below every identified one:
// close = 0 takes it, the default (infinite) and close = 1e6 take the best
// identified candidate.
TEST(AutoArima, NotIdentifiedRankedBehindIdentified) {
  const std::vector<ArimaPeer> rows = read_arima_peers();
  const ArimaPeer* lynx = nullptr;
  for (const ArimaPeer& r : rows)
    if (r.name == "lynx" && r.search == "stepwise") lynx = &r;
  ASSERT_NE(lynx, nullptr);
  tk::AutoOptions o;
  o.close = 0.0;
  const tk::AutoResult loose = tk::auto_arima(lynx->x, o);
  double lowest = INFINITY;
  for (const tk::AutoCandidate& c : loose.candidates)
    if (std::isfinite(c.aicc)) lowest = std::min(lowest, c.aicc);
  EXPECT_FALSE(loose.candidates[loose.chosen].identified);
  EXPECT_EQ(loose.candidates[loose.chosen].aicc, lowest);
  EXPECT_FALSE(loose.warnings.empty());
  for (double close : {1e6, std::numeric_limits<double>::infinity()}) {
    o.close = close;
    const tk::AutoResult strict = tk::auto_arima(lynx->x, o);
    double lowest_identified = INFINITY;
    for (const tk::AutoCandidate& c : strict.candidates)
      if (c.identified && std::isfinite(c.aicc)) lowest_identified = std::min(lowest_identified, c.aicc);
    ASSERT_LT(lowest, lowest_identified);  // the case this test is about
    EXPECT_TRUE(strict.candidates[strict.chosen].identified) << close;
    EXPECT_EQ(strict.candidates[strict.chosen].aicc, lowest_identified) << close;
  }
}

// The grid fits every order within the limits once, with and without the
// constant; the stepwise search stops at max_models and at the time limit,
// and says so.
TEST(AutoArima, GridAndLimits) {
  const std::vector<ArimaPeer> rows = read_arima_peers();
  const ArimaPeer& nile = rows.front();
  ASSERT_EQ(nile.name, "Nile");
  tk::AutoOptions o;
  o.stepwise = false;
  o.d = 0;
  o.max_p = 2;
  o.max_q = 3;
  o.max_order = 4;
  const tk::AutoResult g = tk::auto_arima(nile.x, o);
  std::map<std::pair<int, int>, int> seen;
  for (const tk::AutoCandidate& c : g.candidates) ++seen[{c.p * 2 + c.constant, c.q}];
  EXPECT_EQ(g.candidates.size(), 2u * 11u);  // (p, q) in 0..2 x 0..3 with p + q <= 4: 11
  for (const auto& s : seen) EXPECT_EQ(s.second, 1);
  EXPECT_EQ(g.stop_reason, "grid done");

  tk::AutoOptions m;
  m.max_models = 6;
  const tk::AutoResult few = tk::auto_arima(nile.x, m);
  EXPECT_EQ(few.candidates.size(), 6u);
  EXPECT_EQ(few.stop_reason, "max_models");
  EXPECT_FALSE(few.warnings.empty());

  tk::AutoOptions t;
  t.max_seconds = 1e-9;
  const tk::AutoResult quick = tk::auto_arima(nile.x, t);
  EXPECT_EQ(quick.stop_reason, "time limit");
  EXPECT_EQ(quick.candidates.size(), 5u);  // the start models: the first batch always runs
  tk::AutoOptions tg = t;  // the grid under the same limit: its first model, not the whole grid
  tg.stepwise = false;
  const tk::AutoResult quick_grid = tk::auto_arima(nile.x, tg);
  EXPECT_EQ(quick_grid.stop_reason, "time limit");
  EXPECT_GE(quick_grid.candidates.size(), 1u);
  EXPECT_LT(quick_grid.candidates.size(), g.candidates.size());

  std::atomic<int> calls{0};
  tk::AutoOptions pr;
  pr.progress = [&](const tk::AutoProgress& p) { EXPECT_EQ(p.candidates_done, ++calls); };
  const tk::AutoResult watched = tk::auto_arima(nile.x, pr);
  EXPECT_EQ(calls.load(), static_cast<int>(watched.candidates.size()));
}

// The residual checks of a seasonal choice count its free coefficients (the
// portmanteau's dof = lags - p - q - P - Q for one series, as Ljung and Box
// 1978 and forecast::checkresiduals' fitdf), not the lags of the long-lag
// model the factors multiply out to (Q = 1 at period 12 is an MA(12): it
// would take 12 degrees of freedom for one coefficient).
TEST(AutoCheck, SeasonalDegreesOfFreedomAreTheFreeCoefficients) {
  const int n = 240, s = 12, lags = 24;
  std::vector<double> theta(s, 0.0);
  theta[s - 1] = 0.6;  // w_t = a_t - 0.6 a_{t-12}
  const std::vector<double> x = test_support::simulate(1, 0, s, n, {}, theta, {1.0}, 41);
  tk::AutoOptions o;
  o.period = s;
  o.d = o.D = 0;
  o.max_p = o.max_q = o.max_P = 0;
  o.max_Q = 1;
  const tk::AutoResult a = tk::auto_arima(x, o);
  ASSERT_EQ(a.Q, 1) << a.name();  // the case this test is about
  dederir::Matrix data(1, n);
  std::copy(x.begin(), x.end(), data.data());
  const tk::Diagnostics d = tk::auto_check(a, data, lags);
  const int free = a.p + a.q + a.P + a.Q;
  EXPECT_EQ(d.ljung_box.dof, lags - free);
  EXPECT_EQ(d.portmanteau.dof, lags - free);
}

// A random walk (ARIMA(0,1,0), white noise fitted in closed form) forecasts
// x_n + h mu with standard error sigma sqrt(h): mu the mean of the
// differences (the drift, 0 without), sigma^2 the mean square of the
// differences about it.
TEST(AutoForecast, RandomWalkWithAndWithoutDrift) {
  ArimaPeer nile = read_arima_peers().front();
  const int n = static_cast<int>(nile.x.size());
  for (bool drift : {false, true}) {
    // With drift, a walk whose steps average 30 (Nile's steps have a mean near 0).
    if (drift)
      for (int t = 1; t < n; ++t) nile.x[t] += 30.0 * t;
    tk::AutoOptions o;
    o.d = 1;
    o.max_p = o.max_q = 0;
    o.allow_drift = drift;
    o.close = 0.0;
    const tk::AutoResult a = tk::auto_arima(nile.x, o);
    ASSERT_EQ(a.name(), drift ? "ARIMA(0,1,0) with drift" : "ARIMA(0,1,0)");
    double mu = 0.0, ss = 0.0;
    if (drift) mu = (nile.x[n - 1] - nile.x[0]) / (n - 1);
    for (int t = 1; t < n; ++t) ss += (nile.x[t] - nile.x[t - 1] - mu) * (nile.x[t] - nile.x[t - 1] - mu);
    const double sigma = std::sqrt(ss / (n - 1));
    const dederir::toolkit::Forecast f = tk::auto_forecast(a, nile.x, 5);
    for (int h = 1; h <= 5; ++h) {
      EXPECT_NEAR(f.mean(0, h - 1), nile.x[n - 1] + h * mu, 1e-9 * nile.x[n - 1]) << drift << " " << h;
      EXPECT_NEAR(f.se(0, h - 1), sigma * std::sqrt(h), 1e-9 * sigma) << drift << " " << h;
    }
  }
}

// Several series.  The true order of simulated k = 2 data is chosen in most
// seeded cases: a VAR(1) and a VARMA(1, 1) with a strong MA part, n = 200,
// by AICc (the Monte Carlo table of docs/auto.md has the rates at more
// seeds, bench/auto_varma_mc.py).
struct VarmaCase {
  const char* name;
  int p, q;
  std::vector<double> ar, ma;
};
const VarmaCase kVarmaCases[] = {
    {"VAR(1)", 1, 0, {0.5, 0.2, 0.1, 0.4}, {}},
    {"VARMA(1,1)", 1, 1, {0.6, 0.2, 0.0, 0.3}, {-0.7, 0.3, 0.0, -0.6}},
};
const std::vector<double> kSigma2 = {1.0, 0.3, 0.3, 1.0};

dederir::Matrix simulated(const VarmaCase& c, int n, std::uint64_t seed) {
  dederir::Matrix m(2, n);
  const std::vector<double> v = test_support::simulate(2, c.p, c.q, n, c.ar, c.ma, kSigma2, seed);
  std::copy(v.begin(), v.end(), m.data());
  return m;
}

tk::AutoOptions small_grid() {
  tk::AutoOptions o;
  o.d = 0;
  o.max_p = 3;
  o.max_q = 2;
  o.max_order = 3;
  return o;
}

TEST(AutoVarma, RecoversSimulatedOrders) {
  for (const VarmaCase& c : kVarmaCases) {
    int hits = 0;
    const int seeds = 6;
    for (int seed = 1; seed <= seeds; ++seed) {
      const tk::AutoResult r = tk::auto_varma(simulated(c, 200, 1000 + seed), small_grid());
      hits += r.p == c.p && r.q == c.q;
      EXPECT_TRUE(r.candidates[r.chosen].identified) << c.name << " seed " << seed;
      EXPECT_EQ(r.k, 2);
      EXPECT_EQ(r.fit.k, 2);
    }
    EXPECT_GE(hits, seeds - 1) << c.name;
  }
}

// On VAR(1) data AIC's lowest candidate is often a VARMA with a root on the
// unit circle (status boundary): with close = 0 it may be chosen, by default
// never while an identified candidate exists.  Over the seeds the default
// chooses only identified fits, and at least one seed shows the case.
TEST(AutoVarma, NotIdentifiedRankedBehindIdentified) {
  int shown = 0;
  for (int seed = 1; seed <= 12; ++seed) {
    tk::AutoOptions o = small_grid();
    o.criterion = "aic";
    o.screen_keep = 6;  // every VARMA of the small grid
    const dederir::Matrix y = simulated(kVarmaCases[0], 150, 2000 + seed);
    const tk::AutoResult strict = tk::auto_varma(y, o);
    EXPECT_TRUE(strict.candidates[strict.chosen].identified) << seed;
    o.close = 0.0;
    const tk::AutoResult loose = tk::auto_varma(y, o);
    double lowest = INFINITY;
    for (const tk::AutoCandidate& c : loose.candidates)
      if (std::isfinite(c.aic)) lowest = std::min(lowest, c.aic);
    EXPECT_EQ(loose.candidates[loose.chosen].aic, lowest) << seed;
    if (!loose.candidates[loose.chosen].identified) {
      ++shown;
      EXPECT_NE(strict.chosen, loose.chosen) << seed;
    }
  }
  EXPECT_GE(shown, 1);
}

// The exact fits run at once and are recorded in a fixed order: the same
// bits for one thread and four.
TEST(AutoVarma, IndependentOfThreads) {
  const dederir::Matrix y = simulated(kVarmaCases[1], 120, 77);
  tk::AutoOptions o = small_grid();
  o.threads = 1;
  const tk::AutoResult one = tk::auto_varma(y, o);
  o.threads = 4;
  const tk::AutoResult four = tk::auto_varma(y, o);
  ASSERT_EQ(one.candidates.size(), four.candidates.size());
  for (std::size_t i = 0; i < one.candidates.size(); ++i) {
    EXPECT_EQ(one.candidates[i].p, four.candidates[i].p);
    EXPECT_EQ(one.candidates[i].q, four.candidates[i].q);
    EXPECT_EQ(std::isnan(one.candidates[i].loglik), std::isnan(four.candidates[i].loglik));
    if (!std::isnan(one.candidates[i].loglik)) {
      EXPECT_EQ(one.candidates[i].loglik, four.candidates[i].loglik) << i;
    }
  }
  EXPECT_EQ(one.chosen, four.chosen);
  EXPECT_EQ(one.loglik, four.loglik);
}

// The time limit is the one clock of every search (select_orders and
// auto_arima's too): a candidate starts only before the limit and one not
// started is left out, not fitted for a millisecond to end time_limit; the
// first candidate always runs, so a limit that has passed before any fit
// still gives a model, and says why the others are missing.
TEST(AutoVarma, TimeLimitStartsNoFurtherCandidate) {
  const dederir::Matrix y = simulated(kVarmaCases[0], 120, 31);
  tk::AutoOptions o = small_grid();
  const tk::AutoResult whole = tk::auto_varma(y, o);
  ASSERT_GT(whole.candidates.size(), 1u);
  EXPECT_EQ(whole.stop_reason, "grid done");
  o.max_seconds = 1e-9;
  const tk::AutoResult cut = tk::auto_varma(y, o);
  EXPECT_EQ(cut.stop_reason, "time limit");
  ASSERT_EQ(cut.candidates.size(), 1u);
  EXPECT_EQ(cut.chosen, 0);
  EXPECT_EQ(cut.p, 1);  // VAR(1), the first candidate
  EXPECT_EQ(cut.q, 0);
  for (const tk::ScreenedOrder& s : cut.screening) EXPECT_FALSE(s.fitted) << s.p << "," << s.q;
  bool said = false;
  for (const std::string& w : cut.warnings) said = said || w.find("left out") != std::string::npos;
  EXPECT_TRUE(said);
}

// d by KPSS on each series, the smallest for all: a random walk beside a
// stationary series is modelled in levels (d = 0), each test kept, a warning
// that they disagree; two random walks are differenced once; the forecasts
// come back in the units of the levels.
TEST(AutoVarma, CommonDifferencing) {
  dederir::Matrix y = simulated(kVarmaCases[0], 200, 5);
  double level = 0.0;
  for (int t = 0; t < y.cols(); ++t) {
    level += y(0, t);
    y(0, t) = level;  // integrated: a random walk with VAR(1) increments
  }
  tk::AutoOptions o = small_grid();
  o.d = -1;
  const tk::AutoResult mixed = tk::auto_varma(y, o);
  ASSERT_EQ(mixed.series_d.size(), 2u);
  EXPECT_EQ(mixed.series_d[0].order, 1);
  EXPECT_EQ(mixed.series_d[1].order, 0);
  EXPECT_EQ(mixed.d, 0);
  EXPECT_EQ(mixed.d_choice.test, "kpss");
  EXPECT_TRUE(mixed.constant);
  EXPECT_FALSE(mixed.warnings.empty());
  level = 0.0;
  for (int t = 0; t < y.cols(); ++t) {
    level += y(1, t);
    y(1, t) = level;  // the second one integrated too
  }
  const tk::AutoResult both = tk::auto_varma(y, o);
  EXPECT_EQ(both.series_d[0].order, 1);
  EXPECT_EQ(both.series_d[1].order, 1);
  EXPECT_EQ(both.d, 1);
  EXPECT_EQ(both.fit.d, 1);
  EXPECT_FALSE(both.constant);
  const dederir::toolkit::Forecast f = tk::auto_forecast(both, y, 3);
  EXPECT_EQ(f.mean.rows(), 2);
  EXPECT_NEAR(f.mean(0, 0), y(0, y.cols() - 1), 5.0);  // near the last level, not near zero
  EXPECT_LT(f.se(0, 0), f.se(0, 2));
}

TEST(AutoBadInput, Table) {
  const std::vector<double> x = {0.1, -0.2, 0.3, 0.0, 0.5, 0.2, -0.1, 0.4};
  const std::vector<double> with_nan = {0.1, NAN, 0.3, 0.0};
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"kpss two observations", [&] { tk::kpss({1.0, 2.0}); }},
      {"kpss NaN", [&] { tk::kpss(with_nan); }},
      {"kpss lags = n", [&] { tk::kpss(x, 8); }},
      {"strength period 1", [&] { tk::seasonal_strength(x, 1); }},
      {"strength one period", [&] { tk::seasonal_strength(x, 5); }},
      {"choose_d level 0", [&] { tk::choose_d(x, 0.0); }},
      {"choose_d level 1", [&] { tk::choose_d(x, 1.0); }},
      {"choose_d negative max_d", [&] { tk::choose_d(x, 0.05, -1); }},
      {"choose_d NaN", [&] { tk::choose_d(with_nan); }},
      {"choose_seasonal_d negative max_D", [&] { tk::choose_seasonal_d(x, 4, -1); }},
      {"auto criterion", [&] { tk::AutoOptions o; o.criterion = "hq"; tk::auto_arima(x, o); }},
      {"auto negative max_p", [&] { tk::AutoOptions o; o.max_p = -1; tk::auto_arima(x, o); }},
      {"auto period 0", [&] { tk::AutoOptions o; o.period = 0; tk::auto_arima(x, o); }},
      {"auto D without period", [&] { tk::AutoOptions o; o.D = 1; tk::auto_arima(x, o); }},
      {"auto d = -2", [&] { tk::AutoOptions o; o.d = -2; tk::auto_arima(x, o); }},
      {"auto NaN", [&] { tk::auto_arima(with_nan); }},
      {"auto two observations", [&] { tk::auto_arima({1.0, 2.0}); }},
      {"auto differenced away", [&] { tk::AutoOptions o; o.d = 2; o.period = 4; o.D = 1; tk::auto_arima(x, o); }},
      {"auto_forecast of another series", [&] { tk::auto_forecast(tk::auto_arima(x), std::vector<double>{1.0, 2.0, 3.0}, 2); }},
      {"auto max_seconds NaN", [&] { tk::AutoOptions o; o.max_seconds = NAN; tk::auto_arima(x, o); }},
      {"auto_varma one series", [&] { tk::auto_varma(dederir::Matrix(1, 8, 0.5)); }},
      {"auto_varma D", [&] { tk::AutoOptions o; o.D = 1; tk::auto_varma(dederir::Matrix(2, 50, 0.5), o); }},
      {"auto_varma no orders", [&] { tk::AutoOptions o; o.max_p = 0; o.max_q = 0; tk::auto_varma(dederir::Matrix(2, 50, 0.5), o); }},
      {"auto_varma constant series", [&] { tk::auto_varma(dederir::Matrix(2, 50, 0.5)); }},
      {"auto_varma screen_keep 0", [&] { tk::AutoOptions o; o.screen_keep = 0; tk::auto_varma(dederir::Matrix(2, 50, 0.5), o); }},
  };
  for (const Case& c : cases) EXPECT_THROW(c.call(), dederir::InvalidInput) << c.name;
}

}  // namespace
