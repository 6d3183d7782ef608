"""dederir: exact Gaussian log-likelihood of stationary vector ARMA models.

    w_t - Phi_1 w_{t-1} - ... - Phi_p w_{t-p} = a_t - Theta_1 a_{t-1} - ... - Theta_q a_{t-q},
    Cov(a_t) = scale * Sigma.

The C++ API in-process, through the compiled extension dederir._core; the
GIL is released while the library computes, so threads evaluate in parallel.

    >>> import numpy as np, dederir
    >>> r = dederir.loglik(data, ar=[phi1], ma=[theta1], cov=sigma)   # data: (n, k)
    >>> r.loglik, r.sumsq, r.logdet, r.residuals.shape
    >>> f = dederir.fit(data, 1, 1); print(f.summary())
    >>> table = dederir.fit_many({"a": data_a, "b": data_b}, 1, 1)   # one row per series
    >>> fc = dederir.forecast(data, 8, model=f); dederir.plots.forecast_fan(fc, data=data)
    >>> a = dederir.auto_fit(y, period=12); a.model, a.aicc; a.forecast(12)
    >>> table = dederir.forecast_many({"a": y_a, "b": y_b}, 12, period=12)   # long DataFrame
"""
from ._core import __version__
from ._faults import DederirError, fault_message
from ._loglik import Result, loglik
from ._fit import FIT_OPTIONS, FitError, FitResult, fit
from ._many import fit_many
from ._toolkit import (Diagnostics, Forecast, ImpulseResponses, Selection, check, forecast, irf, portmanteau,
                       select, simulate)
from ._inference import (Fevd, Identification, TestResult, fevd, fit_echelon, granger, identification,
                         kronecker_search, lr_test, wald_test)
from ._auto import AutoFitResult, auto_fit, forecast_many
from . import plots

__all__ = ["__version__", "loglik", "Result", "fit", "FIT_OPTIONS", "fit_many", "FitResult", "FitError", "DederirError", "fault_message",
           "forecast", "Forecast", "check", "portmanteau", "Diagnostics", "select", "Selection",
           "irf", "ImpulseResponses", "simulate", "plots", "fevd", "Fevd", "granger", "lr_test", "wald_test",
           "TestResult", "identification", "Identification", "kronecker_search", "fit_echelon", "auto_fit",
           "AutoFitResult", "forecast_many"]
