// arima.cpp: multiplicative seasonal polynomials, differencing and its
// inverse (dederir/arima.hpp).
#include "dederir/arima.hpp"

#include <Eigen/Dense>

#include <string>

namespace dederir {

namespace {

using Mat = Eigen::MatrixXd;
using CMap = Eigen::Map<const Mat>;
using MMap = Eigen::Map<Mat>;

// The map shares the Matrix's storage, so writing through it changes m, and it dangles once m is
// reassigned to another shape. Eigen's default layout makes the elements column-major.
CMap view(const Matrix& m) { return CMap(m.data(), m.rows(), m.cols()); }
MMap view(Matrix& m) { return MMap(m.data(), m.rows(), m.cols()); }

// The common order k of the blocks (0 if there are none); ShapeError unless
// every block is k x k.
int block_order(const std::vector<Matrix>& a, const std::vector<Matrix>& b) {
  // The first nonseasonal block sets k when there is one, so seasonal blocks are then measured
  // against it; its own column count is checked below like that of the others.
  int k = !a.empty() ? a[0].rows() : !b.empty() ? b[0].rows() : 0;
  auto check = [k](const std::vector<Matrix>& ms, const char* what) {
    for (std::size_t i = 0; i < ms.size(); ++i)
      if (ms[i].rows() != k || ms[i].cols() != k)
        throw ShapeError(std::string(what) + " block " + std::to_string(i + 1) + " is " +
                         std::to_string(ms[i].rows()) + " x " + std::to_string(ms[i].cols()) +
                         ", expected " + std::to_string(k) + " x " + std::to_string(k));
  };
  check(a, "nonseasonal");
  check(b, "seasonal");
  return k;
}

// Without seasonal blocks the period is never used, so any value passes, 0 included.
void check_period(const std::vector<Matrix>& seasonal, int period) {
  if (!seasonal.empty() && period < 2)
    throw ShapeError("the seasonal period must be at least 2, got " + std::to_string(period));
}

}  // namespace

// Blocks that already have the right shape keep their storage and also their old values, so a
// caller must assign or zero every block afterwards. This is what lets repeated calls reuse the
// output vectors.
void shape_blocks(std::vector<Matrix>& blocks, std::size_t count, int rows, int cols) {
  blocks.resize(count);
  for (Matrix& b : blocks)
    if (b.rows() != rows || b.cols() != cols) b = Matrix(rows, cols);
}

std::vector<Matrix> seasonal_product(const std::vector<Matrix>& nonseasonal,
                                     const std::vector<Matrix>& seasonal, int period) {
  std::vector<Matrix> c;
  seasonal_product(nonseasonal, seasonal, period, c);
  return c;
}

// Expands the product of the two lag polynomials into one list of blocks, c[i - 1] belonging to
// lag i. With one block on each side and period 4 there are 1 + 4 = 5 lags: C_1 = A_1, C_4 = S_1,
// C_5 = -A_1 S_1, and C_2 = C_3 = 0. The vector c must be neither input, since it is reshaped and
// zeroed before they are read.
void seasonal_product(const std::vector<Matrix>& nonseasonal, const std::vector<Matrix>& seasonal,
                      int period, std::vector<Matrix>& c) {
  const int k = block_order(nonseasonal, seasonal);
  check_period(seasonal, period);
  const int p = static_cast<int>(nonseasonal.size()), ps = static_cast<int>(seasonal.size());
  if (ps == 0) {
    shape_blocks(c, nonseasonal.size(), k, k);
    for (int i = 0; i < p; ++i) view(c[i]) = view(nonseasonal[i]);
    return;
  }
  const int m = p + ps * period;
  shape_blocks(c, m, k, k);
  // Lags that no term reaches must be zero, and reused blocks still hold the previous product.
  for (Matrix& b : c) view(b).setZero();
  // C_i = A_i; C_{ls} += S_l; C_{i+ls} -= A_i S_l.
  for (int i = 1; i <= p; ++i) view(c[i - 1]) = view(nonseasonal[i - 1]);
  for (int l = 1; l <= ps; ++l) {
    // Added, not assigned: once p reaches the period, the lag already holds a nonseasonal block.
    // With p = 4 and period 4, C_4 = A_4 + S_1.
    view(c[l * period - 1]) += view(seasonal[l - 1]);
    for (int i = 1; i <= p; ++i)
      view(c[i + l * period - 1]).noalias() -= view(nonseasonal[i - 1]) * view(seasonal[l - 1]);
  }
}

// Reverse step of seasonal_product: takes the derivatives c_bar of a scalar F with respect to the
// expanded blocks back to the factors. The factors must be the ones the product was formed from,
// because each one's derivative involves the other's values.
void seasonal_product_adjoint(const std::vector<Matrix>& nonseasonal,
                              const std::vector<Matrix>& seasonal, int period,
                              const std::vector<Matrix>& c_bar, std::vector<Matrix>& a_bar,
                              std::vector<Matrix>& s_bar) {
  const int k = block_order(nonseasonal, seasonal);
  check_period(seasonal, period);
  const int p = static_cast<int>(nonseasonal.size()), ps = static_cast<int>(seasonal.size());
  const int m = ps == 0 ? p : p + ps * period;
  if (static_cast<int>(c_bar.size()) != m)
    throw ShapeError("the adjoint has " + std::to_string(c_bar.size()) + " blocks, the product " +
                     std::to_string(m));
  for (const Matrix& g : c_bar)
    if (g.rows() != k || g.cols() != k) throw ShapeError("the adjoint's blocks must be k x k");
  shape_blocks(a_bar, p, k, k);
  shape_blocks(s_bar, ps, k, k);
  // dF/dA_i = Cbar_i - sum_l Cbar_{i+ls} S_l'.
  for (int i = 1; i <= p; ++i) {
    // Assignment overwrites whatever shape_blocks left in the block, so no zeroing is needed
    // before the subtractions.
    view(a_bar[i - 1]) = view(c_bar[i - 1]);
    for (int l = 1; l <= ps; ++l)
      view(a_bar[i - 1]).noalias() -= view(c_bar[i + l * period - 1]) * view(seasonal[l - 1]).transpose();
  }
  // dF/dS_l = Cbar_{ls} - sum_i A_i' Cbar_{i+ls}.
  for (int l = 1; l <= ps; ++l) {
    view(s_bar[l - 1]) = view(c_bar[l * period - 1]);
    for (int i = 1; i <= p; ++i)
      view(s_bar[l - 1]).noalias() -= view(nonseasonal[i - 1]).transpose() * view(c_bar[i + l * period - 1]);
  }
}

// Returns the d + D * period weights that express y_t by its own past. For d = 1, D = 1, period 4
// the product is 1 - B - B^4 + B^5, which gives (1, 0, 0, 1, -1). Without differencing the result
// is empty.
std::vector<double> differencing_weights(const Differencing& diff) {
  if (diff.d < 0 || diff.D < 0)
    throw ShapeError("the orders of differencing must not be negative, got d = " + std::to_string(diff.d) +
                     ", D = " + std::to_string(diff.D));
  if (diff.D > 0 && diff.period < 2)
    throw ShapeError("the seasonal period must be at least 2, got " + std::to_string(diff.period));
  // Coefficients of Delta(B) = (1 - B)^d (1 - B^s)^D, c_0 = 1, by repeated
  // multiplication with (1 - B^lag).
  std::vector<double> c{1.0};
  auto times = [&c](int lag) {
    // A separate buffer is needed because each c[j] feeds two places, j and j + lag; updating in
    // place would use already changed coefficients.
    std::vector<double> out(c.size() + lag, 0.0);
    for (std::size_t j = 0; j < c.size(); ++j) {
      out[j] += c[j];
      out[j + lag] -= c[j];
    }
    c.swap(out);
  };
  for (int i = 0; i < diff.d; ++i) times(1);
  for (int i = 0; i < diff.D; ++i) times(diff.period);
  // delta_j = -c_j.
  std::vector<double> delta(c.size() - 1);
  for (std::size_t j = 1; j < c.size(); ++j) delta[j - 1] = -c[j];
  return delta;
}

Matrix difference(const Matrix& data, const Differencing& diff) {
  const std::vector<double> delta = differencing_weights(diff);
  const int m = static_cast<int>(delta.size()), k = data.rows(), n = data.cols();
  // At least one column must remain, so data without columns are refused even when no differencing
  // is asked for.
  if (m >= n)
    throw ShapeError("differencing (d = " + std::to_string(diff.d) + ", D = " + std::to_string(diff.D) +
                     (diff.D > 0 ? ", period " + std::to_string(diff.period) : std::string()) + ") uses " +
                     std::to_string(m) + " observations and leaves none of the " + std::to_string(n));
  // Column 0 of the result is time m of the data. With d = 1 the series 1, 3, 6 becomes 2, 3.
  Matrix out(k, n - m);
  // Delta y_t = y_t - sum_j delta_j y_{t-j}, j ascending, over the
  // nonzero weights only: a missing y_{t-j} (NaN) makes Delta y_t missing
  // only when it enters it (with d = 1, D = 1, s = 4 the lags 1, 4 and 5,
  // not 2 and 3, where 0 NaN would be NaN).
  for (int t = m; t < n; ++t)
    for (int r = 0; r < k; ++r) {
      double s = data(r, t);
      for (int j = 1; j <= m; ++j)
        if (delta[j - 1] != 0.0) s -= delta[j - 1] * data(r, t - j);
      out(r, t - m) = s;
    }
  return out;
}

// Turns the weights of the differenced series into those of the undifferenced one. With d = 1 they
// are running sums: Psi_0, Psi_0 + Psi_1, and so on.
std::vector<Matrix> integrated_weights(const std::vector<Matrix>& psi, const Differencing& diff) {
  const std::vector<double> delta = differencing_weights(diff);
  const int m = static_cast<int>(delta.size());
  std::vector<Matrix> out;
  out.reserve(psi.size());
  // Psi*_j = Psi_j + sum_{i=1..min(j,m)} delta_i Psi*_{j-i}.
  for (std::size_t j = 0; j < psi.size(); ++j) {
    Matrix w = psi[j];
    // Earlier results, not earlier inputs, enter here, so j has to ascend.
    for (int i = 1; i <= m && static_cast<std::size_t>(i) <= j; ++i) view(w) += delta[i - 1] * view(out[j - i]);
    out.push_back(std::move(w));
  }
  return out;
}

// Undoes the differencing for forecasts, starting from the last m observations. With d = 1, a last
// value of 10 and differenced forecasts 1 and 2, the result is 11 and 13.
Matrix integrate(const Matrix& data, const Matrix& differenced_forecasts, const Differencing& diff) {
  const std::vector<double> delta = differencing_weights(diff);
  const int m = static_cast<int>(delta.size()), k = data.rows(), n = data.cols();
  const int h = differenced_forecasts.cols();
  if (differenced_forecasts.rows() != k)
    throw ShapeError("the forecasts have " + std::to_string(differenced_forecasts.rows()) +
                     " series, the data " + std::to_string(k));
  if (n < m)
    throw ShapeError("integrating needs the last " + std::to_string(m) + " observations, the data have " +
                     std::to_string(n));
  // y_hat_{n+j} = f_j + sum_i delta_i y_hat_{n+j-i}.
  Matrix out(k, h);
  // Past the end of the data this reads forecasts from out, which are filled in only because the
  // loop below runs forward in time.
  auto y_at = [&](int r, int t) { return t < n ? data(r, t) : out(r, t - n); };  // 0-based time
  for (int j = 0; j < h; ++j)
    for (int r = 0; r < k; ++r) {
      double s = differenced_forecasts(r, j);
      for (int i = 1; i <= m; ++i) s += delta[i - 1] * y_at(r, n + j - i);
      out(r, j) = s;
    }
  return out;
}

Matrix regression_residuals(const Matrix& y, const Matrix& beta, const Matrix& x) {
  Matrix w;
  regression_residuals(y, beta, x, w);
  return w;
}

void regression_residuals(const Matrix& y, const Matrix& beta, const Matrix& x, Matrix& w) {
  const int k = y.rows(), n = y.cols(), r = beta.cols();
  // With no regressors, the row count of beta and the column count of x are free, but x must still
  // have no rows.
  if (beta.rows() != (r == 0 ? beta.rows() : k) || x.rows() != r || (r > 0 && x.cols() != n))
    throw ShapeError("regression: y is " + std::to_string(k) + " x " + std::to_string(n) + ", beta " +
                     std::to_string(beta.rows()) + " x " + std::to_string(r) + ", the regressors " +
                     std::to_string(x.rows()) + " x " + std::to_string(x.cols()));
  if (r == 0) {
    w = y;
    return;
  }
  if (w.rows() != k || w.cols() != n) w = Matrix(k, n);
  // w_t(i) = y_t(i) - sum_c Beta(i, c) x_t(c), c ascending.
  for (int t = 0; t < n; ++t)
    for (int i = 0; i < k; ++i) {
      double s = y(i, t);
      for (int c = 0; c < r; ++c) s -= beta(i, c) * x(c, t);
      w(i, t) = s;
    }
}

Matrix regression_adjoint(const Matrix& w_bar, const Matrix& x) {
  Matrix out;
  regression_adjoint(w_bar, x, out);
  return out;
}

// Since w = y - Beta X, the derivative with respect to Beta is -W_bar X', one row per series and
// one column per regressor.
void regression_adjoint(const Matrix& w_bar, const Matrix& x, Matrix& out) {
  if (x.cols() != w_bar.cols())
    throw ShapeError("regression: the adjoint has " + std::to_string(w_bar.cols()) + " times, the regressors " +
                     std::to_string(x.cols()));
  if (out.rows() != w_bar.rows() || out.cols() != x.rows()) out = Matrix(w_bar.rows(), x.rows());
  // The product into out, then negated: -(W X') without the temporary a
  // negated product is evaluated into, the same numbers (the sign of a
  // zero included).
  MMap o = view(out);
  // noalias writes straight into out, so out must not be w_bar or x.
  o.noalias() = view(w_bar) * view(x).transpose();
  o = -o;
}

}  // namespace dederir
