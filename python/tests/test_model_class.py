"""The model class in Python (differencing, seasonal terms, regressors,
drift) against R's arima(method = "ML") on six classic series of R's
datasets package (fit/tests/peer_arima.json, made by fit/tests/peer_arima.R,
the table the C++ peer test reads): the maxima, the parameter names a
pandas exog gives, and the 12-step forecasts and standard errors of
predict(newxreg =)."""
import json
import math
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


# The residuals of the model class on three of the peer cases: the airline
# model of log AirPassengers, log UKDriverDeaths on petrol price and the
# seat-belt law with a seasonal MA, WWWusage ARIMA(1,1,1).
RESIDUAL_CASES = ["airline_log_AirPassengers", "regression_seasonal_ma_UKDriverDeaths", "arima111_WWWusage"]


def _full_fit(name):
    """Our fit of a peer case on all its observations (the regressors' too),
    with y, exog (an array or None) and m = d + D s."""
    case = next(c for c in PEERS if c["name"] == name)
    y = np.array(case["y"], dtype=float)
    x = None if case["exog"] is None else np.array(case["exog"], dtype=float).reshape(len(y), -1)
    f = dederir.fit(y, case["p"], case["q"], d=case["d"], seasonal=(case["P"], case["D"], case["Q"], case["period"]),
                    exog=x, mean=case["mean"])
    return case, f, y, x, case["d"] + case["D"] * case["period"]


@pytest.mark.parametrize("name,words", [
    ("airline_log_AirPassengers", "VARMA(0, 1) x seasonal (0, 1, 1) period 12, d = 1 without drift results"),
    ("regression_seasonal_ma_UKDriverDeaths",
     "VARMA(1, 0) x seasonal (0, 1, 1) period 12, 2 regressors without drift results"),
    ("arima111_WWWusage", "VARMA(1, 1), d = 1 without drift results")])
def test_summary_names_the_model_class(name, words):
    """summary() names the model class as the CLI's table and R's print
    do (fit::model_name), with the observations differencing leaves."""
    case, f, y, x, m = _full_fit(name)
    text = f.summary()
    assert text.splitlines()[0].strip() == words
    assert ("%-16s%23d" % ("Obs. used:", len(y) - m)) in text
    assert repr(f).startswith("dederir.FitResult(%s, " % words[:-len(" results")])


@pytest.mark.parametrize("name", RESIDUAL_CASES)
def test_residuals_are_the_smoothed_innovations_of_sarimax(name):
    """resid against statsmodels' SARIMAX(simple_differencing=True) as a
    black box at our estimate: its smoothed state disturbances are
    E[a_t | the differenced errors], those of our rows m + 1.. (the first
    innovation sits in SARIMAX's initial state); the first m rows are NaN
    and fittedvalues is y less resid.  To 1e-7 of sigma: the library stops
    the weights of the inverse MA operator at psi_tol = 1e-8 (WWWusage's
    differ by 1e-8 sigma, the seasonal cases' by 1e-16)."""
    from statsmodels.tsa.statespace.sarimax import SARIMAX
    case, f, y, x, m = _full_fit(name)
    e = np.asarray(f.resid)[:, 0]
    assert np.all(np.isnan(e[:m])) and np.all(np.isfinite(e[m:]))
    np.testing.assert_array_equal(np.asarray(f.fittedvalues)[m:, 0], y[m:] - e[m:])
    seasonal = (case["P"], case["D"], case["Q"], case["period"]) if case["period"] > 1 else (0, 0, 0, 0)
    model = SARIMAX(y, exog=x, order=(case["p"], case["d"], case["q"]), seasonal_order=seasonal,
                    simple_differencing=True)
    # statsmodels' order: the regressors, AR, MA (as 1 + theta B: ours
    # negated), seasonal MA, sigma2.
    params = list(np.ravel(f.beta)) + list(np.ravel(f.ar)) + list(-np.ravel(f.ma)) + list(-np.ravel(f.sma))
    smoothed = model.smooth(params + [float(np.ravel(f.cov)[0])]).smoothed_state_disturbance[0]
    sd = math.sqrt(float(np.ravel(f.cov)[0]))
    np.testing.assert_allclose(e[m + 1:], smoothed[:-1], rtol=0, atol=1e-7 * sd)


R_RESIDUALS = r"""
suppressMessages(library(jsonlite))
cases <- fromJSON(file("stdin"), simplifyVector = TRUE)
out <- list()
for (cs in split(cases, seq_len(nrow(cases)))) {
  cs <- lapply(cs, function(v) if (is.list(v)) v[[1]] else v)
  x <- if (length(cs$exog) > 0) matrix(cs$exog, nrow = length(cs$y)) else NULL
  fit <- arima(cs$y, order = cs$order, seasonal = list(order = cs$seasonal, period = cs$period), xreg = x,
               include.mean = FALSE, fixed = cs$fixed, transform.pars = FALSE, method = "ML", kappa = 1e10)
  b <- Box.test(cs$ours, lag = cs$lags, type = "Ljung-Box", fitdf = cs$free)
  out[[cs$name]] <- list(resid = as.numeric(residuals(fit)), statistic = unname(b$statistic),
                         dof = unname(b$parameter), p_value = b$p.value)
}
cat(toJSON(out, digits = NA, auto_unbox = TRUE))
"""


def test_residuals_and_ljung_box_against_r():
    """R's arima(method = "ML") at our estimate (fixed =, its MA signs
    1 + theta B) as a black box: its residuals are the standardized one-step
    innovations of its filter, which converge to the exact residuals as the
    start recedes (E[a_t | the past] against E[a_t | all]: with the seasonal
    MA of log drivers, 0.78 at lag 12, they differ by 0.1 sigma in the fifth
    year and 8e-4 sigma in the last two, which must agree to 2e-3 sigma),
    the first m being its diffuse start's; and R's Box.test(fitdf = the free coefficients) on our n - m
    residuals is our check's Ljung-Box statistic, dof and p-value."""
    import shutil
    import subprocess
    if shutil.which("Rscript") is None:
        pytest.skip("no Rscript")
    fits, cases = {}, []
    for name in RESIDUAL_CASES:
        case, f, y, x, m = _full_fit(name)
        lags = 24 if case["period"] > 1 else 10
        d = f.check(lags)
        fits[name] = (f, m, d, case)
        fixed = list(np.ravel(f.ar)) + list(-np.ravel(f.ma)) + list(-np.ravel(f.sma)) + list(np.ravel(f.beta))
        cases.append(dict(name=name, y=list(y), exog=[] if x is None else list(x.ravel(order="F")),
                          order=[case["p"], case["d"], case["q"]], seasonal=[case["P"], case["D"], case["Q"]],
                          period=case["period"], fixed=fixed, lags=lags, free=len(fixed) - len(np.ravel(f.beta)),
                          ours=list(np.asarray(d.residuals)[m:, 0])))
    run = subprocess.run(["Rscript", "-e", R_RESIDUALS], input=json.dumps(cases), capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    peer = json.loads(run.stdout)
    for name, (f, m, d, case) in fits.items():
        r = peer[name]
        sd = math.sqrt(float(np.ravel(f.cov)[0]))
        ours = np.asarray(f.resid)[:, 0]
        assert np.max(np.abs(np.array(r["resid"])[-24:] - ours[-24:])) <= 2e-3 * sd, name
        assert d.ljung_box_dof == r["dof"], name
        assert d.ljung_box[0] == pytest.approx(r["statistic"], rel=1e-10), name
        assert d.ljung_box_p[0] == pytest.approx(r["p_value"], rel=1e-8), name


def test_check_of_a_regression_takes_the_fits_regressors():
    """dederir.check(y, model=fit) and fit.check() read the fit's own
    regressors unless exog is given; regressors that do not cover the data,
    and regressors for a fit without them, are refused in words."""
    case, f, y, x, m = _full_fit("regression_seasonal_ma_UKDriverDeaths")
    ours = f.check(24)
    same = dederir.check(y, model=f, lags=24)
    given = dederir.check(pd.Series(y), model=f, lags=24, exog=pd.DataFrame(x, columns=["petrol", "law"]))
    for d in (same, given):
        assert d.hosking == ours.hosking and list(d.ljung_box) == list(ours.ljung_box)
    assert ours.dof == 24 - 2  # ar.L1 and ma.S.L12; the betas use none
    with pytest.raises(ValueError, match="exog has 179 rows, the data 180 observations"):
        dederir.check(y, model=f, exog=x[:-1])
    plain = dederir.fit(np.diff(y), 1, 0)
    with pytest.raises(ValueError, match="the fit has no regressors: exog is not read by its residual checks"):
        dederir.check(np.diff(y), model=plain, exog=x[1:])
    with pytest.raises(ValueError, match="exog needs model= a FitResult with regressors"):
        dederir.check(y, ar=[0.5], cov=1.0, exog=x)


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
