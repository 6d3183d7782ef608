#!/usr/bin/python3
"""Write macro_growth.csv and the example models from the US macro dataset.

Run once with /usr/bin/python3 (Debian's python3-statsmodels ships the data);
the outputs are committed, so the demo does not need this script.

  macro_growth.csv    quarterly growth of US real GDP, consumption and
                      investment, 100 * (ln x_t - ln x_{t-1}), minus the sample mean
  macro_var1.json     VAR(1) by least squares
  macro_varma11.json  VARMA(1, 1) by the two-stage regression of Hannan and
                      Rissanen (a long VAR supplies the innovations)
"""
import json
import pathlib

import numpy as np
import statsmodels.api as sm

HERE = pathlib.Path(__file__).resolve().parent


def growth_rates():
    d = sm.datasets.macrodata.load_pandas().data
    levels = d[["realgdp", "realcons", "realinv"]].to_numpy(dtype=float)
    g = 100.0 * np.diff(np.log(levels), axis=0)
    # The model has no mean term: centre each series.
    return np.round(g - g.mean(axis=0), 6), d


def lagged(w, lags):
    """Regressors [w_{t-1}, ..., w_{t-lags}] for t = lags..n-1 (0-based)."""
    n = len(w)
    return np.hstack([w[lags - i:n - i] for i in range(1, lags + 1)])


def least_squares(y, x):
    coef, *_ = np.linalg.lstsq(x, y, rcond=None)
    resid = y - x @ coef
    return coef.T, resid  # coef.T: equation in rows


def rounded(m):
    return [[float("%.6g" % v) for v in row] for row in np.atleast_2d(m)]


def symmetric(s):
    s = np.array(rounded(s))
    return np.tril(s) + np.tril(s, -1).T


def write_model(name, ar, ma, cov):
    doc = {"ar": [rounded(m) for m in ar], "ma": [rounded(m) for m in ma],
           "cov": symmetric(cov).tolist(), "scale": 1.0, "psi_tol": 1e-10}
    text = json.dumps(doc, indent=None)
    (HERE / name).write_text(text.replace("]], ", "]],\n ").replace(', "', ',\n "') + "\n")


def main():
    w, d = growth_rates()
    k = w.shape[1]
    with open(HERE / "macro_growth.csv", "w") as f:
        f.write("gdp,cons,inv\n")
        for row in w:
            f.write(",".join("%.6f" % v for v in row) + "\n")

    # VAR(1): w_t = Phi_1 w_{t-1} + a_t.
    phi, a = least_squares(w[1:], lagged(w, 1))
    write_model("macro_var1.json", [phi], [], a.T @ a / len(a))

    # VARMA(1, 1): innovations from a VAR(8), then regress w_t on w_{t-1} and
    # the innovation at t-1: w_t = Phi w_{t-1} + M e_{t-1} + a_t, Theta = -M.
    long_lags = 8
    _, e = least_squares(w[long_lags:], lagged(w, long_lags))
    e_full = np.vstack([np.zeros((long_lags, k)), e])
    start = long_lags + 1
    x = np.hstack([w[start - 1:-1], e_full[start - 1:-1]])
    coef, a = least_squares(w[start:], x)
    write_model("macro_varma11.json", [coef[:, :k]], [-coef[:, k:]], a.T @ a / len(a))

    first = "%dQ%d" % (d.year.iloc[1], d.quarter.iloc[1])
    last = "%dQ%d" % (d.year.iloc[-1], d.quarter.iloc[-1])
    print("wrote %d quarters, %s to %s" % (len(w), first, last))


if __name__ == "__main__":
    main()
