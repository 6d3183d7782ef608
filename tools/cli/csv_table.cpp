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
// column and the ignored ones (read_long_csv).  table.runs is filled only
// for a label column; label_name is set to its header.  threads: at most
// this many threads parse the rows (0: one per processor available).
void parse_table(const std::string& path, std::string label, const std::vector<std::string>& ignored,
                 bool detect_time, LongCsvTable& table, std::string* label_name = nullptr, int threads = 0) {
  std::string text = read_file(path);
  // A UTF-8 byte-order mark, as spreadsheet programs write it, is not part of
  // the first field: left there it would make a first row of numbers look
  // like a header (one observation lost) or end up in the first series name.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) throw input_error(path, "empty file");

  // Lines, without their line ends; a final line end does not open a line,
  // and blank lines at the end (an editor's or a program's last line end
  // doubled) are not rows.  A blank line between rows stays an error.
  // line_at: the line that starts at offset at, and the offset of the next.
  const std::string_view all(text);
  const auto line_at = [&](std::size_t at, std::size_t end) {
    const std::size_t nl = all.find('\n', at);
    const std::size_t stop = nl == std::string_view::npos || nl > end ? end : nl;
    std::string_view line = all.substr(at, stop - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::pair<std::string_view, std::size_t>(line, stop + 1);
  };
  // end: the end of the last line that is not blank.
  std::size_t end = all.size();
  if (end > 0 && all[end - 1] == '\n') --end;
  for (;;) {
    const std::size_t nl = end == 0 ? std::string_view::npos : all.rfind('\n', end - 1);
    const std::size_t from = nl == std::string_view::npos ? 0 : nl + 1;
    if (!trim(line_at(from, end).first).empty() || from == 0) break;
    end = nl;
  }

  std::vector<Role> roles;
  // parse_row: a line of data, its numbers onto values and its label onto
  // out; InputError at its line and column.  Consecutive rows with the same
  // label are one run, so that a panel whose rows of an id are adjacent
  // keeps one label per series instead of one per row.  fields is the
  // caller's, reused from row to row.
  const auto parse_row = [&](std::string_view line, long line_no, std::vector<double>& values,
                             std::vector<LabelRun>& out, std::vector<std::string_view>& fields) {
    if (trim(line).empty()) throw input_error(path, line_no, 0, "empty line");
    // The fields' texts: views into the line when it holds no quote (the
    // fields of split_fields without copying them), else split_fields'.
    std::vector<Field> quoted;
    fields.clear();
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
      if (roles[c] == Role::value) values.push_back(parse_field(field, path, line_no, c + 1, detect_time));
      if (roles[c] != Role::label) continue;
      if (field.empty()) throw input_error(path, line_no, c + 1, "empty " + label);
      if (!out.empty() && out.back().label == field)
        ++out.back().rows;
      else
        out.push_back(LabelRun{std::string(field), line_no, 1});
    }
  };

  // The first line: the header, or the first row of data.
  const auto [first_line, second] = line_at(0, end);
  if (trim(first_line).empty()) throw input_error(path, 1, 0, "empty line");
  std::size_t body = 0;  // where the rows start
  {
    const long line_no = 1;
    const std::vector<Field> quoted_fields = split_fields(first_line);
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
      if (label.empty() && detect_time && nf > 1 && second <= end && looks_like_time_name(fields[0])) {
        const std::vector<Field> next = split_fields(line_at(second, end).first);
        if (!next.empty() && !is_decimal(next[0].text)) label = fields[0];
      }
      if (!label.empty()) mark(label, Role::label);
      for (const std::string& name : ignored) mark(name, Role::ignored);
      for (long c = 0; c < nf; ++c)
        if (roles[c] == Role::value) table.header.push_back(fields[c]);
      table.ncols = static_cast<int>(table.header.size());
      body = second;
    } else {
      table.ncols = static_cast<int>(nf);
    }
  }
  if (body > end && !table.header.empty()) throw input_error(path, "no data rows after the header");

  // The rows, in pieces of about equal size that end at a line end, parsed
  // on the threads of the pool, each into values and runs of its own, joined
  // in the file's order, so that the table is that of a reader of one line
  // after the other.  A piece does not know its first line's number until
  // those before it are read, so the first piece that fails is read again
  // once they are, and reports the error that reader meets first, at the
  // right line.  A thread the system refuses leaves the file to one thread.
  struct Piece {
    std::size_t from = 0, to = 0;  // [from, to) of the text, to just past a line end or at end
    std::size_t rows = 0;
    std::vector<double> values;
    std::vector<LabelRun> runs;
    bool failed = false;
  };
  const std::size_t bytes = body <= end ? end - body : 0;
  const std::size_t grain = std::size_t(1) << 18;  // 256 KiB of text
  const int available = dederir::available_threads();
  const int workers = bytes < 2 * grain ? 1 : (threads > 0 ? std::min(threads, available) : available);
  const std::size_t count = workers == 1 ? 1 : std::min<std::size_t>(bytes / grain, 4 * static_cast<std::size_t>(workers));
  std::vector<Piece> pieces(count);
  for (std::size_t j = 0, at = body; j < count; ++j) {
    pieces[j].from = at;
    std::size_t to = j + 1 == count ? end : std::max(at, body + bytes / count * (j + 1));
    if (to < end) {
      const std::size_t nl = all.find('\n', to);
      to = nl == std::string_view::npos || nl >= end ? end : nl + 1;
    }
    pieces[j].to = at = to;
  }
  const long header_lines = table.header.empty() ? 0 : 1;
  // parse_piece: the rows of piece j, its first line numbered first_line_no.
  const auto parse_piece = [&](std::size_t j, long first_line_no) {
    Piece& s = pieces[j];
    s.values.clear();
    s.runs.clear();
    s.values.reserve((s.to - s.from) / 8);
    std::vector<std::string_view> fields;
    fields.reserve(roles.size());
    for (std::size_t at = s.from, r = 0; at < s.to; ++r) {
      const auto [line, next] = line_at(at, end);
      parse_row(line, first_line_no + static_cast<long>(r), s.values, s.runs, fields);
      at = next;
      s.rows = r + 1;
    }
  };
  bool parallel = false;
  if (count > 1) {
    try {
      dederir::ThreadPool pool(workers);
      pool.run(count, [&](std::size_t j) {
        try {
          parse_piece(j, 0);
        } catch (...) {
          pieces[j].failed = true;
        }
      });
      parallel = true;
    } catch (const dederir::ThreadStartError&) {
    }
  }
  std::size_t nrows = 0;
  for (std::size_t j = 0; j < count; ++j) {
    const long first_line_no = header_lines + 1 + static_cast<long>(nrows);
    if (!parallel || pieces[j].failed)
      parse_piece(j, first_line_no);
    else
      for (LabelRun& run : pieces[j].runs) run.line += first_line_no;
    nrows += pieces[j].rows;
  }
  table.nrows = static_cast<int>(nrows);
  table.series = dederir::Matrix(table.ncols, table.nrows);
  double* values = table.series.data();
  for (const Piece& s : pieces) values = std::copy(s.values.begin(), s.values.end(), values);
  if (table.ncols == 0) throw input_error(path, "no column of numbers besides the named ones");
  std::vector<LabelRun> runs;
  for (Piece& s : pieces) {
    for (LabelRun& run : s.runs) {
      if (!runs.empty() && runs.back().label == run.label)
        runs.back().rows += run.rows;
      else
        runs.push_back(std::move(run));
    }
  }
  table.runs = std::move(runs);
  if (label_name) *label_name = label;
}

}  // namespace

CsvTable read_csv(const std::string& path, const std::string& time_column) {
  LongCsvTable table;
  std::string time_name;
  parse_table(path, time_column, {}, true, table, &time_name);
  if (!time_name.empty()) {
    table.time_name = time_name;
    table.times.reserve(static_cast<std::size_t>(table.nrows));
    for (const LabelRun& run : table.runs) table.times.insert(table.times.end(), static_cast<std::size_t>(run.rows), run.label);
  }
  return std::move(static_cast<CsvTable&>(table));
}

LongCsvTable read_long_csv(const std::string& path, const std::string& label,
                           const std::vector<std::string>& ignored, int threads) {
  LongCsvTable table;
  parse_table(path, label, ignored, false, table, nullptr, threads);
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
