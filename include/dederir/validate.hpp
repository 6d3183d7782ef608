// dederir/validate.hpp: the checks every interface makes before computing.
//
// The command-line tool, the Python package and the R package hand their
// input to these routines and report what they throw, so that each accepts
// and rejects the same inputs with the same words.  An interface adds only
// where the input came from (a file, line and column); the message itself is
// made here.
//
//   validate_input(model, data)   before an evaluation of the log-likelihood
//   validate_fit(data, p, q)      before a fit of a VARMA(p, q)
//   validate_terms(...)           differencing, seasonal orders and regressors of a fit
//   require_seasonal, require_regressors   the seasonal part and the regressors as given
//   require_psi_tol, require_tolerance   a fit's tolerances
//   require_count, require_seconds, require_values   counts, time limits and
//                                 result sizes, against the limits below
//   require_distinct_names        the series' names of a fit
//   require_choice                an option that takes one of a few words
//   require_named_values, require_parameter_names   values by parameter name
//
// Both throw dederir::InvalidInput, whose subject() says whether the data or
// the model is at fault.  The export itself checks none of this: a NaN in the
// data or a negative scale reaches its arithmetic and comes back as NaN.
//
// What is rejected, and why:
//   - shapes (validate of dederir.hpp): every Phi_i and Theta_j k x k, data
//     with k series and at least one observation, an AR or an MA part;
//   - a non-finite value in the coefficients, the mean or Sigma, an infinite
//     value in the data (a NaN in the data is a missing value, taken by the
//     likelihood of dederir/likelihood.hpp; data with no observed value at
//     all, a fit's series with none or fewer observed values than free
//     parameters are refused);
//   - Sigma not symmetric: the library reads only its lower triangle, so an
//     upper triangle that says something else would be ignored in silence.
//     Entries (i, j) and (j, i) may differ by symmetry_tolerance times
//     sqrt(|Sigma_ii Sigma_jj|), which lets a matrix that went through
//     decimal text or a product L L' pass;
//   - Sigma not positive definite (its Cholesky factorization fails);
//   - scale not a positive finite number, psi_tol not a finite number >= 0;
//   - a count (horizon, lags, orders, starts, threads, ...) that is not a
//     whole number within its limit (limits:: below), a time limit that is
//     not a finite number >= 0, a result of more than limits::values values;
//   - for a fit, fewer values (n k) than free parameters, more series than
//     observations (data that look transposed: one column per time point),
//     and orders that are negative or both zero.
//
// Indices in the messages are 1-based, as a user counts rows and columns.
#ifndef DEDERIR_VALIDATE_HPP
#define DEDERIR_VALIDATE_HPP

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include "dederir.hpp"

namespace dederir {

// Relative tolerance of the symmetry test of Sigma (see above).
constexpr double symmetry_tolerance = 1e-10;

namespace detail {
// The shortest text that reads back as the same double, or "nan", "inf".
inline std::string number_text(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[40];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, x);
    if (std::strtod(buf, nullptr) == x) break;
  }
  return buf;
}

inline std::string position(int row, int col) {
  return "row " + std::to_string(row + 1) + ", column " + std::to_string(col + 1);
}

// Throws unless every entry of m is finite; name is the matrix's name in words.
inline void require_finite(const Matrix& m, const std::string& name, InvalidInput::Subject who) {
  for (int j = 0; j < m.cols(); ++j)
    for (int i = 0; i < m.rows(); ++i)
      if (!std::isfinite(m(i, j)))
        throw InvalidInput(who, name + " has a non-finite entry (" + number_text(m(i, j)) + ") at " +
                                    position(i, j));
}

// Throws unless every entry of the k x n data is finite or NaN (NaN is a
// missing value; an infinite value is an error at its position, counted in
// observations (time points) and series as a user sees them), and unless at
// least one value is observed.
inline void require_finite_data(DataView data) {
  bool observed = false;
  for (int t = 0; t < data.cols(); ++t)
    for (int i = 0; i < data.rows(); ++i) {
      if (std::isinf(data(i, t)))
        throw InvalidInput(InvalidInput::data, "the data hold a non-finite value (" +
                                                   number_text(data(i, t)) + ") at observation " +
                                                   std::to_string(t + 1) + ", series " +
                                                   std::to_string(i + 1));
      observed = observed || !std::isnan(data(i, t));
    }
  if (!observed) throw InvalidInput(InvalidInput::data, "the data have no observed value (every entry is missing)");
}

// Throws unless Sigma is symmetric to symmetry_tolerance and positive definite.
inline void require_covariance(const Matrix& cov) {
  const int k = cov.rows();
  // Compare each pair (i, j), (j, i) below the diagonal against its scale.
  for (int j = 0; j < k; ++j)
    for (int i = j + 1; i < k; ++i) {
      const double allowed = symmetry_tolerance * std::sqrt(std::fabs(cov(i, i) * cov(j, j)));
      if (!(std::fabs(cov(i, j) - cov(j, i)) <= allowed))
        throw InvalidInput(InvalidInput::model,
                           "cov is not symmetric: " + position(i, j) + " is " + number_text(cov(i, j)) +
                               " but " + position(j, i) + " is " + number_text(cov(j, i)));
    }
  // Positive definite: the Cholesky factorization of the lower triangle (the
  // part the library reads) must succeed.
  Eigen::Map<const Eigen::MatrixXd> s(cov.data(), k, k);
  Eigen::LLT<Eigen::MatrixXd, Eigen::Lower> llt(s);
  if (llt.info() != Eigen::Success) throw InvalidInput(InvalidInput::model, "cov is not positive definite");
}
}  // namespace detail

// require_psi_tol, require_tolerance: a truncation tolerance (a finite
// number >= 0) and a tolerance of a fit's tests (a positive finite number; a
// NaN would switch its test off), named as the caller's interface names it.
inline void require_psi_tol(double x, const std::string& name = "psi_tol") {
  if (!(std::isfinite(x) && x >= 0.0))
    throw InvalidInput(InvalidInput::model, name + " must be a finite number >= 0, got " + detail::number_text(x));
}
inline void require_tolerance(double x, const std::string& name) {
  if (!(std::isfinite(x) && x > 0.0))
    throw InvalidInput(InvalidInput::model,
                       name + " must be a positive finite number, got " + detail::number_text(x));
}

// The limits of the counts a user gives, stated once (docs/robustness.md
// lists them with what each interface does at them).  A count is checked
// against its limit as the number the user wrote (a double holds every
// integer up to 2^53 exactly, so 1.5, NaN, -1 and 1e9 are all seen as such),
// before any allocation; sizes derived from counts are products in 64-bit
// arithmetic compared by division, so that none can overflow.
struct CountLimit {
  long long low, high;
};
namespace limits {
constexpr CountLimit order{0, 100};              // p, q of a fit; max_p, max_q of an order selection
constexpr CountLimit starts{1, 1000};            // starts of a fit
constexpr CountLimit max_evals{1, 100000000};    // evaluations per start
constexpr CountLimit threads{0, 1024};           // threads of a call (0: one per processor)
constexpr CountLimit horizon{1, 100000};         // steps ahead of a forecast
constexpr CountLimit irf_horizon{0, 100000};     // last step of impulse responses
constexpr CountLimit lags{1, 10000};             // largest lag of the residual checks
constexpr CountLimit fitted{0, 10000};           // lags fitted (p + q) in a portmanteau test
constexpr CountLimit observations{1, 100000000}; // length of a simulation
constexpr CountLimit chunk_size{1, 1000000000};  // series per task of a panel's executor
constexpr CountLimit replications{2, 1000000};   // refits of a parametric bootstrap
constexpr CountLimit kronecker_index{1, 20};     // largest Kronecker index of a search
constexpr long long values = 100000000;          // numbers in one result (800 MB of doubles)
}  // namespace limits

// count_limit: the limit above of the given name ("horizon", "order", ...),
// for an interface that checks a count before converting it; throws
// std::invalid_argument for a name that is none of them.
inline CountLimit count_limit(const std::string& name) {
  struct Named {
    const char* name;
    CountLimit limit;
  };
  static const Named table[] = {
      {"order", limits::order},           {"starts", limits::starts},   {"max_evals", limits::max_evals},
      {"threads", limits::threads},       {"horizon", limits::horizon}, {"irf_horizon", limits::irf_horizon},
      {"lags", limits::lags},             {"fitted", limits::fitted},   {"observations", limits::observations},
      {"chunk_size", limits::chunk_size}, {"replications", limits::replications},
      {"kronecker_index", limits::kronecker_index}};
  for (const Named& n : table)
    if (name == n.name) return n.limit;
  throw std::invalid_argument("no limit is named " + name);
}

namespace detail {
// A count as the user wrote it: a whole number in full, else the shortest text.
inline std::string count_text(double x) {
  if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e18) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", x);
    return buf;
  }
  return number_text(x);
}
}  // namespace detail

// require_count: x must be a whole number from low to high; name is the
// option as the caller's interface spells it (horizon, --horizon).
inline void require_count(double x, const std::string& name, long long low, long long high) {
  if (!(x == std::floor(x) && x >= static_cast<double>(low) && x <= static_cast<double>(high)))
    throw InvalidInput(InvalidInput::model, name + " must be an integer from " + std::to_string(low) + " to " +
                                                std::to_string(high) + ", got " + detail::count_text(x));
}
inline void require_count(double x, const std::string& name, CountLimit limit) {
  require_count(x, name, limit.low, limit.high);
}

// require_seconds: a time limit, a finite number >= 0 (0: none).  NaN would
// switch the limit off and infinity is no limit: both are refused.
inline void require_seconds(double x, const std::string& name) {
  if (!(std::isfinite(x) && x >= 0.0))
    throw InvalidInput(InvalidInput::model, name + " must be a finite number of seconds >= 0, got " +
                                                detail::number_text(x));
}

// require_values: a result of rows x cols x depth numbers (each factor >= 0)
// must not exceed limits::values; what names the result ("the forecast") and
// remedy says which count to lower ("use a shorter horizon").
inline void require_values(long long rows, long long cols, long long depth, const std::string& what,
                           const std::string& remedy) {
  bool over = false;
  long long total = 1;
  for (long long factor : {rows, cols, depth}) {
    if (factor == 0) return;
    if (total > limits::values / factor) over = true;
    if (!over) total *= factor;
  }
  if (over || total > limits::values)
    throw InvalidInput(InvalidInput::model,
                       what + " would hold " + detail::count_text(static_cast<double>(rows) * cols * depth) +
                           " numbers, more than the limit of " + std::to_string(limits::values) +
                           " for one result; " + remedy);
}

// require_finite_result: an evaluation of input that passed validate_input
// (every value finite) succeeded without a fault, yet its log-likelihood,
// sum of squares or log-determinant is not finite.  The library does not
// report this as a fault; it happens when the data's magnitude overflows
// double precision (the squares of values near 1e154 exceed the largest
// double), and it is refused here as a property of the data, in words that
// say what to do.  Every interface calls it after a successful evaluation.
inline void require_finite_result(const Result& r) {
  if (r.fault != 0) return;
  const struct {
    const char* name;
    double value;
  } outputs[] = {{"the log-likelihood", r.loglik}, {"the sum of squares", r.sumsq}, {"the log-determinant", r.logdet}};
  for (const auto& o : outputs)
    if (!std::isfinite(o.value))
      throw InvalidInput(InvalidInput::data, std::string(o.name) + " is " + detail::number_text(o.value) +
                                                 " although every input is finite: the data's scale overflows "
                                                 "double precision; rescale the data");
}

// require_representable_scale: residuals (or any k x n series whose squares
// and cross-products are summed) of a magnitude whose squares overflow
// (largest |e| above sqrt(DBL_MAX / n)) or underflow (below sqrt(DBL_MIN),
// where the products lose their digits) in double precision; what names them.
inline void require_representable_scale(const Matrix& e, const std::string& what) {
  double largest = 0.0;
  for (double v : e.values()) largest = std::fmax(largest, std::fabs(v));
  const double n = std::max(1, e.cols());
  const char* way = nullptr;
  if (largest > std::sqrt(std::numeric_limits<double>::max() / n)) way = "overflow";
  if (largest > 0.0 && largest < std::sqrt(std::numeric_limits<double>::min())) way = "underflow";
  if (way != nullptr)
    throw InvalidInput(InvalidInput::data, what + " are of magnitude " + detail::number_text(largest) +
                                               ", whose squares " + way +
                                               " double precision: the data's scale is out of range; rescale the data");
}

// require_distinct_names: names (of series) that are not empty and not repeated.
inline void require_distinct_names(const std::vector<std::string>& names, const std::string& name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty())
      throw InvalidInput(InvalidInput::data, name + ": name " + std::to_string(i + 1) + " is empty");
    for (std::size_t j = 0; j < i; ++j)
      if (names[i] == names[j])
        throw InvalidInput(InvalidInput::data, name + ": \"" + names[i] + "\" appears twice (names " +
                                                   std::to_string(j + 1) + " and " + std::to_string(i + 1) + ")");
  }
}

// require_choice: x one of the choices, else the words
// 'cov must be "unstructured" or "diagonal", got "full"'.
inline void require_choice(const std::string& x, const std::string& name, const std::vector<std::string>& choices) {
  if (std::find(choices.begin(), choices.end(), x) != choices.end()) return;
  std::string list;
  for (std::size_t i = 0; i < choices.size(); ++i)
    list += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + ("\"" + choices[i] + "\"");
  throw InvalidInput(InvalidInput::model, name + " must be " + list + ", got \"" + x + "\"");
}

// require_named_values: values by name (a fit's fixed or start values)
// with names that are not empty and not repeated and finite values.
template <class NamedValues>
void require_named_values(const NamedValues& values, const std::string& name) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string& key = values[i].first;
    if (key.empty()) throw InvalidInput(InvalidInput::model, name + " has an entry without a name");
    if (!std::isfinite(values[i].second))
      throw InvalidInput(InvalidInput::model, name + " gives " + key + " the value " +
                                                  detail::number_text(values[i].second) + ", not a finite number");
    for (std::size_t j = 0; j < i; ++j)
      if (values[j].first == key) throw InvalidInput(InvalidInput::model, name + " names " + key + " twice");
  }
}

// require_parameter_names: every name of values among known (the
// parameters of the model that the option may set), else the words
// "fixed names no parameter of this model: ar.L3 (it has ar.L1, mean)".
template <class NamedValues>
void require_parameter_names(const NamedValues& values, const std::vector<std::string>& known,
                             const std::string& name) {
  for (const auto& v : values) {
    if (std::find(known.begin(), known.end(), v.first) != known.end()) continue;
    std::string list;
    for (std::size_t i = 0; i < known.size(); ++i) list += (i == 0 ? "" : ", ") + known[i];
    throw InvalidInput(InvalidInput::model, name + " names no parameter of this model: " + v.first + " (it has " +
                                                (known.empty() ? std::string("none") : list) + ")");
  }
}

// validate_input: throws InvalidInput (ShapeError for shapes) unless model
// and data can be handed to the library as they are.
inline void validate_input(const Model& model, DataView data) {
  using Subject = InvalidInput::Subject;
  validate(model, data);
  detail::require_finite_data(data);
  for (std::size_t i = 0; i < model.ar.size(); ++i)
    detail::require_finite(model.ar[i], "Phi_" + std::to_string(i + 1), Subject::model);
  for (std::size_t j = 0; j < model.ma.size(); ++j)
    detail::require_finite(model.ma[j], "Theta_" + std::to_string(j + 1), Subject::model);
  for (std::size_t r = 0; r < model.mean.size(); ++r)
    if (!std::isfinite(model.mean[r]))
      throw InvalidInput(Subject::model, "mean has a non-finite entry (" + detail::number_text(model.mean[r]) +
                                             ") at position " + std::to_string(r + 1));
  detail::require_finite(model.cov, "cov", Subject::model);
  detail::require_covariance(model.cov);
  if (!(std::isfinite(model.scale) && model.scale > 0.0))
    throw InvalidInput(Subject::model,
                       "scale must be a positive finite number, got " + detail::number_text(model.scale));
  require_psi_tol(model.psi_tol);
}

// fit_parameters: free parameters of a VARMA(p, q) fit to k series with all
// coefficients free: k^2 (p + q) coefficients, k (k + 1) / 2 entries of
// Sigma and, with a mean term, k means.
inline long long fit_parameters(int k, int p, int q, bool with_mean = false) {
  const long long kk = static_cast<long long>(k) * k;
  return kk * (p + q) + static_cast<long long>(k) * (k + 1) / 2 + (with_mean ? k : 0);
}

// validate_fit: throws InvalidInput unless a VARMA(p, q) (with a mean term
// when with_mean) can be fitted to the k x n data: orders >= 0 and not both
// zero, no more series than observations, finite data (NaN: missing), and
// more values n k (observed values, with gaps) than free parameters: params
// of them when given (>= 0; a fit with entries held at values, a diagonal
// Sigma or regressors: dederir::fit::validate_fit counts them from its
// parameter table), else fit_parameters(k, p, q, with_mean).
inline void validate_fit(const Matrix& data, int p, int q, bool with_mean = false, long long params = -1) {
  using Subject = InvalidInput::Subject;
  if (p < 0 || q < 0)
    throw InvalidInput(Subject::model, "the orders p and q must not be negative, got p = " + std::to_string(p) +
                                           ", q = " + std::to_string(q));
  require_count(p, "p", limits::order);
  require_count(q, "q", limits::order);
  if (p == 0 && q == 0) throw InvalidInput(Subject::model, "p and q are both 0: there is nothing to fit");
  const int k = data.rows(), n = data.cols();
  if (k < 1 || n < 1) throw ShapeError(Subject::data, "data has no observations");
  if (k > n)
    throw InvalidInput(Subject::data, "data has " + std::to_string(k) + " series but only " + std::to_string(n) +
                                          " observations: it looks transposed (one row per time point, "
                                          "one column per series)");
  detail::require_finite_data(data);
  if (params < 0) params = fit_parameters(k, p, q, with_mean);
  // With missing values (NaN): every series observed at least once, and more
  // observed values than free parameters.
  long long observed = 0;
  for (int i = 0; i < k; ++i) {
    long long in_series = 0;
    for (int t = 0; t < n; ++t) in_series += std::isnan(data(i, t)) ? 0 : 1;
    if (in_series == 0)
      throw InvalidInput(Subject::data, "series " + std::to_string(i + 1) + " has no observed value");
    observed += in_series;
  }
  if (observed < static_cast<long long>(n) * k && observed <= params)
    throw InvalidInput(Subject::data, std::to_string(n) + " observations of " + std::to_string(k) +
                                          " series hold " + std::to_string(observed) +
                                          " observed values, too few for a VARMA(" + std::to_string(p) + ", " +
                                          std::to_string(q) + "): it has " + std::to_string(params) +
                                          " free parameters, and the observed values must exceed that");
  if (static_cast<long long>(n) * k <= params)
    throw InvalidInput(Subject::data, std::to_string(n) + " observations of " + std::to_string(k) +
                                          " series are too few for a VARMA(" + std::to_string(p) + ", " +
                                          std::to_string(q) + "): it has " + std::to_string(params) +
                                          " free parameters, and n k must exceed that");
}

// require_seasonal: a seasonal part (P, D, Q, period) as the user wrote it
// (each a whole number; the orders within limits::order, the period from 2
// to limits::lags when P, D or Q is positive, else 0 or that range).
inline void require_seasonal(double P, double D, double Q, double period, const std::string& name) {
  const struct {
    const char* what;
    double value;
  } orders[] = {{"P", P}, {"D", D}, {"Q", Q}};
  for (const auto& o : orders) require_count(o.value, name + " " + o.what, limits::order);
  const bool terms = P > 0 || D > 0 || Q > 0;
  if (terms && !(period == std::floor(period) && period >= 2 && period <= static_cast<double>(limits::lags.high)))
    throw InvalidInput(InvalidInput::model, name + " period must be an integer from 2 to " +
                                                std::to_string(limits::lags.high) + " with seasonal terms, got " +
                                                detail::count_text(period));
  if (!terms) require_count(period, name + " period", 0, limits::lags.high);
}

// require_regressors: regressors (r x n, column t the values at time t) may
// not be missing or infinite; the position is counted as a user sees the
// table (observation t, regressor j).
inline void require_regressors(const Matrix& x, const std::string& name) {
  for (int t = 0; t < x.cols(); ++t)
    for (int j = 0; j < x.rows(); ++j)
      if (!std::isfinite(x(j, t)))
        throw InvalidInput(InvalidInput::data, name + " holds a value that is not finite (" +
                                                   detail::number_text(x(j, t)) + ") at observation " +
                                                   std::to_string(t + 1) + ", regressor " + std::to_string(j + 1) +
                                                   ": regressors may not be missing");
}

// validate_terms: throws InvalidInput unless differencing d, a seasonal
// part (P, D, Q) of period s and r regressors observed at exog_times times
// can go with n observations: orders >= 0, s >= 2 when P, D or
// Q is positive, regressors at every time of the data, and observations
// left after the d + D s that differencing uses up.
inline void validate_terms(int n, int d, int P, int D, int Q, int period, int r, int exog_times) {
  using Subject = InvalidInput::Subject;
  if (d < 0) throw InvalidInput(Subject::model, "d must not be negative, got " + std::to_string(d));
  if (P < 0 || D < 0 || Q < 0)
    throw InvalidInput(Subject::model, "the seasonal orders P, D and Q must not be negative, got " +
                                           std::to_string(P) + ", " + std::to_string(D) + ", " + std::to_string(Q));
  if ((P > 0 || D > 0 || Q > 0) && period < 2)
    throw InvalidInput(Subject::model, "the seasonal period must be at least 2, got " + std::to_string(period));
  if (r > 0 && exog_times != n)
    throw InvalidInput(Subject::data, "exog has " + std::to_string(exog_times) + " rows, the data " +
                                          std::to_string(n) + " observations: the regressors need one row per "
                                          "observation");
  const long long used = static_cast<long long>(d) + (D > 0 ? static_cast<long long>(D) * period : 0);
  if (used >= n)
    throw InvalidInput(Subject::data, "differencing (d = " + std::to_string(d) + ", D = " + std::to_string(D) +
                                          (D > 0 ? ", period " + std::to_string(period) : std::string()) +
                                          ") uses " + std::to_string(used) + " observations and leaves none of the " +
                                          std::to_string(n));
}

}  // namespace dederir

#endif  // DEDERIR_VALIDATE_HPP
