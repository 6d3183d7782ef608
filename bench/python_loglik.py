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

    /usr/bin/python3 bench/python_loglik.py [--build build] > section.md
"""
import argparse
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from compare import CtypesLib, PSI_TOL, make_model, median_time, package_caller  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--ns", default="1000,10000,100000,1000000")
    ap.add_argument("--ks", default="1,3")
    args = ap.parse_args()
    lib = CtypesLib(os.path.join(args.build, "libdederir.so"))
    dederir = package_caller(args.build)
    rng = np.random.default_rng(5)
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
