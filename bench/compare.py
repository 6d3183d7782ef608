#!/usr/bin/python3
"""Times one log-likelihood evaluation of this library against its peers.

On the same simulated data and the same parameters, in one run:
  - this library through ctypes on the shared library directly (the
    library's own time plus one foreign call), and through the Python package
    `dederir` (python/dederir) when it is importable, which adds its argument
    checks and conversions;
  - statsmodels' VARMAX loglike (SARIMAX for k = 1, since VARMAX needs two or
    more series): the model is built and its parameters set once, and only
    the evaluation is timed;
  - for k = 1, R's arima at fixed coefficients, when Rscript is installed
    (R concentrates the innovation variance out, so its value differs; it is
    timed, not compared).
Prints medians and ratios; --json FILE writes them for bench/report.py.

Usage: compare.py [--lib build/libdederir.so] [--json out.json] [--quick]
"""
import argparse
import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

TABLE = [(1, 1, 1, 500), (2, 1, 1, 500), (3, 2, 1, 1000), (3, 2, 2, 5000),
         (5, 2, 1, 2000), (10, 1, 1, 1000)]
PSI_TOL = 1e-8
HERE = os.path.dirname(os.path.abspath(__file__))


def make_model(k, p, q, rng):
    """Stationary, invertible model: blocks c_i (0.5 I + E_i), |E_i| <= 0.3/k,
    sum of c_i <= 1, so sum_i ||Phi_i||_inf < 1 (likewise for Theta)."""
    weights = [0.6, 0.3, 0.1]

    def blocks(order, sign):
        out = [sign * weights[i] * (0.5 * np.eye(k) + 0.3 / k * rng.uniform(-1, 1, (k, k)))
               for i in range(order)]
        return out
    phi, theta = blocks(p, 1.0), blocks(q, -1.0)
    a = 0.5 * rng.uniform(-1, 1, (k, k))
    sigma = np.eye(k) + a @ a.T / k
    return phi, theta, sigma


def median_time(fn, min_total=0.3, min_reps=5):
    """Median over batches of the time of one call; each batch runs long
    enough (about 20 ms) to make the timer's resolution negligible."""
    t0 = time.perf_counter()
    fn()
    one = max(time.perf_counter() - t0, 1e-7)
    per_batch = max(1, int(0.02 / one))
    samples = []
    start = time.perf_counter()
    while len(samples) < min_reps or time.perf_counter() - start < min_total:
        t0 = time.perf_counter()
        for _ in range(per_batch):
            fn()
        samples.append((time.perf_counter() - t0) / per_batch)
        if len(samples) >= 200:
            break
    return float(np.median(samples))


class CtypesLib:
    """The export called directly: sixteen pointers to double."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        # A handle without argtypes, called with the prebuilt byref() objects
        # below: ctypes then passes each pointer as it is, with no per-call
        # conversion (about 0.6 us per call against 2 us with POINTER
        # argtypes), so the figure is the library's time plus one foreign call.
        self.fn = self.lib["dederirdll"]
        self.fn.argtypes = None
        self.fn.restype = ctypes.c_int

    def prepare(self, data, phi, theta, sigma, want_resid=0):
        n, k = data.shape
        P = ctypes.POINTER(ctypes.c_double)
        arrs = {
            "data": np.asfortranarray(data.T),
            "ar": np.asfortranarray(np.hstack(phi)) if phi else np.zeros(1),
            "ma": np.asfortranarray(np.hstack(theta)) if theta else np.zeros(1),
            "cov": np.asfortranarray(sigma.copy()),
            "resid": np.zeros((k, n), order="F"),
        }
        sc = {name: ctypes.c_double(v) for name, v in
              [("k", k), ("p", len(phi)), ("q", len(theta)), ("n", n),
               ("want", want_resid), ("scale", 1.0), ("tol", PSI_TOL),
               ("loglik", 0.0), ("sumsq", 0.0), ("logdet", 0.0), ("ifault", -1.0)]}
        ptr = {name: a.ctypes.data_as(P) for name, a in arrs.items()}
        ref = ctypes.byref
        args = (ref(sc["k"]), ref(sc["p"]), ref(sc["q"]), ref(sc["n"]), ptr["data"],
                ptr["ar"], ptr["ma"], ptr["cov"], ref(sc["want"]), ptr["resid"],
                ref(sc["scale"]), ref(sc["tol"]), ref(sc["loglik"]), ref(sc["sumsq"]),
                ref(sc["logdet"]), ref(sc["ifault"]))
        f = self.fn

        def call():
            f(*args)
            return sc["loglik"].value
        call._keep = (arrs, sc)
        call()
        if sc["ifault"].value != 0:
            raise RuntimeError("ifault %g" % sc["ifault"].value)
        return call


def package_caller(build):
    """The Python package of the build directory `build` (its extension in
    build/python), when it exists and imports."""
    sys.path.insert(0, os.path.join(build, "python"))
    try:
        import dederir  # noqa: F401
        if hasattr(dederir, "loglik"):
            return dederir
    except Exception:
        pass
    return None


def statsmodels_caller(data, phi, theta, sigma):
    warnings.simplefilter("ignore")
    n, k = data.shape
    p, q = len(phi), len(theta)
    L = np.linalg.cholesky(sigma)
    if k == 1:
        from statsmodels.tsa.statespace.sarimax import SARIMAX
        mod = SARIMAX(data[:, 0], order=(p, 0, q), trend="n")
        # SARIMAX: (1 - phi(L)) y = (1 + theta(L)) e; our MA sign is opposite.
        params = [ph[0, 0] for ph in phi] + [-th[0, 0] for th in theta] + [sigma[0, 0]]
    else:
        from statsmodels.tsa.statespace.varmax import VARMAX
        mod = VARMAX(data, order=(p, q), trend="n")
        # VARMAX: y_t = sum A_i y_{t-i} + e_t + sum M_j e_{t-j}; A_i = Phi_i,
        # M_j = -Theta_j; parameters row-major, then the lower Cholesky factor
        # of the innovation covariance row by row.
        ar = np.hstack(phi).ravel() if p else np.zeros(0)
        ma = (-np.hstack(theta)).ravel() if q else np.zeros(0)
        chol = L[np.tril_indices(k)]
        params = np.concatenate([ar, ma, chol])
    params = np.asarray(params, dtype=float)
    mod.update(params)  # parameters set once

    def call():
        return mod.loglike(params)
    return call


def r_time(data, phi, theta, reps):
    """Median time of R's arima at fixed coefficients, timed inside R."""
    rscript = shutil.which("Rscript")
    if rscript is None:
        return None
    fixed = [ph[0, 0] for ph in phi] + [-th[0, 0] for th in theta]
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "x.txt")
        np.savetxt(path, data[:, 0], fmt="%.17g")
        code = f"""
x <- scan("{path}", quiet = TRUE)
fit <- function() arima(x, order = c({len(phi)}, 0, {len(theta)}), include.mean = FALSE,
  fixed = c({", ".join("%.17g" % v for v in fixed)}), transform.pars = FALSE, method = "ML")
invisible(fit())
t <- numeric({reps})
for (i in seq_len({reps})) {{ s <- proc.time()[["elapsed"]]; for (j in 1:20) fit();
  t[i] <- (proc.time()[["elapsed"]] - s) / 20 }}
cat(median(t), "\\n")
"""
        out = subprocess.run([rscript, "-e", code], capture_output=True, text=True, timeout=600)
        if out.returncode != 0:
            return None
        return float(out.stdout.split()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lib", default=os.path.join(HERE, "..", "build", "libdederir.so"))
    ap.add_argument("--json")
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()

    lib = CtypesLib(args.lib)
    # The package loads the same library file as the direct calls.
    pkg = package_caller(os.path.dirname(os.path.abspath(args.lib)))
    if pkg is None:
        sys.exit("compare.py: the Python package of the build beside %s is needed (its simulator makes the data)"
                 % args.lib)
    rng = np.random.default_rng(20240601)
    rows = []
    min_total = 0.1 if args.quick else 0.5
    for (k, p, q, n) in TABLE:
        phi, theta, sigma = make_model(k, p, q, rng)
        data = pkg.simulate(n, ar=phi, ma=theta, cov=sigma, seed=int(rng.integers(2 ** 63)))
        ours_c = lib.prepare(data, phi, theta, sigma)
        ll_ours = ours_c()
        t_ctypes = median_time(ours_c, min_total)
        t_pkg = None
        if pkg is not None:
            ar = np.stack(phi) if phi else None
            ma = np.stack(theta) if theta else None
            try:
                fpkg = lambda: pkg.loglik(data, ar=ar, ma=ma, cov=sigma, psi_tol=PSI_TOL)
                fpkg()
                t_pkg = median_time(fpkg, min_total)
            except Exception as exc:  # the package's interface may differ
                print("python package not usable here: %s" % exc, file=sys.stderr)
        sm = statsmodels_caller(data, phi, theta, sigma)
        ll_sm = float(sm())
        t_sm = median_time(sm, min_total)
        t_r = r_time(data, phi, theta, 5 if args.quick else 15) if k == 1 else None
        # The library's own figure is the direct call; the package adds its
        # argument checks and conversions on top, shown separately.
        t_lib = t_ctypes
        row = dict(k=k, p=p, q=q, n=n, loglik_ours=ll_ours, loglik_statsmodels=ll_sm,
                   t_ctypes=t_ctypes, t_package=t_pkg, t_statsmodels=t_sm, t_r=t_r,
                   ratio_statsmodels=t_sm / t_lib, ratio_r=(t_r / t_lib) if t_r else None,
                   ratio_statsmodels_package=(t_sm / t_pkg) if t_pkg else None)
        rows.append(row)
        print("k=%-2d p=%d q=%d n=%-5d ours %8.1f us (ctypes) %s statsmodels %9.1f us  x%5.0f"
              "%s   loglik %.6f vs %.6f" % (
                  k, p, q, n, t_lib * 1e6,
                  ("%8.1f us (package)" % (t_pkg * 1e6)) if t_pkg else "",
                  t_sm * 1e6, row["ratio_statsmodels"],
                  ("  R %8.1f us x%5.0f" % (t_r * 1e6, row["ratio_r"])) if t_r else "",
                  ll_ours, ll_sm))
    ratios = sorted(r["ratio_statsmodels"] for r in rows)
    print("statsmodels / ours: min x%.0f, median x%.0f" % (ratios[0], float(np.median(ratios))))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(dict(rows=rows, package=pkg is not None,
                           numpy=np.__version__,
                           statsmodels=__import__("statsmodels").__version__), f, indent=1)


if __name__ == "__main__":
    main()
