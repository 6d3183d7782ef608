"""Tests of the command-line tool at the system's limits: a thread the system
refuses to start, memory that cannot be had.  Each ends the run with exit
status 1 and the reason in words, never with a crash, and leaves no output.
"""
import json
import os
import random
import resource
import subprocess

import pytest

CLI = os.environ.get("DEDERIR_CLI", "dederir")


def capped(megabytes):
    """A preexec_fn capping the child's address space (thread stacks of 8 MiB)."""
    def cap():
        resource.setrlimit(resource.RLIMIT_STACK, (8 << 20, 8 << 20))
        resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))
    return cap


def test_fit_many_whose_threads_cannot_be_started_exits_1_in_words(tmp_path):
    rng = random.Random(1)
    with open(tmp_path / "p.csv", "w") as f:
        f.write("id,y\n")
        for s in range(64):
            for _ in range(40):
                f.write("s%02d,%r\n" % (s, rng.gauss(0.0, 1.0)))
    args = [CLI, "fit-many", "--panel", "p.csv", "--id-column", "id", "-p", "1", "-q", "0", "--quiet"]
    # 63 threads of 8 MiB do not fit into 160 MiB; one thread does, so the cap
    # refuses the threads and nothing else.
    r = subprocess.run(args + ["--threads", "64", "--out", "many.jsonl"], cwd=tmp_path, capture_output=True,
                       text=True, preexec_fn=capped(160), timeout=300)
    assert r.returncode == 1, r.stderr
    assert r.stderr.startswith("dederir: could not start 63 threads: "), r.stderr
    assert r.stderr.rstrip().endswith("; ask for fewer threads"), r.stderr
    assert not (tmp_path / "many.jsonl").exists() or (tmp_path / "many.jsonl").read_text() == ""
    r = subprocess.run(args + ["--threads", "1", "--out", "one.jsonl"], cwd=tmp_path, capture_output=True,
                       text=True, preexec_fn=capped(160), timeout=300)
    assert r.returncode == 0, r.stderr
    assert len((tmp_path / "one.jsonl").read_text().splitlines()) == 64


def diagonal_var1(k):
    return {"ar": [[[0.3 if i == j else 0.0 for j in range(k)] for i in range(k)]],
            "cov": [[1.0 if i == j else 0.0 for j in range(k)] for i in range(k)]}


# Inputs at the edges of double precision and of memory: (name, files,
# arguments, memory cap in MiB or None, exit status, the whole of stderr).
# Each crashed, printed nan with exit 0, or blamed the wrong file before.
EDGES = [
    ("check of data whose squares overflow", {"d.csv": "y\n1e154\n-2e154\n3e154\n1e154\n-1e154\n"},
     ["check", "--data", "d.csv", "--model", "var1.json", "--lags", "2"], None, 2,
     "dederir: d.csv: the residuals are of magnitude 4e+154, whose squares overflow double precision: "
     "the data's scale is out of range; rescale the data\n"),
    ("check of data of scale 1e-300", {"d.csv": "y\n1e-300\n-2e-300\n3e-300\n1e-300\n-1e-300\n2e-300\n"},
     ["check", "--data", "d.csv", "--model", "var1.json", "--lags", "2"], None, 2,
     "dederir: d.csv: the residuals are of magnitude 4e-300, whose squares underflow double precision: "
     "the data's scale is out of range; rescale the data\n"),
    ("loglik of data whose squares overflow", {"d.csv": "y\n1e154\n-2e154\n3e154\n1e154\n-1e154\n"},
     ["loglik", "--data", "d.csv", "--model", "var1.json"], None, 2,
     "dederir: d.csv: the log-likelihood is -inf although every input is finite: the data's scale "
     "overflows double precision; rescale the data\n"),
    ("impulse responses above the size of one result", {}, ["irf", "--model", "k40.json", "--horizon", "100000"],
     None, 2, "dederir: k40.json: the impulse responses would hold 320003200 numbers, more than the limit of "
     "100000000 for one result; use a shorter horizon\n"),
    # 10^5 steps of a k = 20 model are 8 10^7 numbers: within the limit, but
    # not within 1 GiB once written as JSON (this ended in std::terminate
    # while the JSON document was torn down).
    ("impulse responses beyond the memory", {}, ["irf", "--model", "k20.json", "--horizon", "100000", "--json"],
     1024, 1, "dederir: out of memory\n"),
]


@pytest.mark.parametrize("name,files,args,cap,status,stderr", EDGES, ids=[e[0] for e in EDGES])
def test_edges_exit_in_words(tmp_path, name, files, args, cap, status, stderr):
    (tmp_path / "var1.json").write_text(json.dumps({"ar": [[[0.5]]], "cov": [[1.0]]}))
    for k in (20, 40):
        (tmp_path / ("k%d.json" % k)).write_text(json.dumps(diagonal_var1(k)))
    for file, content in files.items():
        (tmp_path / file).write_text(content)
    r = subprocess.run([CLI, *args], cwd=tmp_path, capture_output=True, text=True, timeout=300,
                       preexec_fn=None if cap is None else capped(cap))
    assert (r.returncode, r.stderr) == (status, stderr)
    assert r.stdout == ""
