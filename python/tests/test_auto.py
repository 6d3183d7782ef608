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
    (lambda: dederir.auto_fit(np.ones((30, 2))), "one series"),
    (lambda: dederir.auto_fit(np.arange(30.0), max_p=-1), "max_p must be"),
    (lambda: dederir.auto_fit(np.ones(30)), "constant"),
    (lambda: dederir.forecast_many({"a": np.arange(30.0)}, 0), "h must be"),
    (lambda: dederir.forecast_many(pd.DataFrame({"id": [1], "y": [1.0]}), 2), "id_column"),
])
def test_bad_input(call, words):
    with pytest.raises(ValueError, match=words):
        call()
