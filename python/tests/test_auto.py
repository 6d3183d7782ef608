"""dederir.auto_fit and dederir.forecast_many: the same choice and numbers
as `dederir auto` (one C++ implementation), forecasts through
dederir.forecast(model=), a panel's forecasts equal to auto_fit's series by
series on threads, a thread pool, a process pool and a Dask cluster, with an
error row for what cannot be modelled; bad input refused in words.
"""
import concurrent.futures
import json
import os
import pathlib
import subprocess

import numpy as np
import pandas as pd
import pytest

import dederir

PEERS = pathlib.Path(__file__).resolve().parents[2] / "toolkit" / "tests" / "auto_arima_peers.txt"
CLI = os.environ.get("DEDERIR_CLI")


def classic(name):
    for line in PEERS.read_text().splitlines():
        f = line.split()
        if f[0] == name:
            return int(f[1]), np.array([float(v) for v in f[13:]])
    raise KeyError(name)


@pytest.mark.skipif(not CLI, reason="DEDERIR_CLI not set")
@pytest.mark.parametrize("name", ["Nile", "UKgas"])
def test_auto_fit_is_the_clis_choice(tmp_path, name):
    period, x = classic(name)
    a = dederir.auto_fit(x, period=period)
    (tmp_path / "y.csv").write_text("y\n" + "".join("%r\n" % float(v) for v in x))
    out = json.loads(subprocess.run([CLI, "auto", "--data", "y.csv", "--period", str(period), "--horizon", "3",
                                     "--json"], cwd=tmp_path, capture_output=True, text=True, check=True).stdout)
    assert a.model == out["model"] and (a.p, a.d, a.q) == (out["p"], out["d"], out["q"])
    assert a.seasonal == (out["seasonal"]["P"], out["seasonal"]["D"], out["seasonal"]["Q"], period)
    assert a.aicc == out["aicc"] and a.loglik == out["loglik"] and a.bic == out["bic"]
    assert len(a.candidates()) == len(out["candidates"])
    f = dederir.forecast(x, 3, model=a)
    assert f.mean[:, 0].tolist() == [m[0] for m in out["forecast"]["mean"]]
    assert f.se[:, 0].tolist() == [s[0] for s in out["forecast"]["se"]]
    assert "chosen by aicc" in a.summary()


def test_period_from_a_monthly_index():
    _, x = classic("USAccDeaths")
    y = pd.Series(x, index=pd.period_range("1973-01", periods=len(x), freq="M"))
    a = dederir.auto_fit(y, max_P=0, max_Q=0)
    assert a.seasonal[3] == 12 and a.seasonal[1] == 1
    f = a.forecast(2)
    assert [str(p) for p in f.index] == ["1979-01", "1979-02"]


def var1_pair(n=200, seed=12):
    model = {"ar": [[[0.5, 0.1], [0.2, 0.4]]], "cov": [[1.0, 0.3], [0.3, 1.0]]}
    return dederir.simulate(n, ar=np.array(model["ar"]), cov=np.array(model["cov"]), seed=seed)


# Several series: the CLI's choice and numbers (one implementation), the
# chosen model's own forecast equal to the CLI's bit for bit, the candidates
# and the screened grid carried.
@pytest.mark.skipif(not CLI, reason="DEDERIR_CLI not set")
def test_auto_fit_of_several_series_is_the_clis(tmp_path):
    y = pd.DataFrame(np.asarray(var1_pair()), columns=["gdp", "cons"])
    a = dederir.auto_fit(y, max_p=3, max_q=1, d=0)
    y.to_csv(tmp_path / "y.csv", index=False, float_format="%.17g")
    out = json.loads(subprocess.run([CLI, "auto", "--data", "y.csv", "--max-p", "3", "--max-q", "1", "--d", "0", "--horizon",
                                     "3", "--json"], cwd=tmp_path, capture_output=True, text=True,
                                    check=True).stdout)
    assert a.model == out["model"] and a.k == 2 and a.names == ["gdp", "cons"]
    assert (a.p, a.d, a.q) == (out["p"], out["d"], out["q"]) == (1, 0, 0)
    assert a.aicc == out["aicc"] and a.loglik == out["loglik"]
    assert len(a.candidates()) == len(out["candidates"]) and len(a.screening()) == len(out["screening"])
    assert [t["order"] for t in a.series_d_tests] == [t["order"] for t in out["series_d_tests"]]
    f = a.forecast(3)
    assert f.mean.tolist() == out["forecast"]["mean"] and f.se.tolist() == out["forecast"]["se"]


# check() of an automatic result is that of its model on the differenced
# series: for an ARIMA(p, 1, q) choice the residuals are dederir.check's of
# the fit's ARMA on np.diff of the series, and there are n - 1 of them; the
# figure draws.  dederir.check(model=) of the result gives the same.
def test_check_and_plot_of_an_automatic_result(tmp_path):
    _, x = classic("WWWusage")
    a = dederir.auto_fit(x)
    assert a.d == 1
    c = a.check()
    direct = dederir.check(np.diff(x), ar=a.ar, ma=a.ma, cov=a.cov_scaled, scale=a.scale,
                           mean=a.mean if a.has_mean else None)
    assert np.asarray(c.residuals).shape == (len(x) - 1, 1)
    assert np.array_equal(np.asarray(c.residuals), np.asarray(direct.residuals))
    assert c.hosking == direct.hosking and c.ljung_box_p == direct.ljung_box_p
    assert dederir.check(x, model=a).hosking == c.hosking
    assert a.resid.shape == (len(x) - 1, 1)
    fig = a.plot_diagnostics(path=str(tmp_path / "d.png"))
    assert (tmp_path / "d.png").stat().st_size > 0 and fig is not None
    pair = dederir.auto_fit(var1_pair(), max_p=2, max_q=1)
    assert np.asarray(pair.check(lags=6).residuals).shape == (200 - pair.d, 2)


def panel():
    out = {name: classic(name)[1] for name in ("Nile", "lh", "JohnsonJohnson", "woolyrnq")}
    out["flat"] = np.full(25, 2.0)
    out["tiny"] = np.array([1.0, 4.0])
    return out


@pytest.fixture(scope="module")
def local():
    return dederir.forecast_many(panel(), 4, period=4)


def test_forecast_many_rows_are_auto_fits(local):
    assert list(local.columns) == ["id", "step", "mean", "se", "lower", "upper", "model", "error"]
    assert list(dict.fromkeys(local["id"])) == list(panel())
    for sid, x in panel().items():
        rows = local[local["id"] == sid]
        if sid in ("flat", "tiny"):
            assert len(rows) == 1 and rows["mean"].isna().all()
            assert ("constant" if sid == "flat" else "at least 3 observations") in rows["error"].iloc[0]
            continue
        a = dederir.auto_fit(x, period=4)
        f = a.forecast(4)
        assert rows["step"].tolist() == [1, 2, 3, 4]
        assert rows["mean"].tolist() == f.mean[:, 0].tolist() and rows["se"].tolist() == f.se[:, 0].tolist()
        assert (rows["model"] == a.model).all() and rows["error"].isna().all()


def test_forecast_many_same_on_every_executor(local):
    long = pd.DataFrame([(sid, v) for sid, x in panel().items() for v in x], columns=["store", "sales"])
    assert dederir.forecast_many(long, 4, id_column="store", period=4, threads=2).equals(local)
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        assert dederir.forecast_many(panel(), 4, pool, period=4, chunk_size=2).equals(local)
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        assert dederir.forecast_many(panel(), 4, pool, period=4).equals(local)
    distributed = pytest.importorskip("dask.distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as c, \
            distributed.Client(c) as client:
        assert dederir.forecast_many(panel(), 4, client, period=4).equals(local)


@pytest.mark.parametrize("call, words", [
    (lambda: dederir.auto_fit(np.arange(30.0), criterion="hq"), "criterion must be"),
    (lambda: dederir.auto_fit(np.arange(30.0), period=0), "period must be"),
    (lambda: dederir.auto_fit(np.ones((30, 2))), "constant"),
    (lambda: dederir.auto_fit(np.random.default_rng(1).normal(size=(60, 2)), period=4, D=1), "several series"),
    (lambda: dederir.auto_fit(np.arange(30.0), screen_keep=-1), "screen_keep must be"),
    (lambda: dederir.auto_fit(np.arange(30.0), max_p=-1), "max_p must be"),
    (lambda: dederir.auto_fit(np.ones(30)), "constant"),
    (lambda: dederir.forecast_many({"a": np.arange(30.0)}, 0), "h must be"),
    (lambda: dederir.forecast_many(pd.DataFrame({"id": [1], "y": [1.0]}), 2), "id_column"),
])
def test_bad_input(call, words):
    with pytest.raises(ValueError, match=words):
        call()
