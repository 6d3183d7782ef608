// count.cpp: the check of a count as R hands it over (a double: 1.5 and NA
// reach it as such instead of being truncated by as.integer), by the shared
// validation of dederir/validate.hpp, in its words.
#include <Rcpp.h>

#include <string>

#include "dederir/validate.hpp"

// [[Rcpp::export(.require_count)]]
int require_count_cpp(double x, std::string name, std::string limit) {
  dederir::require_count(x, name, dederir::count_limit(limit));
  return static_cast<int>(x);
}
