// Missing values (NaN) in the data of a fit.
//
// The likelihood and its gradient take the gaps as they are (the exact
// likelihood of the observed values, dederir/likelihood.hpp).  Only what
// comes before the search needs complete data: the layout's centre and
// units and the Hannan-Rissanen start (long autoregression and regressions
// on lagged values).  For them the gaps of each series are filled by linear
// interpolation between the nearest observed values on either side, and by
// the nearest observed value before the first or after the last; the filled
// values never enter the likelihood.
#ifndef DEDERIR_FIT_GAPS_HPP
#define DEDERIR_FIT_GAPS_HPP

#include <vector>

namespace dederir {
namespace fit {

// The k x n column-major data with each series' gaps filled as above; empty
// when nothing is missing.  Every series must have an observed value.
std::vector<double> filled_for_start(const double* data, int k, int n);

}  // namespace fit
}  // namespace dederir

#endif
