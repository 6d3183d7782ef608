// fit_many_command.cpp: `dederir fit-many`, the fit of one VARMA(p, q) per
// series of a panel, spread over threads, each result written as one JSON
// line of the results file as soon as it is done.
//
// The panel is a long-format CSV file (a column of series ids, the series'
// numeric columns, one row per time point of one series) or a folder of CSV
// files: one series per file named by the file, or, with --id-column,
// long-format parts whose rows are joined by id in the order of the file
// names.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands.hpp"
#include "number_option.hpp"
#include "csv_table.hpp"
#include "dederir.hpp"
#include "dederir/fit.hpp"
#include "dederir/many.hpp"
#include "dederir/thread_pool.hpp"
#include "auto_report.hpp"
#include "dederir/auto.hpp"
#include "fit_report.hpp"
#include "input_error.hpp"
#include "time_stamps.hpp"

namespace dederir_cli {

namespace {

struct FitManyOptions {
  std::string panel_path, id_column, out_path;
  std::vector<std::string> ignored;  // columns of the panel that are not series
  int p = -1, q = -1, threads = 0;
  bool resume = false, quiet = false;
  dederir::fit::Options fit;
  bool automatic = false;  // --auto: the orders of each series chosen by auto_arima
  AutoCliOptions choice;
  const CLI::Option* differences = nullptr;  // --d, the schema's d: with --auto, chosen by KPSS unless given
};

// The series of a panel, in the order their ids first appear.
struct Panel {
  std::vector<std::string> ids;
  std::vector<dederir::Matrix> series;  // each k x n, column t = w_t
  std::vector<std::string> names;       // the series' columns, when every file has the same
};

// utf8_error: empty when text is valid UTF-8 (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF), else where it is not ("byte 0xff
// at position 3").  Ids and series names go into JSON, which must be UTF-8
// text: the JSON library refuses other bytes, which stopped a run mid-panel.
std::string utf8_error(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    unsigned min = 0, code = 0;
    if (c < 0x80) len = 1, code = c;
    else if ((c & 0xE0) == 0xC0) len = 2, code = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, code = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, code = c & 0x07, min = 0x10000;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t j = 1; ok && j < len; ++j) {
      ok = (s[i + j] & 0xC0) == 0x80;
      code = (code << 6) | (s[i + j] & 0x3F);
    }
    ok = ok && code >= min && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (!ok) {
      char where[64];
      std::snprintf(where, sizeof where, "byte 0x%02x at position %zu", c, i + 1);
      return where;
    }
    i += len;
  }
  return "";
}

// require_utf8: InputError (file, line) unless text (what: "the id") is UTF-8.
void require_utf8(const std::string& text, const std::string& file, long line, const char* what) {
  const std::string bad = utf8_error(text);
  if (!bad.empty())
    throw input_error(file, line, 0, std::string(what) + " is not valid UTF-8 text (" + bad +
                                         "): ids and series names must be UTF-8, as JSON is");
}

// read_panel: the panel of the file or folder at opt.panel_path (see the
// head of this file).  InputError for a file or folder that cannot be read as
// a panel; a series that cannot be fitted is not an error here.
Panel read_panel(const FitManyOptions& opt) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> files;
  const bool folder = fs::is_directory(opt.panel_path, ec);
  if (folder) {
    for (const fs::directory_entry& e : fs::directory_iterator(opt.panel_path, ec))
      if (e.path().extension() == ".csv" && e.is_regular_file(ec)) files.push_back(e.path().string());
    if (ec) throw input_error(opt.panel_path, "cannot list the folder: " + ec.message());
    if (files.empty()) throw input_error(opt.panel_path, "the folder holds no .csv file");
    std::sort(files.begin(), files.end());
  } else {
    if (opt.id_column.empty())
      throw input_error(opt.panel_path, "--id-column is needed to read a long-format panel file "
                                        "(or give a folder with one CSV file per series)");
    files.push_back(opt.panel_path);
  }

  Panel panel;
  // One series per file, named by the file.
  if (opt.id_column.empty()) {
    if (!opt.ignored.empty()) throw InputError("--ignore-column applies to long-format files (with --id-column)");
    // The files are read on the threads asked for, each into its own slot;
    // of those that cannot be read, the first in the folder's order
    // reports, as a read of one file after the other would.
    std::vector<CsvTable> tables(files.size());
    std::vector<std::exception_ptr> errors(files.size());
    const auto read_one = [&](std::size_t i) {
      if (!utf8_error(fs::path(files[i]).stem().string()).empty()) return;  // reported in order below
      try {
        tables[i] = read_csv(files[i]);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    };
    try {
      dederir::ThreadPool pool(opt.threads);
      pool.run(files.size(), read_one);
    } catch (const dederir::ThreadStartError&) {  // refused before any file: one thread reads them
      for (std::size_t i = 0; i < files.size(); ++i) read_one(i);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string& f = files[i];
      const std::string bad = utf8_error(fs::path(f).stem().string());
      if (!bad.empty())
        throw input_error(f, "the file's name, the series' id, is not valid UTF-8 text (" + bad +
                                 "): ids must be UTF-8, as JSON is");
      if (errors[i]) std::rethrow_exception(errors[i]);
      panel.ids.push_back(fs::path(f).stem().string());
      panel.series.push_back(std::move(tables[i].series));
      if (i == 0) panel.names = tables[i].header;
      if (tables[i].header != panel.names) panel.names.clear();
    }
    return panel;
  }

  // Long-format files: every row to its id's series; all files with the header of the first.
  std::vector<LongCsvTable> tables;
  for (const std::string& f : files) {
    tables.push_back(read_long_csv(f, opt.id_column, opt.ignored, opt.threads));
    const LongCsvTable& table = tables.back();
    if (table.header != tables.front().header)
      throw input_error(f, "its series columns differ from those of " + files.front());
    for (const std::string& name : table.header) require_utf8(name, f, 1, "a column's name");
    for (const LabelRun& run : table.runs) require_utf8(run.label, f, run.line, "the id");
  }
  // The runs of rows of each id, with the table each came from and its first
  // row, in the order read; ids in the order they first appear.
  struct Part {
    const LongCsvTable* table;
    int first, rows;
  };
  std::unordered_map<std::string, std::size_t> index;
  std::vector<std::vector<Part>> members;
  std::vector<int> lengths;
  for (const LongCsvTable& table : tables) {
    int row = 0;
    for (const LabelRun& run : table.runs) {
      auto [at, added] = index.emplace(run.label, panel.ids.size());
      if (added) {
        panel.ids.push_back(run.label);
        members.emplace_back();
        lengths.push_back(0);
      }
      members[at->second].push_back(Part{&table, row, run.rows});
      lengths[at->second] += run.rows;
      row += run.rows;
    }
  }
  const int k = tables.front().ncols;
  panel.names = tables.front().header;
  panel.series.reserve(members.size());
  for (std::size_t s = 0; s < members.size(); ++s) {
    dederir::Matrix w(k, lengths[s]);
    double* to = w.data();
    for (const Part& part : members[s]) {
      const double* from = part.table->series.data() + static_cast<std::size_t>(part.first) * k;
      to = std::copy(from, from + static_cast<std::size_t>(part.rows) * k, to);
    }
    panel.series.push_back(std::move(w));
  }
  return panel;
}

// The results file is an append-log, not a file written once at the end:
// it must keep every finished fit when the run is killed (a nightly run over
// thousands of series may die at any point, and a rerun with --resume picks
// up where it stopped), and it grows while the run goes, so that it can be
// watched.  Writing it atomically (a temporary file renamed over it) would
// lose everything on a kill, and renaming a new copy after every line would
// cost time quadratic in the series.  So each line is appended whole: one
// write() of the complete line with its line end on a descriptor opened with
// O_APPEND, so that lines never interleave and a reader sees only whole
// lines, except that a kill in the middle of a write() may leave the last
// line cut short.  --resume finds such a line (the file does not end with a
// line end), cuts it off and refits its series.  The file is synced to disk
// at most once a second and at the end, so that a crash of the machine loses
// at most the last second.
class AppendLog {
 public:
  // Opens path for appending, creating it if needed; without resume it must
  // not hold anything yet (what: "results", "forecasts", for the words).
  //
  // The file is locked (flock, exclusive) from before its size is looked at
  // until the run ends, so that a second run on the same file, which would
  // also find it empty (or the same lines to skip) and write every series
  // again, is refused instead.  A FIFO or device is refused before it is
  // opened (and the open does not block), so that nothing waits for a reader.
  AppendLog(const std::string& path, bool resume, const char* what) : path_(path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw input_error(path, "is not a regular file");
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd_ < 0) throw input_error(path, std::string("cannot open for writing: ") + std::strerror(errno));
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      throw input_error(path, "is not a regular file");
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd_);
      if (err == EWOULDBLOCK)
        throw input_error(path, std::string("is being written by another run (it holds the file's lock): "
                                            "wait for that run to end, or write to another file"));
      throw input_error(path, std::string("cannot lock: ") + std::strerror(err));
    }
    if (::fstat(fd_, &st) != 0) {
      ::close(fd_);
      throw input_error(path, std::string("cannot read its size: ") + std::strerror(errno));
    }
    if (st.st_size > 0 && !resume) {
      ::close(fd_);
      throw input_error(path, std::string("already holds ") + what +
                                  ": rerun with --resume to continue it, or remove it");
    }
    held_ = st.st_size > 0;
  }
  ~AppendLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  AppendLog(const AppendLog&) = delete;
  AppendLog& operator=(const AppendLog&) = delete;

  // write_whole: text appended by one write() (repeated only if the system
  // writes less), synced at most once a second.
  void write_whole(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t w = ::write(fd_, text.data() + written, text.size() - written);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw OutputError(path_ + ": write failed: " + std::strerror(errno));
      written += static_cast<std::size_t>(w);
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // The write-back of what was appended starts now, on the writer's
    // thread, without waiting for it: the sync at the end of the run then
    // finds little left to write (a few milliseconds less on the critical
    // path of a short run).
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    const auto now = std::chrono::steady_clock::now();
    if (now - last_sync_ >= std::chrono::seconds(1)) sync();
  }
  void sync() {
    ::fdatasync(fd_);
    last_sync_ = std::chrono::steady_clock::now();
  }

 protected:
  // Whether the file held something when it was opened.
  bool held() const noexcept { return held_; }
  // cut: the file shortened to size bytes (what: the words of what is cut).
  void cut(std::size_t size, const char* what) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
      throw input_error(path_, std::string("cannot cut off ") + what + ": " + std::strerror(errno));
    held_ = size > 0;
  }
  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool held_ = false;
  std::chrono::steady_clock::time_point last_sync_ = std::chrono::steady_clock::now();
};

// The options of the search that change a fit's result, as each line of a
// results file records them, so that --resume continues a file only with
// the options its lines were fitted with (the orders and the mean term are
// the line's p, q and has_mean).
ojson search_options_json(const dederir::fit::Options& o) {
  return options_json(o, {"threads", "names", "mean"});
}

class ResultsLog : public AppendLog {
 public:
  // With resume, done receives the ids of the lines already there and a
  // cut-off last line is removed.  automatic: the lines are automatic
  // choices (fit-many --auto), not fits of (p, q).
  // options: search_options_json of the run (null: not checked).
  ResultsLog(const std::string& path, bool resume, int p, int q, bool mean, std::set<std::string>& done,
             bool automatic = false, const ojson& options = nullptr)
      : AppendLog(path, resume, "results"), path_(path), automatic_(automatic), options_(options) {
    if (held()) recover(p, q, mean, done);
  }

 private:
  // recover: the ids of the complete lines; a last line without its line end
  // is cut off.  A complete line that is not a result of a VARMA(p, q) with
  // (or without) a mean is an InputError: the file is another run's, or was
  // edited.
  void recover(int p, int q, bool mean, std::set<std::string>& done) {
    const std::string text = read_file(path_);
    const std::size_t complete = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    if (complete < text.size()) cut(complete, "the unfinished last line");
    long line_no = 0;
    for (std::size_t start = 0; start < complete;) {
      const std::size_t nl = text.find('\n', start);
      const std::string line = text.substr(start, nl - start);
      start = nl + 1;
      ++line_no;
      const ojson j = ojson::parse(line, nullptr, false);
      if (j.is_discarded() || !j.is_object() || !j.contains("id") || !j["id"].is_string())
        throw input_error(path_, line_no, 0, "not a line of results (JSON with an \"id\")");
      if (j.value("auto", false) != automatic_)
        throw input_error(path_, line_no, 0,
                          automatic_ ? "holds fits of given orders, not automatic choices: continue it without --auto"
                                     : "holds automatic choices: continue it with --auto");
      if (automatic_) {
        done.insert(j["id"].get<std::string>());
        continue;
      }
      if (j.value("p", -1) != p || j.value("q", -1) != q)
        throw input_error(path_, line_no, 0,
                          "holds a fit of another order than VARMA(" + std::to_string(p) + ", " +
                              std::to_string(q) + "): continue it with its own -p and -q, or write to another file");
      if (j.value("has_mean", mean) != mean)
        throw input_error(path_, line_no, 0,
                          std::string("holds a fit ") + (mean ? "without" : "with") +
                              " a mean term: continue it with" + (mean ? "" : "out") + " --no-mean, or write to another file");
      if (!options_.is_null()) check_options(j, line_no);
      done.insert(j["id"].get<std::string>());
    }
  }

  // check_options: the line's options are the run's, each of them.
  void check_options(const ojson& line, long line_no) const {
    if (!line.contains("options") || !line["options"].is_object())
      throw input_error(path_, line_no, 0,
                        "does not say with which options it was fitted (a file of an older version): "
                        "write to another file");
    const ojson& had = line["options"];
    // A line without an option that came later was fitted at its default.
    static const ojson defaults = search_options_json(dederir::fit::Options{});
    for (const auto& [key, value] : options_.items())
      if (had.contains(key) ? had[key] != value : defaults.value(key, ojson()) != value) {
        std::string option = "--" + key;
        std::replace(option.begin(), option.end(), '_', '-');
        throw input_error(path_, line_no, 0,
                          "holds a fit with " + option + " " + (had.contains(key) ? had[key].dump() : "unset") +
                              ", this run has " + value.dump() +
                              ": continue it with the options it was fitted with, or write to another file");
      }
  }

  std::string path_;
  bool automatic_ = false;
  ojson options_;
};

// LineWriter: the appends of a results or forecasts file on a thread of
// their own, so that a worker that has finished a series hands its text over
// and goes on to the next one instead of waiting for the write() and the
// sync of the file (a few milliseconds once a second).  The texts handed
// over while a write is under way go out together in the next write(),
// whole and in the order they came: a kill leaves complete lines and at
// most one cut short, which --resume cuts off.  Every append of fit-many
// and forecast-many after the file is opened goes through it.
class LineWriter {
 public:
  explicit LineWriter(AppendLog& log) : log_(log) {}

  // put: text (whole lines, each with its line end) queued for the file;
  // once the writer has failed, its error.
  void put(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (error_) std::rethrow_exception(error_);
    // Only the first text of a batch wakes the writer: a worker's wake-up
    // call costs a system call, and the writer takes whatever is queued.
    const bool first = pending_.empty();
    pending_ += text;
    if (first) wake_.notify_one();
  }
  // close: no more lines; run() returns once the queued ones are written.
  void close() {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
    wake_.notify_one();
  }
  // run: the writer's loop; a write that fails ends it with its error, also
  // thrown by every later put().
  void run() {
    std::string batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(mutex_);
        wake_.wait(hold, [&] { return closed_ || !pending_.empty(); });
        if (pending_.empty()) return;
        // What comes in the next 2 ms goes out in the same write(): with
        // fits of a millisecond, one write and one wake-up per line would
        // cost the workers a system call each and the writer a switch
        // per line.  close() ends the wait at once.
        wake_.wait_for(hold, linger, [&] { return closed_; });
        batch.swap(pending_);
        pending_.clear();
      }
      try {
        log_.write_whole(batch);
      } catch (...) {
        std::lock_guard<std::mutex> hold(mutex_);
        error_ = std::current_exception();
        throw;
      }
    }
  }

 private:
  static constexpr std::chrono::milliseconds linger{2};
  AppendLog& log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
  bool closed_ = false;
  std::exception_ptr error_;
};

// with_writer: body(writer) on one thread and a LineWriter of log on
// another, then the file synced.  However body ends, the writer is closed,
// so that it writes what it holds and stops; an error of either is thrown
// once both have stopped (a write that fails also makes the next put()
// throw, which ends the body's run).
template <class Body>
void with_writer(AppendLog& log, const Body& body) {
  LineWriter writer(log);
  dederir::ThreadPool io(2);
  io.run(2, [&](std::size_t task) {
    if (task == 0) return writer.run();
    struct Closer {
      LineWriter& w;
      ~Closer() { w.close(); }
    } closer{writer};
    body(writer);
  });
  log.sync();
}

// result_line: the JSON line of one series: its id, then the fit's result
// or, for a series that could not be fitted, status "error" and the reason.
std::string result_line(const std::string& id, const dederir::Matrix& w, int p, int q, bool mean,
                        const ojson& options, const dederir::many::FitItem& item) {
  ojson line = {{"id", id}, {"options", options}};
  if (item.ran()) {
    const ojson fit = fit_json(item.result, false);
    if (!fit.empty() && !fit.contains("id") && !fit.contains("options")) {
      // The fit's object written once and spliced after the two fields,
      // the same text as the merged object's, without copying each of its
      // arrays into a new object and searching its keys field by field
      // (a tenth of the CPU of a millisecond fit went to the JSON).
      std::string text = line.dump();
      const std::string fields = fit.dump();
      text.back() = ',';
      text.append(fields, 1, std::string::npos);
      return text;
    }
    for (const auto& [key, value] : fit.items()) line[key] = value;
  } else {
    line.update(ojson{{"k", w.rows()}, {"p", p}, {"q", q}, {"n", w.cols()}, {"has_mean", mean},
                      {"status", "error"}, {"error", item.error}});
  }
  return line.dump();
}

// Progress on stderr: series done, failures and the rate.  On a terminal a
// bar redrawn in place at most five times a second; otherwise (a log file) a
// line every ten seconds.
class ProgressBar {
 public:
  ProgressBar(std::size_t total, bool quiet, const char* label = "fit-many")
      : total_(total), quiet_(quiet), tty_(::isatty(2) == 1), next_(tty_ ? 0.0 : 10.0), label_(label) {}
  void update(std::size_t done, std::size_t failed, bool last = false) {
    if (quiet_) return;
    const double now = seconds();
    if (!last && now < next_) return;
    next_ = now + (tty_ ? 0.2 : 10.0);
    const double rate = now > 0 ? static_cast<double>(done) / now : 0.0;
    if (tty_) {
      const int width = 30;
      const int filled = total_ == 0 ? width : static_cast<int>(width * done / total_);
      std::string bar = std::string(filled, '#') + std::string(width - filled, '-');
      std::string eta = rate > 0 && done < total_
                            ? ", " + std::to_string(static_cast<long>((total_ - done) / rate + 0.5)) + " s left"
                            : "";
      std::fprintf(stderr, "\r%s [%s] %zu/%zu series, %zu failed, %.1f series/s%s   ", label_, bar.c_str(), done,
                   total_, failed, rate, eta.c_str());
      if (last) std::fputc('\n', stderr);
    } else {
      std::fprintf(stderr, "%s: %zu of %zu series, %zu failed, %.1f series/s\n", label_, done, total_, failed, rate);
    }
    std::fflush(stderr);
  }
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::size_t total_;
  bool quiet_, tty_;
  double next_;
  const char* label_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

void run_fit_many_auto(FitManyOptions& opt);

void run_fit_many(FitManyOptions& opt) {
  if (opt.automatic) return run_fit_many_auto(opt);
  if (opt.p < 0 || opt.q < 0) throw InputError("-p and -q are required (or --auto to choose them)");
  if (opt.p == 0 && opt.q == 0) throw InputError("-p and -q are both 0: there is nothing to fit");
  const Panel panel = read_panel(opt);
  opt.fit.names = panel.names;
  std::set<std::string> done;
  const ojson options = search_options_json(opt.fit);
  ResultsLog log(opt.out_path, opt.resume, opt.p, opt.q, opt.fit.mean, done, false, options);

  // The series still to fit, in the panel's order (a copy only when some
  // are done already).
  std::vector<std::size_t> todo;
  std::vector<dederir::Matrix> rest;
  for (std::size_t i = 0; i < panel.ids.size(); ++i)
    if (done.count(panel.ids[i]) == 0) todo.push_back(i);
  if (todo.size() < panel.ids.size())
    for (std::size_t i : todo) rest.push_back(panel.series[i]);
  const std::vector<dederir::Matrix>& series = todo.size() < panel.ids.size() ? rest : panel.series;

  // Each fit's line as soon as it is done, with the progress and the counts of each status.
  ProgressBar bar(todo.size(), opt.quiet);
  std::map<std::string, std::size_t> statuses;
  std::size_t finished = 0, failed = 0;
  dederir::many::RunOptions run;
  run.threads = opt.threads;
  std::mutex report;
  LineWriter* writer = nullptr;
  // The line is formatted in the worker, in parallel, and handed to the
  // writer's thread; only the counts are made one at a time.
  run.on_fit_done = [&](std::size_t j, const dederir::many::FitItem& item) {
    const std::size_t i = todo[j];
    writer->put(result_line(panel.ids[i], panel.series[i], opt.p, opt.q, opt.fit.mean, options, item) + '\n');
    std::lock_guard<std::mutex> hold(report);
    ++finished;
    failed += item.failed() ? 1 : 0;
    ++statuses[item.ran() ? dederir::fit::status_name(item.result.status) : "error"];
    bar.update(finished, failed);
  };
  const int threads = opt.threads > 0 ? opt.threads : dederir::many::available_threads();
  bar.update(0, 0);
  with_writer(log, [&](LineWriter& w) {
    writer = &w;
    dederir::many::fit_many(series, opt.p, opt.q, opt.fit, run);
  });
  bar.update(finished, failed, true);

  // The summary.
  const double secs = bar.seconds();
  std::printf("panel     %s: %zu series\n", opt.panel_path.c_str(), panel.ids.size());
  if (opt.resume) std::printf("resumed   %zu series already in %s, skipped\n", panel.ids.size() - todo.size(),
                              opt.out_path.c_str());
  const std::size_t used = std::min<std::size_t>(static_cast<std::size_t>(threads), std::max<std::size_t>(1, todo.size()));
  std::printf("fitted    %zu series in %.2f s, %.1f series/s, %zu thread%s\n", finished, secs,
              secs > 0 ? static_cast<double>(finished) / secs : 0.0, used, used == 1 ? "" : "s");
  std::string counts;
  for (const auto& [status, count] : statuses) counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " " + status;
  std::printf("status    %s\n", counts.empty() ? "(nothing to fit)" : counts.c_str());
  std::printf("failures  %zu (no feasible point, or a series that cannot be fitted)\n", failed);
  std::printf("results   %s\n", opt.out_path.c_str());
  std::fflush(stdout);
}

// The univariate series of a panel (one numeric column per id) as vectors.
std::vector<std::vector<double>> univariate(const Panel& panel, const std::string& where) {
  std::vector<std::vector<double>> xs;
  for (const dederir::Matrix& w : panel.series) {
    if (w.rows() != 1)
      throw input_error(where, "holds " + std::to_string(w.rows()) +
                                   " series per id: the automatic choice takes one (leave the others out with "
                                   "--ignore-column)");
    xs.emplace_back(w.data(), w.data() + w.cols());
  }
  return xs;
}

// run_auto_panel: the automatic choice (and with horizon >= 1 the
// forecasts) of every series of the panel not in done, over threads, each
// series' text (format(i, item), made by the worker: whole lines) appended
// to log by its writer in the panel's order (a finished series waits for
// those before it), so that the file does not depend on the thread count
// and a killed run leaves a prefix of it; then the summary on stdout (verb:
// what was done to the series).
template <class Format>
void run_auto_panel(const Panel& panel, const std::vector<std::vector<double>>& xs, const std::set<std::string>& done,
                    int horizon, double level, const dederir::toolkit::AutoOptions& options, int threads,
                    bool quiet, const char* label, const std::string& in, const std::string& out, bool resume,
                    const char* verb, AppendLog& log, const Format& format) {
  std::vector<std::size_t> todo;
  std::vector<std::vector<double>> series;
  for (std::size_t i = 0; i < panel.ids.size(); ++i)
    if (done.count(panel.ids[i]) == 0) {
      todo.push_back(i);
      series.push_back(xs[i]);
    }
  ProgressBar bar(todo.size(), quiet, label);
  std::mutex report;
  std::map<std::size_t, std::string> waiting;  // finished texts not yet written, by position in todo
  std::size_t next = 0, finished = 0, failed = 0;
  bar.update(0, 0);
  with_writer(log, [&](LineWriter& writer) {
    dederir::toolkit::auto_panel(series, horizon, level, options, threads,
                                 [&](std::size_t j, const dederir::toolkit::AutoPanelItem& item) {
                                   std::string text = format(todo[j], item);
                                   std::lock_guard<std::mutex> hold(report);
                                   waiting.emplace(j, std::move(text));
                                   for (auto at = waiting.find(next); at != waiting.end(); at = waiting.find(next)) {
                                     writer.put(at->second);
                                     waiting.erase(at);
                                     ++next;
                                   }
                                   ++finished;
                                   failed += item.ok() ? 0 : 1;
                                   bar.update(finished, failed);
                                 });
  });
  bar.update(finished, failed, true);
  const double secs = bar.seconds();
  std::printf("panel      %s: %zu series\n", in.c_str(), panel.ids.size());
  if (resume) std::printf("resumed    %zu series already in %s, kept\n", panel.ids.size() - todo.size(), out.c_str());
  std::printf("%-10s %zu series in %.2f s, %.1f series/s\n", verb, finished, secs,
              secs > 0 ? static_cast<double>(finished) / secs : 0.0);
  std::printf("failures   %zu (a series that cannot be modelled: see its error)\n", failed);
  std::printf("output     %s\n", out.c_str());
  std::fflush(stdout);
}

void run_fit_many_auto(FitManyOptions& opt) {
  opt.choice.max_seconds = opt.fit.max_seconds;  // --max-seconds limits each series' search
  if (opt.differences != nullptr && opt.differences->count() > 0) opt.choice.d = opt.fit.d;
  const dederir::toolkit::AutoOptions options = to_options(opt.choice);
  const Panel panel = read_panel(opt);
  const std::vector<std::vector<double>> xs = univariate(panel, opt.panel_path);
  std::set<std::string> done;
  ResultsLog log(opt.out_path, opt.resume, -1, -1, true, done, true);
  run_auto_panel(panel, xs, done, 0, 0.95, options, opt.threads, opt.quiet, "fit-many", opt.panel_path,
                 opt.out_path, opt.resume, "chosen", log,
                 [&](std::size_t i, const dederir::toolkit::AutoPanelItem& item) {
                   ojson line = {{"id", panel.ids[i]}, {"auto", true}};
                   if (item.ok()) {
                     const ojson report = auto_json(item.chosen);
                     for (const auto& [key, value] : report.items()) line[key] = value;
                   } else {
                     line.update(ojson{{"status", "error"}, {"error", item.error}});
                   }
                   return line.dump() + '\n';
                 });
}

// ---- forecast-many -------------------------------------------------------

struct ForecastManyOptions {
  std::string panel_path, id_column, time_column, out_path;
  std::vector<std::string> ignored;
  int horizon = 0, threads = 0;
  double level = 0.95;
  bool resume = false, quiet = false;
  AutoCliOptions choice;
};

// A CSV field, quoted when it holds a comma, a quote or a line end.
std::string csv_field(const std::string& v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The fields of one CSV line (quotes as csv_field writes them).
std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        out.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        out.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// The time stamps of every series of a long-format panel file: the field of
// the time column on each row, by the rows' line numbers.
std::vector<std::vector<std::string>> panel_times(const ForecastManyOptions& opt, const Panel& panel) {
  std::vector<std::vector<std::string>> times(panel.ids.size());
  if (opt.time_column.empty()) return times;
  const std::string text = read_file(opt.panel_path);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string l = text.substr(start, nl - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
    start = nl + 1;
  }
  if (lines.empty()) throw input_error(opt.panel_path, "is empty");
  auto trim = [](std::string v) {
    const std::size_t a = v.find_first_not_of(" \t"), b = v.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
  };
  std::vector<std::string> header = csv_fields(lines[0]);
  if (!header.empty() && header[0].rfind("\xEF\xBB\xBF", 0) == 0) header[0] = header[0].substr(3);
  int time_at = -1, id_at = -1;
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (trim(header[c]) == opt.time_column) time_at = static_cast<int>(c);
    if (trim(header[c]) == opt.id_column) id_at = static_cast<int>(c);
  }
  if (time_at < 0) throw input_error(opt.panel_path, "has no column named '" + opt.time_column + "' (--time-column)");
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < panel.ids.size(); ++i) index[panel.ids[i]] = i;
  for (std::size_t l = 1; l < lines.size(); ++l) {
    if (trim(lines[l]).empty()) continue;
    const std::vector<std::string> f = csv_fields(lines[l]);
    if (static_cast<int>(f.size()) <= std::max(time_at, id_at)) continue;
    const auto at = index.find(trim(f[id_at]));
    if (at != index.end()) times[at->second].push_back(trim(f[time_at]));
  }
  return times;
}

// The rows of one series in the forecasts file: one per step, or one row
// with the error.
std::string forecast_rows(const std::string& id, const std::vector<std::string>& stamps, bool with_time,
                          const dederir::toolkit::AutoPanelItem& item, int horizon) {
  std::string out;
  const std::string idf = csv_field(id);
  if (!item.ok()) {
    out = idf + ",," + (with_time ? "," : "") + ",,,,," + csv_field(item.error) + "\n";
    return out;
  }
  std::vector<std::string> next;
  if (with_time && !stamps.empty()) next = following_stamps(stamps, horizon);
  const std::string model = csv_field(item.chosen.name());
  const dederir::toolkit::Forecast& f = item.forecast;
  for (int h = 0; h < horizon; ++h) {
    out += idf + "," + std::to_string(h + 1) + ",";
    if (with_time) out += csv_field(next.empty() ? "" : next[h]) + ",";
    out += format_double(f.mean(0, h)) + "," + format_double(f.se(0, h)) + "," + format_double(f.lower(0, h)) +
           "," + format_double(f.upper(0, h)) + "," + model + ",\n";
  }
  return out;
}

// The forecasts file grows as the series are done, in the panel's order (a
// finished series waits until those before it are written), each series'
// rows appended whole by one write() on an O_APPEND descriptor, as fit-many
// appends its lines.  A killed run leaves a prefix of the panel's series, the
// last perhaps cut short; --resume keeps the complete series (horizon rows,
// or one error row), cuts off the rest and continues with the next series,
// so that the finished file is byte for byte that of an uninterrupted run.
class ForecastLog : public AppendLog {
 public:
  ForecastLog(const std::string& path, bool resume, const std::string& header, int horizon,
              std::set<std::string>& done)
      : AppendLog(path, resume, "forecasts"), path_(path) {
    if (held()) recover(header, horizon, done);
    if (!held()) write_whole(header + "\n");
  }

 private:
  // recover: the ids of the complete series; the file is cut after the last
  // of them.
  void recover(const std::string& header, int horizon, std::set<std::string>& done) {
    const std::string text = read_file(path_);
    std::size_t pos = text.find('\n');
    if (pos == std::string::npos || text.substr(0, pos) != header)
      throw input_error(path_, "is not a forecasts file of these options (its header is not '" + header +
                                   "'): write to another file");
    std::size_t keep = pos + 1;  // the end of the last complete series
    std::string current;
    int rows = 0;
    long line_no = 1;
    for (std::size_t start = keep; start < text.size();) {
      const std::size_t nl = text.find('\n', start);
      if (nl == std::string::npos) break;  // a cut-off last line
      const std::vector<std::string> f = csv_fields(text.substr(start, nl - start));
      ++line_no;
      if (f.empty() || f[0].empty()) throw input_error(path_, line_no, 0, "not a row of forecasts");
      if (f[0] != current) {
        if (rows != 0) throw input_error(path_, line_no, 0, "the rows of '" + current + "' end early");
        current = f[0];
        if (done.count(current)) throw input_error(path_, line_no, 0, "'" + current + "' appears twice");
      }
      const bool error_row = f.size() > 1 && f[1].empty();
      ++rows;
      if (error_row || rows == horizon) {
        if (!error_row && f[1] != std::to_string(horizon))
          throw input_error(path_, line_no, 0, "holds forecasts of another horizon: continue it with its own --horizon");
        done.insert(current);
        rows = 0;
        current.clear();
        keep = nl + 1;
      }
      start = nl + 1;
    }
    if (keep < text.size()) cut(keep, "the unfinished series");
  }

  std::string path_;
};

void run_forecast_many(ForecastManyOptions& opt) {
  const dederir::toolkit::AutoOptions options = to_options(opt.choice);
  if (opt.horizon < 1) throw InputError("--horizon must be at least 1");
  if (!(opt.level > 0.0 && opt.level < 1.0)) throw InputError("--level must lie in (0, 1)");
  FitManyOptions read;
  read.panel_path = opt.panel_path;
  read.id_column = opt.id_column;
  read.ignored = opt.ignored;
  if (!opt.time_column.empty()) read.ignored.push_back(opt.time_column);
  const Panel panel = read_panel(read);
  const std::vector<std::vector<double>> xs = univariate(panel, opt.panel_path);
  const std::vector<std::vector<std::string>> times = panel_times(opt, panel);
  const bool with_time = !opt.time_column.empty();
  const std::string header = csv_field(opt.id_column) + ",step," + (with_time ? csv_field(opt.time_column) + "," : "") +
                             "mean,se,lower,upper,model,error";
  std::set<std::string> done;
  ForecastLog log(opt.out_path, opt.resume, header, opt.horizon, done);

  run_auto_panel(panel, xs, done, opt.horizon, opt.level, options, opt.threads, opt.quiet, "forecast-many",
                 opt.panel_path, opt.out_path, opt.resume, "forecast", log,
                 [&](std::size_t i, const dederir::toolkit::AutoPanelItem& item) {
                   return forecast_rows(panel.ids[i], times[i], with_time, item, opt.horizon);
                 });
}

}  // namespace

// --panel and --id-column, as fit-many and forecast-many read a panel.
void add_panel_options(CLI::App* sub, std::string& panel_path, std::string& id_column) {
  sub->add_option("--panel", panel_path,
                  "Long-format CSV file (one row per time point of one series, a column of series ids), "
                  "or a folder of CSV files")
      ->required()
      ->type_name("FILE.csv|FOLDER");
  sub->add_option("--id-column", id_column, "Name of the column of series ids (long format)")->type_name("ID");
}

void register_fit_many(CLI::App& app) {
  auto opt = std::make_shared<FitManyOptions>();
  CLI::App* sub = app.add_subcommand(
      "fit-many", "Fit a VARMA(p, q) (with a mean unless --no-mean) to every series of a panel, over several threads");
  add_panel_options(sub, opt->panel_path, opt->id_column);
  sub->add_option("--ignore-column", opt->ignored,
                  "Columns of a long-format panel that are not series (a date, a note); may be repeated")
      ->type_name("NAME");
  sub->add_option("-p", opt->p, "Autoregressive order (required unless --auto)")
      ->transform(count_option("-p", dederir::limits::order));
  sub->add_option("-q", opt->q, "Moving-average order (required unless --auto)")
      ->transform(count_option("-q", dederir::limits::order));
  sub->add_flag("--auto", opt->automatic,
                "Choose the differencing and the orders of each series as `dederir auto` does (one series per id)");
  add_auto_options(sub, opt->choice, true);
  sub->add_option("--out", opt->out_path, "Results file: one JSON line per series")
      ->required()
      ->type_name("RESULTS.jsonl");
  sub->add_option("--threads", opt->threads, "Threads (0: one per processor available)")
      ->transform(count_option("--threads", dederir::limits::threads))
      ->capture_default_str();
  sub->add_flag("--resume", opt->resume,
                "Continue a results file: skip the series whose lines are there, fit the others");
  sub->add_flag("--quiet", opt->quiet, "No progress bar on stderr");
  // --threads is the panel's (each fit runs on one); the names come from the files' headers.
  add_search_options(sub, opt->fit, {"threads", "names"});
  CLI::Option* differences = sub->get_option("--d");
  differences->description(differences->get_description() + " (with --auto: chosen by KPSS unless given)");
  opt->differences = differences;
  sub->footer(
      "\nPANEL\n"
      "  A long-format file holds a header, the id column and one numeric column per\n"
      "  series of the model (k of them, the same for every id); the rows of an id are\n"
      "  its time points in order, and need not be adjacent.  In a folder, every .csv\n"
      "  file is one series (a file as `dederir fit --data` reads it, named by its file\n"
      "  name), or, with --id-column, one long-format part of the panel.\n"
      "RESULTS\n"
      "  One JSON line per series, written as soon as its fit is done, in the order the\n"
      "  fits finish: \"id\" and the fields of `dederir fit --json` except \"seconds\";\n"
      "  a series that cannot be fitted has \"status\": \"error\" and \"error\" saying why.\n"
      "  With --auto: \"id\", \"auto\": true and the fields of `dederir auto --json`\n"
      "  (the chosen model, the tests, the fit, the candidates), or \"error\".\n"
      "  A killed run keeps every finished line; rerun it with --resume.\n"
      "EXIT STATUS\n"
      "  0 the panel was run (failures are in the lines' status), 2 bad input\n"
      "EXAMPLE\n"
      "  dederir fit-many --panel regions.csv --id-column region --ignore-column date \\\n"
      "      -p 1 -q 1 --out fits.jsonl --threads 8\n");
  sub->callback([opt]() { run_fit_many(*opt); });
}

void register_forecast_many(CLI::App& app) {
  auto opt = std::make_shared<ForecastManyOptions>();
  CLI::App* sub = app.add_subcommand(
      "forecast-many",
      "Choose a model for every series of a panel automatically (as dederir auto) and forecast it, over threads");
  add_panel_options(sub, opt->panel_path, opt->id_column);
  sub->add_option("--time-column", opt->time_column,
                  "Column of time stamps: continued for the forecast steps in the output")
      ->type_name("NAME");
  sub->add_option("--ignore-column", opt->ignored, "Columns of the panel that are not the series; may be repeated")
      ->type_name("NAME");
  sub->add_option("--horizon", opt->horizon, "Steps ahead (>= 1)")->required()->type_name("H");
  sub->add_option("--level", opt->level, "Coverage of the intervals (default 0.95)")->type_name("LEVEL");
  sub->add_option("--out", opt->out_path, "Forecasts file (CSV, long format)")->required()->type_name("F.csv");
  sub->add_option("--threads", opt->threads, "Threads (0: one per processor available)")
      ->check(CLI::Range(0, 4096))
      ->capture_default_str();
  sub->add_flag("--resume", opt->resume, "Continue a forecasts file: keep its complete series, do the others");
  sub->add_flag("--quiet", opt->quiet, "No progress bar on stderr");
  add_auto_options(sub, opt->choice);
  sub->footer(
      "\nOUTPUT\n"
      "  CSV with the header ID,step[,TIME],mean,se,lower,upper,model,error: H rows per\n"
      "  series (step 1..H; TIME the time column continued in its pattern; model the\n"
      "  chosen ARIMA), in the order of the panel; a series that cannot be modelled\n"
      "  (too short, constant, not finite, no model fitted) has one row with its error\n"
      "  and empty numbers.  A killed run keeps every complete series; --resume\n"
      "  continues it to the file an uninterrupted run writes.\n"
      "EXIT STATUS\n"
      "  0 the panel was run (failures are in the error column), 2 bad input\n"
      "EXAMPLE\n"
      "  dederir forecast-many --panel sales.csv --id-column store --time-column month \\\n"
      "      --period 12 --horizon 12 --out forecasts.csv\n");
  sub->callback([opt]() { run_forecast_many(*opt); });
}

}  // namespace dederir_cli
