"""statsmodels' state-space models at a given VARMA model, and statsmodels'
maximum-likelihood fit, for comparisons.

Conventions mapped: statsmodels writes the moving-average part as
+ M_j e_{t-j}, so M_j = -Theta_j; VARMAX takes Sigma through its lower
Cholesky factor.  No trend: the data are taken about zero.
"""
import re
import warnings

import numpy as np
import pandas as pd


def varmax(w, phi, theta, sigma):
    """(model, params) of statsmodels' VARMAX for k >= 2 series w (n x k)."""
    from statsmodels.tsa.statespace.varmax import VARMAX
    n, k = w.shape
    p, q = len(phi), len(theta)
    names = ["s%d" % (i + 1) for i in range(k)]
    idx = {s: i for i, s in enumerate(names)}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        mod = VARMAX(pd.DataFrame(w, columns=names), order=(p, q), trend="n",
                     error_cov_type="unstructured", measurement_error=False,
                     enforce_stationarity=False, enforce_invertibility=False)
    chol = np.linalg.cholesky(sigma)
    params = []
    for name in mod.param_names:
        if m := re.fullmatch(r"L(\d+)\.e\((s\d+)\)\.(s\d+)", name):
            params.append(-theta[int(m[1]) - 1][idx[m[3]], idx[m[2]]])
        elif m := re.fullmatch(r"L(\d+)\.(s\d+)\.(s\d+)", name):
            params.append(phi[int(m[1]) - 1][idx[m[3]], idx[m[2]]])
        elif m := re.fullmatch(r"sqrt\.var\.(s\d+)", name):
            params.append(chol[idx[m[1]], idx[m[1]]])
        elif m := re.fullmatch(r"sqrt\.cov\.(s\d+)\.(s\d+)", name):
            params.append(chol[idx[m[2]], idx[m[1]]])
        else:
            raise AssertionError("unexpected VARMAX parameter " + name)
    params = np.array(params)
    mod.update(params, transformed=True)
    # The parameters landed where they were meant.
    for i in range(p):
        np.testing.assert_array_equal(mod.ssm["transition"][:k, i * k:(i + 1) * k], phi[i])
    np.testing.assert_allclose(mod.ssm["state_cov"], sigma, rtol=1e-14, atol=1e-14)
    return mod, params


def sarimax(w, phi, theta, sigma):
    """(model, params) of statsmodels' SARIMAX(p, 0, q) for one series w (n x 1)."""
    from statsmodels.tsa.statespace.sarimax import SARIMAX
    p, q = len(phi), len(theta)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        mod = SARIMAX(w[:, 0], order=(p, 0, q), trend="n",
                      enforce_stationarity=False, enforce_invertibility=False)
    params = np.r_[[f[0, 0] for f in phi], [-t[0, 0] for t in theta], sigma[0, 0]]
    return mod, params


def state_space(w, phi, theta, sigma):
    """VARMAX for k >= 2, SARIMAX for k = 1."""
    return (varmax if w.shape[1] >= 2 else sarimax)(w, phi, theta, sigma)


def maximum_loglik(w, p, q, mean=False, error_cov_type="unstructured"):
    """The log-likelihood at statsmodels' maximum-likelihood fit of a VARMA(p, q)
    (VARMAX, or SARIMAX for one series) to w (n x k), with an intercept when
    mean, in the library's convention: statsmodels' value minus
    (1.8378771 - ln 2 pi) N / 2, N the number of observed values (n k
    without NaN).  error_cov_type: VARMAX's structure of Sigma ("diagonal")."""
    import math
    from statsmodels.tsa.statespace.sarimax import SARIMAX
    from statsmodels.tsa.statespace.varmax import VARMAX
    trend = "c" if mean else "n"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if w.shape[1] == 1:
            r = SARIMAX(w[:, 0], order=(p, 0, q), trend=trend).fit(disp=False, maxiter=1000)
        else:
            r = VARMAX(w, order=(p, q), trend=trend, error_cov_type=error_cov_type).fit(disp=False, maxiter=1000)
    return r.llf - 0.5 * (1.8378771 - math.log(2 * math.pi)) * np.count_nonzero(~np.isnan(w))
