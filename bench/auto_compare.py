#!/usr/bin/python3
"""The automatic choice side by side with R's forecast::auto.arima, in one run
(not part of make test).  Ours and R's runs are interleaved chunk by chunk, and
every table carries the load average it was measured at.

  classic   per-series time of dederir.auto_fit (one thread) against
            auto.arima (default settings, and approximation = FALSE, stepwise
            = TRUE), timed inside R by system.time, and the AICc of each choice
            in the exact likelihood of the differenced series (R's choice
            refitted by arima(method = "ML") on the differenced series; ln 2 pi
            exact);
  panel     a simulated panel (--panel series, default 10,000) of ARIMA series
            of mixed lengths 24-500 and periods 1, 4, 12: the whole panel by
            dederir.forecast_many on --threads threads (throughput, median
            hold-out MASE over the last h values, scaled by the in-sample
            seasonal naive error); a seeded subsample (--r-sample) by auto_fit
            on one thread and by auto.arima both ways (time per series, AICc,
            MASE on the same series);
  scaling   forecast_many's throughput over 1..15 threads and over a Dask
            LocalCluster of 1..8 worker processes (one thread each), with a plot
            of series per second against workers (--plot);
  recovery  how often the true orders of simulated series are chosen.

    /usr/bin/python3 bench/auto_compare.py [--panel N] [--r-sample M] [--out bench/auto_results.md]

It prints a Markdown report and writes it to --out as it goes.
"""
import argparse
import concurrent.futures
import math
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "build" / "python"))
import dederir  # noqa: E402

PEERS = HERE.parent / "toolkit" / "tests" / "auto_arima_peers.txt"
LN2PI_LIBRARY = 1.8378771


def classic_series():
    out = {}
    for line in PEERS.read_text().splitlines():
        f = line.split()
        if f[2] in ("stepwise", "seasonal") and f[0] not in out:
            out[f[0]] = (int(f[1]), np.array([float(v) for v in f[13:]]))
    return out


R_TIMER = r"""
suppressMessages(library(forecast))
args <- commandArgs(TRUE)
lines <- readLines(args[1]); h <- as.integer(args[2]); mode <- args[3]
for (line in lines) {
  f <- strsplit(line, " ")[[1]]
  name <- f[1]; s <- as.integer(f[2]); x <- ts(as.numeric(f[-(1:2)]), frequency = s)
  fitx <- if (h > 0) ts(head(as.numeric(x), -h), frequency = s) else x
  m <- NULL
  secs <- system.time(m <- tryCatch(if (mode == "default") auto.arima(fitx) else
                                      auto.arima(fitx, approximation = FALSE, stepwise = TRUE),
                                    error = function(e) NULL))[["elapsed"]]
  if (is.null(m)) { cat(name, secs, "NA NA NA\n"); next }
  o <- arimaorder(m); if (length(o) == 3) o <- c(o, 0, 0, 0)
  constant <- any(names(coef(m)) %in% c("intercept", "drift"))
  y <- as.numeric(fitx)
  if (o[5] > 0) y <- diff(y, lag = s, differences = o[5])
  if (o[2] > 0) y <- diff(y, differences = o[2])
  g <- tryCatch(arima(y, order = c(o[1], 0, o[3]), seasonal = list(order = c(o[4], 0, o[6]), period = s),
                      include.mean = constant, method = "ML", optim.control = list(maxit = 1000)),
                error = function(e) NULL)
  aicc <- NA
  if (!is.null(g)) { k <- length(g$coef) + 1; aicc <- -2 * g$loglik + 2 * k + 2 * k * (k + 1) / (length(y) - k - 1) }
  fc <- if (h > 0) paste(sprintf("%.10g", as.numeric(forecast(m, h = h)$mean)), collapse = ",") else "NA"
  model <- gsub(" ", "_", paste0("ARIMA(", o[1], ",", o[2], ",", o[3], ")(", o[4], ",", o[5], ",", o[6], ")"))
  cat(name, secs, sprintf("%.10f", aicc), model, fc, "\n")
}
"""


def r_run(series, mode, h=0):
    """{name: (seconds, aicc, model, forecasts)} of auto.arima in R."""
    with tempfile.TemporaryDirectory() as tmp:
        data = pathlib.Path(tmp) / "series.txt"
        data.write_text("".join("%s %d %s\n" % (name, s, " ".join("%.17g" % v for v in x))
                                for name, (s, x) in series.items()))
        script = pathlib.Path(tmp) / "timer.R"
        script.write_text(R_TIMER)
        out = subprocess.run(["Rscript", str(script), str(data), str(h), mode], capture_output=True, text=True,
                             check=True).stdout
    res = {}
    for line in out.splitlines():
        f = line.split()
        fc = np.array([float(v) for v in f[4].split(",")]) if f[4] != "NA" else None
        res[f[0]] = (float(f[1]), float(f[2]) if f[2] != "NA" else math.nan, f[3], fc)
    return res


def ours(series, h=0):
    """{name: (seconds, aicc in R's convention, model, forecasts)} of auto_fit, one thread."""
    res = {}
    for name, (s, x) in series.items():
        fx = x[:-h] if h else x
        t0 = time.perf_counter()
        try:
            a = dederir.auto_fit(fx, period=s, threads=1)
        except ValueError:
            res[name] = (time.perf_counter() - t0, math.nan, "error", None)
            continue
        fc = a.forecast(h).mean[:, 0] if h else None
        secs = time.perf_counter() - t0
        res[name] = (secs, a.aicc - a.n_used * (LN2PI_LIBRARY - math.log(2 * math.pi)), a.model, fc)
    return res


def mase(x, h, s, fc):
    """Mean absolute error of the h forecasts over the in-sample mean absolute
    seasonal-naive error (lag s, 1 without a period)."""
    train, test = x[:-h], x[-h:]
    m = s if s > 1 and len(train) > s else 1
    scale = np.mean(np.abs(train[m:] - train[:-m]))
    return float(np.mean(np.abs(test - fc)) / scale) if scale > 0 else math.nan


def simulated_panel(count, seed=20261224):
    """ARIMA series: lengths 24..500 (log-uniform), periods 1, 4, 12 in turn,
    AR(1)/MA(1) parts with random coefficients, d in {0, 1}, seasonal
    patterns for the seasonal ones."""
    rng = np.random.default_rng(seed)
    out = {}
    for i in range(count):
        s = (1, 4, 12)[i % 3]
        n = int(round(math.exp(rng.uniform(math.log(max(24, 2 * s + 8)), math.log(500)))))
        e = rng.standard_normal(n + 100)
        phi, theta = rng.uniform(-0.8, 0.8), rng.uniform(-0.8, 0.8)
        w = np.zeros(n + 100)
        for t in range(1, n + 100):
            w[t] = phi * w[t - 1] + e[t] + theta * e[t - 1]
        w = w[100:]
        if rng.random() < 0.5:
            w = np.cumsum(w) * 0.3
        if s > 1:
            w = w + rng.uniform(1, 4) * np.sin(2 * np.pi * np.arange(n) / s + rng.uniform(0, 6))
        out["sim%05d" % i] = (s, w + 50)
    return out


def flush(report, out):
    """The report so far, written atomically (a long run keeps what it measured)."""
    path = pathlib.Path(out)
    tmp = path.with_name("." + path.name + ".tmp")
    tmp.write_text("\n".join(report) + "\n")
    os.replace(tmp, path)


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    out += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(out)


def load():
    return " ".join("%.2f" % v for v in os.getloadavg())


def chunks(names, size):
    return [names[i:i + size] for i in range(0, len(names), size)]


def interleaved(series, h, size):
    """Ours, R default and R exact chunk by chunk (so that the load falls on
    all three alike); returns the three result maps and the loads seen."""
    mine, rdef, rexact, loads = {}, {}, {}, []
    for part in chunks(list(series), size):
        sub = {n: series[n] for n in part}
        loads.append(os.getloadavg()[0])
        mine.update(ours(sub, h))
        rdef.update(r_run(sub, "default", h))
        rexact.update(r_run(sub, "exact", h))
    return mine, rdef, rexact, loads


def atomic_savefig(fig, path):
    """The plot written to a temporary file beside path, then renamed over it."""
    path = pathlib.Path(path)
    tmp = path.with_name("." + path.name + ".tmp")
    fig.savefig(tmp, dpi=100, format=path.suffix.lstrip(".") or "png")
    os.replace(tmp, path)


def forecast_panel(panel, h, executor=None, threads=0):
    """forecast_many over the panel, one call per period; (seconds, frame by id)."""
    import pandas as pd
    frames, secs = [], 0.0
    for s in (1, 4, 12):
        part = {k: v[1][:-h] for k, v in panel.items() if v[0] == s}
        if not part:
            continue
        t0 = time.perf_counter()
        frames.append(dederir.forecast_many(part, h, executor, period=s, threads=threads))
        secs += time.perf_counter() - t0
    return secs, pd.concat(frames)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--panel", type=int, default=10000)
    ap.add_argument("--r-sample", type=int, default=90, help="series of the panel also run in R (seeded)")
    ap.add_argument("--threads", type=int, default=15, help="threads of the whole-panel run")
    ap.add_argument("--panel-seconds", type=float, default=1500, help="time budget of the whole-panel run")
    ap.add_argument("--scaling", type=int, default=90, help="series of the scaling runs")
    ap.add_argument("--horizon", type=int, default=8)
    ap.add_argument("--out", default=str(HERE / "auto_results.md"))
    ap.add_argument("--plot", default=str(HERE / "auto_scaling.png"))
    ap.add_argument("--skip-classic", action="store_true")
    args = ap.parse_args()
    h = args.horizon
    report = ["## Automatic choice against forecast::auto.arima", "",
              "Load average at the start: %s; %d cores." % (load(), os.cpu_count()), ""]

    # classic
    if not args.skip_classic:
        cs = classic_series()
        mine, rdef, rexact, loads = interleaved(cs, 0, 5)
        rows = []
        for name in cs:
            a, b, c = mine[name], rdef[name], rexact[name]
            rows.append((name, cs[name][0], len(cs[name][1]), a[2], "%.1f" % (1e3 * a[0]), c[2].replace("_", " "),
                         "%.1f" % (1e3 * b[0]), "%.1f" % (1e3 * c[0]), "%.3f" % a[1], "%.3f" % c[1],
                         "%.3f" % (a[1] - c[1])))
        report += ["### Classic series (one core each)", "",
                   "AICc in the exact likelihood of the differenced series, ln 2 pi exact; R's choice (approximation "
                   "= FALSE, stepwise = TRUE) refitted by arima(method = \"ML\") on the differenced series.  "
                   "Ours and R's runs interleaved in chunks of 5 series; 1-minute load average %.1f-%.1f." % (
                       min(loads), max(loads)), "",
                   table(["series", "s", "n", "dederir", "ms", "auto.arima exact", "R default ms", "R exact ms",
                          "AICc dederir", "AICc R", "difference"], rows), ""]
        t_ours = np.median([mine[n][0] for n in cs])
        t_def = np.median([rdef[n][0] for n in cs])
        t_ex = np.median([rexact[n][0] for n in cs])
        ratio_def = np.median([rdef[n][0] / mine[n][0] for n in cs])
        ratio_ex = np.median([rexact[n][0] / mine[n][0] for n in cs])
        report.append("Median time per series: dederir %.1f ms, auto.arima default %.1f ms, approximation = FALSE "
                      "%.1f ms; median ratio R / dederir %.2f (default), %.2f (exact).  AICc worse than R's exact "
                      "choice by more than 1e-4 in %d of %d series." % (
                          1e3 * t_ours, 1e3 * t_def, 1e3 * t_ex, ratio_def, ratio_ex,
                          sum(1 for n in cs if mine[n][1] > rexact[n][1] + 1e-4), len(cs)))
        report.append("")
        flush(report, args.out)

    # panel: the whole of it by forecast_many, a seeded subsample also by R
    panel = simulated_panel(args.panel)
    rng = np.random.default_rng(20261224)
    names = list(panel)
    sample = sorted(rng.choice(len(names), size=min(args.r_sample, len(names)), replace=False))
    sub = {names[i]: panel[names[i]] for i in sample}
    mine_p, rp_def, rp_ex, loads = interleaved(sub, h, 10)
    m_ours, m_def, m_ex, worse, both = [], [], [], 0, 0
    for name, (s, x) in sub.items():
        if mine_p[name][3] is not None:
            m_ours.append(mase(x, h, s, mine_p[name][3]))
        if rp_def[name][3] is not None:
            m_def.append(mase(x, h, s, rp_def[name][3]))
        if rp_ex[name][3] is not None:
            m_ex.append(mase(x, h, s, rp_ex[name][3]))
        if not math.isnan(mine_p[name][1]) and not math.isnan(rp_ex[name][1]):
            both += 1
            worse += mine_p[name][1] > rp_ex[name][1] + 1e-4
    per = lambda res: 1e3 * np.mean([v[0] for v in res.values()])
    med = lambda res: 1e3 * np.median([v[0] for v in res.values()])
    by_period = []
    for s in (1, 4, 12):
        ns = [n for n in sub if sub[n][0] == s]
        if ns:
            by_period.append("s = %d: dederir %.0f ms, R default %.0f ms, R exact %.0f ms (mean of %d)" % (
                s, 1e3 * np.mean([mine_p[n][0] for n in ns]), 1e3 * np.mean([rp_def[n][0] for n in ns]),
                1e3 * np.mean([rp_ex[n][0] for n in ns]), len(ns)))
    report += ["### Simulated panel", "",
               "%d series, lengths 24-500 (log-uniform), periods 1, 4, 12 in turn, ARMA(1,1) parts, half "
               "integrated, hold-out of the last %d values (the whole panel's run is the last section)." % (
                   len(panel), h), "",
               "A seeded subsample of %d series run by both, interleaved in chunks of 10 (one core each; R timed "
               "by system.time inside R; 1-minute load average %.1f-%.1f):" % (len(sub), min(loads), max(loads)), "",
               table(["", "mean ms per series", "median ms", "series/s per core", "median MASE"],
                     [("dederir auto_fit (with period)", "%.1f" % per(mine_p), "%.1f" % med(mine_p),
                       "%.2f" % (1e3 / per(mine_p)), "%.3f" % np.median(m_ours)),
                      ("auto.arima default", "%.1f" % per(rp_def), "%.1f" % med(rp_def), "%.2f" % (1e3 / per(rp_def)),
                       "%.3f" % np.median(m_def)),
                      ("auto.arima approximation = FALSE", "%.1f" % per(rp_ex), "%.1f" % med(rp_ex),
                       "%.2f" % (1e3 / per(rp_ex)), "%.3f" % np.median(m_ex))]), "",
               "By period: " + "; ".join(by_period) + ".  AICc (exact likelihood, R's choice refitted by ML) worse "
               "than auto.arima(approximation = FALSE)'s by more than 1e-4 in %d of %d series." % (worse, both), ""]
    flush(report, args.out)

    # scaling
    rng = np.random.default_rng(5)
    pick = sorted(rng.choice(len(names), size=min(args.scaling, len(names)), replace=False))
    small = {names[i]: panel[names[i]] for i in pick}
    rows, points = [], []
    base = None
    for threads in (1, 2, 4, 8, 15):
        l0 = os.getloadavg()[0]
        secs, _ = forecast_panel(small, h, threads=threads)
        base = base or secs
        rows.append(("%d threads" % threads, "%.2f" % secs, "%.1f" % (len(small) / secs), "%.2f" % (base / secs),
                     "%.1f" % l0))
        points.append(("threads", threads, len(small) / secs))
    try:
        from dask import distributed
        for workers in (1, 2, 4, 8):
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                          host="127.0.0.1", dashboard_address=None) as c, distributed.Client(c) as cl:
                dederir.forecast_many({k: v[1] for k, v in list(small.items())[:workers]}, h, cl)  # warm the workers
                l0 = os.getloadavg()[0]
                secs, _ = forecast_panel(small, h, cl)
                rows.append(("Dask LocalCluster, %d worker processes" % workers, "%.2f" % secs,
                             "%.1f" % (len(small) / secs), "%.2f" % (base / secs), "%.1f" % l0))
                points.append(("dask", workers, len(small) / secs))
    except ImportError:
        pass
    report += ["### forecast_many scaling", "",
               "%d series of the panel (seeded), h = %d, each period in its own call; plot `%s`." % (
                   len(small), h, pathlib.Path(args.plot).name), "",
               table(["run", "seconds", "series/s", "speed-up", "load (1 min)"], rows), ""]
    flush(report, args.out)
    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, ax = plt.subplots(figsize=(6, 4))
        for kind, label, style in (("threads", "forecast_many, threads", "o-"),
                                   ("dask", "forecast_many, Dask LocalCluster processes", "s--")):
            pts = [(w, r) for k, w, r in points if k == kind]
            if pts:
                ax.plot([w for w, _ in pts], [r for _, r in pts], style, label=label)
        ax.set_xlabel("workers (threads or processes)")
        ax.set_ylabel("series per second")
        ax.set_title("%d series, h = %d; load %s" % (len(small), h, load()), fontsize=9)
        ax.legend()
        fig.tight_layout()
        atomic_savefig(fig, args.plot)

    # recovery
    rng = np.random.default_rng(7)
    truth = [((1, 0, 0), [0.6], []), ((0, 0, 1), [], [-0.5]), ((1, 0, 1), [0.7], [-0.4]), ((2, 0, 0), [1.0, -0.5], []),
             ((0, 1, 1), [], [-0.6])]
    rows = []
    reps = 20
    for (p, d, q), ar, ma in truth:
        hits = 0
        for r in range(reps):
            x = dederir.simulate(200, ar=[[[a]] for a in ar] or (), ma=[[[m]] for m in ma] or (), cov=[[1.0]],
                                 seed=int(rng.integers(1 << 30)))[:, 0] if (ar or ma) else None
            if d:
                x = np.cumsum(dederir.simulate(201, ma=[[[m]] for m in ma], cov=[[1.0]],
                                               seed=int(rng.integers(1 << 30)))[:, 0])
            a = dederir.auto_fit(x, threads=1)
            hits += (a.p, a.d, a.q) == (p, d, q)
        rows.append(("ARIMA(%d,%d,%d), n = 200" % (p, d, q), "%d of %d" % (hits, reps)))
    report += ["### Recovery of the true orders", "", table(["true model", "chosen exactly"], rows), "",
               "Load average at the end: %s." % load(), ""]

    # the whole panel by forecast_many, in chunks, within a time budget
    import pandas as pd
    load0 = load()
    secs, frames, done = 0.0, [], 0
    for part in chunks(names, 900):
        if secs > args.panel_seconds:
            break
        t, f = forecast_panel({n: panel[n] for n in part}, h, threads=args.threads)
        secs += t
        frames.append(f)
        done += len(part)
    frame = pd.concat(frames)
    errors = frame[frame["error"].notna()]
    m_all = []
    for sid, g in frame[frame["error"].isna()].groupby("id", sort=False):
        s, x = panel[sid]
        m_all.append(mase(x, h, s, g.sort_values("step")["mean"].to_numpy()))
    report += ["### The whole panel by forecast_many", "",
               "%d of the %d series (chunks of 900, one call per period, until %.0f s had passed) on %d threads: "
               "%.1f s, %.1f series/s, %.2f series/s per thread; %d series without a model (their error column); "
               "median hold-out MASE %.3f over %d series.  Load average before: %s; after: %s." % (
                   done, len(panel), args.panel_seconds, args.threads, secs, done / secs, done / secs / args.threads,
                   errors["id"].nunique(), np.median(m_all), len(m_all), load0, load()), ""]

    text = "\n".join(report) + "\n"
    print(text)
    flush(report, args.out)


if __name__ == "__main__":
    main()
