#!/usr/bin/python3
"""Wall time of the residual checks of a fit of the model class (the exact
residuals of the differenced regression errors and their whiteness
statistics at lags 24): FitResult.check(24) against statsmodels
(SARIMAX(simple_differencing=True).smooth at our estimate, then
acorr_ljungbox of its smoothed innovations) and R (arima(fixed = our
estimate, method = "ML"), residuals, Box.test(fitdf =), timed in R by
system.time over 50 calls), on three peer cases of fit/tests/peer_arima.json,
side by side in one run with uptime's load average before and after.  Ours
and statsmodels' are medians of repeated calls.

    PYTHONPATH=build/python /usr/bin/python3 bench/check_compare.py
"""
import json
import pathlib
import subprocess
import time
import warnings

import numpy as np
from statsmodels.stats.diagnostic import acorr_ljungbox
from statsmodels.tsa.statespace.sarimax import SARIMAX

import dederir

warnings.simplefilter("ignore")
P = json.loads((pathlib.Path(__file__).resolve().parents[1] / "fit" / "tests" / "peer_arima.json").read_text())
def best(f, reps=50):
    ts = []
    for _ in range(reps):
        t = time.perf_counter(); f(); ts.append(time.perf_counter() - t)
    return np.median(ts) * 1e3
print(subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
for name in ["airline_log_AirPassengers", "regression_seasonal_ma_UKDriverDeaths", "arima111_WWWusage"]:
    c = next(x for x in P if x["name"] == name)
    y = np.array(c["y"]); x = None if c["exog"] is None else np.array(c["exog"], float).reshape(len(y), -1)
    f = dederir.fit(y, c["p"], c["q"], d=c["d"], seasonal=(c["P"], c["D"], c["Q"], c["period"]), exog=x, mean=c["mean"])
    m = c["d"] + c["D"] * c["period"]
    ours = best(lambda: f.check(24))
    seas = (c["P"], c["D"], c["Q"], c["period"]) if c["period"] > 1 else (0, 0, 0, 0)
    params = list(np.ravel(f.beta)) + list(np.ravel(f.ar)) + list(-np.ravel(f.ma)) + list(-np.ravel(f.sma)) + [float(np.ravel(f.cov)[0])]
    def sm():
        mod = SARIMAX(y, exog=x, order=(c["p"], c["d"], c["q"]), seasonal_order=seas, simple_differencing=True)
        r = mod.smooth(params)
        acorr_ljungbox(r.smoothed_state_disturbance[0], lags=[24])
    s = best(sm, 20)
    fixed = list(np.ravel(f.ar)) + list(-np.ravel(f.ma)) + list(-np.ravel(f.sma)) + list(np.ravel(f.beta))
    xs = "NULL" if x is None else "matrix(c(%s), nrow=%d)" % (",".join(map(repr, x.ravel(order="F"))), len(y))
    rs = """y <- c(%s); x <- %s
g <- function() { fit <- arima(y, order=c(%d,%d,%d), seasonal=list(order=c(%d,%d,%d), period=%d), xreg=x, include.mean=FALSE,
  fixed=c(%s), transform.pars=FALSE, method="ML", kappa=1e10); Box.test(residuals(fit)[-(1:%d)], lag=24, type="Ljung-Box", fitdf=%d) }
invisible(g()); t <- system.time(for (i in 1:50) g())[["elapsed"]]; cat(t / 50 * 1000)""" % (
        ",".join(map(repr, y)), xs, c["p"], c["d"], c["q"], c["P"], c["D"], c["Q"], max(c["period"], 1), ",".join(map(repr, fixed)), m, len(fixed) - len(np.ravel(f.beta)))
    r = float(subprocess.run(["Rscript", "-e", rs], capture_output=True, text=True).stdout)
    print("%-40s ours %.3f ms   statsmodels %.2f ms   R %.2f ms" % (name, ours, s, r))
print(subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
