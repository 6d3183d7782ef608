"""The toolkit against statsmodels, side by side: forecasts (time and
agreement at the same parameters), impulse responses and order selection
(time of the whole grid, the orders each picks, the maximized logliks).

    PYTHONPATH=build/python python3 bench/toolkit_compare.py [--json out.json]

statsmodels' numbers come from its state-space VARMAX (k >= 2): forecasts by
the Kalman filter at the given parameters, order selection by VARMAX.fit for
every (p, q) of the grid (its default optimizer, with an intercept, as our fits
have a mean term); its logliks use
the full ln(2 pi), ours the library's stored 1.8378771, so ours are shifted
by (ln(2 pi) - 1.8378771) n k / 2 before they are compared.
"""
import argparse
import json
import math
import pathlib
import sys
import time
import warnings

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "support"))
import dederir  # noqa: E402
from statsmodels_peers import varmax  # noqa: E402
from timing import fastest  # noqa: E402

LN_2PI_SHIFT = math.log(2 * math.pi) - 1.8378771

PHI = [np.array([[0.5, 0.1, 0.0], [-0.2, 0.3, 0.1], [0.0, 0.2, 0.4]])]
THETA = [np.array([[0.3, 0.0, 0.1], [0.1, -0.2, 0.0], [0.0, 0.1, 0.2]])]
SIGMA = np.array([[1.0, 0.3, 0.1], [0.3, 2.0, 0.2], [0.1, 0.2, 0.8]])


def forecast_rows(horizon=12):
    rows = []
    for n in (200, 1000, 5000):
        w = dederir.simulate(n, ar=PHI, ma=THETA, cov=SIGMA, seed=n)
        mod, params = varmax(w, PHI, THETA, SIGMA)
        ours = dederir.forecast(w, horizon, ar=PHI, ma=THETA, cov=SIGMA, psi_tol=1e-12)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ref = mod.filter(params).get_forecast(horizon)
            t_sm = fastest(lambda: mod.filter(params).get_forecast(horizon).se_mean)
        t_ours = fastest(lambda: dederir.forecast(w, horizon, ar=PHI, ma=THETA, cov=SIGMA, psi_tol=1e-12))
        rows.append({"what": "forecast", "n": n, "horizon": horizon, "ours_s": t_ours, "statsmodels_s": t_sm,
                     "mean_diff_rel": float(np.max(np.abs(ours.mean - np.asarray(ref.predicted_mean))
                                                   / w.std(axis=0))),
                     "se_diff_rel": float(np.max(np.abs(ours.se / np.asarray(ref.se_mean) - 1)))})
    return rows


def irf_row(horizon=20):
    w = dederir.simulate(300, ar=PHI, ma=THETA, cov=SIGMA, seed=1)
    mod, params = varmax(w, PHI, THETA, SIGMA)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        res = mod.smooth(params)
        ref = np.asarray(res.impulse_responses(horizon, orthogonalized=True))  # (horizon + 1) x k*k
    ours = dederir.irf(horizon, ar=PHI, ma=THETA, cov=SIGMA)
    # statsmodels: row j, impulse 0 (shock in series 0): the responses of all series.
    diff = float(np.max(np.abs(ours.orthogonalized[:, :, 0] - ref)))
    return {"what": "irf (orthogonalized, shock 1)", "horizon": horizon, "max_abs_diff": diff}


def select_row(max_p=2, max_q=1, n=400):
    w = dederir.simulate(n, ar=[PHI[0][:2, :2]], ma=[THETA[0][:2, :2]], cov=SIGMA[:2, :2], seed=7)
    k = w.shape[1]
    t = time.perf_counter()
    ours = dederir.select(w, max_p, max_q)
    t_ours = time.perf_counter() - t
    from statsmodels.tsa.statespace.varmax import VARMAX
    sm = {}
    t = time.perf_counter()
    for p in range(max_p + 1):
        for q in range(max_q + 1):
            if p + q == 0:
                continue
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                res = VARMAX(w, order=(p, q), trend="c").fit(disp=False, maxiter=1000)
            sm[(p, q)] = (res.llf, res.bic)
    t_sm = time.perf_counter() - t
    ll_ours = {(c["p"], c["q"]): c["loglik"] - LN_2PI_SHIFT * n * k / 2 for c in ours.candidates}
    sm_best = min(sm, key=lambda pq: sm[pq][1])
    return {"what": "select (BIC)", "n": n, "grid": [max_p, max_q], "ours_s": t_ours, "statsmodels_s": t_sm,
            "ours_best_bic": list(ours.best_bic), "statsmodels_best_bic": list(sm_best), "true": [1, 1],
            "loglik_ours_minus_statsmodels": {"%d,%d" % pq: ll_ours[pq] - sm[pq][0] for pq in sm}}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--json", help="write the rows to this file")
    args = ap.parse_args()
    rows = forecast_rows() + [irf_row(), select_row()]
    for r in rows:
        print(json.dumps(r))
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(rows, indent=1) + "\n")


if __name__ == "__main__":
    main()
