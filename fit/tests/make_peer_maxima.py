#!/usr/bin/python3
"""Maxima of the peers on real data sets, stored for the fitter's tests
(fit/tests/peer_maxima.json): statsmodels' VARMAX (SARIMAX for one series)
fitted with a large maxiter, and for one series R's arima(method = "ML").
The peers run for seconds to minutes on some of these; the tests read the
stored maxima and the data beside them.

    /usr/bin/python3 fit/tests/make_peer_maxima.py           # rewrites peer_maxima.json
    /usr/bin/python3 fit/tests/make_peer_maxima.py --append  # adds the cases it lacks

Logliks are stored in the library's convention: a peer's value (which uses
ln 2 pi = 1.8378770664...) minus (1.8378771 - ln 2 pi) n k / 2.
"""
import json
import math
import pathlib
import subprocess
import tempfile

import sys

import numpy as np
import statsmodels.api as sm

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "bench"))
from fit_compare import statsmodels_fit  # noqa: E402  (the peer's fit, shared with the benchmark)


def to_library(llf, n, k):
    return llf - 0.5 * (1.8378771 - math.log(2 * math.pi)) * n * k


def statsmodels_max(w, p, q, mean):
    return statsmodels_fit(w, p, q, mean, maxiter=5000)


def r_arima_max(x, p, q, mean, starts=()):
    """R's best maximum from its default start and from each of `starts`
    (coefficient vectors in R's order and signs: ar, ma, intercept)."""
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "x.txt"
        np.savetxt(path, x, fmt="%.17g")
        inits = "list(NULL%s)" % "".join(", c(%s)" % ", ".join("%.17g" % v for v in s) for s in starts)
        script = ('x <- scan("%s", quiet = TRUE); best <- -Inf; '
                  'for (init in %s) { f <- try(arima(x, order = c(%d, 0, %d), include.mean = %s, method = "ML", '
                  'init = init, transform.pars = is.null(init), optim.control = list(maxit = 5000)), silent = TRUE); '
                  'if (!inherits(f, "try-error")) best <- max(best, f$loglik) }; cat(sprintf("%%.17g", best))'
                  % (path, inits, p, q, "TRUE" if mean else "FALSE"))
        out = subprocess.run(["Rscript", "-e", script], capture_output=True, text=True, check=True)
    return to_library(float(out.stdout.split()[-1]), len(x), 1)


def sarimax_estimates(x, p, q, mean):
    """SARIMAX's estimates in R's order: ar, ma, mean (R's 'intercept')."""
    from statsmodels.tsa.statespace.sarimax import SARIMAX
    r = SARIMAX(x, order=(p, 0, q), trend="c" if mean else "n").fit(disp=False, maxiter=5000)
    params = np.asarray(r.params)
    ar, ma = params[int(mean):int(mean) + p], params[int(mean) + p:int(mean) + p + q]
    out = list(ar) + list(ma)
    if mean:
        out.append(params[0] / (1.0 - ar.sum()))
    return out


def simulated_arma22():
    """An ARMA(2, 2) with AR roots near the MA roots, n = 200 (a fixed seed)."""
    rng = np.random.default_rng(20260101)
    a = rng.standard_normal(300)
    w = np.zeros(300)
    for t in range(2, 300):
        w[t] = 1.1 * w[t - 1] - 0.3 * w[t - 2] + a[t] - 0.6 * a[t - 1] + 0.1 * a[t - 2]
    return w[100:]


def data_sets():
    macro = sm.datasets.macrodata.load_pandas().data
    growth = 100 * np.diff(np.log(macro[["realgdp", "realcons", "realinv"]].values), axis=0)
    iur = macro[["infl", "unemp", "realint"]].values
    ii = sm.datasets.interest_inflation.load_pandas().data[["Dp", "R"]].values
    danish = sm.datasets.danish_data.load_pandas().data[["lrm", "lry", "ibo", "ide"]].values
    danish = 100 * np.diff(danish, axis=0)
    nile = sm.datasets.nile.load_pandas().data["volume"].values[:, None] / 100.0
    sun = sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].values[:, None]
    # (name, data (n, k), p, q, mean)
    return [
        ("macrodata growth gdp, cons VARMA(1,1)", growth[:, :2], 1, 1, True),
        ("macrodata growth gdp, cons, inv VAR(2)", growth, 2, 0, True),
        ("macrodata infl, unemp, realint VMA(1)", iur, 0, 1, True),
        ("macrodata infl, unemp, realint VARMA(1,1)", iur, 1, 1, True),
        ("interest_inflation Dp, R VARMA(1,1)", ii, 1, 1, True),
        ("danish_data growth k=4 VAR(1)", danish, 1, 0, True),
        ("danish_data growth k=4 VMA(1) no mean", danish - danish.mean(axis=0), 0, 1, False),
        ("nile ARMA(1,1)", nile, 1, 1, True),
        ("sunspots ARMA(2,2)", sun, 2, 2, True),
        ("sunspots AR(2) no mean", sun - sun.mean(), 2, 0, False),
        # Many local maxima, the best at the edge of the invertible region.
        ("danish_data growth k=4 VARMA(1,1)", danish, 1, 1, True),
        ("simulated ARMA(2,2) n=200", simulated_arma22()[:, None], 2, 2, True),
    ]


def main():
    append = "--append" in sys.argv[1:]
    path = HERE / "peer_maxima.json"
    cases = json.loads(path.read_text()) if append else []
    have = {c["name"] for c in cases}
    for name, w, p, q, mean in data_sets():
        if name in have:
            continue
        w = np.ascontiguousarray(w, dtype=float)
        entry = {"name": name, "p": p, "q": q, "mean": mean,
                 "statsmodels": statsmodels_max(w, p, q, mean)}
        if w.shape[1] == 1:
            entry["R"] = r_arima_max(w[:, 0], p, q, mean, [sarimax_estimates(w[:, 0], p, q, mean)])
        entry["data"] = w.tolist()
        print(name, {key: v for key, v in entry.items() if key in ("statsmodels", "R")}, flush=True)
        cases.append(entry)
    # R's own classic series, one series each, with and without the mean.
    r_sets = [("lh", 1, 0), ("LakeHuron", 2, 1), ("lynx", 2, 2), ("Nile", 1, 1), ("WWWusage", 1, 1),
              ("UKDriverDeaths", 2, 1)]
    for series, p, q in r_sets:
        expr = {"lynx": "log10(lynx)", "WWWusage": "diff(WWWusage)",
                "UKDriverDeaths": "log(UKDriverDeaths)"}.get(series, series)
        out = subprocess.run(["Rscript", "-e", 'cat(sprintf("%%.17g", as.numeric(%s)))' % expr],
                             capture_output=True, text=True, check=True)
        x = np.array([float(v) for v in out.stdout.split()])
        for mean in (True, False):
            xs = x if mean else x - x.mean()
            name = "R %s ARMA(%d,%d)%s" % (expr, p, q, "" if mean else " demeaned, no mean")
            if name in have:
                continue
            entry = {"name": name, "p": p, "q": q, "mean": mean,
                     "R": r_arima_max(xs, p, q, mean, [sarimax_estimates(xs, p, q, mean)]),
                     "statsmodels": statsmodels_max(xs[:, None], p, q, mean), "data": xs[:, None].tolist()}
            print(name, entry["R"], entry["statsmodels"], flush=True)
            cases.append(entry)
    path.write_text(json.dumps(cases, indent=None) + "\n")


if __name__ == "__main__":
    main()
