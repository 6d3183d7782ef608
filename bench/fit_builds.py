#!/usr/bin/python3
"""The one-series fits of bench/fit_compare.py (dederir.fit with its
defaults, and on one thread) for one or more builds of the package in one
run, side by side with R's arima(method = "ML") timed by its own
system.time: round after round, each build in a child process of its own
(one interpreter imports one `dederir`), then R; the fastest of the rounds
is reported for each.  For the gain of a change to the fitter: the build
before it and the build after it, with the peer on the same machine at the
same time.

    /usr/bin/python3 bench/fit_builds.py [--rounds 3] [--no-r] [DIR ...]

Each DIR holds a built package (build/python, the default).
"""
import argparse
import os
import pathlib
import shutil
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from timing import child_json  # noqa: E402

CHILD = r"""
import json, sys
sys.path.insert(0, %(bench)r)
import dederir
import fit_compare
from timing import fastest
out = {}
for i, (name, w, p, q) in enumerate(fit_compare.cases()):
    if w.shape[1] != 1:
        continue
    key = "%%d %%s (%%d, %%d)" %% (i, name, p, q)
    r = dederir.fit(w, p, q)
    t = fastest(lambda: dederir.fit(w, p, q), repeat=15, number=1)
    t1 = fastest(lambda: dederir.fit(w, p, q, threads=1), repeat=15, number=1)
    out[key] = [t, t1, r.loglik, r.evaluations]
print(json.dumps(out))
"""


def r_times(repeat):
    """R's seconds per fit of each one-series row (the fastest build's data)."""
    sys.path.insert(0, str(ROOT / "bench"))
    import fit_compare
    out = {}
    for i, (name, w, p, q) in enumerate(fit_compare.cases()):
        if w.shape[1] == 1:
            out["%d %s (%d, %d)" % (i, name, p, q)] = fit_compare.r_arima(w[:, 0], p, q, repeat)[0]
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--no-r", action="store_true", help="leave R's arima out")
    ap.add_argument("dirs", nargs="*", default=[str(ROOT / "build" / "python")])
    args = ap.parse_args()
    with_r = not args.no_r and shutil.which("Rscript") is not None
    code = CHILD % {"bench": str(ROOT / "bench")}
    best = [dict() for _ in args.dirs]
    best_r = {}
    load0 = os.getloadavg()
    for _ in range(args.rounds):
        for i, d in enumerate(args.dirs):
            out = child_json(code, d)
            for name, (t, t1, ll, ev) in out.items():
                old = best[i].get(name, [float("inf"), float("inf"), ll, ev])
                best[i][name] = [min(old[0], t), min(old[1], t1), ll, ev]
        if with_r:
            sys.path.insert(0, args.dirs[0])
            for name, t in r_times(15).items():
                best_r[name] = min(best_r.get(name, float("inf")), t)
    load1 = os.getloadavg()
    head = " | ".join("%s (ms) | 1 thread (ms) | evaluations" % d for d in args.dirs)
    print("| data, (p, q) | %s |%s" % (head, " R arima ML (ms) | " + " | ".join("R/%d" % (j + 1) for j in
                                                                              range(len(args.dirs))) + " |"
                                        if with_r else ""))
    print("|---|" + "---|---|---|" * len(args.dirs) + ("---|" * (1 + len(args.dirs)) if with_r else ""))
    ratios = [[] for _ in args.dirs]
    for name in best[0]:
        cells = " | ".join("%.3f | %.3f | %d" % (1e3 * b[name][0], 1e3 * b[name][1], b[name][3]) for b in best)
        row = "| %s | %s |" % (name.split(" ", 1)[1], cells)
        if with_r:
            for j, b in enumerate(best):
                ratios[j].append(best_r[name] / b[name][0])
            row += " %.3f | %s |" % (1e3 * best_r[name], " | ".join("%.1f×" % r[-1] for r in ratios))
        print(row)
        lls = {repr(b[name][2]) for b in best}
        if len(lls) > 1:
            print("(the builds' logliks differ: %s)" % ", ".join(sorted(lls)))
    if with_r:
        for j, d in enumerate(args.dirs):
            v = sorted(ratios[j])
            med = v[len(v) // 2] if len(v) % 2 else 0.5 * (v[len(v) // 2 - 1] + v[len(v) // 2])
            print("\nR/ours for %s: median %.1f×, min %.1f×, max %.1f× over %d rows"
                  % (d, med, min(v), max(v), len(v)))
    print("\nfastest of %d rounds (15 fits a round); load average %.2f, %.2f, %.2f at the start, "
          "%.2f, %.2f, %.2f at the end (%d cores)" % ((args.rounds,) + load0 + load1 + (os.cpu_count(),)))


if __name__ == "__main__":
    main()
