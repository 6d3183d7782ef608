// fit_varma: maximum-likelihood fit of a VARMA(p, q) with mean, in phases.
//
//   checks      the arguments, the guard rails (data that look transposed,
//               more free parameters than observed values);
//   scaling     the layout of the parameters and the data's units (layout.hpp);
//   starts      Hannan-Rissanen estimates of the model (and, when the
//               nested orders are searched, of every nested order
//               (p', q') <= (p, q)), each made feasible (roots reflected for
//               one series, else shrunk toward zero);
//   search      first the model's own starts of different origins (its
//               Hannan-Rissanen point, conditional least squares, two points
//               spread over the stationary and invertible region); unless
//               all of them end at one interior maximum, then order by
//               order, from the lowest: local maximizations from the order's
//               Hannan-Rissanen start and from the maxima of the orders one
//               lag below it (padded with zeros), for the model also from
//               other long autoregressions, and more points of the region, in rounds while
//               the local maxima disagree; the starts of one round run in
//               parallel threads, each into its own slot (Options::quick:
//               the model's Hannan-Rissanen and conditional least-squares
//               starts alone);
//   status      the best start of the model, the count that reached it, and
//               the status in words;
//   errors      standard errors from the observed information (differences
//               of the analytic gradient).
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <utility>

#include "dederir/arima.hpp"
#include "dederir/fit.hpp"
#include "dederir/fit_schema.hpp"
#include "dederir/likelihood.hpp"
#include "dederir/thread_pool.hpp"
#include "dederir/validate.hpp"
#include "evaluator.hpp"
#include "gaps.hpp"
#include "identification.hpp"
#include "layout.hpp"
#include "search.hpp"
#include "standard_errors.hpp"
#include "start.hpp"

namespace dederir {
namespace fit {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kBoundaryGap = 1e-3;  // eigenvalue moduli above 1 - this: boundary
constexpr double kIntegratedModulus = 0.95;  // AR moduli from this on: the status suggests a difference

using Order = std::pair<int, int>;

// checks: throws std::invalid_argument for arguments the fit cannot use:
// those that the validation shared by every interface rejects (orders, data
// that look transposed, non-finite data, more free parameters than values),
// and masks of the wrong size.
void check_arguments(const double* data, int k, int n, int p, int q, const Options& options) {
  if (k < 1) throw std::invalid_argument("k must be at least 1");
  if (n < 1) throw std::invalid_argument("n must be at least 1");
  if (data == nullptr) throw std::invalid_argument("no data");
  const std::size_t kk = static_cast<std::size_t>(k) * k;
  if (!options.ar_free.empty() && options.ar_free.size() != kk * std::max(p, 0))
    throw std::invalid_argument("the AR mask must have k x kp entries");
  if (!options.ma_free.empty() && options.ma_free.size() != kk * std::max(q, 0))
    throw std::invalid_argument("the MA mask must have k x kq entries");
  Matrix w(k, n);
  std::copy(data, data + static_cast<std::size_t>(k) * n, w.data());
  try {
    validate_fit(w, p, q, options);
  } catch (const InvalidInput& e) {
    throw std::invalid_argument(e.what());
  }
  // Values by name (fixed, start) name parameters of this model: fixed
  // any but Sigma's, start any.
  if (options.fixed.empty() && options.start.empty()) return;
  const std::vector<std::string> all = parameter_names(k, p, q, options);
  std::vector<std::string> coefficients;
  for (const std::string& nm : all)
    if (nm.compare(0, 5, "sigma") != 0) coefficients.push_back(nm);
  auto require = [](const NamedValues& values, const std::vector<std::string>& known, const std::string& option) {
    try {
      require_parameter_names(values, known, option);
    } catch (const InvalidInput& e) {
      throw OptionError(option, std::string(e.what()).substr(option.size() + 1));
    }
  };
  require(options.fixed, coefficients, "fixed");
  require(options.start, all, "start");
}

}  // namespace

int free_coefficients(const Result& r) {
  int m = 0;
  for (const Parameter& prm : r.params)
    m += !prm.fixed && (prm.block == Block::ar || prm.block == Block::ma || prm.block == Block::sar ||
                        prm.block == Block::sma);
  return m;
}

std::string model_name(const Result& r) {
  std::string name = "VARMA(" + std::to_string(r.p) + ", " + std::to_string(r.q) + ")";
  const Options::Seasonal& sea = r.seasonal;
  if (sea.P + sea.D + sea.Q > 0)
    name += " x seasonal (" + std::to_string(sea.P) + ", " + std::to_string(sea.D) + ", " + std::to_string(sea.Q) +
            ") period " + std::to_string(sea.period);
  if (r.d > 0) name += ", d = " + std::to_string(r.d);
  if (r.r > 0) name += ", " + std::to_string(r.r) + (r.r == 1 ? " regressor" : " regressors");
  // With differencing the constant is the differenced series' mean: a
  // drift, a polynomial trend of degree d + D in the data.
  name += r.has_mean ? " with " : " without ";
  name += r.d + sea.D > 0 ? "drift" : "mean";
  return name;
}

namespace {

// The layout of the model's shape with these options (its terms, constant,
// masks and names; with held, also the fixed values and a diagonal Sigma).
Layout shape_of(int k, int p, int q, const Options& options, bool held) {
  const Options::Seasonal& sea = options.seasonal;
  Terms terms;
  terms.P = sea.P;
  terms.Q = sea.Q;
  terms.period = sea.P + sea.Q > 0 ? sea.period : 0;
  terms.r = options.exog.rows();
  const bool constant = options.d + sea.D > 0 ? options.drift : options.mean;
  return layout_shape(k, p, q, constant, options.ar_free, options.ma_free, terms, options.names,
                      options.exog_names, held ? options.fixed : NamedValues{},
                      held && options.cov == "diagonal");
}

}  // namespace

std::vector<std::string> parameter_names(int k, int p, int q, const Options& options) {
  return shape_of(k, p, q, options, false).entry_names();
}

void validate_fit(const Matrix& data, int p, int q, const Options& options) {
  const int k = data.rows(), n = data.cols();
  const Options::Seasonal& sea = options.seasonal;
  const int r = options.exog.rows();
  // Data without observations (and orders out of range) in the words of
  // dederir::validate_fit, before the terms are read.
  if (k < 1 || n < 1) dederir::validate_fit(data, p + sea.P, q + sea.Q);
  validate_terms(n, options.d, sea.P, sea.D, sea.Q, sea.period, r, options.exog.cols());
  for (double v : options.exog.values())
    if (!std::isfinite(v)) throw InvalidInput(InvalidInput::data, "exog has a value that is not finite");
  if (!options.exog_names.empty() && static_cast<int>(options.exog_names.size()) != r)
    throw InvalidInput(InvalidInput::data, "exog_names has " + std::to_string(options.exog_names.size()) +
                                               " names for " + std::to_string(r) + " regressors");
  validate_options(options);
  if (!options.names.empty() && options.names.size() != static_cast<std::size_t>(k))
    throw InvalidInput(InvalidInput::data, "names: " + std::to_string(options.names.size()) + " names for " +
                                               std::to_string(k) + " series");
  // The differenced series must hold more values than the model's free
  // parameters: the rows of its parameter table not held (the seasonal
  // factors' orders counted as lags in the words).  Masks of the wrong
  // size count as all free here (fit_varma refuses them).
  const std::size_t kk = static_cast<std::size_t>(k) * k;
  Options counted = options;
  if (counted.ar_free.size() != kk * std::max(p, 0)) counted.ar_free.clear();
  if (counted.ma_free.size() != kk * std::max(q, 0)) counted.ma_free.clear();
  const Matrix z = difference(data, {options.d, sea.D, sea.period});
  const bool constant = options.d + sea.D > 0 ? options.drift : options.mean;
  // (Orders out of their limits and data that look transposed are refused
  // by dederir::validate_fit before the count would be read.)
  const bool countable = p >= 0 && q >= 0 && p <= limits::order.high && q <= limits::order.high && k <= n;
  const long long params = countable ? shape_of(k, p, q, counted, true).n_params() : -1;
  dederir::validate_fit(z, p + sea.P, q + sea.Q, constant, params);
}

namespace {

// The layout of a nested order: the first p' and q' lags of the masks (the
// seasonal factors and regressors as in the full model).
Layout nested_layout(const Layout& full, int p, int q) {
  Layout lay = full;
  lay.p = p;
  lay.q = q;
  const std::size_t kk = static_cast<std::size_t>(full.k) * full.k;
  lay.ar_free.resize(kk * p);
  lay.ma_free.resize(kk * q);
  lay.enumerate();
  return lay;
}

// A model of a lower order as one of a higher order: its lags first, zeros after.
Coefs pad(const Coefs& c, const Layout& to) {
  Coefs out = to.zeros();
  std::copy(c.ar.begin(), c.ar.end(), out.ar.begin());
  std::copy(c.ma.begin(), c.ma.end(), out.ma.begin());
  out.sar = c.sar;
  out.sma = c.sma;
  out.beta = c.beta;
  out.mean = c.mean;
  out.cov = c.cov;
  return out;
}

// A feasible start near the coefficients c: c itself; for one series its
// roots reflected into the region (reflect_roots); else c shrunk toward
// zero until feasible; as a last resort (fallback) small diagonal
// polynomials.  Empty if nothing is feasible.
std::vector<double> feasible_near(const Layout& lay, Coefs c, Evaluator& ev, Monitor& mon, bool fallback) {
  std::vector<double> x = lay.to_search(c);
  const int n_coef = lay.n_coef();
  auto feasible = [&](const std::vector<double>& y) {
    if (y.size() != static_cast<std::size_t>(lay.n_search())) return false;
    const Point pt = ev.profile(y.data(), false);
    mon.note(pt.ok ? pt.loglik : kNaN);
    return pt.ok;
  };
  if (feasible(x)) return x;
  if (reflect_roots(lay, c)) {
    x = lay.to_search(c);
    if (feasible(x)) return x;
  }
  for (int shrink = 0; shrink < 40 && !x.empty(); ++shrink) {
    for (int i = 0; i < n_coef; ++i) x[i] *= 0.7;
    if (feasible(x)) return x;
  }
  if (!fallback) return {};
  // Each series gets 1 - (0.1/p)(z + ... + z^p) as AR and 1 + (0.1/q)(z +
  // ... + z^q) as MA polynomial: coefficients summing to 0.1 in absolute
  // value put every root outside the unit circle whatever the order, and the
  // opposite signs keep them from cancelling for p = q (equal polynomials
  // leave the library no pre-sample part).  The seasonal factors likewise,
  // in z^s: a model of seasonal terms alone (p = q = 0) whose factors were
  // all zero would have no pre-sample part either.  Sigma: the data's mean
  // squares.
  c = lay.zeros();
  const int k = lay.k;
  for (const Param& prm : lay.params) {
    if (prm.row != prm.col) continue;
    if (prm.block == Block::ar) c.ar[prm.at] = 0.1 / lay.p;
    if (prm.block == Block::ma) c.ma[prm.at] = -0.1 / lay.q;
    if (prm.block == Block::sar) c.sar[prm.at] = 0.1 / lay.P;
    if (prm.block == Block::sma) c.sma[prm.at] = -0.1 / lay.Q;
  }
  for (int r = 0; r < k; ++r) c.cov[r * (k + 1)] = lay.unit[r] * lay.unit[r];
  x = lay.to_search(c);
  return feasible(x) ? x : std::vector<double>();
}

// Runs task(i) for i < count on up to `threads` threads (dederir/thread_pool.hpp).
// Each task writes only its own slot, so the results do not depend on the
// thread count.
void run_parallel(int count, ThreadPool& pool, const std::function<void(int)>& task) {
  pool.run(static_cast<std::size_t>(std::max(0, count)), [&](std::size_t i) { task(static_cast<int>(i)); });
}

// Threads: as asked, else one per core up to 8 where the starts of a round
// take long enough to outweigh starting threads and waiting for the slowest
// start, else one.  Measured (bench/thread_threshold.py, table in
// bench/RESULTS.md: fits on 1 and on 2/4/8 threads, k = 1..6, n = 50..10^5,
// VAR(1), VARMA(1,1), VARMA(2,1), load 18-32 on 15 cores): one series never
// gained (0.3-1.1x up to n = 10^5: a round's starts last a few ms each); a
// pure VAR, which converges in a round or two, gains from n k^3 of about
// 8 10^4 on (1.9-2.3x at k = 2, n = 10^4; 1.4-2.1x at k = 6, n >= 1000;
// 0.2-1.0x below); a model with a moving average and k > 1 gains 1.2-2.3x
// from 15 free parameters on (k = 2 VARMA(2,1), k >= 3 VARMA(1,1)) at every
// n, and the k = 2 VARMA(1,1) from n k^3 of about 10^4 on (0.4-0.9x at
// n = 300 and 1000, 1.4-2.1x from n = 2000 on).
int thread_count(const Options& opt, const Layout& lay) {
  if (opt.threads > 0) return opt.threads;
  const int k = lay.k;
  const double work = static_cast<double>(lay.n) * k * k * k;
  const bool ma = lay.q > 0 || lay.Q > 0;
  const bool pays = k > 1 && (ma ? lay.n_params() >= 15 || work >= 1e4 : work >= 8e4);
  return pays ? std::min(available_threads(), 8) : 1;
}

// Where a start comes from.  Starts of different origins that reach the
// same maximum are the fit's evidence that it is the global one.
enum class Origin { hannan_rissanen, long_ar, conditional, nested, region, user };

// One start of the search: the order it belongs to, its search point (or,
// for a point of the region, the draw that makes it) and its origin.
struct Task {
  Order order;
  std::vector<double> x0;
  Origin origin = Origin::hannan_rissanen;
  int draw = -1;  // >= 0: a point of the region, the draw-th of the seed
};

struct OrderFit {
  Layout lay;
  std::vector<double> start;       // feasible Hannan-Rissanen start (empty: none)
  double start_loglik = kNaN;
  Coefs raw;                       // the Hannan-Rissanen estimates before any shrinking
  std::vector<LocalResult> runs;   // local searches of this order
  std::vector<Origin> origins;     // the origin of each run
  int best = -1;                   // index into runs
};

// The orders (p', q') <= (p, q) with p' + q' >= 1 (>= 0 when the model has
// seasonal factors, which are a model of their own), by level p' + q'.
std::vector<std::vector<Order>> nested_orders(int p, int q, bool seasonal) {
  std::vector<std::vector<Order>> levels(p + q + 1);
  for (int a = 0; a <= p; ++a)
    for (int b = 0; b <= q; ++b)
      if (a + b >= (seasonal ? 0 : 1)) levels[a + b].push_back({a, b});
  return levels;
}

// status: the status and its words for the best run.
Status status_of(const LocalResult& b, const Layout& lay, double floor, std::string& words) {
  std::ostringstream st;
  std::vector<int> at_bound;
  {
    const double* x = b.x.data();
    for (const Param& prm : lay.params) {
      if (prm.block == Block::cov && prm.row == 1 && prm.col == 1) continue;
      if (prm.block == Block::cov && prm.row == prm.col && *x <= kLogDiagLow + 1e-3) at_bound.push_back(prm.row);
      ++x;
    }
  }
  const double modulus = std::max(b.best.ar_modulus, b.best.ma_modulus);
  Status s;
  if (b.best.scale <= floor * (1.0 + 1e-9) || !at_bound.empty()) {
    s = Status::degenerate;
    st << "degenerate: ";
    if (at_bound.empty()) {
      st << "the innovation variance reached its lower bound";
    } else {
      st << "the innovation variance of series";
      for (int j : at_bound) st << ' ' << j;
      st << " reached its lower bound";
    }
    st << " (the likelihood grows without bound, as for constant data)";
  } else if (modulus >= 1.0 - kBoundaryGap) {
    s = Status::boundary;
    st << "boundary: the best point lies at the edge of the stationary and invertible region ("
       << (b.best.ar_modulus >= b.best.ma_modulus ? "AR" : "MA") << " eigenvalue of modulus "
       << modulus << "); the likelihood may grow toward a model outside it";
  } else {
    switch (b.stop) {
      case Stop::converged: s = Status::converged; st << "converged"; break;
      case Stop::max_evals:
        s = Status::max_evals;
        st << "max_evals: the best start used all its evaluations before the tolerance was met";
        break;
      case Stop::time_limit:
        s = Status::time_limit;
        st << "time_limit: the time limit passed before the search ended";
        break;
      case Stop::stalled:
        s = Status::stalled;
        st << "stalled: the best start stopped making progress before the tolerance was met";
        break;
      default: s = Status::failed; st << "failed"; break;
    }
  }
  words = st.str();
  return s;
}

}  // namespace

namespace {

// The parameter table at the estimate c (the library's cov at scale), with
// the standard errors se of the free parameters in the reported coordinates.
std::vector<Parameter> parameter_table(const Layout& lay, const Coefs& c, const std::vector<double>& se,
                                       double scale) {
  std::vector<Parameter> out;
  std::size_t free_index = 0;
  for (const Param& prm : lay.entries) {
    Parameter row;
    row.name = lay.name(prm);
    row.block = prm.block;
    row.lag = prm.lag;
    row.row = prm.row;
    row.col = prm.col;
    row.fixed = !prm.free;
    row.se = prm.free ? se[free_index++] : 0.0;
    switch (prm.block) {
      case Block::ar: row.estimate = c.ar[prm.at]; break;
      case Block::ma: row.estimate = c.ma[prm.at]; break;
      case Block::sar: row.estimate = c.sar[prm.at]; break;
      case Block::sma: row.estimate = c.sma[prm.at]; break;
      case Block::mean: row.estimate = c.mean[prm.at]; break;
      case Block::reg: row.estimate = c.beta[prm.at]; break;
      // Sigma in the data's units: the library's cov times the scale.
      case Block::cov:
        row.estimate = scale * c.cov[prm.at];
        row.se *= scale;
        break;
    }
    out.push_back(row);
  }
  return out;
}

}  // namespace

// The fitted model in the library's terms (see Result::model).
Model model_of(const Result& r) {
  Model m;
  const int k = r.k;
  auto block = [k](const std::vector<double>& v, int b) {
    Matrix a(k, k);
    for (int c = 0; c < k; ++c)
      for (int i = 0; i < k; ++i) a(i, c) = v[i + static_cast<std::size_t>(b * k + c) * k];
    return a;
  };
  if (k < 1 || r.cov_scaled.size() != static_cast<std::size_t>(k) * k) return m;
  for (int i = 0; i < r.p; ++i) m.ar.push_back(block(r.ar, i));
  for (int j = 0; j < r.q; ++j) m.ma.push_back(block(r.ma, j));
  // Seasonal factors multiplied out: the long-lag model of the differenced
  // series less its regression.
  if (r.seasonal.P + r.seasonal.Q > 0) {
    std::vector<Matrix> sar, sma;
    for (int l = 0; l < r.seasonal.P; ++l) sar.push_back(block(r.sar, l));
    for (int l = 0; l < r.seasonal.Q; ++l) sma.push_back(block(r.sma, l));
    m.ar = seasonal_product(m.ar, sar, r.seasonal.period);
    m.ma = seasonal_product(m.ma, sma, r.seasonal.period);
  }
  m.cov = block(r.cov_scaled, 0);
  m.scale = r.scale;
  if (r.has_mean) m.mean = r.mean;
  m.psi_tol = r.psi_tol;
  return m;
}

const char* block_name(Block block) {
  switch (block) {
    case Block::ar: return "ar";
    case Block::ma: return "ma";
    case Block::sar: return "sar";
    case Block::sma: return "sma";
    case Block::mean: return "mean";
    case Block::reg: return "beta";
    case Block::cov: return "sigma";
  }
  return "ar";
}

std::vector<std::string> series_names(const std::vector<std::string>& names, int k, const char* stem) {
  std::vector<std::string> out = names;
  for (int i = static_cast<int>(out.size()) + 1; i <= k; ++i) out.push_back(stem + std::to_string(i));
  return out;
}

std::string parameter_name(Block block, int lag, int row, int col, const std::vector<std::string>& series,
                           const std::vector<std::string>& regressors) {
  const bool univariate = series.size() <= 1;
  auto name_of = [](const std::vector<std::string>& names, int i, const char* stem) {
    return i >= 1 && static_cast<std::size_t>(i) <= names.size() ? names[i - 1] : stem + std::to_string(i);
  };
  const std::string rc = univariate ? "" : "." + name_of(series, row, "y") + "." + name_of(series, col, "y");
  switch (block) {
    case Block::ar: return "ar.L" + std::to_string(lag) + rc;
    case Block::ma: return "ma.L" + std::to_string(lag) + rc;
    case Block::sar: return "ar.S.L" + std::to_string(lag) + rc;
    case Block::sma: return "ma.S.L" + std::to_string(lag) + rc;
    case Block::mean: return univariate ? "mean" : "mean." + name_of(series, row, "y");
    case Block::reg:
      return "beta." + (univariate ? "" : name_of(series, row, "y") + ".") + name_of(regressors, col, "x");
    case Block::cov: return univariate ? "sigma2" : "sigma" + rc;
  }
  return "";
}

const char* status_name(Status status) {
  switch (status) {
    case Status::converged: return "converged";
    case Status::max_evals: return "max_evals";
    case Status::stalled: return "stalled";
    case Status::time_limit: return "time_limit";
    case Status::degenerate: return "degenerate";
    case Status::boundary: return "boundary";
    case Status::failed: return "failed";
  }
  return "failed";
}

static bool cancelled(const Options& options) {
  return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed);
}

Result fit_varma(const double* data_in, int k, int n_in, int p, int q, const Options& options) {
  if (cancelled(options)) throw Interrupted();
  check_arguments(data_in, k, n_in, p, q, options);
  // The likelihood is that of the differenced series and regressors.
  const Options::Seasonal& sea = options.seasonal;
  const Differencing diff{options.d, sea.D, sea.period};
  const int r = options.exog.rows();
  Matrix y(k, n_in);
  std::copy(data_in, data_in + static_cast<std::size_t>(k) * n_in, y.data());
  const Matrix z = difference(y, diff);
  const Matrix zx = r > 0 ? difference(options.exog, diff) : Matrix(0, z.cols());
  const double* data = z.data();
  const double* exog = r > 0 ? zx.data() : nullptr;
  const int n = z.cols();
  const bool constant = diff.order() > 0 ? options.drift : options.mean;
  std::vector<std::string> exog_names = options.exog_names;
  for (int c = static_cast<int>(exog_names.size()); c < r; ++c) exog_names.push_back("x" + std::to_string(c + 1));
  Terms terms;
  terms.P = sea.P;
  terms.Q = sea.Q;
  terms.period = sea.P + sea.Q > 0 ? sea.period : 0;
  terms.r = r;
  terms.exog = exog;
  terms.differenced = diff.order() > 0;
  // With missing values (NaN) the layout and the starts see the gaps filled
  // (gaps.hpp); the likelihood sees the data as they are.
  const std::vector<double> filled = filled_for_start(data, k, n);
  const double* complete = filled.empty() ? data : filled.data();
  Layout lay = make_layout(complete, k, n, p, q, constant, options.ar_free, options.ma_free, terms, exog_names,
                           options.names, options.fixed, options.cov == "diagonal");
  ThreadPool pool(thread_count(options, lay), options.cancel);  // the fit's one pool: starts and standard errors
  // The Hannan-Rissanen starts are of the series less the regressors'
  // least-squares fit.
  Matrix start_data(k, n);
  std::copy(complete, complete + static_cast<std::size_t>(k) * n, start_data.data());
  if (r > 0) {
    Matrix b0(k, r);
    std::copy(lay.beta0.begin(), lay.beta0.end(), b0.data());
    start_data = regression_residuals(start_data, b0, zx);
  }

  // Starts: the Hannan-Rissanen point of an order, made feasible.  The
  // model's is formed first; the nested orders' only when their searches
  // run (see the search below).
  const std::vector<std::vector<Order>> levels = nested_orders(p, q, sea.P + sea.Q > 0);
  std::map<Order, OrderFit> fits;
  std::vector<Order> nested;  // the nested orders below the model, level by level
  for (const auto& level : levels)
    for (const Order& o : level) {
      fits[o].lay = nested_layout(lay, o.first, o.second);
      if (o != Order(p, q)) nested.push_back(o);
    }
  Monitor mon(options, 0);
  mon.report();
  auto prepare = [&](const Order& o) {
    OrderFit& f = fits[o];
    Evaluator ev(f.lay, data, options.psi_tol, exog);
    f.raw = hannan_rissanen(f.lay, start_data.data(), [&mon] { mon.tick(); });
    f.start = feasible_near(f.lay, f.raw, ev, mon, true);
    if (!f.start.empty()) f.start_loglik = ev.profile(f.start.data(), false).loglik;
  };
  prepare(Order(p, q));
  mon.report();

  // Whether run a beats run b: a higher loglik, or one equal within
  // 1e-10 n k (far below any difference of maxima, above the rounding of
  // the sum) at a converged point where b stalled: starts that end within
  // rounding of each other reached one maximum, and the one whose gradient
  // test holds there reports it.
  const double tie = 1e-10 * n * k;
  auto better = [tie](const LocalResult& a, const LocalResult& b) {
    if (a.best.loglik > b.best.loglik + tie) return true;
    if (a.best.loglik < b.best.loglik - tie) return false;
    if ((a.stop == Stop::converged) != (b.stop == Stop::converged)) return a.stop == Stop::converged;
    return a.best.loglik > b.best.loglik;
  };

  // Runs the tasks in parallel, each into its own slot, then appends the
  // results to their orders in the tasks' order and updates each order's best.
  auto run_tasks = [&](const std::vector<Task>& tasks) {
    std::vector<LocalResult> results(tasks.size());
    run_parallel(static_cast<int>(tasks.size()), pool, [&](int t) {
      OrderFit& f = fits[tasks[t].order];
      Evaluator ev(f.lay, data, options.psi_tol, exog);
      std::vector<double> x0 = tasks[t].x0;
      if (tasks[t].draw >= 0) {
        const Coefs base = f.lay.from_search(f.start.data());
        x0 = feasible_near(f.lay, region_point(f.lay, base, options.seed, tasks[t].draw), ev, mon, false);
      }
      if (!x0.empty()) results[t] = maximize(ev, mon, f.lay, x0, options);
      mon.start_done();
    });
    for (std::size_t t = 0; t < tasks.size(); ++t) {
      OrderFit& f = fits[tasks[t].order];
      f.runs.push_back(std::move(results[t]));
      f.origins.push_back(tasks[t].origin);
      const LocalResult& r = f.runs.back();
      if (r.best.ok && (f.best < 0 || better(r, f.runs[f.best]))) f.best = static_cast<int>(f.runs.size()) - 1;
    }
  };

  // Search.  First the model's own starts of different origins: its
  // Hannan-Rissanen point, conditional least squares and the first round of
  // points spread over the region (spread_starts below).  When every one of
  // them ends at one interior maximum, the nested orders are not searched:
  // starts from genuinely different places agreeing is the evidence the
  // nested maxima would add to, and on the classic series it is most of a
  // fit's time (for an ARMA(2,2) seven orders of two or three searches
  // each).  Otherwise order by order, from the lowest: every order starts
  // from its own Hannan-Rissanen point and from the maxima of the orders one
  // lag below it (padded with zeros), so the model's maximum is at least the
  // maximum found for each nested order, and the model also from the
  // Hannan-Rissanen estimates of a shorter and a longer long
  // autoregression; then the spread starts go on in rounds while the local
  // maxima disagree.
  const double same = std::max(1e-6 * n * k, 1e-4);  // logliks this close: the same maximum
  std::string user_start_words;  // what became of the user's start values, for the status
  OrderFit& mf = fits[Order(p, q)];
  // The maxima of the orders one lag below o, padded with zeros, as starts of o.
  auto nested_tasks = [&](const Order& o, std::vector<Task>& tasks) {
    OrderFit& f = fits[o];
    for (const Order& child : {Order(o.first - 1, o.second), Order(o.first, o.second - 1)}) {
      auto it = fits.find(child);
      if (it == fits.end() || it->second.best < 0) continue;
      const OrderFit& c = it->second;
      const Coefs cc = c.lay.from_search(c.runs[c.best].x.data());
      std::vector<double> x0 = f.lay.to_search(pad(cc, f.lay));
      if (!x0.empty()) tasks.push_back({o, x0, Origin::nested});
    }
  };
  // Starts of the model from variants of the Hannan-Rissanen method:
  // starts of their own, not perturbations of one point (a point already
  // among the tasks is not searched twice).
  auto recipe_tasks = [&](const std::vector<StartRecipe>& recipes, std::vector<Task>& tasks) {
    Evaluator ev(mf.lay, data, options.psi_tol, exog);
    for (const StartRecipe& rc : recipes) {
      std::vector<double> x0 =
          feasible_near(mf.lay, hannan_rissanen(mf.lay, start_data.data(), {}, rc), ev, mon, false);
      if (x0.empty()) continue;
      const bool repeat = std::any_of(tasks.begin(), tasks.end(), [&](const Task& t) { return t.x0 == x0; });
      if (!repeat) tasks.push_back({Order(p, q), x0, rc.iterations > 0 ? Origin::conditional : Origin::long_ar});
    }
  };
  // The first round of the model's starts: its Hannan-Rissanen point,
  // conditional least squares (the regression repeated on the innovations
  // of its own estimates), the user's start values and two points of the
  // region.
  int drawn = 0;
  if (!mf.start.empty()) {
    std::vector<Task> tasks{{Order(p, q), mf.start, Origin::hannan_rissanen}};
    if (q > 0) recipe_tasks({{0, 20}}, tasks);
    // The user's start values: the Hannan-Rissanen estimates with the
    // named entries replaced (Sigma's in the data's units; its shape is
    // what the search reads), run as they are when feasible.
    if (!options.start.empty()) {
      Evaluator ev(mf.lay, data, options.psi_tol, exog);
      Coefs c = mf.lay.from_search(mf.start.data());
      c.cov = mf.raw.cov;
      for (const Param& prm : mf.lay.entries) {
        const std::string nm = mf.lay.name(prm);
        for (const auto& v : options.start)
          if (v.first == nm) mf.lay.set(c, prm, prm.block == Block::cov ? v.second / lay.scale0 : v.second);
      }
      std::vector<double> x0 = mf.lay.to_search(c);
      if (!x0.empty() && ev.profile(x0.data(), false).ok)
        tasks.push_back({Order(p, q), x0, Origin::user});
      else
        user_start_words = "; the start values given lie outside the stationary and invertible region "
                           "(or make Sigma indefinite) and were not run";
    }
    // Two points of the region, not one: with one, log UKDriverDeaths
    // ARMA(2,1) ends at its local maximum 137.58 with the Hannan-Rissanen,
    // the least-squares and the region start all agreeing there.
    for (; drawn < (options.quick ? 0 : std::min(2, options.starts)); ++drawn)
      tasks.push_back({Order(p, q), {}, Origin::region, drawn});
    mon.add_starts(static_cast<int>(tasks.size()));
    run_tasks(tasks);
  }
  // Whether every start of the model so far ended at its best point, an
  // interior one where the gradient test holds.  Not for a model with
  // seasonal factors: in a product of polynomials a root may sit in either
  // factor, and the nested orders (one factor shorter or absent) start the
  // search where the other factor carries it; there the model's own starts
  // agreeing at an interior point has been seen below a higher point at the
  // edge that the nested maxima reach (woolyrnq, ARIMA(2,0,2)(1,1,1)[4]).
  auto unanimous = [&]() {
    if (sea.P + sea.Q > 0 || mf.best < 0 || mf.runs.size() < 2) return false;
    const LocalResult& b = mf.runs[mf.best];
    if (b.stop != Stop::converged || b.best.edge_modulus() >= 1.0 - kBoundaryGap) return false;
    return std::all_of(mf.runs.begin(), mf.runs.end(), [&](const LocalResult& r) {
      return r.best.ok && b.best.loglik - r.best.loglik <= same;
    });
  };
  if (!options.quick && !unanimous() && !mon.out_of_time()) {
    run_parallel(static_cast<int>(nested.size()), pool, [&](int i) { prepare(nested[i]); });
    mon.report();
    for (std::size_t level = 0; level < levels.size() && !mon.out_of_time(); ++level) {
      std::vector<Task> tasks;
      for (const Order& o : levels[level]) {
        if (o == Order(p, q)) {
          nested_tasks(o, tasks);
          // The long autoregression of half and twice the default order.
          if (q > 0 && !mf.start.empty()) {
            std::vector<StartRecipe> recipes;
            const int m = long_ar_order(k, n, p, q);
            for (int other : {std::max(p + q, m / 2), 2 * m})
              if (other != m && other <= std::max(1, n / (4 * k))) recipes.push_back({other, 0});
            std::vector<Task> known{{o, mf.start, Origin::hannan_rissanen}};
            recipe_tasks(recipes, known);
            tasks.insert(tasks.end(), known.begin() + 1, known.end());
          }
          continue;
        }
        OrderFit& f = fits[o];
        if (f.start.empty()) continue;
        tasks.push_back({o, f.start, Origin::hannan_rissanen});
        nested_tasks(o, tasks);
      }
      mon.add_starts(static_cast<int>(tasks.size()));
      run_tasks(tasks);
    }
  }

  // spread_starts: points of the region drawn from the seed, in rounds of
  // 2, 2, 4, 8, ... while the best point is not yet confirmed (every point
  // of the region drawn so far ended there, and so did a start of another
  // origin, and it is not at the boundary): a likelihood with several local
  // maxima, where the local searches disagree, gets all options.starts of
  // them.  The rounds do not depend on the thread count, so neither does
  // the result.
  auto confirmed = [&]() {
    if (mf.best < 0) return false;
    const LocalResult& b = mf.runs[mf.best];
    if (b.best.edge_modulus() >= 1.0 - kBoundaryGap) return false;
    bool other = false;
    for (std::size_t r = 0; r < mf.runs.size(); ++r) {
      const bool at_best = mf.runs[r].best.ok && b.best.loglik - mf.runs[r].best.loglik <= same;
      if (mf.origins[r] == Origin::region && mf.runs[r].best.ok && !at_best) return false;
      other = other || (at_best && mf.origins[r] != Origin::region);
    }
    return other;
  };
  for (int round = 2; !options.quick && !mf.start.empty() && drawn < options.starts && !mon.out_of_time() && !confirmed();) {
    const int count = std::min(round, options.starts - drawn);
    std::vector<Task> tasks;
    for (int j = 0; j < count; ++j) tasks.push_back({Order(p, q), {}, Origin::region, drawn + j});
    mon.add_starts(count);
    run_tasks(tasks);
    drawn += count;
    if (drawn > 2) round *= 2;
  }

  Evaluator ev(lay, data, options.psi_tol, exog);
  Result res;
  res.k = k;
  res.p = p;
  res.q = q;
  res.n = n_in;
  res.names = lay.series;
  res.psi_tol = options.psi_tol;
  res.n_used = n;
  res.d = options.d;
  res.seasonal = sea;
  res.r = r;
  res.exog_names = exog_names;
  res.has_mean = constant;
  res.n_params = lay.n_params();
  res.start_loglik = kNaN;
  const std::size_t kk = static_cast<std::size_t>(k) * k;
  // No feasible point: NaN estimates and the reason.
  auto failed = [&](const char* why) {
    res.status = Status::failed;
    res.status_text = why;
    res.loglik = res.aic = res.bic = res.gradient_norm = kNaN;
    res.ar_max_modulus = res.ma_max_modulus = kNaN;
    res.ar.assign(kk * p, kNaN);
    res.ma.assign(kk * q, kNaN);
    res.sar.assign(kk * sea.P, kNaN);
    res.sma.assign(kk * sea.Q, kNaN);
    res.beta.assign(static_cast<std::size_t>(k) * r, kNaN);
    res.sar_se = res.sar;
    res.sma_se = res.sma;
    res.beta_se = res.beta;
    res.mean.assign(k, constant ? kNaN : 0.0);
    res.cov.assign(kk, kNaN);
    res.cov_scaled = res.cov;
    res.ar_se = res.ar;
    res.ma_se = res.ma;
    res.mean_se = res.mean;
    res.cov_se = res.cov;
    res.scale = kNaN;
    res.identification = not_identified();
    res.params = parameter_table(lay, lay.zeros(), std::vector<double>(lay.params.size(), kNaN), kNaN);
    for (Parameter& prm : res.params)
      if (!prm.fixed) prm.estimate = kNaN;
    res.evaluations = mon.evaluations();
    res.seconds = mon.seconds();
    return res;
  };
  if (mf.start.empty() && mf.best < 0) return failed("failed: no starting point where the likelihood can be evaluated");
  if (mf.best < 0) return failed("failed: no start reached a point where the likelihood can be evaluated");

  // Status: the best start of the model and how many of its starts reached it.
  // The best run, with both moduli from the solver (the search computes
  // them only near the edge).
  LocalResult b = mf.runs[mf.best];
  ev.moduli(lay.from_search(b.x.data()), b.best.ar_modulus, b.best.ma_modulus);
  res.start_loglik = mf.start_loglik;
  res.starts = static_cast<int>(mf.runs.size());
  for (const LocalResult& r : mf.runs)
    if (r.best.ok && b.best.loglik - r.best.loglik <= same) ++res.starts_at_best;
  const Coefs est = lay.from_search(b.x.data());
  res.ar = est.ar;
  res.ma = est.ma;
  res.sar = est.sar;
  res.sma = est.sma;
  res.beta = est.beta;
  res.mean = est.mean;
  // The library's arguments at the estimate: cov and the maximizing scale.
  res.cov_scaled = est.cov;
  res.scale = b.best.scale;
  res.cov.resize(kk);
  for (std::size_t i = 0; i < kk; ++i) res.cov[i] = res.scale * est.cov[i];
  res.loglik = ev.at_scale(est, res.scale);
  if (std::isnan(res.loglik)) res.loglik = b.best.loglik;
  res.aic = -2.0 * res.loglik + 2.0 * res.n_params;
  res.bic = -2.0 * res.loglik + std::log(static_cast<double>(n)) * res.n_params;
  res.ar_max_modulus = b.best.ar_modulus;
  res.ma_max_modulus = b.best.ma_modulus;
  res.gradient_norm = kNaN;
  if (!b.best.gradient.empty()) {
    res.gradient_norm = 0.0;
    for (double g : b.best.gradient) res.gradient_norm = std::max(res.gradient_norm, std::fabs(g));
  }
  std::string words;
  res.status = status_of(b, lay, ev.scale_floor(), words);
  std::ostringstream st;
  st << words << "; " << res.starts_at_best << " of " << res.starts << " starts reached the best loglik"
     << " (starts from different places agreeing is evidence of the global maximum, not proof)";
  // A unit root fitted as a stationary one: an eigenvalue of the
  // nonseasonal AR factor at or near the unit circle (a random walk fits as
  // AR(1) with phi about 1 - 3/n) says that the series looks integrated and
  // a difference is the model to try; one of the seasonal AR factor (a
  // polynomial in B^s) that a seasonal difference is.
  if (res.status == Status::converged || res.status == Status::boundary) {
    const Factors f = ev.factors_of(est);
    const double ns = companion_max_modulus(f.ar), seasonal = companion_max_modulus(f.sar);
    if (ns >= kIntegratedModulus && res.ar_max_modulus >= res.ma_max_modulus)
      st << "; the series looks integrated (AR eigenvalue of modulus " << ns << "): try d = " << options.d + 1;
    if (seasonal >= kIntegratedModulus)
      st << "; the series looks seasonally integrated (seasonal AR eigenvalue of modulus " << seasonal
         << " in B^" << sea.period << "): try D = " << sea.D + 1;
  }
  // The user's start, like the others, counts in starts and starts_at_best;
  // the status says where it ended.
  for (std::size_t i = 0; i < mf.runs.size(); ++i) {
    if (mf.origins[i] != Origin::user) continue;
    const LocalResult& u = mf.runs[i];
    if (u.best.ok && b.best.loglik - u.best.loglik <= same) user_start_words = "; the start values given reached it";
    else if (u.best.ok) {
      std::ostringstream w;
      w.precision(10);
      w << "; the start values given ended at loglik " << u.best.loglik << ", below it";
      user_start_words = w.str();
    }
  }
  st << user_start_words;
  res.status_text = st.str();

  // Standard errors in the reported coordinates; 0 for fixed entries.
  res.ar_se.assign(kk * p, 0.0);
  res.ma_se.assign(kk * q, 0.0);
  res.sar_se.assign(kk * sea.P, 0.0);
  res.sma_se.assign(kk * sea.Q, 0.0);
  res.beta_se.assign(static_cast<std::size_t>(k) * r, 0.0);
  res.mean_se.assign(k, 0.0);
  res.cov_se.assign(kk, kNaN);
  // Standard errors at a maximum: away from one (a search stopped early, a
  // degenerate point) the observed information is not the curvature of a
  // maximum and its inverse no covariance of the estimates.  At the
  // boundary the maximum is one over the parameters not at the edge, given
  // those of the side at the edge (the AR coefficients when an AR eigenvalue
  // is there, the MA ones for an MA eigenvalue, seasonal factors included):
  // their standard errors come from the information's sub-block of the
  // rest, conditional on the edge side held at its estimate.  At a stalled
  // or max_evals point the information is computed for the identification
  // diagnostics alone (a ridge of the likelihood shows as its flat
  // direction), without standard errors.
  if (cancelled(options)) throw Interrupted();
  const bool at_maximum = res.status == Status::converged || res.status == Status::boundary;
  const bool want_info = options.standard_errors && !std::isnan(res.loglik) &&
                         (at_maximum || res.status == Status::stalled || res.status == Status::max_evals);
  std::vector<double> se(lay.n_params(), kNaN);
  res.identification = not_identified();
  res.model = model_of(res);
  // Entries of the last lags fixed by the masks (or fixed values): a rank
  // below k of [Phi_p Theta_q] may be the model's own structure.
  const std::size_t kk_last = static_cast<std::size_t>(k) * k;
  bool restricted_last = false;
  if (p > 0)
    for (std::size_t e = kk_last * (p - 1); e < kk_last * p; ++e) restricted_last |= lay.ar_free[e] == 0;
  if (q > 0)
    for (std::size_t e = kk_last * (q - 1); e < kk_last * q; ++e) restricted_last |= lay.ma_free[e] == 0;
  identify_operators(res.model, restricted_last, res.identification, res.warnings);
  if (want_info) {
    const std::size_t m = lay.params.size();
    std::vector<bool> used(m, true);
    std::string edge;
    if (res.status == Status::boundary) {
      const bool ar_edge = res.ar_max_modulus >= 1.0 - kBoundaryGap, ma_edge = res.ma_max_modulus >= 1.0 - kBoundaryGap;
      for (std::size_t a = 0; a < m; ++a) {
        const Block bl = lay.params[a].block;
        if ((ar_edge && (bl == Block::ar || bl == Block::sar)) || (ma_edge && (bl == Block::ma || bl == Block::sma)))
          used[a] = false;
      }
      edge = ar_edge && ma_edge ? "AR and MA" : ar_edge ? "AR" : "MA";
    }
    StandardErrors s = standard_errors(lay, ev, est, res.scale, pool, used);
    identify_information(s.information, lay.names(), used, res.identification, res.warnings);
    if (at_maximum) {
      se = s.se;
      res.warnings.insert(res.warnings.end(), s.warnings.begin(), s.warnings.end());
      if (res.status == Status::boundary)
        res.warnings.push_back("at the boundary: no standard errors for the " + edge +
                               " coefficients (at the edge of the region, where the likelihood's maximum is not "
                               "one of theirs); those of the other parameters are conditional on them held at "
                               "their estimates");
      res.vcov_names = lay.names();
      res.vcov = std::move(s.covariance);
      // Entries of Sigma: at the fixed scale, like their standard errors.
      for (std::size_t a = 0; a < m; ++a)
        for (std::size_t b = 0; b < m; ++b) {
          const double f = (lay.params[a].block == Block::cov ? res.scale : 1.0) *
                           (lay.params[b].block == Block::cov ? res.scale : 1.0);
          if (f != 1.0) res.vcov[a + b * m] *= f;
        }
    } else {
      res.warnings.push_back(std::string("no standard errors: the search stopped before the gradient test held "
                                         "(status ") + status_name(res.status) + ")");
    }
  } else if (options.standard_errors) {
    if (res.status == Status::degenerate || std::isnan(res.loglik))
      res.warnings.push_back(std::string("no standard errors: the fit ended at status ") + status_name(res.status));
    else
      res.warnings.push_back(std::string("no standard errors: the search stopped before the gradient test held "
                                         "(status ") + status_name(res.status) + ")");
  }
  for (std::size_t i = 0; i < lay.params.size(); ++i) {
    const Param& prm = lay.params[i];
    switch (prm.block) {
      case Block::ar: res.ar_se[prm.at] = se[i]; break;
      case Block::ma: res.ma_se[prm.at] = se[i]; break;
      case Block::sar: res.sar_se[prm.at] = se[i]; break;
      case Block::sma: res.sma_se[prm.at] = se[i]; break;
      case Block::mean: res.mean_se[prm.at] = se[i]; break;
      case Block::reg: res.beta_se[prm.at] = se[i]; break;
      case Block::cov:
        // Standard errors of cov at the fixed scale, times the scale.
        res.cov_se[prm.at] = res.scale * se[i];
        res.cov_se[static_cast<std::size_t>(prm.col - 1) + static_cast<std::size_t>(prm.row - 1) * k] =
            res.scale * se[i];
        break;
    }
  }
  res.params = parameter_table(lay, est, se, res.scale);
  if (want_info && at_maximum)
    for (std::size_t i = 0; i < lay.params.size(); ++i)
      if (std::isnan(se[i])) res.identification.no_standard_error.push_back(lay.name(lay.params[i]));
  for (const auto& f : fits) res.searches += static_cast<int>(f.second.runs.size());
  res.evaluations = mon.evaluations() + ev.calls();
  res.seconds = mon.seconds();
  return res;
}

}  // namespace fit
}  // namespace dederir
