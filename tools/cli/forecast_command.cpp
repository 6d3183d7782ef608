// forecast_command.cpp: `dederir forecast`, h-step forecasts with standard
// errors and intervals.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>

#include "commands.hpp"
#include "csv_table.hpp"
#include "number_option.hpp"
#include "dederir/toolkit.hpp"
#include "dederir/validate.hpp"
#include "input_error.hpp"
#include "model_json.hpp"
#include "time_stamps.hpp"
#include "toolkit_io.hpp"

namespace dederir_cli {

namespace {

// Forecasts the series of a data file from a model file and reports them as a text table or as
// JSON. register_forecast binds the command line to one shared ForecastOptions, and its callback
// passes that to run_forecast after parsing. run_forecast reads data and model first, because the
// model's beta decides whether regressor files are required or refused. It then calls the toolkit
// and hands the result to table_text or to a JsonObject. Bad input is rethrown with the file it
// concerns.
struct ForecastOptions {
  std::string data_path, model_path, time_column;
  std::string exog_path, exog_future_path;  // regressors of the data and at the steps ahead
  int horizon = 0;
  double level = 0.95;
  ReportOptions report;
};

// A time stamp in a column of its own, 12 wide at least.
std::string pad(const std::string& s) {
  std::string out = s;
  // The extra one leaves a blank after long stamps too: 10 characters are padded to 12, but 12
  // characters to 13.
  out.resize(std::max<std::size_t>(12, s.size() + 1), ' ');
  return out;
}

// Rows run over the steps and, within a step, over the series, so horizon 8 with 3 series gives 24
// rows. In the matrices of f the row is the series and the column the step. times is either empty
// or has a stamp for each step.
std::string table_text(const ForecastOptions& opt, const DataAndModel& dm, const std::vector<std::string>& names,
                       const std::vector<std::string>& times, const dederir::toolkit::Forecast& f) {
  std::string s;
  char line[256];
  // The VARMA (its seasonal factors multiplied out) and what it is of.
  const std::string of = model_class_text(dm);
  std::snprintf(line, sizeof line, "forecast of %s from %d observations, VARMA(%d, %d)%s, %g%% intervals\n\n",
                opt.data_path.c_str(), dm.table.nrows, dm.model.p(), dm.model.q(), of.c_str(), 100.0 * f.level);
  s += line;
  const bool stamped = !times.empty();
  // This header and the row format below use the same field widths and the same pad, so a change
  // to one must be made to the other.
  std::snprintf(line, sizeof line, "%-5s %s%-14s %14s %14s %14s %14s\n", "step",
                stamped ? pad(dm.table.time_name).c_str() : "", "series", "mean", "se", "lower", "upper");
  s += line;
  for (int h = 0; h < f.horizon; ++h)
    for (int r = 0; r < dm.model.k(); ++r) {
      std::snprintf(line, sizeof line, "%-5d %s%-14s %14.6g %14.6g %14.6g %14.6g\n", h + 1,
                    stamped ? pad(times[h]).c_str() : "", names[r].c_str(), f.mean(r, h), f.se(r, h), f.lower(r, h),
                    f.upper(r, h));
      s += line;
    }
  return s;
}

void run_forecast(const ForecastOptions& opt) {
  // Written as a negation so that NaN, which fails both comparisons, is refused too.
  if (!(opt.level > 0.0 && opt.level < 1.0)) throw InputError("--level must lie strictly between 0 and 1");
  const DataAndModel dm = read_data_and_model(opt.data_path, opt.model_path, opt.time_column, true);
  // The regressors of a regression with VARMA errors (the file's "beta"):
  // CSV files as --data, one row per observation (per step ahead).
  const int r = dm.regression.beta.cols();
  // beta has one column per regressor. With r = 0 even one of the two files is refused; with r > 0
  // both are needed, so past these checks the paths are either both set or both empty.
  if (r == 0 && !(opt.exog_path.empty() && opt.exog_future_path.empty()))
    throw InputError("--exog and --exog-future: the model in " + opt.model_path + " has no regressors (\"beta\")");
  if (r > 0 && (opt.exog_path.empty() || opt.exog_future_path.empty()))
    throw InputError("the model in " + opt.model_path + " has " + std::to_string(r) +
                     " regressors: give their values with --exog (the data's) and --exog-future (the steps ahead)");
  dederir::Matrix x, x_future;
  // The tuples hold pointers, so the loop fills x and x_future themselves; without paths both stay
  // default constructed.
  for (const auto& [path, flag, table] : {std::make_tuple(&opt.exog_path, "--exog", &x),
                                          std::make_tuple(&opt.exog_future_path, "--exog-future", &x_future)}) {
    if (!path->empty()) *table = read_regressors(*path, flag);
  }
  dederir::toolkit::Forecast f;
  try {
    // A model of the differenced series (the file's "differencing") or of
    // regression errors forecasts the series themselves: the differenced
    // forecasts integrated back, Beta x added.
    f = dm.diff.order() > 0 || r > 0
            ? dederir::toolkit::forecast(dm.model, dm.table.series, opt.horizon, opt.level, dm.diff,
                                         r > 0 ? dm.regression.beta : dederir::Matrix(dm.model.k(), 0), x, x_future)
            : dederir::toolkit::forecast(dm.model, dm.table.series, opt.horizon, opt.level);
  } catch (const dederir::InvalidInput& e) {
    // The start of the message picks the file to blame. exog_future must be tested before exog,
    // since a message starting with the longer word also starts with the shorter one and would be
    // pinned on the wrong file.
    const std::string what = e.what();
    // The regressors' shapes, in the words of every interface (exog, exog_future).
    if (what.rfind("exog_future", 0) == 0) throw input_error(opt.exog_future_path, what);
    if (what.rfind("exog", 0) == 0) throw input_error(opt.exog_path, what);
    // Anything not marked as a fault of the data is reported against the model file.
    throw input_error(e.subject() == dederir::InvalidInput::data ? opt.data_path : opt.model_path, what);
  }
  const std::vector<std::string> names = series_names(dm.table.header, dm.model.k(), dm.model_series);
  // The stamps of the steps, continuing the data's time column.
  const std::vector<std::string> times =
      dm.table.times.empty() ? std::vector<std::string>() : following_stamps(dm.table.times, f.horizon);
  if (!opt.report.json) return emit(opt.report, table_text(opt, dm, names, times, f));
  JsonObject out;
  out.field("series", names).field("horizon", f.horizon).field("level", f.level);
  // Each matrix becomes one list per column, that is per step: 2 series over 8 steps give 8 lists
  // of 2 numbers.
  for (const auto& part : {std::make_pair("mean", &f.mean), std::make_pair("se", &f.se),
                           std::make_pair("lower", &f.lower), std::make_pair("upper", &f.upper)}) {
    const dederir::Matrix& m = *part.second;
    out.list(part.first, static_cast<std::size_t>(m.cols()),
             [&](std::size_t h) { return column_json(m, static_cast<int>(h)); });
  }
  if (!times.empty()) out.field("time", times);
  emit(opt.report, out.text());
}

}  // namespace

// The callback keeps a copy of the shared pointer, so the options outlive this function: CLI11
// writes into their fields while parsing, and the callback reads them after that.
void register_forecast(CLI::App& app) {
  auto opt = std::make_shared<ForecastOptions>();
  CLI::App* sub = app.add_subcommand(
      "forecast", "Forecasts given all observations, with standard errors and intervals");
  add_data_option(sub, opt->data_path);
  add_time_column_option(sub, opt->time_column);
  add_model_option(sub, opt->model_path);
  sub->add_option("--horizon", opt->horizon, "Number of steps ahead")
      ->required()
      ->type_name("H")
      ->transform(count_option("--horizon", dederir::limits::horizon));
  // The range of the level is not checked here but at the start of run_forecast.
  sub->add_option("--level", opt->level, "Coverage of the intervals (default 0.95)")->type_name("LEVEL");
  sub->add_option("--exog", opt->exog_path,
                  "Regressors of the data (a model fitted with --exog): a CSV file, one row per observation")
      ->type_name("X.csv");
  sub->add_option("--exog-future", opt->exog_future_path,
                  "The regressors at the steps ahead: a CSV file with at least H rows")
      ->type_name("F.csv");
  add_report_options(sub, opt->report);
  sub->footer(std::string("\n") + model_format_help +
              "OUTPUT\n"
              "  The forecasts are the exact conditional means given all n observations (the\n"
              "  exact residuals stand for the innovations up to time n), the standard errors\n"
              "  come from the moving-average weights Psi_j: MSE_h = sum_{j<h} Psi_j scale Sigma Psi_j'.\n"
              "  --json: {\"series\", \"horizon\", \"level\", \"mean\", \"se\", \"lower\", \"upper\"}, each of\n"
              "  the last four H lists of k numbers (list h = step h), and with a time column\n"
              "  \"time\", the H stamps that follow the data's last.\n"
              "EXIT STATUS\n"
              "  0 success, 1 a fault of the computation, 2 bad input\n"
              "EXAMPLE\n"
              "  dederir forecast --data examples/macro_growth.csv --model examples/macro_varma11.json --horizon 8\n");
  sub->callback([opt]() { run_forecast(*opt); });
}

}  // namespace dederir_cli
