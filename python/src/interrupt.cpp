// interrupt.cpp: how a long call of the extension hears Ctrl-C.
//
// Python runs its signal handlers only on the main thread, between
// bytecodes or in PyErr_CheckSignals; its C-level handler merely notes the
// signal.  A call that computes with the GIL released therefore hears a
// signal only if something runs the handlers while it computes.  The
// general way (Mode::polled) computes on a thread of its own while the
// calling thread runs the handlers every 0.1 s (dederir::run_cancellable).
// Starting and joining that thread costs 60-100 us on a quiet machine and
// several hundred under load, a third of a small fit, so it is kept for the
// cases that need it; the usual ones compute on the calling thread:
//
//   - Mode::direct on a thread other than the main thread (PyErr_CheckSignals
//     runs no handler there, so the polling did nothing), and on the main
//     thread when no signal has a Python handler that could act (SIGINT
//     ignored or left to the system: Ctrl-C did nothing, or ended the
//     process, before as now);
//   - Mode::chained on the main thread when the only Python handler is
//     SIGINT's default one, signal.default_int_handler, whose one effect is
//     to raise KeyboardInterrupt.  For the call, SIGINT gets a C handler of
//     ours that sets the cancellation flag (an atomic store, safe in a signal
//     handler) and then calls the handler it replaced, Python's, so Python
//     notes the signal as always.  The computation stops within one
//     evaluation per thread; back in the interpreter, PyErr_CheckSignals runs
//     default_int_handler, which raises KeyboardInterrupt.  The previous
//     action is restored before the call returns.
//   - Mode::polled otherwise: a Python handler of another signal (a SIGALRM
//     timeout, a SIGTERM handler) or SIGINT handled by a function of the
//     user's, which may do anything, or nothing, and so must run while the
//     computation goes on.
#include "bindings.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <signal.h>
#define DEDERIR_PYTHON_CHAINED_SIGINT 1
#endif

namespace dederir_python {

namespace {

#if defined(DEDERIR_PYTHON_CHAINED_SIGINT)
// The flag of the chained call under way (only the main thread makes one,
// one at a time, so one flag serves) and the action it replaced.
std::atomic<bool> chained_flag{false};
struct sigaction replaced;

extern "C" void on_sigint(int sig, siginfo_t* info, void* context) {
  chained_flag.store(true, std::memory_order_relaxed);
  if ((replaced.sa_flags & SA_SIGINFO) != 0) {
    if (replaced.sa_sigaction != nullptr) replaced.sa_sigaction(sig, info, context);
  } else if (replaced.sa_handler != SIG_DFL && replaced.sa_handler != SIG_IGN && replaced.sa_handler != nullptr) {
    replaced.sa_handler(sig);
  }
}

bool is_ours(const struct sigaction& a) {
  return (a.sa_flags & SA_SIGINFO) != 0 && a.sa_sigaction == &on_sigint;
}
#endif

// Python's handler of each signal as the interpreter holds it (_signal's
// getsignal: None, SIG_DFL and SIG_IGN as the integers 0 and 1, or the
// function), without the enum conversion of signal.getsignal.
enum class Handlers { none, default_int_only, other };

Handlers python_handlers() {
  py::module_ sig = py::module_::import("_signal");
  py::object getsignal = sig.attr("getsignal");
  py::object default_int = sig.attr("default_int_handler");
  const int nsig = sig.attr("NSIG").cast<int>();
  const int sigint = sig.attr("SIGINT").cast<int>();
  bool default_int_seen = false;
  for (int s = 1; s < nsig; ++s) {
    py::object h;
    try {
      h = getsignal(s);
    } catch (const py::error_already_set&) {  // a number that is no signal here
      continue;
    }
    if (h.is_none() || PyLong_Check(h.ptr())) continue;  // no Python handler, SIG_DFL or SIG_IGN
    if (s == sigint && h.is(default_int)) {
      default_int_seen = true;
      continue;
    }
    return Handlers::other;
  }
  return default_int_seen ? Handlers::default_int_only : Handlers::none;
}

bool on_main_thread() {
  py::module_ threading = py::module_::import("threading");
  return threading.attr("get_ident")().equal(threading.attr("main_thread")().attr("ident"));
}

}  // namespace

Interruption::Interruption() {
  if (!on_main_thread()) return;  // Mode::direct
  const Handlers h = python_handlers();
  if (h == Handlers::other) {
    mode_ = Mode::polled;
    return;
  }
  if (h == Handlers::none) return;
#if defined(DEDERIR_PYTHON_CHAINED_SIGINT)
  struct sigaction current;
  if (sigaction(SIGINT, nullptr, &current) != 0) {
    mode_ = Mode::polled;
    return;
  }
  mode_ = Mode::chained;
  chained_flag.store(false, std::memory_order_relaxed);
  flag_ = &chained_flag;
  if (is_ours(current)) return;  // installed already: nothing to install or restore
  // Python's C handler notes a signal and returns; without a real one
  // there (a C library put SIG_IGN or SIG_DFL under Python's handler)
  // default_int_handler never runs, and Ctrl-C needs no hearing.
  if ((current.sa_flags & SA_SIGINFO) == 0 && (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)) {
    mode_ = Mode::direct;
    flag_ = nullptr;
    return;
  }
  replaced = current;
  struct sigaction mine = current;
  mine.sa_flags = (current.sa_flags | SA_SIGINFO) & ~SA_RESETHAND;
  mine.sa_sigaction = &on_sigint;
  if (sigaction(SIGINT, &mine, nullptr) != 0) {
    mode_ = Mode::polled;
    flag_ = nullptr;
    return;
  }
  installed_ = true;
#else
  mode_ = Mode::polled;
#endif
}

void Interruption::restore() noexcept {
#if defined(DEDERIR_PYTHON_CHAINED_SIGINT)
  if (!installed_) return;
  installed_ = false;
  struct sigaction was;
  if (sigaction(SIGINT, &replaced, &was) == 0 && !is_ours(was)) sigaction(SIGINT, &was, nullptr);  // changed meanwhile: keep that
#endif
}

Interruption::~Interruption() { restore(); }

bool Interruption::interrupted() const noexcept {
  return flag_ != nullptr && flag_->load(std::memory_order_relaxed);
}

}  // namespace dederir_python
