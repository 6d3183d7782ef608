#!/usr/bin/python3
"""Cost of one exact log-likelihood evaluation from k = 1 to 50 at n = 1000:
the export called through ctypes (compare.py's caller: the library's time
plus one foreign call) for a VARMA(1, 1), the median over batches, and the
cost per element, time / (n k^2) (the residual and pre-sample steps grow
like n k^2 for q = 1, the k x k factorisations like k^3): the row where the
compile-time kernels end (k = 12 -> 13) shows as a step in that column.
Beside it, in the same run, statsmodels' VARMAX.loglike (SARIMAX at k = 1)
on the same data and parameters, model built and parameters set once, up to
--peer-max-k (its Kalman filter grows like n k^3 with a large constant).

    /usr/bin/python3 bench/eval_cost.py [--build build] [--plot bench/eval_cost.png] > section.md
"""
import argparse
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from compare import CtypesLib, make_model, median_time, statsmodels_caller  # noqa: E402

KS = list(range(1, 21)) + [24, 28, 32, 40, 50]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--n", type=int, default=1000)
    ap.add_argument("--plot", default=None, help="write a plot of the table (PNG)")
    ap.add_argument("--peer-max-k", type=int, default=32, help="largest k timed in statsmodels too")
    args = ap.parse_args()
    lib = CtypesLib(os.path.join(args.build, "libdederir.so"))
    rng = np.random.default_rng(11)
    rows = []
    print("## Cost per evaluation from k = 1 to 50\n")
    print("One exact evaluation (conditional residuals, psi_tol 1e-8) of a VARMA(1, 1) at n = %d, the "
          "export called through ctypes, median over batches (`bench/eval_cost.py`; plot "
          "`bench/eval_cost.png`), beside statsmodels' VARMAX.loglike (SARIMAX for k = 1) on the same "
          "data and parameters in the same run, row by row.  The steps grow like n k² and the "
          "factorisations like k³; the compile-time kernels cover k <= 12, so the cost per n k² steps up "
          "at k = 13.\n" % args.n)
    print("load average at the start: %.2f, %.2f, %.2f\n" % os.getloadavg())
    print("| k | n | (p, q) | µs per evaluation | ns per n k² | statsmodels (µs) | statsmodels / ours |")
    print("|---|---|---|---|---|---|---|")
    for k in KS:
        phi, theta, sigma = make_model(k, 1, 1, rng)
        data = rng.standard_normal((args.n, k))
        call = lib.prepare(data, phi, theta, sigma)
        t = median_time(call, min_total=0.2, min_reps=5)
        per = t / (args.n * k * k) * 1e9
        t_sm = float("nan")
        if k <= args.peer_max_k:
            t_sm = median_time(statsmodels_caller(data, phi, theta, sigma), min_total=0.2, min_reps=3)
        rows.append((k, t, per, t_sm))
        print("| %d | %d | (1, 1) | %.1f | %.2f | %s | %s |" % (
            k, args.n, t * 1e6, per, "%.0f" % (t_sm * 1e6) if t_sm == t_sm else "–",
            "%.0f×" % (t_sm / t) if t_sm == t_sm else "–"), flush=True)
    print("\nload average at the end: %.2f, %.2f, %.2f" % os.getloadavg())
    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, ax = plt.subplots(1, 2, figsize=(10, 4))
        ks = [r[0] for r in rows]
        ax[0].loglog(ks, [r[1] * 1e6 for r in rows], "o-", label="dederir (export)")
        peer = [r for r in rows if r[3] == r[3]]
        ax[0].loglog([r[0] for r in peer], [r[3] * 1e6 for r in peer], "s--", label="statsmodels VARMAX.loglike")
        ax[0].legend()
        ax[0].set_xlabel("k")
        ax[0].set_ylabel("µs per evaluation (n = %d, VARMA(1, 1))" % args.n)
        ax[1].semilogx(ks, [r[2] for r in rows], "o-")
        ax[1].axvline(12.5, color="grey", ls=":")
        ax[1].set_xlabel("k")
        ax[1].set_ylabel("ns per n k²")
        fig.tight_layout()
        fig.savefig(args.plot, dpi=100)


if __name__ == "__main__":
    main()
