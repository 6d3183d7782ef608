// fit_report.hpp: what `dederir fit` and `dederir fit-many` share: the
// options of the search and the fit's result as JSON (both defined in
// fit_command.cpp).
#ifndef DEDERIR_TOOLS_FIT_REPORT_HPP
#define DEDERIR_TOOLS_FIT_REPORT_HPP

#include <set>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "dederir/fit.hpp"

namespace dederir_cli {

using ojson = nlohmann::ordered_json;

// fit_json: every field of a fit's result (visit_result of
// dederir/fit_schema.hpp), by its name; without its wall time ("seconds")
// unless with_seconds, so that two runs of the same fit give the same text.
ojson fit_json(const dederir::fit::Result& r, bool with_seconds = false);

// options_json: the options of the fit (visit_options) by name, but those
// named in skip.
ojson options_json(const dederir::fit::Options& options, const std::set<std::string>& skip = {});

// flag_of: an option's name on the command line: --max-evals for max_evals.
std::string flag_of(const char* name);

// add_search_options: every option of the fit (visit_options of
// dederir/fit_schema.hpp) but those named in skip, bound to options: number
// options as --max-evals (checked in the schema's words), a switch on by
// default as --no-mean.
void add_search_options(CLI::App* sub, dederir::fit::Options& options, const std::set<std::string>& skip = {});

}  // namespace dederir_cli

#endif
