"""dederir.auto_fit and dederir.forecast_many: the automatic choice of the
differencing and the ARIMA orders of a series (the computation of `dederir
auto`), and the choice and forecasts of every series of a panel, on local
threads or through any executor (concurrent.futures, or a Dask Client).
"""
import math

import numpy as np

from . import _core
from ._fit import FitResult
from ._input import seconds as _seconds
from ._input import series as _as_series
from ._many import _workers
from ._toolkit import Forecast, following_index


def _periods_of(index):
    """The seasonal period of a pandas PeriodIndex or DatetimeIndex's
    frequency (12 monthly, 4 quarterly, 7 daily, 52 weekly), else 1."""
    freq = getattr(index, "freqstr", None) or getattr(getattr(index, "freq", None), "freqstr", None)
    if not freq:
        return 1
    f = freq.upper()
    for prefix, s in (("Q", 4), ("M", 12), ("W", 52), ("D", 7), ("B", 5), ("H", 24)):
        if f.startswith(prefix) or f.startswith("BQ" if prefix == "Q" else prefix):
            return s
    return 1


def _options(period, criterion, d, D, max_p, max_q, max_P, max_Q, max_order, max_d, max_D, stepwise, test_level,
             max_seconds, threads):
    def count(v, name, low=0):
        if isinstance(v, bool) or v is None or not float(v).is_integer() or v < low:
            raise ValueError("%s must be a whole number >= %d, got %r" % (name, low, v))
        return int(v)
    if criterion not in ("aicc", "bic", "aic"):
        raise ValueError("criterion must be 'aicc', 'bic' or 'aic', got %r" % (criterion,))
    if not (isinstance(test_level, (int, float)) and 0 < test_level < 1):
        raise ValueError("test_level must lie in (0, 1), got %r" % (test_level,))
    return {"period": count(period, "period", 1), "criterion": criterion,
            "d": -1 if d is None else count(d, "d"), "D": -1 if D is None else count(D, "D"),
            "max_p": count(max_p, "max_p"), "max_q": count(max_q, "max_q"), "max_P": count(max_P, "max_P"),
            "max_Q": count(max_Q, "max_Q"), "max_order": count(max_order, "max_order"),
            "max_d": count(max_d, "max_d"), "max_D": count(max_D, "max_D"), "stepwise": bool(stepwise),
            "test_level": float(test_level), "max_seconds": _seconds(max_seconds, "max_seconds"), "threads": count(threads, "threads")}


class AutoFitResult(FitResult):
    """A FitResult of the chosen model (its estimates, standard errors,
    loglik and criteria are those of the fit of the differenced series) that
    also carries the choice:

    p, d, q        the chosen orders;  seasonal  (P, D, Q, period)
    constant       a mean (d + D = 0) or drift (d + D = 1) was fitted
    criterion      the criterion of the choice; aic, aicc, bic of the chosen model
    model          "ARIMA(p,d,q)(P,D,Q)[s] with drift"; several series
                   "VAR(p) with non-zero mean", "VARMA(p,q)", "VARIMA(p,d,q)"
    d_test, D_test dicts: the test that chose d and D, its statistics and why it stopped
    series_d_tests several series: the test of each (d is the smallest)
    candidates()   every model tried, as a DataFrame (criteria, status, identified)
    screening()    several series: the VARMA grid's Hannan-Rissanen criteria
    forecast(h)    forecasts in the units of the series
    check(), plot_diagnostics()   residual checks of the differenced series
    """

    def __init__(self, fields, names, index, x):
        choice = fields.pop("auto")
        super().__init__(dict(fields, names=names), index)
        self._choice = choice
        self._x = x
        self.p, self.d, self.q = choice["p"], choice["d"], choice["q"]
        s = choice["seasonal"]
        self.seasonal = (s["P"], s["D"], s["Q"], s["period"])
        self.constant = choice["constant"]
        self.criterion = choice["criterion"]
        self.aic, self.aicc, self.bic = choice["aic"], choice["aicc"], choice["bic"]
        self.model = choice["model"]
        self.d_test, self.D_test = choice["d_test"], choice["D_test"]
        self.series_d_tests = choice["series_d_tests"]
        self.n_used = choice["n_used"]
        self.stop_reason = choice["stop_reason"]
        self.warnings = list(self.warnings) + [w for w in choice["warnings"] if w not in self.warnings]
        self._data = x

    def candidates(self):
        import pandas as pd
        return pd.DataFrame(self._choice["candidates"])

    def screening(self):
        """The VARMA orders screened by the Hannan-Rissanen criterion (several
        series), as a DataFrame: p, q, criterion, fitted (among the exact fits)."""
        import pandas as pd
        return pd.DataFrame(self._choice["screening"], columns=["p", "q", "criterion", "fitted"])

    def forecast(self, horizon, level=0.95):
        """Forecasts of the next `horizon` values in the series' units (the
        differenced series' forecasts integrated back; standard errors from
        the weights of the integrated model).  Returns a dederir.Forecast."""
        h = int(horizon)
        out = _core.auto_forecast(self._x, self._choice, self, h, float(level))
        return Forecast(out, self.names, following_index(self.index, h))

    def check(self, lags=None, level=0.95):
        """Residual checks of the chosen model: the whiteness statistics of
        the exact residuals of the differenced series (dederir.check's
        Diagnostics, indexed by the time points left after differencing)."""
        from ._toolkit import Diagnostics
        m = 0 if lags is None else _count(lags, "lags")
        out = _core.auto_check(self._x, self._choice, self, m, float(level))
        used = self.n_used
        index = self.index[len(self.index) - used:] if self.index is not None else None
        return Diagnostics(out, self.names, index)

    def plot_diagnostics(self, lags=None, path=None):
        """The residual diagnostics figure of the chosen model (plots.diagnostics
        of check()), over the time axis of the differenced series."""
        from . import plots
        return plots.diagnostics(self.check(lags), lags=lags, path=path)

    @property
    def resid(self):
        """The exact residuals of the differenced series, a DataFrame."""
        import pandas as pd
        c = self.check()
        return pd.DataFrame(np.asarray(c.residuals), columns=self.names, index=c.index)

    def summary(self):
        lines = ["%s chosen by %s (%s search, %d candidates: %s)" % (
            self.model, self.criterion, "stepwise" if self._choice["stepwise"] else "grid",
            len(self._choice["candidates"]), self.stop_reason),
            "d = %d by %s: %s" % (self.d, self.d_test["test"], self.d_test["reason"])]
        if self.seasonal[3] > 1:
            lines.append("D = %d by %s: %s" % (self.seasonal[1], self.D_test["test"], self.D_test["reason"]))
        lines.append("AICc %.4f, AIC %.4f, BIC %.4f, loglik %.4f, %d observations after differencing" % (
            self.aicc, self.aic, self.bic, self.loglik, self.n_used))
        return "\n".join(lines) + "\n\n" + super().summary()

    def __repr__(self):
        return "dederir.AutoFitResult(%s, n=%d, aicc=%r, status=%r)" % (self.model, self._choice["n"], self.aicc,
                                                                         self.status)


def _count(v, name):
    if isinstance(v, bool) or not float(v).is_integer() or v < 0:
        raise ValueError("%s must be a whole number >= 0, got %r" % (name, v))
    return int(v)


def auto_fit(y, period=None, criterion="aicc", *, d=None, D=None, max_p=5, max_q=5, max_P=2, max_Q=2, max_order=5,
             max_d=2, max_D=1, stepwise=True, test_level=0.05, max_seconds=0.0, threads=0, screen_keep=4):
    """Choose and fit an ARIMA(p, d, q)(P, D, Q)[period] to one series, or a
    VARMA(p, q) to several.

    One series: D by the seasonal strength of an STL decomposition when
    period > 1, d by KPSS tests at test_level, then the stepwise search of
    Hyndman and Khandakar over p, q, P, Q and the constant (a mean when
    d + D = 0, a drift when d + D = 1), every candidate an exact
    maximum-likelihood fit; the lowest criterion ("aicc", "bic" or "aic")
    wins, a fit that did not converge only when none did.  stepwise=False
    fits the whole grid (p + q + P + Q <= max_order).

    Several series ((n, k) data, k >= 2): d by KPSS on each series, the
    smallest for all (d= fixes it; d=1 differences every series); VAR(1..max_p)
    fitted exactly; the VARMA(p, q) grid (q >= 1, p + q <= max_order)
    screened by the Hannan-Rissanen residual covariance and its screen_keep
    best fitted exactly; the same ranking rule.  No seasonal terms.

    period: the seasonal period (None: from a pandas index's frequency, else
    1).  d, D: fixed instead of tested.  threads: candidates fitted at once
    (0: one per core).  Returns an AutoFitResult; raises ValueError for data
    that cannot be modelled.
    """
    w = _as_series(y)
    if period is None:
        period = _periods_of(w.index) if w.index is not None else 1
    options = _options(period, criterion, d, D, max_p, max_q, max_P, max_Q, max_order, max_d, max_D, stepwise,
                       test_level, max_seconds, threads)
    options["screen_keep"] = _count(screen_keep, "screen_keep")
    x = np.ascontiguousarray(w.values, dtype=float)
    if w.values.shape[1] == 1:
        fields = _core.auto_arima(np.ascontiguousarray(x[:, 0]), options)
    else:
        fields = _core.auto_varma(x, options, list(w.labels()))
    return AutoFitResult(fields, w.labels(), w.index, x)


def _auto_chunk(arrays, horizon, level, options):
    """The choices and forecasts of one chunk, one series after another: the
    task an executor runs (a module function, so that it pickles by name)."""
    return _core.auto_panel(list(arrays), horizon, level, options, 1)


def forecast_many(panel, h, executor=None, *, id_column=None, column=None, period=1, level=0.95,
                  criterion="aicc", chunk_size=None, threads=0, **choice):
    """Choose a model for every series of a panel (as auto_fit) and forecast
    it h steps ahead.  Returns a pandas DataFrame in long format: id, step,
    mean, se, lower, upper, model, error (one row with the error and NaN
    numbers for a series that cannot be modelled), in the panel's order.

    panel: a mapping id -> series, a sequence of series (ids 0, 1, ...), or a
    long pandas DataFrame with id_column (and column, the values; default the
    one other column).  executor: None runs on local threads (threads, 0: one
    per core); a concurrent.futures executor or a Dask distributed Client
    gets one task per chunk of chunk_size series.  The numbers do not depend
    on where the series ran."""
    import pandas as pd
    options = _options(period, criterion, choice.pop("d", None), choice.pop("D", None), choice.pop("max_p", 5),
                       choice.pop("max_q", 5), choice.pop("max_P", 2), choice.pop("max_Q", 2),
                       choice.pop("max_order", 5), choice.pop("max_d", 2), choice.pop("max_D", 1),
                       choice.pop("stepwise", True), choice.pop("test_level", 0.05), choice.pop("max_seconds", 0.0), 1)
    if choice:
        raise TypeError("forecast_many got an unexpected option %r" % (next(iter(choice)),))
    horizon = int(h)
    if horizon < 1 or horizon != h:
        raise ValueError("h must be a whole number >= 1, got %r" % (h,))
    if hasattr(panel, "groupby") and hasattr(panel, "columns"):
        if id_column is None:
            raise ValueError("a DataFrame panel is in long format: give id_column=, the column of series ids")
        if id_column not in panel.columns:
            raise ValueError("the DataFrame has no column %r" % (id_column,))
        values = column if column is not None else [c for c in panel.columns if c != id_column]
        if isinstance(values, list):
            if len(values) != 1:
                raise ValueError("give column=, the column of values (the DataFrame has %d others)" % len(values))
            values = values[0]
        pairs = [(sid, g.to_numpy(dtype=float)) for sid, g in panel.groupby(id_column, sort=False)[values]]
    elif hasattr(panel, "items"):
        pairs = list(panel.items())
    else:
        pairs = list(enumerate(panel))
    ids = [sid for sid, _ in pairs]
    arrays = [np.ascontiguousarray(np.asarray(x, dtype=float).reshape(-1)) for _, x in pairs]

    if executor is None:
        items = _core.auto_panel(arrays, horizon, float(level), options, int(threads))
    else:
        size = chunk_size or max(1, math.ceil(len(arrays) / (4 * _workers(executor))))
        chunks = [arrays[i:i + size] for i in range(0, len(arrays), size)]
        if hasattr(executor, "scatter") and hasattr(executor, "gather"):  # a Dask Client
            futures = [executor.submit(_auto_chunk, c, horizon, float(level), options, pure=False) for c in chunks]
            results = executor.gather(futures)
        else:
            futures = [executor.submit(_auto_chunk, c, horizon, float(level), options) for c in chunks]
            results = [f.result() for f in futures]
        items = [item for part in results for item in part]

    rows = []
    for sid, item in zip(ids, items):
        if item["error"]:
            rows.append((sid, np.nan, np.nan, np.nan, np.nan, np.nan, None, item["error"]))
            continue
        f = item["forecast"]
        for k in range(horizon):
            rows.append((sid, k + 1, f["mean"][k, 0], f["se"][k, 0], f["lower"][k, 0], f["upper"][k, 0],
                         item["auto"]["model"], None))
    return pd.DataFrame(rows, columns=["id", "step", "mean", "se", "lower", "upper", "model", "error"])
