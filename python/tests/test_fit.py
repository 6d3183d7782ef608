"""Tests of `dederir fit` and dederir.fit: the maximized loglik against
statsmodels' VARMAX on identical data and orders, the model file round
trip through `dederir loglik`, masks, and bad input.

statsmodels writes the MA part as +M_j a_{t-j} (M_j = -Theta_j); only the
maximized logliks are compared, so that does not enter.  It uses ln(2 pi) =
1.8378770664..., the library 1.8378771, so a library loglik equals a
statsmodels one minus (1.8378771 - ln 2 pi) n k / 2.
"""
import json
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import dederir

CLI = os.environ.get("DEDERIR_CLI", "dederir")
ROOT = pathlib.Path(__file__).resolve().parents[2]
MACRO = ROOT / "examples" / "macro_growth.csv"


# The peer's fit is shared with the fit benchmark, through the test-support
# folder.
sys.path.insert(0, str(ROOT / "tests" / "support"))
from statsmodels_peers import maximum_loglik as statsmodels_max  # noqa: E402


def simulate(ar, ma, cov, n, seed):
    """n observations of the VARMA(len(ar), 1) with Theta_1 = ma."""
    return dederir.simulate(n, ar=list(ar), ma=[ma], cov=cov, seed=seed)


SIM2 = simulate([np.array([[0.6, 0.2], [-0.1, 0.4]])], np.array([[-0.3, 0.1], [0.0, 0.2]]),
                np.array([[1.0, 0.3], [0.3, 0.8]]), 250, 1)
SIM1 = simulate([np.array([[0.8]])], np.array([[0.5]]), np.array([[2.0]]), 300, 2)

# (id, data, p, q, mean).  The bundled VARMA(1, 1), k = 3, is the slowest
# case here (statsmodels takes seconds on it); the others are small.  With the
# mean, statsmodels fits an intercept c = (I - sum Phi_i) mu, the same model
# in other coordinates, so the maxima agree.
VS_STATSMODELS = [
    ("bundled VAR(1)", lambda: np.loadtxt(MACRO, delimiter=",", skiprows=1), 1, 0, False),
    ("bundled VARMA(1,1) [heavy]", lambda: np.loadtxt(MACRO, delimiter=",", skiprows=1), 1, 1, False),
    ("simulated VARMA(1,1) k=2", lambda: SIM2, 1, 1, False),
    ("simulated VMA(1) k=2", lambda: SIM2, 0, 1, False),
    ("simulated ARMA(1,1)", lambda: SIM1, 1, 1, False),
    ("bundled VAR(1) with mean", lambda: np.loadtxt(MACRO, delimiter=",", skiprows=1), 1, 0, True),
    ("simulated VARMA(1,1) k=2 + 5 with mean", lambda: SIM2 + 5.0, 1, 1, True),
]


@pytest.mark.parametrize("name,make,p,q,mean", VS_STATSMODELS, ids=[c[0] for c in VS_STATSMODELS])
def test_loglik_at_least_statsmodels_maximum(name, make, p, q, mean):
    w = make()
    r = dederir.fit(w, p, q, mean=mean)
    # A maximum on the edge of the invertible region is reported as such.
    assert r.status == "converged" or (
        r.status == "boundary" and max(r.ar_max_modulus, r.ma_max_modulus) > 1 - 1e-3), r.status_text
    assert r.loglik >= statsmodels_max(w, p, q, mean) - 1e-6
    # The library's arguments at the estimate give the reported loglik
    # through the export; Sigma in the data's units is scale * cov_scaled.
    again = dederir.loglik(w, ar=r.ar, ma=r.ma, cov=r.cov_scaled, scale=r.scale, psi_tol=1e-8,
                           mean=r.mean)
    assert again.loglik == r.loglik
    assert np.array_equal(r.mean, np.zeros(w.shape[1])) != mean
    assert np.array_equal(r.cov, r.scale * r.cov_scaled)


def test_diagonal_cov_fixed_values_and_a_fit_as_start():
    """cov="diagonal" against statsmodels' VARMAX(error_cov_type="diagonal")
    on two of the bundled series: our maximum at least its minus 1e-6, Sigma's
    off-diagonal exactly 0, far below the unstructured maximum (the
    innovations are correlated); a fixed value by name stays; the fit as
    start values of the same model reaches its maximum again."""
    w = np.loadtxt(MACRO, delimiter=",", skiprows=1)[:, :2]
    r = dederir.fit(w, 1, 0, cov="diagonal", fixed={"ar.L1.y1.y2": 0.05})
    assert r.status == "converged", r.status_text
    assert r.cov[0, 1] == r.cov[1, 0] == 0.0
    assert r.ar[0][0, 1] == 0.05
    free = dederir.fit(w, 1, 0, cov="diagonal")
    assert free.loglik >= statsmodels_max(w, 1, 0, True, error_cov_type="diagonal") - 1e-6
    assert free.loglik < dederir.fit(w, 1, 0).loglik - 10
    assert r.loglik <= free.loglik
    again = dederir.fit(w, 1, 0, cov="diagonal", fixed={"ar.L1.y1.y2": 0.05}, start=r)
    assert "the start values given reached it" in again.status_text
    assert abs(again.loglik - r.loglik) <= 1e-9 * abs(r.loglik)


def test_check_of_a_restricted_fit_counts_its_free_coefficients():
    """dederir.check(model=fit) of a VAR(2) of three series with 7 of its 18
    coefficients fixed refers the portmanteau to 9 m - 11 degrees of freedom,
    as the CLI's check of its model file; a model given by its matrices keeps
    9 (m - 2)."""
    w = np.loadtxt(MACRO, delimiter=",", skiprows=1)
    fixed = {"ar.L2.y1.y2": 0, "ar.L2.y1.y3": 0, "ar.L2.y2.y1": 0, "ar.L2.y2.y3": 0, "ar.L2.y3.y1": 0,
             "ar.L2.y3.y2": 0, "ar.L1.y1.y3": 0.01}
    r = dederir.fit(w, 2, 0, fixed=fixed)
    assert dederir.check(w, model=r, lags=6).dof == 9 * 6 - 11
    assert dederir.check(w, ar=r.ar, cov=r.cov_scaled, scale=r.scale, mean=r.mean, lags=6).dof == 9 * (6 - 2)


def run(*args, cwd=None, timeout=120):
    return subprocess.run([CLI, "fit", *args], cwd=cwd, capture_output=True, text=True, timeout=timeout)


# (id, factor applied to the bundled data, p, q).  The model file holds
# Sigma / scale as "cov" and the scale apart, the arguments the fit gave the
# library, so the loglik reads back bit for bit in any units of the data.
MODEL_OUT = [
    ("bundled VAR(1)", 1.0, 1, 0, []),
    ("bundled x 1e-6 VAR(1)", 1e-6, 1, 0, []),
    ("bundled x 1e5 VARMA(1,1)", 1e5, 1, 1, []),
    ("bundled VARMA(1,1) without mean", 1.0, 1, 1, ["--no-mean"]),
    ("bundled VARMA(1,1), two fixed, diagonal Sigma", 1.0, 1, 1,
     ["--fixed", "ar.L1.gdp.cons=0.125", "--fixed", "ma.L1.inv.inv=0", "--cov", "diagonal"]),
]


@pytest.mark.parametrize("name,factor,p,q,extra", MODEL_OUT, ids=[c[0] for c in MODEL_OUT])
def test_model_out_reads_back_to_the_same_loglik(tmp_path, name, factor, p, q, extra):
    data = MACRO
    if factor != 1.0:
        data = tmp_path / "scaled.csv"
        w = np.loadtxt(MACRO, delimiter=",", skiprows=1) * factor
        np.savetxt(data, w, delimiter=",", fmt="%.17g", header="gdp,cons,inv", comments="")
    out = tmp_path / "fitted.json"
    proc = run("--data", str(data), "-p", str(p), "-q", str(q), "--json", "--quiet",
               "--model-out", str(out), *extra)
    assert proc.returncode == 0, proc.stderr
    fitted = json.loads(proc.stdout)
    model = json.loads(out.read_text())
    # The mean: in the file when estimated (absent means zero), and in the JSON.
    assert fitted["has_mean"] == ("--no-mean" not in extra) == ("mean" in model)
    if fitted["has_mean"]:
        assert model["mean"] == fitted["mean"]
    else:
        assert fitted["mean"] == [0.0, 0.0, 0.0]
    assert model["scale"] == fitted["scale"] != 1.0
    assert model["cov"] == fitted["cov_scaled"]
    # Sigma, reported in the data's units, is of order factor^2.
    assert np.allclose(np.array(fitted["cov"]), fitted["scale"] * np.array(fitted["cov_scaled"]),
                       rtol=4e-16, atol=0)
    assert 1e-2 < fitted["scale"] / factor ** 2 < 1e2
    back = subprocess.run([CLI, "loglik", "--data", str(data), "--model", str(out), "--json"],
                          capture_output=True, text=True, timeout=60)
    assert back.returncode == 0, back.stderr
    assert json.loads(back.stdout)["loglik"] == fitted["loglik"]
    assert proc.stderr == ""  # --quiet
    # The fit's record: every parameter by name (fixed ones at their
    # values), the fixed names, the free coefficients.
    assert model["parameters"] == {prm["name"]: prm["estimate"] for prm in fitted["params"]}
    assert model["fixed"] == [prm["name"] for prm in fitted["params"] if prm["fixed"]]
    assert model["free_coefficients"] == sum(not prm["fixed"] for prm in fitted["params"]
                                             if prm["block"] in ("ar", "ma", "sar", "sma"))
    if "--fixed" in extra:
        assert model["parameters"]["ar.L1.gdp.cons"] == 0.125 and len(model["fixed"]) == 2 + 3
    # A fit started from the file's values ends at least as high (the
    # bundled VARMA(1,1) lies on a ridge where a search stops at max_evals:
    # started from its end it climbs further), and says where that start ended.
    proc2 = run("--data", str(data), "-p", str(p), "-q", str(q), "--json", "--quiet", "--start", str(out), *extra)
    assert proc2.returncode == 0, proc2.stderr
    refit = json.loads(proc2.stdout)
    assert "the start values given" in refit["status_text"]
    assert refit["loglik"] >= fitted["loglik"] - 1e-9 * abs(fitted["loglik"])


# check counts the portmanteau's degrees of freedom from the free
# coefficients the model file records: k^2 m less them for a restricted fit
# (a VAR(2) of three series with 7 of its 18 coefficients held at zero or a
# value), k^2 (m - p - q) for a model file without the record.
def test_check_counts_degrees_of_freedom_from_the_free_coefficients(tmp_path):
    out = tmp_path / "fitted.json"
    fixed = ["ar.L2.gdp.cons=0", "ar.L2.gdp.inv=0", "ar.L2.cons.gdp=0", "ar.L2.cons.inv=0", "ar.L2.inv.gdp=0",
             "ar.L2.inv.cons=0", "ar.L1.gdp.inv=0.01"]
    proc = run("--data", str(MACRO), "-p", "2", "-q", "0", "--quiet", "--model-out", str(out),
               *[a for f in fixed for a in ("--fixed", f)])
    assert proc.returncode == 0, proc.stderr
    assert json.loads(out.read_text())["free_coefficients"] == 18 - 7

    def dof(model):
        r = subprocess.run([CLI, "check", "--data", str(MACRO), "--model", str(model), "--lags", "6", "--json"],
                           capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr
        return json.loads(r.stdout)["dof"]

    assert dof(out) == 9 * 6 - 11
    bare = json.loads(out.read_text())
    for key in ("parameters", "fixed", "free_coefficients"):
        del bare[key]
    (tmp_path / "bare.json").write_text(json.dumps(bare))
    assert dof(tmp_path / "bare.json") == 9 * (6 - 2)


def test_table_names_every_parameter_and_the_status():
    proc = run("--data", str(MACRO), "-p", "1", "-q", "0", "--quiet")
    assert proc.returncode == 0, proc.stderr
    for word in ["status", "converged", "loglik", "AIC", "BIC", "scale", "ar.L1.inv.cons", "mean.inv",
                 "sigma.inv.inv", "std.error", "gradient", "eigenvalues", "with mean"]:
        assert word in proc.stdout


@pytest.mark.parametrize("q,status,with_se", [(0, "converged", True), (1, "max_evals", False)])
def test_bundled_data_demo_fit_is_interior(q, status, with_se):
    """make demo fits the bundled data as a VAR(1): converged, every standard
    error finite, no warning.  The VARMA(1, 1) that README and examples/README
    say ends on a flat ridge at max_evals does, without standard errors and
    with a warning."""
    proc = run("--data", str(MACRO), "-p", "1", "-q", str(q), "--quiet", "--json")
    assert proc.returncode == 0, proc.stderr
    r = json.loads(proc.stdout)
    assert r["status"] == status
    se = [x for block in r["ar_se"] + r["ma_se"] for row in block for x in row] + r["mean_se"]
    assert all(x is not None and x > 0 for x in se) == with_se
    assert (r["warnings"] == []) == with_se


def test_masked_entries_stay_zero_and_count():
    free = np.array([[[True, False], [True, True]]])
    r = dederir.fit(SIM2, 1, 1, ar_free=free, ma_free=free)
    assert r.ar[0, 0, 1] == 0.0 and r.ma[0, 0, 1] == 0.0
    assert r.ar_se[0, 0, 1] == 0.0
    assert r.n_params == 3 + 3 + 2 + 3  # Phi, Theta, mu, Sigma
    assert r.aic == pytest.approx(-2 * r.loglik + 2 * 11, rel=1e-15)


def test_constant_data_report_a_status_not_a_crash():
    r = dederir.fit(np.full((100, 2), 4.0), 1, 0)
    assert r.status in ("degenerate", "boundary"), r.status_text


# (id, arguments, text that stderr must hold): exit status 2.
BAD_INPUT = [
    ("missing data", ["--data", "absent.csv", "-p", "1", "-q", "0"], "absent.csv"),
    ("no orders", ["--data", str(MACRO), "-p", "0", "-q", "0"], "nothing to fit"),
    ("negative order", ["--data", str(MACRO), "-p", "-1", "-q", "1"], "-p"),
    ("unknown zero name", ["--data", str(MACRO), "-p", "1", "-q", "0", "--zero", "Phi2(1,1)"],
     "Phi2(1,1)"),
]


def test_transposed_data_exit_2_at_once(tmp_path):
    # 3 rows of 2000 series: the file looks transposed, an error before any work.
    wide = tmp_path / "wide.csv"
    np.savetxt(wide, np.random.default_rng(1).standard_normal((3, 2000)), delimiter=",")
    proc = run("--data", str(wide), "-p", "1", "-q", "0", timeout=30)
    assert proc.returncode == 2
    assert "transposed" in proc.stderr


@pytest.mark.parametrize("name,args,message", BAD_INPUT, ids=[c[0] for c in BAD_INPUT])
def test_bad_input_exits_2(tmp_path, name, args, message):
    proc = run(*args, cwd=tmp_path)
    assert proc.returncode == 2
    assert message in proc.stderr
    assert proc.stdout == ""


# Real data sets (statsmodels' own, R's classic series): the peers' maxima,
# computed once by make_peer_maxima.py (statsmodels' VARMAX/SARIMAX with
# maxiter 5000; R's arima(method = "ML") for one series), stored with the data.
PEERS = json.loads((ROOT / "fit" / "tests" / "peer_maxima.json").read_text())


@pytest.mark.parametrize("case", PEERS, ids=[c["name"] for c in PEERS])
def test_maximum_at_least_every_peers_maximum(case):
    w = np.array(case["data"])
    n, k = w.shape
    r = dederir.fit(w, case["p"], case["q"], mean=case["mean"])
    for peer in ("statsmodels", "R"):
        if peer in case:
            assert r.loglik >= case[peer] - 1e-6, (peer, r.loglik, case[peer], r.status_text)
    assert r.status in ("converged", "boundary"), r.status_text
    if r.status == "converged":
        # A small gradient, and nothing to gain from rescaling Sigma.
        assert r.gradient_norm <= 1e-6 * n * k
        for c in (1.001, 1 / 1.001, 1 + 1e-6, 1 - 1e-6):
            rescaled = dederir.loglik(w, ar=r.ar, ma=r.ma, cov=r.cov_scaled * c, scale=r.scale,
                                      psi_tol=1e-8, mean=r.mean)
            assert rescaled.loglik < r.loglik, c
    else:
        assert max(r.ar_max_modulus, r.ma_max_modulus) > 1 - 1e-3


# Likelihoods with several local maxima, where starts near one
# Hannan-Rissanen point agree without being global: the best maxima seen
# from the peers (in their convention, exact ln 2 pi), reached by the
# default fit.  log UKDriverDeaths ARMA(2,1): R's arima from SARIMAX's
# estimates, 137.7158924 (printed 137.7159); the danish growth VARMA(1,1)
# (n = 54, k = 4): statsmodels' VARMAX at -323.195 in one comparison (its
# maxiter 5000 fit ends at -325.96), a maximum at the edge of the region.
@pytest.mark.parametrize("name,best", [("R log(UKDriverDeaths) ARMA(2,1)", 137.7158924),
                                       ("danish_data growth k=4 VARMA(1,1)", -323.195)])
def test_reaches_the_best_maximum_a_peer_has_seen(name, best):
    case = next(c for c in PEERS if c["name"] == name)
    w = np.array(case["data"])
    n, k = w.shape
    r = dederir.fit(w, case["p"], case["q"], mean=case["mean"])
    exact = r.loglik + 0.5 * (1.8378771 - np.log(2 * np.pi)) * n * k
    assert exact >= best - 1e-6, (exact, best, r.status_text)
    assert "evidence of the global maximum, not proof" in r.status_text


def test_too_few_observations_counts_free_parameters_only(tmp_path):
    """An AR(3) with ar.L2 and ar.L3 fixed has 3 free parameters (ar.L1, the
    mean, sigma2): 4 observations are enough in Python and the CLI, 3 are
    refused in words that count the free ones."""
    y = np.array([0.3, -1.2, 0.8, 1.9])
    fixed = {"ar.L2": 0.2, "ar.L3": -0.1}
    assert dederir.fit(y, 3, 0, fixed=fixed).n_params == 3
    with pytest.raises(ValueError, match="too few for a VARMA\\(3, 0\\): it has 3 free parameters"):
        dederir.fit(y[:3], 3, 0, fixed=fixed)
    for rows, ok in ((y, True), (y[:3], False)):
        data = tmp_path / "y.csv"
        np.savetxt(data, rows, header="y", comments="")
        proc = run("--data", str(data), "-p", "3", "-q", "0", "--fixed", "ar.L2=0.2", "--fixed", "ar.L3=-0.1",
                   "--json", "--quiet")
        assert (proc.returncode == 0) == ok, proc.stderr
        if not ok:
            assert "it has 3 free parameters" in proc.stderr
