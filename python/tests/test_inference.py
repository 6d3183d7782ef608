"""Uncertainty of responses, decompositions and forecasts, and tests of
restrictions, through the Python package: the decomposition against the
one computed from statsmodels VARMAX's orthogonalised impulse responses at
the same parameters, delta standard errors and the Wald Granger statistic
against statsmodels' VAR on a long series, the likelihood-ratio forms, and
bad input."""
import pathlib
import sys

import numpy as np
import pytest

import dederir

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "support"))
from statsmodels_peers import varmax  # noqa: E402

MODELS = {
    "varma11_k2": dict(ar=[[[0.5, 0.1], [-0.2, 0.3]]], ma=[[[0.3, 0.0], [0.1, -0.2]]], cov=[[1.0, 0.3], [0.3, 2.0]]),
    "var2_k3": dict(ar=[[[0.4, 0.1, 0.0], [0.0, 0.3, 0.1], [0.1, 0.0, 0.2]], [[0.1, 0.0, 0.0], [0.0, 0.1, 0.0],
                                                                            [0.05, 0.0, -0.2]]],
                    ma=[], cov=[[1.0, 0.2, 0.1], [0.2, 1.5, 0.3], [0.1, 0.3, 0.8]]),
    "varma12_k3": dict(ar=[[[0.6, 0.0, 0.1], [0.2, -0.3, 0.0], [0.0, 0.1, 0.4]]],
                       ma=[[[0.2, 0.1, 0.0], [0.0, 0.3, 0.0], [0.1, 0.0, -0.2]],
                           [[0.1, 0.0, 0.0], [0.0, -0.1, 0.0], [0.0, 0.05, 0.1]]],
                       cov=[[2.0, 0.5, 0.0], [0.5, 1.0, 0.2], [0.0, 0.2, 0.5]]),
}


@pytest.mark.parametrize("name", sorted(MODELS))
def test_fevd_matches_varmax_orthogonalized_responses(name):
    """omega_h(i, c) = sum_{j<h} O_j(i, c)^2 / sum_{j<h} sum_c O_j(i, c)^2 with
    O_j VARMAX's orthogonalised impulse responses at the same parameters."""
    m = MODELS[name]
    phi, theta, sigma = (np.array(m["ar"]), np.array(m["ma"]).reshape(-1, len(m["cov"]), len(m["cov"])),
                         np.array(m["cov"]))
    k, horizon = sigma.shape[0], 15
    w = dederir.simulate(50, ar=phi, ma=theta, cov=sigma, seed=2)
    mod, params = varmax(w, phi, theta, sigma)
    # o[j, i, c]: the response of series i at step j to orthogonal shock c.
    o = np.stack([np.asarray(mod.impulse_responses(params, steps=horizon - 1, impulse=c, orthogonalized=True))
                  for c in range(k)], axis=2)
    s = np.cumsum(o ** 2, axis=0)
    want = s / s.sum(axis=2, keepdims=True)
    got = dederir.fevd(horizon, ar=phi, ma=theta, cov=sigma)
    assert got.decomposition.shape == (horizon, k, k)
    np.testing.assert_allclose(got.decomposition, want, rtol=0, atol=1e-10)


@pytest.fixture(scope="module")
def long_var():
    """A VAR(2) of three series at n = 3000, fitted by exact ML and by
    statsmodels' least squares (they agree to O(1/n))."""
    from statsmodels.tsa.api import VAR
    phi = [[[0.5, 0.1, 0.0], [0.2, 0.3, 0.0], [0.0, 0.1, 0.4]], [[0.1, 0.0, 0.0], [0.0, -0.1, 0.1], [0.0, 0.0, 0.1]]]
    w = dederir.simulate(3000, ar=phi, cov=[[1.0, 0.3, 0.1], [0.3, 0.5, 0.0], [0.1, 0.0, 2.0]], mean=[1, 2, 3],
                         seed=11)
    f = dederir.fit(w, 2, 0)
    assert f.status == "converged"
    return w, f, VAR(w).fit(2)


def test_delta_se_matches_statsmodels_var(long_var):
    """Plain, orthogonalised and cumulative responses: the delta standard
    errors from the exact-ML vcov are those of statsmodels' least-squares
    asymptotics within 3 % (the two covariances differ by O(1/n) plus
    statsmodels' degrees-of-freedom correction, (n - kp - 1)/n)."""
    w, f, ls = long_var
    ours = dederir.irf(10, model=f, stderr="delta")
    theirs = ls.irf(10)
    for got, want in [(ours.plain_se, theirs.stderr(orth=False)), (ours.orthogonalized_se, theirs.stderr(orth=True)),
                      (ours.cumulative_se, theirs.cum_effect_stderr(orth=False))]:
        assert got.shape == want.shape
        np.testing.assert_allclose(got[1:], want[1:], rtol=0.03)
    np.testing.assert_array_equal(ours.plain_se[0], 0.0)


def test_granger_wald_matches_statsmodels_var(long_var):
    """The Wald statistic of non-causality, one series on one and two on
    one, is test_causality(kind="wald")'s within 3 %, with its dof; the
    likelihood-ratio form is near it (both chi-square under the null)."""
    w, f, ls = long_var
    for caused, causing in [([0], [1]), ([2], [0, 1]), ([1, 2], [0])]:
        ours = dederir.granger(f, caused=caused, causing=causing, kind="wald")
        theirs = ls.test_causality(caused, causing, kind="wald")
        assert ours.dof == theirs.df
        assert ours.statistic == pytest.approx(theirs.test_statistic, rel=0.03)
        assert ours.p_value == pytest.approx(theirs.pvalue, rel=0.5, abs=1e-3)
        lr = dederir.granger(f, caused=caused, causing=causing, kind="lr")
        assert lr.dof == ours.dof and lr.restrictions == ours.restrictions
        assert lr.statistic == pytest.approx(ours.statistic, rel=0.1, abs=1.0)


def test_lr_test_of_two_fits_and_wald_of_names():
    """lr_test of a VAR(1) against a VARMA(1, 1) of the same data: 2 (l_u - l_r)
    on k^2 degrees of freedom; wald_test of one parameter is its squared t."""
    w = dederir.simulate(400, **MODELS["varma11_k2"], seed=5)
    r, u = dederir.fit(w, 1, 0), dederir.fit(w, 1, 1)
    t = dederir.lr_test(r, u)
    assert t.dof == 4 and t.kind == "lr"
    assert t.statistic == pytest.approx(2 * (u.loglik - r.loglik), rel=1e-14)
    from scipy.stats import chi2
    assert t.p_value == pytest.approx(chi2.sf(t.statistic, 4), rel=1e-10)
    wt = dederir.wald_test(u, "ma.L1.y1.y1")
    assert wt.statistic == pytest.approx((u.ma[0, 0, 0] / u.ma_se[0, 0, 0]) ** 2, rel=1e-10)
    with pytest.raises(ValueError, match="fewer parameters"):
        dederir.lr_test(u, r)


def test_bootstrap_and_forecast_uncertainty_shapes_and_words():
    w = dederir.simulate(300, **MODELS["varma11_k2"], mean=[1.0, 0.0], seed=8)
    f = dederir.fit(w, 1, 1)
    calls = []
    b = dederir.irf(4, model=f, stderr="bootstrap", replications=20, seed=3, progress=lambda d, t: calls.append(d))
    assert b.plain_se.shape == b.plain.shape == b.cumulative_se.shape == (5, 2, 2)
    assert b.replications + b.failed == 20 and sorted(calls) == list(range(1, 21))
    assert np.all(b.orthogonalized_lower <= b.orthogonalized_upper)
    assert "y1 -> y2" in b.ordering
    again = dederir.irf(4, model=f, stderr="bootstrap", replications=20, seed=3, threads=1)
    np.testing.assert_array_equal(again.plain_lower, b.plain_lower)
    fe = dederir.fevd(3, model=f, stderr="bootstrap", replications=20, seed=3)
    assert fe.decomposition.shape == fe.se.shape == (3, 2, 2)
    np.testing.assert_allclose(fe.decomposition.sum(axis=2), 1.0, rtol=1e-14)
    fc = dederir.forecast(w, 4, model=f, stderr="delta")
    np.testing.assert_allclose(fc.se, np.hypot(fc.innovation_se, fc.parameter_se), rtol=1e-14)
    assert np.all(fc.parameter_se > 0)


@pytest.mark.parametrize("call,words", [
    (lambda f: dederir.irf(3, model=f, stderr="jackknife"), "stderr must be 'delta' or 'bootstrap'"),
    (lambda f: dederir.irf(3, ar=f.ar, cov=f.cov, stderr="delta"), "needs model= a FitResult"),
    (lambda f: dederir.granger(f, ["y1"], ["y1"]), "named twice"),
    (lambda f: dederir.granger(f, ["y1"], ["gdp"]), "not one of the series"),
    (lambda f: dederir.granger(f, [0], [1], kind="f"), "kind must be 'wald' or 'lr'"),
    (lambda f: dederir.wald_test(f, "ma.L1.y1.y1"), "not the name of a parameter of the fit"),
    (lambda f: dederir.forecast(np.zeros((5, 2)), 2, model=f, stderr="bootstrap"), "must be 'delta'"),
    (lambda f: dederir.irf(3, model=f, stderr="bootstrap", replications=1.5),
     "replications must be an integer from 2 to 1000000, got 1.5"),
    (lambda f: dederir.irf(3, model=f, stderr="bootstrap", threads=-1), "threads must be an integer from 0"),
    (lambda f: dederir.irf(-1, model=f, stderr="delta"), "horizon must be an integer from 0"),
    (lambda f: dederir.kronecker_search(np.ones((50, 2)), 0), "max_index must be an integer from 1 to 20"),
])
def test_bad_input(call, words):
    w = dederir.simulate(200, ar=[[[0.5, 0.0], [0.1, 0.3]]], cov=[[1.0, 0.0], [0.0, 1.0]], seed=1)
    f = dederir.fit(w, 1, 0)
    with pytest.raises(ValueError, match=words):
        call(f)


def test_identification_of_a_near_common_factor():
    """An ARMA(1, 1) fitted to white noise: its AR and MA roots nearly cancel
    (or the fit ends without a covariance), and the diagnostics say so; a
    VAR(1) of the same kind of data is quiet."""
    w = dederir.simulate(300, ar=[[[0.0]]], cov=[[1.0]], seed=21)
    f = dederir.fit(w, 1, 1)
    d = dederir.identification(f)
    assert d.closest_roots < 0.2 or d.information_condition > 1e3 or not f.vcov_names
    assert d.warnings
    v = dederir.fit(dederir.simulate(300, **{k: MODELS["varma11_k2"][k] for k in ("ar", "cov")}, seed=3), 1, 0)
    quiet = dederir.identification(v)
    assert quiet.warnings == [] and quiet.information_condition < 1e6
    assert np.isnan(quiet.closest_roots)


def test_echelon_fit_and_kronecker_search():
    """The echelon form of indices (1, 1) is the VARMA(1, 1): its fit reaches
    the unrestricted maximum; the search lists the non-decreasing index sets
    up to 2 and refuses decreasing ones."""
    w = dederir.simulate(500, **MODELS["varma11_k2"], seed=6)
    e = dederir.fit_echelon(w, [1, 1])
    u = dederir.fit(w, 1, 1)
    assert e.loglik == pytest.approx(u.loglik, rel=1e-8)
    s = dederir.kronecker_search(w, 2)
    assert [c["kronecker"] for c in s["candidates"]] == [(0, 1), (0, 2), (1, 1), (1, 2), (2, 2)]
    assert s["best_bic"] in [c["kronecker"] for c in s["candidates"]]
    with pytest.raises(ValueError, match="decrease"):
        dederir.fit_echelon(w, [2, 1])


def test_responses_of_a_differenced_fit_are_of_the_levels():
    """An ARIMA(1,1,0) (auto_fit with d = 1): the responses of the level are
    1 / ((1 - phi B)(1 - B)), the partial sums of phi^j, with and without
    stderr, and their delta-method standard errors |sum_i i phi^(i-1)| se(phi)
    (the closed forms, not the toolkit's recursion); the decomposition, a
    Wald test by name and the identification diagnostics work on the same fit."""
    y = np.cumsum(dederir.simulate(300, ar=[[[0.6]]], cov=[[1.0]], seed=5)[:, 0])
    f = dederir.auto_fit(y, d=1, max_p=1, max_q=0, max_P=0, max_Q=0)
    assert (f.p, f.d, f.q) == (1, 1, 0) and f.status == "converged"
    phi, se_phi = f.ar[0, 0, 0], f.ar_se[0, 0, 0]
    j = np.arange(7)
    levels = np.cumsum(phi ** j)
    slope = np.cumsum(j * phi ** np.maximum(j - 1, 0))
    plain = dederir.irf(6, model=f)
    np.testing.assert_allclose(plain.plain[:, 0, 0], levels, rtol=1e-12)
    assert any(w.startswith("responses of the series' levels") for w in plain.warnings)
    delta = dederir.irf(6, model=f, stderr="delta")
    np.testing.assert_allclose(delta.plain[:, 0, 0], levels, rtol=1e-12)
    np.testing.assert_allclose(delta.plain_se[:, 0, 0], np.abs(slope) * se_phi, rtol=1e-6, atol=1e-14)
    assert dederir.fevd(3, model=f).decomposition.shape == (3, 1, 1)
    w = dederir.wald_test(f, "ar.L1")
    assert w.dof == 1 and abs(w.statistic - (phi / se_phi) ** 2) < 1e-9 * w.statistic
    assert np.isfinite(dederir.identification(f).information_condition)
