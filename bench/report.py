#!/usr/bin/python3
"""Writes bench/RESULTS.md from one run of the benchmarks.

Usage: report.py BENCH_JSON MEMORY_JSON COMPARE_JSON OUT_MD [FIT_MD [SECTION_MD ...]]
BENCH_JSON is Google Benchmark's --benchmark_out of dederir_bench, MEMORY_JSON
its --memory_out, COMPARE_JSON the --json of compare.py.
"""
import json
import os
import platform
import statistics
import subprocess
import sys
import time


def machine():
    info = {}
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            key, _, val = line.partition(":")
            info[key.strip()] = val.strip()
    except OSError:
        pass
    model = info.get("Model name", platform.processor() or "unknown")
    cores = info.get("CPU(s)", "?")
    mhz = info.get("CPU max MHz") or info.get("CPU MHz")
    return model, cores, mhz


def main():
    bench_json, mem_json, cmp_json, out_md = sys.argv[1:5]
    # Optional: the Markdown table of bench/fit_compare.py.
    fit_md = sys.argv[5] if len(sys.argv) > 5 else None
    # Optional: further sections, each a Markdown file with its own heading
    # (bench/many_bench.py's), put in as they are.
    sections = sys.argv[6:]
    bench = json.load(open(bench_json))
    mem = json.load(open(mem_json))
    cmp = json.load(open(cmp_json))
    # The machine is shared: of the repetitions of a benchmark, the fastest
    # is the one least disturbed by other work, so the minimum is reported.
    times = {}
    for b in bench["benchmarks"]:
        if b.get("error_occurred") or b.get("run_type", "iteration") != "iteration":
            continue
        kind, case = b["name"].split("/")[:2]
        assert b["time_unit"] == "ns"
        t = b["real_time"]
        times[(kind, case)] = min(t, times.get((kind, case), t))

    def case_name(k, p, q, n):
        return "k%d_p%d_q%d_n%d" % (k, p, q, n)

    model, cores, mhz = machine()
    L = []
    L.append("# Benchmark results")
    L.append("")
    L.append("Written by `make bench` on %s." % time.strftime("%Y-%m-%d %H:%M"))
    L.append("")
    L.append("Machine: %s, %s logical CPUs%s; %s. The library is built Release "
             "(-O2 -ffp-contract=off); Google Benchmark (Debian's libbenchmark, which "
             "calls itself a %s build) only drives the loop. The machine is shared, so "
             "rows vary by some percent between runs." % (
                 model, cores, (", max %s MHz" % mhz) if mhz else "",
                 platform.platform(), bench["context"].get("library_build_type", "?")))
    L.append("")
    L.append("C++ times are the minimum over repetitions of Google Benchmark's mean time "
             "of one call of the export (C++), psi_tol = 1e-8. *cond* and *exact* are whole "
             "evaluations returning the standardized conditional or the exact residuals; "
             "*step* is the library's conditional residual step alone; *floor* is a pass "
             "written for the row's (k, p, q) at compile time (bench/floor_pass.hpp) that "
             "forms the same standardized residuals and the same sum of squares, checked "
             "bit for bit against the export before it is timed.")
    L.append("")
    L.append("## Table: this library against the floor and the peers")
    L.append("")
    L.append("| k | p | q | n | cond (µs) | exact (µs) | step (µs) | floor (µs) | cond/floor | exact/floor "
             "| ctypes (µs) | package (µs) | statsmodels (µs) | statsmodels/ours | statsmodels/package "
             "| R arima (µs) | R/ours |")
    L.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in cmp["rows"]:
        c = case_name(r["k"], r["p"], r["q"], r["n"])
        tc = times.get(("table_export_cond", c))
        te = times.get(("table_export_exact", c))
        tf = times.get(("table_floor", c))
        ts = times.get(("table_step", c))
        L.append("| %d | %d | %d | %d | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f | %.1f | %s | %.0f | %.0f× | %s | %s | %s |" % (
            r["k"], r["p"], r["q"], r["n"], tc / 1e3, te / 1e3, ts / 1e3, tf / 1e3, tc / tf, te / tf,
            r["t_ctypes"] * 1e6, "%.1f" % (r["t_package"] * 1e6) if r["t_package"] else "–",
            r["t_statsmodels"] * 1e6, r["ratio_statsmodels"],
            "%.0f×" % r["ratio_statsmodels_package"] if r["ratio_statsmodels_package"] else "–",
            "%.0f" % (r["t_r"] * 1e6) if r["t_r"] else "–",
            "%.0f×" % r["ratio_r"] if r["ratio_r"] else "–"))
    ratios = [r["ratio_statsmodels"] for r in cmp["rows"]]
    L.append("")
    L.append("statsmodels / ours (the export called through ctypes): minimum %.0f×, median "
             "%.0f× (targets: ≥ 50× on every row, ≥ 100× on the median row)." % (
                 min(ratios), statistics.median(ratios)))
    pk = [r["ratio_statsmodels_package"] for r in cmp["rows"] if r["ratio_statsmodels_package"]]
    if pk:
        L.append("Through the Python package, whose per-call checks and conversions add a "
                 "fixed cost, the ratios are minimum %.0f×, median %.0f×." % (
                     min(pk), statistics.median(pk)))
    L.append("")
    L.append("The peers' times come from `bench/compare.py` in the same run, on data "
             "simulated there, with the same parameters for every tool: statsmodels %s "
             "VARMAX.loglike (SARIMAX for k = 1), model built and parameters set once; R's "
             "`arima` with every coefficient fixed (it still concentrates the variance "
             "out). The log-likelihoods of this library and statsmodels agree to the "
             "difference of the stored ln 2π constant (largest relative difference %.1e)." % (
                 cmp["statsmodels"],
                 max(abs(r["loglik_ours"] - r["loglik_statsmodels"]) / abs(r["loglik_statsmodels"])
                     for r in cmp["rows"])))
    L.append("")
    L.append("## Scaling: (k, p, q) = (3, 1, 1)")
    L.append("")
    L.append("| n | cond (ms) | exact (ms) | floor (ms) | cond/floor | exact/floor | cond ns/obs "
             "| exact ns/obs | floor ns/obs |")
    L.append("|---|---|---|---|---|---|---|---|---|")
    per_obs = {}
    for n in (1000, 10000, 100000, 1000000):
        c = case_name(3, 1, 1, n)
        tc = times[("scaling_export_cond", c)]
        te = times[("scaling_export_exact", c)]
        tf = times[("scaling_floor", c)]
        per_obs[n] = (tc / n, te / n)
        L.append("| %d | %.3f | %.3f | %.3f | %.2f | %.2f | %.1f | %.1f | %.1f |" % (
            n, tc / 1e6, te / 1e6, tf / 1e6, tc / tf, te / tf, tc / n, te / n, tf / n))
    for i, label in ((0, "cond"), (1, "exact")):
        vals = [per_obs[n][i] for n in (10000, 100000, 1000000)]
        L.append("")
        L.append("Time per observation (%s), n = 10^4..10^6: max/min = %.2f (target ≤ 1.10)." % (
            label, max(vals) / min(vals)))
    L.append("")
    L.append("## Peak memory: (3, 1, 1)")
    L.append("")
    L.append("Peak resident memory (VmHWM, reset before the call) of one evaluation, above "
             "the process before the data were allocated, against data + residuals + the "
             "workspace the library allocates (lwork doubles, liwork ints). The workspace "
             "is allocated uninitialised, so pages the call never touches (the weight "
             "blocks past the truncation point) cost no memory. At n = 1000 the arrays come from heap memory the process already held, so that row measures nothing.")
    L.append("")
    L.append("| n | residuals | data + resid (MB) | workspace (MB) | sum (MB) | peak (MB) | peak/sum |")
    L.append("|---|---|---|---|---|---|---|")
    for m in mem:
        total = m["data_resid_bytes"] + m["workspace_bytes"]
        L.append("| %d | %s | %.2f | %.2f | %.2f | %.2f | %.2f |" % (
            m["n"], "exact" if m["want_resid"] else "cond", m["data_resid_bytes"] / 1e6,
            m["workspace_bytes"] / 1e6, total / 1e6, m["peak_total_bytes"] / 1e6,
            m["peak_total_bytes"] / total))
    L.append("")
    if fit_md:
        L.append("## Fitting: `dederir fit` against statsmodels' VARMAX.fit and R's arima")
        L.append("")
        L.append("Wall time of one maximum-likelihood fit with default options (a mean; "
                 "statsmodels' intercept and fit() defaults; R's arima(method = \"ML\")) on the "
                 "same data and orders, from `bench/fit_compare.py` in the same run: ours "
                 "in-process through the Python package, R's timed by its own system.time; "
                 "each time the minimum over repeated runs (SARIMAX for one series). Logliks "
                 "in the library's convention.")
        L.append("")
        L.extend(open(fit_md).read().rstrip("\n").split("\n"))
        L.append("")
    for md in sections:
        L.extend(open(md).read().rstrip("\n").split("\n"))
        L.append("")
    # The measured gain of each change to the hot steps, written by hand.
    gains = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gains.md")
    if os.path.exists(gains):
        L.extend(open(gains).read().rstrip("\n").split("\n"))
        L.append("")
    open(out_md, "w").write("\n".join(L))


if __name__ == "__main__":
    main()
