// select_command.cpp: `dederir select`, information criteria of the fits of
// every (p, q) of a grid.
#include <cstdio>
#include <memory>
#include <string>

#include "commands.hpp"
#include "number_option.hpp"
#include "dederir/toolkit.hpp"
#include "dederir/validate.hpp"
#include "input_error.hpp"
#include "toolkit_io.hpp"

namespace dederir_cli {

namespace {

// Fits a grid of VARMA(p, q) models to one data file and reports which orders the information
// criteria prefer. register_select binds the options to a shared SelectOptions, and its callback
// hands that to run_select once the command line is parsed. run_select reads the CSV, lets the
// library's select_orders do the fitting, and turns the one Selection it gets back into either the
// text of table_text or a JSON object. Both forms end in emit, which picks stdout or the output
// file. The best_* members of the Selection are indices into its candidates, negative when there
// is no best.
struct SelectOptions {
  std::string data_path, time_column;
  int max_p = -1, max_q = -1, threads = 0;
  double max_seconds = 0.0;
  bool no_mean = false;
  ReportOptions report;
};

// Builds the whole report as one string, so that emit can write it in one piece. The rows keep the
// order of s.candidates, which the best_* indices refer to.
std::string table_text(const SelectOptions& opt, const CsvTable& table, const dederir::toolkit::Selection& s) {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "order selection for %s: %d series, %d observations (* marks the best)\n\n",
                opt.data_path.c_str(), table.ncols, table.nrows);
  out += line;
  std::snprintf(line, sizeof line, "%3s %3s %8s %16s %16s %16s %16s  %s\n", "p", "q", "params", "loglik", "AIC", "BIC",
                "HQ", "status");
  out += line;
  for (std::size_t i = 0; i < s.candidates.size(); ++i) {
    const auto& c = s.candidates[i];
    // Pads the criterion to 14 characters and adds " *" or two blanks, so that a cell is 16 wide
    // either way and stays under its %16s heading. A best of -1 equals no i, so nothing is marked
    // then.
    auto cell = [&](double v, int best) {
      char b[32];
      std::snprintf(b, sizeof b, "%14.4f%s", v, static_cast<int>(i) == best ? " *" : "  ");
      return std::string(b);
    };
    std::snprintf(line, sizeof line, "%3d %3d %8d %16.4f %s %s %s  %s\n", c.p, c.q, c.fit.n_params, c.fit.loglik,
                  cell(c.aic, s.best_aic).c_str(), cell(c.bic, s.best_bic).c_str(), cell(c.hq, s.best_hq).c_str(),
                  dederir::fit::status_name(c.fit.status));
    out += line;
  }
  // An incomplete search still has its table above; this line only adds how far it got, the
  // candidates present against the size of the full grid.
  if (!s.complete) {
    std::snprintf(line, sizeof line,
                  "\nthe search was cut short by the time limit (--max-seconds %g): %d of %d candidates fitted\n",
                  opt.max_seconds, static_cast<int>(s.candidates.size()), s.grid_size);
    out += line;
  }
  return out;
}

// A negative index becomes JSON null and must be tested before candidates is indexed. Otherwise
// the braces make an object, because each inner pair starts with a string: {"p": 2, "q": 1}.
ojson best_json(const dederir::toolkit::Selection& s, int best) {
  if (best < 0) return nullptr;
  return {{"p", s.candidates[best].p}, {"q", s.candidates[best].q}};
}

void run_select(const SelectOptions& opt) {
  // The pair (0, 0) is not part of the grid, so two zero limits would leave nothing to fit. P = 2
  // and Q = 1 leave 3 * 2 - 1 = 5 pairs. The test comes before the data file is read.
  if (opt.max_p + opt.max_q < 1) throw InputError("--max-p and --max-q must not both be 0");
  const CsvTable table = read_csv(opt.data_path, opt.time_column);
  dederir::toolkit::Selection s;
  try {
    dederir::fit::Options fit_options;
    fit_options.mean = !opt.no_mean;
    fit_options.max_seconds = opt.max_seconds;
    s = dederir::toolkit::select_orders(table.series, opt.max_p, opt.max_q, fit_options, opt.threads);
  } catch (const dederir::InvalidInput& e) {
    // The library's message does not know the file, so the refusal is rethrown as an input error
    // that carries the data path.
    throw input_error(opt.data_path, e.what());
  }
  // The table path ends here; what follows builds the JSON form only.
  if (!opt.report.json) return emit(opt.report, table_text(opt, table, s));
  // ojson keeps the keys in the order they are written here, which is the order the help text
  // shows. The criteria go through json_number, so a value that was not computed (NaN) becomes
  // null.
  ojson rows = ojson::array();
  for (const auto& c : s.candidates)
    rows.push_back({{"p", c.p},
                    {"q", c.q},
                    {"n_params", c.fit.n_params},
                    {"loglik", json_number(c.fit.loglik)},
                    {"aic", json_number(c.aic)},
                    {"bic", json_number(c.bic)},
                    {"hq", json_number(c.hq)},
                    {"status", dederir::fit::status_name(c.fit.status)},
                    {"identified", c.identified}});
  const ojson out = {{"series", series_names(table.header, table.ncols)},
                     {"n", table.nrows},
                     {"status", s.status()},
                     {"grid_size", s.grid_size},
                     {"candidates", rows},
                     {"best", {{"aic", best_json(s, s.best_aic)}, {"bic", best_json(s, s.best_bic)},
                               {"hq", best_json(s, s.best_hq)}}}};
  emit(opt.report, out.dump() + "\n");
}

}  // namespace

void register_select(CLI::App& app) {
  // CLI11 keeps references to these fields and fills them during parsing, after this function has
  // returned. The callback's copy of the shared pointer keeps the struct alive until then; a local
  // struct would leave the references dangling.
  auto opt = std::make_shared<SelectOptions>();
  CLI::App* sub = app.add_subcommand("select", "Fit every VARMA(p, q) of a grid and compare AIC, BIC and HQ");
  add_data_option(sub, opt->data_path);
  add_time_column_option(sub, opt->time_column);
  // Being required, both order limits are replaced before the callback runs, so the -1 defaults do
  // not reach run_select.
  sub->add_option("--max-p", opt->max_p, "Largest autoregressive order")
      ->required()
      ->type_name("P")
      ->transform(count_option("--max-p", dederir::limits::order));
  sub->add_option("--max-q", opt->max_q, "Largest moving-average order")
      ->required()
      ->type_name("Q")
      ->transform(count_option("--max-q", dederir::limits::order));
  sub->add_option("--threads", opt->threads, "Fits run at once (default 0: one per hardware thread)")
      ->type_name("N")
      ->transform(count_option("--threads", dederir::limits::threads));
  // This uses check, not transform: the value stays a double, so its text needs no rewriting
  // before CLI11 converts it, unlike the counts above.
  sub->add_option("--max-seconds", opt->max_seconds,
                  "Time limit of the whole search (0: none); then the candidates fitted so far, status time_limit")
      ->type_name("SECONDS")
      ->check(checked_by("--max-seconds", [](double x, const std::string& name) { dederir::require_seconds(x, name); },
                         "SECONDS"));
  sub->add_flag("--no-mean", opt->no_mean, "Fit without a mean term (mu = 0), as dederir fit --no-mean");
  add_report_options(sub, opt->report);
  sub->footer(
      "\nOUTPUT\n"
      "  Every (p, q) with p <= P, q <= Q except (0, 0) is fitted with the defaults of\n"
      "  `dederir fit`; with m free parameters and n observations\n"
      "    AIC = -2 loglik + 2 m,  BIC = -2 loglik + m ln n,  HQ = -2 loglik + 2 m ln ln n,\n"
      "  the smallest of each marked.  A failed fit has no criteria.  A fit that ends at\n"
      "  another status than converged (boundary: a root on the unit circle; stalled,\n"
      "  max_evals, time_limit) is not identified and is marked best only when no\n"
      "  candidate is identified.  With --max-seconds a candidate is started only before\n"
      "  the limit, with the time left as its fit's limit: at the limit the candidates\n"
      "  fitted so far are shown, the best of them marked, and status is time_limit\n"
      "  (complete otherwise; a line under the table says so).\n"
      "  --json: {\"series\", \"n\", \"status\", \"grid_size\", \"candidates\": [{\"p\", \"q\", \"n_params\", \"loglik\", \"aic\",\n"
      "  \"bic\", \"hq\", \"status\", \"identified\"}], \"best\": {\"aic\": {\"p\", \"q\"}, \"bic\": ...,\n"
      "  \"hq\": ...}}\n"
      "EXIT STATUS\n"
      "  0 success, 2 bad input\n");
  sub->callback([opt]() { run_select(*opt); });
}

}  // namespace dederir_cli
