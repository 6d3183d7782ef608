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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands.hpp"
#include "csv_table.hpp"
#include "dederir.hpp"
#include "dederir/fit.hpp"
#include "dederir/many.hpp"
#include "fit_report.hpp"
#include "input_error.hpp"

namespace dederir_cli {

namespace {

struct FitManyOptions {
  std::string panel_path, id_column, out_path;
  std::vector<std::string> ignored;  // columns of the panel that are not series
  int p = 0, q = 0, threads = 0;
  bool resume = false, quiet = false;
  dederir::fit::Options fit;
};

// The series of a panel, in the order their ids first appear.
struct Panel {
  std::vector<std::string> ids;
  std::vector<dederir::Matrix> series;  // each k x n, column t = w_t
};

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
    for (const std::string& f : files) {
      panel.ids.push_back(fs::path(f).stem().string());
      panel.series.push_back(read_csv(f).series);
    }
    return panel;
  }

  // Long-format files: every row to its id's series; all files with the header of the first.
  std::vector<LongCsvTable> tables;
  for (const std::string& f : files) {
    tables.push_back(read_long_csv(f, opt.id_column, opt.ignored));
    if (tables.back().header != tables.front().header)
      throw input_error(f, "its series columns differ from those of " + files.front());
  }
  // Rows of each id, with the table each came from, in the order read; ids
  // in the order they first appear.
  std::unordered_map<std::string, std::size_t> index;
  std::vector<std::vector<std::pair<const LongCsvTable*, int>>> members;
  for (const LongCsvTable& table : tables)
    for (int t = 0; t < table.nrows; ++t) {
      auto [at, added] = index.emplace(table.labels[t], panel.ids.size());
      if (added) {
        panel.ids.push_back(table.labels[t]);
        members.emplace_back();
      }
      members[at->second].emplace_back(&table, t);
    }
  const int k = tables.front().ncols;
  for (const auto& m : members) {
    dederir::Matrix w(k, static_cast<int>(m.size()));
    for (std::size_t t = 0; t < m.size(); ++t)
      for (int i = 0; i < k; ++i) w(i, static_cast<int>(t)) = m[t].first->series(i, m[t].second);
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
class ResultsLog {
 public:
  // Opens path for appending, creating it if needed; without resume it must
  // not hold anything yet.  With resume, done receives the ids of the lines
  // already there and a cut-off last line is removed.
  ResultsLog(const std::string& path, bool resume, int p, int q, bool mean, std::set<std::string>& done)
      : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw input_error(path, std::string("cannot open for writing: ") + std::strerror(errno));
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      throw input_error(path, "is not a regular file");
    }
    if (st.st_size > 0 && !resume) {
      ::close(fd_);
      throw input_error(path, "already holds results: rerun with --resume to continue it, or remove it");
    }
    if (st.st_size > 0) recover(p, q, mean, done);
  }
  ~ResultsLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  ResultsLog(const ResultsLog&) = delete;
  ResultsLog& operator=(const ResultsLog&) = delete;

  // append: one line (without its line end), written whole.
  void append(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t w = ::write(fd_, text.data() + written, text.size() - written);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw input_error(path_, std::string("write failed: ") + std::strerror(errno));
      written += static_cast<std::size_t>(w);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_sync_ >= std::chrono::seconds(1)) sync();
  }
  void sync() {
    ::fdatasync(fd_);
    last_sync_ = std::chrono::steady_clock::now();
  }

 private:
  // recover: the ids of the complete lines; a last line without its line end
  // is cut off.  A complete line that is not a result of a VARMA(p, q) with
  // (or without) a mean is an InputError: the file is another run's, or was
  // edited.
  void recover(int p, int q, bool mean, std::set<std::string>& done) {
    const std::string text = read_file(path_);
    const std::size_t complete = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    if (complete < text.size() && ::ftruncate(fd_, static_cast<off_t>(complete)) != 0)
      throw input_error(path_, std::string("cannot cut off the unfinished last line: ") + std::strerror(errno));
    long line_no = 0;
    for (std::size_t start = 0; start < complete;) {
      const std::size_t nl = text.find('\n', start);
      const std::string line = text.substr(start, nl - start);
      start = nl + 1;
      ++line_no;
      const ojson j = ojson::parse(line, nullptr, false);
      if (j.is_discarded() || !j.is_object() || !j.contains("id") || !j["id"].is_string())
        throw input_error(path_, line_no, 0, "not a line of results (JSON with an \"id\")");
      if (j.value("p", -1) != p || j.value("q", -1) != q)
        throw input_error(path_, line_no, 0,
                          "holds a fit of another order than VARMA(" + std::to_string(p) + ", " +
                              std::to_string(q) + "): continue it with its own -p and -q, or write to another file");
      if (j.value("has_mean", mean) != mean)
        throw input_error(path_, line_no, 0,
                          std::string("holds a fit ") + (mean ? "without" : "with") +
                              " a mean term: continue it with" + (mean ? "" : "out") + " --no-mean, or write to another file");
      done.insert(j["id"].get<std::string>());
    }
  }

  std::string path_;
  int fd_ = -1;
  std::chrono::steady_clock::time_point last_sync_ = std::chrono::steady_clock::now();
};

// result_line: the JSON line of one series: its id, then the fit's result
// or, for a series that could not be fitted, status "error" and the reason.
std::string result_line(const std::string& id, const dederir::Matrix& w, int p, int q, bool mean,
                        const dederir::many::FitItem& item) {
  ojson line = {{"id", id}};
  if (item.ran()) {
    const ojson fit = fit_json(item.result);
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
  ProgressBar(std::size_t total, bool quiet)
      : total_(total), quiet_(quiet), tty_(::isatty(2) == 1), next_(tty_ ? 0.0 : 10.0) {}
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
      std::fprintf(stderr, "\rfit-many [%s] %zu/%zu series, %zu failed, %.1f series/s%s   ", bar.c_str(), done,
                   total_, failed, rate, eta.c_str());
      if (last) std::fputc('\n', stderr);
    } else {
      std::fprintf(stderr, "fit-many: %zu of %zu series, %zu failed, %.1f series/s\n", done, total_, failed, rate);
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
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

void run_fit_many(FitManyOptions& opt) {
  if (opt.p == 0 && opt.q == 0) throw InputError("-p and -q are both 0: there is nothing to fit");
  const Panel panel = read_panel(opt);
  std::set<std::string> done;
  ResultsLog log(opt.out_path, opt.resume, opt.p, opt.q, opt.fit.mean, done);

  // The series still to fit, in the panel's order.
  std::vector<std::size_t> todo;
  std::vector<dederir::Matrix> series;
  for (std::size_t i = 0; i < panel.ids.size(); ++i)
    if (done.count(panel.ids[i]) == 0) {
      todo.push_back(i);
      series.push_back(panel.series[i]);
    }

  // Each fit's line as soon as it is done, with the progress and the counts of each status.
  ProgressBar bar(todo.size(), opt.quiet);
  std::map<std::string, std::size_t> statuses;
  std::size_t finished = 0, failed = 0;
  dederir::many::RunOptions run;
  run.threads = opt.threads;
  std::mutex report;
  // The line is formatted in the worker, in parallel; only the append and
  // the counts are made one at a time.
  run.on_fit_done = [&](std::size_t j, const dederir::many::FitItem& item) {
    const std::size_t i = todo[j];
    const std::string line = result_line(panel.ids[i], panel.series[i], opt.p, opt.q, opt.fit.mean, item);
    std::lock_guard<std::mutex> hold(report);
    log.append(line);
    ++finished;
    failed += item.failed() ? 1 : 0;
    ++statuses[item.ran() ? dederir::fit::status_name(item.result.status) : "error"];
    bar.update(finished, failed);
  };
  const int threads = opt.threads > 0 ? opt.threads : dederir::many::available_threads();
  bar.update(0, 0);
  dederir::many::fit_many(series, opt.p, opt.q, opt.fit, run);
  log.sync();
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

}  // namespace

void register_fit_many(CLI::App& app) {
  auto opt = std::make_shared<FitManyOptions>();
  CLI::App* sub = app.add_subcommand(
      "fit-many", "Fit a VARMA(p, q) (with a mean unless --no-mean) to every series of a panel, over several threads");
  sub->add_option("--panel", opt->panel_path,
                  "Long-format CSV file (one row per time point of one series, a column of series ids), "
                  "or a folder of CSV files")
      ->required()
      ->type_name("FILE.csv|FOLDER");
  sub->add_option("--id-column", opt->id_column, "Name of the column of series ids (long format)")
      ->type_name("ID");
  sub->add_option("--ignore-column", opt->ignored,
                  "Columns of a long-format panel that are not series (a date, a note); may be repeated")
      ->type_name("NAME");
  sub->add_option("-p", opt->p, "Autoregressive order")->required()->check(CLI::Range(0, 100));
  sub->add_option("-q", opt->q, "Moving-average order")->required()->check(CLI::Range(0, 100));
  sub->add_option("--out", opt->out_path, "Results file: one JSON line per series")
      ->required()
      ->type_name("RESULTS.jsonl");
  sub->add_option("--threads", opt->threads, "Threads (0: one per processor available)")
      ->check(CLI::Range(0, 4096))
      ->capture_default_str();
  sub->add_flag("--resume", opt->resume,
                "Continue a results file: skip the series whose lines are there, fit the others");
  sub->add_flag("--quiet", opt->quiet, "No progress bar on stderr");
  add_search_options(sub, opt->fit);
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
      "  A killed run keeps every finished line; rerun it with --resume.\n"
      "EXIT STATUS\n"
      "  0 the panel was run (failures are in the lines' status), 2 bad input\n"
      "EXAMPLE\n"
      "  dederir fit-many --panel regions.csv --id-column region --ignore-column date \\\n"
      "      -p 1 -q 1 --out fits.jsonl --threads 8\n");
  sub->callback([opt]() { run_fit_many(*opt); });
}

}  // namespace dederir_cli
