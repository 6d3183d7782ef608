#!/usr/bin/python3
"""Throughput of fits of many series: `dederir fit-many` with 1, 2, 4, 8 and
all threads, dederir.fit_many on local threads, and dederir.fit_many through
a local Dask cluster of worker processes, on panels of 1000 series.

Usage: many_bench.py [--cli build/tools/dederir] [--repeats 3] [--series 1000]
                     [--no-dask] [--heavy] [--before OLD/tools/dederir] > section.md

Prints a Markdown section for bench/RESULTS.md.  Each row is timed --repeats
times and the fastest run is reported with the spread (slowest / fastest):
on a shared machine the fastest is the least disturbed.  The command-line
rows time the whole command (reading the panel, fitting, writing the
results file); the Python rows time fit_many alone, the cluster's start-up
left out (it is paid once per session), the transfer of the series to the
workers included.

A row of as many one-thread `fit-many` processes as there are cores, each
on the whole panel, all started at once, measures what the machine itself
gives: their processor time per series against that of one process alone
is what sharing the cores' caches, memory and clock costs, with no thread
of ours sharing anything.  --before runs an older build's `fit-many` beside
this one, interleaved run by run, for a comparison on the same load.
"""
import argparse
import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]


def available_cores():
    return len(os.sched_getaffinity(0))


def varma11(rng, n, k, phi, theta):
    """n observations of w_t = Phi w_{t-1} + a_t - Theta a_{t-1}, a_t ~ N(0, I),
    after a burn-in of 200 steps."""
    a = rng.standard_normal((n + 200, k))
    w = np.zeros((n + 200, k))
    for t in range(1, n + 200):
        w[t] = phi @ w[t - 1] + a[t] - theta @ a[t - 1]
    return w[200:]


# (name, k, p, q, n): the panels.  The heavy one (k = 2, VARMA(1, 1)) costs
# about 0.35 s per fit on one core, 6 minutes for 1000 series on one thread.
PANELS = [("ARMA(1,1), k = 1, n = 200", 1, 1, 1, 200),
          ("VAR(1), k = 2, n = 200", 2, 1, 0, 200)]
HEAVY = [("VARMA(1,1), k = 2, n = 200", 2, 1, 1, 200)]


def make_panel(k, q, n, count, seed):
    rng = np.random.default_rng(seed)
    phi = np.array([[0.5, 0.1], [-0.2, 0.3]])[:k, :k]
    theta = (np.array([[-0.3, 0.0], [0.1, 0.2]]) if q else np.zeros((2, 2)))[:k, :k]
    return {"s%04d" % s: varma11(rng, n, k, phi, theta) for s in range(count)}


def write_long(path, panel):
    k = next(iter(panel.values())).shape[1]
    with open(path, "w") as f:
        f.write("id," + ",".join("y%d" % (i + 1) for i in range(k)) + "\n")
        for sid, w in panel.items():
            for row in w:
                f.write(sid + "," + ",".join(repr(float(v)) for v in row) + "\n")


def cpu_seconds():
    """User + system CPU time of this process (all its threads) and of the
    children it has waited for."""
    own = resource.getrusage(resource.RUSAGE_SELF)
    kids = resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + kids.ru_utime + kids.ru_stime


def best_of(repeats, run):
    """(fastest time, slowest / fastest) of repeats runs.  Also sets
    best_of.load, the machine's load average before the first run, and
    best_of.cpu, the CPU seconds of the runs (this process and the children
    it waited for; not a Dask cluster's worker processes) per run."""
    best_of.load = os.getloadavg()[0]
    cpu0 = cpu_seconds()
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        run()
        times.append(time.perf_counter() - t0)
    best_of.cpu = (cpu_seconds() - cpu0) / repeats
    return min(times), max(times) / min(times)


def fit_many_command(cli, panel_csv, p, q, out, threads):
    return [cli, "fit-many", "--panel", str(panel_csv), "--id-column", "id", "-p", str(p), "-q", str(q),
            "--out", str(out), "--threads", str(threads), "--quiet"]


def cli_rows(clis, panel_csv, p, q, count, threads, repeats, workdir):
    """Rows of each (label, cli) in clis at each thread count, the clis'
    runs interleaved so that each row of a thread count sees the same load."""
    rows = []
    for t in threads:
        outs = [workdir / ("out%d.jsonl" % c) for c in range(len(clis))]
        times = [[] for _ in clis]
        cpu = [0.0 for _ in clis]
        load = os.getloadavg()[0]
        for _ in range(repeats):
            for c, (_, cli) in enumerate(clis):
                if outs[c].exists():
                    outs[c].unlink()
                cpu0 = cpu_seconds()
                t0 = time.perf_counter()
                subprocess.run(fit_many_command(cli, panel_csv, p, q, outs[c], t), check=True, capture_output=True)
                times[c].append(time.perf_counter() - t0)
                cpu[c] += cpu_seconds() - cpu0
        for c, (label, _) in enumerate(clis):
            assert len(outs[c].read_text().splitlines()) == count
            best = min(times[c])
            rows.append(("`dederir fit-many --threads %d`%s" % (t, label), t, count / best, best,
                         max(times[c]) / best, load, 1e3 * cpu[c] / repeats / count))
    return rows


def independent_rows(cli, panel_csv, p, q, count, processes, repeats, workdir):
    """processes one-thread fit-many runs of the whole panel started at once."""
    outs = [workdir / ("alone%d.jsonl" % c) for c in range(processes)]

    def run():
        for out in outs:
            if out.exists():
                out.unlink()
        procs = [subprocess.Popen(fit_many_command(cli, panel_csv, p, q, out, 1), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL) for out in outs]
        assert all(proc.wait() == 0 for proc in procs)
    best, spread = best_of(repeats, run)
    total = processes * count
    return [("%d one-thread `fit-many` processes at once" % processes, processes, total / best, best, spread,
             best_of.load, 1e3 * best_of.cpu / total)]


def same_fits(a, b):
    """The same log-likelihoods, bit for bit, and statuses: the fits did not
    depend on where they ran."""
    return (list(a.index) == list(b.index) and list(a.status) == list(b.status)
            and np.array_equal(a.loglik.to_numpy(float), b.loglik.to_numpy(float), equal_nan=True))


def python_rows(panel, p, q, workers, repeats, dask_ok):
    import dederir
    rows = []
    count = len(panel)
    for threads in (1, available_cores()):
        def run_local():
            run_local.out = dederir.fit_many(panel, p, q, threads=threads)
        best, spread = best_of(repeats, run_local)
        if threads == 1:
            reference = run_local.out
        assert same_fits(run_local.out, reference)
        rows.append(("`dederir.fit_many(threads=%d)`" % threads, threads, count / best, best, spread,
                     best_of.load, 1e3 * best_of.cpu / count))
    if not dask_ok:
        return rows
    from distributed import Client, LocalCluster
    for w in workers:
        with LocalCluster(n_workers=w, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=":0") as cluster, Client(cluster) as client:
            def run_dask():
                run_dask.out = dederir.fit_many(panel, p, q, executor=client)
            run_dask()  # warm-up: the workers import the package
            best, spread = best_of(repeats, run_dask)
            assert same_fits(run_dask.out, reference)
            rows.append(("`dederir.fit_many`, Dask LocalCluster, %d worker processes" % w, w,
                         count / best, best, spread, best_of.load, None))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=str(ROOT / "build" / "tools" / "dederir"))
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--series", type=int, default=1000)
    ap.add_argument("--no-dask", action="store_true")
    ap.add_argument("--heavy", action="store_true", help="also the k = 2 VARMA(1, 1) panel")
    ap.add_argument("--before", help="an older build's dederir, run beside --cli")
    ap.add_argument("--no-python", action="store_true", help="the command's rows only")
    args = ap.parse_args()
    cores = available_cores()
    threads = sorted({1, 2, 4, 8, cores})
    workers = sorted({4, cores})
    try:
        import dederir
        python_ok = hasattr(dederir, "fit_many") and not args.no_python
    except ImportError:
        python_ok = False
    try:
        import distributed  # noqa: F401
        dask_ok = python_ok and not args.no_dask
    except ImportError:
        dask_ok = False

    L = ["## Many series: `fit-many` and `fit_many` against threads and a Dask cluster", "",
         "Panels of %d series, each fitted by the default fit; throughput in series per second, "
         "of the fastest of %d runs (spread: slowest / fastest); efficiency = throughput / "
         "(cores x throughput of one thread of `fit-many`).  %d cores available, on a machine "
         "shared with other work (about six colleagues building and benchmarking at the same "
         "time), so rows with many cores are the most disturbed: load is the machine's "
         "one-minute load average before the row (above %d the cores are oversubscribed "
         "before our threads start); CPU ms per series is the processor time the fits took, of the "
         "command or of this process (not measured inside a Dask cluster's workers): constant down "
         "a table, it says the work itself does not grow with the threads, so what the wall time "
         "loses is cores taken by others.  From `bench/many_bench.py`."
         % (args.series, args.repeats, cores, cores), ""]
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        for seed, (name, k, p, q, n) in enumerate(PANELS + (HEAVY if args.heavy else [])):
            panel = make_panel(k, q, n, args.series, 1000 + seed)
            csv = tmp / "panel.csv"
            write_long(csv, panel)
            clis = [("", args.cli)] + ([(", before", args.before)] if args.before else [])
            rows = cli_rows(clis, csv, p, q, args.series, threads, args.repeats, tmp)
            rows += independent_rows(args.cli, csv, p, q, args.series, cores, args.repeats, tmp)
            if python_ok:
                rows += python_rows(panel, p, q, workers, args.repeats, dask_ok)
            one = rows[0][2]
            L += ["### %s" % name, "",
                  "| how | cores | series/s | seconds | efficiency per core | spread | load | CPU ms per series |",
                  "|---|---|---|---|---|---|---|---|"]
            for how, c, rate, secs, spread, load, cpu in rows:
                L.append("| %s | %d | %.1f | %.2f | %.2f | %.2f | %.1f | %s |" % (
                    how, c, rate, secs, rate / (c * one), spread, load, "%.2f" % cpu if cpu else "–"))
            L.append("")
            print(name, "done", file=sys.stderr)
    print("\n".join(L))


if __name__ == "__main__":
    main()
