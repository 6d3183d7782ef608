#!/usr/bin/python3
"""Where threads pay in a fit: wall time of dederir.fit on 1, 2, 4 and 8
threads over a grid of series lengths n, dimensions k and orders (p, q).

The fit runs its starts (and the standard errors' gradients) on one pool;
the threads pay once the work of a start outweighs starting and joining
them.  Each cell is the fastest of --repeats fits (shared machine: the
fastest run is the least disturbed one); the load average is printed with
each row, since threads suffer most from a busy machine.  Every threaded
fit is checked to give the one-thread loglik bit for bit.

Usage: thread_threshold.py [--repeats 3] [--max-seconds 20] > section.md
Prints a Markdown section for bench/RESULTS.md: per cell the one-thread
time and the speed-up t1 / tT of each thread count, with n k^3 and the
number of parameters.
"""
import argparse
import os
import pathlib
import sys

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
if not any(pathlib.Path(p, "dederir", "__init__.py").exists() for p in sys.path if p):
    sys.path.insert(0, str(ROOT / "build" / "python"))  # the default build's package
import dederir  # noqa: E402
from timing import timed  # noqa: E402


def model(k, p, q):
    """A stationary, invertible model of every order: diagonal lags of
    alternating sign with a little coupling, Sigma with correlation 0.3."""
    off = 0.05 * (np.ones((k, k)) - np.eye(k))
    ar = np.array([(0.5 if i == 0 else -0.2) * np.eye(k) + off / (i + 1) for i in range(p)]).reshape(p, k, k)
    ma = np.array([(0.3 if j == 0 else -0.15) * np.eye(k) - off / (j + 1) for j in range(q)]).reshape(q, k, k)
    cov = 0.3 * np.ones((k, k)) + 0.7 * np.eye(k)
    return ar, ma, cov


def load():
    return os.getloadavg()[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--max-seconds", type=float, default=20.0,
                    help="skip the larger n of a (k, p, q) once one fit takes this long")
    ap.add_argument("--ks", default="1,2,3,4,6")
    ap.add_argument("--ns", default="50,100,300,1000,3000")
    ap.add_argument("--orders", default="1:0,1:1,2:1")
    args = ap.parse_args()
    ks = [int(x) for x in args.ks.split(",")]
    ns = [int(x) for x in args.ns.split(",")]
    orders = [tuple(int(v) for v in o.split(":")) for o in args.orders.split(",")]
    threads = [t for t in (2, 4, 8) if t <= (os.cpu_count() or 1)]

    print("## Threads of a fit: where they pay\n")
    print(f"`bench/thread_threshold.py --repeats {args.repeats}`: wall time of `dederir.fit` "
          "(defaults, standard errors included) on one thread and the speed-up "
          "t1 / tT on T threads; the fastest of the repeats; load = 1-minute load "
          f"average of the {os.cpu_count()}-core machine at the row.\n")
    print("| k | p,q | n | n k^3 | params | 1 thread (ms) | " +
          " | ".join(f"x{t}" for t in threads) + " | load |")
    print("|---|---|---|---|---|---|" + "---|" * len(threads) + "---|")
    sys.stdout.flush()
    for k in ks:
        for p, q in orders:
            ar, ma, cov = model(k, p, q)
            for n in ns:
                w = dederir.simulate(n, ar=ar, ma=ma, cov=cov, seed=n + 7 * k + p)
                l0 = load()
                t1, r1 = timed(lambda: dederir.fit(w, p=p, q=q, threads=1), args.repeats)
                ups = []
                for t in threads:
                    tt, rt = timed(lambda: dederir.fit(w, p=p, q=q, threads=t), args.repeats)
                    assert rt.loglik == r1.loglik, f"k={k} n={n}: {t} threads differ from one"
                    ups.append(t1 / tt)
                npar = k * k * (p + q) + k + k * (k + 1) // 2
                print(f"| {k} | {p},{q} | {n} | {n * k ** 3} | {npar} | {1e3 * t1:.1f} | " +
                      " | ".join(f"{u:.2f}" for u in ups) + f" | {0.5 * (l0 + load()):.1f} |")
                sys.stdout.flush()
                if t1 > args.max_seconds:
                    break


if __name__ == "__main__":
    main()
