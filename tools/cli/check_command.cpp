// check_command.cpp: `dederir check`, whiteness diagnostics of the exact
// residuals.
#include <cstdio>
#include <memory>
#include <string>

#include "commands.hpp"
#include "number_option.hpp"
#include "dederir/toolkit.hpp"
#include "dederir/validate.hpp"
#include "input_error.hpp"
#include "model_json.hpp"
#include "toolkit_io.hpp"

namespace dederir_cli {

namespace {

// Implements the `check` subcommand: it tests whether the residuals of a model on a data file
// still hold correlation. register_check declares the options, which the parser writes into one
// CheckOptions, and installs run_check as the callback. run_check validates what the parser could
// not, reads the data, the model and any regressors, and leaves the statistics to the toolkit's
// check. The result goes to emit as a single string, either table_text's report or one JSON
// object. Bad input leaves as an InputError that names the option or the file at fault.
struct CheckOptions {
  std::string data_path, model_path, time_column;
  std::string exog_path;  // regressors of the data (a model file with "beta")
  int lags = 0;
  bool lags_given = false;  // else the default
  double level = 0.95;
  ReportOptions report;
};

// Formats the text report from results already computed. names must hold one entry per series in
// the model's order, because its index also selects the Ljung-Box entries and the rows and columns
// of the cross-correlation matrices.
std::string table_text(const CheckOptions& opt, const DataAndModel& dm, const std::vector<std::string>& names,
                       const dederir::toolkit::Diagnostics& d) {
  const auto& q = d.portmanteau;
  const auto& lb = d.ljung_box;
  std::string s;
  // Holds one formatted row at a time; the data path and the warnings, which can be of any length,
  // are appended to s directly instead.
  char line[256];
  // Differencing uses up diff.order() observations, so 120 rows with an order of 13 are reported
  // as 107 residuals.
  s += "residual checks of " + opt.data_path + ", VARMA(" + std::to_string(dm.model.p()) + ", " +
       std::to_string(dm.model.q()) + ")" + model_class_text(dm) + ", exact residuals of " +
       std::to_string(dm.table.nrows - dm.diff.order()) + " observations, lags 1.." + std::to_string(d.lags) + "\n\n";
  std::snprintf(line, sizeof line, "%-26s %14s %6s %10s\n", "portmanteau", "statistic", "dof", "p-value");
  s += line;
  std::snprintf(line, sizeof line, "%-26s %14.6g %6d %10.4g\n", "Hosking", q.hosking, q.dof, q.hosking_p);
  s += line;
  std::snprintf(line, sizeof line, "%-26s %14.6g %6d %10.4g\n\n", "Li-McLeod", q.li_mcleod, q.dof, q.li_mcleod_p);
  s += line;
  std::snprintf(line, sizeof line, "%-26s %14s %6s %10s\n", "Ljung-Box, each series", "statistic", "dof", "p-value");
  s += line;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::snprintf(line, sizeof line, "%-26s %14.6g %6d %10.4g\n", names[i].c_str(), lb.statistic[i], lb.dof,
                  lb.p_value[i]);
    s += line;
  }
  for (const std::string& w : d.warnings) s += "warning: " + w + "\n";
  // Cross-correlations outside the band, lag 1 on.
  const auto& cc = d.cross_correlations;
  std::snprintf(line, sizeof line, "\ncross-correlations outside +/- %.4g (%g%% band), corr(series_t, series'_{t-lag}):\n",
                cc.band, 100.0 * opt.level);
  s += line;
  int outside = 0;
  // Lag 0 is left out because a series' correlation with itself there is 1 and would exceed the
  // band. Both (i, j) and (j, i) are visited, since at a positive lag they differ: the second
  // series is the one taken l steps earlier.
  for (int l = 1; l <= d.lags; ++l)
    for (std::size_t i = 0; i < names.size(); ++i)
      for (std::size_t j = 0; j < names.size(); ++j)
        if (std::abs(cc.r[l](i, j)) > cc.band) {
          std::snprintf(line, sizeof line, "  lag %2d  %s, %s: %.4f\n", l, names[i].c_str(), names[j].c_str(),
                        cc.r[l](i, j));
          s += line;
          ++outside;
        }
  if (outside == 0) s += "  none\n";
  return s;
}

// Throws for bad input before anything is printed, so a failed run leaves no partial report.
void run_check(const CheckOptions& opt) {
  // Written as a negated range test so that NaN, for which every comparison is false, is rejected
  // too.
  if (!(opt.level > 0.0 && opt.level < 1.0)) throw InputError("--level must lie strictly between 0 and 1");
  const DataAndModel dm = read_data_and_model(opt.data_path, opt.model_path, opt.time_column, true);
  // The regressors of a regression with VARMA errors (the file's "beta"):
  // a CSV file as --data, one row per observation.
  const int r = dm.regression.beta.cols();
  // Regressors must be given exactly when the model has coefficients for them; a superfluous
  // --exog is an error instead of being silently ignored.
  if (r == 0 && !opt.exog_path.empty())
    throw InputError("--exog: the model in " + opt.model_path + " has no regressors (\"beta\")");
  if (r > 0 && opt.exog_path.empty())
    throw InputError("the model in " + opt.model_path + " has " + std::to_string(r) +
                     " regressors: give their values at the data's observations with --exog");
  const dederir::Matrix x = r > 0 ? read_regressors(opt.exog_path, "--exog") : dederir::Matrix();
  const int m = dm.diff.order(), used = dm.table.nrows - m;
  // The lags must be fewer than the observations left after differencing: 50 rows with an order of
  // 13 leave 37, so --lags 36 passes and 37 is refused. Without --lags the value is 0, and the
  // test then catches data that differencing uses up entirely.
  if (opt.lags >= used)
    throw input_error(opt.data_path, "has " + std::to_string(dm.table.nrows) + " observations" +
                                         (m > 0 ? ", " + std::to_string(used) + " after differencing" : "") +
                                         ": --lags must be smaller than that");
  // Declared outside the try block because both output forms below read it.
  dederir::toolkit::Diagnostics d;
  try {
    // The exact residuals of the differenced regression errors under the
    // file's model (without "differencing" and "beta", of the data), whose
    // innovations the statistics test.
    d = dederir::toolkit::check(dm.model, dm.table.series, dm.diff,
                                r > 0 ? dm.regression.beta : dederir::Matrix(dm.model.k(), 0), x,
                                opt.lags_given ? opt.lags : 0, opt.level, dm.record.free_coefficients);
  } catch (const dederir::InvalidInput& e) {
    // The message and subject of the library's error decide which file is blamed. rfind with
    // position 0 matches only at the start, so it tests for the prefix "exog". Other exception
    // types pass through to the caller.
    const std::string what = e.what();
    if (what.rfind("exog", 0) == 0) throw input_error(opt.exog_path, "--exog: " + what);
    throw input_error(e.subject() == dederir::InvalidInput::data ? opt.data_path : opt.model_path, what);
  }
  const std::vector<std::string> names = series_names(dm.table.header, dm.model.k(), dm.model_series);
  if (!opt.report.json) return emit(opt.report, table_text(opt, dm, names, d));
  ojson cc = ojson::array();
  // Lag 0 is included here, unlike in the text report, so a matrix's position in the array is its
  // lag.
  for (const dederir::Matrix& r : d.cross_correlations.r) cc.push_back(rows_json(r));
  ojson lb_stat = ojson::array(), lb_p = ojson::array();
  for (std::size_t i = 0; i < names.size(); ++i) {
    lb_stat.push_back(json_number(d.ljung_box.statistic[i]));
    lb_p.push_back(json_number(d.ljung_box.p_value[i]));
  }
  const auto& q = d.portmanteau;
  // An ordered object, so the keys are written in the order listed here.
  const ojson out = {
      {"series", names},
      {"lags", d.lags},
      {"dof", q.dof},
      {"hosking", {{"statistic", json_number(q.hosking)}, {"p_value", json_number(q.hosking_p)}}},
      {"li_mcleod", {{"statistic", json_number(q.li_mcleod)}, {"p_value", json_number(q.li_mcleod_p)}}},
      {"ljung_box", {{"dof", d.ljung_box.dof}, {"statistic", lb_stat}, {"p_value", lb_p}}},
      {"cross_correlations", cc},
      {"band", d.cross_correlations.band},
      {"level", opt.level},
      {"warnings", d.warnings}};
  emit(opt.report, out.dump() + "\n");
}

}  // namespace

// The options live in a shared_ptr because parsing happens after this function returns: CLI11
// keeps references to the fields, and the lambdas' copies of the pointer keep them alive.
void register_check(CLI::App& app) {
  auto opt = std::make_shared<CheckOptions>();
  CLI::App* sub = app.add_subcommand("check", "Whiteness checks of the exact residuals of a model");
  add_data_option(sub, opt->data_path);
  add_time_column_option(sub, opt->time_column);
  add_model_option(sub, opt->model_path);
  sub->add_option("--exog", opt->exog_path,
                  "Regressors of the data (a model fitted with --exog): a CSV file, one row per observation")
      ->type_name("X.csv");
  sub->add_option("--lags", opt->lags, "Largest lag m (default 10, at least p + q + 1, below n)")
      ->type_name("M")
      ->transform(count_option("--lags", dederir::limits::lags))
      ->each([opt](const std::string&) { opt->lags_given = true; });
  // Only the conversion to a number happens at parsing; run_check enforces the open interval from
  // 0 to 1.
  sub->add_option("--level", opt->level, "Coverage of the cross-correlation band (default 0.95)")->type_name("LEVEL");
  add_report_options(sub, opt->report);
  sub->footer(std::string("\n") + model_format_help +
              "MODEL CLASS\n"
              "  A model file with \"differencing\" and \"beta\" (dederir fit --d, --seasonal,\n"
              "  --exog) is checked on the exact residuals of the differenced regression\n"
              "  errors, Delta(B) (y_t - Beta x_t), under its long-lag model: the statistics\n"
              "  are over the n - d - D s residuals after the observations differencing uses\n"
              "  up; --exog gives the regressors at the data's observations.\n"
              "OUTPUT\n"
              "  Hosking's multivariate portmanteau statistic and Li-McLeod's variant for lags\n"
              "  1..m with k^2 (m - p - q) degrees of freedom (k^2 m less the free\n"
              "  coefficients of a fit's file), the Ljung-Box statistic of each\n"
              "  series (m - p - q degrees of freedom), and the residual cross-correlations\n"
              "  R_l(i, j) = corr(e_{i,t}, e_{j,t-l}), l = 0..m, with the band z / sqrt(n).\n"
              "  --json: {\"series\", \"lags\", \"dof\", \"hosking\": {\"statistic\", \"p_value\"},\n"
              "  \"li_mcleod\": {...}, \"ljung_box\": {\"dof\", \"statistic\", \"p_value\"},\n"
              "  \"cross_correlations\": m + 1 matrices (lists of rows), \"band\", \"level\",\n"
              "  \"warnings\": why p-values are missing, in words}.\n"
              "EXIT STATUS\n"
              "  0 success, 1 a fault of the computation, 2 bad input\n");
  sub->callback([opt]() { run_check(*opt); });
}

}  // namespace dederir_cli
