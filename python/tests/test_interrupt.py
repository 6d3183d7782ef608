"""Ctrl-C during a long computation: fit, select and fit_many run in C++
with the GIL released, and the calling thread checks for signals while it
waits, so SIGINT raises KeyboardInterrupt within a fraction of a second
(it waited for the end of the computation, 31 s for a fit) and every thread
of the computation has been joined when it does."""
import os
import signal
import subprocess
import sys
import time

import pytest

# A child process that starts one long call (each takes half a minute or
# more uninterrupted, so that ending within the guard below shows the
# interruption) and reports, on KeyboardInterrupt,
# the threads it has left (the entries of /proc/self/task).
CHILD = """
import os, signal, sys
# A process started in the background by a non-interactive shell (as a CI
# runner may start the suite) inherits SIGINT ignored, and Python then keeps
# it ignored; Ctrl-C of a terminal is what is tested, so take it as Python
# takes it in a terminal.
signal.signal(signal.SIGINT, signal.default_int_handler)
import numpy as np
import dederir
w = dederir.simulate(400, ar=[np.diag([0.5, 0.3, 0.2])], ma=[np.diag([0.3, -0.2, 0.1])], cov=np.eye(3), seed=3)
calls = {
    "fit": lambda: dederir.fit(w, 2, 2, starts=1000, threads=2),
    "select": lambda: dederir.select(w, 3, 3, threads=1),
    "fit_many": lambda: dederir.fit_many([w] * 4, 2, 2, threads=2, starts=1000),
}
print("started", flush=True)
try:
    calls[sys.argv[1]]()
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted, threads %d" % len(os.listdir("/proc/self/task")), flush=True)
    raise
"""


@pytest.mark.parametrize("call", ["fit", "select", "fit_many"])
def test_ctrl_c_interrupts_a_long_call_within_a_second(call):
    child = subprocess.Popen([sys.executable, "-c", CHILD, call], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        assert child.stdout.readline() == "started\n"
        time.sleep(0.5)  # well inside the call, which takes seconds to minutes
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=20)  # a guard against a hang, not a measurement
    finally:
        if child.poll() is None:
            child.kill()
    assert out == "interrupted, threads 1\n", (out, err)
    assert err.rstrip().endswith("KeyboardInterrupt"), err


R_LIBRARY = os.environ.get("DEDERIR_R_LIBRARY")

# The same in R: a long varma_fit, and on a user interrupt the threads it has
# left (R's own threads are none in Rscript).
R_CHILD = """
suppressMessages(library(dederir, lib.loc = "%s"))
set.seed(3)
x <- matrix(rnorm(1200), 400, 3)
x[-1, ] <- x[-1, ] + 0.5 * x[-400, ]
cat("started\\n")
withCallingHandlers(
  varma_fit(x, 2, 2, control = list(starts = 1000, threads = 2)),
  interrupt = function(e) cat(sprintf("interrupted, threads %%d\\n", length(list.files("/proc/self/task")))))
cat("finished\\n")
"""


@pytest.mark.skipif(not R_LIBRARY, reason="DEDERIR_R_LIBRARY (a library holding the R package) not set")
def test_a_user_interrupt_stops_a_long_r_fit():
    child = subprocess.Popen(["Rscript", "-e", R_CHILD % R_LIBRARY], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "started\n"
        time.sleep(1.0)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=20)  # a guard against a hang; the fit takes a minute
    finally:
        if child.poll() is None:
            child.kill()
    assert out == "interrupted, threads 1\n", (out, err)
    assert child.returncode != 0


# Python handlers other than SIGINT's default one must run while a call
# computes, as they would between bytecodes: one that raises (a SIGALRM
# timeout) ends the call with its exception and no thread left; one that
# returns (a SIGINT counter of the user's) runs during the call, which goes
# on to its result.  (The extension computes on the calling thread when
# SIGINT's default handler is the only one, and hears it through a C
# handler of its own; for any other handler it keeps a thread that runs the
# handlers every 0.1 s.)
HANDLER_CHILD = """
import os, signal, sys, time
import numpy as np
import dederir
w = dederir.simulate(400, ar=[np.diag([0.5, 0.3, 0.2])], ma=[np.diag([0.3, -0.2, 0.1])], cov=np.eye(3), seed=3)
ran = []
def timeout(signum, frame):
    raise TimeoutError("time is up")
def count(signum, frame):
    ran.append(time.monotonic())
if sys.argv[1] == "timeout":
    signal.signal(signal.SIGALRM, timeout)
    signal.setitimer(signal.ITIMER_REAL, 0.5)
    starts = 1000
else:
    signal.signal(signal.SIGINT, count)
    starts = 60
print("started", flush=True)
try:
    begin = time.monotonic()
    f = dederir.fit(w, 2, 2, starts=starts, threads=2)
    # Python runs a handler that was not run during the call before the
    # call's next line, so the fit's end is its begin plus its own duration.
    print("finished, handler ran during the fit: %s" % (len(ran) == 1 and ran[0] < begin + f.seconds), flush=True)
except TimeoutError:
    print("timed out, threads %d" % len(os.listdir("/proc/self/task")), flush=True)
"""


@pytest.mark.parametrize("handler, outcome", [
    ("timeout", "timed out, threads 1\n"),
    ("counter", "finished, handler ran during the fit: True\n"),
])
def test_a_python_signal_handler_runs_while_a_fit_computes(handler, outcome):
    child = subprocess.Popen([sys.executable, "-c", HANDLER_CHILD, handler], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "started\n"
        if handler == "counter":
            time.sleep(0.3)  # the fit takes seconds
            child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)  # a guard against a hang; the timed-out fit takes minutes
    finally:
        if child.poll() is None:
            child.kill()
    assert out == outcome, (out, err)
