"""The log-likelihood agrees with statsmodels' VARMAX (Kalman filter,
stationary initialization) on random models and on the bundled data.

Conventions mapped: VARMAX writes the moving-average part as + M_j e_{t-j},
so M_j = -Theta_j; it uses the full ln(2 pi) where the library stores
1.8378771, so its value is the library's minus (ln(2 pi) - 1.8378771) n k / 2.
The tolerance, relative 1e-9, leaves room for the rounding of two different
algorithms (a Kalman filter over n steps against a direct factorisation)
on likelihoods of a few hundred; truncating the inverse MA weights at
psi_tol = 1e-12 costs far less.
"""
import json
import math
import pathlib
import sys

import numpy as np
import pytest

import dederir
from models import random_model, simulate

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "support"))
from statsmodels_peers import varmax  # noqa: E402

statsmodels_varmax = pytest.importorskip("statsmodels.tsa.statespace.varmax")

LN_2PI_STORED = 1.8378771
EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def varmax_loglik(w, phi, theta, sigma):
    """statsmodels' log-likelihood of w under the same model (the helper
    checks that its state-space matrices hold the parameters where we meant
    them)."""
    mod, params = varmax(w, phi, theta, sigma)
    assert mod.ssm.initialization.initialization_type == "stationary"
    return mod.loglike(params)


def library_as_full_constant(r, n, k):
    return r.loglik - (math.log(2 * math.pi) - LN_2PI_STORED) * n * k / 2


CASES = [(1, 1, 0), (1, 0, 1), (1, 2, 2), (2, 1, 0), (2, 0, 2), (2, 1, 1), (2, 2, 2),
         (3, 2, 0), (3, 1, 2), (3, 2, 1), (4, 1, 1), (4, 0, 1), (4, 2, 2)]


@pytest.mark.parametrize("k,p,q", CASES, ids=["k%d_p%d_q%d" % c for c in CASES])
def test_random_models_agree(k, p, q):
    phi, theta, sigma, rng = random_model(1000 * k + 10 * p + q, k, p, q)
    n = 150
    w = simulate(rng, phi, theta, sigma, n)
    r = dederir.loglik(w, ar=phi, ma=theta, cov=sigma, psi_tol=1e-12)
    ref = varmax_loglik(w, phi, theta, sigma)
    assert library_as_full_constant(r, n, k) == pytest.approx(ref, rel=1e-9)


@pytest.mark.parametrize("model_file", ["macro_var1.json", "macro_varma11.json"])
def test_bundled_data_agrees(model_file):
    w = np.loadtxt(EXAMPLES / "macro_growth.csv", delimiter=",", skiprows=1)
    model = json.loads((EXAMPLES / model_file).read_text())
    phi, theta, sigma = (np.array(model[key]).reshape(-1, 3, 3) for key in ("ar", "ma", "cov"))
    r = dederir.loglik(w, ar=phi, ma=theta, cov=sigma[0], scale=model["scale"], psi_tol=model["psi_tol"])
    ref = varmax_loglik(w, phi, theta, sigma[0])
    assert library_as_full_constant(r, *w.shape) == pytest.approx(ref, rel=1e-9)
