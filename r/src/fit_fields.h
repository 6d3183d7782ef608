// fit_fields.h: a fit's options and result between R and the C++ fitter,
// by the names of the one schema (dederir/fit_schema.hpp); defined in fit.cpp.
#ifndef DEDERIR_R_FIT_FIELDS_H
#define DEDERIR_R_FIT_FIELDS_H

#include <Rcpp.h>

#include "dederir/fit.hpp"
#include "dederir/toolkit.hpp"

// fit_options_from: the options of control (names as in .fit_options()),
// each checked in the schema's words; an unknown name is an error.
dederir::fit::Options fit_options_from(const Rcpp::List& control);

// fit_result_from: the list varma_fit returns, read back into the C++ result.
dederir::fit::Result fit_result_from(const Rcpp::List& fit);
// fit_result_to: that list, every field of the schema by its name.
Rcpp::List fit_result_to(const dederir::fit::Result& r);

// diagnostics_to: residual checks as the list varma_check returns (toolkit.cpp).
Rcpp::List diagnostics_to(const dederir::toolkit::Diagnostics& d);

#endif
