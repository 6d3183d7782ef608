"""One version number, r/DESCRIPTION's: `dederir --version`,
dederir.__version__ and R's packageVersion("dederir") all print it (the
CMake package and pkg-config file carry it too: tests/install/run.sh)."""
import os
import pathlib
import re
import shutil
import subprocess

import dederir

ROOT = pathlib.Path(__file__).resolve().parents[2]
VERSION = re.search(r"^Version: *(\S+)$", (ROOT / "r" / "DESCRIPTION").read_text(), re.M).group(1)


def test_python_cli_and_r_print_the_one_version():
    assert dederir.__version__ == VERSION
    cli = os.environ.get("DEDERIR_CLI")
    if cli:
        r = subprocess.run([cli, "--version"], capture_output=True, text=True, timeout=60)
        assert (r.returncode, r.stdout) == (0, "dederir %s\n" % VERSION)
    library = os.environ.get("DEDERIR_R_LIBRARY")
    if library and shutil.which("Rscript"):
        r = subprocess.run(["Rscript", "-e", 'cat(format(packageVersion("dederir", lib.loc = %r)))' % library],
                           capture_output=True, text=True, timeout=120)
        assert r.stdout == VERSION, r.stderr
