// loglik_command.cpp: `dederir loglik`, one evaluation of the exact
// log-likelihood, with the residuals optionally written to a CSV file.
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "csv_table.hpp"
#include "dederir.hpp"
#include "dederir/likelihood.hpp"
#include "dederir/validate.hpp"
#include "input_error.hpp"
#include "model_json.hpp"
#include "toolkit_io.hpp"

namespace dederir_cli {

namespace {

struct LoglikOptions {
  std::string data_path, model_path, residuals_path, time_column;
  bool exact = false, json = false;
};

void run_loglik(const LoglikOptions& opt) {
  // Read and check everything before computing anything.
  CsvTable table = read_csv(opt.data_path, opt.time_column);
  dederir::Model model = read_model(opt.model_path);
  try {
    dederir::validate_input(model, table.series);
  } catch (const dederir::InvalidInput& e) {
    throw input_error(e.subject() == dederir::InvalidInput::data ? opt.data_path : opt.model_path, e.what());
  }

  const dederir::Residuals which = opt.exact ? dederir::Residuals::exact : dederir::Residuals::conditional;
  // Invertibility judged by the eigenvalues of the MA companion matrix: the
  // export's result wherever the export succeeds, and the exact likelihood
  // also at invertible models whose inverse weights grow for a while before
  // they decay (the export's divergence test rejects those, but the fitter
  // reaches them, and its model file must read back to its loglik).
  const dederir::Result r =
      dederir::try_evaluate(model, table.series, which, dederir::Invertibility::eigenvalues);
  try {
    dederir::require_finite_result(r);
  } catch (const dederir::InvalidInput& e) {
    throw input_error(opt.data_path, e.what());
  }

  // The residual file first, so that a failure to write it leaves no report
  // that looks like success.
  if (r.ok() && !opt.residuals_path.empty()) write_csv(opt.residuals_path, table.header, r.residuals);

  if (opt.json) {
    nlohmann::ordered_json out = {{"loglik", json_number(r.loglik)},
                                  {"sumsq", json_number(r.sumsq)},
                                  {"logdet", json_number(r.logdet)},
                                  {"ifault", r.fault},
                                  {"message", r.message()}};
    std::printf("%s\n", out.dump().c_str());
  } else {
    std::printf("data     %s: %d series, %d observations\n", opt.data_path.c_str(), table.ncols, table.nrows);
    std::printf("model    %s: VARMA(%d, %d), scale %s, psi_tol %s\n", opt.model_path.c_str(), model.p(),
                model.q(), format_double(model.scale).c_str(), format_double(model.psi_tol).c_str());
    if (r.ok()) {
      std::printf("loglik   %s\n", format_double(r.loglik).c_str());
      std::printf("sumsq    %s\n", format_double(r.sumsq).c_str());
      std::printf("logdet   %s\n", format_double(r.logdet).c_str());
    }
    std::printf("ifault   %d (%s)\n", r.fault, r.message());
    if (r.ok() && !opt.residuals_path.empty())
      std::printf("resid    %s (%s)\n", opt.residuals_path.c_str(),
                  opt.exact ? "exact residuals E[a_t | data]" : "standardized conditional residuals L^-1 e_t");
  }
  std::fflush(stdout);
  if (!r.ok())
    throw dederir::FaultError(r.fault, "fault " + std::to_string(r.fault) + ": " + r.message());
}

}  // namespace

void register_loglik(CLI::App& app) {
  auto opt = std::make_shared<LoglikOptions>();
  CLI::App* sub = app.add_subcommand("loglik", "Exact Gaussian log-likelihood of a data file under a model");
  add_data_option(sub, opt->data_path);
  add_time_column_option(sub, opt->time_column);
  add_model_option(sub, opt->model_path);
  sub->add_flag("--exact-residuals", opt->exact,
                "Residuals are the exact residuals E[a_t | w_1..w_n] instead of the standardized "
                "conditional residuals L^-1 e_t (L L' = Sigma, pre-sample values set to zero)");
  sub->add_option("--residuals", opt->residuals_path,
                  "Write the residuals to this CSV file, one row per time point, under the data's "
                  "header (written only when the whole evaluation succeeds)")
      ->type_name("OUT.csv");
  sub->add_flag("--json", opt->json,
                "Print one JSON object with the keys loglik, sumsq, logdet, ifault, message");
  sub->footer(std::string("\n") + model_format_help +
              "OUTPUT\n"
              "  loglik = -0.5 * ((ln(scale) + 1.8378771) * n * k + sumsq / scale + logdet)\n"
              "EXIT STATUS\n"
              "  0 success, 1 a fault of the computation (printed in words),\n"
              "  2 bad input (the message names the file, line and column)\n"
              "EXAMPLE\n"
              "  dederir loglik --data examples/macro_growth.csv --model examples/macro_var1.json \\\n"
              "                 --exact-residuals --residuals resid.csv\n");
  sub->callback([opt]() { run_loglik(*opt); });
}

}  // namespace dederir_cli
