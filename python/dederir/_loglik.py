"""dederir.loglik: one evaluation of the exact log-likelihood."""
import ctypes
import dataclasses

import numpy as np

from ._faults import DederirError
from ._library import load_library

_INT_MAX = 2**31 - 1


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
    """Matrices M_1..M_m as one k x k*m column-major block, as the export reads it,
    and m: an array whose C-order elements are that storage (m = 0: no elements).

    Column-major storage of the block is the column-major storage of
    M_1, then M_2, ...; the transpose of each (row-major) matrix has it.
    """
    if isinstance(mats, np.ndarray):
        if mats.size == 0:
            # No matrices, however the empty array is shaped: np.array([]) of
            # an empty "ar" list has shape (0,), not (0, k, k).
            return None, 0
        if mats.ndim != 3:
            raise ValueError("%s must be a sequence of (k, k) arrays, got an array of shape %s"
                             % (symbol, mats.shape))
        if mats.shape[1:] == (k, k) and mats.shape[0] > 0:
            # One stacked (m, k, k) array: swapping the last two axes gives the
            # column-major blocks (a view; loglik copies it into its buffer).
            return mats.transpose(0, 2, 1), mats.shape[0]
    elif not mats:
        return None, 0
    blocks = [_matrix(m, k, "%s_%d" % (symbol, i + 1)).T.ravel() for i, m in enumerate(mats)]
    return (np.concatenate(blocks) if blocks else None), len(blocks)


def _address(a):
    """Address of the first element of a C-contiguous array."""
    if a.flags.writeable:
        return ctypes.addressof(ctypes.c_char.from_buffer(a))  # the quicker route
    return a.ctypes.data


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
    sigma = _matrix(cov, k, "cov")
    ar_block, p = _side_by_side(ar, k, "Phi")
    ma_block, q = _side_by_side(ma, k, "Theta")
    if p == 0 and q == 0:
        raise ValueError("the model needs an autoregressive or a moving-average part")
    if n * k > _INT_MAX or p > _INT_MAX // 2 or q > _INT_MAX // 2:
        raise ValueError("data or model too large for the library's 32-bit counts")
    scale, psi_tol = float(scale), float(psi_tol)

    # Everything the call writes or that is built here lies in one float64
    # buffer, so that one address serves all of it: resid (k n), a private
    # copy of cov in column-major order (the library writes its upper
    # triangle), the AR and MA blocks (k k p and k k q, at least one double
    # each, so every address is inside the buffer even when the part is
    # absent), then the eleven scalars.
    nk, kk2 = n * k, k * k
    o_cov = nk
    o_ar = o_cov + kk2
    o_ma = o_ar + max(kk2 * p, 1)
    o_sc = o_ma + max(kk2 * q, 1)
    buf = np.empty(o_sc + 11)
    buf[o_cov:o_ar].reshape(k, k)[...] = sigma.T
    if p:
        buf[o_ar:o_ar + kk2 * p].reshape(ar_block.shape)[...] = ar_block
    else:
        buf[o_ar] = 0.0
    if q:
        buf[o_ma:o_ma + kk2 * q].reshape(ma_block.shape)[...] = ma_block
    else:
        buf[o_ma] = 0.0
    buf[o_sc:] = (k, p, q, n, 1.0 if residuals == "exact" else 0.0, scale, psi_tol,
                  np.nan, np.nan, np.nan, -1.0)
    # Addresses as ints through the export's by-address handle.  data (k n
    # doubles, read only) is C-contiguous float64 from above.
    at = _address(buf)
    sc = at + 8 * o_sc
    kk, pp, qq, nn, want, scl, tol, ll, ss, ld, ifault = (sc + 8 * i for i in range(11))
    load_library().dederirdll_by_address(
        kk, pp, qq, nn, _address(w), at + 8 * o_ar, at + 8 * o_ma, at + 8 * o_cov, want, at,
        scl, tol, ll, ss, ld, ifault)
    code = int(buf[o_sc + 10])
    if code != 0:
        raise DederirError(code)
    resid = buf[:nk].reshape(n, k)
    return Result(float(buf[o_sc + 7]), float(buf[o_sc + 8]), float(buf[o_sc + 9]), resid)
