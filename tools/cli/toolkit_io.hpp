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
#include "model_json.hpp"
#include "dederir/arima.hpp"
#include "dederir.hpp"
#include "model_json.hpp"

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
  dederir::Differencing diff;              // the model file's differencing (none: order 0)
  FitRecord record;                       // what the file records of the fit it came from
  Regression regression;                   // its regression (none: no columns), when read
};
// with_regression: take a model file with "beta" (forecast), else refuse it.
DataAndModel read_data_and_model(const std::string& data_path, const std::string& model_path,
                                 const std::string& time_column = "", bool with_regression = false);

// model_class_text: what the file's VARMA is of, for the tables' headings:
// empty, or " of the differences (d = 1, D = 1, period 12)" and " of the
// errors of a regression on 2 regressors".
std::string model_class_text(const DataAndModel& dm);

// read_regressors: the regressors in the CSV file at path (one row per
// observation, as --data), r x n; an InputError naming the file when a
// value is missing or not finite (flag: the option, in the words).
dederir::Matrix read_regressors(const std::string& path, const char* flag);

// series_names: the data header, else the model file's names (fallback),
// else y1..yk.
std::vector<std::string> series_names(const std::vector<std::string>& header, int k,
                                      const std::vector<std::string>& fallback = {});

// split_names: the comma-separated names of option (text), which must be k;
// empty text gives y1..yk.
std::vector<std::string> split_names(const std::string& text, int k, const std::string& option);

// json_number: a double as every JSON output of the tool writes it.  JSON
// has no non-finite numbers: NaN (a value not computed, or undefined) is
// null; an infinity (the condition number of a singular information
// matrix, say) is the string "inf" or "-inf", the text of the tool's
// tables, which Python's float(), R's as.numeric() and strtod read back.
// (The JSON library writes an infinity as null, where it would read as a
// value not computed.)
ojson json_number(double x);
// A matrix as a list of rows.
ojson rows_json(const dederir::Matrix& m);
// A k x H matrix as H lists of k numbers (row h = column h of m).
ojson columns_json(const dederir::Matrix& m);
// Column c of m as a list of numbers (an entry of columns_json).
ojson column_json(const dederir::Matrix& m, int c);

// JsonObject: the compact text of a JSON object built field by field, for
// results that can be long (forecasts and impulse responses over 10^5
// steps): a long list is written element by element (list), so that no
// document of the whole result exists.  The JSON library's teardown of a
// document allocates (it moves nested values onto a heap stack), so a large
// document whose building ran out of memory would end the process in
// std::terminate while the exception unwinds it; here each document is one
// small element, and the text is that of dump() of the whole object.
class JsonObject {
 public:
  JsonObject& field(const std::string& key, const ojson& value) {
    start(key);
    text_ += value.dump();
    return *this;
  }
  // item(i), i = 0..count-1, each an ojson.
  template <class Item>
  JsonObject& list(const std::string& key, std::size_t count, const Item& item) {
    start(key);
    text_ += '[';
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text_ += ',';
      text_ += item(i).dump();
    }
    text_ += ']';
    return *this;
  }
  // The object's text with its closing brace and a newline.
  std::string text() const { return (text_.empty() ? std::string("{") : text_) + "}\n"; }

 private:
  void start(const std::string& key) {
    text_ += text_.empty() ? '{' : ',';
    text_ += ojson(key).dump();
    text_ += ':';
  }
  std::string text_;
};

// emit: the report (text, with a trailing newline) on stdout, or written to
// opt.output under a temporary name and renamed, so that the file either
// holds the whole report or is not touched.
void emit(const ReportOptions& opt, const std::string& text);

}  // namespace dederir_cli

#endif
