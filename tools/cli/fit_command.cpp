// fit_command.cpp: `dederir fit`, the maximum-likelihood fit of a VARMA(p, q)
// with mean (or without, --no-mean) to a data file, printed as a table or as
// JSON, and optionally written as a model file that `dederir loglik` reads back.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <type_traits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "atomic_file.hpp"
#include "commands.hpp"
#include "number_option.hpp"
#include "csv_table.hpp"
#include "dederir.hpp"
#include "dederir/fit.hpp"
#include "dederir/fit_schema.hpp"
#include "dederir/validate.hpp"
#include "fit_report.hpp"
#include "input_error.hpp"
#include "model_json.hpp"
#include "toolkit_io.hpp"

namespace dederir_cli {

namespace {

// Holds what `dederir fit` reads from its command line: register_fit binds the options to these
// members, and run_fit takes them through reading, masking, checking, fitting and reporting. The
// members outside fit belong to the command itself; fit is the part handed to the library, and
// run_fit still adds the series names, the zero masks and the progress callback to it before the
// fit starts.
struct FitOptions {
  std::string data_path, model_out, time_column;
  std::vector<std::string> zero;  // names of coefficients fixed at zero
  int p = 0, q = 0;
  bool json = false, quiet = false;
  dederir::fit::Options fit;
};

// The fields of a fit's result as JSON, by the names of the one schema.
struct JsonFields {
  // The object being filled belongs to the caller and must outlive the visitor. Being a reference,
  // it can be written through although operator() is const.
  ojson& out;
  // Called by visit_result with a name and a value; the value's type picks the json_of overload. A
  // result field of a new type therefore needs its own overload here.
  template <class T>
  void operator()(const char* name, const T& value) const { out[name] = json_of(value); }
  static ojson json_of(int x) { return x; }
  static ojson json_of(long x) { return x; }
  static ojson json_of(bool x) { return x; }
  // JSON has no literal for NaN or infinity, so the real numbers of a result go through
  // json_number, here and in the matrix, list and parameter overloads.
  static ojson json_of(double x) { return json_number(x); }
  static ojson json_of(const std::string& x) { return x; }
  static ojson json_of(dederir::fit::Status x) { return dederir::fit::status_name(x); }
  // Written as an object with named members, whereas option_json below writes the same type as a
  // plain list of four numbers.
  static ojson json_of(const dederir::fit::Options::Seasonal& x) {
    return {{"P", x.P}, {"D", x.D}, {"Q", x.Q}, {"period", x.period}};
  }
  // A column-major rows x cols matrix as a list of rows.
  static ojson json_of(const dederir::fit::Rect& x) {
    ojson a = ojson::array();
    // A matrix whose values do not match its dimensions, such as one left empty, becomes an empty
    // list, so the loops below never index past the end of v. The cast makes the product a
    // std::size_t instead of an int.
    if (x.v.size() != static_cast<std::size_t>(x.rows) * x.cols) return a;
    for (int r = 0; r < x.rows; ++r) {
      ojson row = ojson::array();
      // Column c starts at c * rows: in a 2 x 3 matrix, row 1 and column 2 (from 0) is element 1 +
      // 2 * 2 = 5, the last one.
      for (int c = 0; c < x.cols; ++c) row.push_back(json_number(x.v[r + static_cast<std::size_t>(c) * x.rows]));
      a.push_back(row);
    }
    return a;
  }
  static ojson json_of(const std::vector<std::string>& x) { return x; }
  static ojson json_of(const dederir::fit::Values& x) {
    ojson a = ojson::array();
    for (double v : x.v) a.push_back(json_number(v));
    return a;
  }
  // A column-major m x m matrix as a list of rows (empty: an empty list).
  static ojson json_of(const dederir::fit::Square& x) { return json_of(dederir::fit::Rect{x.v, x.m, x.m}); }
  // A k x k*count block matrix as the list of its count matrices.
  static ojson json_of(const dederir::fit::Blocks& x) {
    ojson a = ojson::array();
    // Each block takes k * k consecutive values, so block b covers b * kk up to but not including
    // (b + 1) * kk: with k = 2, block 1 is elements 4 to 7. The values must number at least count
    // * k * k, as the slices are taken by position.
    const std::size_t kk = static_cast<std::size_t>(x.k) * x.k;
    for (int b = 0; b < x.count; ++b) {
      const std::vector<double> block(x.v.begin() + b * kk, x.v.begin() + (b + 1) * kk);
      a.push_back(json_of(dederir::fit::Square{block, x.k}));
    }
    return a;
  }
  static ojson json_of(const std::vector<dederir::fit::Parameter>& table) {
    ojson a = ojson::array();
    for (const auto& prm : table)
      a.push_back({{"name", prm.name}, {"block", dederir::fit::block_name(prm.block)}, {"lag", prm.lag},
                   {"row", prm.row}, {"col", prm.col}, {"estimate", json_number(prm.estimate)},
                   {"se", json_number(prm.se)}, {"fixed", prm.fixed}});
    return a;
  }
};

void print_table(const FitOptions& opt, const dederir::fit::Result& r) {
  std::printf("data         %s: %d series, %d observations\n", opt.data_path.c_str(), r.k, r.n);
  std::printf("model        %s, %d free parameters\n", dederir::fit::model_name(r).c_str(), r.n_params);
  std::printf("status       %s\n", r.status_text.c_str());
  std::printf("loglik       %s  (Hannan-Rissanen start %s)\n", format_double(r.loglik).c_str(),
              format_double(r.start_loglik).c_str());
  std::printf("AIC          %s\n", format_double(r.aic).c_str());
  std::printf("BIC          %s\n", format_double(r.bic).c_str());
  std::printf("scale        %s  (Sigma below is in the data's units; the library is given\n"
              "             Sigma / scale as cov and this scale)\n", format_double(r.scale).c_str());
  std::printf("gradient     largest |d loglik / d x| %s at the estimate\n", format_double(r.gradient_norm).c_str());
  std::printf("eigenvalues  largest modulus AR %s, MA %s\n", format_double(r.ar_max_modulus).c_str(),
              format_double(r.ma_max_modulus).c_str());
  std::printf("evaluations  %ld in %.2f s\n\n", r.evaluations, r.seconds);
  std::printf("%-22s %14s %12s\n", "parameter", "estimate", "std.error");
  for (const dederir::fit::Parameter& prm : r.params) {
    // A fixed parameter has no standard error to show, so the word takes its place at the same
    // width of 12 and the columns stay aligned.
    if (prm.fixed)
      std::printf("%-22s %14.6g %12s\n", prm.name.c_str(), prm.estimate, "(fixed)");
    else
      std::printf("%-22s %14.6g %12.6g\n", prm.name.c_str(), prm.estimate, prm.se);
  }
  for (const std::string& w : r.warnings) std::printf("warning: %s\n", w.c_str());
  if (!opt.model_out.empty()) std::printf("\nmodel written to %s\n", opt.model_out.c_str());
}

// Changes opt.fit as it goes, and the order matters: the names come first because the masks are
// looked up by parameter name, and the masks precede the check because it counts free parameters
// only.
void run_fit(FitOptions& opt) {
  // A progress line from the first second on, the reading of the data included.
  const auto t_begin = std::chrono::steady_clock::now();
  const CsvTable table = read_csv(opt.data_path, opt.time_column);

  // A progress line on stderr, at most once a second, once the fit has run
  // for a second.
  const double read_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t_begin).count();
  // Time counts from the start of the reading. If reading took 0.4 s, a call at 0.5 s of fitting
  // (t = 0.9) prints nothing, one at 0.7 s (t = 1.1) prints, and the next line waits for t = 2.1.
  // The callback holds next_line by reference, so it may be called only while run_fit is running.
  double next_line = 1.0;
  if (!opt.quiet)
    opt.fit.progress = [&next_line, read_seconds](const dederir::fit::Progress& pr) {
      const double t = pr.seconds + read_seconds;
      if (t < next_line) return;
      next_line = t + 1.0;
      std::fprintf(stderr, "fit: %d of %d starts done, best loglik %.10g, %ld evaluations, %.1f s\n",
                   pr.starts_done, pr.starts_total, pr.best_loglik, pr.evaluations, t);
    };
  // The series' names of the parameter names: the data file's header.
  const int k = table.ncols;
  opt.fit.names = dederir::fit::series_names(table.header, k);
  // Masks from the names of the coefficients fixed at zero (not for data
  // that look transposed, which the check below refuses).
  if (!opt.zero.empty() && k <= table.nrows) {
    // One entry per coefficient, k * k for each lag, where 1 leaves the coefficient free and 0
    // fixes it. All start free, and the loop below clears the named ones.
    opt.fit.ar_free.assign(static_cast<std::size_t>(k) * k * opt.p, 1);
    opt.fit.ma_free.assign(static_cast<std::size_t>(k) * k * opt.q, 1);
  }
  for (const std::string& name : opt.zero) {
    bool found = false;
    // Looks through the AR coefficients first, then the MA ones, building each name with
    // parameter_name and comparing it whole. Each loop tests found, so the first match ends the
    // search. Lags, rows and columns count from 0 here and from 1 in the names.
    for (int kind = 0; kind < 2 && !found; ++kind) {
      std::vector<int>& mask = kind == 0 ? opt.fit.ar_free : opt.fit.ma_free;
      const int lags = kind == 0 ? opt.p : opt.q;
      const dederir::fit::Block block = kind == 0 ? dederir::fit::Block::ar : dederir::fit::Block::ma;
      for (int b = 0; b < lags && !found; ++b)
        for (int i = 0; i < k && !found; ++i)
          for (int c = 0; c < k && !found; ++c)
            if (dederir::fit::parameter_name(block, b + 1, i + 1, c + 1, opt.fit.names) == name) {
              // The mask is laid out as a column-major k x (k * lags) matrix. With k = 2, lag 2 (b
              // = 1), row 1 (i = 0) and column 2 (c = 1), the entry is 0 + (1 * 2 + 1) * 2 = 6.
              mask[i + static_cast<std::size_t>(b * k + c) * k] = 0;
              found = true;
            }
    }
    // A name that matches nothing, such as a misspelt series or a lag above the order, stops the
    // run; otherwise the coefficient would be estimated freely without the user knowing.
    if (!found)
      throw InputError("--zero: " + name + " is not a coefficient of a VARMA(" + std::to_string(opt.p) +
                       ", " + std::to_string(opt.q) + ") with " + std::to_string(k) + " series");
  }
  // The data and options as every interface checks them, counting the free
  // parameters only (--zero, --fixed, --cov diagonal hold some).
  try {
    dederir::fit::validate_fit(table.series, opt.p, opt.q, opt.fit);
  } catch (const dederir::InvalidInput& e) {
    // Only a complaint about the data names the data file; one about the orders or options is
    // reported without a path.
    if (e.subject() == dederir::InvalidInput::data) throw input_error(opt.data_path, e.what());
    throw InputError(e.what());
  }
  dederir::fit::Result r;
  try {
    // An OptionError carries the option's schema name, which flag_of turns into the flag the user
    // typed; any other invalid_argument is reported against the data file.
    r = dederir::fit::fit_varma(table.series.data(), table.ncols, table.nrows, opt.p, opt.q, opt.fit);
  } catch (const dederir::fit::OptionError& e) {
    throw InputError(flag_of(e.option().c_str()) + " " + e.words());
  } catch (const std::invalid_argument& e) {
    throw input_error(opt.data_path, e.what());
  }
  // Every status but failed counts as a fit, so a run that hit its evaluation or time limit still
  // has its model written and ends without an exception.
  const bool ok = r.status != dederir::fit::Status::failed;
  if (ok && !opt.model_out.empty())
  {
    const FitRecord record = fit_record(r);
    Regression regression;  // Beta (k x r), what a forecast needs besides the differencing
    // The shape must agree with r.beta, which is copied in as it lies in memory: the matrix needs
    // room for all of its values, and without regressors there is nothing to copy.
    regression.beta = dederir::Matrix(r.k, r.r);
    std::copy(r.beta.begin(), r.beta.end(), regression.beta.data());
    regression.names = r.exog_names;
    // The model is written before the report is printed, so an exception from the writing leaves
    // nothing on stdout.
    write_file_atomically(opt.model_out, model_to_json(r.model, table.header, &record,
                                                       {r.d, r.seasonal.D, r.seasonal.period}, regression)
                                             .dump(1) + "\n");
  }

  if (opt.json) {
    const ojson out = fit_json(r, true);
    std::printf("%s\n", out.dump().c_str());
  } else {
    print_table(opt, r);
  }
  std::fflush(stdout);
  // Thrown last, so a failed fit still prints its report with the status; the flush above gets
  // that report out before the exception leaves this function.
  if (!ok) throw dederir::FaultError(-1, r.status_text);
}

}  // namespace

// Visits the fields of the result and stores each under its schema name. "seconds" is removed
// afterwards when not wanted, as in the lines of fit-many.
ojson fit_json(const dederir::fit::Result& r, bool with_seconds) {
  ojson out = ojson::object();
  dederir::fit::visit_result(r, JsonFields{out});
  if (!with_seconds) out.erase("seconds");
  return out;
}

// Turns a schema name into its flag: "max_evals" becomes "--max-evals". The schema keeps
// underscores, so names must be compared with it before this conversion.
std::string flag_of(const char* name) {
  std::string f = std::string("--") + name;
  for (char& c : f)
    if (c == '_') c = '-';
  return f;
}

namespace {

// A doc line of the schema as a --help line.
std::string capitalized(const char* doc) {
  // Changes only a first letter from a to z; an empty text or one that starts with anything else
  // comes back as it is.
  std::string s = doc;
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// A number option checked by its check of the schema, in its words with the
// CLI's name (a count as the number written: 1.5 is refused, not cut to 1).
template <class T, class Check>
CLI::Validator schema_check(const std::string& flag, const Check& check) {
  return CLI::Validator(
      [flag, check](std::string& text) -> std::string {
        char* end = nullptr;
        const double x = std::strtod(text.c_str(), &end);
        // strtod stops at the first character it cannot use, so the whole text is a number only if
        // it stopped at the end: "1.5x" is refused, and so is an empty text.
        if (text.empty() || end != text.c_str() + text.size()) throw InputError(flag + ": '" + text + "' is not a number");
        try {
          check(x, flag);
        } catch (const dederir::InvalidInput& e) {
          throw InputError(e.what());
        }
        // An empty string tells CLI11 that the value is accepted. Refusals leave as InputError
        // instead of as a returned message.
        return std::string();
      },
      std::is_integral<T>::value ? "INT" : "NUMBER");
}

// Registers the options of the schema on sub, except those in skip.
struct CliOptions {
  // A visitor for visit_options: the type of each field selects the overload, which registers a
  // matching option. The parser keeps references to the fields, so the Options object must stay at
  // the same address until parsing is over. The visitor itself may be gone by then, which is why
  // the callbacks capture copies and never this.
  CLI::App* sub;
  std::set<std::string> skip;
  template <class Check>
  void operator()(const dederir::fit::OptionInfo& info, bool& value, const Check&) const {
    // The value is read now, at registration, so the default held in the options decides the form
    // of the switch: "mean", on by default, gives --no-mean, made from flag_of's "--mean" without
    // its two hyphens.
    if (skip.count(info.name)) return;
    // A switch that is on by default is turned off by --no-NAME.
    if (value)
      sub->add_flag_callback("--no-" + flag_of(info.name).substr(2), [&value] { value = false; },
                             std::string("Do not ") + info.doc);
    else
      sub->add_flag(flag_of(info.name), value, capitalized(info.doc));
  }
  // Takes the numeric fields. A bool is arithmetic too, but the overload above is more specialized
  // and receives it.
  template <class T, class Check>
  std::enable_if_t<std::is_arithmetic<T>::value> operator()(const dederir::fit::OptionInfo& info, T& value,
                                                            const Check& check) const {
    if (skip.count(info.name)) return;
    const std::string flag = flag_of(info.name);
    // The default shown in the help is the value the field holds at this moment, so defaults must
    // be set before the options are registered.
    sub->add_option(flag, value, capitalized(info.doc))->check(schema_check<T>(flag, check))->capture_default_str();
  }
  template <class Check>
  void operator()(const dederir::fit::OptionInfo& info, std::string& value, const Check& check) const {
    if (skip.count(info.name)) return;
    const std::string flag = flag_of(info.name);
    sub->add_option(flag, value, capitalized(info.doc))
        ->check(CLI::Validator(
            [flag, check](std::string& text) -> std::string {
              try {
                check(text, flag);
              } catch (const dederir::InvalidInput& e) {
                throw InputError(e.what());
              }
              return std::string();
            },
            "TEXT"))
        ->capture_default_str();
  }
  template <class Check>
  void operator()(const dederir::fit::OptionInfo& info, std::vector<std::string>& value, const Check&) const {
    if (skip.count(info.name)) return;
    sub->add_option(flag_of(info.name), value, capitalized(info.doc))->delimiter(',')->type_name("A,B,...");
  }
  // Values by parameter name: NAME=VALUE, repeatable; for start also a
  // model file written by --model-out (its parameters' values).
  template <class Check>
  void operator()(const dederir::fit::OptionInfo& info, dederir::fit::NamedValues& value, const Check& check) const {
    if (skip.count(info.name)) return;
    const std::string flag = flag_of(info.name);
    // Only the starting values may also come from a file; for the other options of this type, a
    // text without "=" is an error.
    const bool file = std::string(info.name) == "start";
    // The callback receives the texts of all occurrences together. Refusing extra arguments limits
    // each occurrence to one value, so the flag is repeated and does not swallow the arguments
    // after it.
    sub->add_option_function<std::vector<std::string>>(
           flag,
           [flag, check, file, &value](const std::vector<std::string>& texts) {
             value.clear();
             for (const std::string& text : texts) {
               const std::size_t eq = text.find('=');
               // The "=" alone decides: a text without one is taken as a file name, and a path
               // that contains one is read as NAME=VALUE. Values from a file join the list at the
               // place where the file was given.
               if (eq == std::string::npos && file) {
                 const dederir::fit::NamedValues v = read_model_parameters(text);
                 value.insert(value.end(), v.begin(), v.end());
                 continue;
               }
               char* end = nullptr;
               // Without the test, npos + 1 would wrap to 0 and substr would return the whole text
               // as the number.
               const std::string number = eq == std::string::npos ? std::string() : text.substr(eq + 1);
               const double x = std::strtod(number.c_str(), &end);
               if (eq == std::string::npos || number.empty() || end != number.c_str() + number.size())
                 throw InputError(flag + ": '" + text + "' is not NAME=VALUE with VALUE a number" +
                                  (file ? " (nor a model file)" : ""));
               value.emplace_back(text.substr(0, eq), x);
             }
             try {
               // Checked once the list is complete, so the check sees the values of files and of
               // NAME=VALUE texts together.
               check(value, flag);
             } catch (const dederir::InvalidInput& e) {
               throw InputError(e.what());
             }
           },
           capitalized(info.doc) + (file ? " (NAME=VALUE, repeatable, or a model file of --model-out)"
                                         : " (NAME=VALUE, repeatable)"))
        ->type_name(file ? "NAME=VALUE|MODEL.json" : "NAME=VALUE")
        ->allow_extra_args(false);
  }
  // The seasonal part as P,D,Q,S (0,1,1,12), checked as written.
  template <class Check>
  void operator()(const dederir::fit::OptionInfo& info, dederir::fit::Options::Seasonal& value,
                  const Check& check) const {
    if (skip.count(info.name)) return;
    const std::string flag = flag_of(info.name);
    sub->add_option_function<std::string>(
           flag,
           [flag, check, &value](const std::string& text) {
             std::array<double, 4> x{};
             std::size_t at = 0, i = 0;
             // Reads one field per turn and moves past its comma. For "0,1,1,12" (8 characters)
             // the fields start at 0, 2, 4 and 6; the last has no comma, so its end is taken as 8
             // and at becomes 9.
             for (; i < 4 && at <= text.size(); ++i) {
               const std::size_t comma = std::min(text.find(',', at), text.size());
               const std::string field = text.substr(at, comma - at);
               char* end = nullptr;
               x[i] = std::strtod(field.c_str(), &end);
               if (field.empty() || end != field.c_str() + field.size()) break;
               at = comma + 1;
             }
             // Both conditions are needed: i falls short of 4 when a field is missing or is not a
             // number, and at differs from size + 1 when text follows the fourth field. "0,1,1"
             // ends with i = 3; "0,1,1,12,5" ends with at = 9 instead of 11.
             if (i != 4 || at != text.size() + 1)
               throw InputError(flag + " must be four numbers P,D,Q,S (0,1,1,12), got '" + text + "'");
             try {
               // The check gets the numbers before they are cut to int, so it can see a fraction,
               // and a value outside the range of int is not converted, which would be undefined,
               // if the check refuses it.
               check(x, flag);
             } catch (const dederir::InvalidInput& e) {
               throw InputError(e.what());
             }
             value = {static_cast<int>(x[0]), static_cast<int>(x[1]), static_cast<int>(x[2]),
                      static_cast<int>(x[3])};
           },
           capitalized(info.doc))
        ->type_name("P,D,Q,S");
  }
  // A table of regressors: a CSV file as `--data` reads it, one row per
  // observation; its header names them (exog_names).
  template <class Check>
  void operator()(const dederir::fit::OptionInfo& info, dederir::Matrix& value, const Check& check) const {
    if (skip.count(info.name)) return;
    const std::string flag = flag_of(info.name);
    // Copied to a local so that the callback captures the pointer itself; capturing this would
    // refer to a visitor that no longer exists when the arguments are parsed.
    std::vector<std::string>* names = exog_names;
    sub->add_option_function<std::string>(
           flag,
           [flag, check, &value, names](const std::string& path) {
             const CsvTable t = read_csv(path);
             try {
               check(t.series, flag);
             } catch (const dederir::InvalidInput& e) {
               throw input_error(path, e.what());
             }
             // Stored only after the check has passed, together with the header, so the regressors
             // and their names come from the same file.
             value = t.series;
             if (names != nullptr) *names = t.header;
           },
           capitalized(info.doc) + " (a CSV file; its header names them)")
        ->type_name("X.csv");
  }
  std::vector<std::string>* exog_names = nullptr;  // filled from the header of --exog
};

// A value of options_json: values by name as an object.
template <class T>
ojson option_json(const T& value) {
  // Handles the types that ojson converts by itself; for the types below, the plain overloads are
  // preferred to this template.
  return value;
}
ojson option_json(const dederir::fit::NamedValues& value) {
  // A name given more than once keeps its last value, since each assignment replaces the one
  // before.
  ojson out = ojson::object();
  for (const auto& v : value) out[v.first] = v.second;
  return out;
}
ojson option_json(const dederir::fit::Options::Seasonal& x) { return {x.P, x.D, x.Q, x.period}; }
// Records only the dimensions of the table and not its values; the columns are the observations
// and the rows the regressors.
ojson option_json(const dederir::Matrix& x) { return {{"observations", x.cols()}, {"regressors", x.rows()}}; }

}  // namespace

ojson options_json(const dederir::fit::Options& options, const std::set<std::string>& skip) {
  ojson out = ojson::object();
  dederir::fit::visit_options(options, [&](const dederir::fit::OptionInfo& info, const auto& value, const auto&) {
    // Both skip and the keys use schema names with underscores, not flags. The option_json
    // overload is chosen by the field's type.
    if (!skip.count(info.name)) out[info.name] = option_json(value);
  });
  return out;
}

void add_search_options(CLI::App* sub, dederir::fit::Options& options, const std::set<std::string>& skip) {
  // The regressors' names come from the header of their file.
  std::set<std::string> without = skip;
  // Leaving it out means there is no flag for these names. The pointer passed below lets the
  // option that reads the regressors' table fill them from its header.
  without.insert("exog_names");
  dederir::fit::visit_options(options, CliOptions{sub, without, &options.exog_names});
}

void register_fit(CLI::App& app) {
  // Shared with the callback, which runs after this function has returned; the parser's references
  // to the members stay valid because the callback's copy keeps the object alive.
  auto opt = std::make_shared<FitOptions>();
  CLI::App* sub = app.add_subcommand("fit", "Maximum-likelihood fit of a VARMA(p, q) with mean");
  add_data_option(sub, opt->data_path);
  add_time_column_option(sub, opt->time_column);
  add_order_options(sub, opt->p, opt->q);
  sub->add_flag("--json", opt->json, "Print one JSON object with the estimates and the fit's report");
  sub->add_option("--model-out", opt->model_out,
                  "Write the fitted model as a model file that `dederir loglik` reads")
      ->type_name("MODEL.json");
  sub->add_flag("--quiet", opt->quiet, "No progress line on stderr");
  // Takes several names after one flag. They can be matched only once the data file's header is
  // known, so run_fit looks them up and not the parser.
  sub->add_option("--zero", opt->zero,
                  "Coefficients fixed at zero, by name: ar.L1.gdp.cons is row gdp, column cons of Phi_1 "
                  "(ar.L1 for one series); several names separated by spaces")
      ->type_name("NAME ...");
  // The series' names come from the data file's header.
  add_search_options(sub, opt->fit, {"names"});
  sub->footer(
      "\nSTATUS\n"
      "  converged, max_evals (the evaluation limit was reached), stalled (no more\n"
      "  progress before the tolerance was met), time_limit (--max-seconds passed),\n"
      "  degenerate (a variance reached its lower bound: the likelihood is unbounded, as\n"
      "  for constant data), boundary (an AR or MA eigenvalue within 1e-3 of the unit\n"
      "  circle), failed (no point where the likelihood can be evaluated)\n"
      "EXIT STATUS\n"
      "  0 a fit was found (whatever its status), 1 failed, 2 bad input\n"
      "EXAMPLE\n"
      "  dederir fit --data examples/macro_growth.csv -p 1 -q 1 --model-out fitted.json\n");
  // Passes the shared object by reference, so what run_fit adds to opt.fit is stored in the same
  // object that the parser filled.
  sub->callback([opt]() { run_fit(*opt); });
}

}  // namespace dederir_cli
