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
