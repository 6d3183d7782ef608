"""Monte Carlo of the tests and bands of docs/inference.md: the rejection
rates of the Wald and LR tests under their null hypotheses, and the coverage
of the true orthogonalised impulse responses by the delta-method and
bootstrap bands.

    PYTHONPATH=build/python /usr/bin/python3 bench/inference_size.py [--reps 500] [--boot 200]

Prints a Markdown table.  Every replication is seeded (seed = its index), so
the table is the same on every run.  The Monte Carlo standard error of a
rate near 0.05 over R replications is sqrt(0.05 * 0.95 / R), 0.0097 at R = 500.
"""
import argparse
import math
import time

import numpy as np

import dederir

# A VAR(1) in which series 2 does not Granger-cause series 1 (Phi(1,2) = 0).
PHI = np.array([[0.5, 0.0], [0.3, 0.4]])
SIGMA = np.array([[1.0, 0.3], [0.3, 0.8]])


def true_orthogonalized(horizon):
    return dederir.irf(horizon, ar=[PHI], cov=SIGMA).orthogonalized


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=500)
    ap.add_argument("--boot", type=int, default=200)
    ap.add_argument("--n", type=int, default=200)
    a = ap.parse_args()
    steps = [1, 2, 4]
    truth = true_orthogonalized(max(steps))
    rej = {key: [0, 0] for key in ("granger wald", "granger lr", "lr VARMA(1,1) vs VAR(1)")}
    cover = {"delta": np.zeros((len(steps), 2, 2)), "bootstrap": np.zeros((len(steps), 2, 2))}
    used = 0
    t0 = time.time()
    for r in range(a.reps):
        w = dederir.simulate(a.n, ar=[PHI], cov=SIGMA, seed=r + 1)
        f = dederir.fit(w, 1, 0)
        if f.status != "converged":
            continue
        used += 1
        for key, test in (("granger wald", lambda: dederir.granger(f, [0], [1], kind="wald")),
                          ("granger lr", lambda: dederir.granger(f, [0], [1], kind="lr")),
                          ("lr VARMA(1,1) vs VAR(1)", lambda: dederir.lr_test(f, dederir.fit(w, 1, 1)))):
            p = test().p_value
            rej[key][0] += p < 0.05
            rej[key][1] += p < 0.10
        for method in cover:
            b = dederir.irf(max(steps), model=f, stderr=method, replications=a.boot, seed=r + 1)
            lo, hi = b.orthogonalized_lower[steps], b.orthogonalized_upper[steps]
            cover[method] += (lo <= truth[steps]) & (truth[steps] <= hi)
    seconds = time.time() - t0
    mc = math.sqrt(0.05 * 0.95 / used)
    print("VAR(1), k = 2, n = %d, %d replications (%d converged), %d bootstrap refits each; %.0f s\n"
          % (a.n, a.reps, used, a.boot, seconds))
    print("| test (true null) | dof | rejected at 5 % | rejected at 10 % |")
    print("|---|---|---|---|")
    for key, dof in (("granger wald", 1), ("granger lr", 1), ("lr VARMA(1,1) vs VAR(1)", 4)):
        print("| %s | %d | %.3f | %.3f |" % (key, dof, rej[key][0] / used, rej[key][1] / used))
    print("\nMonte Carlo standard error of a 5 %% rate: %.4f\n" % mc)
    print("| 95 %% band of the orthogonalised response | step | %s |" % " | ".join(
        "%s <- %s" % (i, j) for i in ("y1", "y2") for j in ("y1", "y2")))
    print("|---|---|---|---|---|---|")
    for method in cover:
        for s, step in enumerate(steps):
            c = cover[method][s] / used
            print("| %s | %d | %s |" % (method, step, " | ".join("%.3f" % c[i, j] for i in range(2) for j in range(2))))


if __name__ == "__main__":
    main()
