"""Dated data through the command-line tool: a column of time stamps is read
past (named by --time-column, or a first column headed like a date whose
entries are not numbers) and continued into the forecasts' stamps; model
files keep the series' names; a non-stationary model is refused in words.

The stamps that follow a data file's last row are checked against pandas'
periods and dates, an independent calendar.
"""
import json
import os
import subprocess

import numpy as np
import pandas as pd
import pytest

CLI = os.environ.get("DEDERIR_CLI", "dederir")


def run(*args):
    return subprocess.run([CLI, *map(str, args)], capture_output=True, text=True, timeout=120)


def run_json(*args):
    r = run(*args, "--json")
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


RNG = np.random.default_rng(5)
N, H = 40, 6
VALUES = RNG.standard_normal((N, 2)).cumsum(axis=0) * 0.1 + RNG.standard_normal((N, 2))
MODEL = {"ar": [[[0.5, 0.1], [0.0, 0.3]]], "cov": [[1.0, 0.2], [0.2, 1.5]], "series": ["gdp", "infl"]}

# name: (header of the time column, stamps of the N + H rows as pandas counts them)
CALENDARS = {
    "quarters 1959Q2": ("quarter", [str(p) for p in pd.period_range("1959Q2", periods=N + H, freq="Q")]),
    "quarters 1959-Q2": ("date", [f"{p.year}-Q{p.quarter}" for p in pd.period_range("1959Q2", periods=N + H, freq="Q")]),
    "months 2001-11": ("month", [p.strftime("%Y-%m") for p in pd.period_range("2001-11", periods=N + H, freq="M")]),
    "month starts": ("date", [d.strftime("%Y-%m-%d") for d in pd.date_range("1999-12-01", periods=N + H, freq="MS")]),
    "every other month": ("date", [d.strftime("%Y-%m-%d") for d in pd.date_range("1999-12-15", periods=N + H, freq="2MS") + pd.Timedelta(days=14)]),
    "weeks over a leap day": ("date", [d.strftime("%Y-%m-%d") for d in pd.date_range("2023-11-07", periods=N + H, freq="7D")]),
    "days": ("day", [d.strftime("%Y-%m-%d") for d in pd.date_range("1999-12-10", periods=N + H, freq="D")]),
    "years": ("year", [str(y) for y in range(1950, 1950 + N + H)]),
    "every fifth year": ("YEAR", [str(y) for y in range(1900, 1900 + 5 * (N + H), 5)]),
}


def write_data(path, time_name, stamps, header=("gdp", "infl")):
    lines = [",".join([time_name, *header])]
    lines += [",".join([s, *map(repr, row)]) for s, row in zip(stamps, VALUES)]
    path.write_text("\n".join(lines) + "\n")
    return path


@pytest.fixture
def model(tmp_path):
    path = tmp_path / "model.json"
    path.write_text(json.dumps(MODEL))
    return path


def plain_data(tmp_path):
    path = tmp_path / "plain.csv"
    path.write_text("gdp,infl\n" + "".join(",".join(map(repr, row)) + "\n" for row in VALUES))
    return path


@pytest.mark.parametrize("name", CALENDARS)
def test_forecast_stamps_continue_the_time_column(tmp_path, model, name):
    time_name, stamps = CALENDARS[name]
    data = write_data(tmp_path / "dated.csv", time_name, stamps[:N])
    # Stamps that are numbers (years) are a time column only when named.
    named = ["--time-column", time_name] if stamps[0].isdigit() else []
    dated = run_json("forecast", "--data", data, "--model", model, "--horizon", H, *named)
    assert dated["time"] == stamps[N:]
    # The time column is read past: the numbers are those of the plain file.
    plain = run_json("forecast", "--data", plain_data(tmp_path), "--model", model, "--horizon", H)
    assert "time" not in plain
    assert dated["mean"] == plain["mean"] and dated["se"] == plain["se"]
    text = run("forecast", "--data", data, "--model", model, "--horizon", 2, *named).stdout
    assert time_name in text and stamps[N] in text and stamps[N + 1] in text


def test_time_column_named_or_detected(tmp_path, model):
    stamps = CALENDARS["quarters 1959Q2"][1][:N]
    plain = run_json("loglik", "--data", plain_data(tmp_path), "--model", model)
    # A first column headed "obs" is not taken for time stamps unless named.
    data = write_data(tmp_path / "obs.csv", "obs", stamps)
    r = run("loglik", "--data", data, "--model", model)
    assert r.returncode == 2
    assert "line 2, column 1: '1959Q2' is not a number (a column of time stamps? name it with --time-column NAME)" \
        in r.stderr
    assert run_json("loglik", "--data", data, "--model", model, "--time-column", "obs") == plain
    # A time column in another place, by name.
    moved = tmp_path / "moved.csv"
    moved.write_text("gdp,when,infl\n" + "".join(f"{a!r},{s},{b!r}\n" for s, (a, b) in zip(stamps, VALUES)))
    assert run_json("loglik", "--data", moved, "--model", model, "--time-column", "when") == plain
    r = run("loglik", "--data", moved, "--model", model, "--time-column", "date")
    assert r.returncode == 2 and "no column named 'date' in the header" in r.stderr
    # A first column headed "year" that holds numbers is a series.
    numeric = write_data(tmp_path / "numeric.csv", "year", [str(1950 + t) for t in range(N)])
    r = run("loglik", "--data", numeric, "--model", model)
    assert r.returncode == 2 and "data has 3 series, the model has 2" in r.stderr


def test_model_files_keep_the_series_names(tmp_path):
    data = write_data(tmp_path / "dated.csv", "quarter", CALENDARS["quarters 1959Q2"][1][:N], header=("gdp", "infl"))
    fitted = tmp_path / "fitted.json"
    r = run("fit", "--data", data, "-p", 1, "-q", 0, "--quiet", "--model-out", fitted)
    assert r.returncode == 0, r.stderr
    assert json.loads(fitted.read_text())["series"] == ["gdp", "infl"]
    irf = run_json("irf", "--model", fitted, "--horizon", 2)
    assert irf["series"] == ["gdp", "infl"]
    assert "gdp <- infl" in run("irf", "--model", fitted, "--horizon", 1).stdout
    # --names still wins, and data without a header take the model's names.
    assert run_json("irf", "--model", fitted, "--horizon", 1, "--names", "a,b")["series"] == ["a", "b"]
    headerless = tmp_path / "headerless.csv"
    headerless.write_text("".join(",".join(map(repr, row)) + "\n" for row in VALUES))
    assert run_json("forecast", "--data", headerless, "--model", fitted, "--horizon", 1)["series"] == ["gdp", "infl"]


@pytest.mark.parametrize("series, words", [
    (["gdp"], '"series" is not a list of 2 names (one per series)'),
    ("gdp,infl", '"series" is not a list of 2 names (one per series)'),
    (["gdp", 3], '"series" entry 2 is not a non-empty name'),
    (["gdp", ""], '"series" entry 2 is not a non-empty name'),
])
def test_bad_series_names_in_a_model_file(tmp_path, series, words):
    path = tmp_path / "model.json"
    path.write_text(json.dumps({**MODEL, "series": series}))
    r = run("irf", "--model", path, "--horizon", 1)
    assert r.returncode == 2 and words in r.stderr, r.stderr


@pytest.mark.parametrize("command", ["forecast", "check"])
@pytest.mark.parametrize("ar, modulus", [([1.2], "1.2"), ([0.5, 0.5], "1")])
def test_a_non_stationary_model_is_refused_in_words(tmp_path, command, ar, modulus):
    path = tmp_path / "explosive.json"
    path.write_text(json.dumps({"ar": ar, "cov": 1}))
    data = tmp_path / "y.csv"
    data.write_text("y\n" + "".join(f"{x!r}\n" for x in VALUES[:, 0]))
    args = ["--horizon", 2] if command == "forecast" else []
    r = run(command, "--data", data, "--model", path, *args)
    assert r.returncode == 2
    assert r.stderr == (f"dederir: {path}: the model is not stationary: its autoregressive part has an eigenvalue "
                        f"of modulus {modulus} (forecasts and residual checks need every eigenvalue inside the unit "
                        "circle)\n")
