"""The toolkit through `dederir forecast|check|select|irf|simulate`, against
statsmodels where it computes the same thing, and the subcommands' bad input.

Data come from `dederir simulate` (the project's one simulator).  statsmodels'
state-space models (Kalman filter, stationary initialization) give the exact
conditional means and variances of the forecasts; the standard errors from
the moving-average weights leave out the uncertainty of the pre-sample
innovations, which for invertible models has died out long before n = 300.
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import warnings

import numpy as np
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "support"))
from statsmodels_peers import state_space  # noqa: E402

CLI = os.environ.get("DEDERIR_CLI", "dederir")
EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def run(*args, cwd=None):
    return subprocess.run([CLI, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=120)


def run_json(*args):
    r = run(*args, "--json")
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def write_model(path, phi, theta, sigma, **extra):
    doc = {"ar": [np.asarray(m).tolist() for m in phi], "ma": [np.asarray(m).tolist() for m in theta],
           "cov": np.asarray(sigma).tolist(), **extra}
    path.write_text(json.dumps(doc))
    return path


def simulated(tmp_path, phi, theta, sigma, n, seed, **extra):
    model = write_model(tmp_path / "model.json", phi, theta, sigma, **extra)
    data = tmp_path / "data.csv"
    r = run("simulate", "--model", model, "-n", n, "--seed", seed, "--output", data)
    assert r.returncode == 0, r.stderr
    return model, data, np.loadtxt(data, delimiter=",", skiprows=1, ndmin=2)


A = np.array
# name: (Phi list, Theta list, Sigma); all stationary and invertible.
MODELS = {
    "AR(1)": ([A([[0.6]])], [], A([[1.5]])),
    "ARMA(2,1)": ([A([[0.5]]), A([[-0.3]])], [A([[0.4]])], A([[0.8]])),
    "MA(2)": ([], [A([[0.5]]), A([[-0.2]])], A([[2.0]])),
    "VARMA(1,1)": ([A([[0.5, 0.1], [-0.2, 0.3]])], [A([[0.3, 0.0], [0.1, -0.2]])], A([[1.0, 0.3], [0.3, 2.0]])),
    "VAR(2) k=3": ([A([[0.4, 0.1, 0.0], [0.0, 0.3, 0.2], [0.1, 0.0, 0.2]]), A(np.diag([0.2, -0.1, 0.1]))], [],
                   A([[1.0, 0.2, 0.1], [0.2, 1.5, 0.0], [0.1, 0.0, 0.7]])),
    "VMA(2)": ([], [A([[0.4, 0.2], [0.0, 0.3]]), A([[-0.2, 0.0], [0.1, 0.1]])], A([[0.5, -0.1], [-0.1, 0.9]])),
}


@pytest.mark.parametrize("name", MODELS)
def test_forecast_matches_statsmodels(tmp_path, name):
    phi, theta, sigma = MODELS[name]
    model, data, w = simulated(tmp_path, phi, theta, sigma, 300, 7)
    horizon = 8
    ours = run_json("forecast", "--data", data, "--model", model, "--horizon", horizon, "--level", 0.9)
    mean, se = np.array(ours["mean"]), np.array(ours["se"])
    assert mean.shape == se.shape == (horizon, w.shape[1])

    mod, params = state_space(w, phi, theta, sigma)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        f = mod.filter(params).get_forecast(horizon)
    ref_mean = np.asarray(f.predicted_mean).reshape(horizon, -1)
    ref_se = np.asarray(f.se_mean).reshape(horizon, -1)
    unit = w.std(axis=0)
    assert np.max(np.abs(mean - ref_mean) / unit) < 1e-8
    np.testing.assert_allclose(se, ref_se, rtol=1e-6)
    z = 1.6448536269514722
    np.testing.assert_allclose(np.array(ours["upper"]) - mean, z * se, rtol=1e-12)
    np.testing.assert_allclose(mean - np.array(ours["lower"]), z * se, rtol=1e-12)


def test_forecast_uses_scale(tmp_path):
    """Cov(a_t) = scale * Sigma: scale 4 doubles every standard error."""
    phi, theta, sigma = MODELS["VARMA(1,1)"]
    model, data, _ = simulated(tmp_path, phi, theta, sigma, 100, 3)
    scaled = write_model(tmp_path / "scaled.json", phi, theta, sigma, scale=4.0)
    one = run_json("forecast", "--data", data, "--model", model, "--horizon", 3)
    four = run_json("forecast", "--data", data, "--model", scaled, "--horizon", 3)
    np.testing.assert_allclose(four["se"], 2 * np.array(one["se"]), rtol=1e-14)
    np.testing.assert_allclose(four["mean"], one["mean"], rtol=1e-12)


@pytest.mark.parametrize("name", ["ARMA(2,1)", "VARMA(1,1)", "VAR(2) k=3"])
def test_ljung_box_matches_statsmodels(tmp_path, name):
    """Per-series Ljung-Box of the exact residuals against acorr_ljungbox on
    the same residuals (written by `dederir loglik`)."""
    from statsmodels.stats.diagnostic import acorr_ljungbox
    phi, theta, sigma = MODELS[name]
    model, data, w = simulated(tmp_path, phi, theta, sigma, 250, 11)
    resid_file = tmp_path / "resid.csv"
    r = run("loglik", "--data", data, "--model", model, "--exact-residuals", "--residuals", resid_file)
    assert r.returncode == 0, r.stderr
    e = np.loadtxt(resid_file, delimiter=",", skiprows=1, ndmin=2)
    lags, fitted = 12, len(phi) + len(theta)
    ours = run_json("check", "--data", data, "--model", model, "--lags", lags)
    assert ours["lags"] == lags and ours["dof"] == w.shape[1] ** 2 * (lags - fitted)
    assert ours["ljung_box"]["dof"] == lags - fitted
    for i in range(w.shape[1]):
        ref = acorr_ljungbox(e[:, i], lags=[lags], model_df=fitted)
        assert ours["ljung_box"]["statistic"][i] == pytest.approx(float(ref["lb_stat"].iloc[0]), rel=1e-10)
        assert ours["ljung_box"]["p_value"][i] == pytest.approx(float(ref["lb_pvalue"].iloc[0]), rel=1e-8)
    # Lag-0 cross-correlations are the residual correlation matrix, unit diagonal.
    c0 = np.array(ours["cross_correlations"][0])
    np.testing.assert_allclose(np.diag(c0), 1.0, rtol=1e-14)
    assert ours["band"] == pytest.approx(1.959963984540054 / np.sqrt(250), rel=1e-12)


def test_irf_cli_var1_powers(tmp_path):
    phi, sigma = MODELS["VARMA(1,1)"][0][0], MODELS["VARMA(1,1)"][2]
    model = write_model(tmp_path / "var1.json", [phi], [], sigma)
    out = run_json("irf", "--model", model, "--horizon", 5, "--names", "a,b")
    assert out["series"] == ["a", "b"]
    chol = np.linalg.cholesky(sigma)
    for j in range(6):
        power = np.linalg.matrix_power(phi, j)
        np.testing.assert_allclose(out["plain"][j], power, rtol=1e-13, atol=1e-15)
        np.testing.assert_allclose(out["orthogonalized"][j], power @ chol, rtol=1e-13, atol=1e-15)
    cum = run_json("irf", "--model", model, "--horizon", 5, "--cumulative")
    np.testing.assert_allclose(cum["plain"][5], sum(np.linalg.matrix_power(phi, j) for j in range(6)), rtol=1e-13)


def test_select_cli_marks_best_and_matches_fit(tmp_path):
    phi, theta, sigma = MODELS["ARMA(2,1)"]
    _, data, _ = simulated(tmp_path, phi, theta, sigma, 400, 5)
    out = run_json("select", "--data", data, "--max-p", 2, "--max-q", 1)
    cands = {(c["p"], c["q"]): c for c in out["candidates"]}
    assert sorted(cands) == [(0, 1), (1, 0), (1, 1), (2, 0), (2, 1)]
    # The best of each criterion is the smallest among the identified candidates.
    assert all(c["identified"] == (c["status"] == "converged") for c in cands.values())
    for crit in ("aic", "bic", "hq"):
        best = out["best"][crit]
        assert cands[(best["p"], best["q"])][crit] == min(c[crit] for c in cands.values() if c["identified"])
    # Each row is the fit `dederir fit` gives for those orders.
    fit = run_json("fit", "--data", data, "-p", 2, "-q", 1, "--quiet")
    assert cands[(2, 1)]["loglik"] == fit["loglik"]
    assert cands[(2, 1)]["n_params"] == fit["n_params"]
    # Without a mean term: the rows of `dederir fit --no-mean`, k parameters fewer.
    plain = run_json("select", "--data", data, "--max-p", 1, "--max-q", 0, "--no-mean")
    fit0 = run_json("fit", "--data", data, "-p", 1, "-q", 0, "--no-mean", "--quiet")
    assert plain["candidates"][0]["loglik"] == fit0["loglik"]
    assert plain["candidates"][0]["n_params"] == fit0["n_params"] == cands[(1, 0)]["n_params"] - 1
    table = run("select", "--data", data, "--max-p", 2, "--max-q", 1)
    rows = table.stdout.splitlines()[3:]
    assert table.returncode == 0 and len(rows) == 5 and sum(row.count(" *") for row in rows) == 3
    assert (out["status"], out["grid_size"]) == ("complete", 5) and "cut short" not in table.stdout


def test_select_cli_time_limit_returns_the_candidates_fitted_so_far(tmp_path):
    """--max-seconds bounds the whole search: exit 0 with the candidates
    fitted by then (a strict part of the 24 of a 4 x 4 grid of k = 2, which
    take far longer than 20 ms), flagged in the JSON and under the table."""
    phi, theta, sigma = MODELS["VARMA(1,1)"]
    _, data, _ = simulated(tmp_path, phi, theta, sigma, 400, 5)
    out = run_json("select", "--data", data, "--max-p", 4, "--max-q", 4, "--threads", 2, "--max-seconds", 0.02)
    assert (out["status"], out["grid_size"]) == ("time_limit", 24)
    assert len(out["candidates"]) < 24
    table = run("select", "--data", data, "--max-p", 4, "--max-q", 4, "--threads", 2, "--max-seconds", 0.02)
    assert table.returncode == 0
    assert re.search(r"the search was cut short by the time limit \(--max-seconds 0.02\): \d+ of 24 candidates fitted",
                     table.stdout)


def test_simulate_reproducible(tmp_path):
    phi, theta, sigma = MODELS["VARMA(1,1)"]
    model = write_model(tmp_path / "m.json", phi, theta, sigma)
    a, b, c = (run("simulate", "--model", model, "-n", 20, "--seed", s, "--names", "x,y") for s in (4, 4, 5))
    assert a.returncode == 0 and a.stdout == b.stdout != c.stdout
    assert a.stdout.splitlines()[0] == "x,y" and len(a.stdout.splitlines()) == 21


def test_bundled_data_every_subcommand():
    data, model = EXAMPLES / "macro_growth.csv", EXAMPLES / "macro_varma11.json"
    f = run_json("forecast", "--data", data, "--model", model, "--horizon", 4)
    assert f["series"] == ["gdp", "cons", "inv"] and len(f["mean"]) == 4
    c = run_json("check", "--data", data, "--model", model)
    assert c["lags"] == 10 and c["dof"] == 9 * 8 and 0 <= c["hosking"]["p_value"] <= 1
    i = run_json("irf", "--model", model, "--horizon", 3)
    assert np.array(i["plain"]).shape == (4, 3, 3)


@pytest.mark.parametrize("lags,warned", [(1, True), (2, True), (3, False)])
def test_check_says_why_p_values_are_missing(lags, warned):
    """A VARMA(1, 1) checked at lags <= p + q has no degrees of freedom: the table says so."""
    data, model = EXAMPLES / "macro_growth.csv", EXAMPLES / "macro_varma11.json"
    r = run("check", "--data", data, "--model", model, "--lags", lags)
    assert r.returncode == 0, r.stderr
    assert ("warning: no p-values" in r.stdout) == warned
    assert ("nan" in r.stdout) == warned
    if warned:
        assert "use 3 lags or more" in r.stdout


EXPLOSIVE = {"ar": [[[1.2]]], "cov": [[1.0]]}
AR1 = {"ar": [[[0.5]]], "cov": [[1.0]]}

# (name, arguments with {data} {model} {bad} placeholders, words the message must hold)
BAD_INPUT = [
    ("forecast without horizon", ["forecast", "--data", "{data}", "--model", "{model}"], "--horizon"),
    ("forecast horizon 0", ["forecast", "--data", "{data}", "--model", "{model}", "--horizon", "0"], "--horizon"),
    ("forecast level 1.5", ["forecast", "--data", "{data}", "--model", "{model}", "--horizon", "2", "--level", "1.5"],
     "--level"),
    ("forecast missing model", ["forecast", "--data", "{data}", "--model", "{missing}", "--horizon", "2"], "missing.json"),
    ("forecast k mismatch", ["forecast", "--data", "{data2}", "--model", "{model}", "--horizon", "2"], "columns"),
    ("check lags 0", ["check", "--data", "{data}", "--model", "{model}", "--lags", "0"], "--lags"),
    ("check lags -1", ["check", "--data", "{data}", "--model", "{model}", "--lags", "-1"], "--lags"),
    ("check lags >= n", ["check", "--data", "{data}", "--model", "{model}", "--lags", "6"], "--lags"),
    ("check malformed data", ["check", "--data", "{bad}", "--model", "{model}"], "line 3"),
    ("select negative order", ["select", "--data", "{data}", "--max-p", "-1", "--max-q", "1"], "--max-p"),
    ("select both orders 0", ["select", "--data", "{data}", "--max-p", "0", "--max-q", "0"], "both be 0"),
    ("select missing data", ["select", "--data", "{missing}", "--max-p", "1", "--max-q", "0"], "missing.json"),
    ("irf negative horizon", ["irf", "--model", "{model}", "--horizon", "-1"], "--horizon"),
    ("irf names count", ["irf", "--model", "{model}", "--horizon", "2", "--names", "a,b"], "--names"),
    ("simulate n 0", ["simulate", "--model", "{model}", "-n", "0"], "-n"),
    ("simulate explosive", ["simulate", "--model", "{explosive}", "-n", "10"], "not stationary"),
    ("infer stderr", ["infer", "--data", "{data}", "-p", "1", "-q", "0", "--stderr", "jackknife"],
     "--stderr must be delta or bootstrap"),
    ("infer kind", ["infer", "--data", "{data}", "-p", "1", "-q", "0", "--kind", "f"], "--kind must be wald or lr"),
    ("infer caused alone", ["infer", "--data", "{data}", "-p", "1", "-q", "0", "--caused", "y"],
     "--caused and --causing go together"),
    ("infer unknown series", ["infer", "--data", "{data2}", "-p", "1", "-q", "0", "--caused", "a", "--causing", "c"],
     "--causing: 'c' is not one of the series"),
    ("infer same series", ["infer", "--data", "{data2}", "-p", "1", "-q", "0", "--caused", "a", "--causing", "1"],
     "named twice"),
    ("infer level", ["infer", "--data", "{data}", "-p", "1", "-q", "0", "--level", "1"], "--level"),
    ("infer replications", ["infer", "--data", "{data}", "-p", "1", "-q", "0", "--replications", "1"],
     "--replications must be an integer from 2 to 1000000, got 1"),
]


@pytest.mark.parametrize("name,args,words", BAD_INPUT, ids=[b[0] for b in BAD_INPUT])
def test_bad_input(tmp_path, name, args, words):
    paths = {"data": tmp_path / "data.csv", "data2": tmp_path / "data2.csv", "bad": tmp_path / "bad.csv",
             "model": tmp_path / "model.json", "explosive": tmp_path / "explosive.json",
             "missing": tmp_path / "missing.json"}
    paths["data"].write_text("y\n0.5\n-0.25\n1.5\n0.75\n-0.5\n1.0\n")
    paths["data2"].write_text("a,b\n0.5,1\n-0.25,2\n1.5,3\n")
    paths["bad"].write_text("y\n0.5\nabc\n1.5\n")
    paths["model"].write_text(json.dumps(AR1))
    paths["explosive"].write_text(json.dumps(EXPLOSIVE))
    out = tmp_path / "out.txt"
    argv = [a.format(**paths) for a in args] + ["--output", out]
    r = run(*argv, cwd=tmp_path)
    assert r.returncode == 2, (r.stdout, r.stderr)
    assert r.stdout == ""
    assert words in r.stderr
    assert r.stderr.startswith("dederir: ") or "Error" in r.stderr or "--" in r.stderr
    assert not out.exists()
    assert [p.name for p in tmp_path.iterdir() if "partial" in p.name or p.name.startswith("out")] == []


@pytest.mark.parametrize("command", [["forecast", "--horizon", "2"], ["check"]], ids=["forecast", "check"])
def test_fault_leaves_no_output(tmp_path, command):
    """A model the library cannot evaluate: exit status 1, the fault in words as
    `dederir loglik` says it (the program's name once), and no file."""
    data = tmp_path / "data.csv"
    data.write_text("y\n0.5\n-0.25\n1.5\n0.75\n")
    model = write_model(tmp_path / "m.json", [], [A([[1.5]])], A([[1.0]]))  # non-invertible MA
    out = tmp_path / "out.json"
    r = run(command[0], "--data", data, "--model", model, *command[1:], "--output", out)
    assert r.returncode == 1 and not out.exists()
    assert r.stderr.startswith("dederir: fault 12: the inverse moving-average weights diverge"), r.stderr
    assert r.stderr.count("dederir") == 1, r.stderr


@pytest.mark.parametrize("stderr,kind", [("delta", "wald"), ("bootstrap", "lr")])
def test_infer_is_the_python_packages_bit_for_bit(stderr, kind):
    """dederir infer on the bundled data gives the numbers of dederir.irf,
    dederir.fevd and dederir.granger of the same fit, bit for bit (one C++
    implementation behind both)."""
    import dederir
    data = EXAMPLES / "macro_growth.csv"
    out = run_json("infer", "--data", data, "-p", 1, "-q", 0, "--horizon", 5, "--stderr", stderr,
                   "--replications", 40, "--seed", 9, "--caused", "gdp", "--causing", "cons,inv", "--kind", kind,
                   "--quiet")
    import pandas as pd
    f = dederir.fit(pd.read_csv(data), 1, 0)
    irf = dederir.irf(5, model=f, stderr=stderr, replications=40, seed=9)
    fe = dederir.fevd(5, model=f, stderr=stderr, replications=40, seed=9)
    for key in ("plain", "plain_se", "orthogonalized_se", "orthogonalized_lower", "cumulative_se"):
        np.testing.assert_array_equal(np.array(out[key], dtype=float), getattr(irf, key), err_msg=key)
    np.testing.assert_array_equal(np.array(out["fevd_se"], dtype=float), fe.se)
    g = dederir.granger(f, caused=[0], causing=[1, 2], kind=kind)
    assert out["granger"]["statistic"] == g.statistic and out["granger"]["dof"] == g.dof == 2
    assert out["granger"]["restrictions"] == g.restrictions == ["ar.L1.gdp.cons", "ar.L1.gdp.inv"]
    assert out["series"] == ["gdp", "cons", "inv"]
    d = dederir.identification(f)
    assert out["fit"]["information_condition"] == d.information_condition
    assert out["fit"]["flat_direction"] == d.flat_direction


def test_infer_takes_every_fit_option(tmp_path):
    """dederir infer reads the fit's options through the one schema, as
    dederir fit does: a seasonal AR factor, a regressor from a file, a
    fixed value and a diagonal Sigma reach its fit, whose delta-method
    responses and Wald test are those of dederir.fit with the same options
    in Python, bit for bit; the bootstrap refuses such a fit in words."""
    import dederir
    import pandas as pd
    data = EXAMPLES / "macro_growth.csv"
    frame = pd.read_csv(data)
    trend = pd.DataFrame({"trend": np.arange(len(frame), dtype=float) / len(frame)})
    exog = tmp_path / "x.csv"
    trend.to_csv(exog, index=False)
    args = ["infer", "--data", data, "-p", 1, "-q", 0, "--horizon", 4, "--seasonal", "1,0,0,4", "--exog", exog,
            "--fixed", "ar.L1.gdp.inv=0", "--cov", "diagonal", "--quiet"]
    out = run_json(*args, "--caused", "gdp", "--causing", "cons")
    f = dederir.fit(frame, 1, 0, seasonal=(1, 0, 0, 4), exog=trend, fixed={"ar.L1.gdp.inv": 0}, cov="diagonal")
    assert out["fit"]["loglik"] == f.loglik and out["fit"]["seasonal"] == {"P": 1, "D": 0, "Q": 0, "period": 4}
    assert out["fit"]["exog_names"] == ["trend"] and out["fit"]["cov"][0][1] == 0.0
    irf = dederir.irf(4, model=f, stderr="delta")
    for key in ("plain", "plain_se", "orthogonalized_se"):
        np.testing.assert_array_equal(np.array(out[key], dtype=float), getattr(irf, key), err_msg=key)
    g = dederir.granger(f, caused=[0], causing=[1], kind="wald")
    assert out["granger"]["statistic"] == g.statistic
    r = run(*args, "--stderr", "bootstrap", "--replications", 10)
    assert r.returncode == 2 and "bootstrap bands" in r.stderr and "seasonal factors" in r.stderr, r.stderr


def test_echelon_form_and_kronecker_search_are_pythons(tmp_path):
    """dederir echelon: the fit of one echelon form and the search over the
    indices give the numbers of dederir.fit_echelon and
    dederir.kronecker_search bit for bit; decreasing indices are refused in
    words (exit status 2)."""
    import dederir
    data = EXAMPLES / "macro_growth.csv"
    import pandas as pd
    frame = pd.read_csv(data)
    one = run_json("echelon", "--data", data, "--kronecker", "0,1,1")
    e = dederir.fit_echelon(frame, [0, 1, 1])
    assert one["kronecker"] == [0, 1, 1] and one["loglik"] == e.loglik and one["n_params"] == e.n_params
    assert one["vcov_names"] == e.vcov_names and "ar.L1.cons.cons" in e.vcov_names
    assert one["information_condition"] == e.information_condition
    search = run_json("echelon", "--data", data, "--max-index", "1")
    s = dederir.kronecker_search(frame, 1)
    assert [tuple(c["kronecker"]) for c in search["candidates"]] == [c["kronecker"] for c in s["candidates"]]
    assert [c["loglik"] for c in search["candidates"]] == [c["loglik"] for c in s["candidates"]]
    assert tuple(search["best"]["bic"]) == s["best_bic"]
    r = run("echelon", "--data", data, "--kronecker", "1,0,1")
    assert r.returncode == 2 and "decrease" in r.stderr and r.stdout == ""


def test_json_tells_an_infinity_from_a_value_not_computed():
    """JSON has no non-finite numbers: every JSON output writes NaN (a value
    not computed) as null and an infinity as the string "inf", which
    float() reads back; the JSON library alone writes both as null.  The
    fixture: the VARMA(1, 1) of macro_growth stopped after 200 evaluations
    on its ridge, where the information matrix is not positive definite
    (condition number infinite, as the Python package says of the same fit)
    and no standard error can be given (NaN)."""
    import dederir
    import pandas as pd
    data = EXAMPLES / "macro_growth.csv"
    out = run_json("fit", "--data", data, "-p", 1, "-q", 1, "--max-evals", 200, "--quiet")
    f = dederir.fit(pd.read_csv(data), 1, 1, max_evals=200)
    assert f.information_condition == np.inf  # the case this test is about
    assert out["information_condition"] == "inf" and float(out["information_condition"]) == np.inf
    assert all(p["se"] is None for p in out["params"]) and np.isnan(f.bse).all()
