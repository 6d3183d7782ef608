"""Tests of `dederir auto`, `dederir forecast-many` and `fit-many --auto`:
the choice reported is the best identified candidate with R's differencing;
a panel's forecasts are those of `auto` series by series, with an error row
for a series that is constant and one that is too short, and time stamps
continued; a forecasts file killed or cut anywhere and resumed is byte for
byte the uninterrupted run's, whatever the thread count; bad input exits 2.
"""
import json
import os
import pathlib
import signal
import subprocess
import time

import numpy as np
import pytest

CLI = os.environ.get("DEDERIR_CLI", "dederir")
PEERS = pathlib.Path(__file__).resolve().parents[2] / "toolkit" / "tests" / "auto_arima_peers.txt"


def run(*args, cwd):
    return subprocess.run([CLI, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=600)


def classic():
    """name -> (period, R's d, R's D, series) from the stored auto.arima peers."""
    out = {}
    for line in PEERS.read_text().splitlines():
        f = line.split()
        if f[2] == "stepwise":
            out[f[0]] = (int(f[1]), int(f[4]), int(f[7]), np.array([float(v) for v in f[13:]]))
    return out


def write_series(path, x, name="y"):
    path.write_text(name + "\n" + "".join("%r\n" % float(v) for v in x))


@pytest.mark.parametrize("name", ["Nile", "lynx", "woolyrnq", "UKgas"])
def test_auto_reports_the_best_identified_candidate_with_rs_differencing(tmp_path, name):
    period, d, D, x = classic()[name]
    write_series(tmp_path / "y.csv", x)
    r = run("auto", "--data", "y.csv", "--period", period, "--horizon", 4, "--json", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    out = json.loads(r.stdout)
    assert (out["d"], out["seasonal"]["D"], out["seasonal"]["period"]) == (d, D, period)
    assert out["d_test"]["test"] == "kpss" and out["D_test"]["test"] == ("seas" if period > 1 else "none")
    best = min((c for c in out["candidates"] if c["identified"]), key=lambda c: c["aicc"])
    assert (best["p"], best["q"], best["constant"]) == (out["p"], out["q"], out["constant"])
    # The final fit (all starts) reaches at least the candidate's maximum.
    assert out["aicc"] <= best["aicc"] + 1e-9
    assert out["n_used"] == len(x) - d - D * period and out["fit"]["loglik"] == out["loglik"]
    assert len(out["forecast"]["mean"]) == 4
    text = run("auto", "--data", "y.csv", "--period", period, cwd=tmp_path)
    assert text.returncode == 0 and ("chosen    " + out["model"]) in text.stdout


# The model file `dederir auto --model-out` writes carries the differencing:
# `dederir forecast` on it gives auto's own forecasts bit for bit, and
# `dederir check` checks the differenced data (its residual count shows it).
# Several columns get the multivariate choice; a model file with
# differencing is refused by a command that would misread it.
@pytest.mark.parametrize("case", ["Nile", "UKgas", "pair"])
def test_auto_model_file_forecasts_and_checks_like_auto(tmp_path, case):
    if case == "pair":
        model = {"ar": [[[0.5, 0.1], [0.2, 0.4]]], "ma": [], "cov": [[1.0, 0.3], [0.3, 1.0]]}
        (tmp_path / "m.json").write_text(json.dumps(model))
        sim = run("simulate", "--model", "m.json", "-n", 200, "--seed", 4, "--output", "y.csv", cwd=tmp_path)
        assert sim.returncode == 0, sim.stderr
        period, extra = 1, ["--max-p", 3, "--max-q", 1]
    else:
        period, _, _, x = classic()[case]
        write_series(tmp_path / "y.csv", x)
        extra = []
    r = run("auto", "--data", "y.csv", "--period", period, "--horizon", 5, "--json", "--model-out", "a.json", *extra,
            cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    out = json.loads(r.stdout)
    written = json.loads((tmp_path / "a.json").read_text())
    m = out["d"] + out["seasonal"]["D"] * out["seasonal"]["period"]
    assert ("differencing" in written) == (m > 0)
    if case == "pair":
        assert out["k"] == 2 and out["model"].startswith("VAR") and len(out["screening"]) > 0
        assert out["series"] == ["y1", "y2"] or len(out["series"]) == 2
    f = run("forecast", "--data", "y.csv", "--model", "a.json", "--horizon", 5, "--json", cwd=tmp_path)
    assert f.returncode == 0, f.stderr
    fj = json.loads(f.stdout)
    assert fj["mean"] == out["forecast"]["mean"] and fj["se"] == out["forecast"]["se"]
    c = run("check", "--data", "y.csv", "--model", "a.json", "--json", cwd=tmp_path)
    assert c.returncode == 0, c.stderr
    assert json.loads(c.stdout)["lags"] >= 1
    if m > 0:
        refused = run("loglik", "--data", "y.csv", "--model", "a.json", cwd=tmp_path)
        assert refused.returncode == 2 and "differenc" in refused.stderr


def write_panel(path, series):
    """Long format with a month column, the rows of the ids interleaved."""
    rows = [(t, sid, v) for sid, w in series.items() for t, v in enumerate(w)]
    rows.sort(key=lambda r: (r[0], r[1]))
    with open(path, "w") as f:
        f.write("month,store,sales\n")
        for t, sid, v in rows:
            f.write("%04d-%02d,%s,%r\n" % (2000 + t // 12, t % 12 + 1, sid, float(v)))


def panel_series():
    c = classic()
    out = {name: c[name][3] for name in ("Nile", "lh", "UKgas", "JohnsonJohnson")}
    out["flat"] = np.full(30, 3.5)   # cannot be modelled: constant
    out["tiny"] = np.array([1.0, 2.0])  # too short
    return out


def read_rows(path):
    lines = pathlib.Path(path).read_text().splitlines()
    return lines[0], [line for line in lines[1:]]


def test_forecast_many_rows_are_autos_and_failures_are_rows(tmp_path):
    series = panel_series()
    write_panel(tmp_path / "p.csv", series)
    r = run("forecast-many", "--panel", "p.csv", "--id-column", "store", "--time-column", "month", "--horizon", 3,
            "--period", 4, "--out", "f.csv", "--quiet", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert "failures   2 " in r.stdout
    header, rows = read_rows(tmp_path / "f.csv")
    assert header == "store,step,month,mean,se,lower,upper,model,error"
    by_id = {}
    for row in rows:
        by_id.setdefault(row.split(",")[0], []).append(row)
    assert list(by_id) == sorted(series)  # the panel's order: ids as they first appear, at time 0
    assert by_id["flat"] == ["flat,,,,,,,,the series is constant: there is nothing to model"]
    assert by_id["tiny"] == ['tiny,,,,,,,,"the series needs at least 3 observations, got 2"']
    for name in ("Nile", "lh", "UKgas", "JohnsonJohnson"):
        x = series[name]
        n = len(x)
        stamps = ["%04d-%02d" % (2000 + t // 12, t % 12 + 1) for t in range(n, n + 3)]
        write_series(tmp_path / "one.csv", x)
        one = json.loads(run("auto", "--data", "one.csv", "--period", 4, "--horizon", 3, "--json",
                             cwd=tmp_path).stdout)
        assert len(by_id[name]) == 3
        for h, row in enumerate(by_id[name]):
            f = row.split(",")
            assert f[1] == str(h + 1) and f[2] == stamps[h]
            assert float(f[3]) == one["forecast"]["mean"][h][0]
            assert float(f[4]) == one["forecast"]["se"][h][0]
            assert row.endswith(',"%s",' % one["model"])


def simulated_panel(count=40, n=90):
    """AR(1) series with drifts and coefficients of their own."""
    rng = np.random.default_rng(5)
    out = {}
    for s in range(count):
        e = rng.standard_normal(n + 50)
        x = np.zeros(n + 50)
        phi = 0.8 * rng.random()
        for t in range(1, n + 50):
            x[t] = phi * x[t - 1] + e[t]
        out["s%02d" % s] = (np.cumsum(x[50:]) if s % 3 == 0 else x[50:]) + 10
    out["flat"] = np.full(n, 1.0)
    return out


@pytest.fixture(scope="module")
def whole(tmp_path_factory):
    d = tmp_path_factory.mktemp("fm")
    write_panel(d / "p.csv", simulated_panel())
    args = ["forecast-many", "--panel", "p.csv", "--id-column", "store", "--time-column", "month", "--horizon", 5,
            "--quiet"]
    r = run(*args, "--out", "whole.csv", "--threads", 1, cwd=d)
    assert r.returncode == 0, r.stderr
    return d, args, (d / "whole.csv").read_bytes()


def test_forecast_many_file_independent_of_threads(whole):
    d, args, expected = whole
    r = run(*args, "--out", "t3.csv", "--threads", 3, cwd=d)
    assert r.returncode == 0, r.stderr
    assert (d / "t3.csv").read_bytes() == expected


def test_forecast_many_cut_anywhere_and_resumed_is_the_whole_file(whole):
    """A kill leaves a prefix of the file (the rows of one series are written
    whole, but a kill inside the write may cut them): cut it mid-line, at a
    line end inside a series, at a series' end and after the header only;
    --resume makes the uninterrupted run's file each time."""
    d, args, expected = whole
    text = expected.decode()
    line_ends = [i + 1 for i, c in enumerate(text) if c == "\n"]
    cuts = [line_ends[0], line_ends[3] - 7, line_ends[7], line_ends[5 * 6], len(text) - 3]
    for cut in cuts:
        (d / "cut.csv").write_bytes(expected[:cut])
        r = run(*args, "--out", "cut.csv", "--resume", "--threads", 2, cwd=d)
        assert r.returncode == 0, (cut, r.stderr)
        assert (d / "cut.csv").read_bytes() == expected, cut


def test_forecast_many_killed_and_resumed_is_the_whole_file(whole):
    d, args, expected = whole
    out = d / "killed.csv"
    proc = subprocess.Popen([CLI, *map(str, args), "--out", out.name, "--threads", "1"], cwd=d,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and proc.poll() is None:
        if out.exists() and out.read_bytes().count(b"\n") > 5 * 8:
            break
        time.sleep(0.001)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    assert proc.returncode == -signal.SIGKILL, "the run ended before it was killed"
    kept = out.read_bytes()
    assert expected.startswith(kept) and len(kept) < len(expected)
    r = run(*args, "--out", out.name, "--resume", cwd=d)
    assert r.returncode == 0, r.stderr
    assert "already in" in r.stdout
    assert out.read_bytes() == expected
    # Without --resume a file with forecasts is refused; another horizon too.
    refused = run(*args, "--out", out.name, cwd=d)
    assert refused.returncode == 2 and "--resume" in refused.stderr
    other = [str(a) if str(a) != "5" else "4" for a in args]
    (d / "short.csv").write_bytes(expected[: expected.index(b"\n") + 1] + b"s00,1,2007-07,1,1,1,1,x,\n"
                                  b"s00,2,2007-08,1,1,1,1,x,\n" * 2)
    mismatch = run(*other, "--out", "short.csv", "--resume", cwd=d)
    assert mismatch.returncode == 2, mismatch.stdout


def test_forecast_many_whose_write_fails_ends_in_words_and_resumes_to_the_whole_file(whole, tmp_path):
    """The forecasts file may not grow past a third of the whole file
    (RLIMIT_FSIZE: write() fails with EFBIG): the run stops with the write's
    error, exit status 1, leaving a prefix of the whole file, and --resume
    without the limit completes it byte for byte."""
    import resource

    d, args, expected = whole
    limit = len(expected) // 3

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    out = tmp_path / "f.csv"
    command = [CLI, *map(str, args), "--out", str(out), "--threads", "3"]
    r = subprocess.run(command, cwd=d, preexec_fn=limited, capture_output=True, text=True, timeout=600)
    assert (r.returncode, r.stderr) == (1, "dederir: %s: write failed: File too large\n" % out)
    kept = out.read_bytes()
    assert 0 < len(kept) <= limit and expected.startswith(kept)
    r = subprocess.run(command + ["--resume"], cwd=d, capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr
    assert out.read_bytes() == expected


def test_fit_many_auto_lines_and_resume_refuses_other_kind(tmp_path):
    series = panel_series()
    write_panel(tmp_path / "p.csv", series)
    base = ["fit-many", "--panel", "p.csv", "--id-column", "store", "--ignore-column", "month", "--quiet",
            "--out", "a.jsonl"]
    r = run(*base, "--auto", "--period", 4, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    lines = {json.loads(line)["id"]: json.loads(line) for line in (tmp_path / "a.jsonl").read_text().splitlines()}
    assert set(lines) == set(series)
    assert lines["flat"]["status"] == "error" and "constant" in lines["flat"]["error"]
    assert lines["UKgas"]["auto"] is True and lines["UKgas"]["seasonal"]["D"] == 1
    other = run(*base, "-p", 1, "-q", 0, "--resume", cwd=tmp_path)
    assert other.returncode == 2 and "automatic choices" in other.stderr


@pytest.mark.parametrize("args, words", [
    (["auto", "--data", "y.csv", "--criterion", "hq"], "--criterion must be aicc, bic or aic"),
    (["auto", "--data", "y.csv", "--D", "1"], "--D needs a --period"),
    (["auto", "--data", "y.csv", "--max-p", "-1"], "--max-p must be at least 0"),
    (["auto", "--data", "two.csv"], "no candidate model could be fitted"),
    (["auto", "--data", "two.csv", "--period", "4", "--D", "1"], "not searched for several series"),
    (["auto", "--data", "two.csv", "--column", "zz"], "no column named 'zz'"),
    (["forecast-many", "--panel", "p.csv", "--id-column", "id", "--horizon", "0", "--out", "f.csv"],
     "--horizon must be at least 1"),
    (["forecast-many", "--panel", "p2.csv", "--id-column", "id", "--horizon", "2", "--out", "f.csv"],
     "the automatic choice takes one"),
    (["fit-many", "--panel", "p.csv", "--id-column", "id", "--out", "r.jsonl"], "-p and -q are required"),
])
def test_bad_input(tmp_path, args, words):
    write_series(tmp_path / "y.csv", np.arange(20.0) ** 1.5)
    (tmp_path / "two.csv").write_text("a,b\n1,2\n3,4\n5,7\n6,1\n")
    (tmp_path / "p.csv").write_text("id,y\n" + "".join("s,%d\n" % (t * t % 7) for t in range(20)))
    (tmp_path / "p2.csv").write_text("id,y,z\n" + "".join("s,%d,%d\n" % (t * t % 7, t) for t in range(20)))
    r = run(*args, cwd=tmp_path)
    assert r.returncode == 2, (r.stdout, r.stderr)
    assert words in r.stderr, r.stderr
