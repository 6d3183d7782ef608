// fitted_parameters.cpp: a fit's estimate as a model, and its parameters'
// names decoded into their place in the model.
#include <cstdio>
#include <string>

#include "dederir/arima.hpp"
#include "dederir/inference.hpp"
#include "parameter_math.hpp"

namespace dederir {
namespace toolkit {

Model fitted_model(const fit::Result& fit, double psi_tol) {
  const int k = fit.k;
  // Block b of a k x (k m) column-major side-by-side matrix.
  auto block = [k](const std::vector<double>& v, int b) {
    Matrix a(k, k);
    for (int c = 0; c < k; ++c)
      for (int i = 0; i < k; ++i) a(i, c) = v[i + static_cast<std::size_t>(b * k + c) * k];
    return a;
  };
  if (k < 1 || fit.cov_scaled.size() != static_cast<std::size_t>(k) * k ||
      fit.ar.size() != static_cast<std::size_t>(k) * k * fit.p ||
      fit.ma.size() != static_cast<std::size_t>(k) * k * fit.q)
    throw ShapeError("the fit holds no estimate (status " + std::string(fit::status_name(fit.status)) + ")");
  Model m;
  for (int i = 0; i < fit.p; ++i) m.ar.push_back(block(fit.ar, i));
  for (int j = 0; j < fit.q; ++j) m.ma.push_back(block(fit.ma, j));
  // Seasonal factors multiplied out: the long-lag model of the differenced
  // series less its regression.
  if (fit.seasonal.P + fit.seasonal.Q > 0) {
    std::vector<Matrix> sar, sma;
    for (int l = 0; l < fit.seasonal.P; ++l) sar.push_back(block(fit.sar, l));
    for (int l = 0; l < fit.seasonal.Q; ++l) sma.push_back(block(fit.sma, l));
    m.ar = seasonal_product(m.ar, sar, fit.seasonal.period);
    m.ma = seasonal_product(m.ma, sma, fit.seasonal.period);
  }
  m.cov = block(fit.cov_scaled, 0);
  m.scale = fit.scale;
  if (fit.has_mean) m.mean = fit.mean;
  m.psi_tol = psi_tol;
  return m;
}

Model plain_varma_model(const fit::Result& fit, double psi_tol) {
  // The inference routines work on the VARMA of the series itself; a fit
  // with differencing, seasonal factors or regressors is another model.
  if (fit.d > 0 || fit.seasonal.P > 0 || fit.seasonal.D > 0 || fit.seasonal.Q > 0 || fit.r > 0)
    throw ShapeError("standard errors of responses and tests of restrictions are for VARMA fits without "
                     "differencing, seasonal factors or regressors");
  return fitted_model(fit, psi_tol);
}

ParameterRef parameter_ref(const std::string& name) {
  ParameterRef ref;
  int lag = 0, row = 0, col = 0;
  char tail = 0;
  // "Phi<lag>(<row>,<col>)", "Theta<lag>(<row>,<col>)", "mu(<row>)", "Sigma(<row>,<col>)".
  if (std::sscanf(name.c_str(), "Phi%d(%d,%d)%c", &lag, &row, &col, &tail) == 3) {
    ref.kind = 'a';
  } else if (std::sscanf(name.c_str(), "Theta%d(%d,%d)%c", &lag, &row, &col, &tail) == 3) {
    ref.kind = 'm';
  } else if (std::sscanf(name.c_str(), "mu(%d)%c", &row, &tail) == 1) {
    ref.kind = 'u';
    col = 1;
  } else if (std::sscanf(name.c_str(), "Sigma(%d,%d)%c", &row, &col, &tail) == 2) {
    ref.kind = 's';
  } else {
    throw ShapeError("'" + name + "' is not the name of a parameter (Phi1(1,2), Theta1(2,1), mu(1), Sigma(2,1))");
  }
  if (row < 1 || col < 1 || ((ref.kind == 'a' || ref.kind == 'm') && lag < 1))
    throw ShapeError("'" + name + "' is not the name of a parameter (lags, rows and columns count from 1)");
  ref.lag = lag;
  ref.row = row - 1;
  ref.col = col - 1;
  if (name != fit::parameter_name(ref.kind, lag, row, col))
    throw ShapeError("'" + name + "' is not the name of a parameter (write it as " +
                     fit::parameter_name(ref.kind, lag, row, col) + ")");
  return ref;
}

namespace detail {

void add_to_parameter(Model& model, const ParameterRef& ref, double delta) {
  const int k = model.k();
  if (ref.row >= k || ref.col >= k) throw ShapeError("a parameter's row or column is beyond the model's k");
  switch (ref.kind) {
    case 'a':
      if (ref.lag > model.p()) throw ShapeError("a parameter's AR lag is beyond the model's p");
      model.ar[ref.lag - 1](ref.row, ref.col) += delta;
      break;
    case 'm':
      if (ref.lag > model.q()) throw ShapeError("a parameter's MA lag is beyond the model's q");
      model.ma[ref.lag - 1](ref.row, ref.col) += delta;
      break;
    case 'u':
      if (model.mean.empty()) model.mean.assign(k, 0.0);
      model.mean[ref.row] += delta;
      break;
    default:
      // Sigma in the data's units is scale * cov: cov moves by delta / scale,
      // (i, j) and (j, i) together.
      model.cov(ref.row, ref.col) += delta / model.scale;
      if (ref.row != ref.col) model.cov(ref.col, ref.row) += delta / model.scale;
      break;
  }
}

}  // namespace detail

}  // namespace toolkit
}  // namespace dederir
