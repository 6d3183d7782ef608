// irf_command.cpp: `dederir irf`, impulse responses of a model.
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

// Registers the irf subcommand and, when it is chosen, turns a model file into a table or a JSON
// object of impulse responses. register_irf binds the command-line options to one IrfOptions, and
// its callback hands that to run_irf once parsing has filled it. run_irf reads the model, settles
// the series names, computes the matrices, and passes either table_text or JSON to emit. Errors
// leave as exceptions, which main turns into the exit status.
struct IrfOptions {
  std::string model_path, names;
  int horizon = 0;
  bool cumulative = false;
  ReportOptions report;
};

std::string table_text(const IrfOptions& opt, const std::vector<std::string>& names,
                       const dederir::toolkit::ImpulseResponses& irf) {
  std::string s;
  char line[256];
  std::snprintf(line, sizeof line, "%simpulse responses of %s, steps 0..%d: response <- shock\n\n",
                irf.cumulative ? "cumulative " : "", opt.model_path.c_str(), irf.horizon);
  s += line;
  std::snprintf(line, sizeof line, "%-5s %-28s %14s %14s\n", "step", "response <- shock", "plain", "orthogonal");
  s += line;
  const int k = static_cast<int>(names.size());
  // The horizon is inclusive and the matrices are k x k with k taken from names, so horizon 2 and
  // two series give 3 * 4 = 12 rows.
  for (int j = 0; j <= irf.horizon; ++j)
    for (int r = 0; r < k; ++r)
      for (int c = 0; c < k; ++c) {
        const std::string who = names[r] + " <- " + names[c];
        std::snprintf(line, sizeof line, "%-5d %-28s %14.6g %14.6g\n", j, who.c_str(), irf.plain[j](r, c),
                      irf.orthogonalized[j](r, c));
        s += line;
      }
  return s;
}

void run_irf(const IrfOptions& opt) {
  std::vector<std::string> model_series;
  // model_series stays empty when the file has no "series", which is what the choice of names
  // below tests.
  const dederir::Model model = read_model(opt.model_path, &model_series);
  // --names, else the model file's names, else y1..yk.
  const std::vector<std::string> names = opt.names.empty() && !model_series.empty()
                                             ? model_series
                                             : split_names(opt.names, model.k(), "--names");
  dederir::toolkit::ImpulseResponses irf;
  try {
    irf = dederir::toolkit::impulse_responses(model, opt.horizon, opt.cumulative);
  } catch (const dederir::InvalidInput& e) {
    // InvalidInput carries no file name, so it is rethrown as an InputError with the path in
    // front. Other exceptions, such as a FaultError, pass through to main with their own exit
    // status.
    throw input_error(opt.model_path, e.what());
  }
  if (!opt.report.json) return emit(opt.report, table_text(opt, names, irf));
  // One count serves both lists, so plain and orthogonalized must hold the same number of
  // matrices.
  const std::size_t steps = irf.plain.size();
  JsonObject out;
  out.field("series", names).field("horizon", irf.horizon).field("cumulative", irf.cumulative);
  out.list("plain", steps, [&](std::size_t j) { return rows_json(irf.plain[j]); });
  out.list("orthogonalized", steps, [&](std::size_t j) { return rows_json(irf.orthogonalized[j]); });
  emit(opt.report, out.text());
}

}  // namespace

void register_irf(CLI::App& app) {
  // The options are bound by address and filled during parsing, after this function has returned.
  // The callback's copy of the shared pointer keeps them alive until then.
  auto opt = std::make_shared<IrfOptions>();
  CLI::App* sub = app.add_subcommand("irf", "Impulse responses (moving-average weights) of a model");
  add_model_option(sub, opt->model_path);
  sub->add_option("--horizon", opt->horizon, "Last step")
      ->required()
      ->type_name("H")
      ->transform(count_option("--horizon", dederir::limits::irf_horizon));
  sub->add_flag("--cumulative", opt->cumulative, "Sums of the responses over steps 0..j");
  sub->add_option("--names", opt->names, "Series names, comma separated (default y1..yk)")->type_name("A,B,...");
  add_report_options(sub, opt->report);
  sub->footer(std::string("\n") + model_format_help +
              "OUTPUT\n"
              "  Step j, entry (r, c): the response of series r at t + j to a shock in\n"
              "  innovation c at t.  plain: Psi_j (a unit shock); orthogonalized: Psi_j L with\n"
              "  L L' = scale Sigma (L lower triangular: a one-standard-deviation shock of the\n"
              "  c-th orthogonal innovation, in the order of the series).\n"
              "  --json: {\"series\", \"horizon\", \"cumulative\", \"plain\", \"orthogonalized\"}, each\n"
              "  of the last two H + 1 matrices as lists of rows.\n"
              "EXIT STATUS\n"
              "  0 success, 1 a fault (Sigma not positive definite), 2 bad input\n");
  sub->callback([opt]() { run_irf(*opt); });
}

}  // namespace dederir_cli
