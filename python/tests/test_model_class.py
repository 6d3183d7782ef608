"""The model class in Python (differencing, seasonal terms, regressors,
drift) against R's arima(method = "ML") on six classic series of R's
datasets package (fit/tests/peer_arima.json, made by fit/tests/peer_arima.R,
the table the C++ peer test reads): the maxima, the parameter names a
pandas exog gives, and the 12-step forecasts and standard errors of
predict(newxreg =)."""
import json
import pathlib

import numpy as np
import pandas as pd
import pytest

import dederir

PEERS = json.loads((pathlib.Path(__file__).resolve().parents[2] / "fit" / "tests" / "peer_arima.json").read_text())


def _exog(case):
    """The regressors of a case and their future values as DataFrames under their names (None without)."""
    if case["exog"] is None:
        return None, None
    names = case["exog_names"] if isinstance(case["exog_names"], list) else [case["exog_names"]]
    x = np.array(case["exog"], dtype=float).reshape(len(case["y"]), len(names))
    return pd.DataFrame(x, columns=names), pd.DataFrame(np.array(case["exog_future"], dtype=float), columns=names)


@pytest.mark.parametrize("case", PEERS, ids=[c["name"] for c in PEERS])
def test_maxima_and_forecasts_are_rs(case):
    """With differencing R's likelihood is that of the differenced series
    to about 1e-6 (its diffuse prior, kappa = 1e10), so the maxima must
    agree within 1e-5; without, ours must reach R's less 1e-6.  Forecasts
    within 1e-2 of R's standard error, standard errors within 1e-3
    relative."""
    y = pd.Series(case["y"], name="y")
    x, x_future = _exog(case)
    f = dederir.fit(y, case["p"], case["q"], d=case["d"], seasonal=(case["P"], case["D"], case["Q"], case["period"]),
                    exog=x, drift=case["drift"], mean=case["mean"])
    assert f.status == "converged"
    assert f.n_used == case["n_used"]
    if case["d"] + case["D"] > 0:
        assert abs(f.loglik - case["loglik"]) <= 1e-5
    else:
        assert f.loglik >= case["loglik"] - 1e-6
    if x is not None:
        assert [n for n in f.params.index if n.startswith("beta.")] == ["beta.%s" % c for c in x.columns]
    fc = dederir.forecast(y, 12, model=f, exog_future=x_future)
    se_r = np.array(case["se"])
    assert np.all(np.abs(fc.mean[:, 0] - case["forecast"]) <= 1e-2 * se_r)
    assert np.all(np.abs(fc.se[:, 0] / se_r - 1) <= 1e-3)
    # The statsmodels spelling, forecast(steps, exog=future), gives the same.
    same = f.forecast(12, exog=x_future) if x is not None else f.forecast(12)
    np.testing.assert_array_equal(np.asarray(same.mean), fc.mean)


def test_forecast_of_a_regression_needs_the_future_regressors():
    case = next(c for c in PEERS if c["exog"] is not None)
    x, x_future = _exog(case)
    f = dederir.fit(case["y"], case["p"], case["q"], exog=x, seasonal=(case["P"], case["D"], case["Q"], case["period"]),
                    mean=case["mean"])
    with pytest.raises(ValueError, match="exog_future must give their values for the horizon"):
        dederir.forecast(case["y"], 12, model=f)
    with pytest.raises(ValueError, match="exog_future has 11 rows, fewer than the horizon 12"):
        dederir.forecast(case["y"], 12, model=f, exog_future=x_future[:11])
    with pytest.raises(ValueError, match="exog and exog_future need model= a FitResult with regressors"):
        dederir.forecast(case["y"], 12, ar=[0.5], cov=1.0, exog_future=x_future)


@pytest.mark.parametrize("terms", [dict(d=1), dict(seasonal=(0, 1, 1, 4)), dict(exog="trend")],
                         ids=["d", "seasonal", "exog"])
def test_residual_checks_of_the_model_class_are_refused_not_wrong(terms):
    # The fitted data's own residuals are not those of the differenced
    # regression errors the model describes: refused in words.
    rng = np.random.default_rng(3)
    y = np.cumsum(rng.standard_normal(80)) + np.arange(80) * 0.1
    if terms.get("exog") == "trend":
        terms = dict(exog=np.arange(80.0)[:, None])
    f = dederir.fit(y, 1, 0, **terms)
    for call in (lambda: f.resid, f.check, lambda: dederir.check(y, model=f)):
        with pytest.raises(ValueError, match="not available yet"):
            call()
    dederir.fit(np.diff(y), 1, 0).check()  # a plain fit is still checked


def test_vma_with_regressors_is_varmax_with_exog():
    """A VMA(1) of two series with a mean and two regressors against
    statsmodels' VARMAX(order=(0, 1), trend="c", exog=) as a black box.
    VARMAX writes exog into its VAR equation, y_t = c + B x_t + sum Phi_i
    y_{t-i} + e_t + M e_{t-1}; without AR terms that is our regression with
    VMA errors, y_t = mu + B x_t + w_t, but for the first observation, whose
    regression mean VARMAX takes from the second row of exog (it never reads
    the first).  With the first two rows equal the two models coincide: the
    logliks at one point agree to rounding, and then our maximum must reach
    VARMAX's best over several starts and its 6-step forecasts with future
    regressors agree within 1e-2 of a standard error."""
    from statsmodels.tsa.statespace.varmax import VARMAX
    import warnings
    n, h = 200, 6
    rng = np.random.default_rng(5)
    x = np.c_[np.linspace(-1.0, 1.0, n), rng.standard_normal(n)]
    x[0] = x[1]
    theta = np.array([[-0.4, 0.2], [0.1, -0.3]])
    e = dederir.simulate(n, ma=[theta], cov=np.array([[1.0, 0.4], [0.4, 0.7]]), seed=3)
    y = pd.DataFrame(e + x @ np.array([[2.0, -0.5], [1.0, 0.8]]).T + np.array([1.0, -2.0]), columns=["a", "b"])
    exog = pd.DataFrame(x, columns=["trend", "z"])
    x_future = pd.DataFrame(np.c_[np.linspace(1.01, 1.06, h), rng.standard_normal(h)], columns=["trend", "z"])
    f = dederir.fit(y, 0, 1, exog=exog)
    assert f.status == "converged", f.status_text
    to_library = 0.5 * (1.8378771 - np.log(2 * np.pi)) * n * 2  # the stored ln 2 pi, see test_fit.py

    # Our estimate in VARMAX's parameters: intercept, M_1 = -Theta_1 by
    # equation, B by equation, the lower Cholesky factor of Sigma.
    est = f.params
    m1 = [-est["ma.L1.%s.%s" % (r, c)] for r in "ab" for c in "ab"]
    beta = [est["beta.%s.%s" % (r, c)] for r in "ab" for c in ("trend", "z")]
    chol = np.linalg.cholesky(f.cov)
    ours = np.r_[est["mean.a"], est["mean.b"], m1, beta, chol[0, 0], chol[1, 0], chol[1, 1]]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        mod = VARMAX(y, order=(0, 1), trend="c", exog=exog)
        assert mod.param_names[2:6] == ["L1.e(a).a", "L1.e(b).a", "L1.e(a).b", "L1.e(b).b"]
        assert mod.param_names[6:10] == ["beta.trend.a", "beta.z.a", "beta.trend.b", "beta.z.b"]
        assert abs(mod.loglike(ours) - to_library - f.loglik) <= 1e-9 * abs(f.loglik)
        fits = [mod.fit(disp=False, maxiter=5000, method=m) for m in ("lbfgs", "bfgs", "nm")]
        fits.append(mod.fit(start_params=ours, disp=False, maxiter=5000))
    best = max(fits, key=lambda r: r.llf)
    assert f.loglik >= best.llf - to_library - 1e-6

    fc = dederir.forecast(y, h, model=f, exog_future=x_future)
    peer = best.get_forecast(h, exog=x_future)
    peer_se = np.sqrt(np.array([np.diag(v) for v in peer.var_pred_mean]))
    assert np.all(np.abs(fc.mean - np.asarray(peer.predicted_mean)) <= 1e-2 * peer_se)
    assert np.all(np.abs(fc.se / peer_se - 1) <= 1e-3)
