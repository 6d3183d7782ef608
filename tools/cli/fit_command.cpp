// fit_command.cpp: `dederir fit`, the maximum-likelihood fit of a VARMA(p, q)
// with mean (or without, --no-mean) to a data file, printed as a table or as
// JSON, and optionally written as a model file that `dederir loglik` reads back.
#include <chrono>
#include <cmath>
#include <cstdio>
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
#include "dederir/validate.hpp"
#include "fit_report.hpp"
#include "input_error.hpp"
#include "model_json.hpp"

namespace dederir_cli {

namespace {

struct FitOptions {
  std::string data_path, model_out, time_column;
  std::vector<std::string> zero;  // names of coefficients fixed at zero
  int p = 0, q = 0;
  bool json = false, quiet = false;
  dederir::fit::Options fit;
};

ojson number_or_null(double x) { return x == x ? ojson(x) : ojson(nullptr); }

ojson vector_json(const std::vector<double>& v) {
  ojson out = ojson::array();
  for (double x : v) out.push_back(number_or_null(x));
  return out;
}

// Column-major k x kl block matrix -> list of the l matrices, each a list of rows.
ojson blocks_json(const std::vector<double>& v, int k, int l) {
  ojson out = ojson::array();
  for (int b = 0; b < l; ++b) {
    ojson m = ojson::array();
    for (int r = 0; r < k; ++r) {
      ojson row = ojson::array();
      for (int c = 0; c < k; ++c) row.push_back(number_or_null(v[r + static_cast<std::size_t>(b * k + c) * k]));
      m.push_back(row);
    }
    out.push_back(m);
  }
  return out;
}

dederir::Model result_model(const dederir::fit::Result& r, double psi_tol) {
  dederir::Model m;
  const int k = r.k;
  auto block = [k](const std::vector<double>& v, int b) {
    dederir::Matrix a(k, k);
    for (int c = 0; c < k; ++c)
      for (int i = 0; i < k; ++i) a(i, c) = v[i + static_cast<std::size_t>(b * k + c) * k];
    return a;
  };
  for (int i = 0; i < r.p; ++i) m.ar.push_back(block(r.ar, i));
  for (int j = 0; j < r.q; ++j) m.ma.push_back(block(r.ma, j));
  // The library's own arguments at the estimate, so that `dederir loglik`
  // reads the file back to the fit's loglik bit for bit (scale * cov_scaled
  // is Sigma in the data's units, equal to the reported cov up to rounding).
  m.cov = block(r.cov_scaled, 0);
  m.scale = r.scale;
  if (r.has_mean) m.mean = r.mean;
  m.psi_tol = psi_tol;
  return m;
}

void print_table(const FitOptions& opt, const CsvTable& table, const dederir::fit::Result& r) {
  std::printf("data         %s: %d series, %d observations\n", opt.data_path.c_str(), r.k, r.n);
  std::printf("model        VARMA(%d, %d) %s mean, %d free parameters\n", r.p, r.q,
              r.has_mean ? "with" : "without", r.n_params);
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
  auto series = [&](int i) {
    return table.header.empty() ? std::to_string(i + 1) : table.header[i];
  };
  std::printf("%-14s %-22s %14s %12s\n", "parameter", "series (row <- col)", "estimate", "std.error");
  auto rows = [&](const char* kind, const std::vector<double>& v, const std::vector<double>& se, int lags) {
    const int k = r.k;
    for (int b = 0; b < lags; ++b)
      for (int i = 0; i < k; ++i)
        for (int c = 0; c < k; ++c) {
          const std::size_t at = i + static_cast<std::size_t>(b * k + c) * k;
          const std::string name = dederir::fit::parameter_name(kind[0], b + 1, i + 1, c + 1);
          const std::string who = series(i) + " <- " + series(c);
          if (kind[0] != 's' && se[at] == 0.0 && v[at] == 0.0) {
            std::printf("%-14s %-22s %14s %12s\n", name.c_str(), who.c_str(), "0", "(fixed)");
            continue;
          }
          if (kind[0] == 's' && c > i) continue;
          std::printf("%-14s %-22s %14.6g %12.6g\n", name.c_str(), who.c_str(), v[at], se[at]);
        }
  };
  rows("a", r.ar, r.ar_se, r.p);
  rows("m", r.ma, r.ma_se, r.q);
  if (r.has_mean)
    for (int i = 0; i < r.k; ++i)
      std::printf("%-14s %-22s %14.6g %12.6g\n", dederir::fit::parameter_name('u', 0, i + 1, 1).c_str(),
                  series(i).c_str(), r.mean[i], r.mean_se[i]);
  rows("s", r.cov, r.cov_se, 1);
  for (const std::string& w : r.warnings) std::printf("warning: %s\n", w.c_str());
  if (!opt.model_out.empty()) std::printf("\nmodel written to %s\n", opt.model_out.c_str());
}

void run_fit(FitOptions& opt) {
  // A progress line from the first second on, the reading of the data included.
  const auto t_begin = std::chrono::steady_clock::now();
  const CsvTable table = read_csv(opt.data_path, opt.time_column);
  try {
    dederir::validate_fit(table.series, opt.p, opt.q, opt.fit.mean);
  } catch (const dederir::InvalidInput& e) {
    if (e.subject() == dederir::InvalidInput::data) throw input_error(opt.data_path, e.what());
    throw InputError(e.what());
  }

  // A progress line on stderr, at most once a second, once the fit has run
  // for a second.
  const double read_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t_begin).count();
  double next_line = 1.0;
  if (!opt.quiet)
    opt.fit.progress = [&next_line, read_seconds](const dederir::fit::Progress& pr) {
      const double t = pr.seconds + read_seconds;
      if (t < next_line) return;
      next_line = t + 1.0;
      std::fprintf(stderr, "fit: %d of %d starts done, best loglik %.10g, %ld evaluations, %.1f s\n",
                   pr.starts_done, pr.starts_total, pr.best_loglik, pr.evaluations, t);
    };
  // Masks from the names of the coefficients fixed at zero.
  const int k = table.ncols;
  if (!opt.zero.empty()) {
    opt.fit.ar_free.assign(static_cast<std::size_t>(k) * k * opt.p, 1);
    opt.fit.ma_free.assign(static_cast<std::size_t>(k) * k * opt.q, 1);
  }
  for (const std::string& name : opt.zero) {
    bool found = false;
    for (int kind = 0; kind < 2 && !found; ++kind) {
      std::vector<int>& mask = kind == 0 ? opt.fit.ar_free : opt.fit.ma_free;
      const int lags = kind == 0 ? opt.p : opt.q;
      for (int b = 0; b < lags && !found; ++b)
        for (int i = 0; i < k && !found; ++i)
          for (int c = 0; c < k && !found; ++c)
            if (dederir::fit::parameter_name(kind == 0 ? 'a' : 'm', b + 1, i + 1, c + 1) == name) {
              mask[i + static_cast<std::size_t>(b * k + c) * k] = 0;
              found = true;
            }
    }
    if (!found)
      throw InputError("--zero: " + name + " is not a coefficient of a VARMA(" + std::to_string(opt.p) +
                       ", " + std::to_string(opt.q) + ") with " + std::to_string(k) + " series");
  }
  dederir::fit::Result r;
  try {
    r = dederir::fit::fit_varma(table.series.data(), table.ncols, table.nrows, opt.p, opt.q, opt.fit);
  } catch (const std::invalid_argument& e) {
    throw input_error(opt.data_path, e.what());
  }
  const bool ok = r.status != dederir::fit::Status::failed;
  if (ok && !opt.model_out.empty())
    write_file_atomically(opt.model_out, model_to_json(result_model(r, opt.fit.psi_tol), table.header).dump(1) + "\n");

  if (opt.json) {
    ojson out = fit_json(r);
    out["seconds"] = r.seconds;
    std::printf("%s\n", out.dump().c_str());
  } else {
    print_table(opt, table, r);
  }
  std::fflush(stdout);
  if (!ok) throw dederir::FaultError(-1, r.status_text);
}

}  // namespace

ojson fit_json(const dederir::fit::Result& r) {
  ojson warnings = ojson::array();
  for (const std::string& w : r.warnings) warnings.push_back(w);
  ojson out = {{"k", r.k}, {"p", r.p}, {"q", r.q}, {"n", r.n},
               {"ar", blocks_json(r.ar, r.k, r.p)}, {"ma", blocks_json(r.ma, r.k, r.q)},
               {"mean", vector_json(r.mean)}, {"cov", blocks_json(r.cov, r.k, 1)[0]},
               {"ar_se", blocks_json(r.ar_se, r.k, r.p)}, {"ma_se", blocks_json(r.ma_se, r.k, r.q)},
               {"mean_se", vector_json(r.mean_se)}, {"cov_se", blocks_json(r.cov_se, r.k, 1)[0]},
               {"has_mean", r.has_mean},
               {"cov_scaled", blocks_json(r.cov_scaled, r.k, 1)[0]}, {"scale", r.scale},
               {"loglik", number_or_null(r.loglik)}, {"start_loglik", number_or_null(r.start_loglik)},
               {"aic", number_or_null(r.aic)}, {"bic", number_or_null(r.bic)},
               {"n_params", r.n_params}, {"gradient_norm", number_or_null(r.gradient_norm)},
               {"ar_max_modulus", number_or_null(r.ar_max_modulus)},
               {"ma_max_modulus", number_or_null(r.ma_max_modulus)}, {"evaluations", r.evaluations},
               {"starts", r.starts}, {"starts_at_best", r.starts_at_best}, {"searches", r.searches},
               {"status", dederir::fit::status_name(r.status)}, {"status_text", r.status_text},
               {"warnings", warnings}};
  return out;
}

void add_search_options(CLI::App* sub, dederir::fit::Options& options) {
  sub->add_flag_callback("--no-mean", [&options] { options.mean = false; },
                         "Fit the zero-mean model (mu fixed at 0)");
  sub->add_option("--max-seconds", options.max_seconds,
                  "Wall-time limit of a fit; when it passes the best point so far is reported "
                  "with status time_limit (0: no limit)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  sub->add_option("--starts", options.starts,
                  "Most starts of the model spread over the stationary and invertible region, "
                  "drawn while the local maxima found disagree (the Hannan-Rissanen, conditional "
                  "least-squares and nested-order starts are always run)")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  sub->add_option("--max-evals", options.max_evals, "Likelihood evaluations allowed per start")
      ->check(CLI::Range(1, 100000000))
      ->capture_default_str();
  sub->add_option("--grad-tol", options.grad_tol,
                  "Gradient test of convergence: every |d loglik / d x| at most this times n k "
                  "(x the fit's search coordinates, of order one in any units)")
      ->check(checked_by("--grad-tol", dederir::require_tolerance, "POSITIVE FINITE"))
      ->capture_default_str();
  sub->add_option("--tol", options.tol,
                  "A start stalls after ten steps in a row that each gain less than this times n k "
                  "(observations times series) in loglik")
      ->check(checked_by("--tol", dederir::require_tolerance, "POSITIVE FINITE"))
      ->capture_default_str();
  sub->add_option("--psi-tol", options.psi_tol, "Truncation tolerance of the inverse MA weights")
      ->check(checked_by("--psi-tol", dederir::require_psi_tol, "FINITE >= 0"))
      ->capture_default_str();
}

void register_fit(CLI::App& app) {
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
  sub->add_option("--zero", opt->zero,
                  "Coefficients fixed at zero, by name: Phi1(1,2) is row 1, column 2 of Phi_1, "
                  "Theta2(2,1) row 2, column 1 of Theta_2; several names separated by spaces")
      ->type_name("NAME ...");
  add_search_options(sub, opt->fit);
  sub->add_option("--threads", opt->fit.threads, "Threads running the starts (0: one per core, at most 8, for fits where n k^3 >= 5000, else one; the result is the same for any count)")
      ->check(CLI::Range(0, 256))
      ->capture_default_str();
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
  sub->callback([opt]() { run_fit(*opt); });
}

}  // namespace dederir_cli
