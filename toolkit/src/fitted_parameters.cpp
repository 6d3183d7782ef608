// fitted_parameters.cpp: a fit's estimate as a model, and its parameters'
// names decoded into their place in the model.
#include <string>

#include "dederir/inference.hpp"
#include "parameter_math.hpp"

namespace dederir {
namespace toolkit {

Model fitted_model(const fit::Result& fit, double psi_tol) {
  const int k = fit.k;
  if (k < 1 || fit.cov_scaled.size() != static_cast<std::size_t>(k) * k ||
      fit.ar.size() != static_cast<std::size_t>(k) * k * fit.p ||
      fit.ma.size() != static_cast<std::size_t>(k) * k * fit.q)
    throw ShapeError("the fit holds no estimate (status " + std::string(fit::status_name(fit.status)) + ")");
  Model m = fit::model_of(fit);
  m.psi_tol = psi_tol;
  return m;
}

Model plain_varma_model(const fit::Result& fit, double psi_tol) {
  // The inference routines work on the VARMA of the series itself; a fit
  // with differencing, seasonal factors or regressors is another model.
  if (fit.d > 0 || fit.seasonal.P > 0 || fit.seasonal.D > 0 || fit.seasonal.Q > 0 || fit.r > 0)
    throw ShapeError("bootstrap bands, forecasts with parameter uncertainty and the Granger likelihood-ratio test "
                     "are for VARMA fits without differencing, seasonal factors or regressors (delta-method "
                     "responses and variance decompositions, Wald tests and lr_test take any fit)");
  return fitted_model(fit, psi_tol);
}

ParameterRef parameter_ref(const fit::Result& fit, const std::string& name) {
  // The row of the fit's parameter table of that name.
  for (const fit::Parameter& prm : fit.params) {
    if (prm.name != name) continue;
    ParameterRef ref;
    switch (prm.block) {
      case fit::Block::ar: ref.kind = 'a'; break;
      case fit::Block::ma: ref.kind = 'm'; break;
      case fit::Block::mean: ref.kind = 'u'; break;
      case fit::Block::cov: ref.kind = 's'; break;
      case fit::Block::sar: ref.kind = 'A'; break;
      case fit::Block::sma: ref.kind = 'M'; break;
      case fit::Block::reg: ref.kind = 'b'; break;
    }
    ref.lag = prm.lag;
    ref.row = prm.row - 1;
    ref.col = prm.col - 1;
    return ref;
  }
  std::string known;
  for (const fit::Parameter& prm : fit.params) known += (known.empty() ? "" : ", ") + prm.name;
  throw ShapeError("'" + name + "' is not the name of a parameter of the fit (its parameters: " + known + ")");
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
    case 's':
      // Sigma in the data's units is scale * cov: cov moves by delta / scale,
      // (i, j) and (j, i) together.
      model.cov(ref.row, ref.col) += delta / model.scale;
      if (ref.row != ref.col) model.cov(ref.col, ref.row) += delta / model.scale;
      break;
    default:
      // A seasonal factor's or a regression coefficient is no entry of the
      // VARMA of the series itself.
      throw ShapeError("a seasonal or regression parameter is not an entry of the VARMA model");
  }
}

}  // namespace detail

}  // namespace toolkit
}  // namespace dederir
