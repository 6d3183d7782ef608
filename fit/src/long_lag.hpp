// The fitter's model class around the library's VARMA: multiplicative
// seasonal factors and regressors, turned into the long-lag model and the
// data the library evaluates, and the chain rule that carries the
// library's gradient back to them (dederir/arima.hpp has the operators).
//
//   Phi(B) Phi_s(B^s) (z_t - Beta x_t - mu) = Theta(B) Theta_s(B^s) a_t,
//
// z the (differenced) series, x the (differenced) regressors.
#ifndef DEDERIR_FIT_LONG_LAG_HPP
#define DEDERIR_FIT_LONG_LAG_HPP

#include <vector>

#include "dederir.hpp"
#include "dederir/likelihood.hpp"

namespace dederir {
namespace fit {

// The factors of the model class.
struct Factors {
  std::vector<Matrix> ar, sar;  // Phi_1..Phi_p; S_1..S_P at lags s, 2s, ..
  std::vector<Matrix> ma, sma;  // Theta_1..Theta_q; seasonal Theta at lags s, .., Qs
  int period = 0;               // s (read only with seasonal blocks)
  Matrix beta;                  // k x r regression coefficients (r = 0: none)
};

// The long-lag model: Phi(B) Phi_s(B^s) and Theta(B) Theta_s(B^s) expanded,
// the mean, cov, scale and psi_tol of base.
Model long_lag_model(const Factors& f, Model base);
// The same in place: m's ar and ma become the expanded blocks (their
// matrices reused where they have the shape), the rest of m is kept.
void long_lag_blocks(const Factors& f, Model& m);

// The derivatives of a function of the long-lag model and of its data
// z_t - Beta x_t with respect to the factors.
struct FactorGradient {
  std::vector<Matrix> ar, sar, ma, sma;
  Matrix beta;  // k x r
};

// The chain rule: g holds the derivatives with respect to the long-lag
// model's blocks and to its data (dederir::gradient); x the r x n
// regressors the data were formed with (r = 0: none).
FactorGradient chain_rule(const Factors& f, const ModelGradient& g, const Matrix& x);
// The same into out, whose matrices are reused where they have the shape.
void chain_rule(const Factors& f, const ModelGradient& g, const Matrix& x, FactorGradient& out);

}  // namespace fit
}  // namespace dederir

#endif
