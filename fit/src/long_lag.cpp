#include "long_lag.hpp"

#include "dederir/arima.hpp"

namespace dederir {
namespace fit {

Model long_lag_model(const Factors& f, Model base) {
  base.ar = seasonal_product(f.ar, f.sar, f.period);
  base.ma = seasonal_product(f.ma, f.sma, f.period);
  return base;
}

FactorGradient chain_rule(const Factors& f, const ModelGradient& g, const Matrix& x) {
  FactorGradient out;
  seasonal_product_adjoint(f.ar, f.sar, f.period, g.ar, out.ar, out.sar);
  seasonal_product_adjoint(f.ma, f.sma, f.period, g.ma, out.ma, out.sma);
  out.beta = f.beta.cols() > 0 ? regression_adjoint(g.data, x) : Matrix(g.data.rows(), 0);
  return out;
}

}  // namespace fit
}  // namespace dederir
