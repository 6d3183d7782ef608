// dederir/arima.hpp: the operators around the stationary VARMA that the
// library evaluates: multiplicative seasonal polynomials, differencing and
// its inverse (compiled in the fitter's library dederir_fit).
//
// A seasonal VARMA of period s is
//
//   Phi(B) Phi_s(B^s) w_t = Theta(B) Theta_s(B^s) a_t,
//   Phi(B)     = I - Phi_1 B - ... - Phi_p B^p,
//   Phi_s(B^s) = I - S_1 B^s - ... - S_P B^{Ps},
//
// and likewise Theta(B) (lags 1..q) and Theta_s(B^s) (lags s..Qs), with the
// library's signs (a polynomial is I minus its coefficients).  The
// nonseasonal factor stands on the left in both: u_t = Phi_s(B^s) w_t, the
// seasonally filtered series, then follows the nonseasonal model
// Phi(B) u_t = Theta(B) v_t driven by v_t = Theta_s(B^s) a_t, so that the
// seasonal factors act on the series and on its innovations at the seasonal
// lags only, and the nonseasonal factors relate neighbouring times of the
// filtered series.  For k = 1 the factors commute and the order is moot; for
// k > 1 the two orders are different models, and this one is the product
// that seasonal_product forms and the fitter estimates.
//
// The product is a VARMA(p + Ps, q + Qs) with most coefficients tied; the
// library evaluates it as such (the "long-lag model").
//
// Differencing: Delta(B) = (1 - B)^d (1 - B^s)^D = 1 - delta_1 B - ... -
// delta_m B^m, m = d + D s, applied to every series.  The likelihood of an
// integrated model is that of the differenced series (Box, Jenkins and
// Reinsel, Time Series Analysis, 4th ed., ch. 9; the convention of most
// packages), and forecasts of the original series come from those of the
// differenced one through y_t = Delta y_t + sum_j delta_j y_{t-j}.
//
// Matrices are column-major and indices 0-based, as in dederir.hpp.
#ifndef DEDERIR_ARIMA_HPP
#define DEDERIR_ARIMA_HPP

#include <cstddef>
#include <vector>

#include "dederir.hpp"

namespace dederir {

// seasonal_product: the coefficients C_1..C_{p+Ps} of
//   (I - sum_i A_i B^i)(I - sum_l S_l B^{ls}) = I - sum_m C_m B^m,
//   C_m = A_m [m <= p] + S_l [m = l s] - sum_{i + l s = m, i, l >= 1} A_i S_l,
// with A = nonseasonal (k x k each), S = seasonal (k x k each), s = period.
// Without seasonal blocks the result is A itself; without nonseasonal
// blocks it is S at lags s, 2s, ..  Throws ShapeError when the blocks are
// not square of one order, or when there are seasonal blocks and period < 2.
std::vector<Matrix> seasonal_product(const std::vector<Matrix>& nonseasonal,
                                     const std::vector<Matrix>& seasonal, int period);

// The same into product, whose matrices are reused where they have the
// shape: an estimator that forms the product at every point allocates
// nothing once product has held it.  The same numbers bit for bit.
void seasonal_product(const std::vector<Matrix>& nonseasonal, const std::vector<Matrix>& seasonal,
                      int period, std::vector<Matrix>& product);

// Makes blocks count matrices of rows x cols, keeping (not clearing) those
// already of that shape; allocates only for the others.
void shape_blocks(std::vector<Matrix>& blocks, std::size_t count, int rows, int cols);

// seasonal_product_adjoint: the chain rule through seasonal_product.  Given
// c_bar_m = dF/dC_m (m = 1..p+Ps), the derivatives of F with respect to the
// factors:
//   dF/dA_i = c_bar_i - sum_l c_bar_{i+ls} S_l',
//   dF/dS_l = c_bar_{ls} - sum_i A_i' c_bar_{i+ls}
// (from d tr(G' A S) = tr((G S')' dA) + tr((A' G)' dS)).  a_bar and s_bar
// are resized to the factors' counts (shape_blocks: the matrices they hold
// are reused).
void seasonal_product_adjoint(const std::vector<Matrix>& nonseasonal,
                              const std::vector<Matrix>& seasonal, int period,
                              const std::vector<Matrix>& c_bar, std::vector<Matrix>& a_bar,
                              std::vector<Matrix>& s_bar);

// The differencing of every series: d ordinary and D seasonal differences
// of period s (s is read only when D > 0 and must then be at least 2).
struct Differencing {
  int d = 0, D = 0, period = 0;
  int order() const noexcept { return d + D * period; }  // m, the observations it uses up
};

// delta_1..delta_m of Delta(B) = (1 - B)^d (1 - B^s)^D = 1 - sum_j delta_j B^j.
// Throws ShapeError for negative orders, or D > 0 with period < 2.
std::vector<double> differencing_weights(const Differencing& diff);

// The k x (n - m) differenced series: column t is
//   y_{t+m} - sum_{j=1..m} delta_j y_{t+m-j},
// the sum over the nonzero delta_j, so that a missing value (NaN) makes
// missing only the differences it enters.
// Throws ShapeError when m >= n (nothing would be left) or as
// differencing_weights.
Matrix difference(const Matrix& data, const Differencing& diff);

// The weights of the integrated model: Psi*(B) = Psi(B) / Delta(B), from
// Psi_0..Psi_{h-1} of the differenced model,
//   Psi*_j = Psi_j + sum_{i=1..min(j,m)} delta_i Psi*_{j-i};
// the mean squared error of the h-step forecast of the original series is
// sum_{j<h} Psi*_j (scale Sigma) Psi*_j'.
std::vector<Matrix> integrated_weights(const std::vector<Matrix>& psi, const Differencing& diff);

// The forecasts of the original series from those of the differenced one:
// given y_1..y_n (k x n, n >= m) and the forecasts f_1..f_h of Delta y_{n+1..n+h}
// (k x h), the forecasts of y_{n+1..n+h}:
//   y_hat_{n+j} = f_j + sum_i delta_i y_hat_{n+j-i}, y_hat_t = y_t for t <= n.
Matrix integrate(const Matrix& data, const Matrix& differenced_forecasts, const Differencing& diff);

// Regression with VARMA errors, y_t = Beta x_t + w_t: the errors
// w_t = y_t - Beta x_t (y k x n, beta k x r, x r x n; r = 0 gives y itself),
// each entry y(i, t) - sum_c Beta(i, c) x(c, t), c ascending.
Matrix regression_residuals(const Matrix& y, const Matrix& beta, const Matrix& x);
// The same into w (reused when it is k x n).
void regression_residuals(const Matrix& y, const Matrix& beta, const Matrix& x, Matrix& w);

// The chain rule through regression_residuals: given w_bar_t = dF/dw_t
// (k x n), dF/dBeta = -sum_t w_bar_t x_t' (k x r).
Matrix regression_adjoint(const Matrix& w_bar, const Matrix& x);
// The same into beta_bar (reused when it is k x r).
void regression_adjoint(const Matrix& w_bar, const Matrix& x, Matrix& beta_bar);

}  // namespace dederir

#endif  // DEDERIR_ARIMA_HPP
