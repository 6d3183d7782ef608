"""Tests of the command-line tool at the system's limits: a thread the system
refuses to start, memory that cannot be had.  Each ends the run with exit
status 1 and the reason in words, never with a crash, and leaves no output.
"""
import os
import random
import resource
import subprocess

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
