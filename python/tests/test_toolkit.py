"""forecast, check, portmanteau, select, irf and simulate through the
extension: the multivariate portmanteau against statsmodels' VAR
test_whiteness, the same numbers as the command-line tool bit for bit,
names from DataFrames, the plots from the package's results, bad input.

(Forecasts against statsmodels' VARMAX/SARIMAX, Ljung-Box against
acorr_ljungbox and the subcommands' bad input are in tools/tests/test_toolkit_cli.py.)
"""
import json
import os
import pathlib
import subprocess
import warnings

import numpy as np
import pandas as pd
import pytest

import dederir

CLI = os.environ.get("DEDERIR_CLI", "dederir")
EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

VAR2 = dict(ar=[[[0.5, 0.1], [-0.2, 0.3]], [[0.1, 0.0], [0.05, -0.1]]], cov=[[1.0, 0.3], [0.3, 2.0]])
VARMA11 = dict(ar=[[[0.5, 0.1], [-0.2, 0.3]]], ma=[[[0.3, 0.0], [0.1, -0.2]]], cov=[[1.0, 0.3], [0.3, 2.0]])


@pytest.mark.parametrize("k,p,lags", [(2, 1, 6), (2, 2, 10), (3, 1, 8), (1, 2, 12)])
def test_portmanteau_matches_var_test_whiteness(k, p, lags):
    """On the residuals of statsmodels' VAR(p) fit: Hosking's statistic is
    test_whiteness(adjusted=True), Li-McLeod's minus its k^2 m (m + 1) / (2n)
    term is the unadjusted one, with the same degrees of freedom and p-values.
    statsmodels takes the autocovariances about the residuals' sample mean,
    the toolkit about zero: the residuals are handed over centred."""
    from statsmodels.tsa.api import VAR
    rng = np.random.default_rng(k * 10 + p)
    phi = [np.diag(rng.uniform(-0.5, 0.5, k)) + 0.1 * rng.standard_normal((k, k)) / k for _ in range(p)]
    w = dederir.simulate(400, ar=phi, cov=np.eye(k) + 0.2, seed=40 + k + p)
    if k == 1:
        w = np.hstack([w, dederir.simulate(400, ar=[[[0.3]]], cov=[[1.0]], seed=9)])  # VAR needs k >= 2
        k = 2
    res = VAR(w).fit(p, trend="n")
    e = np.asarray(res.resid)
    ours = dederir.portmanteau(e - e.mean(axis=0), lags, fitted=p)
    adjusted, plain = res.test_whiteness(nlags=lags, adjusted=True), res.test_whiteness(nlags=lags)
    n = e.shape[0]
    assert ours.dof == adjusted.df == k * k * (lags - p)
    assert ours.hosking == pytest.approx(adjusted.test_statistic, rel=1e-12)
    assert ours.hosking_p == pytest.approx(adjusted.pvalue, rel=1e-9)
    assert ours.li_mcleod - k * k * lags * (lags + 1) / (2 * n) == pytest.approx(plain.test_statistic, rel=1e-12)


@pytest.mark.parametrize("lags,warned", [(1, True), (2, True), (3, False)])
def test_check_says_why_p_values_are_missing(lags, warned):
    """A VARMA(1, 1) at lags <= p + q has no degrees of freedom: check and
    portmanteau say so in the warnings and at the end of summary(), in the
    words of `dederir check` (NaN p-values and dof 0 came without a word)."""
    w = dederir.simulate(200, seed=5, **VARMA11)
    words = ("no p-values: lags 1..%d leave no degrees of freedom after the 2 fitted lags (p + q); "
             "use 3 lags or more" % lags)
    for d in (dederir.check(w, lags=lags, **VARMA11), dederir.portmanteau(w, lags, fitted=2)):
        assert d.warnings == ([words] if warned else [])
        assert np.isnan(d.hosking_p) == warned
        assert (("warning: " + words) in d.summary()) == warned


def test_check_is_portmanteau_of_exact_residuals():
    w = dederir.simulate(200, seed=5, **VARMA11)
    d = dederir.check(w, lags=7, **VARMA11)
    again = dederir.portmanteau(d.residuals, 7, fitted=2)
    assert (d.hosking, d.li_mcleod, d.ljung_box) == (again.hosking, again.li_mcleod, again.ljung_box)
    np.testing.assert_array_equal(d.residuals, dederir.loglik(w, residuals="exact", **VARMA11).residuals)
    assert d.dof == 4 * (7 - 2) and d.ljung_box_dof == 5


def cli(tmp_path, *args, json_out=True):
    r = subprocess.run([CLI, *map(str, args)] + (["--json"] if json_out else []), capture_output=True, text=True,
                       timeout=120, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout) if json_out else r.stdout


def test_same_numbers_as_the_command_line_tool(tmp_path):
    """The package and the tool run the same C++: every number bit for bit."""
    model = dict(VARMA11, mean=None)
    (tmp_path / "m.json").write_text(json.dumps({k: v for k, v in VARMA11.items()}))
    csv = cli(tmp_path, "simulate", "--model", "m.json", "-n", 150, "--seed", 77, json_out=False)
    (tmp_path / "d.csv").write_text(csv)
    w = dederir.simulate(150, seed=77, **VARMA11)
    np.testing.assert_array_equal(np.loadtxt(tmp_path / "d.csv", delimiter=",", skiprows=1), w)

    f, fj = dederir.forecast(w, 5, level=0.8, **model), cli(tmp_path, "forecast", "--data", "d.csv", "--model",
                                                             "m.json", "--horizon", 5, "--level", 0.8)
    for key in ("mean", "se", "lower", "upper"):
        np.testing.assert_array_equal(getattr(f, key), np.array(fj[key]))
    d, dj = dederir.check(w, lags=6, **model), cli(tmp_path, "check", "--data", "d.csv", "--model", "m.json",
                                                     "--lags", 6)
    assert (d.hosking, d.hosking_p, d.li_mcleod) == (dj["hosking"]["statistic"], dj["hosking"]["p_value"],
                                                     dj["li_mcleod"]["statistic"])
    assert d.ljung_box == dj["ljung_box"]["statistic"]
    np.testing.assert_array_equal(d.cross_correlations, np.array(dj["cross_correlations"]))
    i, ij = dederir.irf(6, cumulative=True, **VARMA11), cli(tmp_path, "irf", "--model", "m.json", "--horizon", 6,
                                                            "--cumulative")
    np.testing.assert_array_equal(i.orthogonalized, np.array(ij["orthogonalized"]))
    s, sj = dederir.select(w, 1, 1), cli(tmp_path, "select", "--data", "d.csv", "--max-p", 1, "--max-q", 1)
    assert [c["loglik"] for c in s.candidates] == [c["loglik"] for c in sj["candidates"]]
    assert s.best_bic == (sj["best"]["bic"]["p"], sj["best"]["bic"]["q"])


def test_select_time_limit_returns_the_candidates_fitted_so_far():
    """max_seconds bounds the whole search: the fits done by then (a strict
    part of the 24 of a 4 x 4 grid of k = 2, far more than 20 ms of work),
    flagged time_limit, not an error; without it the grid is complete."""
    w = dederir.simulate(400, seed=5, **VARMA11)
    s = dederir.select(w, 4, 4, threads=2, max_seconds=0.02)
    assert (s.status, s.grid_size) == ("time_limit", 24) and len(s.candidates) < 24
    assert "cut short by the time limit" in repr(s)
    whole = dederir.select(w, 1, 0)
    assert (whole.status, whole.grid_size, len(whole.candidates)) == ("complete", 1, 1)


def test_fit_result_as_model_and_names_from_dataframe():
    w = dederir.simulate(300, seed=8, names=["gdp", "cons"], **VARMA11)
    assert list(w.columns) == ["gdp", "cons"]
    f = dederir.fit(w, 1, 1)
    fc = dederir.forecast(w, 4, model=f)
    same = dederir.forecast(w.to_numpy(), 4, ar=f.ar, ma=f.ma, cov=f.cov_scaled, scale=f.scale,
                            mean=getattr(f, "mean", None))
    np.testing.assert_array_equal(fc.mean, same.mean)
    assert fc.series == ["gdp", "cons"] and list(fc.frame()["mean"].columns) == ["gdp", "cons"]
    assert dederir.check(w, model=f).series == ["gdp", "cons"]
    assert dederir.irf(3, model=f).series == ["gdp", "cons"]


def test_simulate_mean_scale_and_seed():
    base = dederir.simulate(50, seed=1, **VAR2)
    shifted = dederir.simulate(50, seed=1, mean=[10.0, -5.0], **VAR2)
    np.testing.assert_allclose(shifted - base, np.tile([10.0, -5.0], (50, 1)), rtol=0, atol=1e-12)
    np.testing.assert_allclose(dederir.simulate(50, seed=1, scale=4.0, **VAR2), 2 * base, rtol=1e-13)
    assert not np.array_equal(dederir.simulate(50, seed=2, **VAR2), base)


def test_plots_from_package_results(tmp_path):
    w = pd.read_csv(EXAMPLES / "macro_growth.csv")
    model = json.loads((EXAMPLES / "macro_varma11.json").read_text())
    parts = dict(ar=model["ar"], ma=model["ma"], cov=model["cov"], scale=model.get("scale", 1.0))
    fig = dederir.plots.forecast_fan(dederir.forecast(w, 6, **parts), data=w, path=tmp_path / "f.png")
    assert [ax.get_ylabel() for ax in fig.axes] == ["gdp", "cons", "inv"]
    fig = dederir.plots.residual_correlations(dederir.check(w, **parts), path=tmp_path / "c.png")
    assert len(fig.axes) == 9 and fig.axes[0].get_title() == "ACF gdp"
    fig = dederir.plots.impulse_responses(dederir.irf(8, names=list(w.columns), **parts), path=tmp_path / "i.png")
    assert fig.axes[1].get_title() == "gdp <- cons"
    for name in ("f.png", "c.png", "i.png"):
        assert (tmp_path / name).read_bytes()[:4] == b"\x89PNG"


BAD = [
    ("forecast horizon 0", lambda: dederir.forecast(np.zeros((10, 2)), 0, **VAR2), "horizon"),
    ("forecast horizon 1.5", lambda: dederir.forecast(np.zeros((10, 2)), 1.5, **VAR2), "integer from 1 to"),
    ("forecast level 1", lambda: dederir.forecast(np.zeros((10, 2)), 2, level=1.0, **VAR2), "level"),
    ("forecast data all missing", lambda: dederir.forecast(np.full((10, 2), np.nan), 2, **VAR2),
     "no observed value"),
    ("forecast Inf data", lambda: dederir.forecast(np.full((10, 2), np.inf), 2, **VAR2), "non-finite"),
    ("forecast wrong k", lambda: dederir.forecast(np.zeros((10, 3)), 2, **VAR2), "series"),
    ("check lags 0", lambda: dederir.check(np.zeros((10, 2)) + 0.1, lags=0, **VAR2), "lags"),
    ("check lags >= n", lambda: dederir.check(np.eye(10)[:, :2], lags=10, **VAR2), "lags"),
    ("select both 0", lambda: dederir.select(np.zeros((10, 2)), 0, 0), "both"),
    ("irf negative", lambda: dederir.irf(-1, **VAR2), "horizon"),
    ("irf cov not PD", lambda: dederir.irf(3, ar=VAR2["ar"], cov=[[1, 2], [2, 1]]), "positive definite"),
    ("simulate explosive", lambda: dederir.simulate(10, ar=[[[1.1]]], cov=[[1.0]]), "not stationary"),
    ("simulate n 0", lambda: dederir.simulate(0, **VAR2), "n must be an integer from 1 to"),
    ("simulate negative seed", lambda: dederir.simulate(5, seed=-1, **VAR2), "seed"),
]


def test_fault_is_dederir_error():
    """A model the library cannot evaluate (a non-invertible moving-average
    part) raises DederirError with the library's fault code."""
    with pytest.raises(dederir.DederirError) as e:
        dederir.forecast(np.ones((20, 1)), 2, ma=[[[1.5]]], cov=[[1.0]])
    assert e.value.code == 12


@pytest.mark.parametrize("name,call,words", BAD, ids=[b[0] for b in BAD])
def test_bad_input(name, call, words):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match=words):
            call()


@pytest.mark.parametrize("call", ["forecast", "check"])
def test_a_non_stationary_model_is_refused_in_words(call):
    # The words of dederir forecast and dederir check (tools/tests/test_dated_data_cli.py).
    y = np.random.default_rng(3).standard_normal((30, 1))
    args = (y, 2) if call == "forecast" else (y,)
    with pytest.raises(ValueError) as e:
        getattr(dederir, call)(*args, ar=[1.2], cov=1.0)
    assert str(e.value) == ("the model is not stationary: its autoregressive part has an eigenvalue of modulus 1.2 "
                            "(forecasts and residual checks need every eigenvalue inside the unit circle)")


@pytest.mark.parametrize("index, expect", [
    (pd.period_range("1959Q2", periods=40, freq="Q"), pd.period_range("1969Q2", periods=3, freq="Q")),
    (pd.date_range("2001-01-31", periods=40, freq="M"), pd.DatetimeIndex(["2004-05-31", "2004-06-30", "2004-07-31"])),
    (pd.DatetimeIndex(pd.date_range("2001-01-01", periods=40, freq="MS").values),   # no freq: inferred
     pd.DatetimeIndex(["2004-05-01", "2004-06-01", "2004-07-01"])),
    (pd.RangeIndex(40), None),
])
def test_a_forecast_continues_the_data_s_dated_index(index, expect):
    w = pd.DataFrame(np.random.default_rng(6).standard_normal((40, 2)), columns=["a", "b"], index=index)
    fc = dederir.forecast(w, 3, ar=[0.4 * np.eye(2)], cov=np.eye(2))
    frame = fc.frame()
    if expect is None:
        assert fc.index is None and list(frame.index) == [1, 2, 3] and frame.index.name == "step"
    else:
        assert list(fc.index) == list(expect) and list(frame.index) == list(expect)
    np.testing.assert_array_equal(frame["mean"]["b"].to_numpy(), fc.mean[:, 1])
    d = dederir.check(w, lags=4, ar=[0.4 * np.eye(2)], cov=np.eye(2))
    assert d.index is w.index
