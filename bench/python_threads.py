#!/usr/bin/python3
"""Scaling of dederir.loglik over Python threads: the extension releases the
GIL while the library computes, so evaluations from several threads run at
once.  Times 64 evaluations (k = 3, VARMA(1, 1), n = 20000, exact residuals)
from a pool of 1, 2, 4 and 8 threads, and the same through statsmodels'
VARMAX.loglike on a pool (its filter holds the GIL for part of the work) as
the peer's side.

Usage: python_threads.py [--repeats 3] [--calls 64] > section.md

Prints a Markdown section for bench/RESULTS.md.  Each row is timed
--repeats times and the fastest run is reported (shared machine: the
fastest is the least disturbed).  Every threaded result is checked bit for
bit against the serial one before it is timed.
"""
import argparse
import concurrent.futures
import os
import pathlib
import sys
import warnings

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
if not any(pathlib.Path(p, "dederir", "__init__.py").exists() for p in sys.path if p):
    sys.path.insert(0, str(ROOT / "build" / "python"))  # the default build's package
import dederir  # noqa: E402
from timing import fastest  # noqa: E402

PHI = np.array([[[0.5, 0.1, 0.0], [-0.2, 0.3, 0.1], [0.0, 0.1, 0.4]]])
THETA = np.array([[[0.3, 0.0, 0.1], [0.1, -0.2, 0.0], [0.0, 0.05, 0.2]]])
SIGMA = np.array([[1.0, 0.3, 0.1], [0.3, 2.0, 0.2], [0.1, 0.2, 1.5]])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--calls", type=int, default=64)
    ap.add_argument("--n", type=int, default=20000)
    ap.add_argument("--no-statsmodels", action="store_true")
    args = ap.parse_args()
    model = dict(ar=PHI, ma=THETA, cov=SIGMA)
    series = [dederir.simulate(args.n, seed=s + 1, **model) for s in range(8)]
    work = [series[i % len(series)] for i in range(args.calls)]
    ours = lambda w: dederir.loglik(w, **model, residuals="exact")
    serial = [ours(w) for w in series]

    threads = [t for t in (1, 2, 4, 8) if t <= max(os.cpu_count() or 1, 1)]
    rows = []
    for t in threads:
        with concurrent.futures.ThreadPoolExecutor(t) as pool:
            got = list(pool.map(ours, series))
            assert all(a.loglik == b.loglik and np.array_equal(a.residuals, b.residuals)
                       for a, b in zip(serial, got)), "threaded results differ from the serial ones"
            rows.append((t, fastest(lambda: list(pool.map(ours, work)), args.repeats)))

    peer = []
    if not args.no_statsmodels:
        from statsmodels.tsa.statespace.varmax import VARMAX
        warnings.simplefilter("ignore")
        short = [w[:2000] for w in series]  # the peer is far slower; 2000 observations per call
        mods = [VARMAX(w, order=(1, 1), trend="n") for w in short]
        params = np.concatenate([PHI[0].ravel(), -THETA[0].ravel(),
                                 np.linalg.cholesky(SIGMA)[np.tril_indices(3)]])
        peer_call = lambda m: m.loglike(params, transformed=True)
        calls = [mods[i % len(mods)] for i in range(16)]
        for t in threads:
            with concurrent.futures.ThreadPoolExecutor(t) as pool:
                peer.append((t, fastest(lambda: list(pool.map(peer_call, calls)), args.repeats)))

    print("## Python threads (GIL released)\n")
    print("%d calls of dederir.loglik (k = 3, VARMA(1, 1), n = %d, exact residuals) from a thread pool; "
          "fastest of %d runs; every threaded result bit-identical to the serial one.\n"
          % (args.calls, args.n, args.repeats))
    print("| threads | wall time (s) | calls/s | speed-up |" + (" statsmodels VARMAX.loglike speed-up (n = 2000) |" if peer else ""))
    print("|---|---|---|---|" + ("---|" if peer else ""))
    for i, (t, s) in enumerate(rows):
        extra = " %.2f |" % (peer[0][1] / peer[i][1]) if peer else ""
        print("| %d | %.3f | %.0f | %.2f |%s" % (t, s, args.calls / s, rows[0][1] / s, extra))


if __name__ == "__main__":
    main()
