"""dederir.loglik: one evaluation of the exact log-likelihood."""
import ctypes
import dataclasses

import numpy as np

from ._faults import DederirError
from ._library import load_library

_INT_MAX = 2**31 - 1
_P = ctypes.POINTER(ctypes.c_double)


@dataclasses.dataclass(frozen=True)
class Result:
    """loglik, sumsq, logdet as the library returns them, and residuals (n, k)."""
    loglik: float
    sumsq: float
    logdet: float
    residuals: np.ndarray


def _matrix(a, k, name):
    m = np.asarray(a, dtype=np.float64)
    if m.shape != (k, k):
        raise ValueError("%s must be a (%d, %d) array, got shape %s" % (name, k, k, m.shape))
    return m


def _side_by_side(mats, k, symbol):
    """Matrices M_1..M_m as one k x k*m column-major block, as the export reads it.

    Column-major storage of the block is the column-major storage of
    M_1, then M_2, ...; the transpose of each (row-major) matrix has it.
    Never empty, so the pointer is valid even when the library does not read it.
    """
    if isinstance(mats, np.ndarray) and mats.ndim != 3:
        raise ValueError("%s must be a sequence of (k, k) arrays, got an array of shape %s"
                         % (symbol, mats.shape))
    blocks = [_matrix(m, k, "%s_%d" % (symbol, i + 1)).T.ravel() for i, m in enumerate(mats)]
    out = np.concatenate(blocks) if blocks else np.zeros(1)
    return np.ascontiguousarray(out, dtype=np.float64), len(blocks)


def _ptr(a):
    return a.ctypes.data_as(_P)


def loglik(data, ar=(), ma=(), cov=None, scale=1.0, psi_tol=1e-8, residuals="conditional"):
    """Exact Gaussian log-likelihood of data under a stationary VARMA(p, q) model.

    data       (n, k) array, row t the observation at time t
    ar, ma     sequences Phi_1..Phi_p and Theta_1..Theta_q of (k, k) arrays
               (the model w_t - sum Phi_i w_{t-i} = a_t - sum Theta_j a_{t-j})
    cov        (k, k) innovation covariance Sigma; its lower triangle is used,
               and the caller's array is never modified
    scale      the innovations have covariance scale * Sigma
    psi_tol    truncation tolerance of the inverse moving-average weights
    residuals  "conditional": standardized conditional residuals L^-1 e_t;
               "exact": exact residuals E[a_t | w_1..w_n]

    Returns a Result.  Raises ValueError for arguments of the wrong shape
    (before calling the library) and DederirError for a fault.
    """
    if residuals not in ("conditional", "exact"):
        raise ValueError("residuals must be 'conditional' or 'exact', got %r" % (residuals,))
    if cov is None:
        raise ValueError("cov (the innovation covariance) is required")
    w = np.ascontiguousarray(data, dtype=np.float64)
    if w.ndim != 2:
        raise ValueError("data must be an (n, k) array, got %d dimensions" % w.ndim)
    n, k = w.shape
    if n < 1 or k < 1:
        raise ValueError("data must have at least one row and one column, got shape %s" % (w.shape,))
    # An (n, k) row-major array is the k x n column-major matrix the export reads.
    sigma = np.array(_matrix(cov, k, "cov"), dtype=np.float64, order="F", copy=True)
    ar_block, p = _side_by_side(ar, k, "Phi")
    ma_block, q = _side_by_side(ma, k, "Theta")
    if p == 0 and q == 0:
        raise ValueError("the model needs an autoregressive or a moving-average part")
    if n * k > _INT_MAX or p > _INT_MAX // 2 or q > _INT_MAX // 2:
        raise ValueError("data or model too large for the library's 32-bit counts")
    scale, psi_tol = float(scale), float(psi_tol)

    resid = np.empty((n, k), dtype=np.float64)
    scalars = np.array([k, p, q, n, 1.0 if residuals == "exact" else 0.0, scale, psi_tol,
                        np.nan, np.nan, np.nan, -1.0])
    kk, pp, qq, nn, want, sc, tol, ll, ss, ld, ifault = (
        scalars[i:].ctypes.data_as(_P) for i in range(11))
    load_library().dederirdll(kk, pp, qq, nn, _ptr(w), _ptr(ar_block), _ptr(ma_block), _ptr(sigma),
                              want, _ptr(resid), sc, tol, ll, ss, ld, ifault)
    code = int(scalars[10])
    if code != 0:
        raise DederirError(code)
    return Result(float(scalars[7]), float(scalars[8]), float(scalars[9]), resid)
