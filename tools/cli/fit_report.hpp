// fit_report.hpp: what `dederir fit` and `dederir fit-many` share: the
// options of the search and the fit's result as JSON (both defined in
// fit_command.cpp).
#ifndef DEDERIR_TOOLS_FIT_REPORT_HPP
#define DEDERIR_TOOLS_FIT_REPORT_HPP

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "dederir/fit.hpp"

namespace dederir_cli {

using ojson = nlohmann::ordered_json;

// fit_json: orders, estimates, standard errors, the library's arguments at
// the estimate, loglik, criteria, counts and status of a fit; every field but
// its wall time, so that two runs of the same fit give the same text.
ojson fit_json(const dederir::fit::Result& r);

// add_search_options: --starts, --max-evals, --tol and --psi-tol, bound to options.
void add_search_options(CLI::App* sub, dederir::fit::Options& options);

}  // namespace dederir_cli

#endif
