"""A fit's statsmodels-like attributes and methods (dederir/_results.py)
against statsmodels on the same fit and against the package's own
functions: bse equals statsmodels' cov_type="approx" standard errors at our
estimates; tvalues, pvalues and conf_int follow from them as statsmodels
computes them; resid, fittedvalues, forecast, simulate, irf, check and
plot_diagnostics use the fitted data and keep its index."""
import warnings

import numpy as np
import pandas as pd
import pytest

import dederir

sm = pytest.importorskip("statsmodels.api")

# The attributes come from dederir/_results.py's ResultsMixin, which
# FitResult inherits once the fit's one schema (its parameter table,
# params_table) is in place.
pytestmark = pytest.mark.skipif(not hasattr(dederir.FitResult, "bse"),
                                reason="FitResult does not inherit ResultsMixin yet")


def simulated(ar, cov, n, seed, ma=(), names=None, index=None):
    w = dederir.simulate(n, ar=ar, ma=ma, cov=cov, seed=seed)
    return pd.DataFrame(w, columns=names or ["y%d" % (i + 1) for i in range(w.shape[1])], index=index)


def statsmodels_bse(model, params):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        res = model.smooth(params, cov_type="approx")
    return pd.Series(res.bse, index=model.param_names)


# name: (series of k = 1 data, p, q, statsmodels names of (Phi_1 | Theta_1, sigma2))
ONE_SERIES = {
    "AR(1)": (dict(ar=[0.6], cov=1.5), 1, 0),
    "ARMA(1,1)": (dict(ar=[0.5], ma=[0.3], cov=0.8), 1, 1),
}


@pytest.mark.parametrize("name", ONE_SERIES)
def test_bse_equals_statsmodels_approx_standard_errors_for_one_series(name):
    model, p, q = ONE_SERIES[name]
    w = simulated(n=400, seed=3, **model)
    f = dederir.fit(w, p, q, mean=False)
    assert f.status == "converged"
    params = []
    if p:
        params.append(f.ar[0, 0, 0])
    if q:
        params.append(-f.ma[0, 0, 0])      # statsmodels' ma.L1 is -Theta_1
    params.append(f.cov[0, 0])
    ref = statsmodels_bse(sm.tsa.SARIMAX(w.to_numpy(), order=(p, 0, q), trend="n"), params)
    ours = f.bse.to_numpy()
    # Central differences of the analytic gradient against statsmodels'
    # numerical second differences of the loglik: agreement to 1e-3.
    np.testing.assert_allclose(ours, ref.to_numpy(), rtol=1e-3)


def test_bse_of_a_var_equals_statsmodels_approx_standard_errors():
    w = simulated(ar=[[[0.5, 0.1], [-0.2, 0.3]]], cov=[[1.0, 0.3], [0.3, 2.0]], n=500, seed=4, names=["gdp", "inv"])
    f = dederir.fit(w, 1, 0, mean=False)
    assert f.status == "converged"
    mod = sm.tsa.VARMAX(w.to_numpy(), order=(1, 0), trend="n")
    chol = np.linalg.cholesky(f.cov)
    values = {"L1.y1.y1": f.ar[0, 0, 0], "L1.y2.y1": f.ar[0, 0, 1], "L1.y1.y2": f.ar[0, 1, 0],
              "L1.y2.y2": f.ar[0, 1, 1], "sqrt.var.y1": chol[0, 0], "sqrt.cov.y1.y2": chol[1, 0],
              "sqrt.var.y2": chol[1, 1]}
    ref = statsmodels_bse(mod, [values[n] for n in mod.param_names])
    # The Phi block's standard errors do not depend on how Sigma is
    # parameterized (the Jacobian is the identity on Phi).
    phi = [n for n in f.params.index if f.params_table["block"][list(f.params_table["name"]).index(n)] == "ar"]
    ours = f.bse[phi].to_numpy()
    theirs = ref[["L1.y1.y1", "L1.y2.y1", "L1.y1.y2", "L1.y2.y2"]].to_numpy()
    order = [list(f.params_table["name"]).index(n) for n in phi]
    rows = [f.params_table["row"][i] for i in order]
    cols = [f.params_table["col"][i] for i in order]
    expected = {(1, 1): theirs[0], (1, 2): theirs[1], (2, 1): theirs[2], (2, 2): theirs[3]}
    np.testing.assert_allclose(ours, [expected[(r, c)] for r, c in zip(rows, cols)], rtol=1e-3)


def test_the_statistics_follow_from_params_and_bse():
    from scipy import stats
    w = simulated(ar=[[[0.4, 0.0], [0.1, 0.2]]], cov=np.eye(2), n=300, seed=5)
    f = dederir.fit(w, 1, 0)
    assert list(f.params.index) == list(f.bse.index) == list(f.cov_params().index)
    np.testing.assert_allclose(f.bse.to_numpy() ** 2, np.diag(f.cov_params().to_numpy()), rtol=1e-15)
    np.testing.assert_allclose(f.tvalues, f.params / f.bse, rtol=0)
    np.testing.assert_allclose(f.pvalues, 2 * stats.norm.sf(np.abs(f.tvalues)), rtol=1e-12)
    ci = f.conf_int(alpha=0.1)
    np.testing.assert_allclose(ci[1] - f.params, stats.norm.ppf(0.95) * f.bse, rtol=1e-12)
    assert f.llf == f.loglik and f.nobs == 300
    s = dederir.select(w, 1, 0)
    assert f.hqic == pytest.approx(s.hq[0] if hasattr(s, "hq") else s.table()["hq"].iloc[0], rel=1e-14)
    assert len(f.params) == f.n_params


def test_resid_fittedvalues_and_methods_keep_the_data_s_index():
    index = pd.period_range("1990Q1", periods=160, freq="Q")
    w = simulated(ar=[[[0.5, 0.1], [0.0, 0.3]]], cov=[[1.0, 0.2], [0.2, 1.5]], n=160, seed=6, names=["a", "b"],
                  index=index)
    f = dederir.fit(w, 1, 0)
    assert list(f.resid.columns) == ["a", "b"] and f.resid.index.equals(index)
    np.testing.assert_array_equal(f.resid.to_numpy(), f.check(lags=6).residuals)
    np.testing.assert_allclose((f.fittedvalues + f.resid).to_numpy(), w.to_numpy(), rtol=0, atol=1e-12)
    fc = f.forecast(4)
    ref = dederir.forecast(w, 4, model=f)
    np.testing.assert_array_equal(fc.mean, ref.mean)
    assert list(fc.frame().index) == list(pd.period_range("2030Q1", periods=4, freq="Q"))
    sim = f.simulate(50, seed=2)
    assert list(sim.columns) == ["a", "b"]
    np.testing.assert_array_equal(sim.to_numpy(), dederir.simulate(50, model=f, seed=2))
    r = f.irf(5)
    assert r.series == ["a", "b"]
    np.testing.assert_array_equal(r.plain, dederir.irf(5, model=f).plain)
    fig = f.plot_diagnostics(lags=6)
    assert len(fig.axes) == 8
    import matplotlib.dates as mdates  # noqa: F401  (the axis holds dates)
    assert fig.axes[0].get_xlabel() == "time"
