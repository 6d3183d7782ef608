// toolkit_io.hpp: what the toolkit's subcommands (forecast, check, select,
// irf) share: reading the data and model files, series names, JSON of
// matrices, and writing the report to stdout or, all or nothing, to a file.
#ifndef DEDERIR_TOOLS_TOOLKIT_IO_HPP
#define DEDERIR_TOOLS_TOOLKIT_IO_HPP

#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "csv_table.hpp"
#include "dederir.hpp"

namespace dederir_cli {

using ojson = nlohmann::ordered_json;

// The options every toolkit subcommand has.
struct ReportOptions {
  bool json = false;
  std::string output;  // empty: stdout
};
void add_report_options(CLI::App* sub, ReportOptions& opt);

// read_data_and_model: both files, checked against each other (same k);
// every problem is an InputError naming the file.  time_column as for
// read_csv.
struct DataAndModel {
  CsvTable table;
  dederir::Model model;
  std::vector<std::string> model_series;  // the model file's names, or empty
};
DataAndModel read_data_and_model(const std::string& data_path, const std::string& model_path,
                                 const std::string& time_column = "");

// series_names: the data header, else the model file's names (fallback),
// else y1..yk.
std::vector<std::string> series_names(const std::vector<std::string>& header, int k,
                                      const std::vector<std::string>& fallback = {});

// split_names: the comma-separated names of option (text), which must be k;
// empty text gives y1..yk.
std::vector<std::string> split_names(const std::string& text, int k, const std::string& option);

// A JSON number, or null for NaN.
ojson number_or_null(double x);
// A matrix as a list of rows.
ojson rows_json(const dederir::Matrix& m);
// A k x H matrix as H lists of k numbers (row h = column h of m).
ojson columns_json(const dederir::Matrix& m);

// emit: the report (text, with a trailing newline) on stdout, or written to
// opt.output under a temporary name and renamed, so that the file either
// holds the whole report or is not touched.
void emit(const ReportOptions& opt, const std::string& text);

}  // namespace dederir_cli

#endif
