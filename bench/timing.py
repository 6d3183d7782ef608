"""Timing of the Python benchmarks: the fastest of a few runs.

On a shared machine the fastest run is the least disturbed one, so every
benchmark script reports it (with the load average it was taken at).
"""
import json
import os
import subprocess
import sys
import time


def timed(fn, repeat=3, number=1):
    """(seconds per call of the fastest of repeat runs of number calls each,
    the last call's result)."""
    best, out = float("inf"), None
    for _ in range(max(1, repeat)):
        t0 = time.perf_counter()
        for _ in range(number):
            out = fn()
        best = min(best, (time.perf_counter() - t0) / number)
    return best, out


def fastest(fn, repeat=3, number=1):
    """Seconds per call of the fastest of repeat runs of number calls each."""
    return timed(fn, repeat, number)[0]


def child_json(code, package_dir):
    """What code prints, as JSON, run by a child interpreter that imports the
    package built in package_dir (one interpreter imports one `dederir`, so
    builds are compared in child processes)."""
    env = dict(os.environ, PYTHONPATH=package_dir)
    return json.loads(subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                                     check=True).stdout)
