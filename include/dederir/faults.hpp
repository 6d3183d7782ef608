// dederir/faults.hpp: the fault codes of the library in words.
//
// The one table of these texts.  The C++ API (FaultError, Result::message),
// the command-line tool and every binding print them; README's fault table
// repeats them and a test (python/tests/test_fault_texts.py) checks that
// README and the Python package agree with this table word for word.  Change
// a text here, then README's row.
//
// Code -1 is not a value of ifault: it stands for a call that did not
// complete (the export then leaves ifault as the host had it and writes the
// file dederir.err).
#ifndef DEDERIR_FAULTS_HPP
#define DEDERIR_FAULTS_HPP

namespace dederir {

struct FaultText {
  int code;
  const char* text;
};

inline constexpr FaultText kFaultTexts[] = {
    {0, "success"},
    {1, "the number of series k is less than 1"},
    {2, "the number of observations n is less than 1"},
    {3, "the autoregressive order p is negative"},
    {4, "the moving-average order q is negative"},
    {5, "the model has neither an autoregressive nor a moving-average part"},
    {6, "a leading dimension is smaller than k"},
    {7, "the double workspace is too small"},
    {8, "the integer workspace is too small"},
    // The factorisation raises small, zero and slightly negative pivots
    // instead of failing, so a singular Sigma succeeds; only a clearly
    // negative pivot, a value that is not finite or (order 1) a variance
    // below 1e-15 fails.
    {9, "the innovation covariance could not be factored (it is clearly indefinite or not "
        "finite, or for k = 1 below 1e-15; a singular one is accepted with raised pivots)"},
    {10, "the autocovariance equations are singular (the autoregressive part has a unit root)"},
    // The same factorisation of V: an explosive autoregression typically makes
    // V clearly indefinite, but stationarity itself is not tested.
    {11, "the covariance of the pre-sample terms could not be factored (it is clearly "
         "indefinite or not finite, as a non-stationary model can make it, or for "
         "max(p, q) k = 1 below 1e-15, as when the pre-sample part vanishes)"},
    {12, "the inverse moving-average weights diverge (the moving-average part is not "
         "invertible)"},
    // M = I + R'X'XR has every eigenvalue at least 1 in exact arithmetic, but
    // its entries can overflow (L^-1 of innovation variances 1e-300 and 1e300
    // does it).  The conditional residuals are already in resid by then.
    {13, "the correction matrix could not be factored (its entries overflowed or are not "
         "finite, for example from innovation variances of very different magnitudes); "
         "resid holds the standardized conditional residuals, the log-likelihood was not "
         "computed"},
    {-1, "the library could not complete the call (for example, its workspace could not be "
         "allocated); see dederir.err"},
};

// fault_message: the text of a fault code, "unknown fault code" for any other.
inline const char* fault_message(int code) noexcept {
  for (const FaultText& f : kFaultTexts)
    if (f.code == code) return f.text;
  return "unknown fault code";
}

}  // namespace dederir

#endif
