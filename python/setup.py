"""Build of the extension dederir._core from the repository's sources.

The library (src/), the fitter (fit/src/) and the bindings (python/src/)
are compiled into the one extension with the library's own floating-point
flags, so that the package's numbers are the command-line tool's bit for
bit.  The sources are read from the repository this folder lies in: install
with `python3 -m pip install --no-build-isolation ./python` from a clone.
Every C++ folder of the API and the toolkit that exists is compiled, so
that a new folder needs no change here.
"""
import glob
import os
import shlex
import subprocess

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# Folders of C++ sources above the export, in the order of the layers.
SOURCE_DIRS = ["src/entry", "src/linalg", "src/likelihood", "api/src", "fit/src", "toolkit/src",
               "many/src", "python/src"]


def sources():
    found = []
    for d in SOURCE_DIRS:
        found += sorted(glob.glob(os.path.join(ROOT, d, "*.cpp")))
    if not any(os.sep + os.path.join("src", "entry") + os.sep in f for f in found):
        raise SystemExit("dederir: the library's sources are not beside this folder (%s); "
                         "install from a clone of the repository" % ROOT)
    # setuptools takes only paths relative to this folder.
    return [os.path.relpath(f, HERE) for f in found]


def version():
    # The one version number of the project is the R package's (r/DESCRIPTION).
    with open(os.path.join(ROOT, "r", "DESCRIPTION"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("Version:"):
                return line.split(":", 1)[1].strip()
    raise SystemExit("dederir: r/DESCRIPTION names no Version")


def pkg_config(flag, name, default):
    try:
        return shlex.split(subprocess.check_output(["pkg-config", flag, name], text=True))
    except (OSError, subprocess.CalledProcessError):
        return default


ext = Pybind11Extension(
    "dederir._core",
    sources(),
    include_dirs=[os.path.join(ROOT, "include")],
    define_macros=[("DEDERIR_VERSION", '"%s"' % version())],
    extra_compile_args=["-O2", "-ffp-contract=off", "-fno-fast-math", "-fvisibility=hidden"]
    + pkg_config("--cflags", "eigen3", ["-I/usr/include/eigen3"]),
    extra_link_args=["-pthread"],  # the fitter runs its starts on threads
    cxx_std=17,
)

# DEDERIR_BUILD_JOBS compiles that many sources at once (default 4).
ParallelCompile("DEDERIR_BUILD_JOBS", default=4).install()
setup(version=version(), ext_modules=[ext], cmdclass={"build_ext": build_ext})
