// main.cpp: the `dederir` command-line tool.  Each subcommand registers
// itself here; main maps the outcome to the exit status.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include <CLI/CLI.hpp>

#include "commands.hpp"
#include "dederir.hpp"
#include "dederir/thread_pool.hpp"
#include "input_error.hpp"
#include "model_json.hpp"

int main(int argc, char** argv) {
  CLI::App app{"dederir: exact Gaussian log-likelihood of stationary vector ARMA models"};
  app.name("dederir");
  app.set_version_flag("--version", std::string("dederir ") + DEDERIR_VERSION);
  app.require_subcommand(1);
  app.footer(std::string("\nRun 'dederir SUBCOMMAND --help' for the options of a subcommand.\n\n") +
             dederir_cli::model_format_help +
             "EXAMPLE\n"
             "  dederir loglik --data examples/macro_growth.csv --model examples/macro_var1.json --json\n");
  dederir_cli::register_loglik(app);
#ifdef DEDERIR_CLI_FIT
  dederir_cli::register_fit(app);
#endif
#ifdef DEDERIR_CLI_TOOLKIT
  dederir_cli::register_forecast(app);
  dederir_cli::register_check(app);
  dederir_cli::register_select(app);
  dederir_cli::register_irf(app);
  dederir_cli::register_simulate(app);
  dederir_cli::register_infer(app);
  dederir_cli::register_echelon(app);
  dederir_cli::register_auto(app);
#endif
#ifdef DEDERIR_CLI_FIT_MANY
  dederir_cli::register_fit_many(app);
  dederir_cli::register_forecast_many(app);
#endif

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help is a successful "error"; every other parse error is bad input.
    int status = app.exit(e);
    return status == 0 ? 0 : 2;
  } catch (const dederir_cli::InputError& e) {
    std::fprintf(stderr, "dederir: %s\n", e.what());
    return 2;
  } catch (const dederir::FaultError& e) {
    // The C++ API's text of a fault starts "dederir fault N:": the program's
    // name is said once, as for `dederir loglik` ("dederir: fault N: ...").
    const char* what = e.what();
    if (std::strncmp(what, "dederir fault ", 14) == 0) what += 8;
    std::fprintf(stderr, "dederir: %s\n", what);
    return 1;
  } catch (const dederir::ThreadStartError& e) {
    // The system's refusal, not the input's: exit status 1, as a fault.
    std::fprintf(stderr, "dederir: %s\n", e.what());
    return 1;
  } catch (const dederir_cli::OutputError& e) {
    // A full disk or a size limit: the system's refusal, exit status 1.
    std::fprintf(stderr, "dederir: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "dederir: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dederir: %s\n", e.what());
    return 2;
  }
  return 0;
}
