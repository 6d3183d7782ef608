"""The package as a package: the inputs every interface rejects (the same
table the command-line tool and the R package run, the same words), pandas
in and names out, and evaluations from many threads at once."""
import concurrent.futures
import json
import os
import pathlib
import re
import subprocess

import numpy as np
import pandas as pd
import pytest

import dederir
from models import random_model, simulate

ROOT = pathlib.Path(__file__).resolve().parents[2]
REJECTIONS = json.loads((ROOT / "tests" / "support" / "rejections.json").read_text())


@pytest.mark.parametrize("case", REJECTIONS["cases"], ids=[c["name"] for c in REJECTIONS["cases"]])
def test_rejection_table_in_the_same_words(case):
    model = case["model"]
    data = np.array(case.get("data", REJECTIONS["data"]))
    with pytest.raises(ValueError) as e:
        dederir.loglik(data, ar=model.get("ar", []), ma=model.get("ma", []), cov=model["cov"],
                       scale=model.get("scale", 1.0), psi_tol=model.get("psi_tol", 1e-8))
    assert str(e.value) == case["message"]


# The counts of the shared table, each given as a Python number (a float:
# 1e9 and 1.5 as a user writes them) with the call's other arguments valid.
COUNT_CALLS = {
    "forecast": lambda data, kw: dederir.forecast(data, **dict(dict(horizon=1), **kw), **VAR1),
    "irf": lambda data, kw: dederir.irf(**dict(dict(horizon=1), **kw), **VAR1),
    "check": lambda data, kw: dederir.check(data, **kw, **VAR1),
    "portmanteau": lambda data, kw: dederir.portmanteau(data, **dict(dict(lags=2), **kw)),
    "select": lambda data, kw: dederir.select(data, **dict(dict(max_p=1, max_q=0), **kw)),
    "simulate": lambda data, kw: dederir.simulate(**dict(dict(n=10), **kw), **VAR1),
    "fit": lambda data, kw: dederir.fit(data, **dict(dict(p=1, q=0), **kw)),
    "fit_many": lambda data, kw: dederir.fit_many([data], **dict(dict(p=1, q=0), **kw)),
    "kronecker_search": lambda data, kw: dederir.kronecker_search(data, **kw),
    "auto": lambda data, kw: dederir.auto_fit(data, **kw),
    # An index is checked before their number (one per series) is.
    "fit_echelon": lambda data, kw: dederir.fit_echelon(data, [kw["kronecker"]]),
    "forecast_many": lambda data, kw: dederir.forecast_many([data[:, 0]], 1, **kw),
}
VAR1 = dict(ar=[[[0.5, 0.0], [0.0, 0.5]]], cov=[[1.0, 0.0], [0.0, 1.0]])


@pytest.mark.parametrize("case", REJECTIONS["counts"], ids=[c["name"] for c in REJECTIONS["counts"]])
def test_count_table_in_the_same_words(case):
    data = np.array(REJECTIONS["data"] * 5)
    with pytest.raises(ValueError) as e:
        COUNT_CALLS[case["call"]](data, {case["option"]: float(case["value"])})
    assert str(e.value) == "%s %s" % (case["option"], case["words"])


@pytest.mark.parametrize("value", ["1.5", "3", b"3", None, [3], True, 3 + 0j])
def test_a_count_that_is_not_a_number_is_refused_not_parsed(value):
    with pytest.raises(ValueError, match="^horizon must be an integer, got "):
        dederir.forecast(np.array(REJECTIONS["data"]), value, **VAR1)


@pytest.mark.parametrize("cell", ["1.5", b"1.5", "nan"])
def test_an_object_array_holding_text_is_refused_not_parsed(cell):
    data = np.array(REJECTIONS["data"] * 5, dtype=object)
    data[3, 1] = cell
    with pytest.raises(ValueError, match=r"^data holds text \(%s\) at observation 4, series 2, not a number$"
                       % re.escape(repr(cell))):
        dederir.loglik(data, ar=VAR1["ar"], cov=VAR1["cov"])


@pytest.mark.parametrize("case", REJECTIONS["fit_options"], ids=[c["option"] for c in REJECTIONS["fit_options"]])
def test_refused_fit_options_in_the_same_words(case):
    """dederir.fit and dederir.fit_many refuse what the CLI refuses (its
    table row in tools/tests), by the option's name."""
    data = np.array(REJECTIONS["fit_data"])
    expected = "%s %s" % (case["option"], case["message"])
    with pytest.raises(ValueError) as e:
        dederir.fit(data, 1, 0, **{case["option"]: case["value"]})
    assert str(e.value) == expected
    if case.get("per_series"):  # fit_many reports it as the series' error
        assert dederir.fit_many([data], 1, 0, **{case["option"]: case["value"]})["error"][0] == expected
    elif case["option"] != "threads":  # fit_many's threads are the panel's
        with pytest.raises(ValueError) as e:
            dederir.fit_many([data], 1, 0, **{case["option"]: case["value"]})
        assert str(e.value) == expected


def _terms(case):
    """The fit's options of a row of the terms table, as Python writes them."""
    opts = {key: case[key] for key in ("d", "drift") if key in case}
    if "seasonal" in case:
        opts["seasonal"] = tuple(case["seasonal"])
    if "exog" in case:
        opts["exog"] = np.array([[np.nan if v is None else v for v in row] for row in case["exog"]])
    return opts


@pytest.mark.parametrize("case", REJECTIONS["terms"], ids=[c["name"] for c in REJECTIONS["terms"]])
def test_refused_model_terms_in_the_same_words(case):
    """Differencing, seasonal terms and regressors that do not go with the
    data are refused as the CLI and R refuse them (tools/tests, R's
    test-interface.R run the same rows)."""
    y = np.array(case["y"])
    with pytest.raises(ValueError) as e:
        f = dederir.fit(y, case["p"], case["q"], **_terms(case))
        dederir.forecast(y, case["horizon"], model=f, exog_future=np.array(case["exog_future"]))
    assert case["message"] in str(e.value)


def frame():
    phi, theta, sigma, rng = random_model(11, 2, 1, 1)
    w = simulate(rng, phi, theta, sigma, 120)
    index = pd.date_range("1990-01-01", periods=len(w), freq="QS")
    return pd.DataFrame(w, columns=["gdp", "inflation"], index=index), phi, theta, sigma


def test_dataframe_in_names_and_index_out():
    df, phi, theta, sigma = frame()
    r = dederir.loglik(df, ar=phi, ma=theta, cov=sigma, residuals="exact")
    ref = dederir.loglik(df.to_numpy(), ar=phi, ma=theta, cov=sigma, residuals="exact")
    assert (r.loglik, r.sumsq, r.logdet) == (ref.loglik, ref.sumsq, ref.logdet)
    assert np.array_equal(r.residuals, ref.residuals)
    back = r.residual_frame()
    assert list(back.columns) == ["gdp", "inflation"] and back.index.equals(df.index)
    assert np.array_equal(back.to_numpy(), ref.residuals)
    assert "loglik=%r" % r.loglik in repr(r)

    f = dederir.fit(df, 1, 0)
    g = dederir.fit(df.to_numpy(), 1, 0)
    assert f.loglik == g.loglik and np.array_equal(f.ar, g.ar)
    assert f.names == ["gdp", "inflation"] and g.names == ["y1", "y2"]
    params = f.parameter_table()
    assert params.loc["ar.L1.gdp.inflation", "estimate"] == f.ar[0, 0, 1]
    assert params.loc["sigma.inflation.gdp", "std err"] == f.cov_se[1, 0]
    text = f.summary()
    for needle in ["VARMA(1, 0)", "Equation gdp", "Equation inflation", "ar.L1.gdp.inflation", "coef",
                   "std err", "P>|z|", "[0.025", "Log Likelihood", "%.3f" % f.loglik]:
        assert needle in text, needle
    assert "loglik=%r" % f.loglik in repr(f)


def test_threads_evaluate_at_once_and_bit_identically():
    # Each thread evaluates its own series; the GIL is released inside, so
    # the calls overlap, and each must give exactly the serial result.
    phi, theta, sigma, rng = random_model(5, 3, 2, 1)
    series = [simulate(rng, phi, theta, sigma, 3000) for _ in range(8)]
    serial = [dederir.loglik(w, ar=phi, ma=theta, cov=sigma, residuals="exact") for w in series]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for _ in range(3):
            par = list(pool.map(lambda w: dederir.loglik(w, ar=phi, ma=theta, cov=sigma, residuals="exact"),
                                series))
            for a, b in zip(serial, par):
                assert (a.loglik, a.sumsq, a.logdet) == (b.loglik, b.sumsq, b.logdet)
                assert np.array_equal(a.residuals, b.residuals)


def test_fits_in_threads_equal_the_serial_fits():
    phi, theta, sigma, rng = random_model(8, 1, 1, 1)
    series = [simulate(rng, phi, theta, sigma, 200) for _ in range(3)]
    serial = [dederir.fit(w, 1, 1) for w in series]
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        par = list(pool.map(lambda w: dederir.fit(w, 1, 1), series))
    for a, b in zip(serial, par):
        assert a.loglik == b.loglik and np.array_equal(a.ar, b.ar)
        assert np.array_equal(a.ma_se, b.ma_se, equal_nan=True)  # NaN where a fit ends at a boundary


def test_fit_refuses_too_few_observations_in_the_shared_words():
    with pytest.raises(ValueError, match="5 observations of 2 series are too few for a VARMA"):
        dederir.fit(np.ones((5, 2)), 1, 1)


R_LIBRARY = os.environ.get("DEDERIR_R_LIBRARY")


@pytest.mark.skipif(not R_LIBRARY, reason="DEDERIR_R_LIBRARY (a library holding the R package) not set")
def test_the_r_package_gives_the_same_bits():
    # The same data and model through R: loglik, sumsq, logdet and every
    # exact residual, and the fit, printed exactly (hexadecimal).
    phi, theta, sigma, rng = random_model(21, 2, 1, 1)
    w = simulate(rng, phi, theta, sigma, 150)
    fm = lambda a: "c(%s)" % ",".join(float(v).hex() for v in np.ravel(a, order="F"))
    script = """
    suppressMessages(library(dederir, lib.loc = %r))
    x <- matrix(%s, %d, 2)
    r <- varma_loglik(x, ar = list(matrix(%s, 2)), ma = list(matrix(%s, 2)), cov = matrix(%s, 2),
                      residuals = "exact")
    f <- varma_fit(x, 1, 1)
    cat(sprintf("%%a", c(r$loglik, r$sumsq, r$logdet, r$residuals, f$loglik, unlist(f$ar), unlist(f$ma))),
        sep = "\\n")
    """ % (R_LIBRARY, fm(w), w.shape[0], fm(phi[0]), fm(theta[0]), fm(sigma))
    out = subprocess.run(["Rscript", "-e", script], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    got = [float.fromhex(v) for v in out.stdout.split()]
    r = dederir.loglik(w, ar=phi, ma=theta, cov=sigma, residuals="exact")
    f = dederir.fit(w, 1, 1)
    want = [r.loglik, r.sumsq, r.logdet, *np.ravel(r.residuals, order="F"), f.loglik,
            *np.ravel(f.ar[0], order="F"), *np.ravel(f.ma[0], order="F")]
    assert got == want


@pytest.mark.skipif(not R_LIBRARY, reason="DEDERIR_R_LIBRARY (a library holding the R package) not set")
def test_the_r_package_gives_the_same_residuals_and_checks_of_the_model_class(tmp_path):
    # log UKDriverDeaths on petrol price and the seat-belt law,
    # (1,0,0)(0,1,1)12 (fit/tests/peer_arima.json): the fit, every residual
    # (the first D s missing in both) and the checks at 24 lags through R,
    # printed exactly.
    peers = json.loads((pathlib.Path(__file__).resolve().parents[2] / "fit" / "tests" / "peer_arima.json").read_text())
    case = next(c for c in peers if c["name"] == "regression_seasonal_ma_UKDriverDeaths")
    y = np.array(case["y"], dtype=float)
    x = np.array(case["exog"], dtype=float).reshape(len(y), -1)
    fm = lambda a: "c(%s)" % ",".join(float(v).hex() for v in np.ravel(a, order="F"))
    script = """
    suppressMessages(library(dederir, lib.loc = %r))
    f <- varma_fit(%s, 1, 0, seasonal = list(order = c(0, 1, 1), period = 12),
                   xreg = matrix(%s, %d, 2), include.mean = FALSE)
    d <- varma_check(f, lags = 24)
    v <- c(f$loglik, unlist(f$ar), f$sma, f$beta, residuals(f), d$hosking, d$li_mcleod, d$ljung_box, d$dof)
    cat(ifelse(is.na(v), "nan", sprintf("%%a", v)), sep = "\\n")
    """ % (R_LIBRARY, fm(y), fm(x), len(y))
    (tmp_path / "residuals.R").write_text(script)  # longer than Rscript -e takes
    out = subprocess.run(["Rscript", str(tmp_path / "residuals.R")], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    got = np.array([float.fromhex(v) if v != "nan" else np.nan for v in out.stdout.split()])
    f = dederir.fit(y, 1, 0, seasonal=(0, 1, 1, 12), exog=x, mean=False)
    d = f.check(24)
    want = np.array([f.loglik, *np.ravel(f.ar, order="F"), *np.ravel(f.sma), *np.ravel(f.beta),
                     *np.asarray(f.resid).ravel(), d.hosking, d.li_mcleod, *d.ljung_box, d.dof])
    assert np.array_equal(got, want, equal_nan=True)
    assert np.isnan(want[5:17]).all() and not np.isnan(want[17:-4]).any()  # after loglik, ar, sma, beta


def test_the_gil_is_released_while_the_library_computes():
    # With a switch interval longer than the test, a thread holding the GIL
    # keeps it until it releases it itself.  The main thread waits until a
    # worker has started a long evaluation; it can only run while the worker
    # is still alive and inside dederir.loglik if the extension let the GIL
    # go (otherwise it would run again only after the worker finished).
    import sys
    import threading
    phi, theta, sigma, rng = random_model(9, 2, 1, 1)
    w = np.tile(simulate(rng, phi, theta, sigma, 5000), (200, 1))  # 10^6 observations
    started, result = threading.Event(), []

    def work():
        started.set()
        result.append(dederir.loglik(w, ar=phi, ma=theta, cov=sigma, residuals="exact"))

    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        frame = sys._current_frames().get(worker.ident)
        inside = worker.is_alive() and not result and frame is not None and \
            frame.f_code.co_name == "loglik" and frame.f_code.co_filename.endswith("_loglik.py")
        worker.join()
    finally:
        sys.setswitchinterval(old)
    assert inside
    assert result[0].loglik == dederir.loglik(w, ar=phi, ma=theta, cov=sigma, residuals="exact").loglik


def test_cov_params_is_the_inverse_of_the_loglik_curvature():
    # An ARMA(1, 1) with mean: the covariance of the estimates against the
    # inverse of minus the Hessian of the exact loglik itself, by central
    # second differences in (phi, theta, mu, sigma^2): an independent route
    # (the fitter differences its analytic gradient).
    phi, theta, sigma, rng = random_model(31, 1, 1, 1)
    w = 2.0 + simulate(rng, phi, theta, sigma, 400)
    f = dederir.fit(w, 1, 1)
    x0 = np.array([f.ar[0, 0, 0], f.ma[0, 0, 0], f.mean[0], f.cov[0, 0]])

    def ll(x):
        return dederir.loglik(w, ar=[x[0]], ma=[x[1]], cov=x[3], mean=[x[2]]).loglik

    h = 1e-4 * np.maximum(np.abs(x0), 0.1)
    hess = np.empty((4, 4))
    for i in range(4):
        for j in range(4):
            e_i, e_j = np.eye(4)[i] * h[i], np.eye(4)[j] * h[j]
            hess[i, j] = (ll(x0 + e_i + e_j) - ll(x0 + e_i - e_j) - ll(x0 - e_i + e_j)
                          + ll(x0 - e_i - e_j)) / (4 * h[i] * h[j])
    ref = np.linalg.inv(-hess)
    cov = f.cov_params()
    order = ["ar.L1", "ma.L1", "mean", "sigma2"]
    got = cov.loc[order, order].to_numpy()
    np.testing.assert_allclose(got, ref, rtol=2e-3, atol=2e-6 * np.diag(ref).max())
    assert np.array_equal(np.sqrt(np.diag(got))[:3], [f.ar_se[0, 0, 0], f.ma_se[0, 0, 0], f.mean_se[0]])
    assert np.array_equal(got, got.T)


CLI = os.environ.get("DEDERIR_CLI")


@pytest.mark.skipif(not CLI, reason="DEDERIR_CLI (the command-line tool) not set")
def test_the_fit_of_the_package_is_the_fit_of_the_command_line_tool(tmp_path):
    phi, theta, sigma, rng = random_model(41, 2, 1, 1)
    w = 1.5 + simulate(rng, phi, theta, sigma, 200)
    path = tmp_path / "w.csv"
    path.write_text("a,b\n" + "".join("%r,%r\n" % (float(x), float(y)) for x, y in w))
    out = subprocess.run([CLI, "fit", "--data", str(path), "-p", "1", "-q", "1", "--json", "--quiet"],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    cli = json.loads(out.stdout)
    f = dederir.fit(w, 1, 1)
    assert cli["loglik"] == f.loglik
    assert np.array_equal(np.array(cli["ar"]), f.ar) and np.array_equal(np.array(cli["ma"]), f.ma)
    assert np.array_equal(np.array(cli["mean"]), f.mean) and np.array_equal(np.array(cli["cov"]), f.cov)


@pytest.mark.skipif(not CLI, reason="DEDERIR_CLI (the command-line tool) not set")
def test_every_field_of_the_schema_reaches_every_output(tmp_path):
    """The fields the C++ schema names (visit_result) are all in the CLI's
    JSON (fit --json, and fit-many's lines without the wall time), in
    Python's FitResult and in fit_many's columns, equal in each, and in R's
    result (test-interface.R); the parameter table names the free parameters
    exactly as vcov_names does."""
    fields = dederir._core.result_fields()
    w = dederir.simulate(120, ar=[[[0.5, 0.1], [0.0, 0.3]]], cov=[[1.0, 0.2], [0.2, 1.0]], seed=5)
    (tmp_path / "w.csv").write_text("a,b\n" + "".join("%r,%r\n" % (float(x), float(y)) for x, y in w))
    out = subprocess.run([CLI, "fit", "--data", "w.csv", "-p", "1", "-q", "0", "--json", "--quiet"],
                         capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    cli = json.loads(out.stdout)
    assert list(cli) == fields
    (tmp_path / "panel").mkdir()
    (tmp_path / "panel" / "one.csv").write_text((tmp_path / "w.csv").read_text())
    many = subprocess.run([CLI, "fit-many", "--panel", "panel", "-p", "1", "-q", "0", "--out", "m.jsonl",
                           "--quiet"], capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert many.returncode == 0, many.stderr
    line = json.loads((tmp_path / "m.jsonl").read_text())
    assert list(line) == ["id", "options"] + [c for c in fields if c != "seconds"]

    f = dederir.fit(pd.DataFrame(w, columns=["a", "b"]), 1, 0)
    frame = dederir.fit_many({"one": pd.DataFrame(w, columns=["a", "b"])}, 1, 0)
    table = f.parameter_table()
    for name in fields:
        if name == "params":
            assert list(table.index) == [p["name"] for p in cli["params"]]
            assert table["estimate"].tolist() == [p["estimate"] for p in cli["params"]]
            continue
        assert name in frame.columns, name
        mine, theirs = getattr(f, name), cli[name]
        if name == "seconds":
            continue
        if isinstance(theirs, dict):  # the seasonal order: {"P", "D", "Q", "period"} and (P, D, Q, period)
            assert list(theirs.values()) == list(mine), name
        elif isinstance(mine, (str, list, bool)):
            assert mine == theirs, name
        else:  # numbers and arrays; JSON's null is NaN
            theirs = np.array(theirs if not isinstance(theirs, list) or theirs else [], dtype=float).ravel()
            assert np.array_equal(np.ravel(mine), theirs, equal_nan=True), name
    assert list(table.index[~table["fixed"]]) == list(f.vcov_names) == list(cli["vcov_names"])
    assert list(f.cov_params().index) == list(f.vcov_names)
