"""The toolkit on the bundled data and its VARMA(1, 1), from Python: the
forecasts printed, and three plots written (forecast fan chart, residual
correlations, impulse responses).

    PYTHONPATH=build/python python3 examples/plot_demo.py --out build/demo
"""
import argparse
import json
import pathlib

import pandas as pd

import dederir

HERE = pathlib.Path(__file__).resolve().parent


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=".", help="folder of the PNG files")
    ap.add_argument("--horizon", type=int, default=12)
    args = ap.parse_args()
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    w = pd.read_csv(HERE / "macro_growth.csv")             # the header names the series
    doc = json.loads((HERE / "macro_varma11.json").read_text())
    model = dict(ar=doc["ar"], ma=doc["ma"], cov=doc["cov"], scale=doc.get("scale", 1.0),
                 psi_tol=doc.get("psi_tol", 1e-8))
    fc = dederir.forecast(w, args.horizon, **model)
    print(fc.frame().round(4).to_string())
    print()
    diag = dederir.check(w, lags=12, **model)
    print(diag.summary())
    print()
    irf = dederir.irf(16, names=list(w.columns), **{k: model[k] for k in ("ar", "ma", "cov", "scale")})
    for name, fig in (("forecast.png", lambda p: dederir.plots.forecast_fan(fc, data=w, last=40, path=p)),
                      ("residual_correlations.png", lambda p: dederir.plots.residual_correlations(diag, path=p)),
                      ("impulse_responses.png", lambda p: dederir.plots.impulse_responses(irf, path=p))):
        fig(out / name)
        print("wrote", out / name)


if __name__ == "__main__":
    main()
