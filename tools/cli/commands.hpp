// commands.hpp: the subcommands of the `dederir` tool.
//
// Each subcommand lives in its own source file and adds itself to the
// application with a register_* function called from main.  Its callback
// prints its report and signals the outcome by throwing: InputError for bad
// input (exit status 2), dederir::FaultError for a fault of the computation
// (exit status 1).  Returning normally means success (exit status 0).
#ifndef DEDERIR_TOOLS_COMMANDS_HPP
#define DEDERIR_TOOLS_COMMANDS_HPP

#include <CLI/CLI.hpp>

#include <string>

namespace dederir_cli {

// The options every subcommand that reads them declares in the same words:
// --data, the CSV file of the series, and --model, the JSON model file.
inline CLI::Option* add_data_option(CLI::App* sub, std::string& path) {
  return sub->add_option("--data", path, "CSV file: one row per time point, one column per series")
      ->required()
      ->type_name("FILE.csv");
}
// --time-column, the data file's column of time stamps (csv_table.hpp).
inline CLI::Option* add_time_column_option(CLI::App* sub, std::string& name) {
  return sub->add_option("--time-column", name,
                         "Column of the data file that holds time stamps, not a series (default: a first "
                         "column headed date, quarter, ... whose entries are not numbers)")
      ->type_name("NAME");
}
inline CLI::Option* add_model_option(CLI::App* sub, std::string& path) {
  return sub->add_option("--model", path, "JSON model file (format below)")->required()->type_name("MODEL.json");
}

// dederir loglik: the exact log-likelihood of a data file under a model file.
void register_loglik(CLI::App& app);

// dederir fit: maximum-likelihood fit of a VARMA(p, q) to a data file.
void register_fit(CLI::App& app);

// The toolkit's subcommands (built with the toolkit): forecast, check,
// select, irf, simulate.
void register_forecast(CLI::App& app);
void register_check(CLI::App& app);
void register_select(CLI::App& app);
void register_irf(CLI::App& app);
void register_simulate(CLI::App& app);
// dederir infer: a fit, the standard errors of what follows from it, Granger tests.
void register_infer(CLI::App& app);
// dederir echelon: the echelon form of Kronecker indices, or the search over them.
void register_echelon(CLI::App& app);

// dederir fit-many: a fit per series of a panel, over threads, to a results file.
void register_fit_many(CLI::App& app);
// dederir auto: the automatic choice of one series' model (with the toolkit).
void register_auto(CLI::App& app);
// dederir forecast-many: automatic choice and forecasts of every series of a panel.
void register_forecast_many(CLI::App& app);

}  // namespace dederir_cli

#endif
