// csv_table.hpp: a strict reader and an all-or-nothing writer of numeric CSV.
//
// The file holds one row per time point and one column per series,
// separated by commas, with an optional first row of series names (a first
// row is the header when it holds no number and a name, a field that is
// quoted or not a missing value: "NA,NA" is a first observation with both
// missing).  Every
// other field is a finite decimal number (spaces around it allowed) or a
// missing value (an empty field, NA, NaN, nan or NAN: read as NaN), but for
// a column of time stamps: the one named by --time-column, or a first column
// whose header names time (date, quarter, ...; time_stamps.hpp) and whose
// first entry is not a number.  Every row has the same number of fields.  Anything else is an InputError naming
// the file, line and column.  A UTF-8 byte-order mark at the start is skipped.
#ifndef DEDERIR_TOOLS_CSV_TABLE_HPP
#define DEDERIR_TOOLS_CSV_TABLE_HPP

#include <string>
#include <vector>

#include "dederir.hpp"

namespace dederir_cli {

struct CsvTable {
  std::vector<std::string> header;  // series names; empty when the file has none
  int ncols = 0;                    // series
  int nrows = 0;                    // time points
  // ncols x nrows, column t the row of time t: the library's data layout.
  dederir::Matrix series;
  std::string time_name;           // the time column's header; empty without one
  std::vector<std::string> times;  // its stamp of each row (nrows), or empty
};

// read_csv: parse the file at path (see above); time_column names the column
// of time stamps (an InputError when the header has none of that name), or
// is empty for the detection of one.
CsvTable read_csv(const std::string& path, const std::string& time_column = "");

// Consecutive rows of a long-format file with the same label.
struct LabelRun {
  std::string label;  // spaces around it removed, never empty
  long line = 0;      // the file's line number of the run's first row
  int rows = 0;       // rows in the run
};

// A long-format file: a header, a label column of text (the series' id) and
// numeric columns.  The label column's fields go to runs, the rows in the
// file's order as runs of equal labels (a panel whose rows of an id are
// adjacent has one run per id), the numeric columns to series in the order
// of the file;
// columns named in ignored are read past and may hold anything (a date, a
// note).
struct LongCsvTable : CsvTable {
  std::vector<LabelRun> runs;  // their rows add up to nrows
};

// read_long_csv: parse the file at path with the label column named label
// and the columns named in ignored left out; an InputError when the header
// lacks one of them.  threads: at most this many threads parse the rows (0:
// one per processor available).
LongCsvTable read_long_csv(const std::string& path, const std::string& label,
                           const std::vector<std::string>& ignored = {}, int threads = 0);

// format_double: the shortest decimal text that reads back as the same double.
std::string format_double(double x);

// write_csv: rows of ncols numbers, one per time point (column t of values),
// under the header when it is not empty, through write_file_atomically
// (atomic_file.hpp); on failure throws InputError.
void write_csv(const std::string& path, const std::vector<std::string>& header,
               const dederir::Matrix& values);

}  // namespace dederir_cli

#endif
