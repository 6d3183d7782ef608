"""The plots render headless to PNG with the expected panels and labels,
from the JSON of the subcommands on the bundled data (series names from its
header) and from a DataFrame's columns."""
import json
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CLI = os.environ.get("DEDERIR_CLI", "dederir")
DATA, MODEL = ROOT / "examples" / "macro_growth.csv", ROOT / "examples" / "macro_varma11.json"
NAMES = ["gdp", "cons", "inv"]
PNG = b"\x89PNG\r\n\x1a\n"


def cli_json(*args):
    r = subprocess.run([CLI, *map(str, args), "--json"], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


@pytest.fixture(scope="module")
def plots():
    import dederir.plots
    return dederir.plots


@pytest.fixture(autouse=True)
def close_figures():
    yield
    import matplotlib.pyplot as plt
    plt.close("all")


def titles(fig):
    return [ax.get_title(loc="left") + ax.get_title() for ax in fig.axes]


def test_matplotlib_not_imported_until_a_plot_is_drawn():
    # The package the tests import (PYTHONPATH, inherited by the child).
    code = "import sys, dederir.plots; print('matplotlib' in sys.modules)"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "False"


def test_forecast_fan(tmp_path, plots):
    fc = cli_json("forecast", "--data", DATA, "--model", MODEL, "--horizon", 8)
    w = np.loadtxt(DATA, delimiter=",", skiprows=1)
    path = tmp_path / "fan.png"
    fig = plots.forecast_fan(fc, data=w, last=30, path=path)
    assert path.read_bytes()[:8] == PNG
    assert len(fig.axes) == 3
    assert [ax.get_ylabel() for ax in fig.axes] == NAMES
    ax = fig.axes[0]
    observed, forecast = ax.lines[0], ax.lines[-1]
    np.testing.assert_array_equal(observed.get_ydata(), w[-30:, 0])
    np.testing.assert_array_equal(forecast.get_ydata(), np.array(fc["mean"])[:, 0])
    assert [t.get_text() for t in fig.legends[0].get_texts()] == ["observed", "95% interval", "80% interval",
                                                                  "forecast"]


def test_forecast_fan_names_from_dataframe(plots):
    import pandas as pd
    fc = cli_json("forecast", "--data", DATA, "--model", MODEL, "--horizon", 2)
    del fc["series"]
    w = np.loadtxt(DATA, delimiter=",", skiprows=1)
    fig = plots.forecast_fan(fc, data=pd.DataFrame(w, columns=["a", "b", "c"]))
    assert [ax.get_ylabel() for ax in fig.axes] == ["a", "b", "c"]


def test_residual_correlations_grid(tmp_path, plots):
    ch = cli_json("check", "--data", DATA, "--model", MODEL, "--lags", 12)
    path = tmp_path / "acf.png"
    fig = plots.residual_correlations(ch, path=path)
    assert path.read_bytes()[:8] == PNG
    assert len(fig.axes) == 9
    t = titles(fig)
    assert t[0] == "ACF gdp" and t[1] == "gdp vs cons(t-l)" and t[5] == "cons vs inv(t-l)"
    # Each panel: 12 bars and the band at +/- band.
    bars = fig.axes[1].collections[0]
    assert len(bars.get_segments()) == 12
    ys = sorted(line.get_ydata()[0] for line in fig.axes[1].lines)
    assert ys == pytest.approx([-ch["band"], 0.0, ch["band"]])


@pytest.mark.parametrize("orthogonalized", [True, False])
def test_impulse_response_grid(tmp_path, plots, orthogonalized):
    irf = cli_json("irf", "--model", MODEL, "--horizon", 10, "--names", ",".join(NAMES))
    path = tmp_path / "irf.png"
    fig = plots.impulse_responses(irf, orthogonalized=orthogonalized, path=path)
    assert path.read_bytes()[:8] == PNG
    assert len(fig.axes) == 9
    assert titles(fig)[3] == "cons <- gdp"
    key = "orthogonalized" if orthogonalized else "plain"
    np.testing.assert_array_equal(fig.axes[3].lines[0].get_ydata(), np.array(irf[key])[:, 1, 0])


def test_wrong_number_of_names(plots):
    irf = cli_json("irf", "--model", MODEL, "--horizon", 2)
    with pytest.raises(ValueError, match="2 series names for 3 series"):
        plots.impulse_responses(irf, names=["a", "b"])


def extents(fig):
    fig.canvas.draw()
    r = fig.canvas.get_renderer()
    return r, fig.bbox


def inside(box, frame, slack=1.0):
    return (box.x0 >= frame.x0 - slack and box.y0 >= frame.y0 - slack and box.x1 <= frame.x1 + slack
            and box.y1 <= frame.y1 + slack)


@pytest.mark.parametrize("k", [1, 2, 3, 4])
def test_no_title_or_legend_is_clipped_and_the_legend_covers_no_panel(plots, k):
    import dederir
    rng = np.random.default_rng(k)
    w = rng.standard_normal((80, k))
    model = dict(ar=[0.4 * np.eye(k)], cov=np.eye(k))
    figs = [plots.forecast_fan(dederir.forecast(w, 6, **model), data=w),
            plots.impulse_responses(dederir.irf(8, **model)),
            plots.residual_correlations(dederir.check(w, lags=6, **model)),
            plots.diagnostics(dederir.check(w, lags=6, **model))]
    for fig in figs:
        renderer, frame = extents(fig)
        texts = [fig._suptitle] + [ax.title for ax in fig.axes] + [ax.xaxis.label for ax in fig.axes]
        for text in texts:
            if text is not None and text.get_text():
                assert inside(text.get_window_extent(renderer), frame), text.get_text()
        for legend in fig.legends:
            box = legend.get_window_extent(renderer)
            assert inside(box, frame)
            assert not any(box.overlaps(ax.get_window_extent(renderer)) for ax in fig.axes)


def test_forecast_fan_bands_at_80_and_95_percent(plots):
    from scipy.stats import norm
    import dederir
    w = np.random.default_rng(1).standard_normal((60, 2))
    fc = dederir.forecast(w, 5, ar=[0.5 * np.eye(2)], cov=np.eye(2))
    fig = plots.forecast_fan(fc, data=w)
    bands = fig.axes[1].collections
    assert len(bands) == 2
    for band, level in zip(bands, (0.95, 0.80)):
        top = band.get_paths()[0].vertices[:, 1].max()
        z = norm.ppf(0.5 + level / 2)
        assert top == pytest.approx(np.max(fc.mean[:, 1] + z * fc.se[:, 1]), rel=1e-12)


@pytest.mark.parametrize("index, future", [
    ("period", ["2009Q4", "2010Q1", "2010Q2"]),
    ("datetime", ["2009-10-01", "2010-01-01", "2010-04-01"]),
])
def test_forecast_fan_dates_its_axis_from_the_index(plots, index, future):
    import pandas as pd
    import dederir
    w = pd.read_csv(DATA)
    periods = pd.period_range("1959Q2", periods=len(w), freq="Q")
    w.index = periods if index == "period" else periods.to_timestamp()
    model = dict(ar=[0.3 * np.eye(3)], cov=np.eye(3))
    fig = plots.forecast_fan(dederir.forecast(w, 3, **model), data=w, last=10)
    ax = fig.axes[0]
    forecast, observed = ax.lines[-1], ax.lines[0]
    expect = pd.PeriodIndex(future, freq="Q").to_timestamp() if index == "period" else pd.DatetimeIndex(future)
    assert list(pd.DatetimeIndex(forecast.get_xdata())) == list(expect)
    assert pd.Timestamp(observed.get_xdata()[-1]) == pd.Timestamp(periods[-1].to_timestamp())
    assert ax.get_xlabel() == "" and fig.axes[-1].get_xlabel() == "time"


def test_lag_ticks_are_whole_numbers_and_lag_0_is_drawn_off_the_diagonal(plots):
    import dederir
    w = np.random.default_rng(2).standard_normal((100, 2))
    ch = dederir.check(w, lags=7, ar=[0.2 * np.eye(2)], cov=np.eye(2))
    fig = plots.residual_correlations(ch)
    fig.canvas.draw()
    for ax in fig.axes:
        ticks = [t for t in ax.get_xticks() if ax.get_xlim()[0] <= t <= ax.get_xlim()[1]]
        assert ticks and all(float(t).is_integer() for t in ticks)
        assert ax.get_ylabel() in ("correlation", "")
    lag0 = fig.axes[1].collections[1].get_segments()[0]
    assert lag0[0][0] == 0 and lag0[1][1] == pytest.approx(ch.cross_correlations[0, 0, 1])
    assert len(fig.axes[0].collections[0].get_segments()) == 7   # the diagonal: lags 1..7
    assert "on the diagonal 1, not drawn" in fig._suptitle.get_text()


def test_diagnostics_figure_against_statsmodels(plots):
    from statsmodels.stats.diagnostic import acorr_ljungbox
    import dederir
    w = np.random.default_rng(4).standard_normal((150, 2))
    ch = dederir.check(w, lags=8, ar=[0.3 * np.eye(2)], ma=[0.1 * np.eye(2)], cov=np.eye(2))
    fig = plots.diagnostics(ch)
    assert len(fig.axes) == 8
    e = ch.residuals
    for i in range(2):
        series, hist, qq, lb = fig.axes[4 * i: 4 * i + 4]
        z = e[:, i] / np.sqrt(np.mean(e[:, i] ** 2))
        np.testing.assert_allclose(series.lines[0].get_ydata(), z, rtol=1e-12)
        np.testing.assert_allclose(qq.lines[0].get_ydata(), np.sort(z), rtol=1e-12)
        ref = acorr_ljungbox(e[:, i], lags=range(1, 9), model_df=2)["lb_pvalue"].to_numpy()
        drawn = lb.lines[0].get_ydata()
        assert np.all(np.isnan(drawn[:2]))           # no degrees of freedom at lags 1, 2 (p + q = 2)
        np.testing.assert_allclose(drawn[2:], ref[2:], rtol=1e-8)
        assert "N(0, 1)" in [t.get_text() for t in hist.get_legend().get_texts()]


def test_diagnostics_figure_of_a_differenced_fit(plots):
    """A fit of the airline model: the first 13 residuals are NaN (the
    observations its differencing uses up), and the figure's Ljung-Box
    p-value at lag 24 is the check's, its Q-Q plot of the 131 residuals."""
    import dederir
    y = np.loadtxt(ROOT / "examples" / "log_air_passengers.csv", delimiter=",", skiprows=1, usecols=1)
    f = dederir.fit(y, 0, 1, d=1, seasonal=(0, 1, 1, 12))
    ch = f.check(24)
    fig = f.plot_diagnostics(24)
    series, hist, qq, lb = fig.axes
    assert np.all(np.isnan(series.lines[0].get_ydata()[:13]))
    assert len(qq.lines[0].get_ydata()) == 131
    assert lb.lines[0].get_ydata()[23] == pytest.approx(ch.ljung_box_p[0], rel=1e-12)


@pytest.mark.parametrize("name", ["forecast_fan", "diagnostics"])
def test_saving_to_a_folder_is_an_error_and_a_failed_save_leaves_nothing(tmp_path, plots, name):
    import dederir
    w = np.random.default_rng(5).standard_normal((40, 1))
    model = dict(ar=[0.2], cov=1.0)
    result = dederir.forecast(w, 3, **model) if name == "forecast_fan" else dederir.check(w, lags=5, **model)
    args = {"data": w} if name == "forecast_fan" else {}
    with pytest.raises(IsADirectoryError, match="is a folder; give a file name"):
        getattr(plots, name)(result, path=tmp_path, **args)
    with pytest.raises(ValueError):
        getattr(plots, name)(result, path=tmp_path / "plot.unknownformat", **args)
    assert list(tmp_path.iterdir()) == []
    target = tmp_path / "plot.png"
    target.write_bytes(b"old")
    getattr(plots, name)(result, path=target, **args)
    assert target.read_bytes()[:8] == PNG and [p.name for p in tmp_path.iterdir()] == ["plot.png"]


@pytest.mark.parametrize("stderr", ["delta", "bootstrap"])
def test_impulse_response_bands_and_ordering(plots, stderr):
    """Responses with standard errors: each panel shades the band between
    the lower and upper arrays; the title states the Cholesky ordering."""
    import dederir
    w = dederir.simulate(300, ar=[[[0.5, 0.1], [0.2, 0.3]]], cov=[[1.0, 0.3], [0.3, 0.5]], seed=4)
    fit = dederir.fit(w, 1, 0)
    irf = dederir.irf(6, model=fit, stderr=stderr, replications=30)
    fig = plots.impulse_responses(irf, names=["gdp", "cons"])
    assert "Cholesky ordering: gdp -> cons" in fig._suptitle.get_text()
    band = fig.axes[2].collections[0].get_paths()[0].vertices[:, 1]
    assert band.min() == pytest.approx(irf.orthogonalized_lower[:, 1, 0].min())
    assert band.max() == pytest.approx(irf.orthogonalized_upper[:, 1, 0].max())
    plain = plots.impulse_responses(irf, orthogonalized=False)
    assert "Cholesky" not in plain._suptitle.get_text()
    fc = dederir.forecast(w, 5, model=fit, stderr="delta")
    fan = plots.forecast_fan(fc, data=w)
    assert "estimates' uncertainty" in fan.axes[0].get_legend_handles_labels()[1][1]
