"""The toolkit on the bundled data and a model file (the VAR(1) that
`dederir fit --model-out` just wrote, in `make demo`), from Python: the
forecasts and the residual checks printed, and the plots written (forecast
fan chart, residual correlations, impulse responses, residual diagnostics).

    build/tools/dederir fit --data examples/macro_growth.csv -p 1 -q 0 --model-out build/demo/var1.json
    PYTHONPATH=build/python /usr/bin/python3 examples/plot_demo.py --model build/demo/var1.json --out build/demo
"""
import argparse
import json
import pathlib

import pandas as pd

import dederir

HERE = pathlib.Path(__file__).resolve().parent


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--model", required=True, help="model file (JSON) of the bundled data's series")
    ap.add_argument("--out", default=".", help="folder of the PNG files")
    ap.add_argument("--horizon", type=int, default=12)
    args = ap.parse_args()
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    w = pd.read_csv(HERE / "macro_growth.csv")             # the header names the series
    # Quarterly growth rates from 1959Q2 (examples/README.md): dated axes.
    w.index = pd.period_range("1959Q2", periods=len(w), freq="Q")
    doc = json.loads(pathlib.Path(args.model).read_text())
    model = dict(ar=doc.get("ar", []), ma=doc.get("ma", []), cov=doc["cov"], mean=doc.get("mean"),
                 scale=doc.get("scale", 1.0), psi_tol=doc.get("psi_tol", 1e-8))
    print("forecasts and residual checks of the model in", args.model)
    fc = dederir.forecast(w, args.horizon, **model)
    print(fc.frame().round(4).to_string())
    print()
    diag = dederir.check(w, lags=12, **model)
    print(diag.summary())
    print()
    irf = dederir.irf(16, names=list(w.columns), **{k: model[k] for k in ("ar", "ma", "cov", "scale")})
    for name, fig in (("forecast.png", lambda p: dederir.plots.forecast_fan(fc, data=w, last=40, path=p)),
                      ("residual_correlations.png", lambda p: dederir.plots.residual_correlations(diag, path=p)),
                      ("impulse_responses.png", lambda p: dederir.plots.impulse_responses(irf, path=p)),
                      ("diagnostics.png", lambda p: dederir.plots.diagnostics(diag, data=w, path=p))):
        fig(out / name)
        print("wrote", out / name)


if __name__ == "__main__":
    main()
