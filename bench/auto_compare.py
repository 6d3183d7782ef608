#!/usr/bin/python3
"""The automatic choice side by side with R's forecast::auto.arima, in one run
(not part of make test):

  classic   per-series time of dederir.auto_fit (one thread) against
            auto.arima (default settings, and approximation = FALSE, stepwise
            = TRUE), timed inside R, and the AICc of each choice in the exact
            likelihood of the differenced series (R's choice refitted by
            arima(method = "ML") on the differenced series; ln 2 pi exact);
  panel     a simulated panel of ARIMA series of mixed lengths and periods
            1, 4, 12: time per series, the median hold-out MASE over the last
            h values (scaled by the in-sample seasonal naive error) of
            dederir.forecast_many and of auto.arima's forecasts;
  scaling   forecast_many's throughput over 1..N threads and over a Dask
            LocalCluster of worker processes;
  recovery  how often the true orders of simulated series are chosen (k = 1
            by auto_fit; k = 2 by select's BIC among VARMA(p, q), p, q <= 2).

    /usr/bin/python3 bench/auto_compare.py [--panel N] [--out bench/auto_results.md]

It prints a Markdown report (with the load average) and writes it to --out.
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
  t0 <- proc.time()[["elapsed"]]
  m <- tryCatch(if (mode == "default") auto.arima(fitx) else auto.arima(fitx, approximation = FALSE, stepwise = TRUE),
                error = function(e) NULL)
  secs <- proc.time()[["elapsed"]] - t0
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
    """The report so far, printed and written (a long run keeps what it measured)."""
    pathlib.Path(out).write_text("\n".join(report) + "\n")


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    out += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--panel", type=int, default=120)
    ap.add_argument("--horizon", type=int, default=8)
    ap.add_argument("--out", default=str(HERE / "auto_results.md"))
    args = ap.parse_args()
    report = ["## Automatic choice against forecast::auto.arima", "",
              "Load average at the start: %s; %d cores." % (" ".join("%.2f" % v for v in os.getloadavg()),
                                                            os.cpu_count()), ""]

    # classic
    cs = classic_series()
    mine, rdef, rexact = ours(cs), r_run(cs, "default"), r_run(cs, "exact")
    rows = []
    for name in cs:
        a, b, c = mine[name], rdef[name], rexact[name]
        rows.append((name, cs[name][0], len(cs[name][1]), a[2], "%.1f" % (1e3 * a[0]), c[2].replace("_", " "),
                     "%.1f" % (1e3 * b[0]), "%.1f" % (1e3 * c[0]), "%.3f" % a[1], "%.3f" % c[1],
                     "%.3f" % (a[1] - c[1])))
    report += ["### Classic series (one core each)", "",
               "AICc in the exact likelihood of the differenced series, ln 2 pi exact; R's choice (approximation "
               "= FALSE, stepwise = TRUE) refitted by arima(method = \"ML\") on the differenced series.", "",
               table(["series", "s", "n", "dederir", "ms", "auto.arima exact", "R default ms", "R exact ms",
                      "AICc dederir", "AICc R", "difference"], rows), ""]
    t_ours = np.median([mine[n][0] for n in cs])
    t_def = np.median([rdef[n][0] for n in cs])
    t_ex = np.median([rexact[n][0] for n in cs])
    report.append("Median time per series: dederir %.1f ms, auto.arima default %.1f ms, approximation = FALSE "
                  "%.1f ms.  AICc worse than R's exact choice by more than 1e-4 in %d of %d series." % (
                      1e3 * t_ours, 1e3 * t_def, 1e3 * t_ex,
                      sum(1 for n in cs if mine[n][1] > rexact[n][1] + 1e-4), len(cs)))
    report.append("")
    flush(report, args.out)

    # panel
    h = args.horizon
    panel = simulated_panel(args.panel)
    t0 = time.perf_counter()
    fm = dederir.forecast_many({k: v[1][:-h] for k, v in panel.items()}, h, threads=1)
    one_core = time.perf_counter() - t0
    rp_def = r_run(panel, "default", h)
    rp_ex = r_run(panel, "exact", h)
    m_ours, m_def, m_ex = [], [], []
    # forecast_many takes one period for the panel: the MASE comes from auto_fit with each series' period.
    mine_p = ours(panel, h)
    for name, (s, x) in panel.items():
        if mine_p[name][3] is not None:
            m_ours.append(mase(x, h, s, mine_p[name][3]))
        if rp_def[name][3] is not None:
            m_def.append(mase(x, h, s, rp_def[name][3]))
        if rp_ex[name][3] is not None:
            m_ex.append(mase(x, h, s, rp_ex[name][3]))
    per = lambda res: 1e3 * np.mean([v[0] for v in res.values()])
    report += ["### Simulated panel", "",
               "%d series (the issue asks 10,000: this run is smaller for the time the shared machine allowed), "
               "lengths 24-500, periods 1, 4, 12 in turn, hold-out of the last %d values." % (len(panel), h), "",
               table(["", "mean ms per series (1 core)", "series/s per core", "median MASE"],
                     [("dederir auto_fit (with period)", "%.1f" % per(mine_p), "%.1f" % (1e3 / per(mine_p)),
                       "%.3f" % np.median(m_ours)),
                      ("dederir forecast_many (no period), 1 thread", "%.1f" % (1e3 * one_core / len(panel)),
                       "%.1f" % (len(panel) / one_core), ""),
                      ("auto.arima default", "%.1f" % per(rp_def), "%.1f" % (1e3 / per(rp_def)),
                       "%.3f" % np.median(m_def)),
                      ("auto.arima approximation = FALSE", "%.1f" % per(rp_ex), "%.1f" % (1e3 / per(rp_ex)),
                       "%.3f" % np.median(m_ex))]), ""]
    flush(report, args.out)

    # scaling
    big = {k: v[1] for k, v in simulated_panel(max(60, args.panel)).items()}
    rows = []
    base = None
    for threads in (1, 2, 4, 8, 15):
        t0 = time.perf_counter()
        dederir.forecast_many(big, h, threads=threads)
        secs = time.perf_counter() - t0
        base = base or secs
        rows.append(("%d threads" % threads, "%.2f" % secs, "%.1f" % (len(big) / secs), "%.2f" % (base / secs)))
    try:
        from dask import distributed
        for workers in (2, 4):
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                          host="127.0.0.1", dashboard_address=None) as c, distributed.Client(c) as cl:
                dederir.forecast_many(dict(list(big.items())[:4]), h, cl)  # warm the workers
                t0 = time.perf_counter()
                dederir.forecast_many(big, h, cl)
                secs = time.perf_counter() - t0
                rows.append(("Dask LocalCluster, %d worker processes" % workers, "%.2f" % secs,
                             "%.1f" % (len(big) / secs), "%.2f" % (base / secs)))
    except ImportError:
        pass
    report += ["### forecast_many scaling", "",
               "%d series, h = %d, no period; load average now %s." % (
                   len(big), h, " ".join("%.2f" % v for v in os.getloadavg())), "",
               table(["run", "seconds", "series/s", "speed-up"], rows), ""]
    flush(report, args.out)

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
    var1 = [[[0.5, 0.3], [-0.2, 0.4]]]
    hits = 0
    for r in range(reps):
        w = dederir.simulate(200, ar=var1, cov=[[1.0, 0.3], [0.3, 1.0]], seed=1000 + r)
        s = dederir.select(w, 2, 2)
        hits += tuple(s.best_bic) == (1, 0)
    rows.append(("VAR(1), k = 2, n = 200 (select, BIC)", "%d of %d" % (hits, reps)))
    report += ["### Recovery of the true orders", "", table(["true model", "chosen exactly"], rows), ""]

    text = "\n".join(report) + "\n"
    print(text)
    pathlib.Path(args.out).write_text(text)


if __name__ == "__main__":
    main()
