// auto_check.cpp: the residual checks of an automatic choice, on the data it
// was made on.
#include <cmath>

#include "dederir/auto.hpp"

namespace dederir {
namespace toolkit {

Diagnostics auto_check(const AutoResult& chosen, const Matrix& data, int lags, double level) {
  if (data.cols() != chosen.n || data.rows() != chosen.k)
    throw ShapeError("the data have " + std::to_string(data.rows()) + " series of " + std::to_string(data.cols()) +
                     " observations, the choice was made on " + std::to_string(chosen.k) + " of " +
                     std::to_string(chosen.n));
  // The model is that of the differenced series, whose innovations the
  // statistics test.
  const Matrix y = chosen.differencing().order() > 0 ? difference(data, chosen.differencing()) : data;
  // The degrees of freedom count the fit's free coefficients: a seasonal
  // factor's one coefficient multiplies out to a lag of the period.
  if (chosen.p + chosen.q + chosen.P + chosen.Q > 0)
    return check(chosen.model(), y, lags, level, fit::free_coefficients(chosen.fit));
  // White noise about mu: its exact residuals are y_t - mu, and no lags of
  // coefficients were fitted.
  if (!(level > 0.0 && level < 1.0)) throw ShapeError("the level must lie in (0, 1)");
  Diagnostics out;
  out.lags = lags == 0 ? default_lags(0, 0, y.cols()) : lags;
  if (out.lags < 1 || out.lags >= y.cols())
    throw ShapeError("lags must be at least 1 and below the " + std::to_string(y.cols()) + " observations");
  out.residuals = y;
  for (int t = 0; t < y.cols(); ++t)
    for (int i = 0; i < y.rows(); ++i)
      out.residuals(i, t) -= chosen.fit.has_mean && !chosen.fit.mean.empty() ? chosen.fit.mean[i] : 0.0;
  out.portmanteau = portmanteau(out.residuals, out.lags, 0);
  out.ljung_box = ljung_box(out.residuals, out.lags, 0);
  out.cross_correlations = cross_correlations(out.residuals, out.lags, level);
  out.warnings = p_value_warnings(out.lags, 0);
  return out;
}

}  // namespace toolkit
}  // namespace dederir
