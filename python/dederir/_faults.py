"""Fault codes of the library and their meaning in words."""

# The texts of include/dederir/faults.hpp, word for word (checked by
# tests/test_fault_texts.py).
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
    9: "the innovation covariance could not be factored (it is clearly indefinite or not "
       "finite, or for k = 1 below 1e-15; a singular one is accepted with raised pivots)",
    10: "the autocovariance equations are singular (the autoregressive part has a unit root)",
    11: "the covariance of the pre-sample terms could not be factored (it is clearly "
        "indefinite or not finite, as a non-stationary model can make it, or for "
        "max(p, q) k = 1 below 1e-15, as when the pre-sample part vanishes)",
    12: "the inverse moving-average weights diverge (the moving-average part is not "
        "invertible)",
    13: "the correction matrix could not be factored (its entries overflowed or are not "
        "finite, for example from innovation variances of very different magnitudes); "
        "resid holds the standardized conditional residuals, the log-likelihood was not "
        "computed",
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
