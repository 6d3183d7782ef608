"""Missing values: dederir.loglik, fit, forecast and check take data with
gaps as they are, and agree with the peers on the same gappy data.

Peers as black boxes: statsmodels' SARIMAX and VARMAX (Kalman filter with a
stationary start, missing entries skipped) at the same parameters, relative
1e-9 (the rounding of two filters over a few hundred steps), and their
maxima; R's arima (exact likelihood by its Kalman filter) on presidents (6 of
120 quarters missing) and on lh with values removed: our maximum at least
R's minus 1e-6, and our forecasts at R's estimates equal predict's within
1e-6 relative.  Constants: the library's ln 2 pi is 1.8378771, the peers'
exact, so a peer's log-likelihood is ours minus (ln 2 pi - 1.8378771) N / 2,
N the number of observed values.
"""
import json
import math
import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import dederir
from models import random_model, simulate

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "support"))
from statsmodels_peers import maximum_loglik, state_space  # noqa: E402

LN_2PI_STORED = 1.8378771


def peer_constant(w):
    """What to add to our log-likelihood to get a peer's: -(ln 2 pi - 1.8378771) N / 2."""
    return -0.5 * (math.log(2 * math.pi) - LN_2PI_STORED) * np.count_nonzero(~np.isnan(w))


def with_gaps(w, seed, fraction=0.1, stretch=0):
    """w with about `fraction` of its entries missing at random, the first
    and last time points missing in series 1, and series 1 missing for
    `stretch` steps in the middle."""
    w = np.array(w, dtype=float)
    rng = np.random.default_rng(seed)
    w[rng.random(w.shape) < fraction] = np.nan
    w[0, 0] = w[-1, 0] = np.nan
    n = w.shape[0]
    w[n // 2:n // 2 + stretch, 0] = np.nan
    return w


def test_the_spellings_of_a_missing_value_give_the_same_numbers():
    phi = np.array([[0.5, 0.1], [-0.2, 0.3]])
    cov = np.array([[1.0, 0.3], [0.3, 2.0]])
    w = with_gaps(dederir.simulate(60, ar=[phi], cov=cov, seed=5), 1)
    ref = dederir.loglik(w, ar=[phi], cov=cov, residuals="exact")
    assert np.isfinite(ref.loglik)
    as_none = np.array([[None if v != v else v for v in row] for row in w], dtype=object)
    as_na = pd.DataFrame(w, columns=["a", "b"]).astype("Float64")  # pandas' NA where NaN
    masked = np.ma.masked_invalid(np.where(np.isnan(w), 7.0, w))
    masked.mask = np.isnan(w)
    for spelled in (as_none, as_na, pd.DataFrame(w), masked):
        got = dederir.loglik(spelled, ar=[phi], cov=cov, residuals="exact")
        assert got.loglik == ref.loglik
        np.testing.assert_array_equal(np.asarray(got.residuals, dtype=float), ref.residuals)
    # NaN exactly where the data are missing.
    assert np.array_equal(np.isnan(ref.residuals), np.isnan(w))


@pytest.mark.parametrize("k, p, q, seed", [(1, 1, 1, 3), (1, 2, 1, 4), (1, 0, 2, 5), (2, 1, 0, 6), (2, 1, 1, 7),
                                           (3, 1, 0, 8)])
def test_statsmodels_at_the_same_parameters(k, p, q, seed):
    pytest.importorskip("statsmodels")
    phi, theta, sigma, rng = random_model(seed, k, p, q)
    w = with_gaps(simulate(rng, phi, theta, sigma, 150), seed, fraction=0.1, stretch=8)
    ours = dederir.loglik(w, ar=phi, ma=theta, cov=sigma, psi_tol=0.0).loglik
    mod, params = state_space(w, phi, theta, sigma)
    if k == 1:
        # SARIMAX without enforced stationarity (the helper's) starts
        # approximately diffuse; with it, from the stationary distribution.
        from statsmodels.tsa.statespace.sarimax import SARIMAX
        mod = SARIMAX(w[:, 0], order=(p, 0, q), trend="n")
        assert mod.ssm.initialization.initialization_type == "stationary"
    theirs = mod.loglike(params)
    assert ours + peer_constant(w) == pytest.approx(theirs, rel=1e-9, abs=0)


@pytest.mark.parametrize("k, p, q, fraction", [(1, 1, 1, 0.1), (1, 2, 0, 0.3), (2, 1, 0, 0.1)])
def test_our_maximum_is_at_least_statsmodels(k, p, q, fraction):
    pytest.importorskip("statsmodels")
    phi, theta, sigma, rng = random_model(20 + p + q, k, p, q)
    w = with_gaps(simulate(rng, phi, theta, sigma, 200) + 1.5, 9, fraction=fraction)
    f = dederir.fit(w, p, q)
    assert f.status == "converged", f.status_text
    assert f.loglik >= maximum_loglik(w, p, q, mean=True) - 1e-6
    # The reported maximum is the likelihood of the observed values at the estimate.
    again = dederir.loglik(w, ar=list(f.ar), ma=list(f.ma), cov=f.cov, mean=f.mean).loglik
    assert again == pytest.approx(f.loglik, rel=1e-12)


def r_arima(series_expr, order, horizon):
    """R's arima (maximum likelihood, include.mean) on an R expression of a
    series: its loglik, coefficients, sigma2 and predict's means and se."""
    if shutil.which("Rscript") is None:
        pytest.skip("no Rscript")
    script = """
      y <- %s
      f <- arima(y, order = c(%d, 0, %d), method = "ML")
      pr <- predict(f, n.ahead = %d)
      cat(jsonlite::toJSON(list(loglik = f$loglik, coef = as.list(coef(f)), sigma2 = f$sigma2,
                                mean = as.numeric(pr$pred), se = as.numeric(pr$se),
                                y = as.numeric(y)), digits = NA, na = "null", auto_unbox = TRUE))
    """ % (series_expr, order[0], order[1], horizon)
    out = subprocess.run(["Rscript", "-e", script], capture_output=True, text=True, timeout=120, check=True)
    r = json.loads(out.stdout)
    r["y"] = np.array([np.nan if v is None else v for v in r["y"]], dtype=float)
    return r


@pytest.mark.parametrize("name, expr, order", [
    ("presidents AR(1)", "presidents", (1, 0)),
    ("presidents ARMA(1, 1)", "presidents", (1, 1)),
    ("lh with 5 values removed, AR(1)", "{ x <- lh; x[c(1, 7, 20, 21, 48)] <- NA; x }", (1, 0)),
    ("lh with 5 values removed, ARMA(1, 2)", "{ x <- lh; x[c(1, 7, 20, 21, 48)] <- NA; x }", (1, 2)),
])
def test_r_arima_maximum_and_forecasts(name, expr, order):
    p, q = order
    horizon = 6
    r = r_arima(expr, order, horizon)
    y = r["y"]
    assert np.isnan(y).any()
    f = dederir.fit(y, p, q)
    assert f.status == "converged", f.status_text
    assert f.loglik + peer_constant(y[:, None]) >= r["loglik"] - 1e-6
    # At R's estimates: our likelihood is R's and our forecasts are predict's.
    ar = [[[r["coef"]["ar%d" % (i + 1)]]] for i in range(p)]
    ma = [[[-r["coef"]["ma%d" % (j + 1)]]] for j in range(q)]
    at = dict(ar=ar, ma=ma, cov=[[r["sigma2"]]], mean=[r["coef"]["intercept"]], psi_tol=0.0)
    ours = dederir.loglik(y, **at).loglik
    assert ours + peer_constant(y[:, None]) == pytest.approx(r["loglik"], rel=1e-9)
    fc = dederir.forecast(y, horizon, **at)
    np.testing.assert_allclose(np.ravel(fc.mean), r["mean"], rtol=1e-6)
    np.testing.assert_allclose(np.ravel(fc.se), r["se"], rtol=1e-6)


def test_check_takes_the_observed_residuals():
    phi = np.array([[0.6]])
    w = dederir.simulate(200, ar=[phi], cov=[[1.0]], seed=11)
    gappy = w.copy()
    gappy[[5, 50, 51, 120], 0] = np.nan
    d = dederir.check(gappy, ar=[phi], cov=[[1.0]], lags=5)
    full = dederir.check(w, ar=[phi], cov=[[1.0]], lags=5)
    # Finite statistics over the observed residuals, close to those of the
    # complete series (4 of 200 values missing).
    assert np.isfinite(d.hosking) and d.hosking == pytest.approx(full.hosking, rel=0.2)


def test_simulate_with_a_missing_pattern():
    model = dict(ar=[[[0.5]]], cov=[[1.0]])
    plain = dederir.simulate(400, seed=4, **model)
    gappy = dederir.simulate(400, seed=4, missing=0.2, **model)
    holes = np.isnan(gappy)
    assert 50 < holes.sum() < 110  # about 80 of 400
    np.testing.assert_array_equal(gappy[~holes], plain[~holes])
    np.testing.assert_array_equal(np.isnan(dederir.simulate(400, seed=4, missing=0.2, **model)), holes)
    mask = np.zeros((400, 1), dtype=bool)
    mask[[0, 10, 399]] = True
    assert np.array_equal(np.isnan(dederir.simulate(400, seed=4, missing=mask, **model)), mask)
    for bad, words in ((1.0, "in [0, 1)"), (-0.1, "in [0, 1)"), (np.zeros((3, 1), dtype=bool), "shape")):
        with pytest.raises(ValueError, match=words.replace("[", r"\[").replace("(", r"\(").replace(")", r"\)")):
            dederir.simulate(400, seed=4, missing=bad, **model)
