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
#include "input_error.hpp"

namespace dederir_cli {

// checked_by: a validator that reads the option's text as a decimal number
// ("NAME: 'TEXT' is not a number" if it is none) and hands it to
// check(value, name), which throws dederir::InvalidInput to refuse it.
template <class Check>
CLI::Validator checked_by(const std::string& name, Check check, const std::string& description) {
  return CLI::Validator(
      [name, check](std::string& text) -> std::string {
        char* end = nullptr;
        const double x = std::strtod(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size())
          throw InputError(name + ": '" + text + "' is not a number");
        try {
          check(x, name);
        } catch (const dederir::InvalidInput& e) {
          throw InputError(e.what());
        }
        return std::string();
      },
      description);
}

}  // namespace dederir_cli

#endif
