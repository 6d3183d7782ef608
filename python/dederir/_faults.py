"""Fault codes of the library and their meaning in words."""

_MESSAGES = {
    0: "success",
    1: "the number of series k is less than 1",
    2: "the number of observations n is less than 1",
    3: "the autoregressive order p is negative",
    4: "the moving-average order q is negative",
    5: "the model has neither an autoregressive nor a moving-average part",
    6: "a leading dimension is smaller than k",
    7: "the double workspace is too small",
    8: "the integer workspace is too small",
    9: "the innovation covariance could not be factored (it is not positive definite)",
    10: "the autocovariance equations are singular (the autoregressive part has a unit root)",
    11: "the covariance of the pre-sample terms could not be factored (the model is not "
        "stationary, or its pre-sample part vanishes)",
    12: "the inverse moving-average weights diverge (the moving-average part is not invertible)",
    13: "the correction matrix could not be factored (rounding)",
    -1: "the library could not complete the call (for example, its workspace could not be "
        "allocated); see dederir.err",
}


def fault_message(code):
    """The meaning of a fault code in words."""
    return _MESSAGES.get(int(code), "unknown fault code")


class DederirError(RuntimeError):
    """A fault reported by the library; .code is its fault code."""

    def __init__(self, code):
        self.code = int(code)
        super().__init__("dederir fault %d: %s" % (self.code, fault_message(self.code)))
