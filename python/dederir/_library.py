"""Locating and loading the shared library."""
import ctypes
import os
import pathlib
import threading

_lock = threading.Lock()
_lib = None


def _default_path():
    # python/dederir/_library.py -> <repository>/build/libdederir.so
    return pathlib.Path(__file__).resolve().parents[2] / "build" / "libdederir.so"


def load_library(path=None):
    """Load the library once and return it.

    path, else the environment variable DEDERIR_LIBRARY, else
    <repository>/build/libdederir.so.  The first successful load is kept.
    """
    global _lib
    if _lib is not None:  # loaded once, never replaced: no lock needed to read it
        return _lib
    with _lock:
        if _lib is not None:
            return _lib
        where = path or os.environ.get("DEDERIR_LIBRARY") or str(_default_path())
        try:
            lib = ctypes.CDLL(where)
        except OSError as e:
            raise OSError("cannot load the dederir library from %s (set DEDERIR_LIBRARY, "
                          "or build it with `make`): %s" % (where, e)) from e
        fn = lib.dederirdll
        fn.argtypes = [ctypes.POINTER(ctypes.c_double)] * 16
        fn.restype = ctypes.c_int
        # A second handle on the same export taking plain addresses: the
        # package passes array addresses as ints, which ctypes converts far
        # faster than POINTER(c_double) objects (no per-call wrapper objects).
        by_address = lib["dederirdll"]
        by_address.argtypes = [ctypes.c_void_p] * 16
        by_address.restype = ctypes.c_int
        lib.dederirdll_by_address = by_address
        _lib = lib
        return _lib
