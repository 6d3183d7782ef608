"""What a statsmodels user reaches for on a fit: params, bse, tvalues,
pvalues, conf_int(), llf, nobs, aic, bic, hqic, resid, fittedvalues, and
methods that use the fitted data and keep its time index: forecast(h),
simulate(n), irf(h), check(), plot_diagnostics().

Every number is the C++ fit's or toolkit's: the estimates and standard
errors are the fit's, the residuals the exact residuals of the evaluation
at the estimate (the library's arguments cov_scaled and scale, which give
the fit's loglik bit for bit), forecasts, checks and responses the
toolkit's.  Series come back under the fit's names, indexed like the data.
"""
import math

import numpy as np


def _pandas():
    import pandas as pd
    return pd


class ResultsMixin:
    """statsmodels-like attributes and methods of a FitResult (see the
    module's docstring); the parameters are the fit's free ones, named as
    the fit's parameter table and cov_params() name them."""

    # -- the parameters -------------------------------------------------
    def _free_parameters(self):
        """(names, estimates, standard errors) of the free parameters, in the
        order of the fit's parameter table (params_table: every parameter,
        fixed ones marked)."""
        t = self.params_table
        free = [not f for f in t["fixed"]]
        pick = lambda column: [v for v, keep in zip(t[column], free) if keep]  # noqa: E731
        return pick("name"), np.asarray(pick("estimate"), dtype=float), np.asarray(pick("se"), dtype=float)

    @property
    def params(self):
        """The estimates of the free parameters, a pandas Series."""
        names, est, _ = self._free_parameters()
        return _pandas().Series(est, index=names, name="params")

    @property
    def bse(self):
        """Their standard errors (the square roots of the diagonal of
        cov_params(); NaN where the fit has none)."""
        names, _, se = self._free_parameters()
        return _pandas().Series(se, index=names, name="bse")

    @property
    def tvalues(self):
        """params / bse."""
        return (self.params / self.bse).rename("tvalues")

    @property
    def pvalues(self):
        """Two-sided p-values of the z statistics tvalues under N(0, 1)."""
        t = self.tvalues
        return t.apply(lambda z: math.erfc(abs(z) / math.sqrt(2.0)) if z == z else float("nan")).rename("pvalues")

    def conf_int(self, alpha=0.05):
        """The (1 - alpha) Wald intervals params -/+ z bse, a DataFrame with
        columns 0 and 1 (lower, upper), as statsmodels gives them."""
        import statistics
        if not 0 < alpha < 1:
            raise ValueError("alpha must lie strictly between 0 and 1, got %r" % (alpha,))
        z = statistics.NormalDist().inv_cdf(1 - alpha / 2)
        p, se = self.params, self.bse
        return _pandas().DataFrame({0: p - z * se, 1: p + z * se})

    @property
    def llf(self):
        """The maximized exact log-likelihood (loglik)."""
        return self.loglik

    @property
    def nobs(self):
        """Observations the likelihood is of (n)."""
        return self.n

    @property
    def hqic(self):
        """Hannan and Quinn's criterion -2 llf + 2 m ln(ln n), m the free
        parameters (the hq of dederir.select)."""
        return -2.0 * self.loglik + 2.0 * self.n_params * math.log(math.log(self.n))

    # -- the fitted data ------------------------------------------------
    def _frame(self):
        """The fitted data as a DataFrame under the series' names and the data's index."""
        pd = _pandas()
        return pd.DataFrame(self._data, columns=self.names,
                            index=self.index if self.index is not None else pd.RangeIndex(len(self._data)))

    @property
    def resid(self):
        """The exact residuals at the estimate, a DataFrame indexed like the
        data: E[a_t | w] of the innovations given the series (less its
        mean); with differencing, seasonal terms or regressors those of the
        differenced regression errors Delta(B) (y_t - Beta x_t) under the
        long-lag model, the first d + D s rows NaN (the observations the
        differencing uses up; statsmodels' simple_differencing leaves them
        out, R's arima fills them from its diffuse prior)."""
        if getattr(self, "_resid", None) is None:
            from ._toolkit import fit_exog
            from . import _core
            e = _core.residuals_fit(self, self._data, fit_exog(self, None))
            frame = self._frame()
            self._resid = _pandas().DataFrame(np.asarray(e), columns=frame.columns, index=frame.index)
        return self._resid

    @property
    def fittedvalues(self):
        """The data less the exact residuals: in the data's units, the
        values the model predicts from the rest of the series (NaN in the
        first d + D s rows, where resid is)."""
        return self._frame() - self.resid

    # -- the toolkit on the fit -----------------------------------------
    def forecast(self, steps=8, level=0.95, stderr=None, exog=None):
        """Forecasts of the steps after the fitted data (dederir.forecast
        with model=self), indexed by the dates that follow a DatetimeIndex
        or PeriodIndex; exog: the regressors' values at the steps ahead, as
        statsmodels' forecast(steps, exog=) takes them."""
        from ._toolkit import forecast
        if exog is not None:
            return forecast(self._frame(), steps, model=self, level=level, exog_future=exog)
        return forecast(self._frame(), steps, model=self, level=level, stderr=stderr)

    def simulate(self, nsimulations, seed=1):
        """nsimulations observations of the fitted model (its mean included),
        a DataFrame under the series' names."""
        from ._toolkit import simulate
        return simulate(nsimulations, model=self, seed=seed, names=self.names)

    def irf(self, steps=10, **options):
        """Impulse responses at steps 0..steps (dederir.irf with model=self;
        stderr="delta" or "bootstrap" adds bands)."""
        from ._toolkit import irf
        return irf(steps, model=self, names=self.names, **options)

    def check(self, lags=None, level=0.95):
        """Residual checks of the fit (dederir.check of the fitted data and
        regressors): the statistics of resid after its first d + D s rows,
        the portmanteau's degrees of freedom from the free coefficients."""
        from ._toolkit import check
        return check(self._frame(), model=self, lags=lags, level=level)

    def plot_diagnostics(self, lags=None, path=None):
        """The residual diagnostics figure of the fit (plots.diagnostics):
        per series the standardized residuals over the data's time axis,
        their histogram with the N(0, 1) density, the normal Q-Q plot and
        the Ljung-Box p-values by lag."""
        from . import plots
        return plots.diagnostics(self.check(lags), data=self._frame(), lags=lags, path=path)
