"""dederir.loglik: one evaluation of the exact log-likelihood."""
import numpy as np

from . import _core
from ._faults import DederirError
from ._input import matrices, real_array, scalar, series


class Result:
    """loglik, sumsq and logdet as the library returns them, and the residuals
    as an (n, k) array (time in rows, like the data)."""

    def __init__(self, loglik, sumsq, logdet, residuals, names=None, index=None):
        self.loglik, self.sumsq, self.logdet = loglik, sumsq, logdet
        self.residuals = residuals
        self.names = names  # the data's column names, when it had them
        self.index = index  # the data's index, for a pandas input

    def residual_frame(self):
        """The residuals as a pandas DataFrame under the data's names and index."""
        import pandas as pd
        k = self.residuals.shape[1]
        names = self.names if self.names is not None else ["y%d" % (i + 1) for i in range(k)]
        return pd.DataFrame(self.residuals, columns=names, index=self.index)

    def __repr__(self):
        n, k = self.residuals.shape
        return ("dederir.Result(loglik=%r, sumsq=%r, logdet=%r, residuals: %d observations x %d series)"
                % (self.loglik, self.sumsq, self.logdet, n, k))


def loglik(data, ar=(), ma=(), cov=None, scale=1.0, psi_tol=1e-8, residuals="conditional", mean=None):
    """Exact Gaussian log-likelihood of data under a stationary VARMA(p, q) model.

    data       (n, k) array, row t the observation at time t (a 1-D array is
               one series; a pandas DataFrame gives its column names to the result)
    ar, ma     Phi_1..Phi_p and Theta_1..Theta_q, each (k, k), as a sequence
               or a stacked (p, k, k) array; numbers when k = 1
               (the model w_t - sum Phi_i w_{t-i} = a_t - sum Theta_j a_{t-j})
    cov        (k, k) innovation covariance Sigma, symmetric and positive
               definite; the caller's array is never modified
    scale      the innovations have covariance scale * Sigma
    psi_tol    truncation tolerance of the inverse moving-average weights
    residuals  "conditional": standardized conditional residuals L^-1 e_t;
               "exact": exact residuals E[a_t | w_1..w_n]
    mean       optional k means mu: the model is for w_t - mu

    Returns a Result.  Raises ValueError for input every interface rejects
    (the same words as the command-line tool and the R package) and
    DederirError for a fault of the computation.
    """
    if residuals not in ("conditional", "exact"):
        raise ValueError("residuals must be 'conditional' or 'exact', got %r" % (residuals,))
    if cov is None:
        raise ValueError("cov (the innovation covariance) is required")
    w = series(data)
    sigma = real_array(cov, "cov")
    if sigma.ndim == 0:
        sigma = sigma.reshape(1, 1)
    mu = np.zeros(0) if mean is None else real_array(mean, "mean").ravel()
    fault, ll, ss, ld, resid = _core.loglik(
        w.values, matrices(ar, "Phi", "ar"), matrices(ma, "Theta", "ma"), sigma, mu,
        scalar(scale, "scale"), scalar(psi_tol, "psi_tol"), residuals == "exact")
    if fault != 0:
        raise DederirError(fault)
    return Result(ll, ss, ld, resid, w.names, w.index)
