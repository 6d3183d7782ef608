"""Tests of `dederir fit-many`: the results file of a run killed halfway and
resumed holds exactly one line per series, each the line of an uninterrupted
run; the panel's layouts give the same lines; bad input exits with status 2.
"""
import fcntl
import json
import os
import pathlib
import signal
import subprocess
import time

import numpy as np
import pytest

import dederir

CLI = os.environ.get("DEDERIR_CLI", "dederir")
SERIES, N = 300, 80


def run(*args, cwd):
    return subprocess.run([CLI, "fit-many", *args], cwd=cwd, capture_output=True, text=True, timeout=300)


def panel_series():
    """id -> series (n,) of the toolkit's simulator, each ARMA(1, 1) with its
    own coefficients and seed; one series too short to fit among them."""
    rng = np.random.default_rng(14)
    out = {"s%03d" % s: dederir.simulate(N, ar=[[[0.3 + 0.5 * rng.random()]]], ma=[[[-0.4 + 0.3 * rng.random()]]],
                                         cov=[[1.0]], seed=s)[:, 0]
           for s in range(SERIES)}
    out["short"] = out["s000"][:2]
    return out


def write_long(path, series):
    """Long format with a date column, rows sorted by time, so that the rows
    of one id are not adjacent; repr() of a float reads back as the same double."""
    rows = [(t, sid, v) for sid, w in series.items() for t, v in enumerate(w)]
    rows.sort(key=lambda r: (r[0], r[1]))
    with open(path, "w") as f:
        f.write("date,id,y\n")
        for t, sid, v in rows:
            f.write("2024-%03d,%s,%r\n" % (t, sid, float(v)))


def lines_by_id(path):
    text = pathlib.Path(path).read_text()
    assert text.endswith("\n")
    lines = text.splitlines()
    ids = [json.loads(line)["id"] for line in lines]
    assert len(ids) == len(set(ids)), "an id appears twice"
    return dict(zip(ids, lines))


FIT = ["-p", "1", "-q", "1", "--id-column", "id", "--ignore-column", "date", "--quiet"]


@pytest.fixture(scope="module")
def panel(tmp_path_factory):
    """The panel file and the lines and summary of an uninterrupted single-threaded run."""
    d = tmp_path_factory.mktemp("panel")
    series = panel_series()
    write_long(d / "panel.csv", series)
    r = run("--panel", "panel.csv", "--out", "whole.jsonl", "--threads", "1", *FIT, cwd=d)
    assert r.returncode == 0, r.stderr
    return d, series, lines_by_id(d / "whole.jsonl"), r.stdout


def test_whole_run_has_one_line_per_series_and_the_short_one_fails_alone(panel):
    d, series, whole, summary = panel
    assert set(whole) == set(series)
    short = json.loads(whole["short"])
    assert short["status"] == "error" and "too few" in short["error"], short
    statuses = {json.loads(line)["status"] for sid, line in whole.items() if sid != "short"}
    assert statuses <= {"converged", "max_evals", "boundary"}, statuses
    assert "seconds" not in short and all("seconds" not in json.loads(v) for v in whole.values())
    # The summary counts every status of the lines.
    counts = {}
    for line in whole.values():
        counts[json.loads(line)["status"]] = counts.get(json.loads(line)["status"], 0) + 1
    assert "fitted    %d series" % len(series) in summary
    for status, count in counts.items():
        assert "%d %s" % (count, status) in summary, (status, summary)
    assert "failures  1 " in summary


def test_killed_run_resumed_equals_uninterrupted_run(panel):
    """SIGKILL once a quarter of the lines are written (with 2 threads), a
    cut-off line added as a kill inside a write would leave it, then
    --resume with 4 threads: every id once, every line the uninterrupted
    run's (so the thread count changes nothing either)."""
    d, series, whole, _ = panel
    out = d / "killed.jsonl"
    proc = subprocess.Popen([CLI, "fit-many", "--panel", "panel.csv", "--out", out.name, "--threads", "2", *FIT],
                            cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and proc.poll() is None:
        if out.exists() and out.read_text().count("\n") >= len(series) // 4:
            break
        time.sleep(0.002)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    kept = out.read_text()
    assert proc.returncode == -signal.SIGKILL, "the run ended before it was killed"
    done_before = kept.count("\n")
    assert len(series) // 4 <= done_before < len(series)
    # Every line kept is whole and equal to the uninterrupted run's (a kill
    # could at worst have cut the last one, which --resume removes).
    complete = kept[: kept.rfind("\n") + 1]
    kept_ids = set()
    for line in complete.splitlines():
        kept_ids.add(json.loads(line)["id"])
        assert whole[json.loads(line)["id"]] == line
    missing = next(sid for sid in series if sid not in kept_ids)
    with open(out, "a") as f:
        f.write(whole[missing][: len(whole[missing]) // 2])

    r = run("--panel", "panel.csv", "--out", out.name, "--threads", "4", "--resume", *FIT, cwd=d)
    assert r.returncode == 0, r.stderr
    assert "already in" in r.stdout
    assert lines_by_id(out) == whole


def test_folder_layouts_give_the_lines_of_the_long_file(panel, tmp_path):
    """A folder of one file per series (named by the file) and a folder of
    long-format parts split by time give the long file's lines."""
    d, series, whole, _ = panel
    chosen = ["s001", "s017", "s042", "short"]
    (tmp_path / "single").mkdir()
    for sid in chosen:
        (tmp_path / "single" / (sid + ".csv")).write_text("y\n" + "".join("%r\n" % float(v) for v in series[sid]))
    (tmp_path / "parts").mkdir()
    subset = {sid: series[sid] for sid in chosen}
    write_long(tmp_path / "parts" / "all.csv", subset)
    text = (tmp_path / "parts" / "all.csv").read_text().splitlines(keepends=True)
    half = len(text) // 2
    (tmp_path / "parts" / "part-0.csv").write_text("".join(text[:half]))
    (tmp_path / "parts" / "part-1.csv").write_text(text[0] + "".join(text[half:]))
    (tmp_path / "parts" / "all.csv").unlink()
    for args in (["--panel", "single", "-p", "1", "-q", "1", "--quiet"], ["--panel", "parts", *FIT]):
        out = tmp_path / "out.jsonl"
        if out.exists():
            out.unlink()
        r = run(*args, "--out", out.name, cwd=tmp_path)
        assert r.returncode == 0, r.stderr
        assert lines_by_id(out) == {sid: whole[sid] for sid in chosen}, args


GOOD = "id,y\na,0.5\na,-0.25\na,1.5\na,0.25\n"
# The options a results line records, at fit-many's defaults.
OPT = ('"options": {"fixed": {}, "cov": "unstructured", "start": {}, "max_evals": 20000, "tol": 1e-13, "grad_tol": 1e-06, "psi_tol": 1e-08, "starts": 6, '
       '"seed": 20240607, "quick": false, "max_seconds": 0.0, "standard_errors": true}')

# Bad input: (id, files to write, arguments, text stderr must hold, whether
# the results file exists beforehand).  Each exits with status 2 and leaves
# an existing results file as it was.
BAD_INPUT = [
    ("long file without --id-column", {"p.csv": GOOD}, ["--panel", "p.csv"], "--id-column is needed"),
    ("no such id column", {"p.csv": GOOD}, ["--panel", "p.csv", "--id-column", "region"],
     "p.csv, line 1: no column named 'region'"),
    ("no such ignored column", {"p.csv": GOOD}, ["--panel", "p.csv", "--id-column", "id", "--ignore-column", "date"],
     "no column named 'date'"),
    ("text in a series column", {"p.csv": "id,date,y\na,x,1\n"}, ["--panel", "p.csv", "--id-column", "id"],
     "p.csv, line 2, column 2: 'x' is not a number"),
    ("no series column", {"p.csv": "id,date\na,x\n"},
     ["--panel", "p.csv", "--id-column", "id", "--ignore-column", "date"], "no column of numbers"),
    ("empty id", {"p.csv": "id,y\n,1\n"}, ["--panel", "p.csv", "--id-column", "id"], "line 2, column 1: empty id"),
    ("panel missing", {}, ["--panel", "absent.csv", "--id-column", "id"], "absent.csv: cannot open"),
    ("folder without csv", {"f/readme.txt": "x"}, ["--panel", "f"], "f: the folder holds no .csv file"),
    ("parts with other columns", {"f/a.csv": GOOD, "f/b.csv": "id,z\nb,1\n"}, ["--panel", "f", "--id-column", "id"],
     "b.csv: its series columns differ"),
    ("orders both zero", {"p.csv": GOOD}, ["--panel", "p.csv", "--id-column", "id", "-p", "0"],
     "-p and -q are both 0"),
    ("results exist without --resume", {"p.csv": GOOD, "out.jsonl": '{"id": "a", "p": 1, "q": 0}\n'},
     ["--panel", "p.csv", "--id-column", "id"], "out.jsonl: already holds results"),
    ("resume of other orders", {"p.csv": GOOD, "out.jsonl": '{"id": "a", "p": 2, "q": 0}\n'},
     ["--panel", "p.csv", "--id-column", "id", "--resume"], "out.jsonl, line 1: holds a fit of another order"),
    ("resume without the mean of the file", {"p.csv": GOOD, "out.jsonl": '{"id": "a", "p": 1, "q": 0, "has_mean": false}\n'},
     ["--panel", "p.csv", "--id-column", "id", "--resume"], "out.jsonl, line 1: holds a fit without a mean term"),
    ("resume with another --max-evals",
     {"p.csv": GOOD, "out.jsonl": '{"id": "a", "p": 1, "q": 0, %s}\n' % OPT.replace("20000", "100")},
     ["--panel", "p.csv", "--id-column", "id", "--resume"],
     "out.jsonl, line 1: holds a fit with --max-evals 100, this run has 20000: continue it with the options"),
    ("resume with another --psi-tol",
     {"p.csv": GOOD, "out.jsonl": '{"id": "a", "p": 1, "q": 0, %s}\n' % OPT},
     ["--panel", "p.csv", "--id-column", "id", "--resume", "--psi-tol", "1e-6"],
     "out.jsonl, line 1: holds a fit with --psi-tol 1e-08, this run has 1e-06"),
    ("resume of lines that do not say their options",
     {"p.csv": GOOD, "out.jsonl": '{"id": "a", "p": 1, "q": 0}\n'}, ["--panel", "p.csv", "--id-column", "id", "--resume"],
     "out.jsonl, line 1: does not say with which options it was fitted"),
    ("an id that is not UTF-8", {"p.csv": "id,y\na,0.5\nb\udcff\udcfe,0.25\n"}, ["--panel", "p.csv", "--id-column", "id"],
     "p.csv, line 3: the id is not valid UTF-8 text (byte 0xff at position 2): ids and series names must be UTF-8"),
    ("a column name that is not UTF-8", {"p.csv": "id,y\udcc3\na,0.5\n"}, ["--panel", "p.csv", "--id-column", "id"],
     "p.csv, line 1: a column's name is not valid UTF-8 text (byte 0xc3 at position 2)"),
    ("a FIFO as the results file", {"p.csv": GOOD, "out.jsonl": None}, ["--panel", "p.csv", "--id-column", "id"],
     "out.jsonl: is not a regular file"),
    ("resume of a foreign file", {"p.csv": GOOD, "out.jsonl": 'id,y\n{"id": "a", "p": 1, "q": 0}\n'},
     ["--panel", "p.csv", "--id-column", "id", "--resume"], "out.jsonl, line 1: not a line of results"),
]


@pytest.mark.parametrize("case", BAD_INPUT, ids=[c[0] for c in BAD_INPUT])
def test_bad_input_exits_2_and_keeps_the_results_file(case, tmp_path):
    _, files, args, message = case
    for name, content in files.items():
        (tmp_path / name).parent.mkdir(exist_ok=True)
        if content is None:
            os.mkfifo(tmp_path / name)  # with no reader: an open for writing would wait for one
        else:  # lone surrogates stand for bytes that are not UTF-8
            (tmp_path / name).write_bytes(content.encode("utf-8", "surrogateescape"))
    args = list(args)
    if "-p" not in args:
        args += ["-p", "1"]
    r = run(*args, "-q", "0", "--out", "out.jsonl", "--quiet", cwd=tmp_path)
    assert r.returncode == 2, r.stderr
    assert message in r.stderr
    assert r.stdout == ""
    if files.get("out.jsonl") is not None:
        assert (tmp_path / "out.jsonl").read_text() == files["out.jsonl"]
    elif "out.jsonl" in files:
        assert (tmp_path / "out.jsonl").is_fifo()
    else:
        assert not (tmp_path / "out.jsonl").exists()


def test_a_results_file_locked_by_a_run_is_refused_to_a_second(tmp_path):
    (tmp_path / "p.csv").write_text(GOOD)
    args = ("--panel", "p.csv", "--id-column", "id", "-p", "1", "-q", "0", "--out", "out.jsonl", "--quiet")
    with open(tmp_path / "out.jsonl", "a") as held:
        fcntl.flock(held, fcntl.LOCK_EX)  # as a run in progress holds it
        for extra in ((), ("--resume",)):
            r = run(*args, *extra, cwd=tmp_path)
            assert (r.returncode, r.stdout) == (2, "")
            assert r.stderr == ("dederir: out.jsonl: is being written by another run (it holds the file's lock): "
                                "wait for that run to end, or write to another file\n")
    assert (tmp_path / "out.jsonl").read_text() == ""
    r = run(*args, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert list(lines_by_id(tmp_path / "out.jsonl")) == ["a"]


def test_two_runs_started_at_once_on_one_file_write_each_series_once(panel):
    d, series, whole, _ = panel
    for attempt in range(3):
        out = "race%d.jsonl" % attempt
        procs = [subprocess.Popen([CLI, "fit-many", "--panel", "panel.csv", "--out", out, "--threads", "2", *FIT],
                                  cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                 for _ in range(2)]
        results = [(p.wait(timeout=300), p.stderr.read()) for p in procs]
        assert sorted(code for code, _ in results) == [0, 2], results
        refused = [err for code, err in results if code == 2][0]
        assert "is being written by another run" in refused or "already holds results" in refused, refused
        assert lines_by_id(d / out) == whole


def test_series_with_missing_cells_are_fitted_or_fail_alone(panel, tmp_path):
    """Missing cells (empty or NA) in the panel: a series with gaps is fitted
    (the lone fit of its data with NaN at the gaps: dederir.fit on them gives
    the same loglik bit for bit), a series never observed fails alone with
    its reason, and the series beside them keep the lines of the run
    without them."""
    d, series, whole, _ = panel
    gappy = series["s005"].copy()
    gappy[[3, 10, 11]] = np.nan
    subset = {"s001": series["s001"], "gappy": gappy, "unseen": np.full(N, np.nan), "s017": series["s017"]}
    rows = [(t, sid, v) for sid, w in subset.items() for t, v in enumerate(w)]
    rows.sort(key=lambda r: (r[0], r[1]))
    text = "date,id,y\n" + "".join("2024-%03d,%s,%s\n" % (t, sid, ("" if t % 2 else "NA") if v != v else repr(float(v)))
                                   for t, sid, v in rows)
    (tmp_path / "gaps.csv").write_text(text)
    r = run("--panel", "gaps.csv", "--out", "out.jsonl", "--threads", "2", *FIT, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    lines = lines_by_id(tmp_path / "out.jsonl")
    assert set(lines) == set(subset)
    for sid in ("s001", "s017"):
        assert lines[sid] == whole[sid]
    fitted = json.loads(lines["gappy"])
    assert fitted["status"] != "error", fitted
    assert fitted["loglik"] == dederir.fit(gappy, 1, 1, starts=6).loglik
    unseen = json.loads(lines["unseen"])
    assert unseen["status"] == "error" and "no observed value" in unseen["error"], unseen


def test_a_write_that_fails_ends_the_run_in_words_and_resume_completes_it(panel, tmp_path):
    """The results file may not grow past 20000 bytes (RLIMIT_FSIZE: write()
    fails with EFBIG): the run stops with the write's error instead of
    hanging or going on, the file holds whole lines and at most one cut
    short, and --resume without the limit completes it to the lines of an
    uninterrupted run."""
    import resource

    d, series, whole, _ = panel

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))

    out = tmp_path / "out.jsonl"
    args = [CLI, "fit-many", "--panel", str(d / "panel.csv"), "--out", str(out), "--threads", "4", *FIT]
    r = subprocess.run(args, preexec_fn=limited, capture_output=True, text=True, timeout=300)
    assert r.returncode == 1 and r.stderr == "dederir: %s: write failed: File too large\n" % out
    text = out.read_text()
    assert 0 < text.count("\n") < len(series)
    for line in text.splitlines(keepends=True)[:-1]:
        assert line.endswith("\n") and json.loads(line)["id"] in whole
    r = subprocess.run(args + ["--resume"], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    assert lines_by_id(out) == whole


# A long panel file is read in pieces on several threads; an id's rows may
# be split between two pieces, and a piece learns the numbers of its lines
# only once those before it are read.  Of the ids that are not UTF-8 (or the
# numbers that are not numbers), the first in the file is reported at its
# line, with any thread count; and the series are those of the file.
BIG_IDS, BIG_N = 2000, 40


def big_panel_lines():
    rng = np.random.default_rng(5)
    values = rng.standard_normal(BIG_IDS * BIG_N)
    return ["id,y\n"] + ["s%04d,%r\n" % (r // BIG_N, float(v)) for r, v in enumerate(values)]


@pytest.mark.parametrize("bad,message", [
    ({70001: "s17\udcff0,0.5\n"}, "line 70001: the id is not valid UTF-8 text (byte 0xff at position 4)"),
    ({52345: "s13\udcff,0.5\n", 70001: "s17\udcff0,0.5\n"}, "line 52345: the id is not valid UTF-8 text"),
    ({BIG_IDS * BIG_N + 1: "s1999,x\n"}, "line %d, column 2: 'x' is not a number" % (BIG_IDS * BIG_N + 1)),
    ({40321: "s1008,1,2\n", 79999: "s1999,y\n"}, "line 40321, column 3: 3 fields, expected 2"),
])
@pytest.mark.parametrize("threads", ["1", "8"])
def test_a_long_panel_reports_its_first_bad_row_at_its_line(tmp_path, bad, message, threads):
    lines = big_panel_lines()
    for line_no, text in bad.items():
        lines[line_no - 1] = text
    (tmp_path / "p.csv").write_bytes("".join(lines).encode("utf-8", "surrogateescape"))
    assert (tmp_path / "p.csv").stat().st_size > 4 << 18  # several pieces
    r = run("--panel", "p.csv", "--id-column", "id", "-p", "1", "-q", "0", "--out", "out.jsonl", "--quiet",
            "--threads", threads, cwd=tmp_path)
    assert (r.returncode, r.stdout) == (2, "")
    assert r.stderr.startswith("dederir: p.csv, " + message), r.stderr
    assert not (tmp_path / "out.jsonl").exists()


def test_a_long_panel_read_in_pieces_gives_the_series_of_its_ids(tmp_path):
    """Four ids of 20000 rows: the first two adjacent, the last two
    alternating row by row, so that pieces end inside runs of one id and
    between ids; each id's line is that of its series in a file of its own."""
    rng = np.random.default_rng(8)
    w = {sid: np.cumsum(rng.standard_normal(20000)) * 0.01 + rng.standard_normal(20000) for sid in "abcd"}
    rows = [("a", v) for v in w["a"]] + [("b", v) for v in w["b"]]
    rows += [(sid, w[sid][t]) for t in range(20000) for sid in "cd"]
    (tmp_path / "p.csv").write_text("id,y\n" + "".join("%s,%r\n" % (sid, float(v)) for sid, v in rows))
    assert (tmp_path / "p.csv").stat().st_size > 4 << 18
    (tmp_path / "single").mkdir()
    for sid, x in w.items():
        (tmp_path / "single" / (sid + ".csv")).write_text("y\n" + "".join("%r\n" % float(v) for v in x))
    outs = {}
    for name, args in [("long", ["--panel", "p.csv", "--id-column", "id", "--threads", "8"]),
                       ("single", ["--panel", "single", "--threads", "1"])]:
        r = run(*args, "-p", "1", "-q", "0", "--out", name + ".jsonl", "--quiet", cwd=tmp_path)
        assert r.returncode == 0, r.stderr
        outs[name] = lines_by_id(tmp_path / (name + ".jsonl"))
    assert sorted(outs["long"]) == list("abcd")
    assert outs["long"] == outs["single"]


# A folder of one file per series is read on several threads; of the files
# that cannot be read (or whose names are not UTF-8), the first in the
# folder's order is reported, with any thread count.
@pytest.mark.parametrize("bad,first", [
    ({"f07": "y\n1\nx\n", "f31": "y\n1\n2,3\n"}, "f07.csv, line 3, column 1: 'x' is not a number"),
    ({"f02": "y\n1\nx\n", "f0\udcff5": None}, "f02.csv, line 3, column 1: 'x' is not a number"),
    ({"f0\udcff5": None, "f30": "y\n1\nx\n"}, "the file's name, the series' id, is not valid UTF-8 text"),
])
@pytest.mark.parametrize("threads", ["1", "8"])
def test_a_folder_reports_its_first_bad_file(tmp_path, bad, first, threads):
    folder = tmp_path / "f"
    folder.mkdir()
    good = "y\n" + "".join("%r\n" % v for v in np.random.default_rng(2).standard_normal(30))
    for i in range(40):
        (folder / ("f%02d.csv" % i)).write_text(good)
    for name, text in bad.items():
        path = os.path.join(str(folder).encode(), name.encode("utf-8", "surrogateescape") + b".csv")
        with open(path, "w") as f:
            f.write(good if text is None else text)
    r = subprocess.run([CLI, "fit-many", "--panel", "f", "-p", "1", "-q", "0", "--out", "out.jsonl", "--quiet",
                        "--threads", threads], cwd=tmp_path, capture_output=True, timeout=300)
    stderr = r.stderr.decode("utf-8", "surrogateescape")
    assert (r.returncode, r.stdout) == (2, b""), stderr
    assert first in stderr and stderr.count("\n") == 1, stderr
    assert not (tmp_path / "out.jsonl").exists()
