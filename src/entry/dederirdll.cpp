// Entry and set-up: the exported function, the library's only way in and its
// single safety net.  Whatever escapes the computation is caught here and
// reported through a one-line error file, so a failing call never ends the
// host.  On Linux processor faults are not intercepted: a library must not
// install signal handlers in its host.
#include <cstdio>

#define DEDERIR_BUILDING 1
#include "dederir.h"
#include "internal/entry.hpp"

namespace {

void write_error_file() noexcept {
  // Mode "w": created, or emptied if it exists, so repeated failures leave
  // one copy of the text.
  if (std::FILE* f = std::fopen("dederir.err", "w")) {
    std::fputs("error in dederir", f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" DEDERIR_API int DEDERIR_CALL dederirdll(
    double* k, double* p, double* q, double* n, double* data, double* ar, double* ma,
    double* cov, double* want_resid, double* resid, double* scale, double* psi_tol,
    double* loglik, double* sumsq, double* logdet, double* ifault) {
  try {
    dederir::call_with_workspace(k, p, q, n, data, ar, ma, cov, want_resid, resid, scale,
                                 psi_tol, loglik, sumsq, logdet, ifault);
  } catch (...) {
    write_error_file();
  }
  return 0;
}

// The Windows build adds DllMain here: it returns TRUE for every notification
// and does nothing else.
