"""Tests of the `dederir` command-line tool.

The tool is run as a subprocess (DEDERIR_CLI names the binary); its numbers
are compared with the Python package, which calls the same export, so they
must agree exactly: both print doubles in round-trip form.
"""
import json
import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

import dederir

CLI = os.environ.get("DEDERIR_CLI", "dederir")

DATA = "y1,y2\n0.5,-0.25\n1.5,0.75\n-0.5,1.0\n0.25,0.125\n"
DATA_VALUES = np.array([[0.5, -0.25], [1.5, 0.75], [-0.5, 1.0], [0.25, 0.125]])
MODEL = {"ar": [[[0.5, 0.1], [0.0, 0.3]]], "ma": [[[0.2, 0.0], [0.1, 0.2]]],
         "cov": [[1.0, 0.3], [0.3, 2.0]]}


def run(*args, cwd):
    return subprocess.run([CLI, *args], cwd=cwd, capture_output=True, text=True, timeout=60)


@pytest.fixture
def workdir(tmp_path):
    (tmp_path / "data.csv").write_text(DATA)
    (tmp_path / "model.json").write_text(json.dumps(MODEL))
    return tmp_path


def python_result(residuals="conditional", model=MODEL, data=DATA_VALUES):
    return dederir.loglik(data, ar=np.array(model.get("ar", [])), ma=np.array(model.get("ma", [])),
                          cov=np.array(model["cov"]), scale=model.get("scale", 1.0),
                          psi_tol=model.get("psi_tol", 1e-8), residuals=residuals)


# Bad input: (id, file to write or None, its content, extra arguments,
# text that stderr must hold).  Every case must exit with status 2, name the
# file, print nothing on stdout and leave no residual file.
BAD_INPUT = [
    ("data missing", None, None, ["--data", "absent.csv"], "absent.csv: cannot open"),
    ("model missing", None, None, ["--model", "absent.json"], "absent.json: cannot open"),
    ("data is a directory", None, None, ["--data", "."], ".: is a directory"),
    ("data empty", "data.csv", "", [], "data.csv: empty file"),
    ("data blank", "data.csv", "\n \n", [], "data.csv: empty file"),
    ("header only", "data.csv", "y1,y2\n", [], "data.csv: no data rows"),
    ("ragged short", "data.csv", "y1,y2\n1,2\n3\n", [], "data.csv, line 3, column 2: 1 fields, expected 2"),
    ("ragged long", "data.csv", "1,2\n3,4,5\n", [], "data.csv, line 2, column 3: 3 fields, expected 2"),
    ("not a number", "data.csv", "y1,y2\n1,2\n3,abc\n", [], "data.csv, line 3, column 2: 'abc' is not a number"),
    ("every value missing", "data.csv", "y1,y2\nNA,\nnan,NaN\n", [],
     "data.csv: the data have no observed value (every entry is missing)"),
    ("inf", "data.csv", "1,inf\n3,4\n", [], "data.csv, line 1, column 2: 'inf' is not a number"),
    ("hexadecimal", "data.csv", "1,2\n3,0x10\n", [], "line 2, column 2: '0x10' is not a number"),
    ("overflow", "data.csv", "1,2\n3,1e999\n", [], "data.csv, line 2, column 2: '1e999' is out of range"),
    ("empty line inside", "data.csv", "1,2\n\n3,4\n", [], "data.csv, line 2: empty line"),
    ("empty series name", "data.csv", "y1,\n1,2\n", [], "data.csv, line 1, column 2: empty series name"),
    ("columns differ from k", "data.csv", "1,2,3\n4,5,6\n", [], "data.csv: data has 3 series, the model has 2"),
    ("model empty", "model.json", "", [], "model.json: empty file"),
    ("model bad JSON", "model.json", '{"cov": [[1, 0], [0, 1]],\n "ar": [[[0.5, 0], [0, 0.5]]]',
     [], "model.json, line 2, column 30: invalid JSON"),
    ("model number overflow", "model.json", '{"cov": [[1e999]], "ar": [[[0.5]]]}', [],
     "model.json: invalid JSON: number overflow"),
    ("model not an object", "model.json", "[1, 2]", [], "model.json: the model is not a JSON object"),
    ("model without cov", "model.json", '{"ar": [[[0.5, 0], [0, 0.5]]]}', [], 'model.json: no "cov"'),
    ("model unknown key", "model.json", '{"cov": [[1, 0], [0, 1]], "ar": [], "sigma": 1}', [],
     'unknown key "sigma"'),
    ("cov ragged", "model.json", '{"cov": [[1, 0], [0]], "ar": [[[0.5, 0], [0, 0.5]]]}', [],
     '"cov" row 2 has 1 entries, expected 2'),
    ("cov not a number", "model.json", '{"cov": [[1, "a"], [0, 1]], "ar": [[[0.5, 0], [0, 0.5]]]}', [],
     '"cov" row 1 entry 2 is not a number'),
    ("second ma matrix wrong", "model.json",
     '{"cov": [[1, 0], [0, 1]], "ma": [[[0.5, 0], [0, 0.5]], [[0.1, 0], [0, 0.1, 3]]]}', [],
     '"ma" matrix 2 (Theta_2) row 2 has 3 entries, expected 2'),
    ("ar not a list", "model.json", '{"cov": [[1, 0], [0, 1]], "ar": 0.5}', [], '"ar" is not a list'),
    ("cov row not a list", "model.json", '{"cov": [1, 0], "ar": [[[0.5, 0], [0, 0.5]]]}', [],
     '"cov" row 1 is not a list of numbers'),
    ("residuals into a missing folder", None, None, ["--residuals", "no/such/dir/out.csv"],
     "no/such/dir/out.csv: cannot create"),
    ("model key twice", "model.json", '{"ar": [[[0.5, 0], [0, 0.5]]], "cov": [[1, 0], [0, 1]], '
     '"ar": [[[0.2, 0], [0, 0.2]]]}', [], 'model.json: key "ar" appears twice'),
    ("model scale twice", "model.json", '{"cov": [[1, 0], [0, 1]], "ma": [], "ar": [[[0.5, 0], [0, 0.5]]], '
     '"scale": 1, "scale": 2}', [], 'model.json: key "scale" appears twice'),
    ("blank line before the last row", "data.csv", "1,2\n3,4\n\n5,6\n", [], "data.csv, line 3: empty line"),
    ("unnamed column after the first", "data.csv", "y1,,y3\n1,2,3\n", [],
     "data.csv, line 1, column 2: empty series name"),
    ("scalar for a k = 2 model", "model.json", '{"ar": [0.5], "cov": [[1, 0], [0, 1]]}', [],
     "model.json: Phi_1 is 1 x 1, expected 2 x 2"),
]


@pytest.mark.parametrize("name,path,content,extra,message", BAD_INPUT, ids=[c[0] for c in BAD_INPUT])
def test_bad_input_exits_2_with_location_and_no_output(workdir, name, path, content, extra, message):
    if path is not None:
        (workdir / path).write_text(content)
    args = {"--data": "data.csv", "--model": "model.json", "--residuals": "out.csv"}
    for i in range(0, len(extra), 2):
        args[extra[i]] = extra[i + 1]
    r = run("loglik", *[x for kv in args.items() for x in kv], cwd=workdir)
    assert r.returncode == 2, r.stderr
    assert message in r.stderr
    assert r.stdout == ""
    assert not (workdir / "out.csv").exists()
    assert not list(workdir.glob("**/*.partial"))


# Inputs that every interface rejects with the same words (the Python and R
# packages run the same table): the message follows the name of the file
# it is about.
REJECTIONS = json.loads((pathlib.Path(__file__).resolve().parents[2] / "tests" / "support" /
                         "rejections.json").read_text())


@pytest.mark.parametrize("command", ["fit", "fit-many"])
@pytest.mark.parametrize("case", REJECTIONS["fit_options"], ids=[c["option"] for c in REJECTIONS["fit_options"]])
def test_refused_fit_options(tmp_path, case, command):
    """The fit's options are refused in the words Python and R use, with the
    option named --max-evals for max_evals (fit-many's --threads is the
    panel's own)."""
    if command == "fit-many" and case["option"] == "threads":
        return
    (tmp_path / "data.csv").write_text("".join("%r\n" % float(v) for v in REJECTIONS["fit_data"]))
    flag = "--" + case["option"].replace("_", "-")
    where = ["--data", "data.csv"] if command == "fit" else ["--panel", ".", "--out", "out.jsonl"]
    value = case.get("cli", case["value"])
    value = ",".join(str(v) for v in value) if isinstance(value, list) else str(value)  # --seasonal P,D,Q,S
    r = run(command, *where, "-p", "1", "-q", "0", flag, value, cwd=tmp_path)
    if command == "fit-many" and case.get("per_series"):
        # The series' error, in the same words with the option's own name.
        line = json.loads((tmp_path / "out.jsonl").read_text().splitlines()[0])
        assert line["status"] == "error" and line["error"] == "%s %s" % (case["option"], case["message"])
        return
    assert r.returncode == 2, r.stderr
    assert r.stderr == "dederir: %s %s\n" % (flag, case["message"])


def write_table(path, rows):
    """A CSV file without header of rows of numbers (None: a missing value)."""
    path.write_text("".join(",".join("NA" if v is None else repr(float(v)) for v in row) + "\n" for row in rows))
    return path.name


@pytest.mark.parametrize("command", ["fit", "fit-many"])
@pytest.mark.parametrize("case", REJECTIONS["terms"], ids=[c["name"] for c in REJECTIONS["terms"]])
def test_refused_model_terms(tmp_path, case, command):
    """Differencing, seasonal terms and regressors that do not go with the
    data are refused in the words of Python and R; fit-many refuses the
    series (its line says why), fit exits with status 2."""
    (tmp_path / "y").mkdir()
    write_table(tmp_path / "y" / "y.csv", [[v] for v in case["y"]])
    args = ["-p", str(case["p"]), "-q", str(case["q"])]
    if "d" in case:
        args += ["--d", str(case["d"])]
    if "seasonal" in case:
        args += ["--seasonal", ",".join(str(v) for v in case["seasonal"])]
    if "exog" in case:
        args += ["--exog", write_table(tmp_path / "x.csv", case["exog"])]
    if "horizon" in case:  # a forecast of the fit
        if command == "fit-many":
            return
        r = run("fit", "--data", "y/y.csv", *args, "--model-out", "m.json", "--quiet", cwd=tmp_path)
        assert r.returncode == 0, r.stderr
        r = run("forecast", "--data", "y/y.csv", "--model", "m.json", "--horizon", str(case["horizon"]),
                "--exog", "x.csv", "--exog-future", write_table(tmp_path / "f.csv", case["exog_future"]),
                cwd=tmp_path)
        assert r.returncode == 2 and case["message"] in r.stderr, r.stderr
        return
    if command == "fit":
        r = run("fit", "--data", "y/y.csv", *args, "--quiet", cwd=tmp_path)
        assert r.returncode == 2 and case["message"] in r.stderr, r.stderr
        return
    r = run("fit-many", "--panel", "y", "--out", "out.jsonl", *args, "--quiet", cwd=tmp_path)
    if r.returncode == 2:  # refused as an option, before any series
        assert case["message"] in r.stderr, r.stderr
        return
    line = json.loads((tmp_path / "out.jsonl").read_text().splitlines()[-1])
    assert line["status"] == "error" and case["message"] in line["error"], line


@pytest.mark.parametrize("case", REJECTIONS["cases"], ids=[c["name"] for c in REJECTIONS["cases"]])
def test_rejection_table(tmp_path, case):
    data = case.get("data", REJECTIONS["data"])
    (tmp_path / "data.csv").write_text("".join(",".join(repr(float(v)) for v in row) + "\n" for row in data))
    (tmp_path / "model.json").write_text(json.dumps(case["model"]))
    r = run("loglik", "--data", "data.csv", "--model", "model.json", "--residuals", "out.csv", cwd=tmp_path)
    assert r.returncode == 2, r.stderr
    assert r.stderr == "dederir: %s.%s: %s\n" % (case["subject"], "csv" if case["subject"] == "data" else "json",
                                                 case["message"])
    assert r.stdout == "" and not (tmp_path / "out.csv").exists()


# Counts refused by every interface in the same words (the table of
# rejections.json): "dederir: " and the option, then the shared words, exit
# status 2, nothing written.  The other arguments are valid.
COUNT_CALLS = {
    "forecast": (["forecast", "--data", "data.csv", "--model", "model.json"], {"--horizon": "1"}),
    "irf": (["irf", "--model", "model.json"], {"--horizon": "1"}),
    "check": (["check", "--data", "data.csv", "--model", "model.json"], {}),
    "select": (["select", "--data", "data.csv"], {"--max-p": "1", "--max-q": "0"}),
    "simulate": (["simulate", "--model", "model.json", "--output", "out.csv"], {"-n": "10"}),
    "fit": (["fit", "--data", "data.csv", "--quiet"], {"-p": "1", "-q": "0"}),
    "fit_many": (["fit-many", "--panel", "data.csv", "--out", "out.csv", "--quiet"], {"-p": "1", "-q": "0"}),
    "kronecker_search": (["echelon", "--data", "data.csv"], {}),
    "auto": (["auto", "--data", "data.csv"], {}),
    "fit_echelon": (["echelon", "--data", "data.csv"], {}),
}
COUNTS = [c for c in REJECTIONS["counts"] if c["cli"] is not None]


@pytest.mark.parametrize("case", COUNTS, ids=[c["name"] for c in COUNTS])
def test_count_table(workdir, case):
    args, options = COUNT_CALLS[case["call"]]
    options = dict(options, **{case["cli"]: case["value"]})
    r = run(*args, *[x for kv in options.items() for x in kv], cwd=workdir)
    assert (r.returncode, r.stdout, r.stderr) == (2, "", "dederir: %s %s\n" % (case["cli"], case["words"]))
    assert not (workdir / "out.csv").exists()


# Numeric options of the fit: NaN and infinities are refused like any value
# out of range (a NaN tolerance would switch its test off), in the words of
# the shared validation (those of a model file's "psi_tol" and of the Python
# and R packages) with the option's name, as bad input: "dederir: ", exit
# status 2, nothing else (CLI11's words and "Run with --help" came before).
BAD_TOLERANCES = [
    ("--tol", "nan", "--tol must be a positive finite number, got nan"),
    ("--psi-tol", "nan", "--psi-tol must be a finite number >= 0, got nan"),
    ("--tol", "inf", "--tol must be a positive finite number, got inf"),
    ("--psi-tol", "-inf", "--psi-tol must be a finite number >= 0, got -inf"),
    ("--psi-tol", "inf", "--psi-tol must be a finite number >= 0, got inf"),
    ("--psi-tol", "-1", "--psi-tol must be a finite number >= 0, got -1"),
    ("--tol", "0", "--tol must be a positive finite number, got 0"),
    ("--tol", "-1", "--tol must be a positive finite number, got -1"),
    ("--psi-tol", "-1e-9", "--psi-tol must be a finite number >= 0, got -1e-09"),
    ("--grad-tol", "nan", "--grad-tol must be a positive finite number, got nan"),
    ("--tol", "1e-3x", "--tol: '1e-3x' is not a number"),
    ("--psi-tol", "", "--psi-tol: '' is not a number"),
]


@pytest.mark.parametrize("option,value,words", BAD_TOLERANCES)
def test_fit_tolerances_must_be_finite(workdir, option, value, words):
    r = run("fit", "--data", "data.csv", "-p", "1", "-q", "0", "--quiet", option, value, cwd=workdir)
    assert r.returncode == 2
    assert (r.stdout, r.stderr) == ("", "dederir: %s\n" % words)


@pytest.mark.parametrize("args", [["loglik", "--model", "model.json"], ["loglik", "--data", "data.csv"],
                                  ["loglik", "--data", "data.csv", "--model", "model.json", "--bogus"],
                                  [], ["nosuchcommand"]])
def test_usage_errors_exit_2(workdir, args):
    r = run(*args, cwd=workdir)
    assert r.returncode == 2
    assert r.stderr


# Faults of the computation: (id, model, fault code).  Exit status 1, the
# meaning in words, and no residual file; an existing one is left alone.
FAULTS = [
    ("singular cov", {"ar": [[[0.5]]], "cov": [[1e-16]]}, 9),
    ("unit root", {"ar": [[[1.0]]], "cov": [[1.0]]}, 10),
    ("non-invertible MA", {"ma": [[[2.0]]], "cov": [[1.0]]}, 12),
]


@pytest.mark.parametrize("name,model,code", FAULTS, ids=[c[0] for c in FAULTS])
@pytest.mark.parametrize("as_json", [False, True])
def test_fault_exits_1_in_words(workdir, name, model, code, as_json):
    (workdir / "data.csv").write_text("0.5\n-1.0\n0.25\n")
    (workdir / "model.json").write_text(json.dumps(model))
    (workdir / "out.csv").write_text("previous\n")
    args = ["loglik", "--data", "data.csv", "--model", "model.json", "--residuals", "out.csv"]
    r = run(*args, *(["--json"] if as_json else []), cwd=workdir)
    assert r.returncode == 1
    words = dederir.fault_message(code)
    assert ("fault %d: %s" % (code, words)) in r.stderr
    if as_json:
        out = json.loads(r.stdout)
        assert out == {"loglik": None, "sumsq": None, "logdet": None, "ifault": code, "message": words}
    else:
        assert "ifault   %d (%s)" % (code, words) in r.stdout
    assert (workdir / "out.csv").read_text() == "previous\n"


@pytest.mark.parametrize("exact", [False, True])
def test_json_and_residuals_match_the_python_package(workdir, exact):
    args = ["loglik", "--data", "data.csv", "--model", "model.json", "--json", "--residuals", "out.csv"]
    r = run(*args, *(["--exact-residuals"] if exact else []), cwd=workdir)
    assert r.returncode == 0, r.stderr
    out = json.loads(r.stdout)
    assert list(out) == ["loglik", "sumsq", "logdet", "ifault", "message"]
    ref = python_result("exact" if exact else "conditional")
    assert (out["loglik"], out["sumsq"], out["logdet"]) == (ref.loglik, ref.sumsq, ref.logdet)
    assert out["ifault"] == 0 and out["message"] == "success"
    lines = (workdir / "out.csv").read_text().splitlines()
    assert lines[0] == "y1,y2"
    resid = np.array([[float(x) for x in line.split(",")] for line in lines[1:]])
    assert np.array_equal(resid, ref.residuals)


def test_text_report_and_lenient_whitespace(workdir):
    # No header, CRLF line ends, spaces around fields: same numbers, and the
    # residual file then has no header either.
    (workdir / "data.csv").write_text("".join(" %r , %r \r\n" % tuple(row) for row in DATA_VALUES))
    r = run("loglik", "--data", "data.csv", "--model", "model.json", "--residuals", "out.csv", cwd=workdir)
    assert r.returncode == 0, r.stderr
    ref = python_result()
    assert "data.csv: 2 series, 4 observations" in r.stdout
    assert "VARMA(1, 1)" in r.stdout
    assert "loglik   %r\n" % ref.loglik in r.stdout
    assert "ifault   0 (success)" in r.stdout
    first = (workdir / "out.csv").read_text().splitlines()[0]
    assert [float(x) for x in first.split(",")] == list(ref.residuals[0])


# Spellings of one univariate series that must all read as it: (id, bytes of
# the file, header of the residual file or None).  With one column a first
# row of numbers that does not parse as numbers passes for a header, and an
# observation is lost without a word.
UNIVARIATE = np.array([[0.5], [-1.0], [0.25]])
SAME_DATA = [
    ("header", b"y\n0.5\n-1\n0.25\n", "y"),
    ("no header", b"0.5\n-1\n0.25\n", None),
    ("no final line end", b"y\n0.5\n-1\n0.25", "y"),
    ("CRLF", b"y\r\n0.5\r\n-1.0\r\n0.25\r\n", "y"),
    ("byte-order mark before the header", b"\xef\xbb\xbfy\n0.5\n-1\n0.25\n", "y"),
    ("byte-order mark before a number", b"\xef\xbb\xbf0.5\n-1\n0.25\n", None),
    ("trailing blank line", b"y\n0.5\n-1\n0.25\n\n", "y"),
    ("trailing blank lines with spaces, CRLF", b"0.5\r\n-1\r\n0.25\r\n \r\n\r\n", None),
    ("quoted header", b'"y"\n0.5\n-1\n0.25\n', "y"),
    ("quoted header with a comma", b'"y, in %"\n0.5\n-1\n0.25\n', '"y, in %"'),
    ("R write.csv", b'"","y"\n"1",0.5\n"2",-1\n"3",0.25\n', "y"),
    ("pandas to_csv", b",y\n0,0.5\n1,-1\n2,0.25\n", "y"),
]


@pytest.mark.parametrize("name,content,header", SAME_DATA, ids=[c[0] for c in SAME_DATA])
def test_spellings_of_the_same_data(tmp_path, name, content, header):
    model = {"ar": [[[0.5]]], "ma": [[[-0.3]]], "cov": [[1.5]]}
    (tmp_path / "data.csv").write_bytes(content)
    (tmp_path / "model.json").write_text(json.dumps(model))
    r = run("loglik", "--data", "data.csv", "--model", "model.json", "--json", "--residuals", "out.csv",
            cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    ref = python_result(model=model, data=UNIVARIATE)
    assert json.loads(r.stdout)["loglik"] == ref.loglik
    lines = (tmp_path / "out.csv").read_text(encoding="utf-8").splitlines()
    if header is not None:
        assert lines.pop(0) == header
    assert [float(x) for x in lines] == list(ref.residuals[:, 0])


# Missing values: an empty field, NA, NaN, nan and NAN read as missing (NaN):
# the likelihood of the observed values, residuals written as nan there.
@pytest.mark.parametrize("spelling", ["", "NA", "NaN", "nan", "NAN"])
def test_missing_values_in_the_data(tmp_path, spelling):
    gappy = DATA_VALUES.copy()
    gappy[1, 0] = gappy[3, 1] = np.nan
    rows = [",".join(spelling if v != v else repr(v) for v in row) for row in gappy]
    (tmp_path / "data.csv").write_text("y1,y2\n" + "\n".join(rows) + "\n")
    (tmp_path / "model.json").write_text(json.dumps(MODEL))
    r = run("loglik", "--data", "data.csv", "--model", "model.json", "--json", "--residuals", "out.csv",
            cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    ref = python_result(data=gappy)
    assert np.isfinite(ref.loglik)
    assert json.loads(r.stdout)["loglik"] == ref.loglik
    lines = (tmp_path / "out.csv").read_text().splitlines()[1:]
    resid = np.array([[float(x) for x in line.split(",")] for line in lines])
    np.testing.assert_array_equal(resid, ref.residuals)
    assert np.array_equal(np.isnan(resid), np.isnan(gappy))


# A file without a header whose first row holds only missing values: that
# row is the first observation, both series missing (a header is a row with a
# name in it; "NA,NA" was once read as one, an observation lost and the
# series named "NA").  A first row of a name and a missing value is a header.
@pytest.mark.parametrize("first,header", [("NA,NA", None), ("NaN,", None), (",nan", None), ("NA,y2", "NA,y2"),
                                          ('"NA","NA"', "NA,NA")])
def test_a_first_row_of_missing_values_is_data(tmp_path, first, header):
    gappy = np.vstack([[np.nan, np.nan], DATA_VALUES])
    body = "\n".join(",".join(repr(v) for v in row) for row in DATA_VALUES) + "\n"
    (tmp_path / "data.csv").write_text(first + "\n" + body)
    (tmp_path / "model.json").write_text(json.dumps(MODEL))
    r = run("loglik", "--data", "data.csv", "--model", "model.json", "--json", "--residuals", "out.csv",
            cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    ref = python_result(data=gappy if header is None else DATA_VALUES)
    assert json.loads(r.stdout)["loglik"] == ref.loglik
    lines = (tmp_path / "out.csv").read_text().splitlines()
    if header is not None:
        assert lines.pop(0) == header
    resid = np.array([[float(x) for x in line.split(",")] for line in lines])
    np.testing.assert_array_equal(resid, ref.residuals)


# A long file is read in chunks of rows on several threads: the numbers
# must be those of the file in its order (some rows quoted, some missing,
# CRLF line ends), and of several bad rows the first in the file is the one
# reported, wherever the chunks end.
LONG_ROWS = 40000


def long_data():
    rng = np.random.default_rng(3)
    w = rng.standard_normal((LONG_ROWS, 2))
    w[[5, 17000, 39999], [0, 1, 0]] = np.nan
    return w


def long_text(w, line_end="\n"):
    cells = [["NA" if v != v else repr(float(v)) for v in row] for row in w]
    for t in range(0, LONG_ROWS, 997):
        cells[t][1] = '"%s"' % cells[t][1]
    return "y1,y2" + line_end + "".join(",".join(row) + line_end for row in cells)


@pytest.mark.parametrize("line_end", ["\n", "\r\n"])
def test_a_long_file_reads_as_the_same_numbers(tmp_path, line_end):
    w = long_data()
    (tmp_path / "data.csv").write_bytes(long_text(w, line_end).encode())
    (tmp_path / "model.json").write_text(json.dumps(MODEL))
    r = run("loglik", "--data", "data.csv", "--model", "model.json", "--json", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout)["loglik"] == python_result(data=w).loglik


@pytest.mark.parametrize("bad_lines", [[9001, 30002], [30002, 39990], [2], [LONG_ROWS + 1]])
def test_a_long_file_reports_its_first_bad_row(tmp_path, bad_lines):
    lines = long_text(long_data()).splitlines(keepends=True)
    for line in bad_lines:
        lines[line - 1] = "0.5,x%d\n" % line
    (tmp_path / "data.csv").write_text("".join(lines))
    (tmp_path / "model.json").write_text(json.dumps(MODEL))
    r = run("loglik", "--data", "data.csv", "--model", "model.json", cwd=tmp_path)
    first = min(bad_lines)
    assert (r.returncode, r.stdout) == (2, "")
    assert r.stderr == "dederir: data.csv, line %d, column 2: 'x%d' is not a number\n" % (first, first)


# Spellings of one k = 1 model: a number may stand for a 1 x 1 matrix.
SAME_MODEL = [
    ("matrices", {"ar": [[[0.5]]], "ma": [[[-0.3]]], "cov": [[1.5]]}),
    ("scalars", {"ar": [0.5], "ma": [-0.3], "cov": 1.5}),
    ("mixed", {"ar": [0.5], "ma": [[[-0.3]]], "cov": [[1.5]]}),
]


@pytest.mark.parametrize("name,model", SAME_MODEL, ids=[c[0] for c in SAME_MODEL])
def test_spellings_of_the_same_model(tmp_path, name, model):
    (tmp_path / "data.csv").write_text("0.5\n-1\n0.25\n")
    (tmp_path / "model.json").write_text(json.dumps(model))
    r = run("loglik", "--data", "data.csv", "--model", "model.json", "--json", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    ref = python_result(model=SAME_MODEL[0][1], data=UNIVARIATE)
    assert json.loads(r.stdout)["loglik"] == ref.loglik


def test_r_write_csv_reads_as_the_data(tmp_path):
    # The file R itself writes, when R is installed: quoted names, one with a
    # space, and the quoted row names R puts first.
    if shutil.which("Rscript") is None:
        pytest.skip("R is not installed")
    script = ('d <- data.frame(y1 = c(%s), "y 2" = c(%s), check.names = FALSE); write.csv(d, "data.csv")'
              % (", ".join(repr(x) for x in DATA_VALUES[:, 0]), ", ".join(repr(x) for x in DATA_VALUES[:, 1])))
    subprocess.run(["Rscript", "-e", script], cwd=tmp_path, check=True, timeout=60)
    (tmp_path / "model.json").write_text(json.dumps(MODEL))
    r = run("loglik", "--data", "data.csv", "--model", "model.json", "--json", "--residuals", "out.csv",
            cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout)["loglik"] == python_result().loglik
    assert (tmp_path / "out.csv").read_text().splitlines()[0] == "y1,y 2"


def test_bundled_example_runs():
    examples = pathlib.Path(__file__).resolve().parents[2] / "examples"
    r = run("loglik", "--data", "macro_growth.csv", "--model", "macro_varma11.json", "--json", cwd=examples)
    assert r.returncode == 0, r.stderr
    out = json.loads(r.stdout)
    assert out["ifault"] == 0 and np.isfinite(out["loglik"])


@pytest.mark.parametrize("args,needles", [
    (["--help"], ["loglik", "MODEL FILE", "\"cov\"", "Example", "dederir loglik --data"]),
    (["loglik", "--help"], ["--data", "--model", "--exact-residuals", "--residuals", "--json",
                            "\"ar\"", "\"ma\"", "\"scale\"", "\"psi_tol\"", "Example", "EXIT STATUS"]),
])
def test_help_describes_options_and_model_format(tmp_path, args, needles):
    r = run(*args, cwd=tmp_path)
    assert r.returncode == 0
    for needle in needles:
        assert needle in r.stdout


def test_fit_and_forecast_with_regressors_agree_with_r(tmp_path):
    """The round trip fit --seasonal --exog --model-out, forecast --exog
    --exog-future on log10(UKDriverDeaths) on petrol price and the seat-belt
    law (ARIMA(1,0,0)(0,1,1)[12]): the model file carries the differencing
    and Beta, and the 12 forecasts are R's predict(newxreg =) within 1e-2 of
    a standard error, their standard errors within 1e-3 relative
    (fit/tests/peer_arima.json); loglik refuses the model file in words."""
    peers = json.loads((pathlib.Path(__file__).resolve().parents[2] / "fit" / "tests" / "peer_arima.json").read_text())
    c = next(p for p in peers if p["name"] == "regression_seasonal_ma_UKDriverDeaths")
    (tmp_path / "y.csv").write_text("deaths\n" + "".join("%r\n" % v for v in c["y"]))
    (tmp_path / "x.csv").write_text("petrol,law\n" + "".join("%r,%r\n" % tuple(r) for r in c["exog"]))
    (tmp_path / "f.csv").write_text("petrol,law\n" + "".join("%r,%r\n" % tuple(r) for r in c["exog_future"]))
    r = run("fit", "--data", "y.csv", "-p", "1", "-q", "0", "--seasonal", "0,1,1,12", "--exog", "x.csv", "--no-mean",
            "--model-out", "m.json", "--json", "--quiet", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    fit = json.loads(r.stdout)
    assert [p["name"] for p in fit["params"]] == ["ar.L1", "ma.S.L12", "beta.petrol", "beta.law", "sigma2"]
    assert fit["loglik"] == pytest.approx(c["loglik"], abs=1e-5)
    model = json.loads((tmp_path / "m.json").read_text())
    assert model["differencing"] == {"d": 0, "D": 1, "period": 12} and model["exog_names"] == ["petrol", "law"]
    r = run("forecast", "--data", "y.csv", "--model", "m.json", "--horizon", "12", "--exog", "x.csv",
            "--exog-future", "f.csv", "--json", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    out = json.loads(r.stdout)
    mean, se, se_r = np.array(out["mean"])[:, 0], np.array(out["se"])[:, 0], np.array(c["se"])
    assert np.all(np.abs(mean - c["forecast"]) <= 1e-2 * se_r)
    assert np.all(np.abs(se / se_r - 1) <= 1e-3)
    r = run("loglik", "--data", "y.csv", "--model", "m.json", cwd=tmp_path)
    assert r.returncode == 2 and "which this command does not take" in r.stderr, r.stderr
    r = run("forecast", "--data", "y.csv", "--model", "m.json", "--horizon", "12", cwd=tmp_path)
    assert r.returncode == 2 and "give their values with --exog" in r.stderr, r.stderr


def test_check_of_the_model_class_is_pythons_bit_for_bit(tmp_path):
    """dederir check of the model files of fit --d --seasonal --exog gives
    the numbers of Python's check of the same fit, bit for bit: the airline
    model of log AirPassengers and log UKDriverDeaths on petrol price and
    the seat-belt law, (1,0,0)(0,1,1)12 (the model file round-trips the
    long-lag model, Beta, the differencing and the free coefficients).  A
    model with regressors and no --exog, or an --exog of too few rows, is
    refused naming --exog."""
    peers = json.loads((pathlib.Path(__file__).resolve().parents[2] / "fit" / "tests" / "peer_arima.json").read_text())
    for name, p, q, d, seasonal in [("airline_log_AirPassengers", 0, 1, 1, (0, 1, 1, 12)),
                                    ("regression_seasonal_ma_UKDriverDeaths", 1, 0, 0, (0, 1, 1, 12))]:
        c = next(x for x in peers if x["name"] == name)
        y = np.array(c["y"], dtype=float)
        (tmp_path / "y.csv").write_text("y\n" + "".join("%r\n" % v for v in y))
        x = None
        args = ["--d", str(d), "--seasonal", ",".join(map(str, seasonal)), "--no-mean"]
        if c["exog"] is not None:
            x = np.array(c["exog"], dtype=float).reshape(len(y), -1)
            (tmp_path / "x.csv").write_text("petrol,law\n" + "".join("%r,%r\n" % tuple(r) for r in x))
            args += ["--exog", "x.csv"]
        r = run("fit", "--data", "y.csv", "-p", str(p), "-q", str(q), *args, "--model-out", "m.json", "--json",
                "--quiet", cwd=tmp_path)
        assert r.returncode == 0, r.stderr
        cli_fit = json.loads(r.stdout)
        fit = dederir.fit(y, p, q, d=d, seasonal=seasonal, exog=x, mean=False)
        assert cli_fit["loglik"] == fit.loglik, name  # the same fit, so that the checks must agree
        exog = ["--exog", "x.csv"] if x is not None else []
        r = run("check", "--data", "y.csv", "--model", "m.json", "--lags", "24", "--json", *exog, cwd=tmp_path)
        assert r.returncode == 0, r.stderr
        cli = json.loads(r.stdout)
        ours = fit.check(24)
        assert cli["dof"] == ours.dof == 22, name
        assert cli["hosking"]["statistic"] == ours.hosking and cli["li_mcleod"]["statistic"] == ours.li_mcleod, name
        assert cli["ljung_box"]["statistic"] == list(ours.ljung_box), name
        assert cli["cross_correlations"] == np.asarray(ours.cross_correlations).tolist(), name
    r = run("check", "--data", "y.csv", "--model", "m.json", cwd=tmp_path)
    assert r.returncode == 2 and "give their values at the data's observations with --exog" in r.stderr, r.stderr
    (tmp_path / "short.csv").write_text("petrol,law\n" + "".join("%r,%r\n" % tuple(r) for r in x[:-1]))
    r = run("check", "--data", "y.csv", "--model", "m.json", "--exog", "short.csv", cwd=tmp_path)
    assert r.returncode == 2 and "short.csv: --exog: exog has 179 rows, the data 180 observations" in r.stderr, r.stderr
