#!/usr/bin/python3
"""The fixed cost of a call of the Python package: small fits, whose time is
mostly what surrounds the fitter (the options' conversion, the way into C++
and back, the hearing of Ctrl-C), timed for one or more builds of the
package in one run, build after build in each round (each in a child
process of its own, since one interpreter imports one `dederir`), and the
fastest of the rounds reported for each.

    /usr/bin/python3 bench/python_call_cost.py [--rounds 5] [DIR ...]

Each DIR holds a built package (build/python, the default); the table has
one time column per DIR.
"""
import argparse
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from timing import child_json  # noqa: E402

CHILD = r"""
import json, sys
import numpy as np
sys.path.insert(0, %(bench)r)
import dederir
from timing import fastest
peers = {c["name"]: np.array(c["data"]) for c in json.load(open(%(peers)r))}
ar1 = dederir.simulate(100, ar=[0.5], cov=[[1.0]], seed=1)
nile = peers["R Nile ARMA(1,1)"]
cases = [
    ("AR(1), n = 100, fit", lambda: dederir.fit(ar1, 1, 0)),
    ("AR(1), n = 100, fit, threads=1", lambda: dederir.fit(ar1, 1, 0, threads=1)),
    ("Nile ARMA(1,1), fit", lambda: dederir.fit(nile, 1, 1)),
    ("AR(1), n = 100, loglik", lambda: dederir.loglik(ar1, ar=[0.5], cov=[[1.0]])),
]
out = {}
for name, call in cases:
    call()
    t = fastest(call, repeat=5, number=1)
    number = max(1, int(0.05 / t))
    out[name] = fastest(call, repeat=5, number=number)
print(json.dumps(out))
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("dirs", nargs="*", default=[str(ROOT / "build" / "python")])
    args = ap.parse_args()
    code = CHILD % {"bench": str(ROOT / "bench"), "peers": str(ROOT / "fit" / "tests" / "peer_maxima.json")}
    best = [dict() for _ in args.dirs]
    load0 = os.getloadavg()
    for _ in range(args.rounds):
        for i, d in enumerate(args.dirs):
            out = child_json(code, d)
            for name, t in out.items():
                best[i][name] = min(best[i].get(name, float("inf")), t)
    load1 = os.getloadavg()
    print("| call | " + " | ".join("%s (us)" % d for d in args.dirs) + " |")
    print("|---|" + "---|" * len(args.dirs))
    for name in best[0]:
        print("| %s | %s |" % (name, " | ".join("%.1f" % (1e6 * b[name]) for b in best)))
    print("\nfastest of %d rounds; load average %.2f, %.2f, %.2f at the start, %.2f, %.2f, %.2f at the end "
          "(%d cores)" % ((args.rounds,) + load0 + load1 + (os.cpu_count(),)))


if __name__ == "__main__":
    main()
