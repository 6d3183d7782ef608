"""Maximum-likelihood fit of a VARMA(p, q) without mean term, through the
`dederir fit --json` command of the command-line tool (the fitter and its
optimizer live there; this module only moves data and results)."""
import dataclasses
import json
import os
import pathlib
import shutil
import subprocess
import tempfile

import numpy as np


class FitError(RuntimeError):
    """The fit could not be run (bad input, or no feasible point at all)."""


@dataclasses.dataclass
class FitResult:
    ar: np.ndarray        # (p, k, k): Phi_1..Phi_p
    ma: np.ndarray        # (q, k, k): Theta_1..Theta_q
    cov: np.ndarray       # (k, k): Sigma, in the data's units
    ar_se: np.ndarray     # standard errors, NaN where unavailable, 0 for fixed entries
    ma_se: np.ndarray
    cov_se: np.ndarray
    loglik: float
    start_loglik: float   # at the Hannan-Rissanen start
    aic: float
    bic: float
    n_params: int
    evaluations: int
    starts: int
    starts_at_best: int
    status: str           # converged, max_evals, degenerate, boundary, failed
    status_text: str
    warnings: list
    seconds: float
    # The library's arguments at the estimate: loglik(data, ar, ma,
    # cov=cov_scaled, scale=scale) gives loglik bit for bit (cov is
    # scale * cov_scaled, equal to it only up to rounding).
    cov_scaled: np.ndarray
    scale: float


def _cli_path(cli):
    if cli:
        return cli
    if os.environ.get("DEDERIR_CLI"):
        return os.environ["DEDERIR_CLI"]
    # The tool of the build that made the library loglik uses (it sits in
    # tools/ of the same build directory), before the default build's: a
    # different build's tool would evaluate with a different library.
    builds = [pathlib.Path(__file__).resolve().parents[2] / "build"]
    if os.environ.get("DEDERIR_LIBRARY"):
        builds.insert(0, pathlib.Path(os.environ["DEDERIR_LIBRARY"]).resolve().parent)
    for build in builds:
        built = build / "tools" / "dederir"
        if built.exists():
            return str(built)
    found = shutil.which("dederir")
    if found:
        return found
    raise FileNotFoundError("cannot find the dederir command-line tool (set DEDERIR_CLI, "
                            "or build it with `make`)")


def _array(x, shape):
    return np.array([np.nan if v is None else v for v in np.ravel(np.array(x, dtype=object))],
                    dtype=float).reshape(shape)


def _zero_names(mask, kind, k, lags):
    if mask is None:
        return []
    m = np.asarray(mask).reshape(lags, k, k)
    return ["%s%d(%d,%d)" % (kind, b + 1, i + 1, c + 1)
            for b in range(lags) for i in range(k) for c in range(k) if not m[b, i, c]]


def fit(data, p, q, *, ar_free=None, ma_free=None, max_evals=20000, tol=1e-10, psi_tol=1e-8,
        starts=4, cli=None, timeout=None):
    """Fit w_t - sum Phi_i w_{t-i} = a_t - sum Theta_j a_{t-j}, a_t ~ N(0, Sigma).

    data: (n, k) array, one row per time point (a 1-d array is one series).
    ar_free, ma_free: optional (p, k, k) and (q, k, k) masks, False fixes an
    entry at zero.  Returns a FitResult; raises FitError for bad input or a
    fit that found no feasible point.
    """
    w = np.asarray(data, dtype=float)
    if w.ndim == 1:
        w = w[:, None]
    if w.ndim != 2:
        raise ValueError("data must be an (n, k) array")
    n, k = w.shape
    zero = _zero_names(ar_free, "Phi", k, p) + _zero_names(ma_free, "Theta", k, q)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "data.csv")
        # repr() of a float reads back as the same double.
        with open(path, "w") as f:
            for row in w:
                f.write(",".join(repr(float(v)) for v in row) + "\n")
        args = [_cli_path(cli), "fit", "--data", path, "-p", str(p), "-q", str(q), "--json",
                "--quiet", "--max-evals", str(max_evals), "--tol", repr(float(tol)),
                "--psi-tol", repr(float(psi_tol)), "--starts", str(starts)]
        for name in zero:
            args += ["--zero", name]
        proc = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if proc.returncode == 2 or not proc.stdout.strip():
        raise FitError(proc.stderr.strip() or "dederir fit failed")
    out = json.loads(proc.stdout)
    if proc.returncode != 0:
        raise FitError(out.get("status_text", proc.stderr.strip()))
    num = lambda v: float("nan") if v is None else float(v)
    return FitResult(
        ar=_array(out["ar"], (p, k, k)), ma=_array(out["ma"], (q, k, k)),
        cov=_array(out["cov"], (k, k)), ar_se=_array(out["ar_se"], (p, k, k)),
        ma_se=_array(out["ma_se"], (q, k, k)), cov_se=_array(out["cov_se"], (k, k)),
        loglik=num(out["loglik"]), start_loglik=num(out["start_loglik"]), aic=num(out["aic"]),
        bic=num(out["bic"]), n_params=out["n_params"], evaluations=out["evaluations"],
        starts=out["starts"], starts_at_best=out["starts_at_best"], status=out["status"],
        status_text=out["status_text"], warnings=list(out["warnings"]), seconds=out["seconds"],
        cov_scaled=_array(out["cov_scaled"], (k, k)), scale=float(out["scale"]))
