// number_option.hpp: the check of a numeric option of the `dederir` tool.
//
// CLI11's PositiveNumber and NonNegativeNumber let "nan" through (every
// comparison with a NaN is false, so no test fails); a tolerance of NaN then
// silently disables the test it controls.  Every double option with a bound
// uses finite_above instead.
#ifndef DEDERIR_TOOLS_NUMBER_OPTION_HPP
#define DEDERIR_TOOLS_NUMBER_OPTION_HPP

#include <cmath>
#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>

namespace dederir_cli {

// finite_above: accepts a finite decimal number x with x > lo (strict) or
// x >= lo; NaN, infinities and anything that is not a number are refused.
inline CLI::Validator finite_above(double lo, bool strict) {
  const std::string bound = std::string(strict ? "> " : ">= ") + CLI::detail::to_string(lo);
  return CLI::Validator(
      [lo, strict, bound](std::string& text) -> std::string {
        char* end = nullptr;
        const double x = std::strtod(text.c_str(), &end);
        const bool whole = !text.empty() && end == text.c_str() + text.size();
        if (!whole || !std::isfinite(x) || (strict ? !(x > lo) : !(x >= lo)))
          return "'" + text + "' is not a finite number " + bound;
        return std::string();
      },
      "FINITE " + bound);
}

}  // namespace dederir_cli

#endif
