// infer_command.cpp: `dederir infer`, a fit of a data file and the
// uncertainty of what follows from it: impulse responses and the
// forecast-error variance decomposition with standard errors and bands
// (delta method or parametric bootstrap), and tests of Granger
// non-causality (Wald or likelihood ratio).
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.hpp"
#include "number_option.hpp"
#include "csv_table.hpp"
#include "dederir/inference.hpp"
#include "dederir/validate.hpp"
#include "fit_report.hpp"
#include "input_error.hpp"
#include "toolkit_io.hpp"

namespace dederir_cli {

namespace {

namespace tk = dederir::toolkit;

// Fits a VARMA to a data file and reports how uncertain its impulse responses and variance
// decomposition are, with an optional Granger test. register_infer binds the options to one shared
// InferOptions, and its callback runs run_infer on it. There the cheap checks of words, level,
// series groups and fit options come before the fit, and the fit's result then feeds both the
// delta method or bootstrap and the test. The outcome goes to table_text, or through put_band into
// JSON. Input faults end as InputError, a failed fit as FaultError.
struct InferOptions {
  std::string data_path, stderr_method = "delta", kind = "wald", caused, causing;
  int p = 0, q = 0, horizon = 10, replications = 500, threads = 0;
  unsigned long long seed = 1;
  double level = 0.95;
  bool quiet = false;
  dederir::fit::Options fit;
  ReportOptions report;
};

// The series of a comma-separated list of names or 1-based numbers.
std::vector<int> series_of(const std::string& text, const std::vector<std::string>& names, const char* option) {
  // Items are compared as typed, blanks included, so "a, b" looks for " b". The result holds
  // 0-based indices in the order given, and repeats are kept: if GDP is the first series, "GDP,1"
  // gives 0 twice.
  std::vector<int> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int found = -1;
    // A name or a number matches, and the loop does not stop at a hit, so the last match wins:
    // with headers "2" and "1", item "1" means the second series, by its name.
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == item || std::to_string(i + 1) == item) found = static_cast<int>(i);
    // An empty item, as after a trailing comma, ends here too unless a series has an empty name.
    if (found < 0) throw InputError(std::string(option) + ": '" + item + "' is not one of the series");
    out.push_back(found);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Gives an array with one entry per matrix, in the order of the vector, so the position in the
// outer array is what tells the step.
ojson stack_json(const std::vector<dederir::Matrix>& ms) {
  ojson out = ojson::array();
  for (const dederir::Matrix& m : ms) out.push_back(rows_json(m));
  return out;
}

// Writes four keys per band, for example fevd, fevd_se, fevd_lower and fevd_upper, all indexed
// alike. ojson keeps insertion order, so the order of the calls is the order in the output.
void put_band(ojson& out, const std::string& name, const tk::Band& b) {
  out[name] = stack_json(b.value);
  out[name + "_se"] = stack_json(b.se);
  out[name + "_lower"] = stack_json(b.lower);
  out[name + "_upper"] = stack_json(b.upper);
}

// test is null when no Granger test was asked for, and its section is then left out. In the
// matrices of u the row is the responding series and the column the shock.
std::string table_text(const InferOptions& opt, const std::vector<std::string>& names,
                       const dederir::fit::Result& r, const tk::ResponseUncertainty& u,
                       const tk::TestResult* test) {
  std::string s;
  char line[320];
  std::snprintf(line, sizeof line, "VARMA(%d, %d) of %s: status %s, loglik %.10g\n", r.p, r.q, opt.data_path.c_str(),
                r.status_text.c_str(), r.loglik);
  s += line;
  std::snprintf(line, sizeof line,
                "identification: smallest singular value of [Phi_p Theta_q] %.4g, closest AR and MA eigenvalues "
                "%.4g apart, condition number of the information %.4g\n",
                r.identification.smallest_singular_value, r.identification.closest_roots,
                r.identification.information_condition);
  s += line;
  for (const std::string& w : r.warnings) s += "warning: " + w + "\n";
  // The string built for the number of refits is a temporary that lives until the end of this
  // whole statement, so its c_str() is still valid while snprintf reads it. Storing that pointer
  // in a variable first would leave it dangling.
  std::snprintf(line, sizeof line,
                "impulse responses, steps 0..%d, standard errors by %s%s, %g%% bands; orthogonal shocks:\n"
                "Cholesky factor of Sigma in the order ",
                u.horizon, u.method.c_str(),
                u.method == "bootstrap" ? (" (" + std::to_string(u.replications) + " refits)").c_str() : "",
                100 * u.level);
  s += line;
  // Gives "a -> b -> c". The order matters to the reader, since the orthogonal responses depend on
  // it.
  for (std::size_t i = 0; i < names.size(); ++i) s += (i ? " -> " : "") + names[i];
  s += "\n\n";
  std::snprintf(line, sizeof line, "%-5s %-24s %12s %10s %12s %10s\n", "step", "response <- shock", "plain", "se",
                "orthogonal", "se");
  s += line;
  const int k = r.k;
  // The horizon is included, so each band of responses holds horizon + 1 matrices: horizon 10 with
  // 3 series prints 11 times 9, or 99 rows.
  for (int j = 0; j <= u.horizon; ++j)
    for (int a = 0; a < k; ++a)
      for (int c = 0; c < k; ++c) {
        const std::string who = names[a] + " <- " + names[c];
        std::snprintf(line, sizeof line, "%-5d %-24s %12.6g %10.4g %12.6g %10.4g\n", j, who.c_str(),
                      u.plain.value[j](a, c), u.plain.se[j](a, c), u.orthogonalized.value[j](a, c),
                      u.orthogonalized.se[j](a, c));
        s += line;
      }
  // The decomposition has no step 0, and step h is stored at index h - 1. At horizon 10 the table
  // reads index 9; at horizon 0 the index would be -1, hence the condition.
  if (u.horizon >= 1) {
    std::snprintf(line, sizeof line, "\nforecast-error variance decomposition at step %d: share (se)\n", u.horizon);
    s += line;
    std::snprintf(line, sizeof line, "%-12s", "series");
    s += line;
    for (int c = 0; c < k; ++c) {
      std::snprintf(line, sizeof line, " %20s", names[c].c_str());
      s += line;
    }
    s += "\n";
    const dederir::Matrix& share = u.fevd.value[u.horizon - 1];
    const dederir::Matrix& se = u.fevd.se[u.horizon - 1];
    for (int a = 0; a < k; ++a) {
      std::snprintf(line, sizeof line, "%-12s", names[a].c_str());
      s += line;
      for (int c = 0; c < k; ++c) {
        // Share and error together take 21 characters, the same as the blank and 20-wide name in
        // the heading above, which keeps the columns aligned.
        std::snprintf(line, sizeof line, " %9.4f (%8.4f)", share(a, c), se(a, c));
        s += line;
      }
      s += "\n";
    }
  }
  if (test != nullptr) {
    // The groups are printed as the user typed them, names or numbers, not as the indices they
    // were resolved to.
    std::snprintf(line, sizeof line, "\nGranger non-causality of %s on %s (%s): statistic %.6g, chi2(%d), p-value %.4g\n",
                  opt.causing.c_str(), opt.caused.c_str(), test->kind == "wald" ? "Wald" : "likelihood ratio",
                  test->statistic, test->dof, test->p_value);
    s += line;
    s += "restrictions:";
    for (const std::string& name : test->restrictions) s += " " + name;
    s += "\n";
    for (const std::string& w : test->warnings) s += "warning: " + w + "\n";
  }
  for (const std::string& w : r.warnings) s += "warning: " + w + "\n";
  for (const std::string& w : u.warnings) s += "warning: " + w + "\n";
  return s;
}

// opt is not const because the series names are written into opt.fit before the fit.
void run_infer(InferOptions& opt) {
  if (opt.stderr_method != "delta" && opt.stderr_method != "bootstrap")
    throw InputError("--stderr must be delta or bootstrap, got '" + opt.stderr_method + "'");
  if (opt.kind != "wald" && opt.kind != "lr") throw InputError("--kind must be wald or lr, got '" + opt.kind + "'");
  // Past this check both groups are given or neither is, so later code tests only caused to know
  // whether a test is wanted.
  if (opt.caused.empty() != opt.causing.empty()) throw InputError("--caused and --causing go together");
  // The negation makes NaN fail as well.
  if (!(opt.level > 0.0 && opt.level < 1.0)) throw InputError("--level must lie strictly between 0 and 1");
  const CsvTable table = read_csv(opt.data_path);
  const std::vector<std::string> names = series_names(table.header, table.ncols);
  std::vector<int> caused, causing;
  if (!opt.caused.empty()) {
    caused = series_of(opt.caused, names, "--caused");
    causing = series_of(opt.causing, names, "--causing");
    // The groups are checked (disjoint, in range) before the fit is run.
    dederir::fit::Result shape;
    shape.k = table.ncols;
    try {
      tk::granger_restrictions(shape, caused, causing);
    } catch (const dederir::InvalidInput& e) {
      throw InputError(e.what());
    }
  }
  // Must come before validate_fit and fit_varma, which both receive opt.fit.
  opt.fit.names = dederir::fit::series_names(table.header, table.ncols);
  try {
    // A fault of the data is reported with the file's path, while a fault of the orders or options
    // is reported by its text alone, since no file is to blame.
    dederir::fit::validate_fit(table.series, opt.p, opt.q, opt.fit);
  } catch (const dederir::InvalidInput& e) {
    if (e.subject() == dederir::InvalidInput::data) throw input_error(opt.data_path, e.what());
    throw InputError(e.what());
  }
  dederir::fit::Result r;
  try {
    r = dederir::fit::fit_varma(table.series.data(), table.ncols, table.nrows, opt.p, opt.q, opt.fit);
  } catch (const std::invalid_argument& e) {
    throw input_error(opt.data_path, e.what());
  }
  // Only this status stops the command. A fit that ended with another status goes on to the
  // inference, and the table shows its status text in the first line.
  if (r.status == dederir::fit::Status::failed) throw dederir::FaultError(-1, r.status_text);

  tk::ResponseUncertainty u;
  tk::TestResult test;
  try {
    // The delta method works from the fit's result alone. The bootstrap also takes the fit's
    // options, along with its own number of refits, seed and threads.
    if (opt.stderr_method == "delta") {
      u = tk::response_uncertainty_delta(r, opt.horizon, opt.level);
    } else {
      tk::BootstrapOptions b;
      b.replications = opt.replications;
      b.seed = opt.seed;
      b.threads = opt.threads;
      b.level = opt.level;
      // Limits progress to about ten lines. If done counts 1, 2, 3 and so on up to 500, lines
      // appear at 1, 51, 101 and so on to 451, and at 500, because the last call passes whatever
      // the threshold. The lambda holds a reference, so next_report must live until the bootstrap
      // call returns.
      double next_report = 0.0;
      if (!opt.quiet)
        b.progress = [&next_report](int done, int total) {
          if (done < next_report && done < total) return;
          next_report = done + total / 10.0;
          // Goes to stderr so that it does not mix with a report written to standard output.
          std::fprintf(stderr, "bootstrap: %d of %d refits done\n", done, total);
        };
      u = tk::response_uncertainty_bootstrap(r, opt.fit, opt.horizon, b);
    }
    // The Wald test needs only the fit already made; the likelihood-ratio test is also given the
    // series and the fit's options.
    if (!caused.empty())
      test = opt.kind == "wald" ? tk::granger_wald(r, caused, causing)
                                : tk::granger_lr(r, table.series, opt.fit, caused, causing);
  } catch (const dederir::InvalidInput& e) {
    throw InputError(e.what());
  }
  // When no test ran, test is merely default constructed; the null pointer keeps its values out of
  // both the table and the JSON.
  const tk::TestResult* granger = caused.empty() ? nullptr : &test;
  if (!opt.report.json) return emit(opt.report, table_text(opt, names, r, u, granger));
  // nlohmann::json turns a braced list into an object only if every element is a pair that starts
  // with a string; an element of another form would make the whole list an array.
  ojson out = {{"series", names}, {"fit", fit_json(r)}, {"horizon", u.horizon}, {"level", u.level},
               {"stderr", u.method}, {"replications", u.replications}, {"failed", u.failed}};
  put_band(out, "plain", u.plain);
  put_band(out, "orthogonalized", u.orthogonalized);
  put_band(out, "cumulative", u.cumulative);
  put_band(out, "cumulative_orthogonalized", u.cumulative_orthogonalized);
  put_band(out, "fevd", u.fevd);
  // These are the warnings of the responses; those of the test go inside "granger".
  out["warnings"] = u.warnings;
  if (granger != nullptr)
    out["granger"] = {{"kind", test.kind},
                      {"statistic", json_number(test.statistic)},
                      {"dof", test.dof},
                      {"p_value", json_number(test.p_value)},
                      {"restrictions", test.restrictions},
                      {"warnings", test.warnings}};
  // dump() without an indent puts the whole object on one line.
  emit(opt.report, out.dump() + "\n");
}

}  // namespace

void register_infer(CLI::App& app) {
  auto opt = std::make_shared<InferOptions>();
  CLI::App* sub = app.add_subcommand(
      "infer", "Fit, then standard errors of impulse responses and variance decompositions, and Granger tests");
  add_data_option(sub, opt->data_path);
  add_order_options(sub, opt->p, opt->q);
  // capture_default_str shows the field's current value in the help, so the initial values in
  // InferOptions are also the documented defaults. It has to follow the binding of the field.
  sub->add_option("--horizon", opt->horizon, "Last step of the responses")
      ->transform(count_option("--horizon", dederir::limits::irf_horizon))
      ->capture_default_str();
  // Any word is accepted while parsing; run_infer refuses those other than delta and bootstrap,
  // and does the same for --kind.
  sub->add_option("--stderr", opt->stderr_method, "delta (from the fit's covariance) or bootstrap")
      ->capture_default_str();
  sub->add_option("--replications", opt->replications, "Bootstrap refits")
      ->transform(count_option("--replications", dederir::limits::replications))
      ->capture_default_str();
  sub->add_option("--seed", opt->seed, "Seed of the bootstrap")->capture_default_str();
  sub->add_option("--threads", opt->threads, "Bootstrap refits at once (0: one per processor)")
      ->transform(count_option("--threads", dederir::limits::threads))
      ->capture_default_str();
  sub->add_option("--level", opt->level, "Coverage of the bands")->capture_default_str();
  sub->add_option("--caused", opt->caused, "Granger test: the caused series (names or numbers, comma separated)")
      ->type_name("A,B,...");
  sub->add_option("--causing", opt->causing, "Granger test: the causing series")->type_name("A,B,...");
  sub->add_option("--kind", opt->kind, "Granger test: wald or lr")->capture_default_str();
  sub->add_flag("--quiet", opt->quiet, "No progress lines on stderr");
  // Every option of the fit, through the schema, as `dederir fit` takes them
  // (--d, --seasonal, --exog, --fixed, --cov, --start, ...), but --seed and
  // --threads, which are the bootstrap's, the names, from the data file's
  // header, and the standard errors the inference needs.  The delta method
  // and the Wald test take any fit; the bootstrap and the likelihood-ratio
  // test refuse differencing, seasonal terms and regressors in words.
  add_search_options(sub, opt->fit, {"seed", "threads", "names", "standard_errors"});
  add_report_options(sub, opt->report);
  sub->footer(
      "\nOUTPUT\n"
      "  The fit's status and its identification diagnostics (the smallest singular\n"
      "  value of [Phi_p Theta_q], the closest pair of AR and MA eigenvalues, the\n"
      "  condition number of the information matrix, with warnings), then for steps 0..H and each response <- shock the plain\n"
      "  response Psi_j and the orthogonalised Psi_j L (L L' = Sigma, the Cholesky\n"
      "  ordering is the order of the series) with their standard errors, and the\n"
      "  forecast-error variance decomposition at step H.  With --caused and --causing\n"
      "  the test that every Phi_i and Theta_j entry of the caused rows and causing\n"
      "  columns is zero (chi-square).\n"
      "  --json: {\"series\", \"fit\", \"horizon\", \"level\", \"stderr\", \"plain\", \"plain_se\",\n"
      "  \"plain_lower\", \"plain_upper\", the same for \"orthogonalized\", \"cumulative\",\n"
      "  \"cumulative_orthogonalized\" (H + 1 matrices) and \"fevd\" (H matrices, [h-1][i][c]\n"
      "  the share of series i's h-step variance due to shock c), \"granger\"}; the\n"
      "  identification diagnostics are fields of \"fit\" (information_condition, ...).\n"
      "EXIT STATUS\n"
      "  0 success, 1 a fit without a feasible point, 2 bad input\n");
  // The captured shared pointer keeps the options alive until the command runs.
  sub->callback([opt]() { run_infer(*opt); });
}

}  // namespace dederir_cli
