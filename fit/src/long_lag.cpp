/*
 * Expands ordinary and seasonal factors into the blocks of one long-lag model and carries
 * derivatives back through the adjoint of that product. The backward pass needs the same factors
 * and period as the expansion, since the adjoint is taken at those values.
 */
#include "long_lag.hpp"

#include "dederir/arima.hpp"

namespace dederir {
namespace fit {

Model long_lag_model(const Factors& f, Model base) {
  long_lag_blocks(f, base);
  return base;
}

void long_lag_blocks(const Factors& f, Model& m) {
  seasonal_product(f.ar, f.sar, f.period, m.ar);
  seasonal_product(f.ma, f.sma, f.period, m.ma);
}

FactorGradient chain_rule(const Factors& f, const ModelGradient& g, const Matrix& x) {
  FactorGradient out;
  chain_rule(f, g, x, out);
  return out;
}

void chain_rule(const Factors& f, const ModelGradient& g, const Matrix& x, FactorGradient& out) {
  seasonal_product_adjoint(f.ar, f.sar, f.period, g.ar, out.ar, out.sar);
  seasonal_product_adjoint(f.ma, f.sma, f.period, g.ma, out.ma, out.sma);
  // Without regressors beta keeps k rows and zero columns, replacing any wider matrix left in a
  // reused out.
  if (f.beta.cols() > 0)
    regression_adjoint(g.data, x, out.beta);
  else if (out.beta.rows() != g.data.rows() || out.beta.cols() != 0)
    out.beta = Matrix(g.data.rows(), 0);
}

}  // namespace fit
}  // namespace dederir
