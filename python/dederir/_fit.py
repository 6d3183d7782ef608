"""dederir.fit: maximum-likelihood fit of a VARMA(p, q) with mean,
by the toolkit's fitter in-process (the fit of `dederir fit`)."""
import math

import numpy as np

from . import _core
from ._input import count, series
from ._results import ResultsMixin


class FitError(RuntimeError):
    """The fit found no point at which the likelihood can be evaluated."""


def _mask(free, name):
    if free is None:
        return np.zeros((0, 0, 0), dtype=np.int32)
    m = np.asarray(free)
    if m.dtype == object or np.iscomplexobj(m):
        raise ValueError("%s must be an array of booleans" % name)
    return (m != 0).astype(np.int32)


class FitResult(ResultsMixin):
    """The estimates and the fit's report.

    ar, ma        (p, k, k) and (q, k, k): Phi_1..Phi_p, Theta_1..Theta_q
    mean          (k,): mu (zeros when fitted with mean=False; has_mean says which)
    cov           (k, k): Sigma, in the data's units
    ar_se, ma_se, mean_se, cov_se   standard errors (NaN where unavailable, 0 for fixed entries)
    loglik, start_loglik (at the Hannan-Rissanen start), aic, bic, n_params
    gradient_norm largest |d loglik / d x| over the search coordinates at the estimate
    ar_max_modulus, ma_max_modulus   largest eigenvalue moduli of the companion matrices
    status        converged, max_evals, stalled, time_limit, degenerate, boundary or
                  failed; status_text in words
    cov_scaled, scale   the library's arguments at the estimate:
                  loglik(data, ar, ma, cov=cov_scaled, scale=scale) gives loglik
                  bit for bit (cov = scale * cov_scaled only up to rounding)
    names         the series' names (a DataFrame's columns, else y1, y2, ...)
    smallest_singular_value, closest_roots, information_condition,
    flat_direction, no_standard_error, ...   identification diagnostics
                  (dederir.identification(fit) gathers them)
    parameter_table()  the parameter table (every parameter, fixed ones marked);
                  cov_params() the covariance of the free ones
    params, bse, tvalues, pvalues, conf_int(), llf, nobs, hqic, resid,
                  fittedvalues, forecast(h), simulate(n), irf(h), check(),
                  plot_diagnostics(): as statsmodels' results (dederir/_results.py)
    Every field of the fit's result (dederir._core.result_fields()) is an attribute.
    """

    def __init__(self, fields, index):
        fields = dict(fields)
        # The table of every parameter (a dict of columns); parameter_table() is its frame.
        self.params_table = fields.pop("params")
        self.__dict__.update(fields)
        self.index = index

    def parameter_table(self):
        """The parameter table as a pandas DataFrame indexed by parameter
        name (ar.L1.gdp.cons, mean.gdp, sigma.cons.gdp; ar.L1, mean, sigma2
        for one series), one row per parameter, fixed ones included: estimate,
        std err (0 for fixed entries), fixed, and block, lag, row, col."""
        import pandas as pd
        t = self.params_table
        frame = pd.DataFrame({"estimate": t["estimate"], "std err": t["se"], "fixed": t["fixed"],
                              "block": t["block"], "lag": t["lag"], "row": t["row"], "col": t["col"]},
                             index=pd.Index(t["name"], name="parameter"))
        return frame

    def cov_params(self):
        """The covariance of the estimates (the inverse observed information)
        as a pandas DataFrame over the free parameters, named as in parameter_table() and params.
        NaN where a parameter has no standard error; Sigma in the data's
        units; empty without standard errors."""
        import pandas as pd
        return pd.DataFrame(self.vcov, index=list(self.vcov_names), columns=list(self.vcov_names))

    def _parameters(self):
        """(equation, name, estimate, standard error, fixed) of every parameter."""
        t = self.params_table
        label = {r + 1: name for r, name in enumerate(self.names)}
        for name, block, row, est, se, fixed in zip(t["name"], t["block"], t["row"], t["estimate"], t["se"],
                                                    t["fixed"]):
            yield ("Sigma" if block == "sigma" else label[row]), name, est, se, fixed

    def summary(self):
        """A table of the fit in the style of statsmodels' results: the
        report, then estimate, standard error, z, P>|z| and the 95%
        interval of every parameter, equation by equation."""
        width = 78
        # The model class (seasonal terms, differencing, regressors, the
        # constant) in the words of the CLI's table and R's print.
        title = "%s results" % _core.model_name(self)
        left = [("Series:", ", ".join(self.names)), ("Obs. used:", str(self.n_used)),
                ("Status:", self.status), ("Evaluations:", str(self.evaluations)),
                ("Starts at best:", "%d of %d" % (self.starts_at_best, self.starts))]
        right = [("No. Observations:", str(self.n)), ("Log Likelihood", "%.3f" % self.loglik),
                 ("AIC", "%.3f" % self.aic), ("BIC", "%.3f" % self.bic),
                 ("Parameters:", str(self.n_params))]
        lines = [title.center(width), "=" * width]
        for (a, b), (c, d) in zip(left, right):
            lines.append("%-16s%23s   %-18s%18s" % (a, b[:23], c, d))
        head = "%-22s%10s%10s%9s%9s%9s%9s" % ("", "coef", "std err", "z", "P>|z|", "[0.025", "0.975]")
        equation = None
        for eq, name, est, se, fixed in self._parameters():
            if eq != equation:
                equation = eq
                label = "Innovation covariance" if eq == "Sigma" else "Equation %s" % eq
                lines += ["=" * width, label, head, "-" * width]
            if fixed:
                lines.append("%-22s%10.4f%10s" % (name[:22], est, "(fixed)"))
                continue
            z = est / se if se > 0 else float("nan")
            pv = math.erfc(abs(z) / math.sqrt(2.0)) if z == z else float("nan")
            lines.append("%-22s%10.4f%10.4f%9.3f%9.3f%9.3f%9.3f" % (
                name[:22], est, se, z, pv, est - 1.959963984540054 * se, est + 1.959963984540054 * se))
        lines.append("=" * width)
        lines += ["Warning: %s" % w for w in self.warnings]
        return "\n".join(lines)

    def __repr__(self):
        return ("dederir.FitResult(%s, k=%d, n=%d, loglik=%r, aic=%r, status=%r)"
                % (_core.model_name(self), self.k, self.n, self.loglik, self.aic, self.status))


def regressor_options(options):
    """The options with exog as the extension takes it: an (n, r) float64
    table, one row per observation (a pandas DataFrame or named Series names
    the regressors, beta.<name>, unless exog_names does); exog=None and
    exog_names=None are left out (no regressors, default names)."""
    options = dict(options)
    if options.get("exog") is not None:
        x = series(options["exog"], "exog")
        options["exog"] = x.values
        if options.get("exog_names") is None and x.names is not None:
            options["exog_names"] = x.names
    for key in ("exog", "exog_names"):
        if key in options and options[key] is None:
            del options[key]
    return options


def fit(data, p, q, *, ar_free=None, ma_free=None, **options):
    """Fit (w_t - mu) - sum Phi_i (w_{t-i} - mu) = a_t - sum Theta_j a_{t-j}, a_t ~ N(0, Sigma).

    data: (n, k) array, one row per time point (a 1-D array is one series;
    a pandas DataFrame names the series in the result and in the parameter
    names).  With d, seasonal=(P, D, Q, s) the model is that of the
    differenced series, (1 - B)^d (1 - B^s)^D w_t, with the seasonal factors
    Phi_s(B^s), Theta_s(B^s); exog, an (n, r) table (a DataFrame names the
    regressors: beta.<name>), gives a regression with VARMA errors
    w_t = y_t - Beta x_t.  ar_free, ma_free: optional (p, k, k) and (q, k, k) masks, False
    fixes an entry at zero.  The other options, by name, with their defaults
    (the same options as `dederir fit` and R's varma_fit):

%s

    Returns a FitResult; raises ValueError for input every interface rejects
    (in the same words), TypeError for a name that is not an option, and
    FitError for a fit that found no feasible point.  The GIL is released
    while the fit runs.
    """
    w = series(data)
    options.setdefault("names", w.labels())
    options = regressor_options(options)
    fields = _core.fit(w.values, count(p, "p", "order"), count(q, "q", "order"), _mask(ar_free, "ar_free"), _mask(ma_free, "ma_free"), options)
    if fields["status"] == "failed":
        raise FitError(fields["status_text"])
    result = FitResult(fields, w.index)
    # What the bootstrap and the likelihood-ratio tests refit with.
    result._options = dict(options, ar_free=_mask(ar_free, "ar_free"), ma_free=_mask(ma_free, "ma_free"))
    result._data = w.values
    return result


# The options of the fit, from the one schema: (name, default, doc).
FIT_OPTIONS = _core.fit_options()
fit.__doc__ = fit.__doc__ % "\n".join("    %-16s %-14r %s" % (name, default, doc)
                                       for name, default, doc in FIT_OPTIONS)
