// The operators around the library's VARMA (dederir/arima.hpp) and the
// chain rule through them (fit/src/long_lag.hpp), each against an
// independent computation: the seasonal product against the convolution of
// the two polynomials' coefficient sequences, differencing against repeated
// first differences, the integrated weights against the convolution with
// the series of 1 / (1 - B^lag), and the gradient of the whole model class
// (seasonal factors, regressors, differencing, mean) against central
// differences of the library's log-likelihood.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dederir/arima.hpp"
#include "dederir/likelihood.hpp"
#include "support/simulated_data.hpp"
#include "../src/long_lag.hpp"

namespace {

using dederir::Differencing;
using dederir::Matrix;
using dederir::Model;

// Blocks of uniform(-scale, scale) entries.
std::vector<Matrix> random_blocks(int count, int k, double scale, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-scale, scale);
  std::vector<Matrix> out;
  for (int i = 0; i < count; ++i) {
    out.emplace_back(k, k);
    for (int j = 0; j < k * k; ++j) out.back().data()[j] = u(rng);
  }
  return out;
}

// The coefficient sequence I, -A_1, .., -A_m of I - sum_i A_i B^(i lag).
std::vector<Matrix> polynomial(const std::vector<Matrix>& a, int lag, int k) {
  std::vector<Matrix> c(a.size() * lag + 1, Matrix(k, k));
  for (int i = 0; i < k; ++i) c[0](i, i) = 1.0;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (int j = 0; j < k * k; ++j) c[(i + 1) * lag].data()[j] = -a[i].data()[j];
  return c;
}

// The product of two coefficient sequences, P Q (P on the left).
std::vector<Matrix> convolve(const std::vector<Matrix>& p, const std::vector<Matrix>& q) {
  const int k = p[0].rows();
  std::vector<Matrix> out(p.size() + q.size() - 1, Matrix(k, k));
  for (std::size_t a = 0; a < p.size(); ++a)
    for (std::size_t b = 0; b < q.size(); ++b)
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j)
          for (int l = 0; l < k; ++l) out[a + b](i, j) += p[a](i, l) * q[b](l, j);
  return out;
}

Matrix negated(Matrix a) {
  for (int j = 0; j < a.cols(); ++j)
    for (int i = 0; i < a.rows(); ++i) a(i, j) = -a(i, j);
  return a;
}

double max_abs_diff(const Matrix& a, const Matrix& b) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.values().size(); ++i) d = std::max(d, std::fabs(a.values()[i] - b.values()[i]));
  return d;
}

struct ProductCase {
  int k, p, P, s;
};

// C_m against -(coefficient m of Phi(B) Phi_s(B^s)), the nonseasonal factor
// on the left; for k > 1 the other order gives another model.  The entries
// are sums of at most 1 + min(p, P) products of entries below 1 in modulus,
// so 1e-14 leaves ample room for rounding.
TEST(SeasonalProduct, IsTheProductOfThePolynomials) {
  const ProductCase cases[] = {{1, 1, 1, 12}, {1, 2, 1, 4}, {1, 0, 2, 3}, {1, 3, 0, 5}, {1, 3, 2, 2},
                               {2, 1, 1, 4},  {2, 2, 2, 3}, {2, 3, 1, 2}, {2, 0, 1, 6}, {3, 2, 1, 2}};
  std::mt19937_64 rng(17);
  for (const ProductCase& c : cases) {
    SCOPED_TRACE("k " + std::to_string(c.k) + " p " + std::to_string(c.p) + " P " + std::to_string(c.P) +
                 " s " + std::to_string(c.s));
    const std::vector<Matrix> a = random_blocks(c.p, c.k, 0.6, rng), sa = random_blocks(c.P, c.k, 0.6, rng);
    const std::vector<Matrix> got = dederir::seasonal_product(a, sa, c.s);
    const std::vector<Matrix> want = convolve(polynomial(a, 1, c.k), polynomial(sa, c.s, c.k));
    ASSERT_EQ(got.size() + 1, want.size());
    for (std::size_t m = 0; m < got.size(); ++m)
      EXPECT_LT(max_abs_diff(got[m], negated(want[m + 1])), 1e-14) << "lag " << m + 1;
    if (c.k > 1 && c.p > 0 && c.P > 0) {
      const std::vector<Matrix> other = convolve(polynomial(sa, c.s, c.k), polynomial(a, 1, c.k));
      double d = 0.0;
      for (std::size_t m = 0; m < got.size(); ++m) d = std::max(d, max_abs_diff(got[m], negated(other[m + 1])));
      EXPECT_GT(d, 1e-3) << "the seasonal factor on the left gave the same product";
    }
  }
  EXPECT_THROW(dederir::seasonal_product({Matrix(1, 1)}, {Matrix(1, 1)}, 1), dederir::ShapeError);
  EXPECT_THROW(dederir::seasonal_product({Matrix(2, 2)}, {Matrix(1, 1)}, 4), dederir::ShapeError);
}

// The adjoint against central differences of F = sum_m <G_m, C_m>: F is
// quadratic in the factors, so the central difference is exact but for
// rounding (h = 1e-4: about 1e-12 relative).
TEST(SeasonalProduct, AdjointMatchesDifferences) {
  const ProductCase cases[] = {{1, 2, 1, 4}, {1, 3, 2, 2}, {2, 2, 2, 3}, {2, 3, 1, 2}, {3, 1, 1, 2}};
  std::mt19937_64 rng(29);
  for (const ProductCase& c : cases) {
    SCOPED_TRACE("k " + std::to_string(c.k) + " p " + std::to_string(c.p) + " P " + std::to_string(c.P));
    std::vector<Matrix> a = random_blocks(c.p, c.k, 0.6, rng), sa = random_blocks(c.P, c.k, 0.6, rng);
    const std::vector<Matrix> g = random_blocks(c.p + c.P * c.s, c.k, 1.0, rng);
    auto f = [&]() {
      const std::vector<Matrix> cm = dederir::seasonal_product(a, sa, c.s);
      double s = 0.0;
      for (std::size_t m = 0; m < cm.size(); ++m)
        for (std::size_t j = 0; j < cm[m].values().size(); ++j) s += g[m].values()[j] * cm[m].values()[j];
      return s;
    };
    std::vector<Matrix> a_bar, s_bar;
    dederir::seasonal_product_adjoint(a, sa, c.s, g, a_bar, s_bar);
    auto check = [&](std::vector<Matrix>& blocks, const std::vector<Matrix>& bar, const char* what) {
      for (std::size_t b = 0; b < blocks.size(); ++b)
        for (int j = 0; j < c.k * c.k; ++j) {
          const double x0 = blocks[b].data()[j], h = 1e-4;
          blocks[b].data()[j] = x0 + h;
          const double fp = f();
          blocks[b].data()[j] = x0 - h;
          const double fm = f();
          blocks[b].data()[j] = x0;
          EXPECT_NEAR(bar[b].data()[j], (fp - fm) / (2 * h), 1e-9) << what << " block " << b + 1 << " entry " << j;
        }
    };
    check(a, a_bar, "nonseasonal");
    check(sa, s_bar, "seasonal");
  }
}

// One first difference (lag 1) or seasonal difference (lag s) of every series.
Matrix lag_difference(const Matrix& y, int lag) {
  Matrix out(y.rows(), y.cols() - lag);
  for (int t = lag; t < y.cols(); ++t)
    for (int r = 0; r < y.rows(); ++r) out(r, t - lag) = y(r, t) - y(r, t - lag);
  return out;
}

const Differencing differencing_cases[] = {{1, 0, 0}, {2, 0, 0}, {0, 1, 12}, {1, 1, 12}, {1, 1, 4},
                                           {0, 2, 3}, {2, 1, 2}, {0, 0, 0}};

std::string name_of(const Differencing& d) {
  return "d " + std::to_string(d.d) + " D " + std::to_string(d.D) + " s " + std::to_string(d.period);
}

// difference() against d first and D seasonal differences taken one by one;
// integrate() then rebuilds the series from its differences exactly (the
// values are integers below 2^20, so every operation is exact).
TEST(Differencing, RepeatedDifferencesAndBack) {
  for (const Differencing& dc : differencing_cases) {
    SCOPED_TRACE(name_of(dc));
    const int k = 2, n = 60, h = 15;
    Matrix y(k, n + h);
    for (int t = 0; t < n + h; ++t)
      for (int r = 0; r < k; ++r) y(r, t) = ((t * 37 + r * 11) % 23) + t * (r + 1);
    Matrix want = y;
    for (int i = 0; i < dc.d; ++i) want = lag_difference(want, 1);
    for (int i = 0; i < dc.D; ++i) want = lag_difference(want, dc.period);
    const Matrix got = dederir::difference(y, dc);
    ASSERT_EQ(got.cols(), n + h - dc.order());
    EXPECT_EQ(got.values(), want.values());
    // The first n observations and the differences of the h after them give those h back.
    Matrix head(k, n), tail(k, h);
    for (int t = 0; t < n; ++t)
      for (int r = 0; r < k; ++r) head(r, t) = y(r, t);
    for (int j = 0; j < h; ++j)
      for (int r = 0; r < k; ++r) tail(r, j) = got(r, got.cols() - h + j);
    const Matrix back = dederir::integrate(head, tail, dc);
    for (int j = 0; j < h; ++j)
      for (int r = 0; r < k; ++r) EXPECT_EQ(back(r, j), y(r, n + j)) << "step " << j + 1;
  }
  EXPECT_THROW(dederir::difference(Matrix(1, 13), {1, 1, 12}), dederir::ShapeError);
  EXPECT_THROW(dederir::differencing_weights({0, 1, 1}), dederir::ShapeError);
  EXPECT_THROW(dederir::differencing_weights({-1, 0, 0}), dederir::ShapeError);
}

// Psi*(B) = Psi(B) / Delta(B) against the product of Psi(B) with d factors
// 1 + B + B^2 + .. and D factors 1 + B^s + B^2s + .., truncated at h terms.
TEST(Differencing, IntegratedWeightsDivideByTheOperator) {
  std::mt19937_64 rng(41);
  for (const Differencing& dc : differencing_cases) {
    SCOPED_TRACE(name_of(dc));
    const int k = 2, h = 30;
    const std::vector<Matrix> psi = random_blocks(h, k, 1.0, rng);
    std::vector<Matrix> want = psi;
    auto times_inverse = [&](int lag) {
      std::vector<Matrix> out(h, Matrix(k, k));
      for (int j = 0; j < h; ++j)
        for (int i = j; i >= 0; i -= lag)
          for (int e = 0; e < k * k; ++e) out[j].data()[e] += want[i].data()[e];
      want = out;
    };
    for (int i = 0; i < dc.d; ++i) times_inverse(1);
    for (int i = 0; i < dc.D; ++i) times_inverse(dc.period);
    const std::vector<Matrix> got = dederir::integrated_weights(psi, dc);
    ASSERT_EQ(got.size(), want.size());
    for (int j = 0; j < h; ++j) {
      double scale = 1.0;
      for (double v : want[j].values()) scale = std::max(scale, std::fabs(v));
      EXPECT_LT(max_abs_diff(got[j], want[j]), 1e-12 * scale) << "weight " << j;
    }
  }
}

// The model class's gradient: a case of the table.
struct ClassCase {
  const char* name;
  int k, p, q, P, Q, s, r, d, D;
  bool mean;
  dederir::ScaleMode mode;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

// The data of a case: a simulated VARMA, integrated d and D times, plus a
// regression on r smooth regressors; and the point of evaluation, off the
// truth so that no component vanishes by symmetry.
struct ClassProblem {
  dederir::fit::Factors f;
  Model base;     // mean, cov, scale, psi_tol
  Matrix z, x;    // the differenced series and regressors
};

ClassProblem class_problem(const ClassCase& c) {
  const int k = c.k, n = 80 + c.d + c.D * c.s;
  std::mt19937_64 rng(1000 + 7 * c.k + 13 * c.p + 17 * c.Q + c.s);
  ClassProblem pr;
  pr.f.period = c.s;
  // Small factors keep both products well inside the unit circle.
  pr.f.ar = random_blocks(c.p, k, 0.35 / std::max(1, c.p), rng);
  pr.f.sar = random_blocks(c.P, k, 0.35 / std::max(1, c.P), rng);
  pr.f.ma = random_blocks(c.q, k, 0.35 / std::max(1, c.q), rng);
  pr.f.sma = random_blocks(c.Q, k, 0.35 / std::max(1, c.Q), rng);
  for (int i = 0; i < k; ++i) {
    for (Matrix& a : pr.f.ar) a(i, i) += 0.3;
    for (Matrix& a : pr.f.sma) a(i, i) -= 0.3;
  }
  std::vector<double> cov(static_cast<std::size_t>(k) * k, 0.2);
  for (int i = 0; i < k; ++i) cov[i * (k + 1)] = 1.0 + 0.4 * i;
  const std::vector<double> w = test_support::white_noise(k, n, 5 + c.k + c.r);
  Matrix y(k, n), x(c.r, n);
  for (int t = 0; t < n; ++t) {
    double reg = 0.0;
    for (int j = 0; j < c.r; ++j) {
      x(j, t) = j == 0 ? 0.05 * t : std::sin(0.3 * t * j);
      reg += 0.5 * x(j, t);
    }
    for (int i = 0; i < k; ++i) y(i, t) = w[t * k + i] + (t > 0 ? 0.9 * y(i, t - 1) : 0.0) + reg;
  }
  const Differencing dc{c.d, c.D, c.s};
  pr.z = dederir::difference(y, dc);
  pr.x = c.r > 0 ? dederir::difference(x, dc) : Matrix(0, pr.z.cols());
  pr.f.beta = Matrix(k, c.r);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < c.r; ++j) pr.f.beta(i, j) = 0.3 + 0.2 * i - 0.1 * j;
  pr.base.cov = Matrix(k, k);
  std::copy(cov.begin(), cov.end(), pr.base.cov.data());
  if (c.mean)
    for (int i = 0; i < k; ++i) pr.base.mean.push_back(0.2 - 0.1 * i);
  pr.base.scale = 1.2;
  pr.base.psi_tol = 0.0;
  return pr;
}

// The function differentiated: the library's loglik (judged by eigenvalues)
// of the long-lag model at the data z - Beta x, at the given scale or the
// maximizing one.
double class_loglik(const ClassProblem& pr, dederir::ScaleMode mode) {
  Model m = dederir::fit::long_lag_model(pr.f, pr.base);
  const Matrix w = dederir::regression_residuals(pr.z, pr.f.beta, pr.x);
  dederir::Result r = dederir::try_evaluate(m, w, dederir::Residuals::conditional, dederir::Invertibility::eigenvalues);
  EXPECT_EQ(r.fault, 0);
  if (mode == dederir::ScaleMode::concentrated) {
    m.scale = r.sumsq / (double(w.rows()) * w.cols());
    r = dederir::try_evaluate(m, w, dederir::Residuals::conditional, dederir::Invertibility::eigenvalues);
  }
  return r.loglik;
}

class ClassGradient : public ::testing::TestWithParam<ClassCase> {};

// Every entry of every factor, of Beta, the mean and the lower triangle of
// Sigma against extrapolated central differences (steps h and h/2, error of
// order h^4, as in the C++ API's gradient test), tolerance 1e-6 of the
// component or 1e-9 of the largest one.
TEST_P(ClassGradient, MatchesCentralDifferences) {
  const ClassCase& c = GetParam();
  ClassProblem pr = class_problem(c);
  const Model m = dederir::fit::long_lag_model(pr.f, pr.base);
  const Matrix w = dederir::regression_residuals(pr.z, pr.f.beta, pr.x);
  const dederir::GradientResult g = dederir::gradient(m, w, c.mode);
  ASSERT_EQ(g.fault, 0);
  EXPECT_EQ(g.loglik, class_loglik(pr, c.mode));
  const dederir::fit::FactorGradient fg = dederir::fit::chain_rule(pr.f, g.d_loglik, pr.x);

  struct Entry {
    std::string name;
    double* at;
    double analytic;
  };
  std::vector<Entry> es;
  auto add_blocks = [&](std::vector<Matrix>& blocks, const std::vector<Matrix>& bar, const char* what) {
    ASSERT_EQ(blocks.size(), bar.size());
    for (std::size_t b = 0; b < blocks.size(); ++b)
      for (int j = 0; j < c.k * c.k; ++j)
        es.push_back({std::string(what) + std::to_string(b + 1) + "[" + std::to_string(j) + "]",
                      blocks[b].data() + j, bar[b].data()[j]});
  };
  add_blocks(pr.f.ar, fg.ar, "ar");
  add_blocks(pr.f.sar, fg.sar, "sar");
  add_blocks(pr.f.ma, fg.ma, "ma");
  add_blocks(pr.f.sma, fg.sma, "sma");
  for (int j = 0; j < c.k * c.r; ++j)
    es.push_back({"beta[" + std::to_string(j) + "]", pr.f.beta.data() + j, fg.beta.data()[j]});
  for (std::size_t i = 0; i < pr.base.mean.size(); ++i)
    es.push_back({"mean[" + std::to_string(i) + "]", &pr.base.mean[i], g.d_loglik.mean[i]});
  for (int j = 0; j < c.k; ++j)
    for (int i = j; i < c.k; ++i)
      es.push_back({"cov(" + std::to_string(i) + "," + std::to_string(j) + ")", &pr.base.cov(i, j),
                    g.d_loglik.cov(i, j)});

  std::vector<double> fd(es.size());
  double peak = 0.0;
  for (std::size_t i = 0; i < es.size(); ++i) {
    const double x0 = *es[i].at;
    auto quotient = [&](double h) {
      *es[i].at = x0 + h;
      const double fp = class_loglik(pr, c.mode);
      *es[i].at = x0 - h;
      const double fm = class_loglik(pr, c.mode);
      *es[i].at = x0;
      return (fp - fm) / (2 * h);
    };
    const double h = 1e-3 * std::max(std::fabs(x0), 0.1);
    fd[i] = (4 * quotient(h / 2) - quotient(h)) / 3;
    peak = std::max(peak, std::fabs(fd[i]));
  }
  for (std::size_t i = 0; i < es.size(); ++i)
    EXPECT_NEAR(es[i].analytic, fd[i], std::max(1e-6 * std::fabs(fd[i]), 1e-9 * peak)) << es[i].name;
}

using dederir::ScaleMode;
const ClassCase class_cases[] = {
    {"airline k1 (0,1,1)(0,1,1)4", 1, 0, 1, 0, 1, 4, 0, 1, 1, false, ScaleMode::concentrated},
    {"seasonal AR k1 (1,0,0)(1,0,0)4 mean", 1, 1, 0, 1, 0, 4, 0, 0, 0, true, ScaleMode::given},
    {"k1 (2,0,1)(1,0,1)3 two regressors", 1, 2, 1, 1, 1, 3, 2, 0, 0, true, ScaleMode::given},
    {"k1 (1,1,1) drift", 1, 1, 1, 0, 0, 0, 0, 1, 0, true, ScaleMode::concentrated},
    {"k1 (1,0,0) trend regressor", 1, 1, 0, 0, 0, 0, 1, 0, 0, true, ScaleMode::given},
    {"k1 (0,0,0)(0,1,2)2 regressor", 1, 0, 0, 0, 2, 2, 1, 0, 1, false, ScaleMode::given},
    {"k2 (1,0,1)(1,0,1)3", 2, 1, 1, 1, 1, 3, 0, 0, 0, true, ScaleMode::given},
    {"k2 (1,1,0)(0,1,1)4 two regressors", 2, 1, 0, 0, 1, 4, 2, 1, 1, false, ScaleMode::concentrated},
    {"k2 (2,0,1)(1,0,0)2 regressor mean", 2, 2, 1, 1, 0, 2, 1, 0, 0, true, ScaleMode::given},
    {"k3 (1,0,1)(1,0,1)2 regressor", 3, 1, 1, 1, 1, 2, 1, 1, 0, true, ScaleMode::given},
};

INSTANTIATE_TEST_SUITE_P(ModelClass, ClassGradient, ::testing::ValuesIn(class_cases), [](const auto& info) {
  std::string s;
  for (const char* p = info.param.name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return s;
});

}  // namespace
