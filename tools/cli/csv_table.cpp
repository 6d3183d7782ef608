// csv_table.cpp: strict numeric CSV reader and all-or-nothing writer.
#include "csv_table.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <system_error>

#include "atomic_file.hpp"
#include "dederir/thread_pool.hpp"
#include "input_error.hpp"
#include "time_stamps.hpp"

namespace dederir_cli {

std::string read_file(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw input_error(path, "is a directory, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw input_error(path, std::string("cannot open: ") + std::strerror(errno));
  // A regular file in one read of its size; anything else (a pipe) as it comes.
  std::error_code size_ec;
  const auto size = std::filesystem::is_regular_file(path, size_ec) ? std::filesystem::file_size(path, size_ec) : 0;
  if (!size_ec && size > 0) {
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || in.gcount() != static_cast<std::streamsize>(text.size())) throw input_error(path, "cannot read");
    if (in.peek() == std::char_traits<char>::eof()) return text;
    std::ostringstream rest;  // the file grew while it was read
    rest << in.rdbuf();
    return text + rest.str();
  }
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw input_error(path, "cannot read");
  return s.str();
}

namespace {

std::string_view trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string_view::npos ? std::string_view() : s.substr(b, e - b + 1);
}

// One field of a row: its text (spaces around it removed, quotes taken
// off) and whether it was quoted.
struct Field {
  std::string text;
  bool quoted = false;
};

// split_fields: the comma-separated fields of a line.  A field in double
// quotes, as R's write.csv and spreadsheet programs write names, may hold
// commas, and "" inside it is one quote; the quotes are not part of its text.
std::vector<Field> split_fields(std::string_view line) {
  std::vector<Field> out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    Field f;
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < n && line[i] == '"') {
      f.quoted = true;
      std::size_t j = i + 1;
      for (; j < n; ++j) {
        if (line[j] != '"') {
          f.text += line[j];
        } else if (j + 1 < n && line[j + 1] == '"') {
          f.text += '"';
          ++j;
        } else {
          break;
        }
      }
      if (j >= n) {  // no closing quote: the field is read as written
        f.quoted = false;
        f.text.clear();
      } else {
        const std::size_t comma = line.find(',', j + 1);
        // Text after the closing quote makes the field an ordinary one.
        if (!trim(line.substr(j + 1, comma == std::string::npos ? std::string::npos : comma - j - 1)).empty()) {
          f.quoted = false;
          f.text.clear();
        } else {
          out.push_back(f);
          if (comma == std::string::npos) return out;
          i = comma + 1;
          continue;
        }
      }
    }
    const std::size_t comma = line.find(',', i);
    f.text = std::string(trim(line.substr(i, comma == std::string::npos ? std::string::npos : comma - i)));
    out.push_back(f);
    if (comma == std::string::npos) return out;
    i = comma + 1;
  }
}

// is_decimal: [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
// Rejects what strtod would also take but a data file should not hold:
// hexadecimal, "inf", "nan".
bool is_decimal(std::string_view s) {
  std::size_t i = 0, n = s.size();
  auto digits = [&]() {
    std::size_t b = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i - b;
  };
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < n && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == n;
}

// A missing value: an empty field, NA, NaN, nan or NAN; it reads as NaN,
// which the C++ API takes as a value not observed.
bool is_missing(std::string_view s) {
  return s.empty() || s == "NA" || s == "NaN" || s == "nan" || s == "NAN";
}

// parse_field: the value of one numeric field (NaN when missing), or an
// InputError at (line, column).
double parse_field(std::string_view field, const std::string& path, long line, long column,
                   bool time_hint = false) {
  if (is_missing(field)) return std::numeric_limits<double>::quiet_NaN();
  if (!is_decimal(field))
    throw input_error(path, line, column,
                      "'" + std::string(field) + "' is not a number" +
                          (time_hint && column == 1 ? " (a column of time stamps? name it with --time-column NAME)" : ""));
  // from_chars rounds correctly, as strtod does, without a copy of the
  // field; a '+' it does not take is skipped, and a value out of its range
  // (overflow, or an underflow strtod takes to zero or a denormal) is left
  // to strtod.
  const char* begin = field.data() + (field[0] == '+' ? 1 : 0);
  double x = 0.0;
  const std::from_chars_result r = std::from_chars(begin, field.data() + field.size(), x);
  if (r.ec != std::errc() || r.ptr != field.data() + field.size()) x = std::strtod(std::string(field).c_str(), nullptr);
  if (!std::isfinite(x)) throw input_error(path, line, column, "'" + std::string(field) + "' is out of range");
  return x;
}

}  // namespace

namespace {

// What a column holds.
enum class Role { value, label, ignored };

// parse_table: the reader of both layouts.  With label empty every column is
// numeric and the first row is a header when it holds no number and at
// least one name, a field that is quoted or is not a missing value
// (read_csv; a first row of missing values, "NA,NA", is data),
// but for a first column detected as time stamps (detect_time: its header
// names time and its first entry is not a number), which becomes the label
// column; otherwise the first row must be the header, naming the label
// column and the ignored ones (read_long_csv).  table.labels and table.lines
// are filled only for a label column; label_name is set to its header.
void parse_table(const std::string& path, std::string label, const std::vector<std::string>& ignored,
                 bool detect_time, LongCsvTable& table, std::string* label_name = nullptr) {
  std::string text = read_file(path);
  // A UTF-8 byte-order mark, as spreadsheet programs write it, is not part of
  // the first field: left there it would make a first row of numbers look
  // like a header (one observation lost) or end up in the first series name.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) throw input_error(path, "empty file");

  // Lines, without their line ends; a final line end does not open a line,
  // and blank lines at the end (an editor's or a program's last line end
  // doubled) are not rows.  A blank line between rows stays an error.
  std::vector<std::string_view> lines;  // views into text
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();

  std::vector<Role> roles;
  // The numbers of rows, row after row, and the label of each with its line.
  struct Rows {
    std::vector<double> values;
    std::vector<std::string> labels;
    std::vector<long> lines;
  };
  // parse_row: line li (0-based) of data into out; InputError at its line
  // and column.
  const auto parse_row = [&](std::size_t li, Rows& out) {
    const long line_no = static_cast<long>(li) + 1;
    const std::string_view line = lines[li];
    if (trim(line).empty()) throw input_error(path, line_no, 0, "empty line");
    // The fields' texts: views into the line when it holds no quote (the
    // fields of split_fields without copying them), else split_fields'.
    std::vector<Field> quoted;
    std::vector<std::string_view> fields;
    fields.reserve(roles.size());
    if (line.find('"') == std::string_view::npos) {
      for (std::size_t i = 0;;) {
        const std::size_t comma = line.find(',', i);
        fields.push_back(trim(line.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i)));
        if (comma == std::string_view::npos) break;
        i = comma + 1;
      }
    } else {
      quoted = split_fields(line);
      for (const Field& f : quoted) fields.push_back(f.text);
    }
    const long nf = static_cast<long>(fields.size());
    if (nf != static_cast<long>(roles.size()))
      throw input_error(path, line_no, std::min<long>(nf, static_cast<long>(roles.size())) + 1,
                        std::to_string(nf) + " fields, expected " + std::to_string(roles.size()) +
                            " as on line 1");
    for (long c = 0; c < nf; ++c) {
      const std::string_view field = fields[c];
      if (roles[c] == Role::value) out.values.push_back(parse_field(field, path, line_no, c + 1, detect_time));
      if (roles[c] != Role::label) continue;
      if (field.empty()) throw input_error(path, line_no, c + 1, "empty " + label);
      out.labels.emplace_back(field);
      out.lines.push_back(line_no);
    }
  };

  // The first line: the header, or the first row of data.
  if (trim(lines[0]).empty()) throw input_error(path, 1, 0, "empty line");
  std::size_t first_row = 0;
  {
    const long line_no = 1;
    const std::vector<Field> quoted_fields = split_fields(lines[0]);
    std::vector<std::string> fields;
    for (const Field& f : quoted_fields) fields.push_back(f.text);
    const long nf = static_cast<long>(fields.size());
    roles.assign(fields.size(), Role::value);
    // A first row with no number and a name in it is the header of series
    // names.  A missing value is not a name: a first observation of
    // "NA,NA" is data (and "1,x" a row of data with an error in it).
    bool any_number = false, any_name = false;
    for (const Field& f : quoted_fields) {
      any_number = any_number || (!f.quoted && is_decimal(f.text));
      any_name = any_name || f.quoted || !is_missing(f.text);
    }
    if ((!any_number && any_name) || !label.empty()) {
      // An unnamed first column is the row names that R's write.csv and
      // pandas' to_csv put first ("","y1" or ,y1): read past it.
      if (nf > 1 && fields[0].empty()) roles[0] = Role::ignored;
      for (long c = 0; c < nf; ++c)
        if (fields[c].empty() && roles[c] != Role::ignored)
          throw input_error(path, line_no, c + 1, "empty series name");
      // The named columns' roles; every other column holds a series.
      auto mark = [&](const std::string& name, Role role) {
        auto at = std::find(fields.begin(), fields.end(), name);
        if (at == fields.end()) throw input_error(path, line_no, 0, "no column named '" + name + "' in the header");
        roles[at - fields.begin()] = role;
      };
      if (label.empty() && detect_time && nf > 1 && lines.size() > 1 && looks_like_time_name(fields[0])) {
        const std::vector<Field> next = split_fields(lines[1]);
        if (!next.empty() && !is_decimal(next[0].text)) label = fields[0];
      }
      if (!label.empty()) mark(label, Role::label);
      for (const std::string& name : ignored) mark(name, Role::ignored);
      for (long c = 0; c < nf; ++c)
        if (roles[c] == Role::value) table.header.push_back(fields[c]);
      table.ncols = static_cast<int>(table.header.size());
      first_row = 1;
    } else {
      table.ncols = static_cast<int>(nf);
    }
  }

  // The rows, in parallel for a long file: chunks of rows parsed on the
  // threads of the pool, each into its own Rows, joined in the file's order,
  // so that the table is the serial reader's; of the chunks that fail, the
  // first in the file reports, which is the error the serial reader meets
  // first.  A thread the system refuses leaves the file to the serial loop.
  Rows rows;
  const std::size_t count = lines.size() - first_row;
  const std::size_t chunk = 4096;
  bool parsed = false;
  if (count >= 4 * chunk && dederir::available_threads() > 1) {
    const std::size_t chunks = (count + chunk - 1) / chunk;
    std::vector<Rows> parts(chunks);
    std::vector<std::exception_ptr> errors(chunks);
    try {
      dederir::ThreadPool pool(std::min(dederir::available_threads(), 8));
      pool.run(chunks, [&](std::size_t j) {
        try {
          const std::size_t end = std::min(first_row + (j + 1) * chunk, lines.size());
          for (std::size_t li = first_row + j * chunk; li < end; ++li) parse_row(li, parts[j]);
        } catch (...) {
          errors[j] = std::current_exception();
        }
      });
      parsed = true;
    } catch (const dederir::ThreadStartError&) {
    }
    if (parsed) {
      for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
      std::size_t total = 0;
      for (const Rows& r : parts) total += r.values.size();
      rows.values.reserve(total);
      for (Rows& r : parts) {
        rows.values.insert(rows.values.end(), r.values.begin(), r.values.end());
        rows.labels.insert(rows.labels.end(), std::make_move_iterator(r.labels.begin()),
                           std::make_move_iterator(r.labels.end()));
        rows.lines.insert(rows.lines.end(), r.lines.begin(), r.lines.end());
      }
    }
  }
  if (!parsed)
    for (std::size_t li = first_row; li < lines.size(); ++li) parse_row(li, rows);
  table.labels = std::move(rows.labels);
  table.lines = std::move(rows.lines);
  const std::vector<double>& values = rows.values;
  if (lines.size() < 2 && !table.header.empty()) throw input_error(path, "no data rows after the header");
  if (table.ncols == 0) throw input_error(path, "no column of numbers besides the named ones");

  if (label_name) *label_name = label;
  table.nrows = static_cast<int>((lines.size() - (table.header.empty() ? 0 : 1)));
  table.series = dederir::Matrix(table.ncols, table.nrows);
  std::copy(values.begin(), values.end(), table.series.data());
}

}  // namespace

CsvTable read_csv(const std::string& path, const std::string& time_column) {
  LongCsvTable table;
  std::string time_name;
  parse_table(path, time_column, {}, true, table, &time_name);
  if (!time_name.empty()) {
    table.time_name = time_name;
    table.times = std::move(table.labels);
  }
  return std::move(static_cast<CsvTable&>(table));
}

LongCsvTable read_long_csv(const std::string& path, const std::string& label,
                           const std::vector<std::string>& ignored) {
  LongCsvTable table;
  parse_table(path, label, ignored, false, table);
  return table;
}

std::string format_double(double x) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, res.ptr);
}

void write_csv(const std::string& path, const std::vector<std::string>& header,
               const dederir::Matrix& values) {
  // A name that a reader would split or trim is written in quotes, with its
  // own quotes doubled.
  const auto name_field = [](const std::string& name) {
    if (name.find_first_of(",\"") == std::string::npos && trim(name) == std::string_view(name)) return name;
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  };
  std::string text;
  for (std::size_t c = 0; c < header.size(); ++c) text += (c ? "," : "") + name_field(header[c]);
  if (!header.empty()) text += '\n';
  for (int t = 0; t < values.cols(); ++t) {
    for (int i = 0; i < values.rows(); ++i) {
      if (i) text += ',';
      text += format_double(values(i, t));
    }
    text += '\n';
  }
  write_file_atomically(path, text);
}

}  // namespace dederir_cli
