// The reference models of reference_model.hpp as models of the C++ API
// (dederir.hpp), and their simulated data as its data matrix.
#ifndef DEDERIR_TESTS_SUPPORT_API_MODEL_HPP
#define DEDERIR_TESTS_SUPPORT_API_MODEL_HPP

#include <cmath>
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

// A model of one series: phi_1..phi_p, theta_1..theta_q and sigma.
inline dederir::Model scalar_model(const std::vector<double>& ar, const std::vector<double>& ma,
                                   double sigma) {
  dederir::Model m;
  for (double a : ar) m.ar.push_back(dederir::Matrix::from_rows({{a}}));
  for (double t : ma) m.ma.push_back(dederir::Matrix::from_rows({{t}}));
  m.cov = dederir::Matrix::from_rows({{sigma}});
  return m;
}

// The first n columns of k-row column-major data.
inline dederir::Matrix to_data(const std::vector<double>& w, int k, int n) {
  dederir::Matrix d(k, n);
  for (int i = 0; i < k * n; ++i) d.data()[i] = w[i];
  return d;
}

// Invertible models whose inverse weights grow for a while before they
// decay, so that the export's divergence test rejects them (fault 12).
struct Named {
  const char* name;
  dederir::Model model;
};

// A positive definite Sigma with unequal variances and correlations.
inline dederir::Matrix sigma_of(int k) {
  dederir::Matrix s(k, k);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) s(i, j) = i == j ? 1.0 + 0.3 * i : 0.4 / (1 + i + j);
  return s;
}

// 0.95 times a rotation by w, sheared by a factor s: eigenvalues 0.95 e^{+-iw}
// (modulus 0.95), but powers whose norms rise well above the first.
inline dederir::Matrix sheared_rotation(double w, double s) {
  return dederir::Matrix::from_rows({{0.95 * std::cos(w), -0.95 * s * std::sin(w)},
                                     {0.95 * std::sin(w) / s, 0.95 * std::cos(w)}});
}

inline std::vector<Named> rejected_but_invertible() {
  std::vector<Named> v;
  // k = 1 MA(2) with roots of modulus 1/0.95 at angle +-0.1:
  // 1 - 2 (0.95 cos 0.1) z + 0.95^2 z^2.
  dederir::Model ma2;
  ma2.ma = {dederir::Matrix::from_rows({{2 * 0.95 * std::cos(0.1)}}), dederir::Matrix::from_rows({{-0.9025}})};
  ma2.cov = dederir::Matrix::from_rows({{1.3}});
  v.push_back({"k1_ma2_modulus095", ma2});
  // The same MA part after an AR(1).
  dederir::Model arma = ma2;
  arma.ar = {dederir::Matrix::from_rows({{0.6}})};
  v.push_back({"k1_arma12_modulus095", arma});
  // k = 2 VMA(1), complex eigenvalues of modulus 0.95.
  dederir::Model vma2;
  vma2.ma = {sheared_rotation(0.2, 4.0)};
  vma2.cov = sigma_of(2);
  v.push_back({"k2_vma1_modulus095", vma2});
  // k = 3 VMA(1): the k = 2 block and a real eigenvalue 0.5, coupled.
  dederir::Model vma3;
  const dederir::Matrix b = sheared_rotation(0.3, 5.0);
  vma3.ma = {dederir::Matrix::from_rows({{b(0, 0), b(0, 1), 0.7}, {b(1, 0), b(1, 1), -0.2}, {0.0, 0.0, 0.5}})};
  vma3.cov = sigma_of(3);
  v.push_back({"k3_vma1_modulus095", vma3});
  return v;
}

}  // namespace testapi

#endif
