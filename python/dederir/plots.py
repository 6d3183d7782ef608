"""Plots of forecasts, residual correlations, impulse responses and residual
diagnostics.

matplotlib is imported only when a plot is drawn.  Each function takes the
result of the computation, either the package's result object or the
parsed JSON of the matching `dederir` subcommand (same field names), and
returns the matplotlib Figure; with path= it also saves it, whole or not at
all (a temporary file in the target's folder, renamed over it; the format
from the file's extension).  A path that is a folder is an error.

Series names come, in this order, from names=, from the result's "series",
from the columns of a pandas DataFrame passed as data, or are y1..yk.
Time axes come from the index of a pandas DataFrame passed as data (a
DatetimeIndex or PeriodIndex continues into the forecast's steps), else
from the forecast's own index, else they count observations.

    >>> fig = dederir.plots.forecast_fan(fc, data=w, last=40, path="forecast.png")
    >>> fig = dederir.plots.residual_correlations(diag, path="acf.png")
    >>> fig = dederir.plots.impulse_responses(irf, path="irf.png")
    >>> fig = dederir.plots.diagnostics(diag, data=w, path="diagnostics.png")
"""
import os
import statistics
import tempfile

import numpy as np

__all__ = ["forecast_fan", "residual_correlations", "impulse_responses", "diagnostics"]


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


def _integer_ticks(ax):
    from matplotlib.ticker import MaxNLocator
    ax.xaxis.set_major_locator(MaxNLocator(integer=True))


def _save(fig, path):
    """fig written to path whole or not at all: a temporary file of a unique
    name in the target's folder, then renamed over the target."""
    path = os.fspath(path)
    if os.path.isdir(path):
        raise IsADirectoryError("path %r is a folder; give a file name such as %r"
                                % (path, os.path.join(path, "plot.png")))
    folder, base = os.path.split(os.path.abspath(path))
    ext = os.path.splitext(base)[1].lstrip(".").lower() or "png"
    fd, tmp = tempfile.mkstemp(prefix="." + base + ".", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            fig.savefig(f, format=ext, dpi=110)
        os.chmod(tmp, 0o666 & ~_umask())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _finish(fig, path, top=0.93, bottom=0.0, right=1.0):
    # The suptitle above the panels and a legend outside them keep room of
    # their own, so no title is clipped for any number of series.
    fig.tight_layout(rect=(0, bottom, right, top))
    if path is not None:
        _save(fig, path)
    return fig


def _time_axis(data, n, horizon, forecast=None):
    """x values of the n observations and of the horizon forecast steps:
    the data's DatetimeIndex or PeriodIndex continued by its frequency, the
    forecast's own dated index, or 1..n and n+1..n+horizon."""
    index = getattr(data, "index", None)
    try:
        import pandas as pd
    except ImportError:  # pragma: no cover - pandas is optional
        pd = None
    if pd is not None and index is not None and len(index) == n and n > 0:
        if isinstance(index, pd.PeriodIndex):
            future = pd.period_range(index[-1] + 1, periods=horizon, freq=index.freq)
            return index.to_timestamp(), future.to_timestamp(), True
        if isinstance(index, pd.DatetimeIndex):
            freq = index.freq or (pd.infer_freq(index) if n >= 3 else None)
            if freq is not None:
                future = pd.date_range(index[-1], periods=horizon + 1, freq=freq)[1:]
                return index, future, True
    fc_index = _field(forecast, "index") if forecast is not None else None
    if pd is not None and fc_index is not None and len(fc_index) == horizon:
        if isinstance(fc_index, pd.PeriodIndex):
            return None, fc_index.to_timestamp(), True
        if isinstance(fc_index, pd.DatetimeIndex):
            return None, fc_index, True
    return np.arange(1, n + 1), np.arange(n + 1, n + horizon + 1), False


def forecast_fan(forecast, data=None, last=40, names=None, levels=(80, 95), path=None):
    """Fan chart: the last observations, the forecast means and their
    intervals at levels (percent; default 80 and 95, from the forecast's
    standard errors), one panel per series; the legend outside the panels.

    forecast: mean and se as (horizon, k) arrays (a result without se draws
    its lower and upper at its level); data: the observations (n, k), array
    or DataFrame (whose DatetimeIndex or PeriodIndex dates the axis), of
    which the last `last` are drawn before the forecast.
    """
    mean = np.asarray(_field(forecast, "mean"), dtype=float)
    se = _field(forecast, "se")
    if mean.ndim == 1:
        mean = mean[:, None]
    horizon, k = mean.shape
    names = _names(forecast, k, names, data)
    # Intervals of forecast(..., stderr="delta") hold the estimates' uncertainty too.
    with_estimates = " (with the estimates' uncertainty)" if _field(forecast, "parameter_se") is not None else ""
    # The bands: mean -/+ z se, z the normal quantile of (1 + level) / 2.
    bands = []
    if se is not None:
        se = np.asarray(se, dtype=float).reshape(horizon, k)
        for level in sorted(levels, reverse=True):
            if not 0 < level < 100:
                raise ValueError("levels are percentages strictly between 0 and 100, got %r" % (level,))
            z = statistics.NormalDist().inv_cdf(0.5 + level / 200.0)
            bands.append((level, mean - z * se, mean + z * se))
    else:
        lower = np.asarray(_field(forecast, "lower"), dtype=float).reshape(horizon, k)
        upper = np.asarray(_field(forecast, "upper"), dtype=float).reshape(horizon, k)
        bands.append((100 * float(_field(forecast, "level", 0.95)), lower, upper))
    w = None if data is None else np.asarray(data, dtype=float).reshape(len(data), -1)
    if w is not None and w.shape[1] != k:
        raise ValueError("data have %d series, the forecast %d" % (w.shape[1], k))
    n = 0 if w is None else w.shape[0]
    shown = 0 if w is None else min(int(last), n)
    past, steps, dated = _time_axis(data, n, horizon, forecast)

    plt = _pyplot()
    fig, axes = plt.subplots(k, 1, figsize=(8.5, 2.2 * k + 0.9), squeeze=False, sharex=True)
    shades = {0: 0.18, 1: 0.35}
    for i, ax in enumerate(axes[:, 0]):
        if shown:
            t = past[n - shown:]
            ax.plot(t, w[n - shown:, i], color="0.2", lw=1.2, label="observed")
            # Join the last observation to the first forecast.
            ax.plot([t[-1], steps[0]], [w[-1, i], mean[0, i]], color="C0", lw=1.2, ls=":")
        for b, (level, lo, hi) in enumerate(bands):
            ax.fill_between(steps, lo[:, i], hi[:, i], color="C0", alpha=shades.get(b, 0.45), lw=0,
                            label="%g%% interval%s" % (level, with_estimates))
        ax.plot(steps, mean[:, i], color="C0", lw=1.6, marker="o", ms=3, label="forecast")
        ax.set_ylabel(names[i])
        ax.grid(alpha=0.3)
        if not dated:
            _integer_ticks(ax)
    handles, labels = axes[0, 0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="center left", bbox_to_anchor=(0.80, 0.5), fontsize=8, frameon=False)
    axes[-1, 0].set_xlabel("time" if dated else "observation")
    fig.suptitle("Forecasts, %d steps ahead" % horizon, fontsize=11)
    return _finish(fig, path, top=1 - 0.45 / fig.get_figheight(), right=0.80)


def residual_correlations(check, names=None, path=None):
    """k x k grid of the residual correlations R_l(i, j) = corr(e_i,t, e_j,t-l):
    autocorrelations at lags 1..m on the diagonal (lag 0, which is 1, left
    out, as the title says), cross-correlations at lags 0..m off it (lag 0,
    the contemporaneous correlation, in grey: the check does not test it),
    with the band of the check (dashed); a bar outside the band is red."""
    r = np.asarray(_field(check, "cross_correlations"), dtype=float)
    if r.ndim == 1:
        r = r[:, None, None]
    lags, k = r.shape[0] - 1, r.shape[1]
    band = float(_field(check, "band"))
    names = _names(check, k, names)
    plt = _pyplot()
    fig, axes = plt.subplots(k, k, figsize=(max(2.8 * k + 1.2, 5.5), 2.2 * k + 1.0), squeeze=False,
                             sharex=True, sharey=True)
    lag = np.arange(1, lags + 1)
    off = ~np.eye(k, dtype=bool)
    top = max(1.1 * band, 1.05 * np.max(np.abs(r[1:])) if lags else band,
              1.05 * np.max(np.abs(r[0][off])) if k > 1 else 0.0)
    for i in range(k):
        for j in range(k):
            ax = axes[i, j]
            values = r[1:, i, j]
            outside = np.abs(values) > band
            ax.vlines(lag, 0, values, color=np.where(outside, "C3", "C0"), lw=2)
            if i != j:
                ax.vlines([0], 0, [r[0, i, j]], color="0.6", lw=2)
            ax.axhline(0, color="0.3", lw=0.8)
            ax.axhline(band, color="0.4", lw=0.8, ls="--")
            ax.axhline(-band, color="0.4", lw=0.8, ls="--")
            ax.set_ylim(-top, top)
            ax.set_xlim(-0.6, lags + 0.6)
            _integer_ticks(ax)
            title = ("ACF %s" % names[i]) if i == j else ("%s vs %s(t-l)" % (names[i], names[j]))
            ax.set_title(title, fontsize=9)
            if i == k - 1:
                ax.set_xlabel("lag l")
            if j == 0:
                ax.set_ylabel("correlation")
    lag0 = ("lag 0: contemporaneous (grey); on the diagonal 1, not drawn" if k > 1
            else "lag 0 (where it is 1) not drawn")
    fig.suptitle("Residual correlations (band +/- %.3g)\n%s" % (band, lag0), fontsize=10)
    return _finish(fig, path, top=1 - 0.65 / fig.get_figheight())


def impulse_responses(irf, orthogonalized=True, names=None, path=None):
    """k x k grid: panel (r, c) is the response of series r to a shock in
    innovation c over steps 0..H (orthogonalized: a one-standard-deviation
    shock of the c-th orthogonal innovation, the Cholesky ordering stated in
    the title; else a unit shock).  When the responses carry bands (irf
    with stderr=, or the --stderr of dederir irf) they are drawn shaded,
    their legend below the panels."""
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
    fig, axes = plt.subplots(k, k, figsize=(max(2.8 * k + 1.2, 5.5), 2.2 * k + 1.0), squeeze=False,
                             sharex=True)
    steps = np.arange(horizon + 1)
    for r in range(k):
        for c in range(k):
            ax = axes[r, c]
            if lower is not None:
                ax.fill_between(steps, lower[:, r, c], upper[:, r, c], color="C0", alpha=0.2, lw=0,
                                label="%g%% band (%s)" % (100 * _field(irf, "level", 0.95),
                                                          _field(irf, "stderr", "delta")))
            ax.plot(steps, resp[:, r, c], color="C0", lw=1.5, marker="o", ms=2.5, label="response")
            ax.axhline(0, color="0.3", lw=0.8)
            ax.set_title("%s <- %s" % (names[r], names[c]), fontsize=9)
            ax.grid(alpha=0.3)
            _integer_ticks(ax)
            if r == k - 1:
                ax.set_xlabel("step")
    what = "orthogonalized" if orthogonalized else "unit-shock"
    cumulative = " cumulative" if _field(irf, "cumulative", False) else ""
    title = "Impulse responses (%s%s):\nresponse <- shock" % (what, cumulative)
    if orthogonalized:
        title += ", Cholesky ordering: %s" % " -> ".join(names)
    fig.suptitle(title, fontsize=11)
    bottom = 0.0
    if lower is not None:
        handles, labels = axes[0, 0].get_legend_handles_labels()
        fig.legend(handles, labels, loc="lower center", ncol=2, fontsize=8, frameon=False)
        bottom = 0.35 / fig.get_figheight()
    return _finish(fig, path, top=1 - 0.7 / fig.get_figheight(), bottom=bottom)


def diagnostics(check, data=None, lags=None, names=None, path=None):
    """Residual diagnostics, a row per series: the standardized residuals
    over time (each divided by its root mean square), their histogram with
    the standard normal density, their normal Q-Q plot, and the Ljung-Box
    p-values at lags 1..lags (default the check's) with the 5 % line.

    check: a Diagnostics with residuals (dederir.check, FitResult.check())
    or the JSON of `dederir check --json` with "residuals"; data: the data
    whose index dates the time axis (default: the check's own index, that
    of the DataFrame it was computed from).  The p-values come from
    dederir.portmanteau at each lag, with the check's fitted lags.
    """
    from . import _toolkit
    e = _field(check, "residuals")
    if e is None:
        raise ValueError("the check carries no residuals (dederir.check gives them; dederir.portmanteau does not)")
    e = np.asarray(e, dtype=float)
    if e.ndim == 1:
        e = e[:, None]
    n, k = e.shape
    names = _names(check, k, names, data)
    m = int(lags if lags is not None else _field(check, "lags"))
    fitted = int(_field(check, "lags")) - int(_field(check, "ljung_box_dof"))
    # The rows before the first residual (the observations a fit's
    # differencing uses up) are NaN and no residuals; a missing value after
    # them is NaN too and adds nothing to the sums, as in check.
    finite = np.isfinite(e).any(axis=1)
    first = int(np.argmax(finite)) if finite.any() else 0
    used = np.where(np.isnan(e[first:]), 0.0, e[first:])
    p_values = np.full((m, k), np.nan)
    for lag in range(fitted + 1, m + 1):
        p_values[lag - 1] = _toolkit.portmanteau(used, lag, fitted).ljung_box_p
    rms = np.sqrt(np.nanmean(e[first:] * e[first:], axis=0))
    z = e / rms
    past, _, dated = _time_axis(data if data is not None else check, n, 0)
    normal = statistics.NormalDist()

    plt = _pyplot()
    fig, axes = plt.subplots(k, 4, figsize=(13.0, 2.6 * k + 1.0), squeeze=False)
    grid = np.linspace(-4, 4, 201)
    density = np.exp(-0.5 * grid * grid) / np.sqrt(2 * np.pi)
    for i in range(k):
        a = axes[i]
        a[0].plot(past, z[:, i], color="C0", lw=0.9)
        a[0].axhline(0, color="0.3", lw=0.8)
        for s in (-2, 2):
            a[0].axhline(s, color="0.5", lw=0.8, ls="--")
        a[0].set_title("%s: standardized residuals" % names[i], fontsize=9)
        a[0].set_xlabel("time" if dated else "observation")
        if not dated:
            _integer_ticks(a[0])
        zi = z[np.isfinite(z[:, i]), i]
        a[1].hist(zi, bins="auto", density=True, color="C0", alpha=0.5, label="residuals")
        a[1].plot(grid, density, color="C1", lw=1.4, label="N(0, 1)")
        a[1].set_xlim(-4, 4)
        a[1].set_title("histogram and N(0, 1) density", fontsize=9)
        a[1].legend(fontsize=7, loc="upper left", frameon=False)
        theoretical = np.array([normal.inv_cdf((j + 0.5) / len(zi)) for j in range(len(zi))])
        a[2].plot(theoretical, np.sort(zi), "o", color="C0", ms=2.5)
        a[2].plot([-3.5, 3.5], [-3.5, 3.5], color="C1", lw=1.2)
        a[2].set_xlabel("normal quantile")
        a[2].set_ylabel("residual quantile")
        a[2].set_title("normal Q-Q", fontsize=9)
        lag = np.arange(1, m + 1)
        a[3].plot(lag, p_values[:, i], "o", color="C0", ms=4)
        a[3].axhline(0.05, color="C3", lw=0.8, ls="--")
        a[3].set_ylim(-0.03, 1.03)
        a[3].set_xlim(0.4, m + 0.6)
        _integer_ticks(a[3])
        a[3].set_xlabel("lag")
        a[3].set_ylabel("p-value")
        a[3].set_title("Ljung-Box p-values" + (" (none at lags <= %d)" % fitted if fitted else ""), fontsize=9)
        for ax in a:
            ax.grid(alpha=0.3)
    fig.suptitle("Residual diagnostics", fontsize=11)
    return _finish(fig, path, top=1 - 0.45 / fig.get_figheight())
