// input_error.hpp: the errors of the command-line tool about its files.
//
// Bad input (a missing or malformed file, matrices of the wrong shape) ends
// the program with exit status 2 and a message that names the file and,
// where it applies, the line and column.  An output the system would not
// take (a full disk, a file-size limit, an I/O error) is not the input's
// fault: OutputError, exit status 1, as for memory that cannot be had.
#ifndef DEDERIR_TOOLS_INPUT_ERROR_HPP
#define DEDERIR_TOOLS_INPUT_ERROR_HPP

#include <stdexcept>
#include <string>

namespace dederir_cli {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "FILE: message"
inline InputError input_error(const std::string& file, const std::string& message) {
  return InputError(file + ": " + message);
}

// "FILE, line L, column C: message"; a column of 0 is left out.
inline InputError input_error(const std::string& file, long line, long column,
                              const std::string& message) {
  std::string where = file + ", line " + std::to_string(line);
  if (column > 0) where += ", column " + std::to_string(column);
  return InputError(where + ": " + message);
}

// read_file: the whole content of a file, or an InputError naming it.
std::string read_file(const std::string& path);

}  // namespace dederir_cli

#endif
