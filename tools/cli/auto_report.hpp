// auto_report.hpp: what `dederir auto`, `fit-many --auto` and
// `forecast-many` share: the options of the automatic choice and its result
// as JSON and text (defined in auto_command.cpp).
#ifndef DEDERIR_TOOLS_AUTO_REPORT_HPP
#define DEDERIR_TOOLS_AUTO_REPORT_HPP

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <string>

#include "dederir/auto.hpp"

namespace dederir_cli {

using ojson = nlohmann::ordered_json;

// The options of the choice as the user gives them; to_options checks them
// (InputError naming the option) and fills dederir::toolkit::AutoOptions.
struct AutoCliOptions {
  int period = 1;
  std::string criterion = "aicc";
  int d = -1, D = -1;
  int max_p = 5, max_q = 5, max_P = 2, max_Q = 2, max_d = 2, max_D = 1;
  bool grid = false;
  int max_order = 5;
  double max_seconds = 0.0;
  double test_level = 0.05;
};
// beside_fit: the fit's options of the schema are declared beside these
// (fit-many), so --max-seconds and --d are theirs: one option each, which
// with --auto limits each series' search and fixes the differences (not
// given: chosen by KPSS).
void add_auto_options(CLI::App* sub, AutoCliOptions& opt, bool beside_fit = false);
dederir::toolkit::AutoOptions to_options(const AutoCliOptions& opt);

// auto_json: the chosen orders, the tests that chose d and D, the criteria,
// the fit (fit_json) and every candidate; no wall time, so that two runs
// give the same text.
ojson auto_json(const dederir::toolkit::AutoResult& r);

// auto_text: the same for people: the tests, the chosen model and its
// estimates, the table of candidates.
std::string auto_text(const dederir::toolkit::AutoResult& r);

}  // namespace dederir_cli

#endif
