// bits.hpp: bit-for-bit comparison of doubles, the test of every claim that
// two computations give identical outputs.  NaN-safe (a NaN equals a NaN of
// the same pattern) and sign-of-zero aware (-0.0 differs from +0.0), which
// == is not.
#ifndef DEDERIR_TESTS_SUPPORT_BITS_HPP
#define DEDERIR_TESTS_SUPPORT_BITS_HPP

#include <cstring>
#include <vector>

namespace test_support {

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace test_support

#endif
