// number_option.hpp: the check of a numeric option of the `dederir` tool.
//
// CLI11's PositiveNumber and NonNegativeNumber let "nan" through (every
// comparison with a NaN is false, so no test fails); a tolerance of NaN then
// silently disables the test it controls.  A tolerance option is instead
// checked by the routine of dederir/validate.hpp that the Python and R
// packages run on the same value, in its words with the option's name:
// "dederir: --psi-tol must be a finite number >= 0, got nan", exit status 2
// (an InputError thrown while the options are parsed reaches main).
#ifndef DEDERIR_TOOLS_NUMBER_OPTION_HPP
#define DEDERIR_TOOLS_NUMBER_OPTION_HPP

#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>

#include "dederir.hpp"
#include "dederir/validate.hpp"
#include "input_error.hpp"

namespace dederir_cli {

// number_text: the option's text read as a decimal number, or InputError
// "NAME: 'TEXT' is not a number".
inline double number_text(const std::string& name, const std::string& text) {
  char* end = nullptr;
  const double x = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size()) throw InputError(name + ": '" + text + "' is not a number");
  return x;
}

// checked_by: a validator that reads the option's text as a decimal number
// ("NAME: 'TEXT' is not a number" if it is none) and hands it to
// check(value, name), which throws dederir::InvalidInput to refuse it.
template <class Check>
CLI::Validator checked_by(const std::string& name, Check check, const std::string& description) {
  return CLI::Validator(
      [name, check](std::string& text) -> std::string {
        const double x = number_text(name, text);
        try {
          check(x, name);
        } catch (const dederir::InvalidInput& e) {
          throw InputError(e.what());
        }
        return std::string();
      },
      description);
}

// count_option: a transform for an integer option, checked by
// dederir::require_count against the shared limit as the number written
// ("--horizon 1e9" and "--lags 1.5" are refused in the words of the Python
// and R packages, "dederir: --horizon must be an integer from 1 to 100000,
// got 1000000000"), then written back in digits for CLI11's conversion.
// Use it with ->transform(), which may rewrite the text.
inline CLI::Validator count_option(const std::string& name, dederir::CountLimit limit) {
  return CLI::Validator(
      [name, limit](std::string& text) -> std::string {
        const double x = number_text(name, text);
        try {
          dederir::require_count(x, name, limit);
        } catch (const dederir::InvalidInput& e) {
          throw InputError(e.what());
        }
        text = std::to_string(static_cast<long long>(x));
        return std::string();
      },
      std::to_string(limit.low) + ".." + std::to_string(limit.high));
}

// add_order_options: the required -p and -q of a fit, within limits::order.
inline void add_order_options(CLI::App* sub, int& p, int& q) {
  sub->add_option("-p", p, "Autoregressive order")->required()->transform(count_option("-p", dederir::limits::order));
  sub->add_option("-q", q, "Moving-average order")->required()->transform(count_option("-q", dederir::limits::order));
}

}  // namespace dederir_cli

#endif
