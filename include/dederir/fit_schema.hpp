// dederir/fit_schema.hpp: the fit's options and result field by field, once.
//
// Every interface (the CLI's fit, fit-many and their JSON and model files,
// the Python binding, the R binding) reads a fit's options and writes its
// result through the two visitors below, by name, so that a field exists
// everywhere or nowhere and an option has the same name, default, words and
// check in each.
//
//   visit_options(options, v)   v(info, field, check) for every option:
//                               info.name ("max_evals"), info.doc (one line),
//                               field (a reference into options; its value in
//                               a default Options is the default), check(value,
//                               name) throws dederir::InvalidInput to refuse a
//                               value (a count is checked as the number the
//                               user wrote, before it is narrowed to an int),
//                               in the words of validate.hpp with the
//                               option named as the caller's interface names it
//                               (max_evals in Python and R, --max-evals in the CLI).
//   validate_options(options)   every check, with the names above.
//   visit_result(result, v)     v(name, field) for every field of a fit::Result,
//                               to write it (const Result) or to read it back
//                               (a fit handed in again, for tests and bands).
//
// Field types of the options: bool, int, unsigned, double, std::string,
// std::vector<std::string>, NamedValues, Options::Seasonal (checked as the
// four numbers written: SeasonalCheck takes a std::array<double, 4>) and
// Matrix (exog: r x n, column t the regressors at time t; an interface
// reads it as a table with one row per observation).  The interfaces spell an option's
// name as their users expect (max_evals in Python and R; --max-evals in the
// CLI: '_' becomes '-').
//
// Adding an option: a field of Options (dederir/fit.hpp) with its default,
// one line in visit_options below with its words and check (a check that is
// new goes into validate.hpp), the code of the fit that uses it, and its
// test.  The CLI, Python, R and fit-many then take it by the same name with
// no change of their own (an option of a new type needs one conversion in
// each interface).  Adding a result field: a field of Result and one line in
// visit_result; every output then carries it.
#ifndef DEDERIR_FIT_SCHEMA_HPP
#define DEDERIR_FIT_SCHEMA_HPP

#include <array>
#include <string>
#include <type_traits>
#include <vector>

#include "dederir/fit.hpp"
#include "dederir/validate.hpp"

namespace dederir {
namespace fit {

// What visit_options tells about an option.
struct OptionInfo {
  const char* name;  // as in Python and R; the CLI's is --name with '-' for '_'
  const char* doc;   // one line
};

// The check of an option without one.
struct NoCheck {
  template <class T>
  void operator()(const T&, const std::string&) const {}
};

// The check of the seasonal part, as given (the four numbers as written,
// before they are narrowed to int) or as stored.
struct SeasonalCheck {
  void operator()(const std::array<double, 4>& x, const std::string& name) const {
    require_seasonal(x[0], x[1], x[2], x[3], name);
  }
  void operator()(const Options::Seasonal& x, const std::string& name) const {
    require_seasonal(x.P, x.D, x.Q, x.period, name);
  }
};

// visit_options: v(info, options.field, check) for every option, in the
// order of the --help texts.  Opts is Options or const Options.
template <class Opts, class Visitor>
void visit_options(Opts& o, Visitor&& v) {
  static_assert(std::is_same<std::remove_const_t<Opts>, Options>::value, "visit_options takes fit::Options");
  v(OptionInfo{"mean", "fit a mean mu (else the zero-mean model, mu = 0)"}, o.mean, NoCheck{});
  v(OptionInfo{"d", "differences of every series, (1 - B)^d (the likelihood is of the differenced series)"}, o.d,
    [](double x, const std::string& name) { require_count(x, name, limits::order); });
  v(OptionInfo{"seasonal", "seasonal orders and period (P, D, Q, s): factors Phi_s(B^s), Theta_s(B^s), (1 - B^s)^D"},
    o.seasonal, SeasonalCheck{});
  v(OptionInfo{"drift", "with differencing, fit the constant of the differenced series (a drift)"}, o.drift,
    NoCheck{});
  v(OptionInfo{"exog", "regressors, one row per observation: y_t = Beta x_t + w_t, w a VARMA"}, o.exog,
    [](const Matrix& x, const std::string& name) { require_regressors(x, name); });
  v(OptionInfo{"exog_names", "the regressors' names in the parameter names (default x1..xr)"}, o.exog_names,
    [](const std::vector<std::string>& x, const std::string& name) { require_distinct_names(x, name); });
  v(OptionInfo{"names", "the series' names in the parameter names (default y1..yk)"}, o.names,
    [](const std::vector<std::string>& x, const std::string& name) { require_distinct_names(x, name); });
  v(OptionInfo{"fixed", "coefficients held at given values, by parameter name (ar.L1 = 0.5)"}, o.fixed,
    [](const NamedValues& x, const std::string& name) { require_named_values(x, name); });
  v(OptionInfo{"cov", "structure of the innovation covariance: unstructured or diagonal"}, o.cov,
    [](const std::string& x, const std::string& name) { require_choice(x, name, {"unstructured", "diagonal"}); });
  v(OptionInfo{"start", "start values by parameter name, run as one more start of the search"}, o.start,
    [](const NamedValues& x, const std::string& name) { require_named_values(x, name); });
  v(OptionInfo{"max_evals", "likelihood evaluations allowed per start"}, o.max_evals,
    [](double x, const std::string& name) { require_count(x, name, limits::max_evals); });
  v(OptionInfo{"tol", "a start stalls after ten steps that each gain less than this times n k in loglik"}, o.tol,
    [](double x, const std::string& name) { require_tolerance(x, name); });
  v(OptionInfo{"grad_tol", "converged when every |d loglik / d x| is at most this times n k (x of order one)"},
    o.grad_tol, [](double x, const std::string& name) { require_tolerance(x, name); });
  v(OptionInfo{"psi_tol", "truncation tolerance of the inverse MA weights"}, o.psi_tol,
    [](double x, const std::string& name) { require_psi_tol(x, name); });
  v(OptionInfo{"starts", "most starts spread over the stationary and invertible region, drawn while the local maxima disagree"},
    o.starts, [](double x, const std::string& name) { require_count(x, name, limits::starts); });
  v(OptionInfo{"seed", "seed of the spread starts (the fit is deterministic)"}, o.seed,
    [](double x, const std::string& name) { require_count(x, name, 0, 4294967295LL); });  // 32 bits
  v(OptionInfo{"quick", "only the model's own starts (Hannan-Rissanen, conditional least squares): no nested orders, no spread starts"},
    o.quick, NoCheck{});
  v(OptionInfo{"max_seconds", "wall-time limit of the fit; then the best point so far, status time_limit (0: none)"},
    o.max_seconds, [](double x, const std::string& name) { require_seconds(x, name); });
  v(OptionInfo{"threads", "threads of the starts (0: one per core, at most 8, where measured to pay: k > 1 and 15 free parameters with a moving average, or n k^3 >= 10^4 with one, >= 8 10^4 without; else one)"},
    o.threads, [](double x, const std::string& name) { require_count(x, name, limits::threads); });
  v(OptionInfo{"standard_errors", "compute standard errors and vcov (at status converged)"}, o.standard_errors,
    NoCheck{});
}

// validate_options: throws InvalidInput for the first option whose check
// refuses it, named as in Python and R.
inline void validate_options(const Options& o) {
  visit_options(o, [](const OptionInfo& info, const auto& value, const auto& check) { check(value, info.name); });
}

// Shapes of the result's arrays, for the visitor (V is std::vector<double>,
// const for a writer of the result).
template <class V>
struct BlocksOf {  // a column-major k x k*count block matrix: M_1..M_count side by side
  V& v;
  int k, count;
};
template <class V>
struct SquareOf {  // an m x m column-major matrix
  V& v;
  int m;
};
template <class V>
struct MatrixOf {  // a rows x cols column-major matrix
  V& v;
  int rows, cols;
};
template <class V>
struct ValuesOf {  // a vector
  V& v;
};
using Blocks = BlocksOf<const std::vector<double>>;
using Square = SquareOf<const std::vector<double>>;
using Values = ValuesOf<const std::vector<double>>;
using Rect = MatrixOf<const std::vector<double>>;

// visit_result: v(name, field) for every field of r, in this order.  R is
// Result (a reader fills the fields; k, p, q come first, so the shapes of
// the arrays after them are known) or const Result (a writer).  value is one
// of: int, long, double, bool, Status, Options::Seasonal, std::string,
// std::vector<std::string>, BlocksOf, SquareOf, MatrixOf, ValuesOf,
// std::vector<Parameter>.
template <class R, class Visitor>
void visit_result(R& r, Visitor&& v) {
  static_assert(std::is_same<std::remove_const_t<R>, Result>::value, "visit_result takes fit::Result");
  using Vec = std::conditional_t<std::is_const<R>::value, const std::vector<double>, std::vector<double>>;
  v("k", r.k);
  v("p", r.p);
  v("q", r.q);
  v("n", r.n);
  v("d", r.d);
  v("seasonal", r.seasonal);
  v("n_used", r.n_used);
  v("r", r.r);
  v("names", r.names);
  v("exog_names", r.exog_names);
  v("has_mean", r.has_mean);
  v("ar", BlocksOf<Vec>{r.ar, r.k, r.p});
  v("ma", BlocksOf<Vec>{r.ma, r.k, r.q});
  v("sar", BlocksOf<Vec>{r.sar, r.k, r.seasonal.P});
  v("sma", BlocksOf<Vec>{r.sma, r.k, r.seasonal.Q});
  v("mean", ValuesOf<Vec>{r.mean});
  v("beta", MatrixOf<Vec>{r.beta, r.k, r.r});
  v("cov", SquareOf<Vec>{r.cov, r.k});
  v("ar_se", BlocksOf<Vec>{r.ar_se, r.k, r.p});
  v("ma_se", BlocksOf<Vec>{r.ma_se, r.k, r.q});
  v("sar_se", BlocksOf<Vec>{r.sar_se, r.k, r.seasonal.P});
  v("sma_se", BlocksOf<Vec>{r.sma_se, r.k, r.seasonal.Q});
  v("mean_se", ValuesOf<Vec>{r.mean_se});
  v("beta_se", MatrixOf<Vec>{r.beta_se, r.k, r.r});
  v("cov_se", SquareOf<Vec>{r.cov_se, r.k});
  v("params", r.params);
  v("vcov_names", r.vcov_names);
  v("vcov", SquareOf<Vec>{r.vcov, static_cast<int>(r.vcov_names.size())});
  v("cov_scaled", SquareOf<Vec>{r.cov_scaled, r.k});
  v("scale", r.scale);
  v("psi_tol", r.psi_tol);
  v("loglik", r.loglik);
  v("start_loglik", r.start_loglik);
  v("aic", r.aic);
  v("bic", r.bic);
  v("n_params", r.n_params);
  v("gradient_norm", r.gradient_norm);
  v("ar_max_modulus", r.ar_max_modulus);
  v("ma_max_modulus", r.ma_max_modulus);
  v("evaluations", r.evaluations);
  v("starts", r.starts);
  v("searches", r.searches);
  v("starts_at_best", r.starts_at_best);
  v("smallest_singular_value", r.identification.smallest_singular_value);
  v("relative_singular_value", r.identification.relative_singular_value);
  v("closest_roots", r.identification.closest_roots);
  v("ar_root_re", r.identification.ar_root_re);
  v("ar_root_im", r.identification.ar_root_im);
  v("ma_root_re", r.identification.ma_root_re);
  v("ma_root_im", r.identification.ma_root_im);
  v("information_condition", r.identification.information_condition);
  v("flat_direction", r.identification.flat_direction);
  v("flat_weights", ValuesOf<Vec>{r.identification.flat_weights});
  v("no_standard_error", r.identification.no_standard_error);
  v("status", r.status);
  v("status_text", r.status_text);
  v("warnings", r.warnings);
  v("seconds", r.seconds);
}

// status_of: the Status of its name (status_name's inverse); failed for
// any other text.
inline Status status_of(const std::string& name) {
  for (Status s : {Status::converged, Status::max_evals, Status::stalled, Status::time_limit, Status::degenerate,
                   Status::boundary, Status::failed})
    if (name == status_name(s)) return s;
  return Status::failed;
}

// result_fields: the names visit_result gives, in its order.
inline std::vector<std::string> result_fields() {
  std::vector<std::string> out;
  const Result r;
  visit_result(r, [&out](const char* name, const auto&) { out.push_back(name); });
  return out;
}

// option_names: the names visit_options gives, in its order.
inline std::vector<std::string> option_names() {
  std::vector<std::string> out;
  const Options o;
  visit_options(o, [&out](const OptionInfo& info, const auto&, const auto&) { out.push_back(info.name); });
  return out;
}

}  // namespace fit
}  // namespace dederir

#endif  // DEDERIR_FIT_SCHEMA_HPP
