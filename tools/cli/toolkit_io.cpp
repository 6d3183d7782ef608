// toolkit_io.cpp: the shared input and output of the toolkit's subcommands.
#include "toolkit_io.hpp"

#include <cmath>
#include <cstdio>

#include "atomic_file.hpp"
#include "input_error.hpp"
#include "model_json.hpp"
#include "dederir/validate.hpp"

namespace dederir_cli {

// Shared plumbing of the subcommands: it adds the report options, loads a data file together with
// a model file, settles series names, converts matrices to JSON and writes the finished report.
// Problems with the input leave as exceptions before a report exists. The JSON helpers build on
// each other, from json_number for one value through column_json to columns_json. emit comes last
// and takes the complete text.
void add_report_options(CLI::App* sub, ReportOptions& opt) {
  sub->add_flag("--json", opt.json, "Print one JSON object instead of the table");
  sub->add_option("--output", opt.output,
                  "Write the report to this file instead of standard output (only when the whole "
                  "computation succeeds; the file is replaced in one step)")
      ->type_name("FILE");
}

DataAndModel read_data_and_model(const std::string& data_path, const std::string& model_path,
                                 const std::string& time_column, bool with_regression) {
  DataAndModel dm;
  dm.table = read_csv(data_path, time_column);
  // Differencing is always accepted here and handed on in dm.diff, so a caller has to take it into
  // account. A null regression pointer makes read_model refuse a file with "beta".
  dm.model = read_model(model_path, &dm.model_series, &dm.record, &dm.diff,
                        with_regression ? &dm.regression : nullptr);
  // Later steps pair data column i with model series i, so the two counts must agree.
  if (dm.table.ncols != dm.model.k())
    throw input_error(data_path, "has " + std::to_string(dm.table.ncols) + " columns but the model in " +
                                     model_path + " has k = " + std::to_string(dm.model.k()) + " series");
  return dm;
}

// The period is given only with seasonal differencing: d = 1 and D = 0 read " of the differences
// (d = 1, D = 0)". The regression part is appended, so both can appear.
std::string model_class_text(const DataAndModel& dm) {
  std::string of;
  if (dm.diff.order() > 0)
    of = " of the differences (d = " + std::to_string(dm.diff.d) + ", D = " + std::to_string(dm.diff.D) +
         (dm.diff.D > 0 ? ", period " + std::to_string(dm.diff.period) : std::string()) + ")";
  if (dm.regression.beta.cols() > 0)
    of += " of the errors of a regression on " + std::to_string(dm.regression.beta.cols()) + " regressors";
  return of;
}

dederir::Matrix read_regressors(const std::string& path, const char* flag) {
  dederir::Matrix x = read_csv(path).series;
  try {
    dederir::require_regressors(x, flag);
  } catch (const dederir::InvalidInput& e) {
    throw input_error(path, e.what());
  }
  return x;
}

// A list counts only if it has exactly k names; one of another length is passed over without an
// error, down to y1..yk.
std::vector<std::string> series_names(const std::vector<std::string>& header, int k,
                                      const std::vector<std::string>& fallback) {
  if (static_cast<int>(header.size()) == k) return header;
  if (static_cast<int>(fallback.size()) == k) return fallback;
  std::vector<std::string> names;
  for (int i = 1; i <= k; ++i) names.push_back("y" + std::to_string(i));
  return names;
}

std::vector<std::string> split_names(const std::string& text, int k, const std::string& option) {
  // Must come before the loop, which would turn an empty text into one empty name.
  if (text.empty()) return series_names({}, k);
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // Names are taken as they stand, blanks included, and an empty piece counts as a name: "a,,b"
    // gives three.
    names.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // The test follows the push, so the piece after the last comma is kept.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (static_cast<int>(names.size()) != k)
    throw InputError(option + " gives " + std::to_string(names.size()) + " names, the model has k = " +
                     std::to_string(k) + " series");
  return names;
}

ojson json_number(double x) {
  if (std::isnan(x)) return ojson(nullptr);
  if (std::isinf(x)) return ojson(x > 0 ? "inf" : "-inf");
  return ojson(x);
}

ojson rows_json(const dederir::Matrix& m) {
  // Starting from an explicit array makes a matrix without rows print as [], where a default ojson
  // would stay null.
  ojson out = ojson::array();
  for (int r = 0; r < m.rows(); ++r) {
    ojson row = ojson::array();
    for (int c = 0; c < m.cols(); ++c) row.push_back(json_number(m(r, c)));
    out.push_back(row);
  }
  return out;
}

ojson column_json(const dederir::Matrix& m, int c) {
  ojson col = ojson::array();
  for (int r = 0; r < m.rows(); ++r) col.push_back(json_number(m(r, c)));
  return col;
}

ojson columns_json(const dederir::Matrix& m) {
  ojson out = ojson::array();
  for (int c = 0; c < m.cols(); ++c) out.push_back(column_json(m, c));
  return out;
}

void emit(const ReportOptions& opt, const std::string& text) {
  if (opt.output.empty()) {
    std::fputs(text.c_str(), stdout);
    // Passes the report on at once instead of leaving it in the stdio buffer.
    std::fflush(stdout);
    return;
  }
  write_file_atomically(opt.output, text);
}

}  // namespace dederir_cli
