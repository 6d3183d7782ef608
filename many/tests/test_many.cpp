// Tests of fit_many and evaluate_many: every item equals the lone call on the
// same arguments, bit for bit, whatever the number of threads; a failing item
// has its own status and leaves the others as they are.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "dederir.hpp"
#include "dederir/fit.hpp"
#include "dederir/fit_schema.hpp"
#include "dederir/many.hpp"
#include "dederir/validate.hpp"
#include "dederir/toolkit.hpp"

namespace {

using dederir::Matrix;
using dederir::many::EvalItem;
using dederir::many::FitItem;
using dederir::many::RunOptions;

// Same bits (so NaN equals NaN, and 0.0 differs from -0.0).
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

::testing::AssertionResult same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_bits(a[i], b[i]))
      return ::testing::AssertionFailure() << "entry " << i << ": " << a[i] << " vs " << b[i];
  return ::testing::AssertionSuccess();
}

// Every field of a fit's result, as fit_schema.hpp's visit_result gives it,
// in a form that compares bit for bit: (name, text) with doubles as their
// bit patterns, so that NaN equals NaN and -0 differs from 0.  The wall
// time ("seconds") is left out: two runs never take the same time.
std::string bits_text(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return std::to_string(u);
}
std::string bits_text(const std::vector<double>& v) {
  std::string s;
  for (double x : v) s += bits_text(x) + ",";
  return s;
}
std::vector<std::pair<std::string, std::string>> result_bits(const dederir::fit::Result& r) {
  namespace fit = dederir::fit;
  std::vector<std::pair<std::string, std::string>> out;
  fit::visit_result(r, [&out](const char* name, const auto& field) {
    using T = std::decay_t<decltype(field)>;
    std::string s;
    if constexpr (std::is_same_v<T, double>) {
      s = bits_text(field);
    } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long> || std::is_same_v<T, bool>) {
      s = std::to_string(field);
    } else if constexpr (std::is_same_v<T, fit::Status>) {
      s = fit::status_name(field);
    } else if constexpr (std::is_same_v<T, fit::Options::Seasonal>) {
      s = std::to_string(field.P) + "," + std::to_string(field.D) + "," + std::to_string(field.Q) + "," +
          std::to_string(field.period);
    } else if constexpr (std::is_same_v<T, std::string>) {
      s = field;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      for (const std::string& x : field) s += x + "\n";
    } else if constexpr (std::is_same_v<T, std::vector<fit::Parameter>>) {
      for (const fit::Parameter& p : field)
        s += p.name + ":" + std::to_string(static_cast<int>(p.block)) + "," + std::to_string(p.lag) + "," +
             std::to_string(p.row) + "," + std::to_string(p.col) + "," + bits_text(p.estimate) + "," +
             bits_text(p.se) + "," + std::to_string(p.fixed) + ";";
    } else {
      s = bits_text(field.v);  // BlocksOf, SquareOf, MatrixOf, ValuesOf
    }
    if (std::string(name) != "seconds") out.emplace_back(name, s);
  });
  return out;
}

// Two fits are the same when every field of the result is, bit for bit.
void expect_same_fit(const dederir::fit::Result& a, const dederir::fit::Result& b, const std::string& what) {
  SCOPED_TRACE(what);
  const auto fa = result_bits(a), fb = result_bits(b);
  ASSERT_EQ(fa.size(), fb.size());
  for (std::size_t i = 0; i < fa.size(); ++i) EXPECT_EQ(fa[i].second, fb[i].second) << "field " << fa[i].first;
}

// A panel of short series, k = 1 and k = 2 mixed, from ARMA(1,1) and VARMA(1,1)
// models with a different seed per series.
std::vector<Matrix> make_panel(int count, int n) {
  std::vector<Matrix> panel;
  for (int s = 0; s < count; ++s) {
    dederir::Model m;
    if (s % 2 == 0) {
      m.ar = {Matrix::from_rows({{0.6}})};
      m.ma = {Matrix::from_rows({{-0.3}})};
      m.cov = Matrix::from_rows({{2.0}});
    } else {
      m.ar = {Matrix::from_rows({{0.5, -0.2}, {0.1, 0.3}})};
      m.ma = {Matrix::from_rows({{0.2, 0.0}, {0.0, -0.3}})};
      m.cov = Matrix::from_rows({{1.0, 0.3}, {0.3, 1.0}});
    }
    panel.push_back(dederir::toolkit::simulate(m, n, 100 + s));
  }
  return panel;
}

// The panel with series that cannot be fitted put among the good ones: a
// series of which one component is never observed (all NaN), an infinity in
// the data and a series without observations (the fitter refuses all
// three), a constant series, whose likelihood is unbounded (the fitter's
// status for it must come back unchanged too), and a series with gaps,
// which is fitted.
struct Spoiled {
  std::vector<Matrix> panel;
  std::set<std::size_t> bad;
};

Spoiled spoiled_panel() {
  Spoiled s{make_panel(12, 120), {3, 7, 10}};
  for (int t = 0; t < 120; ++t) s.panel[3](1, t) = std::numeric_limits<double>::quiet_NaN();
  s.panel[1](0, 50) = s.panel[1](1, 51) = s.panel[1](0, 52) = std::numeric_limits<double>::quiet_NaN();
  s.panel[7](1, 0) = -std::numeric_limits<double>::infinity();
  s.panel[10] = Matrix(2, 0);
  s.panel[5] = Matrix(1, 120, 0.25);
  return s;
}

// Each item of fit_many equals the lone validate_fit and fit_varma on its
// own series, bit for bit, with 1, 2 and 8 threads; the series that cannot be
// fitted fail on their own, with validate_fit's reason.
TEST(FitMany, EveryItemIsTheLoneFitWhateverTheThreadCount) {
  const Spoiled s = spoiled_panel();
  std::vector<FitItem> alone(s.panel.size());
  for (std::size_t i = 0; i < s.panel.size(); ++i) {
    try {
      dederir::validate_fit(s.panel[i], 1, 1, dederir::fit::Options().mean);
      alone[i].result = dederir::fit::fit_varma(s.panel[i].data(), s.panel[i].rows(), s.panel[i].cols(), 1, 1);
    } catch (const std::exception& e) {
      alone[i].error = e.what();
    }
  }
  for (std::size_t i = 0; i < s.panel.size(); ++i) {
    EXPECT_EQ(alone[i].failed(), s.bad.count(i) == 1) << "series " << i << ": " << alone[i].error;
  }

  for (int threads : {1, 2, 8}) {
    RunOptions run;
    run.threads = threads;
    const std::vector<FitItem> items = dederir::many::fit_many(s.panel, 1, 1, {}, run);
    ASSERT_EQ(items.size(), s.panel.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string what = std::to_string(threads) + " threads, series " + std::to_string(i);
      EXPECT_EQ(items[i].error, alone[i].error) << what;
      EXPECT_EQ(items[i].failed(), alone[i].failed()) << what;
      if (items[i].ran()) expect_same_fit(items[i].result, alone[i].result, what);
    }
  }
}

// on_fit_done sees every index once (its calls may overlap, so it locks);
// a callback that throws stops the hand-out of items, and its exception
// comes out of fit_many.
TEST(FitMany, CallbackSeesEachItemOnceAndItsExceptionStopsTheRun) {
  const std::vector<Matrix> panel = make_panel(10, 80);
  RunOptions run;
  run.threads = 4;
  std::mutex lock;
  std::multiset<std::size_t> seen;
  run.on_fit_done = [&](std::size_t i, const FitItem& item) {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_TRUE(item.ran()) << item.error;
    seen.insert(i);
  };
  dederir::many::fit_many(panel, 1, 0, {}, run);
  std::multiset<std::size_t> all;
  for (std::size_t i = 0; i < panel.size(); ++i) all.insert(i);
  EXPECT_EQ(seen, all);

  // A throwing callback stops the hand-out.  With one worker the count is
  // exact; with two, the other worker may report the item it had under way,
  // and any it took while the thrower was descheduled between its throw and
  // the stop.  Each callback that does not throw takes 20 ms, so that the
  // other worker takes a new item only as often as that: the run must end
  // well before the panel does even on a loaded machine.
  const std::vector<Matrix> long_panel = make_panel(60, 80);
  for (int threads : {1, 2}) {
    std::atomic<int> calls{0};
    run.threads = threads;
    run.on_fit_done = [&](std::size_t, const FitItem&) {
      if (++calls == 3) throw std::runtime_error("disk full");
      if (threads > 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    EXPECT_THROW(
        {
          try {
            dederir::many::fit_many(long_panel, 1, 0, {}, run);
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "disk full");
            throw;
          }
        },
        std::runtime_error);
    if (threads == 1) {
      EXPECT_EQ(calls.load(), 3);
    } else {
      EXPECT_GE(calls.load(), 3);
      EXPECT_LT(calls.load(), static_cast<int>(long_panel.size()) / 2);
    }
  }
}

// Each item of evaluate_many equals try_evaluate on its own arguments, bit
// for bit (log-likelihood parts and residuals of both kinds), with 1 and 8
// threads; a model with a unit root gives its fault and a series of the wrong
// width its shape error, and neither touches the other items.
TEST(EvaluateMany, EveryItemIsTheLoneEvaluation) {
  std::vector<Matrix> panel = make_panel(9, 60);
  std::vector<dederir::Model> models(panel.size());
  for (std::size_t i = 0; i < panel.size(); ++i) {
    const int k = panel[i].rows();
    models[i].ar = {Matrix(k, k)};
    models[i].ma = {Matrix(k, k)};
    for (int r = 0; r < k; ++r) {
      models[i].ar[0](r, r) = 0.1 * static_cast<double>(i % 7);
      models[i].ma[0](r, r) = -0.2;
    }
    models[i].cov = Matrix(k, k);
    for (int r = 0; r < k; ++r) models[i].cov(r, r) = 1.5;
  }
  models[4].ar[0] = Matrix(1, 1, 1.0);  // unit root: fault 10
  panel[6] = Matrix(2, 60, 0.5);        // k = 2 data for the k = 1 model of item 6
  for (dederir::Residuals which : {dederir::Residuals::conditional, dederir::Residuals::exact}) {
    for (int threads : {1, 8}) {
      RunOptions run;
      run.threads = threads;
      const std::vector<EvalItem> items = dederir::many::evaluate_many(models, panel, which, run);
      ASSERT_EQ(items.size(), panel.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(std::to_string(threads) + " threads, series " + std::to_string(i));
        if (i == 6) {
          EXPECT_NE(items[i].error.find("series"), std::string::npos) << items[i].error;
          EXPECT_TRUE(items[i].failed());
          continue;
        }
        const dederir::Result alone = dederir::try_evaluate(models[i], panel[i], which);
        EXPECT_EQ(items[i].result.fault, i == 4 ? 10 : 0);
        EXPECT_EQ(items[i].result.fault, alone.fault);
        EXPECT_TRUE(same_bits({items[i].result.loglik, items[i].result.sumsq, items[i].result.logdet},
                              {alone.loglik, alone.sumsq, alone.logdet}));
        EXPECT_TRUE(same_bits(items[i].result.residuals.values(), alone.residuals.values()));
      }
    }
  }
  // One model for every series of the same width.
  const std::vector<Matrix> ones = {panel[1], panel[3], panel[5]};
  const std::vector<EvalItem> shared = dederir::many::evaluate_many({models[1]}, ones);
  for (std::size_t i = 0; i < ones.size(); ++i)
    EXPECT_TRUE(same_bits(shared[i].result.loglik, dederir::try_evaluate(models[1], ones[i]).loglik));
  EXPECT_THROW(dederir::many::evaluate_many({models[0], models[1]}, ones), std::invalid_argument);
}

}  // namespace
