// auto_command.cpp: `dederir auto`, the automatic choice of the differencing
// and the orders of one series (dederir/auto.hpp), with forecasts on request;
// and the report of a choice that fit-many --auto and forecast-many share.
#include <cstdio>
#include <memory>
#include <string>

#include "atomic_file.hpp"
#include "auto_report.hpp"
#include "commands.hpp"
#include "csv_table.hpp"
#include "fit_report.hpp"
#include "input_error.hpp"
#include "model_json.hpp"
#include "toolkit_io.hpp"
#include "dederir/validate.hpp"

namespace dederir_cli {

namespace tk = dederir::toolkit;

// Binds the shared options to the fields of opt, which CLI11 keeps by reference, so opt must
// outlive the parse. Upper and lower case are separate options here (--d and --D, --max-p and
// --max-P), so the subcommand must stay case-sensitive. With beside_fit true, --d and
// --max-seconds are not added: their fields keep what the caller put there, and to_options still
// checks them.
void add_auto_options(CLI::App* sub, AutoCliOptions& opt, bool beside_fit) {
  sub->add_option("--period", opt.period, "Seasonal period s (1: none; 4 quarterly, 12 monthly)")->type_name("S");
  sub->add_option("--criterion", opt.criterion, "Criterion of the choice: aicc (default), bic or aic")
      ->type_name("aicc|bic|aic");
  if (!beside_fit) sub->add_option("--d", opt.d, "Differences (default: chosen by KPSS)")->type_name("D");
  sub->add_option("--D", opt.D, "Seasonal differences (default: chosen by the seasonal strength)")->type_name("D");
  sub->add_option("--max-p", opt.max_p, "Largest autoregressive order (default 5)")->type_name("P");
  sub->add_option("--max-q", opt.max_q, "Largest moving-average order (default 5)")->type_name("Q");
  sub->add_option("--max-P", opt.max_P, "Largest seasonal autoregressive order (default 2)")->type_name("P");
  sub->add_option("--max-Q", opt.max_Q, "Largest seasonal moving-average order (default 2)")->type_name("Q");
  sub->add_option("--max-d", opt.max_d, "Largest d the tests may choose (default 2)")->type_name("D");
  sub->add_option("--max-D", opt.max_D, "Largest D the tests may choose (default 1)")->type_name("D");
  sub->add_flag("--grid", opt.grid, "Fit every order of the grid instead of the stepwise search");
  sub->add_option("--max-order", opt.max_order, "Largest p + q in the grid (default 5)")->type_name("N");
  if (!beside_fit)
    sub->add_option("--max-seconds", opt.max_seconds, "Time limit of the search of one series (0: none)")
        ->type_name("SECONDS");
  sub->add_option("--test-level", opt.test_level, "Level of the KPSS tests (default 0.05)")->type_name("LEVEL");
}

// Checks the values as parsed, then copies them field by field into the library's options. The
// first value out of range throws InputError naming its option, so a caller never gets a partly
// checked set.
tk::AutoOptions to_options(const AutoCliOptions& opt) {
  // For example, count(-1, 0, "--max-p") throws "--max-p must be at least 0, got -1"; a value
  // equal to low passes.
  auto count = [](int v, int low, const char* name) {
    if (v < low) throw InputError(std::string(name) + " must be at least " + std::to_string(low) + ", got " + std::to_string(v));
  };
  count(opt.period, 1, "--period");
  count(opt.max_p, 0, "--max-p");
  count(opt.max_q, 0, "--max-q");
  count(opt.max_P, 0, "--max-P");
  count(opt.max_Q, 0, "--max-Q");
  count(opt.max_d, 0, "--max-d");
  count(opt.max_D, 0, "--max-D");
  count(opt.max_order, 0, "--max-order");
  // These two accept -1 besides the real counts 0, 1, 2 and so on, and hand it on unchanged; -2 is
  // refused.
  count(opt.d, -1, "--d");
  count(opt.D, -1, "--D");
  // The comparison is exact, so "AICc" in capitals is refused. auto_text relies on these
  // lower-case spellings to pick its columns.
  if (opt.criterion != "aicc" && opt.criterion != "bic" && opt.criterion != "aic")
    throw InputError("--criterion must be aicc, bic or aic, got '" + opt.criterion + "'");
  dederir::require_seconds(opt.max_seconds, "--max-seconds");
  // Written as a negated range so that NaN is refused too: both comparisons are false for NaN, and
  // the negation turns that into the error. The ends 0 and 1 are excluded.
  if (!(opt.test_level > 0.0 && opt.test_level < 1.0)) throw InputError("--test-level must lie in (0, 1)");
  // Only a D that was asked for needs a season: with period 1, --D 1 is refused while 0 and -1
  // pass.
  if (opt.D > 0 && opt.period < 2) throw InputError("--D needs a --period of at least 2");
  // Fields not assigned below, such as fit, keep the library's defaults; run_auto fills in
  // fit.names itself for several series.
  tk::AutoOptions o;
  o.period = opt.period;
  o.criterion = opt.criterion;
  o.d = opt.d;
  o.D = opt.D;
  o.max_p = opt.max_p;
  o.max_q = opt.max_q;
  o.max_P = opt.max_P;
  o.max_Q = opt.max_Q;
  o.max_d = opt.max_d;
  o.max_D = opt.max_D;
  // The flag has the opposite sense of the library's field: --grid given means stepwise false.
  o.stepwise = !opt.grid;
  o.max_order = opt.max_order;
  o.max_seconds = opt.max_seconds;
  o.test_level = opt.test_level;
  return o;
}

namespace {

// The fields of an automatic result as JSON, by the names of its visitor
// (dederir/auto.hpp); the fit as dederir fit --json writes it, no wall time.
struct AutoJson {
  // A reference to the caller's object, so a copy of the visitor still writes to the same place.
  // The object must outlive the visit.
  ojson& out;
  // visit_fields calls this with a field's name and value; the static type of the value picks the
  // json_of overload. Nested records come back through here, so "seconds" is dropped at each
  // depth, not just at the top.
  template <class T>
  void operator()(const char* name, const T& value) {
    if (std::string(name) == "seconds") return;  // two runs give the same text
    out[name] = json_of(value);
  }
  static ojson json_of(double x) { return json_number(x); }
  static ojson json_of(int x) { return x; }
  // Needed beside the int overload: without it a bool would be promoted to int and written as 0 or
  // 1. A new field of another integer type, such as std::size_t, would be ambiguous between
  // double, int and bool and needs an overload of its own.
  static ojson json_of(bool x) { return x; }
  static ojson json_of(const std::string& x) { return x; }
  static ojson json_of(const std::vector<std::string>& x) { return x; }
  static ojson json_of(const std::vector<double>& x) {
    // Starting from an explicit array makes an empty vector come out as [] and not as null.
    ojson a = ojson::array();
    for (double v : x) a.push_back(json_number(v));
    return a;
  }
  static ojson json_of(dederir::fit::Status x) { return dederir::fit::status_name(x); }
  static ojson json_of(const dederir::fit::Result& x) { return fit_json(x); }
  // Takes part only for types marked by is_auto_record, so a field type without an overload fails
  // to compile here instead of being visited as a record. The recursion runs json_of,
  // visit_fields, operator(), json_of, and gives a nested object for a nested record.
  template <class Rec, std::enable_if_t<tk::is_auto_record<Rec>::value, int> = 0>
  static ojson json_of(const Rec& x) {
    ojson o = ojson::object();
    tk::visit_fields(x, AutoJson{o});
    return o;
  }
  // Lists of records only: for vectors of strings or doubles the plain overloads above match
  // equally well, and a non-template wins over a template.
  template <class Rec>
  static ojson json_of(const std::vector<Rec>& rows) {
    ojson a = ojson::array();
    for (const Rec& x : rows) a.push_back(json_of(x));
    return a;
  }
};

}  // namespace

// The keys are those the visitor passes, less the wall time. The name of the series is not among
// them; run_auto puts it in front.
ojson auto_json(const tk::AutoResult& r) {
  ojson out = ojson::object();
  tk::visit_fields(r, AutoJson{out});
  return out;
}

// Builds the report in the order choice, estimates, candidates, screening, warnings. One series (k
// == 1) gets the ar, ma, constant and sigma2 lines; several get the parameter table and the
// screened orders instead.
std::string auto_text(const tk::AutoResult& r) {
  std::string s;
  char line[512];
  // The arguments go straight to snprintf, so strings must be passed as c_str(); a temporary such
  // as r.name() lives until the call is over. A line longer than 511 characters is cut to fit the
  // buffer, its newline included.
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    s += line;
  };
  add("chosen    %s by %s (%s search, %zu candidates: %s)\n", r.name().c_str(), r.criterion.c_str(),
      r.stepwise ? "stepwise" : "grid", r.candidates.size(), r.stop_reason.c_str());
  add("d = %d    %s: %s\n", r.d, r.d_choice.test.c_str(), r.d_choice.reason.c_str());
  if (r.period > 1) add("D = %d    %s: %s\n", r.D, r.D_choice.test.c_str(), r.D_choice.reason.c_str());
  // The count takes off what differencing uses up: n = 144 with d = 1, D = 1 and period 12 gives
  // 144 - 1 - 12 = 131.
  add("fit       loglik %.4f, AIC %.4f, AICc %.4f, BIC %.4f, %d observations after differencing, %s\n",
      r.loglik, r.aic, r.aicc, r.bic, r.n - r.d - r.D * r.period, r.fit.status_text.c_str());
  if (r.k > 1) {
    // Several series: the fit's parameter table, by the one spelling of the names.
    for (const dederir::fit::Parameter& prm : r.fit.params)
      add("  %-24s %12.6f  (se %.6f)%s\n", prm.name.c_str(), prm.estimate, prm.se, prm.fixed ? "  fixed" : "");
    if (!r.fit.params.empty()) add("  [Theta(B) = I - Theta_1 B - ...]\n");
  }
  // The test of k sits in the loop condition, so the loop is skipped for several series. Lags are
  // printed from 1. An empty ar_se prints nan; one that is not empty must be as long as ar, since
  // the same index reads both.
  for (int i = 0; r.k == 1 && i < static_cast<int>(r.fit.ar.size()); ++i)
    add("  ar%-3d %12.6f  (se %.6f)\n", i + 1, r.fit.ar[i], r.fit.ar_se.empty() ? NAN : r.fit.ar_se[i]);
  // The library's sign: Theta(B) = 1 - theta_1 B - ...
  for (int j = 0; r.k == 1 && j < static_cast<int>(r.fit.ma.size()); ++j)
    add("  ma%-3d %12.6f  (se %.6f)   [Theta(B) = 1 - theta_1 B - ...]\n", j + 1, r.fit.ma[j],
        r.fit.ma_se.empty() ? NAN : r.fit.ma_se[j]);
  // The constant is labelled by the total differencing: d = 0 and D = 0 give "mean", d = 1 and D =
  // 0 give "drift". A result with constant set must hold at least one entry in fit.mean.
  if (r.constant && r.k == 1)
    add("  %-5s %12.6f  (se %.6f)\n", r.d + r.D == 0 ? "mean" : "drift", r.fit.mean[0],
        r.fit.mean_se.empty() ? NAN : r.fit.mean_se[0]);
  if (r.k == 1) add("  sigma2 %11.6f\n", r.fit.cov.empty() ? NAN : r.fit.cov[0]);
  add("\ncandidates (in the order fitted; * the chosen, ! not identified)\n");
  // The column before BIC shows AIC when that is the criterion and AICc otherwise. As BIC has its
  // own column, the deciding criterion is in the table for each of the three choices.
  add("  %-38s %8s %14s %14s %14s  %s\n", "model", "params", "loglik", r.criterion == "aic" ? "AIC" : "AICc", "BIC",
      "status");
  for (std::size_t i = 0; i < r.candidates.size(); ++i) {
    const tk::AutoCandidate& c = r.candidates[i];
    // Only the orders and the constant are replaced; d, D and the period come with the copy,
    // because the candidates are named under the one differencing of the result.
    tk::AutoResult as = r;  // name() of the candidate's orders
    as.p = c.p;
    as.q = c.q;
    as.P = c.P;
    as.Q = c.Q;
    as.constant = c.constant;
    // The two mark characters stand under the two leading spaces of the heading, which keeps the
    // columns aligned. r.chosen is an index into candidates as stored, so sorting the rows would
    // need the mark to move along.
    add("%c%c%-38s %8d %14.4f %14.4f %14.4f  %s\n", static_cast<int>(i) == r.chosen ? '*' : ' ',
        c.identified ? ' ' : '!', as.name().c_str(), c.n_params, c.loglik, r.criterion == "aic" ? c.aic : c.aicc, c.bic,
        dederir::fit::status_name(c.status));
  }
  if (r.k > 1) {
    add("\nVARMA orders screened by the Hannan-Rissanen criterion (+ fitted exactly)\n");
    for (const tk::ScreenedOrder& o : r.screening)
      add("%c VARMA(%d,%d) %14.4f\n", o.fitted ? '+' : ' ', o.p, o.q, o.criterion);
  }
  // Appended directly and not through add, so a long warning is not cut at the buffer's size.
  for (const std::string& w : r.warnings) s += "warning: " + w + "\n";
  return s;
}

namespace {

// Filled by the parser through the references register_auto hands out, then read by run_auto. A
// horizon of 0 means no forecast, and level is then neither checked nor used.
struct AutoCommandOptions {
  std::string data_path, column, model_out, time_column;
  AutoCliOptions choice;
  int horizon = 0;
  double level = 0.95;
  ReportOptions report;
};

// The one series of the data file: its only column, or the one named.
std::vector<double> one_series(const CsvTable& table, const AutoCommandOptions& opt, std::string& name) {
  // Without --column the first series is taken, so the caller must have made sure that there is no
  // second; run_auto does so through its several flag.
  int col = 0;
  if (!opt.column.empty()) {
    col = -1;
    // The loop runs to the end, so of two columns with the same header the last is used. The index
    // found in the header is also the row of table.series.
    for (std::size_t i = 0; i < table.header.size(); ++i)
      if (table.header[i] == opt.column) col = static_cast<int>(i);
    if (col < 0) throw input_error(opt.data_path, "has no column named '" + opt.column + "' (--column)");
  }
  name = series_names(table.header, table.ncols)[col];
  std::vector<double> x(table.nrows);
  for (int t = 0; t < table.nrows; ++t) x[t] = table.series(col, t);
  return x;
}

// Goes from options to data, choice, forecast, model file and report. The option values are
// checked before the file is read, and the report comes last, so an error on the way leaves no
// report that looks complete.
void run_auto(const AutoCommandOptions& opt) {
  const tk::AutoOptions options = to_options(opt.choice);
  if (opt.horizon < 0) throw InputError("--horizon must not be negative");
  if (opt.horizon > 0 && !(opt.level > 0.0 && opt.level < 1.0)) throw InputError("--level must lie in (0, 1)");
  // With three series and no --column the choice is multivariate; with --column, or with one
  // series, it is univariate.
  const CsvTable table = read_csv(opt.data_path, opt.time_column);
  // One series (the only column or --column) by auto_arima, several by auto_varma.
  const bool several = opt.column.empty() && table.ncols > 1;
  std::string name;
  std::vector<std::string> names;
  dederir::Matrix data;
  if (several) {
    names = series_names(table.header, table.ncols);
    data = table.series;
    name = "";
    for (const std::string& s : names) name += (name.empty() ? "" : ", ") + s;
  } else {
    const std::vector<double> x = one_series(table, opt, name);
    names = {name};
    // A single row, time running along the columns as in table.series. With one row the elements
    // lie in time order whatever the storage order, which the copy below and the vector built for
    // auto_arima depend on.
    data = dederir::Matrix(1, static_cast<int>(x.size()));
    std::copy(x.begin(), x.end(), data.data());
  }
  tk::AutoResult r;
  tk::Forecast f;
  try {
    if (several) {
      // A copy, because options is const and only the multivariate call needs the names.
      tk::AutoOptions o = options;
      o.fit.names = names;
      r = tk::auto_varma(data, o);
    } else {
      r = tk::auto_arima(std::vector<double>(data.data(), data.data() + data.cols()), options);
    }
    // The forecast is given the data as read, not differenced. With horizon 0 f stays empty, and
    // the reports below test the horizon before reading it.
    if (opt.horizon > 0) f = tk::auto_forecast(r, data, opt.horizon, opt.level);
  } catch (const dederir::InvalidInput& e) {
    // The library does not know the file, so its message is rethrown with the data path in front.
    // Exceptions of other types pass through unchanged.
    throw input_error(opt.data_path, e.what());
  }
  if (!opt.model_out.empty()) {
    // Known only once the choice is made, hence not among the checks at the top. Differencing does
    // not count: a chosen (0,1,0) has p + q + P + Q = 0 and is refused as well.
    if (r.p + r.q + r.P + r.Q == 0)
      throw InputError("--model-out: the chosen model is white noise, which has no ARMA part for a model file");
    const FitRecord record = fit_record(r.fit);
    // Written before the report, so a failed write throws first and the closing "model written to"
    // line appears only after a successful one.
    write_file_atomically(opt.model_out, model_to_json(r.model(), names, &record, r.differencing()).dump(1) + "\n");
  }
  if (opt.report.json) {
    // "series" is an array of names for several series and a plain string for one. Both branches
    // are wrapped in ojson because the conditional needs a common type.
    ojson out = {{"series", several ? ojson(names) : ojson(name)}};
    // Held in a variable on purpose: calling items() on the temporary inside the loop header would
    // leave the loop walking over a destroyed object.
    const ojson report = auto_json(r);
    for (const auto& [key, value] : report.items()) out[key] = value;
    if (opt.horizon > 0)
      out["forecast"] = {{"horizon", f.horizon}, {"level", f.level}, {"mean", columns_json(f.mean)},
                         {"se", columns_json(f.se)}, {"lower", columns_json(f.lower)},
                         {"upper", columns_json(f.upper)}};
    return emit(opt.report, out.dump() + "\n");
  }
  std::string text = "automatic choice for " + name + " of " + opt.data_path + ": " + std::to_string(data.cols()) +
                     " observations\n" + auto_text(r);
  if (opt.horizon > 0) {
    char line[256];
    // The level is printed as a percentage, 0.95 as "95% intervals". The column widths match those
    // of the rows below.
    std::snprintf(line, sizeof line, "\nforecasts, %g%% intervals\n%6s %14s %14s %14s %14s\n", 100.0 * f.level, "step",
                  "mean", "se", "lower", "upper");
    text += line;
    for (int i = 0; i < f.mean.rows(); ++i) {
      // Several series get a name line above each block; for one, the name already stands in the
      // first line of the report.
      if (f.mean.rows() > 1) text += names[i] + "\n";
      for (int h = 0; h < f.horizon; ++h) {
        std::snprintf(line, sizeof line, "%6d %14.6g %14.6g %14.6g %14.6g\n", h + 1, f.mean(i, h), f.se(i, h),
                      f.lower(i, h), f.upper(i, h));
        text += line;
      }
    }
  }
  if (!opt.model_out.empty()) text += "\nmodel written to " + opt.model_out + "\n";
  emit(opt.report, text);
}

}  // namespace

void register_auto(CLI::App& app) {
  // Shared because the parse happens after this function returns, while CLI11 still holds
  // references to the fields. The callback's copy of the pointer keeps them alive as long as the
  // subcommand.
  auto opt = std::make_shared<AutoCommandOptions>();
  CLI::App* sub = app.add_subcommand(
      "auto", "Choose the differencing and the ARIMA orders of one series (KPSS, seasonal strength, stepwise AICc) "
              "or the VARMA orders of several automatically, optionally with forecasts");
  add_data_option(sub, opt->data_path);
  add_time_column_option(sub, opt->time_column);
  sub->add_option("--column", opt->column, "The series to use when the file holds several (its header name); "
                                           "without it several series get a multivariate choice")
      ->type_name("NAME");
  add_auto_options(sub, opt->choice);
  sub->add_option("--model-out", opt->model_out,
                  "Write the chosen model as a model file (with its differencing) that `dederir check` and "
                  "`dederir forecast` read")
      ->type_name("MODEL.json");
  sub->add_option("--horizon", opt->horizon, "Forecast this many steps in the series' units (0: none)")
      ->type_name("H");
  sub->add_option("--level", opt->level, "Coverage of the forecast intervals (default 0.95)")->type_name("LEVEL");
  add_report_options(sub, opt->report);
  sub->footer(
      "\nMETHOD\n"
      "  D by the seasonal strength of an STL decomposition (above 0.64: difference at\n"
      "  lag s), then d by KPSS tests of level stationarity at --test-level; then the\n"
      "  stepwise search of Hyndman and Khandakar (2008) over p, q, P, Q and the constant\n"
      "  (a mean when d + D = 0, a drift when d + D = 1), every candidate an exact\n"
      "  maximum-likelihood fit of the differenced series; the lowest criterion wins,\n"
      "  a fit that did not converge (boundary, stalled) only when no fit did.\n"
      "  AICc = -2 loglik + 2 m + 2 m (m + 1) / (N - m - 1), m parameters (the\n"
      "  variance included), N observations after differencing; loglik in the\n"
      "  library's convention (ln 2 pi = 1.8378771).\n"
      "  Several series (a file of several columns without --column): d by KPSS on\n"
      "  each series, the smallest for all; VAR(1..max-p) fitted exactly; the VARMA\n"
      "  grid screened by the Hannan-Rissanen residual covariance and the best few\n"
      "  fitted exactly; no seasonal terms.\n"
      "  --json: {\"series\", then the fields of the choice: \"k\", \"model\", \"n_used\",\n"
      "  \"p\", \"d\", \"q\", \"seasonal\": {\"P\", \"D\", \"Q\", \"period\"}, \"constant\",\n"
      "  \"criterion\", \"loglik\", \"aic\", \"aicc\", \"bic\", \"n\", \"d_test\", \"D_test\",\n"
      "  \"series_d_tests\", \"stepwise\", \"stop_reason\", \"var_p\", \"chosen\",\n"
      "  \"candidates\", \"screening\", \"warnings\", \"fit\" (as dederir fit --json, of the\n"
      "  differenced series)[, \"forecast\"]}\n"
      "  --model-out: the model file of check and forecast, with \"differencing\".\n"
      "EXIT STATUS\n"
      "  0 success, 2 bad input\n"
      "EXAMPLE\n"
      "  dederir auto --data passengers.csv --period 12 --horizon 12 --model-out m.json\n"
      "  dederir check --data passengers.csv --model m.json\n");
  // Called by CLI11 once the subcommand's options are parsed, so run_auto sees the final values;
  // what it throws leaves through the parse call.
  sub->callback([opt]() { run_auto(*opt); });
}

}  // namespace dederir_cli
