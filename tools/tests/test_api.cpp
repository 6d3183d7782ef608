// Tests of the C++ API in dederir.hpp: shape checks, the packing of the
// coefficient matrices into the export's layout, and fault reporting.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dederir.hpp"
#include "dederir/validate.hpp"

namespace {

using dederir::Matrix;
using dederir::Model;

Matrix series(int k, int n) {
  // A fixed, irregular k x n series.
  Matrix w(k, n);
  for (int t = 0; t < n; ++t)
    for (int i = 0; i < k; ++i) w(i, t) = std::sin(1.3 * t + 0.7 * i) + 0.1 * i;
  return w;
}

Model varma21() {
  Model m;
  m.ar = {Matrix::from_rows({{0.4, 0.1}, {-0.2, 0.3}}), Matrix::from_rows({{0.1, 0.0}, {0.05, -0.1}})};
  m.ma = {Matrix::from_rows({{0.3, -0.1}, {0.2, 0.1}})};
  m.cov = Matrix::from_rows({{1.0, 0.4}, {0.4, 2.0}});
  return m;
}

TEST(CppApi, WrongShapesThrowShapeError) {
  struct Case {
    const char* name;
    void (*spoil)(Model&, Matrix&);
    const char* message;
  };
  const Case cases[] = {
      {"cov not square", [](Model& m, Matrix&) { m.cov = Matrix(2, 3); }, "cov must be a k x k"},
      {"cov empty", [](Model& m, Matrix&) { m.cov = Matrix(); }, "cov must be a k x k"},
      {"Phi_2 wrong order", [](Model& m, Matrix&) { m.ar[1] = Matrix(3, 3); }, "Phi_2 is 3 x 3, expected 2 x 2"},
      {"Theta_1 not square", [](Model& m, Matrix&) { m.ma[0] = Matrix(2, 1); }, "Theta_1 is 2 x 1"},
      {"no AR and no MA", [](Model& m, Matrix&) { m.ar.clear(); m.ma.clear(); }, "autoregressive or a moving-average"},
      {"data rows differ from k", [](Model&, Matrix& w) { w = series(3, 5); }, "data has 3 series"},
      {"no observations", [](Model&, Matrix& w) { w = Matrix(2, 0); }, "no observations"},
  };
  for (const Case& c : cases) {
    Model m = varma21();
    Matrix w = series(2, 6);
    c.spoil(m, w);
    try {
      dederir::try_evaluate(m, w);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const dederir::ShapeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
  EXPECT_THROW(Matrix::from_rows({{1.0, 2.0}, {3.0}}), dederir::ShapeError);
}

// The API must hand the export Phi_1..Phi_p side by side, column-major, and
// change nothing else: the same call made by hand gives the same bits.
TEST(CppApi, SameBitsAsTheExportCalledByHand) {
  const Model m = varma21();
  const Matrix w = series(2, 9);
  for (auto which : {dederir::Residuals::conditional, dederir::Residuals::exact}) {
    const dederir::Result r = dederir::evaluate(m, w, which);

    std::vector<double> ar = {0.4, -0.2, 0.1, 0.3, 0.1, 0.05, 0.0, -0.1};  // k x 2k, column-major
    std::vector<double> ma = {0.3, 0.2, -0.1, 0.1};
    std::vector<double> cov = {1.0, 0.4, 0.4, 2.0};
    std::vector<double> data = w.values(), resid(data.size());
    double k = 2, p = 2, q = 1, n = 9, want = which == dederir::Residuals::exact ? 1 : 0;
    double scale = 1, psi_tol = 1e-8, loglik, sumsq, logdet, ifault = -1;
    dederirdll(&k, &p, &q, &n, data.data(), ar.data(), ma.data(), cov.data(), &want, resid.data(), &scale,
               &psi_tol, &loglik, &sumsq, &logdet, &ifault);
    ASSERT_EQ(ifault, 0.0);
    EXPECT_EQ(r.fault, 0);
    EXPECT_EQ(r.loglik, loglik);
    EXPECT_EQ(r.sumsq, sumsq);
    EXPECT_EQ(r.logdet, logdet);
    EXPECT_EQ(r.residuals.values(), resid);
  }
}

TEST(CppApi, OnlyTheLowerTriangleOfCovIsUsed) {
  Model m = varma21();
  const Matrix w = series(2, 7);
  const dederir::Result ref = dederir::evaluate(m, w);
  m.cov(0, 1) = 50.0;
  const Model before = m;
  const dederir::Result r = dederir::evaluate(m, w);
  EXPECT_EQ(r.loglik, ref.loglik);
  EXPECT_EQ(m.cov.values(), before.cov.values());  // the caller's model is untouched
}

TEST(CppApi, FaultsAreReportedInWords) {
  Model m;
  m.ar = {Matrix::from_rows({{1.0}})};  // unit root: singular autocovariance equations
  m.cov = Matrix::from_rows({{1.0}});
  const Matrix w = series(1, 4);

  const dederir::Result r = dederir::try_evaluate(m, w);
  EXPECT_EQ(r.fault, 10);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(std::isnan(r.loglik));
  EXPECT_EQ(r.residuals.cols(), 0);
  try {
    dederir::evaluate(m, w);
    ADD_FAILURE() << "no exception";
  } catch (const dederir::FaultError& e) {
    EXPECT_EQ(e.code(), 10);
    EXPECT_EQ(std::string(e.what()), std::string("dederir fault 10: ") + dederir::fault_message(10));
  }
  for (int code = 0; code <= 13; ++code) EXPECT_STRNE(dederir::fault_message(code), "unknown fault code");
}

// The header-only evaluation calls the export alone, which takes complete
// data: a missing value (NaN) would come back as a NaN log-likelihood with
// fault 0.  It is refused in words instead, at its position (the first in
// the order of time, then of the series), whichever entry it is.
TEST(CppApi, MissingValuesAreRefusedInWords) {
  struct Case {
    int series, observation;  // 0-based entry made NaN
    const char* where;
  };
  const Case cases[] = {{0, 0, "observation 1, series 1"}, {1, 3, "observation 4, series 2"},
                        {1, 8, "observation 9, series 2"}};
  for (const Case& c : cases) {
    Matrix w = series(2, 9);
    w(c.series, c.observation) = std::nan("");
    if (c.observation + 1 < 9) w(0, c.observation + 1) = std::nan("");  // a later gap is not the one named
    for (auto which : {dederir::Residuals::conditional, dederir::Residuals::exact}) {
      try {
        dederir::try_evaluate(varma21(), w, which);
        ADD_FAILURE() << c.where << ": no exception";
      } catch (const dederir::InvalidInput& e) {
        EXPECT_EQ(e.subject(), dederir::InvalidInput::data);
        EXPECT_EQ(std::string(e.what()).find(std::string("the data have a missing value (NaN) at ") + c.where + ":"),
                  0u)
            << e.what();
      }
      EXPECT_THROW(dederir::evaluate(varma21(), w, which), dederir::InvalidInput) << c.where;
    }
  }
}

// Values the shared validation must reject, past what a text file can hold
// (the table of inputs that every interface rejects alike is run by the
// interfaces' own tests): (case, what is spoilt, subject, message).
TEST(Validation, NonFiniteValuesAndTheirPositions) {
  const double nan = std::nan(""), inf = INFINITY;
  struct Case {
    const char* name;
    void (*spoil)(Model&, Matrix&);
    dederir::InvalidInput::Subject subject;
    const char* message;
  };
  using S = dederir::InvalidInput;
  static double bad;
  const Case cases[] = {
      {"NaN in Phi_2", [](Model& m, Matrix&) { m.ar[1](0, 1) = bad; }, S::model,
       "Phi_2 has a non-finite entry (nan) at row 1, column 2"},
      {"NaN in Theta_1", [](Model& m, Matrix&) { m.ma[0](1, 0) = bad; }, S::model,
       "Theta_1 has a non-finite entry (nan) at row 2, column 1"},
      {"NaN in cov", [](Model& m, Matrix&) { m.cov(1, 1) = bad; }, S::model,
       "cov has a non-finite entry (nan) at row 2, column 2"},
      {"NaN in the mean", [](Model& m, Matrix&) { m.mean = {0.0, bad}; }, S::model,
       "mean has a non-finite entry (nan) at position 2"},
      {"NaN scale", [](Model& m, Matrix&) { m.scale = bad; }, S::model,
       "scale must be a positive finite number, got nan"},
      {"NaN psi_tol", [](Model& m, Matrix&) { m.psi_tol = bad; }, S::model,
       "psi_tol must be a finite number >= 0, got nan"},
  };
  for (double value : {nan, inf})
    for (const Case& c : cases) {
      bad = value;
      Model m = varma21();
      Matrix w = series(2, 6);
      c.spoil(m, w);
      std::string want = c.message;
      if (value == inf) want.replace(want.find("nan"), 3, "inf");
      try {
        dederir::validate_input(m, w);
        ADD_FAILURE() << c.name << ": accepted";
      } catch (const dederir::InvalidInput& e) {
        EXPECT_EQ(e.what(), want) << c.name;
        EXPECT_EQ(e.subject(), c.subject) << c.name;
      }
    }
}

// In the data NaN is a missing value; an infinite value is refused at its
// position, and so are data with no observed value (and, for a fit, a
// series without one or fewer observed values than free parameters).
TEST(Validation, MissingValuesPassInfinitiesAndEmptyDataDoNot) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> at;  // (series, observation) spoilt, 0-based
    double value;
    const char* message;  // nullptr: accepted
  };
  std::vector<std::pair<int, int>> all;
  for (int t = 0; t < 6; ++t) all.push_back({0, t}), all.push_back({1, t});
  const Case cases[] = {
      {"NaN is missing", {{1, 4}, {0, 0}}, nan, nullptr},
      {"inf", {{1, 4}}, INFINITY, "the data hold a non-finite value (inf) at observation 5, series 2"},
      {"-inf after a NaN", {{0, 0}, {0, 2}}, -INFINITY,
       "the data hold a non-finite value (-inf) at observation 1, series 1"},
      {"every entry missing", all, nan, "the data have no observed value (every entry is missing)"},
  };
  for (const Case& c : cases) {
    Matrix w = series(2, 6);
    for (const auto& a : c.at) w(a.first, a.second) = c.value;
    if (c.value == -INFINITY) w(0, 2) = nan;  // the NaN comes later in time than the -inf
    if (!c.message) {
      EXPECT_NO_THROW(dederir::validate_input(varma21(), w)) << c.name;
      continue;
    }
    try {
      dederir::validate_input(varma21(), w);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const dederir::InvalidInput& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
      EXPECT_EQ(e.subject(), dederir::InvalidInput::data) << c.name;
    }
  }
  // A fit: VARMA(1, 1) of k = 2 has 11 parameters; 6 x 2 = 12 values pass,
  // one missing leaves 11, too few; a series never observed is refused.
  Matrix w = series(2, 6);
  EXPECT_NO_THROW(dederir::validate_fit(w, 1, 1));
  w(0, 3) = nan;
  try {
    dederir::validate_fit(w, 1, 1);
    ADD_FAILURE() << "accepted";
  } catch (const dederir::InvalidInput& e) {
    EXPECT_EQ(std::string(e.what()),
              "6 observations of 2 series hold 11 observed values, too few for a VARMA(1, 1): it has 11 free "
              "parameters, and the observed values must exceed that");
  }
  Matrix v = series(2, 30);
  for (int t = 0; t < 30; ++t) v(1, t) = nan;
  try {
    dederir::validate_fit(v, 1, 0);
    ADD_FAILURE() << "accepted";
  } catch (const dederir::InvalidInput& e) {
    EXPECT_EQ(std::string(e.what()), "series 2 has no observed value");
  }
}

// Symmetry is judged relative to the diagonal: a difference of rounding
// passes at any magnitude, one of 1e-9 relative does not.
TEST(Validation, SymmetryToleranceFollowsTheUnitsOfSigma) {
  for (double unit : {1e-12, 1.0, 1e12}) {
    Model m = varma21();
    m.cov = Matrix::from_rows({{1.0 * unit, 0.4 * unit}, {0.4 * unit, 2.0 * unit}});
    m.cov(0, 1) = std::nextafter(m.cov(0, 1), INFINITY);
    EXPECT_NO_THROW(dederir::validate_input(m, series(2, 5))) << unit;
    m.cov(0, 1) = 0.4 * unit * (1.0 + 1e-9);
    EXPECT_THROW(dederir::validate_input(m, series(2, 5)), dederir::InvalidInput) << unit;
  }
}

TEST(Validation, FitNeedsMoreValuesThanParameters) {
  // VARMA(1, 1), k = 2: 8 coefficients and 3 entries of Sigma, 11 parameters.
  EXPECT_EQ(dederir::fit_parameters(2, 1, 1), 11);
  EXPECT_NO_THROW(dederir::validate_fit(series(2, 6), 1, 1));
  try {
    dederir::validate_fit(series(2, 5), 1, 1);
    ADD_FAILURE() << "accepted";
  } catch (const dederir::InvalidInput& e) {
    EXPECT_EQ(std::string(e.what()),
              "5 observations of 2 series are too few for a VARMA(1, 1): it has 11 free parameters, "
              "and n k must exceed that");
    EXPECT_EQ(e.subject(), dederir::InvalidInput::data);
  }
  EXPECT_THROW(dederir::validate_fit(series(2, 50), 0, 0), dederir::InvalidInput);
  EXPECT_THROW(dederir::validate_fit(series(2, 50), -1, 1), dederir::InvalidInput);
}

}  // namespace
