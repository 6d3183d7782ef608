"""Time of the bootstrap bands of docs/inference.md, side by side with
statsmodels in one run.

    PYTHONPATH=build/python /usr/bin/python3 bench/inference_bench.py [--reps 500]

  1. a 500-replication parametric bootstrap of a k = 3 VARMA(1, 1) fit (n = 300)
     and its impulse-response bands: dederir's exact-ML refits in parallel;
     statsmodels has no bootstrap of VARMAX, so its time is that of refitting
     VARMAX by its own maximum likelihood, timed on a few replications and
     multiplied out;
  2. a k = 3 VAR(1) (n = 300): dederir's bootstrap (exact-ML refits) against
     statsmodels VAR's irf().errband_mc (least-squares refits), both 500
     replications, and the delta-method standard errors of both.
"""
import argparse
import os
import time
import warnings

import numpy as np

import dederir
from timing import fastest  # noqa: E402

PHI = np.array([[0.5, 0.1, 0.0], [0.2, 0.3, 0.1], [0.0, 0.1, 0.4]])
THETA = np.array([[0.3, 0.0, 0.1], [0.0, -0.2, 0.0], [0.1, 0.0, 0.2]])
SIGMA = np.array([[1.0, 0.3, 0.1], [0.3, 0.8, 0.2], [0.1, 0.2, 1.2]])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=500)
    ap.add_argument("--peer-reps", type=int, default=3)
    a = ap.parse_args()
    print("load average: %.2f %.2f %.2f, %d processors\n" % (*os.getloadavg(), os.cpu_count()))

    w = dederir.simulate(300, ar=[PHI], ma=[THETA], cov=SIGMA, seed=1)
    f = dederir.fit(w, 1, 1)
    t_boot = fastest(lambda: dederir.irf(10, model=f, stderr="bootstrap", replications=a.reps), 1)
    t_delta = fastest(lambda: dederir.irf(10, model=f, stderr="delta"))
    from statsmodels.tsa.statespace.varmax import VARMAX
    t_peer = []
    for r in range(a.peer_reps):
        y = dederir.simulate(300, model=f, seed=100 + r)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            t = time.perf_counter()
            VARMAX(y, order=(1, 1), trend="c").fit(disp=False, maxiter=1000)
            t_peer.append(time.perf_counter() - t)
    per = float(np.median(t_peer))
    print("| k = 3 VARMA(1, 1), n = 300 | dederir | statsmodels VARMAX |")
    print("|---|---|---|")
    print("| one fit (s) | %.3f | %.3f |" % (f.seconds, per))
    print("| %d-replication bootstrap of the IRF bands (s) | %.2f | %.0f (refits alone, %d timed x %d) |"
          % (a.reps, t_boot, per * a.reps, a.peer_reps, a.reps))
    print("| delta-method standard errors of the IRFs (s) | %.4f | - |\n" % t_delta)

    from statsmodels.tsa.api import VAR
    v = dederir.simulate(300, ar=[PHI], cov=SIGMA, seed=2)
    fv = dederir.fit(v, 1, 0)
    ls = VAR(v).fit(1)
    t_ours = fastest(lambda: dederir.irf(10, model=fv, stderr="bootstrap", replications=a.reps), 1)
    t_theirs = fastest(lambda: ls.irf(10).errband_mc(orth=True, repl=a.reps, seed=1), 1)
    t_ours_d = fastest(lambda: dederir.irf(10, model=fv, stderr="delta"))
    t_theirs_d = fastest(lambda: ls.irf(10).stderr(orth=True))
    print("| k = 3 VAR(1), n = 300 | dederir (exact-ML refits) | statsmodels VAR (least squares) |")
    print("|---|---|---|")
    print("| %d-replication bootstrap bands (s) | %.2f | %.2f |" % (a.reps, t_ours, t_theirs))
    print("| delta-method standard errors (s) | %.4f | %.4f |\n" % (t_ours_d, t_theirs_d))

    # Kronecker-index search (every non-decreasing index set up to 2: 9 echelon
    # forms) against the full grid of VARMA(p, q), p, q <= 2 (8 fits), both in
    # parallel, on a k = 3 VARMA(1, 1) process (indices (1, 1, 1)).
    y = dederir.simulate(400, ar=[PHI, 0 * PHI], ma=[THETA, 0 * THETA], cov=SIGMA, seed=3)
    t = time.perf_counter()
    ks = dederir.kronecker_search(y, 2)
    t_k = time.perf_counter() - t
    t = time.perf_counter()
    grid = dederir.select(y, 2, 2)
    t_g = time.perf_counter() - t
    print("| k = 3, n = 400 | fits | time (s) | best by BIC |")
    print("|---|---|---|---|")
    print("| Kronecker-index search, indices <= 2 | %d | %.2f | %s |" % (len(ks["candidates"]), t_k, ks["best_bic"]))
    print("| full grid VARMA(p, q), p, q <= 2 | %d | %.2f | %s |" % (len(grid.candidates), t_g, grid.best_bic))


if __name__ == "__main__":
    main()
