"""Inference after a fit, computed by the toolkit in C++ (docs/inference.md):
standard errors and bands of impulse responses, variance decompositions and
forecasts (delta method from the fit's covariance of the estimates, or a
parametric bootstrap), Wald and likelihood-ratio tests of zero restrictions
and Granger non-causality."""
import numpy as np

from . import _core
from ._fit import FitResult
from ._input import count, series


def _fitted(model, what):
    if not isinstance(model, FitResult):
        raise ValueError("%s needs model= a FitResult of dederir.fit (its covariance of the estimates)" % what)
    return model


def model_class(model):
    """Whether model is a fit with differencing, seasonal factors or
    regressors (whose responses the C++ computes from the fit itself)."""
    return isinstance(model, FitResult) and (model.d > 0 or any(model.seasonal[:3]) or model.r > 0)


def _method(stderr):
    if stderr not in ("delta", "bootstrap"):
        raise ValueError("stderr must be 'delta' or 'bootstrap', got %r" % (stderr,))
    return stderr


def _fit_options(fit):
    options = getattr(fit, "_options", None)
    if options is None:
        raise ValueError("this FitResult does not carry the options of its fit; refit with dederir.fit")
    return options


def ordering_text(names):
    """The Cholesky ordering of orthogonalised shocks in words."""
    return "orthogonalised shocks: Cholesky factor of Sigma in the order %s" % " -> ".join(names)


def responses(fit, horizon, stderr, level=0.95, replications=500, seed=1, threads=0, progress=None):
    """The toolkit's responses and decomposition with their uncertainty (a dict)."""
    fit = _fitted(fit, "stderr=")
    options = _fit_options(fit) if stderr == "bootstrap" else {}
    if stderr == "bootstrap":
        count(replications, "replications")
        count(threads, "threads")
        if isinstance(seed, (bool, np.bool_)) or not float(seed).is_integer() or seed < 0:
            raise ValueError("seed must be a whole number >= 0, got %r" % (seed,))
    return _core.responses(fit, count(horizon, "horizon", "irf_horizon"), _method(stderr), float(level),
                           int(replications), int(seed), int(threads), options, progress)


class Fevd:
    """Forecast-error variance decomposition for horizons 1..horizon.

    decomposition (horizon, k, k): [h - 1, i, c] the share of the h-step
                  forecast-error variance of series i due to orthogonalised
                  shock c (each [h - 1, i, :] sums to one)
    se, lower, upper  its standard errors and band at level (None without stderr)
    stderr        "delta", "bootstrap" or None
    series, ordering  the series' names; the Cholesky ordering in words
    """

    def __init__(self, fields, names):
        self.__dict__.update(fields)
        self.series = names
        self.ordering = ordering_text(names)

    def __getitem__(self, name):
        return getattr(self, name)

    def frame(self, horizon=None):
        """The decomposition at one horizon (default the last) as a pandas
        DataFrame: rows the series, columns the shocks."""
        import pandas as pd
        h = self.horizon if horizon is None else int(horizon)
        return pd.DataFrame(self.decomposition[h - 1], index=self.series, columns=self.series)

    def __repr__(self):
        return "dederir.Fevd(horizon=%d, stderr=%r, series=%r)" % (self.horizon, self.stderr, self.series)


class TestResult:
    """A test of restrictions: statistic, dof (chi-square degrees of
    freedom), p_value, kind ("wald" or "lr"), restrictions (the parameters
    set to zero, named as in FitResult.vcov_names) and warnings."""

    def __init__(self, fields, title):
        self.__dict__.update(fields)
        self.title = title

    def __getitem__(self, name):
        return getattr(self, name)

    def summary(self):
        lines = ["%s (%s): statistic %.4f, chi2(%d), p-value %.4g" % (
            self.title, "Wald" if self.kind == "wald" else "likelihood ratio", self.statistic, self.dof,
            self.p_value), "restrictions: " + ", ".join(self.restrictions)]
        return "\n".join(lines + ["warning: " + w for w in self.warnings])

    def __repr__(self):
        return "dederir.TestResult(kind=%r, statistic=%.6g, dof=%d, p_value=%.4g)" % (
            self.kind, self.statistic, self.dof, self.p_value)


def fevd(horizon, model=None, ar=(), ma=(), cov=None, scale=1.0, stderr=None, level=0.95, replications=500,
         seed=1, threads=0, progress=None, names=None):
    """Forecast-error variance decomposition for horizons 1..horizon: an
    (horizon, k, k) array indexed [horizon - 1, variable, shock] (Fevd).
    stderr="delta" takes standard errors from the fit's covariance of the
    estimates, stderr="bootstrap" from `replications` parametric-bootstrap
    refits (seeded by seed, in parallel on threads, 0: one per core); both
    need model= a FitResult."""
    from ._toolkit import _model, _names
    h = count(horizon, "horizon")
    if stderr is None and model_class(model):
        # The decomposition of the fit's long-lag model, of the levels'
        # forecast errors when differenced.
        out = responses(model, h, "delta", level, replications, seed, threads, progress)
        fields = dict(horizon=h, decomposition=out["fevd"], se=None, lower=None, upper=None, stderr=None,
                      warnings=[w for w in out["warnings"] if w.startswith("responses of the series' levels")])
        k = model.k
    elif stderr is None:
        parts = _model(model, ar, ma, cov, None, scale, 1e-8)
        fields = dict(horizon=h, decomposition=_core.fevd(parts[0], parts[1], parts[2], parts[4], h),
                      se=None, lower=None, upper=None, stderr=None, warnings=[])
        k = parts[2].shape[0]
    else:
        out = responses(model, h, stderr, level, replications, seed, threads, progress)
        fields = dict(horizon=h, decomposition=out["fevd"], se=out["fevd_se"], lower=out["fevd_lower"],
                      upper=out["fevd_upper"], stderr=stderr, level=level, warnings=out["warnings"],
                      replications=out["replications"], failed=out["failed"])
        k = model.k
    return Fevd(fields, _names(names if names is not None else getattr(model, "names", None), k))


def _series_indices(fit, group, name):
    if isinstance(group, (str, int, np.integer)):
        group = [group]
    out = []
    for g in group:
        if isinstance(g, str):
            if g not in fit.names:
                raise ValueError("%s: %r is not one of the series %r" % (name, g, fit.names))
            out.append(fit.names.index(g))
        elif isinstance(g, (int, np.integer)) and not isinstance(g, bool):
            out.append(int(g))
        else:
            raise ValueError("%s must name series (names or 0-based indices), got %r" % (name, g))
    return out


def granger(fit, caused, causing, kind="wald"):
    """Test that the series `causing` do not Granger-cause the series
    `caused` (names or 0-based indices): every Phi_i and Theta_j entry of
    the caused rows and causing columns is zero.  kind="wald" uses the fit's
    covariance of the estimates; kind="lr" refits the data with those
    entries fixed at zero.  Returns a TestResult (statistic, dof, p_value)."""
    fit = _fitted(fit, "granger")
    a, b = _series_indices(fit, caused, "caused"), _series_indices(fit, causing, "causing")
    if kind == "lr":
        out = _core.granger(fit, a, b, "lr", fit._data, _fit_options(fit))
    elif kind == "wald":
        out = _core.granger(fit, a, b, "wald", np.zeros((1, fit.k)), {})
    else:
        raise ValueError("kind must be 'wald' or 'lr', got %r" % (kind,))
    title = "Granger non-causality of %s on %s" % (", ".join(fit.names[i] for i in b if 0 <= i < fit.k),
                                                   ", ".join(fit.names[i] for i in a if 0 <= i < fit.k))
    return TestResult(out, title)


def lr_test(restricted, unrestricted):
    """Likelihood-ratio test of a restricted fit against the unrestricted
    fit of the same data: 2 (loglik_u - loglik_r), chi-square with the
    difference of their parameter counts.  Returns a TestResult."""
    out = _core.lr_test(_fitted(restricted, "lr_test"), _fitted(unrestricted, "lr_test"))
    return TestResult(out, "restricted against unrestricted fit")


def wald_test(fit, zero):
    """Wald test that the named free parameters (as in fit.vcov_names,
    "ar.L1.gdp.cons", "ma.L1.cons.gdp", "mean.gdp") are all zero.  Returns a TestResult."""
    if isinstance(zero, str):
        zero = [zero]
    out = _core.wald_test(_fitted(fit, "wald_test"), [str(z) for z in zero])
    return TestResult(out, "Wald test")


class Identification:
    """How well a fit's parameters are determined.

    smallest_singular_value, relative_singular_value  of [Phi_p Theta_q]
                  (rank k is the identification condition; NaN for p or q = 0)
    closest_roots, ar_root, ma_root   the closest pair of AR and MA companion
                  eigenvalues (near zero: a near-common factor)
    information_condition   condition number of the observed information
                  equilibrated to a unit diagonal (free of units; infinite
                  when it is not positive definite)
    flat_direction, flat_weights   its flattest direction, by parameter
    no_standard_error   parameters the fit could not give a standard error
    warnings      the fit's warnings (the above in words where they signal
                  trouble, and why a standard error is missing)
    Every fit computes them: they are fields of the FitResult as well
    (fit.information_condition, fit.flat_direction, ...).
    """

    def __init__(self, fields):
        self.__dict__.update(fields)

    def __getitem__(self, name):
        return getattr(self, name)

    def summary(self):
        lines = ["smallest singular value of [Phi_p Theta_q]  %.4g (%.4g of the largest)"
                 % (self.smallest_singular_value, self.relative_singular_value),
                 "closest AR and MA eigenvalues               %.4g apart (%s, %s)"
                 % (self.closest_roots, self.ar_root, self.ma_root),
                 "condition number of the information         %.4g" % self.information_condition]
        if self.flat_direction:
            lines.append("flattest direction                          " + ", ".join(
                "%+.3f %s" % (w, n) for n, w in zip(self.flat_direction, self.flat_weights)))
        return "\n".join(lines + ["warning: " + w for w in self.warnings])

    def __repr__(self):
        return "dederir.Identification(information_condition=%.4g, warnings=%d)" % (
            self.information_condition, len(self.warnings))


def identification(fit):
    """Identification diagnostics of a fit (an Identification): the rank of
    [Phi_p Theta_q], near-common AR and MA factors, the conditioning of the
    information matrix and its flat directions, in numbers and words."""
    f = _fitted(fit, "identification")
    names = ("smallest_singular_value", "relative_singular_value", "closest_roots", "information_condition",
             "flat_direction", "flat_weights", "no_standard_error", "warnings")
    fields = {name: getattr(f, name) for name in names}
    fields["flat_weights"] = list(fields["flat_weights"])
    fields["ar_root"] = complex(f.ar_root_re, f.ar_root_im)
    fields["ma_root"] = complex(f.ma_root_re, f.ma_root_im)
    return Identification(fields)


def kronecker_search(data, max_index, threads=0, mean=True):
    """Fit the echelon form of every non-decreasing set of Kronecker indices
    with max <= max_index (in parallel) and their AIC and BIC: a dict with
    candidates (kronecker, p, n_params, loglik, aic, bic, status), best_aic
    and best_bic (the indices, or None).  Decreasing indices are not
    searched (their Phi_0 has free entries; docs/inference.md)."""
    w = series(data)
    return _core.kronecker_search(w.values, count(max_index, "max_index", "kronecker_index"),
                                  count(threads, "threads"), bool(mean), w.names or [])


def fit_echelon(data, kronecker, mean=True):
    """The echelon form of the given (non-decreasing) Kronecker indices,
    fitted by exact maximum likelihood: a FitResult (a VARMA(p, p), p =
    max index, with the form's entries fixed at zero)."""
    w = series(data)
    fields = _core.fit_echelon(w.values, [count(v, "kronecker", "order") for v in kronecker], bool(mean), w.names or [])
    return FitResult(fields, w.index)
