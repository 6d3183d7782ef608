// auto_command.cpp: `dederir auto`, the automatic choice of the differencing
// and the orders of one series (dederir/auto.hpp), with forecasts on request;
// and the report of a choice that fit-many --auto and forecast-many share.
#include <cstdio>
#include <memory>
#include <string>

#include "auto_report.hpp"
#include "commands.hpp"
#include "csv_table.hpp"
#include "fit_report.hpp"
#include "input_error.hpp"
#include "toolkit_io.hpp"
#include "dederir/validate.hpp"

namespace dederir_cli {

namespace tk = dederir::toolkit;

void add_auto_options(CLI::App* sub, AutoCliOptions& opt, bool with_time_limit) {
  sub->add_option("--period", opt.period, "Seasonal period s (1: none; 4 quarterly, 12 monthly)")->type_name("S");
  sub->add_option("--criterion", opt.criterion, "Criterion of the choice: aicc (default), bic or aic")
      ->type_name("aicc|bic|aic");
  sub->add_option("--d", opt.d, "Differences (default: chosen by KPSS)")->type_name("D");
  sub->add_option("--D", opt.D, "Seasonal differences (default: chosen by the seasonal strength)")->type_name("D");
  sub->add_option("--max-p", opt.max_p, "Largest autoregressive order (default 5)")->type_name("P");
  sub->add_option("--max-q", opt.max_q, "Largest moving-average order (default 5)")->type_name("Q");
  sub->add_option("--max-P", opt.max_P, "Largest seasonal autoregressive order (default 2)")->type_name("P");
  sub->add_option("--max-Q", opt.max_Q, "Largest seasonal moving-average order (default 2)")->type_name("Q");
  sub->add_option("--max-d", opt.max_d, "Largest d the tests may choose (default 2)")->type_name("D");
  sub->add_option("--max-D", opt.max_D, "Largest D the tests may choose (default 1)")->type_name("D");
  sub->add_flag("--grid", opt.grid, "Fit every order of the grid instead of the stepwise search");
  sub->add_option("--max-order", opt.max_order, "Largest p + q in the grid (default 5)")->type_name("N");
  if (with_time_limit)
    sub->add_option("--max-seconds", opt.max_seconds, "Time limit of the search of one series (0: none)")
        ->type_name("SECONDS");
  sub->add_option("--test-level", opt.test_level, "Level of the KPSS tests (default 0.05)")->type_name("LEVEL");
}

tk::AutoOptions to_options(const AutoCliOptions& opt) {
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
  count(opt.d, -1, "--d");
  count(opt.D, -1, "--D");
  if (opt.criterion != "aicc" && opt.criterion != "bic" && opt.criterion != "aic")
    throw InputError("--criterion must be aicc, bic or aic, got '" + opt.criterion + "'");
  dederir::require_seconds(opt.max_seconds, "--max-seconds");
  if (!(opt.test_level > 0.0 && opt.test_level < 1.0)) throw InputError("--test-level must lie in (0, 1)");
  if (opt.D > 0 && opt.period < 2) throw InputError("--D needs a --period of at least 2");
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
  o.stepwise = !opt.grid;
  o.max_order = opt.max_order;
  o.max_seconds = opt.max_seconds;
  o.test_level = opt.test_level;
  return o;
}

namespace {

ojson choice_json(const tk::DifferencingChoice& c) {
  ojson stats = ojson::array(), ps = ojson::array();
  for (double v : c.statistics) stats.push_back(number_or_null(v));
  for (double v : c.p_values) ps.push_back(number_or_null(v));
  return {{"order", c.order}, {"test", c.test}, {"statistics", stats}, {"p_values", ps}, {"reason", c.reason}};
}

}  // namespace

ojson auto_json(const tk::AutoResult& r) {
  ojson cands = ojson::array();
  for (const tk::AutoCandidate& c : r.candidates)
    cands.push_back({{"p", c.p},
                     {"q", c.q},
                     {"P", c.P},
                     {"Q", c.Q},
                     {"constant", c.constant},
                     {"n_params", c.n_params},
                     {"loglik", number_or_null(c.loglik)},
                     {"aic", number_or_null(c.aic)},
                     {"aicc", number_or_null(c.aicc)},
                     {"bic", number_or_null(c.bic)},
                     {"status", dederir::fit::status_name(c.status)},
                     {"identified", c.identified},
                     {"note", c.note}});
  ojson warnings = ojson::array();
  for (const std::string& w : r.warnings) warnings.push_back(w);
  return {{"model", r.name()},
          {"p", r.p},
          {"d", r.d},
          {"q", r.q},
          {"seasonal", {{"P", r.P}, {"D", r.D}, {"Q", r.Q}, {"period", r.period}}},
          {"constant", r.constant},
          {"criterion", r.criterion},
          {"loglik", number_or_null(r.loglik)},
          {"aic", number_or_null(r.aic)},
          {"aicc", number_or_null(r.aicc)},
          {"bic", number_or_null(r.bic)},
          {"n", r.n},
          {"n_used", r.n - r.d - r.D * r.period},
          {"d_test", choice_json(r.d_choice)},
          {"D_test", choice_json(r.D_choice)},
          {"search", r.stepwise ? "stepwise" : "grid"},
          {"stop_reason", r.stop_reason},
          {"fit", fit_json(r.fit)},
          {"candidates", cands},
          {"warnings", warnings}};
}

std::string auto_text(const tk::AutoResult& r) {
  std::string s;
  char line[512];
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    s += line;
  };
  add("chosen    %s by %s (%s search, %zu candidates: %s)\n", r.name().c_str(), r.criterion.c_str(),
      r.stepwise ? "stepwise" : "grid", r.candidates.size(), r.stop_reason.c_str());
  add("d = %d    %s: %s\n", r.d, r.d_choice.test.c_str(), r.d_choice.reason.c_str());
  if (r.period > 1) add("D = %d    %s: %s\n", r.D, r.D_choice.test.c_str(), r.D_choice.reason.c_str());
  add("fit       loglik %.4f, AIC %.4f, AICc %.4f, BIC %.4f, %d observations after differencing, %s\n",
      r.loglik, r.aic, r.aicc, r.bic, r.n - r.d - r.D * r.period, r.fit.status_text.c_str());
  for (int i = 0; i < static_cast<int>(r.fit.ar.size()); ++i)
    add("  ar%-3d %12.6f  (se %.6f)\n", i + 1, r.fit.ar[i], r.fit.ar_se.empty() ? NAN : r.fit.ar_se[i]);
  // The library's sign: Theta(B) = 1 - theta_1 B - ...
  for (int j = 0; j < static_cast<int>(r.fit.ma.size()); ++j)
    add("  ma%-3d %12.6f  (se %.6f)   [Theta(B) = 1 - theta_1 B - ...]\n", j + 1, r.fit.ma[j],
        r.fit.ma_se.empty() ? NAN : r.fit.ma_se[j]);
  if (r.constant)
    add("  %-5s %12.6f  (se %.6f)\n", r.d + r.D == 0 ? "mean" : "drift", r.fit.mean[0],
        r.fit.mean_se.empty() ? NAN : r.fit.mean_se[0]);
  add("  sigma2 %11.6f\n", r.fit.cov.empty() ? NAN : r.fit.cov[0]);
  add("\ncandidates (in the order fitted; * the chosen, ! not identified)\n");
  add("  %-38s %8s %14s %14s %14s  %s\n", "model", "params", "loglik", "AICc", "BIC", "status");
  for (std::size_t i = 0; i < r.candidates.size(); ++i) {
    const tk::AutoCandidate& c = r.candidates[i];
    tk::AutoResult as = r;  // name() of the candidate's orders
    as.p = c.p;
    as.q = c.q;
    as.P = c.P;
    as.Q = c.Q;
    as.constant = c.constant;
    add("%c%c%-38s %8d %14.4f %14.4f %14.4f  %s\n", static_cast<int>(i) == r.chosen ? '*' : ' ',
        c.identified ? ' ' : '!', as.name().c_str(), c.n_params, c.loglik, c.aicc, c.bic,
        dederir::fit::status_name(c.status));
  }
  for (const std::string& w : r.warnings) s += "warning: " + w + "\n";
  return s;
}

namespace {

struct AutoCommandOptions {
  std::string data_path, column;
  AutoCliOptions choice;
  int horizon = 0;
  double level = 0.95;
  ReportOptions report;
};

// The one series of the data file: its only column, or the one named.
std::vector<double> one_series(const CsvTable& table, const AutoCommandOptions& opt, std::string& name) {
  int col = 0;
  if (!opt.column.empty()) {
    col = -1;
    for (std::size_t i = 0; i < table.header.size(); ++i)
      if (table.header[i] == opt.column) col = static_cast<int>(i);
    if (col < 0) throw input_error(opt.data_path, "has no column named '" + opt.column + "' (--column)");
  } else if (table.ncols != 1) {
    throw input_error(opt.data_path, "holds " + std::to_string(table.ncols) +
                                         " series: the automatic choice takes one; name it with --column");
  }
  name = series_names(table.header, table.ncols)[col];
  std::vector<double> x(table.nrows);
  for (int t = 0; t < table.nrows; ++t) x[t] = table.series(col, t);
  return x;
}

void run_auto(const AutoCommandOptions& opt) {
  const tk::AutoOptions options = to_options(opt.choice);
  if (opt.horizon < 0) throw InputError("--horizon must not be negative");
  if (opt.horizon > 0 && !(opt.level > 0.0 && opt.level < 1.0)) throw InputError("--level must lie in (0, 1)");
  const CsvTable table = read_csv(opt.data_path);
  std::string name;
  const std::vector<double> x = one_series(table, opt, name);
  tk::AutoResult r;
  tk::Forecast f;
  try {
    r = tk::auto_arima(x, options);
    if (opt.horizon > 0) f = tk::auto_forecast(r, x, opt.horizon, opt.level);
  } catch (const dederir::InvalidInput& e) {
    throw input_error(opt.data_path, e.what());
  }
  if (opt.report.json) {
    ojson out = {{"series", name}};
    const ojson report = auto_json(r);
    for (const auto& [key, value] : report.items()) out[key] = value;
    if (opt.horizon > 0)
      out["forecast"] = {{"horizon", f.horizon}, {"level", f.level}, {"mean", columns_json(f.mean)},
                         {"se", columns_json(f.se)}, {"lower", columns_json(f.lower)},
                         {"upper", columns_json(f.upper)}};
    return emit(opt.report, out.dump() + "\n");
  }
  std::string text = "automatic choice for " + name + " of " + opt.data_path + ": " + std::to_string(x.size()) +
                     " observations\n" + auto_text(r);
  if (opt.horizon > 0) {
    char line[256];
    std::snprintf(line, sizeof line, "\nforecasts, %g%% intervals\n%6s %14s %14s %14s %14s\n", 100.0 * f.level, "step",
                  "mean", "se", "lower", "upper");
    text += line;
    for (int h = 0; h < f.horizon; ++h) {
      std::snprintf(line, sizeof line, "%6d %14.6g %14.6g %14.6g %14.6g\n", h + 1, f.mean(0, h), f.se(0, h),
                    f.lower(0, h), f.upper(0, h));
      text += line;
    }
  }
  emit(opt.report, text);
}

}  // namespace

void register_auto(CLI::App& app) {
  auto opt = std::make_shared<AutoCommandOptions>();
  CLI::App* sub = app.add_subcommand(
      "auto", "Choose the differencing and the ARIMA orders of one series automatically (KPSS, seasonal strength, "
              "stepwise AICc), optionally with forecasts");
  add_data_option(sub, opt->data_path);
  sub->add_option("--column", opt->column, "The series to use when the file holds several (its header name)")
      ->type_name("NAME");
  add_auto_options(sub, opt->choice);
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
      "  --json: {\"series\", \"model\", \"p\", \"d\", \"q\", \"seasonal\": {\"P\", \"D\", \"Q\",\n"
      "  \"period\"}, \"constant\", \"criterion\", \"loglik\", \"aic\", \"aicc\", \"bic\", \"n\",\n"
      "  \"n_used\", \"d_test\", \"D_test\", \"search\", \"stop_reason\", \"fit\" (as dederir fit\n"
      "  --json, of the differenced series), \"candidates\", \"warnings\"[, \"forecast\"]}\n"
      "EXIT STATUS\n"
      "  0 success, 2 bad input\n"
      "EXAMPLE\n"
      "  dederir auto --data passengers.csv --period 12 --horizon 12\n");
  sub->callback([opt]() { run_auto(*opt); });
}

}  // namespace dederir_cli
