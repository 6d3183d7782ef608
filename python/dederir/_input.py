"""Turning what a user hands in into the float64 arrays of the extension.

The checks of values and shapes that every interface shares (non-finite
data, a cov that is not symmetric or not positive definite, the scale, ...)
are made by the C++ API.  Here only what is particular to Python: pandas
objects (their column names and index are kept for the results), masked
arrays (the mask would be lost by a plain conversion), complex numbers (the
imaginary part would be dropped) and object arrays holding None or booleans
(None would become NaN, True would become 1.0).

In the data a missing value (NaN, None, pandas' NA, a masked entry) is taken
as missing: it becomes NaN, which the C++ API reads as a value not observed
(the exact likelihood of the observed values); in the model's matrices the
same are refused.
"""
import math
import numbers

import numpy as np

from . import _core


class Series:
    """The data as an (n, k) float64 array, with the names of the series
    (None when the input had none) and the index of a pandas input."""

    def __init__(self, values, names=None, index=None):
        self.values = values
        self.names = names
        self.index = index

    def labels(self):
        """Names of the series, "y1", "y2", ... when the input had none."""
        k = self.values.shape[1]
        return list(self.names) if self.names is not None else ["y%d" % (i + 1) for i in range(k)]


def _where(shape, flat):
    """Position of flat index `flat` of an array of `shape`, in a user's words."""
    at = np.unravel_index(flat, shape)
    if len(shape) == 2:
        return "observation %d, series %d" % (at[0] + 1, at[1] + 1)
    return "position %s" % (tuple(int(i) + 1 for i in at),)


def real_array(x, name, missing=False):
    """x as a float64 ndarray, refusing what a conversion would change in
    silence; with missing, None, pandas' NA and masked entries become NaN."""
    if type(x) is np.ndarray and x.dtype == np.float64 and x.flags.c_contiguous:
        return x  # the common case, checked in a few hundred nanoseconds
    if isinstance(x, np.ma.MaskedArray):
        masked = int(np.ma.count_masked(x))
        if masked and missing:
            x = np.ma.filled(np.ma.asarray(x, dtype=np.float64), np.nan)
        elif masked:
            raise ValueError("%s is a masked array with %d masked value%s; fill or remove them first "
                             "(the mask would be ignored)" % (name, masked, "" if masked == 1 else "s"))
        x = np.ma.getdata(x)
    a = np.asarray(x)
    if np.iscomplexobj(a):
        raise ValueError("%s is complex; the model is for real-valued series" % name)
    if a.dtype == bool:
        raise ValueError("%s holds booleans, not numbers" % name)
    if a.dtype == object:
        flat = a.ravel()
        if missing:
            a = flat = np.array([np.nan if v is None or type(v).__name__ == "NAType" else v for v in flat],
                                dtype=object).reshape(a.shape)
            flat = a.ravel()
        for i, v in enumerate(flat):
            if v is None or (type(v).__name__ == "NAType"):
                raise ValueError("%s holds a missing value (%r) at %s" % (name, v, _where(a.shape, i)))
            if isinstance(v, (bool, np.bool_)):
                raise ValueError("%s holds a boolean (%r) at %s" % (name, v, _where(a.shape, i)))
            if isinstance(v, (str, bytes)):  # float('1.5') would parse it in silence
                raise ValueError("%s holds text (%r) at %s, not a number" % (name, v, _where(a.shape, i)))
            if isinstance(v, complex) or np.iscomplexobj(v):
                raise ValueError("%s holds a complex number at %s" % (name, _where(a.shape, i)))
    try:
        # No copy when a is float64 and C-contiguous already: that memory is
        # the C++ API's k x n matrix, which loglik reads in place (a fit
        # copies it).
        return np.asarray(a, dtype=np.float64, order="C")
    except (TypeError, ValueError) as e:
        raise ValueError("%s must hold numbers: %s" % (name, e)) from None


def series(data, name="data"):
    """data (an (n, k) array, a 1-D array of one series, a pandas DataFrame or
    Series) as a Series; name is the argument's name in messages (a table of
    regressors, exog, is read the same way; its names are None unless a
    pandas object named its columns)."""
    names = index = None
    if hasattr(data, "columns") and hasattr(data, "index"):  # a pandas DataFrame
        names = [str(c) for c in data.columns]
        index = data.index
        data = data.to_numpy()
    elif hasattr(data, "index") and hasattr(data, "to_numpy"):  # a pandas Series
        names = [str(data.name)] if data.name is not None else (["y1"] if name == "data" else None)
        index = data.index
        data = data.to_numpy()
    w = real_array(data, name, missing=True)
    if w.ndim == 1:
        w = w[:, None]
    if w.ndim != 2:
        raise ValueError("%s must be an (n, k) array, got %d dimensions" % (name, w.ndim))
    return Series(w, names, index)


def matrices(mats, symbol, name):
    """Phi_1..Phi_p (or Theta_1..): a sequence of (k, k) arrays, a stacked
    (m, k, k) array, or for one series a sequence of numbers; a list of 2-D
    float64 arrays.  Their order is checked against k by the C++ API."""
    if mats is None:
        return []
    if isinstance(mats, np.ndarray) or np.isscalar(mats):
        a = real_array(mats, name)
        if a.size == 0:
            # No matrices, however the empty array is shaped: np.array([]) of
            # an empty list has shape (0,), not (0, k, k).
            return []
        if a.ndim == 1:
            return [v.reshape(1, 1) for v in a]  # numbers: one series
        if a.ndim == 0:
            return [a.reshape(1, 1)]
        if a.ndim != 3:
            raise ValueError("%s must be a sequence of (k, k) arrays, got an array of shape %s"
                             % (name, a.shape))
        return list(a)
    out = []
    for i, m in enumerate(mats):
        a = real_array(m, "%s_%d" % (symbol, i + 1))
        out.append(a.reshape(1, 1) if a.ndim == 0 else a)
    return out


def _number(x, name, what):
    """x as the double the C++ API's checks take (an int beyond the range of
    a double as an infinity); strings, booleans and other objects are
    refused, not parsed: "NAME must be WHAT, got X"."""
    if isinstance(x, (bool, np.bool_)) or not isinstance(x, numbers.Real):
        raise ValueError("%s must be %s, got %r" % (name, what, x))
    try:
        return float(x)
    except OverflowError:
        return math.copysign(math.inf, x)


def count(x, name, limit=None):
    """x as an int, checked as the number it is (1.5, NaN, 1e12 refused, not
    truncated) against the shared limit named limit (default: name) of the
    C++ API, in its words: "horizon must be an integer from 1 to 100000, got 1.5"."""
    _core.require_count(_number(x, name, "an integer"), name, limit or name)
    return int(x)


def seconds(x, name):
    """x as a float time limit (0: none), checked by the C++ API in its
    words: "max_seconds must be a finite number of seconds >= 0, got nan"."""
    value = _number(x, name, "a number of seconds")
    _core.require_seconds(value, name)
    return value


def scalar(x, name):
    """x as a float, refusing complex numbers and booleans."""
    if type(x) is float or type(x) is int:  # not bool, whose type is bool
        return float(x)
    a = real_array(x, name)
    if a.ndim != 0 and a.size != 1:
        raise ValueError("%s must be a number, got an array of shape %s" % (name, a.shape))
    return float(a.reshape(()))
