// Tests of the automatic choice of differencing: the KPSS statistic and its
// p-value against tseries::kpss.test, d against forecast::ndiffs and D
// against forecast::nsdiffs, all stored by make_unit_root_peers.R from R's
// classic series and simulated seasonal series near the threshold; and bad
// input.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dederir/auto.hpp"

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
      {"difference lag 0", [&] { tk::difference(x, 0); }},
      {"difference beyond the data", [&] { tk::difference(x, 4, 2); }},
  };
  for (const Case& c : cases) EXPECT_THROW(c.call(), dederir::InvalidInput) << c.name;
}

}  // namespace
