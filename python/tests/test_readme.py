"""README's examples run as they are written: its sh, python and r code
blocks are taken from README.md and run in a fresh folder that holds the
repository's examples/ (the blocks name files as from the repository's
folder), with the package under test: the CLI of DEDERIR_CLI, the Python
package on PYTHONPATH (the build's, or the pip-installed one in `make
test-packages`) and the R package of DEDERIR_R_LIBRARY (the installed
tarball in `make test-packages`; without it the R block is skipped).  So
the README cannot drift from what the packages do."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CLI = os.environ.get("DEDERIR_CLI", "dederir")


def blocks(language):
    text = (ROOT / "README.md").read_text()
    return [m.group(1) for m in re.finditer(r"^```%s\n(.*?)^```" % language, text, re.S | re.M)]


@pytest.fixture
def folder(tmp_path):
    os.symlink(ROOT / "examples", tmp_path / "examples")
    return tmp_path


def run(args, cwd, env=None, **kw):
    full = dict(os.environ, MPLBACKEND="Agg", **(env or {}))
    # The package under test from any folder.
    full["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in full.get("PYTHONPATH", "").split(os.pathsep) if p)
    return subprocess.run(args, cwd=cwd, env=full, capture_output=True, text=True, timeout=600, **kw)


def test_the_readme_has_the_blocks_this_test_runs():
    assert [len(blocks(lang)) for lang in ("sh", "python", "r")] == [1, 1, 1]


def test_command_line_examples(folder):
    (code,) = blocks("sh")
    cli_dir = os.path.dirname(os.path.abspath(CLI)) if os.sep in CLI else None
    if cli_dir is None and shutil.which("dederir") is None:
        pytest.skip("no dederir command (DEDERIR_CLI)")
    env = {"PATH": cli_dir + os.pathsep + os.environ["PATH"]} if cli_dir else {}
    r = run(["bash", "-e", "-o", "pipefail", "-c", code], folder, env)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]
    assert (folder / "fitted.json").exists() and (folder / "fits.jsonl").exists()
    assert "dederir " in r.stdout.splitlines()[-1]          # dederir --version


def test_python_examples(folder):
    (code,) = blocks("python")
    r = run([sys.executable, "-c", code], folder)
    assert r.returncode == 0, r.stderr[-3000:]
    assert (folder / "forecast.png").read_bytes()[:4] == b"\x89PNG"
    assert (folder / "diagnostics.png").read_bytes()[:4] == b"\x89PNG"


def test_r_examples(folder):
    library = os.environ.get("DEDERIR_R_LIBRARY")
    if not library or shutil.which("Rscript") is None:
        pytest.skip("no installed R package (DEDERIR_R_LIBRARY)")
    (code,) = blocks("r")
    prelude = ".libPaths(c(%r, .libPaths()))\n" % library
    r = run(["Rscript", "-e", prelude + code], folder)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-3000:]
    assert "Ljung-Box" in r.stdout
