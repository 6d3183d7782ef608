#!/usr/bin/python3
"""Wall time of a maximum-likelihood fit: the fitter of `dederir fit` (through
dederir.fit, in-process) against statsmodels' VARMAX.fit (SARIMAX
for one series) on the same data and orders, in one run.  Prints a Markdown
table; the logliks are in the library's convention (statsmodels' value minus
(1.8378771 - ln 2 pi) n k / 2).

    PYTHONPATH=build/python /usr/bin/python3 bench/fit_compare.py
"""
import pathlib
import sys
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
if not any(pathlib.Path(p, "dederir", "__init__.py").exists() for p in sys.path if p):
    sys.path.insert(0, str(ROOT / "build" / "python"))  # the default build's package
import dederir  # noqa: E402


def simulate(ar, ma, cov, n, seed):
    """n observations of the VARMA(len(ar), 1) with Theta_1 = ma, from the
    toolkit's simulator."""
    return dederir.simulate(n, ar=list(ar), ma=[ma], cov=cov, seed=seed)


# The peer's maximum, shared with the fitter's tests.
sys.path.insert(0, str(ROOT / "tests" / "support"))
from statsmodels_peers import maximum_loglik as statsmodels_fit  # noqa: E402


def main():
    macro = np.loadtxt(ROOT / "examples" / "macro_growth.csv", delimiter=",", skiprows=1)
    cases = [
        ("bundled macro data", macro, 1, 0),
        ("bundled macro data", macro, 1, 1),
        ("simulated", simulate([np.array([[0.6, 0.2], [-0.1, 0.4]])], np.array([[-0.3, 0.1], [0.0, 0.2]]),
                               np.array([[1.0, 0.3], [0.3, 0.8]]), 500, 1), 1, 1),
        ("simulated", simulate([np.array([[0.5]]), np.array([[-0.3]])], np.array([[-0.5]]),
                               np.array([[1.5]]), 1000, 2), 2, 1),
    ]
    print("| data | k | n | (p, q) | dederir fit (s) | statsmodels fit (s) | statsmodels/ours "
          "| loglik ours | loglik statsmodels | ours − statsmodels | status |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for name, w, p, q in cases:
        t0 = time.perf_counter()
        r = dederir.fit(w, p, q, mean=False)
        t1 = time.perf_counter()
        ll_sm = statsmodels_fit(w, p, q)
        t2 = time.perf_counter()
        n, k = w.shape
        print("| %s | %d | %d | (%d, %d) | %.3f | %.3f | %.1f× | %.6f | %.6f | %.2e | %s, %d/%d starts |"
              % (name, k, n, p, q, t1 - t0, t2 - t1, (t2 - t1) / (t1 - t0), r.loglik, ll_sm,
                 r.loglik - ll_sm, r.status, r.starts_at_best, r.starts), flush=True)


if __name__ == "__main__":
    main()
