// fuzz_toolkit.cpp: a libFuzzer target of the C++ toolkit, the layer the
// command-line tool, Python and R call: the likelihood and its gradient,
// the fit, forecasts, residual checks and impulse responses on a model and
// data decoded from the input (decode_case below).
//
// Each call must return, or throw one of dederir's documented errors
// (dederir::Error: InvalidInput and ShapeError for input refused in words,
// FaultError for a fault of the library, ThreadStartError; and for the fit
// std::invalid_argument, its refusal of bad dimensions or data).  Anything else
// (another exception, a crash, a sanitizer report, a hang caught by the
// per-input timeout) is a finding.  What returns must not be nonsense: a
// likelihood or forecast reported as successful from finite numbers (the
// data may miss values where the call takes them), or a fit at any status
// but failed, holds finite numbers (the API refuses a non-finite result from
// finite input in words).
//
// The sizes stay within those a user is allowed (dederir::limits) and small
// enough for thousands of inputs a second: k <= 3, p, q <= 2, n <= 47,
// horizons and lags from a few values up to the limits, fits of a few
// evaluations per start on one thread.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dederir.hpp"
#include "dederir/fit.hpp"
#include "dederir/likelihood.hpp"
#include "dederir/toolkit.hpp"

namespace {

// The input's bytes, read in order; past the end every byte is 0.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}
  unsigned next() {
    if (left_ == 0) return 0;
    --left_;
    return *p_++;
  }
  // A number: one of the values that break arithmetic, or an ordinary one.
  double number() {
    static const double special[] = {0.0,      1.0,     -1.0,     0.5,     -0.5,    0.9,    -0.9,
                                     0.999,    1.0001,  2.0,      1e-300,  -1e-300, 1e154,  -1e154,
                                     1e300,    1e-8,    4.9e-324, std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity()};
    const unsigned b = next();
    const unsigned nspecial = sizeof special / sizeof special[0];
    if (b < nspecial) return special[b];
    // ordinary: a signed 16-bit value in thousandths, [-32.768, 32.767]
    const int v = static_cast<std::int16_t>((next() << 8) | next());
    return v / 1000.0;
  }
  // A count: mostly small, now and then at or past a limit.
  int count(int small, int limit) {
    const unsigned b = next();
    if (b == 255) return limit;
    if (b == 254) return limit + 1;
    if (b == 253) return -1;
    return static_cast<int>(b % static_cast<unsigned>(small + 1));
  }

 private:
  const std::uint8_t* p_;
  std::size_t left_;
};

struct Case {
  dederir::Model model;
  dederir::Matrix data;  // k x n
  int horizon = 1, irf_horizon = 0, lags = 0;
  double level = 0.95;
  bool cumulative = false;
  dederir::fit::Options fit;
};

// decode_case: k, p, q, n; the coefficients, the lower triangle of Sigma
// (mirrored, or now and then left unsymmetric), the mean, scale and
// psi_tol; the data (an entry missing when it decodes as NaN); the counts
// and level of the calls; the fit's budget.
Case decode_case(Bytes& in) {
  Case c;
  const int k = 1 + static_cast<int>(in.next() % 3);
  const int p = static_cast<int>(in.next() % 3), q = static_cast<int>(in.next() % 3);
  const int n = static_cast<int>(in.next() % 48);
  auto block = [&]() {
    dederir::Matrix m(k, k);
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < k; ++i) m(i, j) = (in.next() & 1) ? in.number() : 0.0;
    return m;
  };
  for (int i = 0; i < p; ++i) c.model.ar.push_back(block());
  for (int j = 0; j < q; ++j) c.model.ma.push_back(block());
  c.model.cov = dederir::Matrix(k, k);
  const bool symmetric = in.next() != 7;
  for (int j = 0; j < k; ++j)
    for (int i = j; i < k; ++i) {
      c.model.cov(i, j) = i == j ? (in.next() < 200 ? 1.0 + (in.next() % 8) : in.number()) : in.number() / 8.0;
      c.model.cov(j, i) = symmetric ? c.model.cov(i, j) : in.number();
    }
  if (in.next() & 1)
    for (int r = 0; r < k; ++r) c.model.mean.push_back(in.number());
  if (in.next() == 9) c.model.scale = in.number();
  if (in.next() == 9) c.model.psi_tol = in.number();
  c.data = dederir::Matrix(k, n);
  const unsigned shape = in.next();
  for (int t = 0; t < n; ++t)
    for (int r = 0; r < k; ++r) {
      // Mostly ordinary values, so that the calls get past their checks.
      const unsigned b = in.next();
      c.data(r, t) = b < 16 ? in.number() : (static_cast<double>(b) - 128.0) / 32.0 * (shape & 1 ? 1e150 : 1.0);
    }
  c.horizon = in.count(12, 100000);
  c.irf_horizon = in.count(12, 100000);
  c.lags = in.count(12, 10000);
  c.level = in.next() == 3 ? in.number() : 0.95;
  c.cumulative = in.next() & 1;
  c.fit.threads = 1;
  c.fit.max_evals = 1 + static_cast<int>(in.next() % 40);
  c.fit.starts = 1 + static_cast<int>(in.next() % 2);
  c.fit.mean = in.next() & 1;
  c.fit.standard_errors = in.next() & 1;
  c.fit.max_seconds = 1.0;  // a bound besides the budget of evaluations
  return c;
}

[[noreturn]] void finding(const char* call, const char* what) {
  std::fprintf(stderr, "fuzz_toolkit: %s: %s\n", call, what);
  std::abort();
}

bool all_finite(const dederir::Matrix& m) {
  for (double x : m.values())
    if (!std::isfinite(x)) return false;
  return true;
}

bool any_nan(const dederir::Matrix& m) {
  for (double x : m.values())
    if (std::isnan(x)) return true;
  return false;
}

// Whether every number of the model is finite (the data may still miss values).
bool model_finite(const dederir::Model& m) {
  for (const auto* blocks : {&m.ar, &m.ma})
    for (const dederir::Matrix& b : *blocks)
      if (!all_finite(b)) return false;
  for (double x : m.mean)
    if (!std::isfinite(x)) return false;
  return all_finite(m.cov) && std::isfinite(m.scale) && std::isfinite(m.psi_tol);
}

// run: call(), with dederir::Error accepted and everything else a finding.
template <class Call>
void run(const char* name, Call call) {
  try {
    call();
  } catch (const dederir::Error&) {
    // documented: refused in words, or a fault of the library
  } catch (const std::exception& e) {
    finding(name, e.what());
  } catch (...) {
    finding(name, "an exception that is not a std::exception");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const Case c = decode_case(in);
  const dederir::Model& m = c.model;

  // evaluate and gradient take complete data (the observed likelihood of
  // gappy data is evaluate_observed's); from finite input their results
  // must be finite or refused.
  const bool finite_input = model_finite(m) && all_finite(c.data);
  run("evaluate", [&] {
    const dederir::Result r = dederir::evaluate(m, c.data);
    if (finite_input && !std::isfinite(r.loglik)) finding("evaluate", "a non-finite loglik reported as success");
  });
  run("gradient", [&] {
    const dederir::GradientResult g = dederir::gradient(m, c.data);
    // A derivative may overflow where the loglik itself still fits: with
    // data and mean near 1e154 the loglik is about -1e307 and d loglik /
    // d Sigma = (S Sigma^-2 - n Sigma^-1) / 2 exceeds the largest double, so
    // an infinite entry is that derivative correctly rounded.  NaN is not.
    if (finite_input && g.ok() && std::isfinite(g.loglik) && any_nan(g.d_loglik.cov))
      finding("gradient", "a finite loglik with a NaN gradient");
  });
  run("forecast", [&] {
    const dederir::toolkit::Forecast f = dederir::toolkit::forecast(m, c.data, c.horizon, c.level);
    if (model_finite(m) && !all_finite(f.mean)) finding("forecast", "a non-finite forecast reported as success");
  });
  run("check", [&] { dederir::toolkit::check(m, c.data, c.lags, c.level); });
  run("irf", [&] { dederir::toolkit::impulse_responses(m, c.irf_horizon, c.cumulative); });
  run("fit", [&] {
    try {
      const dederir::fit::Result f =
          dederir::fit::fit_varma(c.data.data(), c.data.rows(), c.data.cols(), m.p(), m.q(), c.fit);
      if (f.status != dederir::fit::Status::failed && !std::isfinite(f.loglik))
        finding("fit", "a non-finite loglik at a status other than failed");
    } catch (const std::invalid_argument&) {
      // fit_varma's documented refusal of bad dimensions or data
    }
  });
  return 0;
}
