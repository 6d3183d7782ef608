"""Fault codes of the library and their meaning in words (the C++ API's table)."""
from . import _core


def fault_message(code):
    """The meaning of a fault code in words."""
    return _core.fault_message(int(code))


class DederirError(RuntimeError):
    """A fault reported by the library; .code is its fault code."""

    def __init__(self, code):
        self.code = int(code)
        super().__init__("dederir fault %d: %s" % (self.code, fault_message(self.code)))
