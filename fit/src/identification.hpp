// Identification diagnostics of a fit's estimate (dederir/fit.hpp,
// fit::Identification): of the operators, and of the observed information.
#ifndef DEDERIR_FIT_IDENTIFICATION_HPP
#define DEDERIR_FIT_IDENTIFICATION_HPP

#include <string>
#include <vector>

#include "dederir.hpp"
#include "dederir/fit.hpp"

namespace dederir {
namespace fit {

// identify_operators: the rank of [Phi_p Theta_q] and the closest AR and
// MA companion eigenvalues of the long-lag model.
//   model    [in]     the fitted model (any k, p, q; finite entries)
//   restricted_last [in] entries of Phi_p or Theta_q are fixed by the fit
//                     (masks, an echelon form): a rank below k may then be
//                     the model's own structure, and no warning is given
//                     for it (the numbers are reported all the same)
//   id       [out]    smallest_singular_value, relative_singular_value,
//                     closest_roots and the root pair (NaN for p or q = 0)
//   warnings [in,out] words appended where the diagnostics signal trouble
void identify_operators(const Model& model, bool restricted_last, Identification& id,
                        std::vector<std::string>& warnings);

// identify_information: the conditioning of the observed information.
//   info     [in]     m x m column-major, the information over the free
//                     parameters (any consistent units); columns of the
//                     unused parameters are not read
//   names    [in]     the m parameters' names
//   used     [in]     the parameters it is judged over (false: at the edge
//                     of the region, or not computed)
//   id       [out]    information_condition, flat_direction, flat_weights
//   warnings [in,out] words appended for a nearly singular information
void identify_information(const std::vector<double>& info, const std::vector<std::string>& names,
                          const std::vector<bool>& used, Identification& id, std::vector<std::string>& warnings);

// not_identified: every diagnostic NaN, no names (a fit without an estimate).
Identification not_identified();

}  // namespace fit
}  // namespace dederir

#endif
