"""Wall time of fits of the model class (seasonal factors, differencing,
regressors): our fitter (fit_varma, timed in-process by
bench/arima_timer.cpp, build target dederir_arima_timer) against R's
arima(method = "ML", kappa = 1e10), timed inside R by system.time
(fit/tests/peer_arima.R reports the mean of five fits), and statsmodels'
SARIMAX.fit on the differenced series (simple_differencing=True), on the
series of the fitter's peer tests (fit/tests/peer_arima.json), side by side
in one run.  Prints a Markdown table with the load average; logliks in the
library's convention.

The machine may be shared: our time and SARIMAX's are the minimum over
--repeat runs (default 3); R's is its own mean of five.

    /usr/bin/python3 bench/arima_compare.py [--build build] [--repeat N] [--no-r]
"""
import argparse
import json
import math
import os
import pathlib
import subprocess
import sys
import warnings

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from timing import timed  # noqa: E402  (the fastest of repeated runs)

SHIFT = 1.8378771 - math.log(2 * math.pi)


def arrays(case):
    y = np.asarray(case["y"], dtype=float)
    exog = None if case["exog"] is None else np.asarray(case["exog"], dtype=float)
    return y, exog


def ours(case, timer, repeat):
    """(seconds, loglik, status) of our fit, the fastest of repeat."""
    y, exog = arrays(case)
    r = 0 if exog is None else exog.shape[1]
    lines = ["%d %d %d %d %d %d %d %d %d %d %d %d" % (len(y), case["p"], case["d"], case["q"], case["P"], case["D"],
                                                     case["Q"], case["period"], r, case["mean"], case["drift"],
                                                     repeat),
             " ".join(repr(float(v)) for v in y)]
    if r:
        lines.append(" ".join(repr(float(v)) for v in exog.ravel()))
    out = subprocess.run([str(timer)], input="\n".join(lines) + "\n", capture_output=True, text=True,
                         check=True).stdout.split()
    return float(out[0]), float(out[1]), out[3]


def sarimax(case):
    import statsmodels.api as sm
    y, exog = arrays(case)
    trend = "c" if (case["mean"] and case["d"] + case["D"] == 0) or case["drift"] else "n"
    if exog is not None and trend == "c" and not case["drift"]:
        exog = np.column_stack([np.ones(len(y)), exog])
        trend = "n"
    seasonal = (case["P"], case["D"], case["Q"], case["period"] if case["P"] + case["D"] + case["Q"] else 0)
    model = sm.tsa.SARIMAX(y, exog=exog, order=(case["p"], case["d"], case["q"]), seasonal_order=seasonal,
                           trend=trend, simple_differencing=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r = model.fit(disp=False)
    return r.llf - 0.5 * SHIFT * r.nobs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--no-r", action="store_true")
    args = ap.parse_args()
    timer = pathlib.Path(args.build) / "bench" / "dederir_arima_timer"
    cases = json.loads((ROOT / "fit" / "tests" / "peer_arima.json").read_text())
    r_live = {}
    if not args.no_r:
        out = subprocess.run(["Rscript", str(ROOT / "fit" / "tests" / "peer_arima.R")], check=True,
                             capture_output=True, text=True).stdout
        r_live = {c["name"]: c for c in json.loads(out)}
    print("load average (1, 5, 15 min) before: %.2f %.2f %.2f" % os.getloadavg())
    print()
    print("| model | n | ours ms | loglik | R arima ms | loglik | SARIMAX ms | loglik | R / ours | SARIMAX / ours |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for case in cases:
        t_ours, ll_ours, status = ours(case, timer, args.repeat)
        t_sm, ll_sm = timed(lambda: sarimax(case), args.repeat)
        rc = r_live.get(case["name"])
        t_r = rc["seconds"] if rc else float("nan")
        ll_r = rc["loglik"] - 0.5 * SHIFT * rc["n_used"] if rc else float("nan")
        print("| %s | %d | %.2f | %.4f | %.1f | %.4f | %.1f | %.4f | %.1f | %.1f |" % (
            case["name"], len(case["y"]), 1e3 * t_ours, ll_ours, 1e3 * t_r, ll_r, 1e3 * t_sm, ll_sm,
            t_r / t_ours, t_sm / t_ours))
    print()
    print("load average (1, 5, 15 min) after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
