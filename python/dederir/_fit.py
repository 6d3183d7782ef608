"""dederir.fit: maximum-likelihood fit of a VARMA(p, q) with mean,
by the toolkit's fitter in-process (the fit of `dederir fit`)."""
import math

import numpy as np

from . import _core
from ._input import count, series


class FitError(RuntimeError):
    """The fit found no point at which the likelihood can be evaluated."""


def _mask(free, name):
    if free is None:
        return np.zeros((0, 0, 0), dtype=np.int32)
    m = np.asarray(free)
    if m.dtype == object or np.iscomplexobj(m):
        raise ValueError("%s must be an array of booleans" % name)
    return (m != 0).astype(np.int32)


class FitResult:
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
    """

    def __init__(self, fields, names, index):
        self.__dict__.update(fields)
        self.names = names
        self.index = index

    def params(self):
        """The estimates and their standard errors as a pandas DataFrame, one
        row per parameter (fixed entries included, with standard error 0)."""
        import pandas as pd
        rows = list(self._parameters())
        return pd.DataFrame([r[2:] for r in rows], columns=["estimate", "std err"],
                            index=pd.MultiIndex.from_tuples([r[:2] for r in rows],
                                                            names=["equation", "parameter"]))

    def cov_params(self):
        """The covariance of the estimates (the inverse observed information)
        as a pandas DataFrame over the free parameters, named as the fitter
        names them with the series' names in place of their numbers:
        Phi1(gdp,cons), mu(gdp), Sigma(cons,gdp).  NaN where a parameter has
        no standard error; Sigma in the data's units."""
        import re
        import pandas as pd
        names = self.names

        def label(name):
            return re.sub(r"\(([\d,]+)\)", lambda m: "(%s)" % ",".join(names[int(i) - 1] for i in
                                                                     m.group(1).split(",")), name)
        labels = [label(v) for v in self.vcov_names]
        return pd.DataFrame(self.vcov, index=labels, columns=labels)

    def _parameters(self):
        """(equation, name, estimate, standard error) of every parameter."""
        k, names = self.k, self.names
        for i in range(k):
            for b in range(self.p):
                for c in range(k):
                    yield names[i], "Phi%d.%s" % (b + 1, names[c]), self.ar[b, i, c], self.ar_se[b, i, c]
            for b in range(self.q):
                for c in range(k):
                    yield names[i], "Theta%d.%s" % (b + 1, names[c]), self.ma[b, i, c], self.ma_se[b, i, c]
            if self.has_mean:
                yield names[i], "mu", self.mean[i], self.mean_se[i]
        for i in range(k):
            for c in range(i + 1):
                yield "Sigma", "%s,%s" % (names[i], names[c]), self.cov[i, c], self.cov_se[i, c]

    def summary(self):
        """A table of the fit in the style of statsmodels' results: the
        report, then estimate, standard error, z, P>|z| and the 95%
        interval of every parameter, equation by equation."""
        width = 78
        title = "VARMA(%d, %d) results" % (self.p, self.q)
        left = [("Series:", ", ".join(self.names)), ("Model:", "VARMA(%d, %d), %s" % (self.p, self.q, "mean" if self.has_mean else "no mean")),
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
        for eq, name, est, se in self._parameters():
            if eq != equation:
                equation = eq
                label = "Innovation covariance" if eq == "Sigma" else "Equation %s" % eq
                lines += ["=" * width, label, head, "-" * width]
            if se == 0.0 and est == 0.0 and eq != "Sigma":
                lines.append("%-22s%10s%10s" % (name[:22], "0", "(fixed)"))
                continue
            z = est / se if se > 0 else float("nan")
            pv = math.erfc(abs(z) / math.sqrt(2.0)) if z == z else float("nan")
            lines.append("%-22s%10.4f%10.4f%9.3f%9.3f%9.3f%9.3f" % (
                name[:22], est, se, z, pv, est - 1.959963984540054 * se, est + 1.959963984540054 * se))
        lines.append("=" * width)
        lines += ["Warning: %s" % w for w in self.warnings]
        return "\n".join(lines)

    def __repr__(self):
        return ("dederir.FitResult(VARMA(%d, %d), k=%d, n=%d, loglik=%r, aic=%r, status=%r)"
                % (self.p, self.q, self.k, self.n, self.loglik, self.aic, self.status))


def fit(data, p, q, *, mean=True, ar_free=None, ma_free=None, max_evals=20000, tol=1e-13,
        psi_tol=1e-8, starts=20, seed=20240607, standard_errors=True, threads=0, max_seconds=0.0):
    """Fit (w_t - mu) - sum Phi_i (w_{t-i} - mu) = a_t - sum Theta_j a_{t-j}, a_t ~ N(0, Sigma).

    data: (n, k) array, one row per time point (a 1-D array is one series;
    a pandas DataFrame names the series in the result).  ar_free, ma_free:
    optional (p, k, k) and (q, k, k) masks, False fixes an entry at zero.
    mean=False fits the zero-mean model.  threads: threads of the starts (0:
    one per core, at most 8, when n k^3 >= 5000, else one); max_seconds: wall-time limit (0: none).
    Returns a FitResult; raises ValueError for input every interface rejects
    and FitError for a fit that found no feasible point.  The GIL is released
    while the fit runs.
    """
    w = series(data)
    options = dict(ar_free=_mask(ar_free, "ar_free"), ma_free=_mask(ma_free, "ma_free"), max_evals=int(max_evals),
                   tol=float(tol), psi_tol=float(psi_tol), starts=int(starts), seed=int(seed), mean=bool(mean),
                   max_seconds=float(max_seconds))
    fields = _core.fit(w.values, count(p, "p", "order"), count(q, "q", "order"), options["ar_free"], options["ma_free"],
                       options["max_evals"], options["tol"], options["psi_tol"], options["starts"], options["seed"],
                       bool(standard_errors), options["mean"], int(threads), options["max_seconds"])
    if fields["status"] == "failed":
        raise FitError(fields["status_text"])
    result = FitResult(fields, w.labels(), w.index)
    # What the bootstrap and the likelihood-ratio tests refit with.
    result._options = options
    result._data = w.values
    return result
