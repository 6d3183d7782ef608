#!/usr/bin/python3
"""The peers' fits of the seasonal, integrated and regression models of the
fitter's tests (fit/tests/peer_arima.json): R's arima(method = "ML") on
classic series of R's datasets package (fit/tests/peer_arima.R: the data,
R's maximum, coefficients, 12-step forecasts and their standard errors from
predict(..., newxreg = )), and for two of them statsmodels' SARIMAX on the
differenced series (simple_differencing=True, stationary initialisation).

    /usr/bin/python3 fit/tests/make_peer_arima.py   # rewrites peer_arima.json

Logliks are stored in the library's convention: a peer's value (which uses
ln 2 pi = 1.8378770664...) minus (1.8378771 - ln 2 pi) n_used / 2.
"""
import json
import math
import pathlib
import subprocess
import warnings

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
SHIFT = 1.8378771 - math.log(2 * math.pi)


def to_library(llf, n_used):
    return llf - 0.5 * SHIFT * n_used


def r_cases(names=()):
    out = subprocess.run(["Rscript", str(HERE / "peer_arima.R"), *names], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def sarimax_max(case):
    """statsmodels' maximum on the differenced series, in the library's convention."""
    import statsmodels.api as sm
    y = np.asarray(case["y"], dtype=float)
    exog = None if case["exog"] is None else np.asarray(case["exog"], dtype=float)
    # A mean with regressors is the regressor 1 (SARIMAX's trend 'c' is the
    # intercept of the state equation, another model with regressors).
    trend = "c" if (case["mean"] and case["d"] + case["D"] == 0) or case["drift"] else "n"
    if exog is not None and trend == "c" and not case["drift"]:
        exog = np.column_stack([np.ones(len(y)), exog])
        trend = "n"
    model = sm.tsa.SARIMAX(y, exog=exog, order=(case["p"], case["d"], case["q"]),
                           seasonal_order=(case["P"], case["D"], case["Q"],
                                           case["period"] if case["P"] + case["D"] + case["Q"] else 0),
                           trend=trend, simple_differencing=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fit = model.fit(disp=False, method="lbfgs", maxiter=5000)
    return to_library(float(fit.llf), int(fit.nobs))


def main():
    cases = r_cases()
    for c in cases:
        c["loglik"] = to_library(c["loglik"], c["n_used"])
        if c["name"] in ("airline_log_AirPassengers", "trend_LakeHuron"):
            c["statsmodels"] = sarimax_max(c)
    (HERE / "peer_arima.json").write_text(json.dumps(cases, indent=None) + "\n")
    (HERE / "peer_arima.txt").write_text(as_text(cases))


def as_text(cases):
    """The cases for the C++ tests, whitespace-separated, one case after the
    other: name; n p d q P D Q s r mean drift n_used; loglik (library's
    convention); the n observations; the n x r regressors time by time; the
    12 x r future regressors; R's 12 forecasts; their 12 standard errors."""
    out = [str(len(cases))]
    for c in cases:
        r = 0 if c["exog"] is None else len(c["exog"][0])
        out.append(c["name"])
        out.append(" ".join(str(int(v)) for v in (len(c["y"]), c["p"], c["d"], c["q"], c["P"], c["D"], c["Q"],
                                                  c["period"], r, c["mean"], c["drift"], c["n_used"])))
        out.append(repr(c["loglik"]))
        out.append(" ".join(repr(float(v)) for v in c["y"]))
        for rows in ((c["exog"] or []), (c["exog_future"] or [])):
            out.append(" ".join(repr(float(v)) for row in rows for v in row))
        out.append(" ".join(repr(float(v)) for v in c["forecast"]))
        out.append(" ".join(repr(float(v)) for v in c["se"]))
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    main()
