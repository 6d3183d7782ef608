// echelon_command.cpp: `dederir echelon`, the echelon form of given Kronecker
// indices fitted by exact maximum likelihood, or the search over the
// indices ranked by AIC and BIC (dederir/inference.hpp).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "fit_report.hpp"
#include "number_option.hpp"
#include "dederir/inference.hpp"
#include "dederir/validate.hpp"
#include "input_error.hpp"
#include "toolkit_io.hpp"

namespace dederir_cli {

namespace {

namespace tk = dederir::toolkit;

// Holds what the command line of `dederir echelon` sets: register_echelon binds its options to
// these members, and run_echelon reads the data, runs either one fit or the search, and hands the
// finished text or JSON to emit. An empty kronecker and a max_index of 0 both stand for "not
// given", which is how run_echelon tells the two modes apart.
struct EchelonOptions {
  std::string data_path, time_column;
  std::vector<int> kronecker;
  int max_index = 0, threads = 0;
  dederir::fit::Options fit;
  ReportOptions report;
};

// Joins the indices with commas, the form in which --kronecker takes them: {0, 1} gives "0,1", and
// an empty list gives an empty string.
std::string indices_text(const std::vector<int>& kronecker) {
  std::string s;
  for (std::size_t i = 0; i < kronecker.size(); ++i) s += (i ? "," : "") + std::to_string(kronecker[i]);
  return s;
}

// Builds the whole report in memory so that emit receives one string. The same buffer serves each
// formatted line, so a line must be appended to s before the next snprintf overwrites it.
std::string fit_text(const EchelonOptions& opt, const dederir::fit::Result& r) {
  std::string s;
  char line[320];
  std::snprintf(line, sizeof line, "echelon form of Kronecker indices (%s) of %s: VARMA(%d, %d), %d free parameters\n",
                indices_text(opt.kronecker).c_str(), opt.data_path.c_str(), r.p, r.q, r.n_params);
  s += line;
  std::snprintf(line, sizeof line, "status %s\nloglik %.10g  AIC %.6g  BIC %.6g\n", r.status_text.c_str(), r.loglik,
                r.aic, r.bic);
  s += line;
  std::snprintf(line, sizeof line,
                "identification: smallest singular value of [Phi_p Theta_q] %.4g, closest AR and MA eigenvalues "
                "%.4g apart, condition number of the information %.4g\n\n",
                r.identification.smallest_singular_value, r.identification.closest_roots,
                r.identification.information_condition);
  s += line;
  std::snprintf(line, sizeof line, "%-28s %14s %12s\n", "parameter", "estimate", "std err");
  s += line;
  for (const dederir::fit::Parameter& prm : r.params) {
    // Entries held fixed have no row here, so the table shows estimated parameters only, in line
    // with the heading, which counts the free ones.
    if (prm.fixed) continue;
    std::snprintf(line, sizeof line, "%-28s %14.6g %12.4g\n", prm.name.c_str(), prm.estimate, prm.se);
    s += line;
  }
  for (const std::string& w : r.warnings) s += "warning: " + w + "\n";
  return s;
}

std::string search_text(const EchelonOptions& opt, const tk::KroneckerSearch& s) {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "Kronecker indices up to %d for %s (* marks the best converged fit)\n\n",
                opt.max_index, opt.data_path.c_str());
  out += line;
  std::snprintf(line, sizeof line, "%-14s %3s %8s %16s %16s %16s  %s\n", "indices", "p", "params", "loglik", "AIC",
                "BIC", "status");
  out += line;
  for (std::size_t i = 0; i < s.candidates.size(); ++i) {
    const tk::KroneckerCandidate& c = s.candidates[i];
    // Formats a criterion in 14 characters plus a two-character mark, 16 in all, to fill the %16s
    // columns of the heading; 1234.5 in the best row becomes "     1234.5000 *". The row number is
    // cast to int because best is signed: a negative best matches no row, so nothing is marked.
    auto cell = [&](double v, int best) {
      char b[32];
      std::snprintf(b, sizeof b, "%14.4f%s", v, static_cast<int>(i) == best ? " *" : "  ");
      return std::string(b);
    };
    std::snprintf(line, sizeof line, "%-14s %3d %8d %16.4f %s %s  %s\n", indices_text(c.kronecker).c_str(), c.fit.p,
                  c.fit.n_params, c.fit.loglik, cell(c.aic, s.best_aic).c_str(), cell(c.bic, s.best_bic).c_str(),
                  dederir::fit::status_name(c.fit.status));
    out += line;
  }
  return out;
}

// Takes the options by value, so the series names stored below go into this call's copy and not
// into the object that register_echelon shares with the parser.
void run_echelon(EchelonOptions opt) {
  // Exactly one mode must be chosen. The two tests are equal when neither option is given (true ==
  // true) and when both are (false == false), and both cases are refused. An explicit --max-index
  // 0 counts as not given.
  if (opt.kronecker.empty() == (opt.max_index == 0))
    throw InputError("give either --kronecker (one form) or --max-index (the search)");
  const CsvTable table = read_csv(opt.data_path, opt.time_column);
  // The names must be in place before either fit runs, since both calls below receive them through
  // opt.fit; the JSON of the search also lists them as "series".
  opt.fit.names = series_names(table.header, table.ncols);
  if (!opt.kronecker.empty()) {
    dederir::fit::Result r;
    try {
      r = tk::fit_echelon(table.series, opt.kronecker, opt.fit);
    } catch (const dederir::InvalidInput& e) {
      throw input_error(opt.data_path, e.what());
    } catch (const std::invalid_argument& e) {
      throw input_error(opt.data_path, e.what());
    }
    // A failed fit throws before anything is emitted, so this mode writes no report for it, in
    // text or in JSON.
    if (r.status == dederir::fit::Status::failed) throw dederir::FaultError(-1, r.status_text);
    if (!opt.report.json) return emit(opt.report, fit_text(opt, r));
    ojson out = fit_json(r);
    out["kronecker"] = opt.kronecker;
    return emit(opt.report, out.dump() + "\n");
  }
  tk::KroneckerSearch s;
  try {
    s = tk::kronecker_search(table.series, opt.max_index, opt.fit, opt.threads);
  } catch (const dederir::InvalidInput& e) {
    throw input_error(opt.data_path, e.what());
  }
  // No status is tested after the search, unlike after the single fit: each candidate is reported
  // with its own status, whatever that is.
  if (!opt.report.json) return emit(opt.report, search_text(opt, s));
  ojson rows = ojson::array();
  // The real numbers pass through json_number because JSON has no literal for NaN or infinity; the
  // integers are stored directly.
  for (const tk::KroneckerCandidate& c : s.candidates)
    rows.push_back({{"kronecker", c.kronecker},
                    {"p", c.fit.p},
                    {"n_params", c.fit.n_params},
                    {"loglik", json_number(c.fit.loglik)},
                    {"aic", json_number(c.aic)},
                    {"bic", json_number(c.bic)},
                    {"status", dederir::fit::status_name(c.fit.status)}});
  // Turns a position in candidates into that candidate's indices. A negative position means there
  // is no best fit and becomes null, so it must be tested before candidates is indexed.
  auto best = [&](int i) -> ojson { return i < 0 ? ojson(nullptr) : ojson(s.candidates[i].kronecker); };
  const ojson out = {{"series", opt.fit.names},
                     {"n", table.nrows},
                     {"candidates", rows},
                     {"best", {{"aic", best(s.best_aic)}, {"bic", best(s.best_bic)}}}};
  emit(opt.report, out.dump() + "\n");
}

}  // namespace

void register_echelon(CLI::App& app) {
  // The parser keeps references to these members and fills them after this function has returned.
  // The callback's copy of the shared pointer is what keeps them alive until then.
  auto opt = std::make_shared<EchelonOptions>();
  CLI::App* sub = app.add_subcommand(
      "echelon", "Fit the echelon form of given Kronecker indices, or search the indices by AIC and BIC");
  add_data_option(sub, opt->data_path);
  add_time_column_option(sub, opt->time_column);
  sub->add_option("--kronecker", opt->kronecker, "Kronecker indices, one per series, non-decreasing (e.g. 0,1)")
      ->delimiter(',')
      ->type_name("I,J,..")
      ->transform(count_option("--kronecker", dederir::limits::order));
  sub->add_option("--max-index", opt->max_index, "Search every non-decreasing set of indices up to this")
      ->type_name("N")
      ->transform(count_option("--max-index", dederir::limits::kronecker_index));
  sub->add_option("--threads", opt->threads, "Candidates of the search fitted at once (0: one per hardware thread)")
      ->type_name("N")
      ->transform(count_option("--threads", dederir::limits::threads));
  // "names" is left out because the names come from the data file's header, and "threads" because
  // this command registers its own --threads above; CLI11 refuses a second option of the same
  // name.
  add_search_options(sub, opt->fit, {"names", "threads"});
  add_report_options(sub, opt->report);
  sub->footer(
      "\nOUTPUT\n"
      "  With --kronecker: the echelon form of the indices (Luetkepohl 2005, sec. 12.1.2),\n"
      "  a VARMA(p, p) with p the largest index and the form's entries fixed at zero,\n"
      "  fitted by exact maximum likelihood: status, loglik, AIC, BIC, the identification\n"
      "  diagnostics and the free parameters with their standard errors.  Decreasing\n"
      "  indices are refused (their Phi_0 has free entries, which is not estimated).\n"
      "  --json: every field of the fit's result (as dederir fit --json) and \"kronecker\".\n"
      "  With --max-index N: every non-decreasing set of indices up to N but the zero\n"
      "  one, each form fitted (in parallel), with AIC = -2 loglik + 2 m and\n"
      "  BIC = -2 loglik + m ln n; the best converged fit by each marked.\n"
      "  --json: {\"series\", \"n\", \"candidates\": [{\"kronecker\", \"p\", \"n_params\", \"loglik\",\n"
      "  \"aic\", \"bic\", \"status\"}], \"best\": {\"aic\": [..] or null, \"bic\": ..}}\n"
      "EXIT STATUS\n"
      "  0 success, 1 a fit without a feasible point, 2 bad input\n");
  sub->callback([opt]() { run_echelon(*opt); });
}

}  // namespace dederir_cli
