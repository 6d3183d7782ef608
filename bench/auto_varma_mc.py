"""Monte Carlo of the automatic choice: how often the true orders are chosen.

For one series (ARMA models, n = 200) and for two (VAR(1) and VARMA(1, 1),
n = 200), simulated by dederir.simulate from seeds 1..R, the share of runs in
which dederir.auto_fit chooses the true (p, q) (and d = 0), by AICc and by
BIC.  Then the case of VAR(1) data (k = 2, n = 150) under AIC: the share of
runs in which the lowest AIC of all candidates belongs to a fit that is not
identified (boundary: a root on the unit circle; stalled), the model an
unflagged ranking would have chosen, against the share in which the choice
is such a fit (never, while one candidate is identified).

    PYTHONPATH=build/python /usr/bin/python3 bench/auto_varma_mc.py [--reps R] [--peer-only]

--peer-only: the VAR order of statsmodels' VAR.select_order on the same
samples beside auto_fit's choice (d = 0), with the time per series of each.

prints a Markdown table (docs/auto.md holds one run).
"""
import argparse
import os
import sys
import time

import numpy as np

import dederir

SIGMA2 = np.array([[1.0, 0.3], [0.3, 1.0]])
CASES = [
    # name, k, p, q, ar (p, k, k), ma (q, k, k), sigma
    ("AR(1) phi = 0.6", 1, 1, 0, [[[0.6]]], [], [[1.0]]),
    ("MA(1) theta = -0.5", 1, 0, 1, [], [[[-0.5]]], [[1.0]]),
    ("ARMA(1,1) 0.7, -0.4", 1, 1, 1, [[[0.7]]], [[[-0.4]]], [[1.0]]),
    ("AR(2) 0.5, 0.3", 1, 2, 0, [[[0.5]], [[0.3]]], [], [[1.0]]),
    ("VAR(1)", 2, 1, 0, [[[0.5, 0.1], [0.2, 0.4]]], [], SIGMA2),
    ("VARMA(1,1)", 2, 1, 1, [[[0.6, 0.0], [0.2, 0.3]]], [[[-0.7, 0.0], [0.3, -0.6]]], SIGMA2),
]


def simulate(ar, ma, cov, n, seed):
    kw = {"cov": np.array(cov, dtype=float), "seed": seed}
    if ar:
        kw["ar"] = np.array(ar, dtype=float)
    if ma:
        kw["ma"] = np.array(ma, dtype=float)
    return np.asarray(dederir.simulate(n, **kw))


def choose(y, k, criterion, **extra):
    if k == 1:
        return dederir.auto_fit(y[:, 0], criterion=criterion, max_P=0, max_Q=0, threads=1, **extra)
    return dederir.auto_fit(y, criterion=criterion, max_p=3, max_q=2, max_order=3, threads=1, **extra)


def peer_table(reps, n):
    """The VAR order by statsmodels' VAR.select_order (least squares, lags
    1..3, the same samples) beside auto_fit's choice, and the time per series
    of each, measured in the same run."""
    from statsmodels.tsa.api import VAR
    print("| data (k = 2, n = %d) | criterion | auto_fit: VAR(1) chosen | statsmodels select_order: 1 | "
          "auto_fit s/series | statsmodels s/series |" % n)
    print("|---|---|---|---|---|---|")
    for name, k, p, q, ar, ma, cov in CASES[4:]:
        for crit, sm_key in (("aicc", "aic"), ("bic", "bic")):
            ours = theirs = 0
            t_ours = t_theirs = 0.0
            for seed in range(1, reps + 1):
                y = simulate(ar, ma, cov, n, seed)
                t = time.perf_counter()
                a = dederir.auto_fit(y, criterion=crit, d=0, max_p=3, max_q=2, max_order=3, threads=1)
                t_ours += time.perf_counter() - t
                ours += (a.p, a.q) == (1, 0)
                t = time.perf_counter()
                sel = VAR(y).select_order(maxlags=3, trend="c")
                t_theirs += time.perf_counter() - t
                theirs += sel.selected_orders[sm_key] == 1
            print("| %s | %s / %s | %.0f%% | %.0f%% | %.3f | %.4f |" % (
                name, crit, sm_key, 100.0 * ours / reps, 100.0 * theirs / reps, t_ours / reps, t_theirs / reps))
            sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=100)
    ap.add_argument("--n", type=int, default=200)
    ap.add_argument("--peer-only", action="store_true")
    args = ap.parse_args()
    if args.peer_only:
        print("load average %.1f %.1f %.1f" % os.getloadavg())
        peer_table(args.reps, args.n)
        return
    t0 = time.time()
    load = os.getloadavg()
    print("%d runs per row, n = %d, load average %.1f %.1f %.1f" % (args.reps, args.n, *load))
    print()
    print("| model | k | true order chosen, AICc | by BIC | d = 0 chosen (AICc) |")
    print("|---|---|---|---|---|")
    for name, k, p, q, ar, ma, cov in CASES:
        hits = {"aicc": 0, "bic": 0}
        d0 = 0
        for seed in range(1, args.reps + 1):
            y = simulate(ar, ma, cov, args.n, seed)
            for crit in hits:
                a = choose(y, k, crit)
                hits[crit] += (a.p, a.q, a.d) == (p, q, 0)
                if crit == "aicc":
                    d0 += a.d == 0
        r = float(args.reps)
        print("| %s | %d | %.0f%% | %.0f%% | %.0f%% |" % (name, k, 100 * hits["aicc"] / r, 100 * hits["bic"] / r,
                                                        100 * d0 / r))
        sys.stdout.flush()

    # The unit-root VARMA of VAR(1) data under AIC.
    lowest_flagged = chosen_flagged = true_chosen = 0
    reps = args.reps
    name, k, p, q, ar, ma, cov = CASES[4]
    for seed in range(1, reps + 1):
        y = simulate(ar, ma, cov, 150, 5000 + seed)
        a = dederir.auto_fit(y, criterion="aic", d=0, max_p=3, max_q=2, max_order=3, screen_keep=6, threads=1)
        c = a.candidates()
        c = c[np.isfinite(c["aic"])]
        lowest = c.loc[c["aic"].idxmin()]
        lowest_flagged += not bool(lowest["identified"])
        chosen = a.candidates().iloc[a._choice["chosen"]]
        chosen_flagged += not bool(chosen["identified"])
        true_chosen += (a.p, a.q) == (1, 0)
    print()
    print("VAR(1), k = 2, n = 150, AIC, %d runs (every VARMA of p + q <= 3 fitted):" % reps)
    print()
    print("| | share of runs |")
    print("|---|---|")
    print("| lowest AIC is a fit that is not identified (boundary or stalled) | %.0f%% |" % (100.0 * lowest_flagged / reps))
    print("| the choice is a fit that is not identified | %.0f%% |" % (100.0 * chosen_flagged / reps))
    print("| the choice is VAR(1) | %.0f%% |" % (100.0 * true_chosen / reps))
    print()
    print("%.0f s" % (time.time() - t0))


if __name__ == "__main__":
    main()
