"""Plots of forecasts, residual correlations and impulse responses.

matplotlib is imported only when a plot is drawn.  Each function takes the
result of the computation, either the package's result object or the
parsed JSON of the matching `dederir` subcommand (same field names), and
returns the matplotlib Figure; with path= it also saves it (the format from
the file's extension).

Series names come, in this order, from names=, from the result's "series",
from the columns of a pandas DataFrame passed as data, or are y1..yk.

    >>> fig = dederir.plots.forecast_fan(fc, data=w, last=40, path="forecast.png")
    >>> fig = dederir.plots.residual_correlations(diag, path="acf.png")
    >>> fig = dederir.plots.impulse_responses(irf, path="irf.png")
"""
import numpy as np

__all__ = ["forecast_fan", "residual_correlations", "impulse_responses"]


def _field(result, name, default=None):
    """result[name] of a dict, else the attribute name, else default."""
    if isinstance(result, dict):
        return result.get(name, default)
    return getattr(result, name, default)


def _names(result, k, names=None, data=None):
    if names is not None:
        names = [str(s) for s in names]
    elif _field(result, "series") is not None:
        names = [str(s) for s in _field(result, "series")]
    elif data is not None and hasattr(data, "columns"):
        names = [str(s) for s in data.columns]
    else:
        names = ["y%d" % (i + 1) for i in range(k)]
    if len(names) != k:
        raise ValueError("%d series names for %d series" % (len(names), k))
    return names


def _pyplot():
    # Imported here, not at the top: matplotlib loads only when a plot is
    # drawn.  Without a display it falls back to the Agg backend by itself.
    import matplotlib.pyplot as plt
    return plt


def _finish(fig, path):
    fig.tight_layout()
    if path is not None:
        fig.savefig(path, dpi=110)
    return fig


def forecast_fan(forecast, data=None, last=40, names=None, path=None):
    """Fan chart: the last observations, the forecast means and their
    interval (forecast's level), one panel per series.

    forecast: mean, lower, upper as (horizon, k) arrays (and level);
    data: the observations (n, k), array or DataFrame, of which the last
    `last` are drawn before the forecast.
    """
    mean = np.asarray(_field(forecast, "mean"), dtype=float)
    lower = np.asarray(_field(forecast, "lower"), dtype=float)
    upper = np.asarray(_field(forecast, "upper"), dtype=float)
    if mean.ndim == 1:
        mean, lower, upper = mean[:, None], lower[:, None], upper[:, None]
    horizon, k = mean.shape
    names = _names(forecast, k, names, data)
    level = _field(forecast, "level", 0.95)
    # Intervals of forecast(..., stderr="delta") hold the estimates' uncertainty too.
    with_estimates = " (with the estimates' uncertainty)" if _field(forecast, "parameter_se") is not None else ""
    w = None if data is None else np.asarray(data, dtype=float).reshape(len(data), -1)
    if w is not None and w.shape[1] != k:
        raise ValueError("data have %d series, the forecast %d" % (w.shape[1], k))
    n = 0 if w is None else w.shape[0]
    shown = 0 if w is None else min(int(last), n)

    plt = _pyplot()
    fig, axes = plt.subplots(k, 1, figsize=(7.5, 2.2 * k + 0.6), squeeze=False, sharex=True)
    steps = np.arange(n + 1, n + horizon + 1)
    for i, ax in enumerate(axes[:, 0]):
        if shown:
            t = np.arange(n - shown + 1, n + 1)
            ax.plot(t, w[n - shown:, i], color="0.2", lw=1.2, label="observed")
            # Join the last observation to the first forecast.
            ax.plot([n, n + 1], [w[-1, i], mean[0, i]], color="C0", lw=1.2, ls=":")
        ax.fill_between(steps, lower[:, i], upper[:, i], color="C0", alpha=0.25,
                        label="%g%% interval%s" % (100 * level, with_estimates))
        ax.plot(steps, mean[:, i], color="C0", lw=1.6, marker="o", ms=3, label="forecast")
        ax.set_ylabel(names[i])
        ax.set_title(names[i], fontsize=10, loc="left")
        ax.grid(alpha=0.3)
    axes[0, 0].legend(loc="best", fontsize=8)
    axes[-1, 0].set_xlabel("time")
    fig.suptitle("Forecasts, %d steps ahead" % horizon, fontsize=11)
    return _finish(fig, path)


def residual_correlations(check, names=None, path=None):
    """k x k grid of the residual correlations R_l(i, j) = corr(e_i,t, e_j,t-l),
    l = 1..m: autocorrelations on the diagonal, cross-correlations off it,
    with the band of the check (dashed)."""
    r = np.asarray(_field(check, "cross_correlations"), dtype=float)
    if r.ndim == 1:
        r = r[:, None, None]
    lags, k = r.shape[0] - 1, r.shape[1]
    band = float(_field(check, "band"))
    names = _names(check, k, names)
    plt = _pyplot()
    fig, axes = plt.subplots(k, k, figsize=(2.6 * k + 1.2, 2.1 * k + 0.8), squeeze=False,
                             sharex=True, sharey=True)
    lag = np.arange(1, lags + 1)
    top = max(1.1 * band, 1.05 * np.max(np.abs(r[1:])) if lags else band)
    for i in range(k):
        for j in range(k):
            ax = axes[i, j]
            values = r[1:, i, j]
            outside = np.abs(values) > band
            ax.vlines(lag, 0, values, color=np.where(outside, "C3", "C0"), lw=2)
            ax.axhline(0, color="0.3", lw=0.8)
            ax.axhline(band, color="0.4", lw=0.8, ls="--")
            ax.axhline(-band, color="0.4", lw=0.8, ls="--")
            ax.set_ylim(-top, top)
            title = ("ACF %s" % names[i]) if i == j else ("%s vs %s(t-l)" % (names[i], names[j]))
            ax.set_title(title, fontsize=9)
            if i == k - 1:
                ax.set_xlabel("lag")
    fig.suptitle("Residual correlations (band +/- %.3g)" % band, fontsize=11)
    return _finish(fig, path)


def impulse_responses(irf, orthogonalized=True, names=None, path=None):
    """k x k grid: panel (r, c) is the response of series r to a shock in
    innovation c over steps 0..H (orthogonalized: a one-standard-deviation
    shock of the c-th orthogonal innovation, the Cholesky ordering stated in
    the title; else a unit shock).  When the responses carry bands (irf
    with stderr=, or the --stderr of dederir irf) they are drawn shaded."""
    key = "orthogonalized" if orthogonalized else "plain"
    resp = np.asarray(_field(irf, key), dtype=float)
    if resp.ndim == 1:
        resp = resp[:, None, None]
    horizon, k = resp.shape[0] - 1, resp.shape[1]
    names = _names(irf, k, names)
    lower, upper = _field(irf, key + "_lower"), _field(irf, key + "_upper")
    if lower is not None:
        lower = np.asarray(lower, dtype=float).reshape(resp.shape)
        upper = np.asarray(upper, dtype=float).reshape(resp.shape)
    plt = _pyplot()
    fig, axes = plt.subplots(k, k, figsize=(2.6 * k + 1.2, 2.1 * k + 0.8), squeeze=False, sharex=True)
    steps = np.arange(horizon + 1)
    for r in range(k):
        for c in range(k):
            ax = axes[r, c]
            if lower is not None:
                ax.fill_between(steps, lower[:, r, c], upper[:, r, c], color="C0", alpha=0.2, lw=0,
                                label="%g%% band (%s)" % (100 * _field(irf, "level", 0.95),
                                                          _field(irf, "stderr", "delta")))
            ax.plot(steps, resp[:, r, c], color="C0", lw=1.5, marker="o", ms=2.5)
            ax.axhline(0, color="0.3", lw=0.8)
            ax.set_title("%s <- %s" % (names[r], names[c]), fontsize=9)
            ax.grid(alpha=0.3)
            if r == k - 1:
                ax.set_xlabel("step")
    if lower is not None:
        axes[0, 0].legend(loc="best", fontsize=7)
    what = "orthogonalized" if orthogonalized else "unit-shock"
    cumulative = " cumulative" if _field(irf, "cumulative", False) else ""
    title = "Impulse responses (%s%s): response <- shock" % (what, cumulative)
    if orthogonalized:
        title += "\nCholesky ordering: %s" % " -> ".join(names)
    fig.suptitle(title, fontsize=11)
    return _finish(fig, path)
