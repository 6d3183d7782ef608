// simulate_command.cpp: `dederir simulate`, a Gaussian sample path of a
// model as a CSV data file.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "commands.hpp"
#include "number_option.hpp"
#include "csv_table.hpp"
#include "dederir/toolkit.hpp"
#include "dederir/validate.hpp"
#include "input_error.hpp"
#include "model_json.hpp"
#include "toolkit_io.hpp"

namespace dederir_cli {

namespace {

// Draws a sample path from a model file and writes it as CSV, one row per time step under a header
// of series names. The callback set by register_simulate passes the parsed options to
// run_simulate, which reads the model first, because its k fixes how many names are needed, and
// then simulates. The result is a k x n matrix with time along the columns, so the text output
// walks it column by column.
struct SimulateOptions {
  std::string model_path, names, output;
  int n = 0;
  std::uint64_t seed = 1;
};

void run_simulate(const SimulateOptions& opt) {
  // No pointers are passed for differencing or a regression, so read_model refuses a file that has
  // either; the path drawn here is that of the plain model.
  const dederir::Model model = read_model(opt.model_path);
  // A wrong number of names is refused here, before any simulation work is done.
  const std::vector<std::string> names = split_names(opt.names, model.k(), "--names");
  dederir::Matrix w;
  try {
    w = dederir::toolkit::simulate(model, opt.n, opt.seed);
  } catch (const dederir::InvalidInput& e) {
    throw input_error(opt.model_path, e.what());
  }
  if (!opt.output.empty()) return write_csv(opt.output, names, w);
  std::string text;
  for (std::size_t c = 0; c < names.size(); ++c) text += (c ? "," : "") + names[c];
  text += "\n";
  // The outer loop runs over time and the inner one over series, which transposes w: with k = 2
  // and n = 3 the text has three lines of two numbers.
  for (int t = 0; t < w.cols(); ++t) {
    for (int r = 0; r < w.rows(); ++r) text += (r ? "," : "") + format_double(w(r, t));
    text += "\n";
  }
  // A default ReportOptions has an empty output path, which makes emit write to stdout.
  emit(ReportOptions{}, text);
}

}  // namespace

void register_simulate(CLI::App& app) {
  auto opt = std::make_shared<SimulateOptions>();
  CLI::App* sub = app.add_subcommand("simulate", "A Gaussian sample path of a stationary model, as a data file");
  add_model_option(sub, opt->model_path);
  sub->add_option("-n", opt->n, "Number of observations")
      ->required()
      ->type_name("N")
      ->transform(count_option("-n", dederir::limits::observations));
  // The seed is converted by CLI11 directly to 64 bits. count_option would pass it through a
  // double, which is exact only up to 2^53, and could merge distinct large seeds.
  sub->add_option("--seed", opt->seed, "Seed of the random numbers (default 1)")->type_name("SEED");
  sub->add_option("--names", opt->names, "Series names for the header, comma separated (default y1..yk)")
      ->type_name("A,B,...");
  sub->add_option("--output", opt->output, "Write the CSV to this file instead of standard output")
      ->type_name("OUT.csv");
  sub->footer(std::string("\n") + model_format_help +
              "OUTPUT\n"
              "  n rows of k numbers under a header, the innovations a_t = L z_t (L L' = scale\n"
              "  Sigma, z_t standard normal from a 64-bit Mersenne twister seeded with SEED), after\n"
              "  a burn-in that forgets the zero start; the mean added.  The same seed gives the\n"
              "  same numbers as the Python package's simulate (and to rounding, on any machine).\n"
              "EXIT STATUS\n"
              "  0 success, 1 a fault (Sigma not positive definite), 2 bad input (also a model that\n"
              "  is not stationary)\n");
  sub->callback([opt]() { run_simulate(*opt); });
}

}  // namespace dederir_cli
