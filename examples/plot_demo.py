"""The three plots of the toolkit for the bundled data and its VARMA(1, 1):
forecast fan chart, residual correlations, impulse responses.

    python3 examples/plot_demo.py --cli build/tools/dederir --out build/demo
"""
import argparse
import json
import pathlib
import subprocess
import sys

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))
import dederir.plots  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cli", default="dederir", help="the dederir tool")
    ap.add_argument("--out", default=".", help="folder of the PNG files")
    ap.add_argument("--horizon", type=int, default=12)
    args = ap.parse_args()
    data, model = HERE / "macro_growth.csv", HERE / "macro_varma11.json"
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    def tool(*argv):
        r = subprocess.run([args.cli, *map(str, argv), "--json"], capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(r.stderr.strip())
        return json.loads(r.stdout)

    names = (HERE / "macro_growth.csv").read_text().splitlines()[0].split(",")
    w = np.loadtxt(data, delimiter=",", skiprows=1)
    files = {
        "forecast.png": lambda p: dederir.plots.forecast_fan(
            tool("forecast", "--data", data, "--model", model, "--horizon", args.horizon), data=w, last=40, path=p),
        "residual_correlations.png": lambda p: dederir.plots.residual_correlations(
            tool("check", "--data", data, "--model", model, "--lags", 12), path=p),
        "impulse_responses.png": lambda p: dederir.plots.impulse_responses(
            tool("irf", "--model", model, "--horizon", 16, "--names", ",".join(names)), path=p),
    }
    for name, draw in files.items():
        draw(out / name)
        print("wrote", out / name)


if __name__ == "__main__":
    main()
