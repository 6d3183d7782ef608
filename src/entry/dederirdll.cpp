// Entry and set-up: the exported function, the library's only way in and its
// single safety net.  Whatever escapes the computation is caught here and
// reported through a one-line error file, so a failing call never ends the
// host.  On Windows the guard also turns processor faults (an access
// violation from an invalid host pointer, say) into the same error path.  On
// Linux processor faults are not intercepted: a library must not install
// signal handlers in its host.
#include <cstdio>

#ifdef _WIN32
#  include <windows.h>
#  include <csetjmp>
#endif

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

#ifdef _WIN32

// Processor faults on Windows.  mingw has no __try/__except, so the guard is a
// vectored exception handler, registered for the duration of one call, and a
// per-thread jump target armed only while the computation runs.  The handler
// does not jump from inside the exception dispatcher: it lets the dispatcher
// finish by resuming the faulting thread in resume_at_guard, on the faulting
// stack, and that ordinary function jumps back to the guard.  The abandoned
// frames (call_with_workspace and everything below it) hold no object with a
// destructor, and the workspaces they allocated are owned by a record in
// dederirdll's frame, which releases them on this path too.
thread_local std::jmp_buf* t_fault_target = nullptr;

// Exceptions raised by the processor (or by the system on its behalf) while
// executing the computation's instructions.  Stack overflow is left alone:
// there is no stack left to recover on.
bool is_processor_fault(DWORD code) noexcept {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    // Floating-point traps arise only when the host has unmasked them.
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case STATUS_FLOAT_MULTIPLE_FAULTS:
    case STATUS_FLOAT_MULTIPLE_TRAPS:
      return true;
    default:
      return false;
  }
}

// Entered with an arbitrary stack alignment, so it realigns before it runs.
[[noreturn]] __attribute__((force_align_arg_pointer, used)) void resume_at_guard() {
  std::longjmp(*t_fault_target, 1);
}

LONG CALLBACK on_processor_fault(EXCEPTION_POINTERS* info) {
  if (t_fault_target == nullptr || !is_processor_fault(info->ExceptionRecord->ExceptionCode))
    return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT* ctx = info->ContextRecord;
  // Continue in resume_at_guard as if it had been called from the faulting
  // instruction: 16-byte aligned frame below the faulting one, with a slot
  // where the return address would be.
  DWORD sp = (ctx->Esp - 64) & ~static_cast<DWORD>(15);
  ctx->Esp = sp - 4;
  ctx->Eip = reinterpret_cast<DWORD>(&resume_at_guard);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Registers the handler for the lifetime of one call, so that nothing stays
// behind in the host between calls or after the library is unloaded.
class FaultHandlerScope {
 public:
  FaultHandlerScope() noexcept : handle_(AddVectoredExceptionHandler(1, on_processor_fault)) {}
  ~FaultHandlerScope() {
    if (handle_ != nullptr) RemoveVectoredExceptionHandler(handle_);
  }
  FaultHandlerScope(const FaultHandlerScope&) = delete;
  FaultHandlerScope& operator=(const FaultHandlerScope&) = delete;

 private:
  PVOID handle_;
};

// Runs the call with the jump target armed.  The workspace record lives in
// the caller's frame, so its contents are well defined after the jump back.
__attribute__((noinline)) void guarded_call(
    dederir::Workspaces& ws, double* k, double* p, double* q, double* n, double* data,
    double* ar, double* ma, double* cov, double* want_resid, double* resid, double* scale,
    double* psi_tol, double* loglik, double* sumsq, double* logdet, double* ifault) {
  FaultHandlerScope handler;
  std::jmp_buf target;
  if (setjmp(target) == 0) {
    t_fault_target = &target;
    try {
      dederir::call_with_workspace(ws, k, p, q, n, data, ar, ma, cov, want_resid, resid,
                                   scale, psi_tol, loglik, sumsq, logdet, ifault);
    } catch (...) {
      t_fault_target = nullptr;
      write_error_file();
    }
  } else {
    // A processor fault ended the computation.
    t_fault_target = nullptr;
    write_error_file();
  }
  t_fault_target = nullptr;
}

#endif  // _WIN32

}  // namespace

extern "C" DEDERIR_API int DEDERIR_CALL dederirdll(
    double* k, double* p, double* q, double* n, double* data, double* ar, double* ma,
    double* cov, double* want_resid, double* resid, double* scale, double* psi_tol,
    double* loglik, double* sumsq, double* logdet, double* ifault) {
#ifdef _WIN32
  dederir::Workspaces ws;
  guarded_call(ws, k, p, q, n, data, ar, ma, cov, want_resid, resid, scale, psi_tol, loglik,
               sumsq, logdet, ifault);
  ws.release();  // already empty unless a processor fault abandoned the call
#else
  try {
    dederir::call_with_workspace(k, p, q, n, data, ar, ma, cov, want_resid, resid, scale,
                                 psi_tol, loglik, sumsq, logdet, ifault);
  } catch (...) {
    write_error_file();
  }
#endif
  return 0;
}

#ifdef _WIN32
// The dynamic-library entry point: nothing to set up or tear down.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
