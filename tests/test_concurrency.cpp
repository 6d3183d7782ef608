// Concurrent calls: the library keeps every scalar and workspace per call, so
// calls made at the same time from different threads must give, bit for bit,
// what each gives alone.  Eight threads start together and each walks the
// model set from its own offset, so that at any moment different threads
// evaluate different models (different sizes, orders, residual kinds and
// outcomes, faults included).  Under ThreadSanitizer the same test reports
// any data race between the calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dederir.h"
#include "support/bits.hpp"

namespace {

struct Model {
  double k, p, q, n, want, scale, psi_tol;
  std::vector<double> data, ar, ma, cov;
};

// Everything one call gives back; compared as bytes.
struct Result {
  std::vector<double> resid, cov;
  double loglik = 0, sumsq = 0, logdet = 0, ifault = -1;

  bool operator==(const Result& o) const {
    using test_support::same_bits;
    return same_bits(resid, o.resid) && same_bits(cov, o.cov) && same_bits(loglik, o.loglik) &&
           same_bits(sumsq, o.sumsq) && same_bits(logdet, o.logdet) && same_bits(ifault, o.ifault);
  }
};

Result evaluate(const Model& m) {
  Model c = m;  // the export writes cov; each call gets its own copy
  Result r;
  r.resid.assign(c.data.size(), 0.0);
  dederirdll(&c.k, &c.p, &c.q, &c.n, c.data.data(), c.ar.data(), c.ma.data(), c.cov.data(),
             &c.want, r.resid.data(), &c.scale, &c.psi_tol, &r.loglik, &r.sumsq, &r.logdet,
             &r.ifault);
  r.cov = c.cov;
  return r;
}

// A deterministic spread of small models: k 1..3, p and q 0..2, n 1..23,
// both residual kinds, coefficients of either sign, and now and then a
// covariance with a negative variance (fault 9).  Some are explosive
// or non-invertible and end in their faults; that is part of the mix.
std::vector<Model> model_set() {
  std::uint32_t state = 12345;
  const auto uniform = [&state] {  // in [-1, 1)
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  };
  std::vector<Model> models;
  for (int i = 0; i < 48; ++i) {
    const int k = 1 + i % 3, p = (i / 3) % 3, q = (i / 9 + (p == 0)) % 3, n = 1 + (i * 7) % 23;
    Model m{double(k), double(p), double(q == 0 && p == 0 ? 1 : q), double(n),
            double(i % 2), 0.5 + (i % 4) * 0.5, i % 5 == 0 ? 0.0 : 1e-8, {}, {}, {}, {}};
    const int pp = static_cast<int>(m.p), qq = static_cast<int>(m.q);
    for (int j = 0; j < k * n; ++j) m.data.push_back(2.0 * uniform());
    for (int j = 0; j < k * k * pp; ++j) m.ar.push_back(0.6 * uniform() / k);
    for (int j = 0; j < k * k * qq; ++j) m.ma.push_back(0.6 * uniform() / k);
    m.ar.push_back(0.0);  // never read; keeps .data() non-null when p = 0
    m.ma.push_back(0.0);
    m.cov.assign(k * k, 0.0);
    for (int c = 0; c < k; ++c)
      for (int r = c; r < k; ++r)
        m.cov[r + c * k] = r == c ? (i % 11 == 10 ? -1.0 : 1.0 + 0.5 * r) : 0.3 * uniform();
    models.push_back(m);
  }
  return models;
}

TEST(Concurrency, EightThreadsMatchSoloCallsBitForBit) {
  const std::vector<Model> models = model_set();
  std::vector<Result> solo;
  for (const Model& m : models) solo.push_back(evaluate(m));
  // The set must exercise success and faults, and the results are only
  // worth comparing if a call is reproducible on its own.
  int successes = 0;
  for (std::size_t i = 0; i < models.size(); ++i) {
    successes += solo[i].ifault == 0.0;
    ASSERT_TRUE(evaluate(models[i]) == solo[i]) << "model " << i << " differs between solo calls";
  }
  EXPECT_GT(successes, 0);
  EXPECT_LT(successes, static_cast<int>(models.size()));

  constexpr int kThreads = 8, kCallsPerThread = 1500;
  std::atomic<int> waiting{kThreads};
  std::vector<std::string> mismatch(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();  // start together
      for (int c = 0; c < kCallsPerThread; ++c) {
        const std::size_t i = (static_cast<std::size_t>(t) * 7 + c) % models.size();
        if (!(evaluate(models[i]) == solo[i])) {
          mismatch[t] = "thread " + std::to_string(t) + " call " + std::to_string(c) +
                        ": model " + std::to_string(i) + " differs from its solo call";
          return;
        }
      }
    });
  for (std::thread& th : threads) th.join();
  for (const std::string& m : mismatch) EXPECT_EQ(m, "");
}

}  // namespace
