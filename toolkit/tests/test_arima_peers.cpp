// Fits and forecasts of the model class against R's arima(method = "ML")
// and predict(..., newxreg = ) on classic series of R's datasets: the
// airline model of log AirPassengers, a seasonal AR(1)(2,0,0)12 of nottem,
// LakeHuron on a trend, log UKDriverDeaths on petrol price and the
// seat-belt law with a seasonal MA, WWWusage ARIMA(1,1,1), austres with a
// drift.  R's numbers are stored by fit/tests/make_peer_arima.py in
// fit/tests/peer_arima.txt (and .json).
//
// R's loglik of an integrated model is that of a diffuse prior of variance
// kappa (1e10 here) on the differenced states, which lies up to 4e-6 above
// the exact likelihood of the differenced series that the library
// computes (statsmodels' SARIMAX on the differenced series agrees with the
// library): an integrated model's maximum must be within 1e-5 of R's, a
// stationary one's at least R's minus 1e-6.  The 12-step forecasts must be
// within 1e-2 of a standard error of R's, the standard errors within 1e-3
// relative.  R writes MA polynomials as 1 + theta B, the library as
// 1 - Theta B; only logliks and forecasts are compared, where that does
// not enter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dederir/fit.hpp"
#include "dederir/toolkit.hpp"

namespace {

struct PeerCase {
  std::string name;
  int n = 0, p = 0, d = 0, q = 0, P = 0, D = 0, Q = 0, s = 0, r = 0, n_used = 0;
  bool mean = false, drift = false;
  double loglik = 0.0;
  std::vector<double> y, exog, future, forecast, se;
};

std::vector<PeerCase> read_cases(std::istream& in) {
  int count = 0;
  in >> count;
  std::vector<PeerCase> out(count);
  for (PeerCase& c : out) {
    int mean = 0, drift = 0;
    in >> c.name >> c.n >> c.p >> c.d >> c.q >> c.P >> c.D >> c.Q >> c.s >> c.r >> mean >> drift >> c.n_used >>
        c.loglik;
    c.mean = mean != 0;
    c.drift = drift != 0;
    auto read = [&in](std::vector<double>& v, std::size_t size) {
      v.resize(size);
      for (double& x : v) in >> x;
    };
    read(c.y, c.n);
    read(c.exog, static_cast<std::size_t>(c.n) * c.r);
    read(c.future, static_cast<std::size_t>(12) * c.r);
    read(c.forecast, 12);
    read(c.se, 12);
  }
  EXPECT_FALSE(in.fail()) << "cannot read the cases";
  return out;
}

std::vector<PeerCase> stored_cases() {
  std::ifstream in(DEDERIR_PEER_ARIMA);
  return read_cases(in);
}

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

class AgainstR : public testing::TestWithParam<PeerCase> {};

void expect_matches_r(const PeerCase& c) {
  dederir::fit::Options opt;
  opt.d = c.d;
  opt.seasonal = {c.P, c.D, c.Q, c.s};
  opt.mean = c.mean;
  opt.drift = c.drift;
  // The regressors time by time are the memory of an r x n column-major matrix.
  dederir::Matrix exog(c.r, c.n), future(c.r, 12), y(1, c.n);
  std::copy(c.exog.begin(), c.exog.end(), exog.data());
  std::copy(c.future.begin(), c.future.end(), future.data());
  std::copy(c.y.begin(), c.y.end(), y.data());
  opt.exog = exog;
  const dederir::fit::Result fit = dederir::fit::fit_varma(c.y.data(), 1, c.n, c.p, c.q, opt);
  ASSERT_EQ(fit.status, dederir::fit::Status::converged) << fit.status_text;
  EXPECT_EQ(fit.n_used, c.n_used);
  if (c.d + c.D > 0)
    EXPECT_NEAR(fit.loglik, c.loglik, 1e-5);
  else
    EXPECT_GE(fit.loglik, c.loglik - 1e-6);
  const dederir::toolkit::Forecast f =
      dederir::toolkit::forecast(fit, y, 12, 0.95, c.r > 0 ? exog : dederir::Matrix(),
                                 c.r > 0 ? future : dederir::Matrix());
  for (int h = 0; h < 12; ++h) {
    EXPECT_NEAR(f.mean(0, h), c.forecast[h], 1e-2 * c.se[h]) << "step " << h + 1;
    EXPECT_NEAR(f.se(0, h), c.se[h], 1e-3 * c.se[h]) << "step " << h + 1;
  }
}

TEST_P(AgainstR, MaximumAndForecasts) { expect_matches_r(GetParam()); }

INSTANTIATE_TEST_SUITE_P(RDatasets, AgainstR, testing::ValuesIn(stored_cases()),
                         [](const testing::TestParamInfo<PeerCase>& info) { return info.param.name; });

// R itself, now, on the airline model (skipped without Rscript).
TEST(AgainstRLive, AirlineModel) {
  const std::string command = "Rscript " DEDERIR_PEER_ARIMA_SCRIPT " --text airline_log_AirPassengers 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buf[4096];
  for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, got);
  if (pclose(pipe) != 0 || text.empty()) GTEST_SKIP() << "Rscript did not run";
  std::istringstream in(text);
  std::vector<PeerCase> cases = read_cases(in);
  ASSERT_EQ(cases.size(), 1u);
  // R's loglik uses ln 2 pi = 1.8378770664..., the library 1.8378771.
  cases[0].loglik -= 0.5 * (1.8378771 - std::log(2.0 * 3.14159265358979323846)) * cases[0].n_used;
  expect_matches_r(cases[0]);
}

}  // namespace
