"""Benchmark (not a test): the likelihood and the fit with missing values,
side by side with statsmodels on the same data and parameters, in one run.

For each model and each fraction of missing entries (0, 1 %, 10 %, 30 %,
missing at random) it times
  - one evaluation: dederir.loglik against statsmodels' loglike at the same
    parameters (SARIMAX for one series, VARMAX for more), both from Python;
  - one fit: dederir.fit against statsmodels' fit (default optimizer);
  - the cost of our evaluation relative to the same data without gaps.
Each time is the minimum over repetitions (a shared machine).  Prints a
Markdown table with the load average; usage:
  PYTHONPATH=build/python /usr/bin/python3 bench/missing_compare.py [--quick]
"""
import os
import pathlib
import sys
import warnings

import numpy as np

import dederir

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "support"))
from statsmodels_peers import state_space  # noqa: E402
from timing import fastest  # noqa: E402


def peer_model(w, phi, theta, sigma):
    mod, params = state_space(w, phi, theta, sigma)
    if w.shape[1] == 1:  # SARIMAX with its stationary start (see python/tests/test_missing.py)
        from statsmodels.tsa.statespace.sarimax import SARIMAX
        mod = SARIMAX(w[:, 0], order=(len(phi), 0, len(theta)), trend="n")
    return mod, params


def peer_fit(w, p, q):
    from statsmodels.tsa.statespace.sarimax import SARIMAX
    from statsmodels.tsa.statespace.varmax import VARMAX
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if w.shape[1] == 1:
            return SARIMAX(w[:, 0], order=(p, 0, q), trend="c").fit(disp=False, maxiter=1000)
        return VARMAX(w, order=(p, q), trend="c").fit(disp=False, maxiter=1000)


MODELS = [
    ("ARMA(1,1), n = 500", np.array([[[0.7]]]), np.array([[[-0.4]]]), np.array([[1.0]]), 500),
    ("AR(2), n = 500", np.array([[[0.5]], [[0.3]]]), np.zeros((0, 1, 1)), np.array([[2.0]]), 500),
    ("VAR(1), k = 2, n = 300", np.array([[[0.5, 0.1], [-0.2, 0.4]]]), np.zeros((0, 2, 2)),
     np.array([[1.0, 0.3], [0.3, 1.5]]), 300),
    ("VARMA(1,1), k = 2, n = 300", np.array([[[0.5, 0.1], [-0.2, 0.4]]]), np.array([[[0.3, 0.0], [0.1, -0.2]]]),
     np.array([[1.0, 0.3], [0.3, 1.5]]), 300),
]


def main():
    quick = "--quick" in sys.argv
    repeat = 3 if quick else 7
    rows = []
    for name, phi, theta, sigma, n in MODELS:
        w0 = dederir.simulate(n, ar=list(phi), ma=list(theta), cov=sigma, seed=7) + 1.0
        p, q = len(phi), len(theta)
        base = None
        for fraction in (0.0, 0.01, 0.10, 0.30):
            w = w0.copy()
            rng = np.random.default_rng(3)
            w[rng.random(w.shape) < fraction] = np.nan
            mu = [1.0] * w.shape[1]
            ours_eval = fastest(lambda: dederir.loglik(w, ar=list(phi), ma=list(theta), cov=sigma, mean=mu),
                                  repeat, 50)
            if fraction == 0.0:
                base = ours_eval
            mod, params = peer_model(w - 1.0, phi, theta, sigma)
            peer_eval = fastest(lambda: mod.loglike(params), repeat, 10)
            fit_repeat = 1 if quick else 3
            ours_fit = fastest(lambda: dederir.fit(w, p, q), fit_repeat, 1)
            peer_fit_t = fastest(lambda: peer_fit(w, p, q), fit_repeat, 1)
            rows.append((name, fraction, ours_eval, peer_eval, ours_fit, peer_fit_t, ours_eval / base))
            print("# done", name, fraction, file=sys.stderr)
    load = os.getloadavg()
    print("Load average at the end: %.2f %.2f %.2f (%d cores)\n" % (load[0], load[1], load[2], os.cpu_count()))
    print("| model | missing | eval ours (us) | eval statsmodels (us) | x | fit ours (ms) | fit statsmodels (ms) "
          "| x | eval vs no gaps |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, fr, oe, pe, of, pf, rel in rows:
        print("| %s | %d %% | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f |"
              % (name, round(100 * fr), 1e6 * oe, 1e6 * pe, pe / oe, 1e3 * of, 1e3 * pf, pf / of, rel))


if __name__ == "__main__":
    main()
