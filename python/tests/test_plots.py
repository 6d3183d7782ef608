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
    assert "95% interval" in [t.get_text() for t in ax.get_legend().get_texts()]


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
