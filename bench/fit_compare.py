#!/usr/bin/python3
"""Wall time of a maximum-likelihood fit: the fitter of `dederir fit` (through
dederir.fit, in-process) against statsmodels' VARMAX.fit (SARIMAX for one
series), both with their defaults (a mean, or statsmodels' intercept), on the
same data and orders in one run; for one series also against R's
arima(method = "ML"), timed inside R by system.time.  Real data are the sets
of the fitter's peer tests (fit/tests/peer_maxima.json); simulated ones come
from the toolkit's simulator.  Prints Markdown tables; logliks in the
library's convention (a peer's value minus (1.8378771 - ln 2 pi) n k / 2).

The machine may be shared: every time is the minimum over repeated runs
(--repeat, default 3; 15 for our fits that take less than 50 ms; 2 for
statsmodels'); R's is its system.time over 15 fits, divided by 15.

    PYTHONPATH=build/python /usr/bin/python3 bench/fit_compare.py [--repeat N] [--no-r] [--k1]
"""
import argparse
import json
import math
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import warnings

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
if not any(pathlib.Path(p, "dederir", "__init__.py").exists() for p in sys.path if p):
    sys.path.insert(0, str(ROOT / "build" / "python"))  # the default build's package
import dederir  # noqa: E402
from timing import timed  # noqa: E402

LN2PI_GAP = 1.8378771 - math.log(2 * math.pi)


def simulate(ar, ma, cov, n, seed):
    """n observations of the VARMA(len(ar), len(ma)) from the toolkit's simulator."""
    return dederir.simulate(n, ar=list(ar), ma=list(ma), cov=cov, seed=seed)


def statsmodels_fit(w, p, q, mean=False, maxiter=None):
    """statsmodels' maximum in the library's convention: VARMAX (SARIMAX for
    one series) with trend "c" for a mean, "n" without; maxiter None keeps
    its default."""
    from statsmodels.tsa.statespace.sarimax import SARIMAX
    from statsmodels.tsa.statespace.varmax import VARMAX
    trend = "c" if mean else "n"
    kw = {} if maxiter is None else {"maxiter": maxiter}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if w.shape[1] == 1:
            r = SARIMAX(w[:, 0], order=(p, 0, q), trend=trend).fit(disp=False, **kw)
        else:
            r = VARMAX(w, order=(p, q), trend=trend).fit(disp=False, **kw)
    return r.llf - 0.5 * LN2PI_GAP * w.size


def r_arima(x, p, q, repeat):
    """(seconds per fit, loglik) of R's arima(method = "ML") with a mean, the
    time from R's own system.time over repeat fits."""
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "x.txt"
        np.savetxt(path, x, fmt="%.17g")
        script = ('x <- scan("%s", quiet = TRUE); f <- NULL; '
                  'st <- system.time(for (i in 1:%d) f <- arima(x, order = c(%d, 0, %d), method = "ML")); '
                  'cat(sprintf("%%.17g %%.17g", st[["elapsed"]] / %d, f$loglik))' % (path, repeat, p, q, repeat))
        out = subprocess.run(["Rscript", "-e", script], capture_output=True, text=True, check=True)
    seconds, llf = (float(v) for v in out.stdout.split()[-2:])
    return seconds, llf - 0.5 * LN2PI_GAP * len(x)


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if len(v) % 2 else 0.5 * (v[len(v) // 2 - 1] + v[len(v) // 2])


def cases():
    peers = {c["name"]: np.array(c["data"]) for c in
             json.loads((ROOT / "fit" / "tests" / "peer_maxima.json").read_text())}
    macro = np.loadtxt(ROOT / "examples" / "macro_growth.csv", delimiter=",", skiprows=1)
    phi2 = np.array([[0.6, 0.2], [-0.1, 0.4]])
    th2 = np.array([[-0.3, 0.1], [0.0, 0.2]])
    cov2 = np.array([[1.0, 0.3], [0.3, 0.8]])
    phi3 = np.array([[0.5, 0.1, 0.0], [0.0, 0.4, 0.1], [0.1, 0.0, 0.3]])
    phi4 = 0.4 * np.eye(4) + 0.05
    th4 = -0.2 * np.eye(4)
    # (name, data (n, k), p, q)
    return [
        ("Nile (R)", peers["R Nile ARMA(1,1)"], 1, 1),
        ("log10 lynx (R)", peers["R log10(lynx) ARMA(2,2)"], 2, 2),
        ("sunspots (statsmodels)", peers["sunspots ARMA(2,2)"], 2, 2),
        ("LakeHuron (R)", peers["R LakeHuron ARMA(2,1)"], 2, 1),
        ("lh (R)", peers["R lh ARMA(1,0)"], 1, 0),
        ("diff WWWusage (R)", peers["R diff(WWWusage) ARMA(1,1)"], 1, 1),
        ("log UKDriverDeaths (R)", peers["R log(UKDriverDeaths) ARMA(2,1)"], 2, 1),
        ("simulated", 5.0 + simulate([np.array([[0.5]]), np.array([[-0.3]])], [np.array([[-0.5]])],
                                     np.array([[1.5]]), 1000, 2), 2, 1),
        ("macrodata growth gdp, cons", peers["macrodata growth gdp, cons VARMA(1,1)"], 1, 1),
        ("interest_inflation Dp, R", peers["interest_inflation Dp, R VARMA(1,1)"], 1, 1),
        ("simulated", 1.0 + simulate([phi2], [th2], cov2, 500, 1), 1, 1),
        ("simulated", simulate([phi2], [], cov2, 500, 3), 2, 0),
        ("bundled macro_growth", macro, 1, 0),
        ("bundled macro_growth", macro, 1, 1),
        ("macrodata growth gdp, cons, inv", peers["macrodata growth gdp, cons, inv VAR(2)"], 2, 0),
        ("macrodata infl, unemp, realint", peers["macrodata infl, unemp, realint VMA(1)"], 0, 1),
        ("simulated", simulate([phi3], [], np.eye(3), 500, 4), 1, 0),
        ("danish_data growth", peers["danish_data growth k=4 VAR(1)"], 1, 0),
        ("simulated", simulate([phi4], [th4], np.eye(4), 400, 5), 1, 1),
        ("simulated", simulate([phi4], [], np.eye(4), 1000, 6), 2, 0),
        ("danish_data growth", peers["danish_data growth k=4 VARMA(1,1)"], 1, 1),
        ("simulated", simulate([0.4 * np.eye(5) + 0.04], [-0.2 * np.eye(5)], np.eye(5), 500, 7), 1, 1),
        ("simulated", simulate([0.4 * np.eye(6) + 0.03], [], np.eye(6), 500, 8), 1, 0),
        ("simulated", simulate([0.4 * np.eye(6) + 0.03], [-0.2 * np.eye(6)], np.eye(6), 500, 9), 1, 1),
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--no-r", action="store_true", help="leave R's arima out")
    ap.add_argument("--k1", action="store_true", help="only the rows of one series (those R's arima fits too)")
    args = ap.parse_args()
    with_r = not args.no_r and shutil.which("Rscript") is not None
    ratios, r_rows = [], []
    k1_ratios = []
    print("load average at the start: %.2f, %.2f, %.2f\n" % os.getloadavg())
    print("| data | k | n | (p, q) | ours (s) | ours, 1 thread (s) | statsmodels (s) | statsmodels/ours "
          "| loglik ours | loglik statsmodels | ours − statsmodels | status, starts at best |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name, w, p, q in cases():
        n, k = w.shape
        if args.k1 and k != 1:
            continue
        # Most of our fits take milliseconds: for those more runs cost little
        # and steady the minimum on a loaded machine.
        t_ours, r = timed(lambda: dederir.fit(w, p, q), 1)
        runs = max(args.repeat, 15) if t_ours < 0.05 else args.repeat
        t_ours = min(t_ours, timed(lambda: dederir.fit(w, p, q), runs)[0])
        t_one, _ = timed(lambda: dederir.fit(w, p, q, threads=1), runs)
        t_sm, ll_sm = timed(lambda: statsmodels_fit(w, p, q, mean=True), max(1, args.repeat - 1))
        ratios.append(t_sm / t_ours)
        if k == 1:
            k1_ratios.append(t_sm / t_ours)
        print("| %s | %d | %d | (%d, %d) | %.5f | %.5f | %.3f | %.1f× | %.6f | %.6f | %+.2e | %s, %d/%d |"
              % (name, k, n, p, q, t_ours, t_one, t_sm, t_sm / t_ours, r.loglik, ll_sm, r.loglik - ll_sm,
                 r.status, r.starts_at_best, r.starts), flush=True)
        if k == 1 and with_r:
            t_r, ll_r = r_arima(w[:, 0], p, q, max(args.repeat, 15))
            r_rows.append((name, n, p, q, t_ours, t_one, t_r, r.loglik, ll_r))
    print("\nload average at the end: %.2f, %.2f, %.2f" % os.getloadavg())
    print("\nstatsmodels/ours: median %.1f×, min %.1f×, max %.1f× over %d rows"
          % (median(ratios), min(ratios), max(ratios), len(ratios)))
    print("SARIMAX/ours (k = 1): median %.1f×, min %.1f×, max %.1f× over %d rows"
          % (median(k1_ratios), min(k1_ratios), max(k1_ratios), len(k1_ratios)))
    if r_rows:
        print("\n| data | n | (p, q) | ours (s) | ours, 1 thread (s) | R arima ML (s) | R/ours "
              "| loglik ours | loglik R | ours − R |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for name, n, p, q, t_ours, t_one, t_r, ll, ll_r in r_rows:
            print("| %s | %d | (%d, %d) | %.5f | %.5f | %.4f | %.1f× | %.6f | %.6f | %+.2e |"
                  % (name, n, p, q, t_ours, t_one, t_r, t_r / t_ours, ll, ll_r, ll - ll_r))
        rr = [row[6] / row[4] for row in r_rows]
        print("\nR/ours: median %.1f×, min %.1f×, max %.1f× over %d rows" % (median(rr), min(rr), max(rr), len(rr)))


if __name__ == "__main__":
    main()
