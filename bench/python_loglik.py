#!/usr/bin/python3
"""dederir.loglik against the export called through ctypes on the same data
and model, in one run: what the Python layer and the binding add to one
evaluation (conversion of the arguments, validation, the data's way into
the library, the residuals' way back as an (n, k) array).

For each (k, n) both callers are timed alternately (median over batches,
compare.py's median_time), --rounds times, and the fastest median of each
is reported (shared machine: the least disturbed).  The package is also
timed on a Fortran-order (n, k) array, whose memory is not the k x n
column-major matrix the library reads, so it has to be rearranged.

    /usr/bin/python3 bench/python_loglik.py [--build build] [--memory] > section.md
"""
import argparse
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from compare import CtypesLib, PSI_TOL, make_model, median_time, package_caller  # noqa: E402


# One call in a child process that has loaded the data (an .npy file) and
# the model: the growth of its peak resident memory over the call (Linux's
# VmHWM, reset before the call), the memory the call needs beyond the data.  For the export that
# includes the residuals' array the caller hands it.
MEMORY_CHILD = r"""
import sys
import numpy as np
sys.path[:0] = [sys.argv[1], sys.argv[2]]
from compare import CtypesLib, PSI_TOL
who, path = sys.argv[3], sys.argv[4]
data = np.load(path)
m = np.load(path + ".model.npz")
phi, theta, sigma = [m["phi"]], [m["theta"]], m["sigma"]
if who == "export":
    lib = CtypesLib(sys.argv[5])
else:
    import dederir
def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak (VmHWM) starts again from the memory in use now
before = status("VmRSS")
if who == "export":
    lib.prepare(data, phi, theta, sigma)
else:
    dederir.loglik(data, ar=phi, ma=theta, cov=sigma, psi_tol=PSI_TOL)
print(status("VmHWM") - before)
"""


def memory_table(args, lib, dederir):
    import subprocess
    import tempfile
    rng = np.random.default_rng(5)
    package_dir = os.path.dirname(os.path.dirname(os.path.abspath(dederir.__file__)))
    print("## Peak memory of one Python loglik against the export\n")
    print("`bench/python_loglik.py --memory`: one evaluation of a VARMA(1, 1) in a child process that "
          "has loaded the data (C order); the growth of its peak resident memory over the call, in MB "
          "(for the export including the residuals' array the caller hands it).\n")
    print("| k | n | data (MB) | export (MB) | loglik (MB) | loglik / data |")
    print("|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as tmp:
        for k in [int(x) for x in args.ks.split(",")]:
            phi, theta, sigma = make_model(k, 1, 1, rng)
            for n in [int(x) for x in args.ns.split(",")]:
                data = dederir.simulate(n, ar=np.array(phi), ma=np.array(theta), cov=sigma, seed=n + k)
                path = os.path.join(tmp, "w%d_%d.npy" % (k, n))
                np.save(path, data)
                np.savez(path + ".model.npz", phi=phi[0], theta=theta[0], sigma=sigma)
                grown = {}
                for who in ("export", "loglik"):
                    out = subprocess.run([sys.executable, "-c", MEMORY_CHILD, HERE, package_dir, who, path,
                                          os.path.join(args.build, "libdederir.so")],
                                         capture_output=True, text=True, check=True).stdout
                    grown[who] = int(out) / 1024.0  # KiB -> MiB
                mb = data.nbytes / 2.0 ** 20
                print("| %d | %d | %.2f | %.2f | %.2f | %.1f |"
                      % (k, n, mb, grown["export"], grown["loglik"], grown["loglik"] / mb))
                sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--ns", default="1000,10000,100000,1000000")
    ap.add_argument("--ks", default="1,3")
    ap.add_argument("--memory", action="store_true",
                    help="the peak memory of one call above the data's own, in child processes, instead of times")
    args = ap.parse_args()
    lib = CtypesLib(os.path.join(args.build, "libdederir.so"))
    dederir = package_caller(args.build)
    rng = np.random.default_rng(5)
    if args.memory:
        memory_table(args, lib, dederir)
        return
    print("## Python loglik against the export\n")
    print("`bench/python_loglik.py`: one evaluation of a VARMA(1, 1) (conditional residuals, "
          "psi_tol %g) by `dederir.loglik` on a C-order and on a Fortran-order (n, k) float64 "
          "array, and by the export through ctypes (its arrays prepared once), timed alternately "
          "in one run; the fastest of %d medians; load = 1-minute load average on %d cores.\n"
          % (PSI_TOL, args.rounds, os.cpu_count()))
    print("| k | n | export (us) | loglik, C order (us) | ratio | loglik, Fortran order (us) | load |")
    print("|---|---|---|---|---|---|---|")
    for k in [int(x) for x in args.ks.split(",")]:
        phi, theta, sigma = make_model(k, 1, 1, rng)
        for n in [int(x) for x in args.ns.split(",")]:
            data = dederir.simulate(n, ar=np.array(phi), ma=np.array(theta), cov=sigma, seed=n + k)
            fortran = np.asfortranarray(data)
            export = lib.prepare(data, phi, theta, sigma)
            ours = lambda w=data: dederir.loglik(w, ar=phi, ma=theta, cov=sigma, psi_tol=PSI_TOL).loglik
            ours_f = lambda w=fortran: dederir.loglik(w, ar=phi, ma=theta, cov=sigma, psi_tol=PSI_TOL).loglik
            assert ours() == export() == ours_f(), "the package and the export disagree"
            t_e = t_c = t_f = float("inf")
            load0 = os.getloadavg()[0]
            for _ in range(args.rounds):
                t_e = min(t_e, median_time(export, 0.2))
                t_c = min(t_c, median_time(ours, 0.2))
                t_f = min(t_f, median_time(ours_f, 0.2))
            load = 0.5 * (load0 + os.getloadavg()[0])
            print("| %d | %d | %.1f | %.1f | %.2f | %.1f | %.1f |"
                  % (k, n, 1e6 * t_e, 1e6 * t_c, t_c / t_e, 1e6 * t_f, load))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
