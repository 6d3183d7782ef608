// csv_table.hpp: a strict reader and an all-or-nothing writer of numeric CSV.
//
// The file holds one row per time point and one column per series,
// separated by commas, with an optional first row of series names.  Every
// other field is a finite decimal number (spaces around it allowed); every
// row has the same number of fields.  Anything else is an InputError naming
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
};

// read_csv: parse the file at path (see above).
CsvTable read_csv(const std::string& path);

// format_double: the shortest decimal text that reads back as the same double.
std::string format_double(double x);

// write_csv: rows of ncols numbers, one per time point (column t of values),
// under the header when it is not empty.  The file is written under a
// temporary name and renamed at the end, so that a failure leaves no partial
// file; on failure throws InputError.
void write_csv(const std::string& path, const std::vector<std::string>& header,
               const dederir::Matrix& values);

}  // namespace dederir_cli

#endif
