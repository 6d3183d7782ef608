// The reference models of reference_model.hpp as models of the C++ API
// (dederir.hpp), and their simulated data as its data matrix.
#ifndef DEDERIR_TESTS_SUPPORT_API_MODEL_HPP
#define DEDERIR_TESTS_SUPPORT_API_MODEL_HPP

#include <vector>

#include "dederir.hpp"
#include "reference_model.hpp"

namespace testapi {

// Block i (0-based) of a k-row array of k x k blocks side by side.
inline dederir::Matrix block(const std::vector<double>& side_by_side, int k, int i) {
  dederir::Matrix m(k, k);
  for (int c = 0; c < k; ++c)
    for (int r = 0; r < k; ++r) m(r, c) = side_by_side[r + (i * k + c) * k];
  return m;
}

inline dederir::Model to_model(const ref::VarmaModel& md) {
  dederir::Model m;
  for (int i = 0; i < md.p; ++i) m.ar.push_back(block(md.ar, md.k, i));
  for (int j = 0; j < md.q; ++j) m.ma.push_back(block(md.ma, md.k, j));
  m.cov = block(md.cov, md.k, 0);
  return m;
}

inline ref::VarmaModel to_reference(const dederir::Model& m) {
  ref::VarmaModel md;
  md.k = m.k();
  md.p = m.p();
  md.q = m.q();
  for (const dederir::Matrix& a : m.ar) md.ar.insert(md.ar.end(), a.values().begin(), a.values().end());
  for (const dederir::Matrix& t : m.ma) md.ma.insert(md.ma.end(), t.values().begin(), t.values().end());
  md.cov = m.cov.values();
  return md;
}

// The first n columns of k-row column-major data.
inline dederir::Matrix to_data(const std::vector<double>& w, int k, int n) {
  dederir::Matrix d(k, n);
  for (int i = 0; i < k * n; ++i) d.data()[i] = w[i];
  return d;
}

}  // namespace testapi

#endif
