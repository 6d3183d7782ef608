"""After the fit: forecast, check, select, irf and simulate, computed by the
toolkit in C++ (the computations of the `dederir` subcommands of the same
names; see docs/toolkit.md).

A model is given either as model= (a FitResult, or anything with ar, ma,
cov or cov_scaled and scale, and optionally mean) or by its parts: ar, ma
(Phi_1..Phi_p, Theta_1..Theta_q, each (k, k); numbers when k = 1), cov
(Sigma), mean, scale, psi_tol, as for dederir.loglik.

The result objects carry the field names of the subcommands' JSON, so the
plots of dederir.plots take either.
"""
import numpy as np

from . import _core
from ._input import count, matrices, real_array, scalar, seconds, series


def _model(model, ar, ma, cov, mean, scale, psi_tol):
    """(ar, ma, cov, mean, scale, psi_tol) as the extension takes them."""
    if model is not None:
        ar, ma = getattr(model, "ar", ()), getattr(model, "ma", ())
        if getattr(model, "cov_scaled", None) is not None:
            cov, scale = model.cov_scaled, getattr(model, "scale", 1.0)
        else:
            cov, scale = model.cov, getattr(model, "scale", 1.0)
        mean = getattr(model, "mean", None)
        psi_tol = getattr(model, "psi_tol", psi_tol)
    if cov is None:
        raise ValueError("cov (the innovation covariance) is required")
    sigma = real_array(cov, "cov")
    if sigma.ndim == 0:
        sigma = sigma.reshape(1, 1)
    mu = np.zeros(0) if mean is None else real_array(mean, "mean").ravel()
    return (matrices(ar, "Phi", "ar"), matrices(ma, "Theta", "ma"), sigma, mu,
            scalar(scale, "scale"), scalar(psi_tol, "psi_tol"))


def _names(names, k, default=None):
    if names is not None:
        names = [str(s) for s in names]
        if len(names) != k:
            raise ValueError("%d series names for %d series" % (len(names), k))
        return names
    return default if default is not None else ["y%d" % (i + 1) for i in range(k)]


def following_index(index, horizon):
    """The index of the horizon steps after a pandas index: a PeriodIndex
    continued period by period, a DatetimeIndex by its frequency (given or
    inferred), otherwise None (the steps are counted 1..horizon)."""
    if index is None or len(index) == 0:
        return None
    import pandas as pd
    if isinstance(index, pd.PeriodIndex):
        return pd.period_range(index[-1] + 1, periods=horizon, freq=index.freq, name=index.name)
    if isinstance(index, pd.DatetimeIndex):
        freq = index.freq or (pd.infer_freq(index) if len(index) >= 3 else None)
        if freq is not None:
            return pd.date_range(index[-1], periods=horizon + 1, freq=freq, name=index.name)[1:]
    return None


class _Fields:
    def __init__(self, fields, series, index=None):
        self.__dict__.update(fields)
        self.series = series
        self.index = index

    def __getitem__(self, name):  # the JSON spelling, result["mean"]
        return getattr(self, name)

    def get(self, name, default=None):
        return getattr(self, name, default)


class Forecast(_Fields):
    """Forecasts of steps 1..horizon given all observations.

    mean, se, lower, upper  (horizon, k): row h - 1 is step h
    mse                     (horizon, k, k): mean squared error matrices
    level                   coverage of [lower, upper]
    series                  the series' names
    index                   the steps' dates: the data's PeriodIndex or
                            DatetimeIndex continued, else None
    """

    def frame(self):
        """mean, se, lower and upper as a pandas DataFrame, one row per step
        (indexed by the steps' dates when the data had a dated index, else
        by step 1..horizon), columns (quantity, series)."""
        import pandas as pd
        parts = {q: pd.DataFrame(getattr(self, q), columns=self.series) for q in ("mean", "se", "lower", "upper")}
        out = pd.concat(parts, axis=1)
        out.index = self.index if self.index is not None else pd.RangeIndex(1, self.horizon + 1, name="step")
        return out

    def __repr__(self):
        return "dederir.Forecast(horizon=%d, level=%g, series=%r)" % (self.horizon, self.level, self.series)


class Diagnostics(_Fields):
    """Whiteness checks of residuals for lags 1..lags.

    hosking, hosking_p, li_mcleod, li_mcleod_p   portmanteau statistics and
                  p-values (chi-square with dof = k^2 (lags - p - q), for a
                  fit with fixed coefficients k^2 lags less its free ones)
    ljung_box, ljung_box_p (k,), ljung_box_dof   each series alone
    cross_correlations (lags + 1, k, k): [l, i, j] = corr(e_i,t, e_j,t-l)
    band          the approximate band of the correlations at level
    residuals     (n, k) the exact residuals (check only; of a fit with
                  differencing, the first d + D s rows NaN)
    warnings      list of str: what the numbers cannot say (no p-values at
                  lags <= p + q), also at the end of summary()
    """

    def summary(self):
        lines = ["residual checks, lags 1..%d" % self.lags,
                 "%-22s %12s %6s %10s" % ("", "statistic", "dof", "p-value"),
                 "%-22s %12.4f %6d %10.4g" % ("Hosking", self.hosking, self.dof, self.hosking_p),
                 "%-22s %12.4f %6d %10.4g" % ("Li-McLeod", self.li_mcleod, self.dof, self.li_mcleod_p)]
        for name, q, p in zip(self.series, self.ljung_box, self.ljung_box_p):
            lines.append("%-22s %12.4f %6d %10.4g" % ("Ljung-Box " + name, q, self.ljung_box_dof, p))
        lines += ["warning: " + w for w in self.warnings]
        return "\n".join(lines)

    def __repr__(self):
        return ("dederir.Diagnostics(lags=%d, hosking=%.6g, p=%.4g, li_mcleod=%.6g, p=%.4g)"
                % (self.lags, self.hosking, self.hosking_p, self.li_mcleod, self.li_mcleod_p))


class Selection(_Fields):
    """Information criteria of every (p, q) fitted.

    candidates  list of dicts: p, q, n_params, loglik, aic, bic, hq, status,
                identified (the fit converged)
    best_aic, best_bic, best_hq  (p, q) of the smallest among the identified
                candidates (among all when none is), or None
    status      "complete", or "time_limit" when max_seconds passed before
                the search ended: candidates then holds the fits done by then
                (grid_size of the grid's candidates)
    """

    def table(self):
        """The candidates as a pandas DataFrame indexed by (p, q)."""
        import pandas as pd
        return pd.DataFrame(self.candidates).set_index(["p", "q"])

    def __repr__(self):
        cut = "" if self.status == "complete" else " of %d, cut short by the time limit" % self.grid_size
        return ("dederir.Selection(%d candidates%s, best_aic=%r, best_bic=%r, best_hq=%r)"
                % (len(self.candidates), cut, self.best_aic, self.best_bic, self.best_hq))


class ImpulseResponses(_Fields):
    """plain, orthogonalized  (horizon + 1, k, k): [j, r, c] is the response
    of series r at t + j to a shock in innovation c at t (a unit shock; a
    one-standard-deviation orthogonal shock, Cholesky of scale * Sigma in
    the order of the series, see ordering), summed over steps 0..j when
    cumulative.

    With stderr ("delta" or "bootstrap"): plain_se, orthogonalized_se and
    cumulative_se (of the cumulative plain responses cumulative_plain), each
    (horizon + 1, k, k), the bands plain_lower, plain_upper, ... at level,
    and warnings (why a standard error is NaN, failed bootstrap refits)."""

    @property
    def ordering(self):
        """The Cholesky ordering of the orthogonalised shocks in words."""
        from ._inference import ordering_text
        return ordering_text(self.series)

    def __repr__(self):
        return "dederir.ImpulseResponses(horizon=%d, cumulative=%r, series=%r)" % (
            self.horizon, self.cumulative, self.series)


def _model_class(model):
    """Whether model is a FitResult with differencing, seasonal terms or
    regressors (forecast through the fit, in the data's units)."""
    return getattr(model, "params_table", None) is not None and (
        getattr(model, "d", 0) > 0 or any(getattr(model, "seasonal", (0, 0, 0, 0))[:3]) or getattr(model, "r", 0) > 0)


def forecast(data, horizon, ar=(), ma=(), cov=None, mean=None, scale=1.0, psi_tol=1e-8, level=0.95, model=None,
             stderr=None, exog=None, exog_future=None):
    """Forecasts of the next `horizon` observations of data ((n, k) array or
    DataFrame) under the model: exact conditional means, standard errors
    from the moving-average weights, intervals at `level`.  Returns a Forecast.

    model= a FitResult with differencing, seasonal terms or regressors
    forecasts in the units of data: exog, the (n, r) regressors of the data
    (default: those the fit was given), and exog_future, their values at the
    steps ahead (at least `horizon` rows; the regressors' future is taken as
    known).

    stderr="delta" (model= a FitResult) adds the uncertainty of the
    estimates: se, lower and upper then hold both, innovation_se the
    moving-average part alone and parameter_se the estimates' part."""
    if getattr(model, "_choice", None) is not None and stderr is None:  # an AutoFitResult
        return model.forecast(horizon, level)
    w = series(data)
    if stderr is None and _model_class(model):
        xf = np.zeros((0, 0)) if exog_future is None else series(exog_future, "exog_future").values
        h = count(horizon, "horizon")
        out = _core.forecast_fit(model, w.values, h, scalar(level, "level"), fit_exog(model, exog), xf)
        return Forecast(out, w.labels(), following_index(w.index, h))
    if exog is not None or exog_future is not None:
        raise ValueError("exog and exog_future need model= a FitResult with regressors")
    if stderr is not None:
        from ._inference import _fitted
        if stderr != "delta":
            raise ValueError("stderr of a forecast must be 'delta', got %r" % (stderr,))
        out = _core.forecast_uncertainty(_fitted(model, "stderr="), w.values, count(horizon, "horizon"),
                                         scalar(level, "level"))
        out["stderr"] = stderr
        return Forecast(out, w.labels(), following_index(w.index, count(horizon, "horizon")))
    parts = _model(model, ar, ma, cov, mean, scale, psi_tol)
    out = _core.forecast(w.values, *parts, count(horizon, "horizon"), scalar(level, "level"))
    return Forecast(out, w.labels(), following_index(w.index, count(horizon, "horizon")))


def fit_exog(model, exog):
    """The regressors of data for model= a FitResult, as the extension takes
    them ((n, r); (0, 0) for none): exog if given, else those the fit was
    given (which must then cover the data: the same rows)."""
    if exog is None:
        exog = getattr(model, "_options", {}).get("exog")
    return np.zeros((0, 0)) if exog is None else series(exog, "exog").values


def check(data, ar=(), ma=(), cov=None, mean=None, scale=1.0, psi_tol=1e-8, lags=None, level=0.95, model=None,
          exog=None):
    """Whiteness checks of the exact residuals of data under the model
    (lags: default 10, at least p + q + 1).  Returns a Diagnostics.

    model= a FitResult checks the fit's model class: with differencing,
    seasonal terms or regressors the exact residuals of the differenced
    regression errors (residuals the first d + D s rows NaN, the statistics
    over the rest), the portmanteau's degrees of freedom k^2 lags less the
    free coefficients; exog, the (n, r) regressors of data (default: those
    the fit was given)."""
    if getattr(model, "_choice", None) is not None:  # an AutoFitResult: checked on the data it was chosen on
        return model.check(lags, level)
    w = series(data)
    m = 0 if lags is None else count(lags, "lags")
    if model is not None and hasattr(model, "params_table"):
        out = _core.check_fit(model, w.values, fit_exog(model, exog), m, scalar(level, "level"))
        return Diagnostics(out, w.labels(), w.index)
    if exog is not None:
        raise ValueError("exog needs model= a FitResult with regressors")
    parts = _model(model, ar, ma, cov, mean, scale, psi_tol)
    out = _core.check(w.values, *parts, m, scalar(level, "level"))
    return Diagnostics(out, w.labels(), w.index)


def portmanteau(residuals, lags, fitted=0, level=0.95):
    """The statistics of check on given residuals ((n, k)), for a model with
    fitted = p + q lags of coefficients.  Returns a Diagnostics without
    residuals."""
    e = series(residuals)
    out = _core.portmanteau(e.values, count(lags, "lags"), count(fitted, "fitted"), scalar(level, "level"))
    return Diagnostics(out, e.labels())


def select(data, max_p, max_q, threads=0, mean=True, max_seconds=0.0):
    """Fit every VARMA(p, q), p <= max_p, q <= max_q, (p, q) != (0, 0), in
    parallel (threads fits at once, 0: one per core), with a mean term
    unless mean=False, and their AIC, BIC and HQ.  max_seconds limits the
    whole search (0: none): at the limit the candidates fitted so far are
    returned with status "time_limit".  Returns a Selection."""
    w = series(data)
    out = _core.select(w.values, count(max_p, "max_p", "order"), count(max_q, "max_q", "order"), count(threads, "threads"),
                       bool(mean), seconds(max_seconds, "max_seconds"))
    return Selection(out, w.labels())


def irf(horizon, ar=(), ma=(), cov=None, scale=1.0, cumulative=False, names=None, model=None, stderr=None,
        level=0.95, replications=500, seed=1, threads=0, progress=None):
    """Impulse responses of steps 0..horizon.  Returns an ImpulseResponses.

    stderr="delta" adds standard errors from the fit's covariance of the
    estimates (model= a FitResult), stderr="bootstrap" from `replications`
    parametric-bootstrap refits (seeded by seed, threads at once, 0: one per
    core; progress(done, total) after each): plain_se, orthogonalized_se and
    cumulative_se (of the cumulative plain responses), shaped like the
    responses, and the bands *_lower, *_upper at level."""
    h = count(horizon, "horizon", "irf_horizon")
    from ._inference import model_class
    if stderr is None and model_class(model):
        # A fit with seasonal factors, differencing or regressors: the
        # responses of its long-lag model, of the levels when differenced
        # (the C++ computation of the fit's responses, without the bands).
        from ._inference import responses
        u = responses(model, h, "delta", level, replications, seed, threads, progress)
        k = model.k
        plain, orth = ("cumulative", "cumulative_orthogonalized") if cumulative else ("plain", "orthogonalized")
        out = {"horizon": u["horizon"], "cumulative": bool(cumulative), "plain": u[plain],
               "orthogonalized": u[orth],
               "warnings": [w for w in u["warnings"] if w.startswith("responses of the series' levels")]}
    elif stderr is None:
        parts = _model(model, ar, ma, cov, None, scale, 1e-8)
        out = _core.irf(parts[0], parts[1], parts[2], parts[4], h, bool(cumulative))
        k = parts[2].shape[0]
    else:
        from ._inference import responses
        u = responses(model, h, stderr, level, replications, seed, threads, progress)
        k = model.k
        out = {key: u[key] for key in ("horizon", "level", "stderr", "replications", "failed", "warnings")}
        out["cumulative"] = bool(cumulative)
        plain, orth = ("cumulative", "cumulative_orthogonalized") if cumulative else ("plain", "orthogonalized")
        for suffix in ("", "_se", "_lower", "_upper"):
            out["plain" + suffix] = u[plain + suffix]
            out["orthogonalized" + suffix] = u[orth + suffix]
            out["cumulative" + suffix if suffix else "cumulative_plain"] = u["cumulative" + suffix]
            out["cumulative_orthogonalized" + suffix] = u["cumulative_orthogonalized" + suffix]
    return ImpulseResponses(out, _names(names if names is not None else getattr(model, "names", None), k))


def simulate(n, ar=(), ma=(), cov=None, mean=None, scale=1.0, seed=1, model=None, names=None, missing=None):
    """n observations of the model, (n, k) (a DataFrame under names when
    names are given), with Gaussian innovations from the given seed: the
    same numbers as `dederir simulate` (and, to rounding, on any machine).

    missing: a pattern of missing values set to NaN afterwards (the other
    values are those without it): a fraction in [0, 1), each entry missing
    with that probability (numpy's default_rng(seed), apart from the
    innovations), or a boolean (n, k) mask, True where missing."""
    parts = _model(model, ar, ma, cov, mean, scale, 1e-8)
    if isinstance(seed, (bool, np.bool_)) or not float(seed).is_integer():
        raise ValueError("seed must be a whole number, got %r" % (seed,))
    seed = int(seed)
    if seed < 0:
        raise ValueError("seed must not be negative, got %d" % seed)
    w = _core.simulate(parts[0], parts[1], parts[2], parts[3], parts[4], count(n, "n", "observations"), seed)
    if missing is not None:
        mask = np.asarray(missing)
        if mask.dtype == bool:
            if mask.shape != w.shape:
                raise ValueError("missing as a mask must be of shape %s, got %s" % (w.shape, mask.shape))
        else:
            fraction = scalar(missing, "missing")
            if not 0.0 <= fraction < 1.0:
                raise ValueError("missing as a fraction must lie in [0, 1), got %r" % (fraction,))
            mask = np.random.default_rng(seed).random(w.shape) < fraction
        w = np.where(mask, np.nan, w)
    if names is None:
        return w
    import pandas as pd
    return pd.DataFrame(w, columns=_names(names, w.shape[1]))
