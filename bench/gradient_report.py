#!/usr/bin/python3
"""Markdown section on the gradient's cost from one run of dederir_gradient_bench.

Usage: gradient_report.py BENCH_JSON > gradient.md
BENCH_JSON is Google Benchmark's --benchmark_out of dederir_gradient_bench.
Of the repetitions of a benchmark the fastest is kept (the machine is shared).
"""
import json
import sys


def main():
    bench = json.load(open(sys.argv[1]))
    times, rows = {}, []
    for b in bench["benchmarks"]:
        if b.get("error_occurred") or b.get("run_type", "iteration") != "iteration":
            continue
        kind, case = b["name"].split("/")[:2]
        assert b["time_unit"] == "ns"
        key = (kind, case)
        times[key] = min(b["real_time"], times.get(key, b["real_time"]))
        if kind == "eval" and case not in rows:
            rows.append(case)
    out = ["## Gradient: cost in evaluations", "",
           "Time of `dederir::gradient` (loglik and every derivative: one forward pass "
           "through the library's steps, one adjoint sweep) against one evaluation "
           "through the C++ API (`try_evaluate`, the export with the API's copies), "
           "from `dederir_gradient_bench` in the same run; the eigenvalue-judged "
           "evaluation is the gradient's forward pass alone. psi_tol = 0 keeps all n "
           "inverse MA weights, the regime of the gradient's tests.", "",
           "| k | p | q | n | psi_tol | evaluation (µs) | eigenvalue-judged (µs) | gradient (µs) "
           "| gradient / evaluation | gradient on a workspace (µs) | its / evaluation |",
           "|---|---|---|---|---|---|---|---|---|---|---|"]
    ratios, ws_ratios = [], []
    for case in rows:
        fields = dict((f[0], f[1:]) for f in case.replace("tol", "t").split("_"))
        te, tg = times.get(("eval", case)), times.get(("gradient", case))
        ti = times.get(("eigen", case))
        tw = times.get(("gradient_ws", case))
        if te is None or tg is None or ti is None:
            continue
        ratios.append(tg / te)
        ws = "– | –"
        if tw is not None:
            ws_ratios.append(tw / te)
            ws = "%.1f | %.2f" % (tw / 1e3, tw / te)
        out.append("| %s | %s | %s | %s | %s | %.1f | %.1f | %.1f | %.2f | %s |" % (
            fields["k"], fields["p"], fields["q"], fields["n"], fields["t"], te / 1e3, ti / 1e3,
            tg / 1e3, tg / te, ws))
    out.append("")
    out.append("Gradient / evaluation: largest %.2f, smallest %.2f (target: at most 5)." % (
        max(ratios), min(ratios)))
    if ws_ratios:
        out.append("")
        out.append("On a workspace: largest %.2f, smallest %.2f." % (max(ws_ratios), min(ws_ratios)))
    print("\n".join(out))


if __name__ == "__main__":
    main()
