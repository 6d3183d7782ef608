// restriction_tests.cpp: Wald and likelihood-ratio tests of zero
// restrictions, and Granger non-causality in both forms.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <Eigen/Cholesky>

#include "dederir/inference.hpp"
#include "eigen_views.hpp"
#include "parameter_math.hpp"

namespace dederir {
namespace toolkit {

namespace {

// Tests whether chosen parameters of a fit are zero, either from the estimates and their
// covariance (Wald) or from the logliks of two fits (likelihood ratio). The Granger functions turn
// series indices into coefficient names or into cleared mask entries, then hand over to wald_test
// or lr_test. A request that does not suit the fit throws ShapeError, while a Wald statistic that
// cannot be computed comes back as NaN with a warning.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Indices are zero-based here and one-based in the messages. One set serves both groups, so it
// catches a repeat within a group as well as an overlap between them.
void check_groups(int k, const std::vector<int>& caused, const std::vector<int>& causing) {
  if (caused.empty() || causing.empty()) throw ShapeError("a Granger test needs at least one caused and one causing series");
  std::set<int> seen;
  for (const std::vector<int>* group : {&caused, &causing})
    for (int i : *group) {
      if (i < 0 || i >= k)
        throw ShapeError("series " + std::to_string(i + 1) + " is not one of the " + std::to_string(k) + " series");
      if (!seen.insert(i).second)
        throw ShapeError("series " + std::to_string(i + 1) + " is named twice (caused and causing must be disjoint)");
    }
}

}  // namespace

// Checks the names before it looks at the covariance, so a bad name throws even for a fit without
// one. at and value run in parallel with zero: position in the covariance and estimate of the same
// parameter.
TestResult wald_test(const fit::Result& fit, const std::vector<std::string>& zero) {
  TestResult out;
  out.kind = "wald";
  out.restrictions = zero;
  out.dof = static_cast<int>(zero.size());
  if (zero.empty()) throw ShapeError("a Wald test needs at least one restriction");
  std::vector<int> at;
  std::vector<double> value;
  for (const std::string& name : zero) {
    parameter_ref(fit, name);  // throws for what is not a parameter's name
    const auto it = std::find(fit.vcov_names.begin(), fit.vcov_names.end(), name);
    // Without covariance names this check is skipped; the positions in at are then all 0 and go
    // unused, since m == 0 returns below.
    if (it == fit.vcov_names.end() && !fit.vcov_names.empty())
      throw ShapeError(name + " is not a free parameter of the fit");
    // A repeated name would give V_SS two equal rows, making it singular, and would count twice in
    // dof.
    if (std::count(zero.begin(), zero.end(), name) > 1) throw ShapeError(name + " is restricted twice");
    at.push_back(static_cast<int>(it - fit.vcov_names.begin()));
    // The estimate from the parameter table (Sigma in the data's units, as vcov).
    for (const fit::Parameter& prm : fit.params)
      if (prm.name == name) value.push_back(prm.estimate);
  }
  const std::size_t m = fit.vcov_names.size();
  // Set ahead of the early returns, so that both of them carry NaN.
  out.statistic = out.p_value = kNaN;
  if (m == 0 || fit.vcov.size() != m * m) {
    out.warnings.push_back(std::string("no Wald statistic: the fit has no covariance of the estimates (status ") +
                           fit::status_name(fit.status) + ")");
    return out;
  }
  // theta_S from the estimate, V_SS from the covariance.
  const int s = static_cast<int>(at.size());
  // Relies on each name occurring exactly once in fit.params, which makes value s entries long and
  // keeps it in step with at.
  const detail::VectorXd theta = Eigen::Map<const detail::VectorXd>(value.data(), s);
  detail::MatrixXd v(s, s);
  // vcov is a flat m x m array. With m = 4 and at = {1, 3}, v(0, 1) is vcov[1 + 3 * 4] = vcov[13].
  for (int a = 0; a < s; ++a)
    for (int b = 0; b < s; ++b) v(a, b) = fit.vcov[at[a] + static_cast<std::size_t>(at[b]) * m];
  const Eigen::LLT<detail::MatrixXd> llt(v);
  // Finiteness is tested separately, so that catching a NaN is not left to the factorization's
  // status.
  if (!v.allFinite() || llt.info() != Eigen::Success) {
    out.warnings.push_back("no Wald statistic: the covariance of the restricted estimates is not available or not "
                           "positive definite");
    return out;
  }
  // W = theta' V^-1 theta = |L^-1 theta|^2.
  out.statistic = llt.matrixL().solve(theta).squaredNorm();
  // One restriction with estimate 0.5 and variance 0.04 has L = 0.2, so the statistic is (0.5 /
  // 0.2)^2 = 6.25 and the p-value about 0.012.
  out.p_value = detail::chi_square_tail(out.statistic, out.dof);
  return out;
}

// That the restricted model is nested in the other is the caller's duty: the checks compare shape,
// differencing and the number of parameters.
TestResult lr_test(const fit::Result& restricted, const fit::Result& unrestricted) {
  if (restricted.k != unrestricted.k || restricted.n != unrestricted.n)
    throw ShapeError("the restricted and unrestricted fits are not of data of the same shape");
  // The likelihoods must be of the same observations: those left by the
  // same differences.
  const auto differencing = [](const fit::Result& f) {
    // The text is both the key compared and the wording of the error. The period enters only when
    // D > 0, so fits without seasonal differences match whatever their period.
    return "d = " + std::to_string(f.d) + ", D = " + std::to_string(f.seasonal.D) +
           (f.seasonal.D > 0 ? " (period " + std::to_string(f.seasonal.period) + ")" : std::string());
  };
  if (differencing(restricted) != differencing(unrestricted))
    throw ShapeError("the restricted and unrestricted fits difference the data differently (" +
                     differencing(restricted) + " against " + differencing(unrestricted) +
                     "): their likelihoods are of different observations");
  // The strict inequality keeps dof at 1 or more, below which chi_square_tail returns NaN.
  if (restricted.n_params >= unrestricted.n_params)
    throw ShapeError("the restricted fit must have fewer parameters than the unrestricted fit (" +
                     std::to_string(restricted.n_params) + " against " + std::to_string(unrestricted.n_params) + ")");
  TestResult out;
  out.kind = "lr";
  out.dof = unrestricted.n_params - restricted.n_params;
  out.statistic = 2.0 * (unrestricted.loglik - restricted.loglik);
  // Logliks of -100 and -103 give 2 * 3 = 6, with dof 2 a p-value of about 0.050. A negative
  // statistic gets p-value 1, and a NaN loglik gives NaN.
  out.p_value = detail::chi_square_tail(out.statistic, out.dof);
  // An unconverged fit only adds a warning; the statistic and p-value stand as computed.
  for (const fit::Result* f : {&restricted, &unrestricted})
    if (f->status != fit::Status::converged)
      out.warnings.push_back(std::string("the ") + (f == &restricted ? "restricted" : "unrestricted") +
                             " fit ended with status " + fit::status_name(f->status) + ": " + f->status_text);
  if (out.statistic < 0.0)
    out.warnings.push_back("the restricted fit reached a higher loglik than the unrestricted one: the unrestricted "
                           "search did not find its maximum");
  return out;
}

// For k = 3, p = 2, q = 0, caused {0} and causing {2} this lists entry (1, 3) of lags 1 and 2,
// provided both are free, so a Wald test of them has dof 2.
std::vector<std::string> granger_restrictions(const fit::Result& fit, const std::vector<int>& caused,
                                              const std::vector<int>& causing) {
  check_groups(fit.k, caused, causing);
  std::vector<std::string> names;
  // Phi_i(r, c), then Theta_j(r, c), where the fit leaves them free (a
  // coefficient fixed at zero already holds its restriction).
  const std::set<std::string> free(fit.vcov_names.begin(), fit.vcov_names.end());
  for (fit::Block block : {fit::Block::ar, fit::Block::ma})
    for (int lag = 1; lag <= (block == fit::Block::ar ? fit.p : fit.q); ++lag)
      for (int c : causing)
        for (int r : caused) {
          const std::string name = fit::parameter_name(block, lag, r + 1, c + 1, fit.names);
          // With no covariance names every candidate is kept, so granger_wald ends in wald_test's
          // NaN result and warning, not in its own error about missing coefficients.
          if (free.empty() || free.count(name)) names.push_back(name);
        }
  return names;
}

TestResult granger_wald(const fit::Result& fit, const std::vector<int>& caused, const std::vector<int>& causing) {
  const std::vector<std::string> zero = granger_restrictions(fit, caused, causing);
  // wald_test would reject an empty list too, but without saying that the Granger groups are the
  // cause.
  if (zero.empty()) throw ShapeError("the fit has no free coefficient of the causing series in the caused equations");
  return wald_test(fit, zero);
}

// Takes fit as the unrestricted side and refits with the causing coefficients held at zero.
// options should carry the masks fit was made with, because the free entries are read from there
// and not from vcov_names.
TestResult granger_lr(const fit::Result& fit, const Matrix& data, const fit::Options& options,
                      const std::vector<int>& caused, const std::vector<int>& causing) {
  check_groups(fit.k, caused, causing);
  const int k = fit.k;
  if (data.rows() != k || data.cols() != fit.n)
    throw ShapeError("the data are not those of the fit (" + std::to_string(data.rows()) + " x " +
                     std::to_string(data.cols()) + " against " + std::to_string(k) + " x " + std::to_string(fit.n) + ")");
  const std::size_t kk = static_cast<std::size_t>(k) * k;
  fit::Options opt = options;
  // The mean follows fit, whatever options say, so that the two parameter counts do not differ by
  // a mean as well.
  opt.mean = fit.has_mean;
  opt.names = fit.names;
  // An empty mask is written out as all ones to have entries to clear. A mask passed in must
  // already hold k * k entries per lag, since it is indexed that far.
  if (opt.ar_free.empty()) opt.ar_free.assign(kk * fit.p, 1);
  if (opt.ma_free.empty()) opt.ma_free.assign(kk * fit.q, 1);
  std::vector<std::string> names;
  // Phi_i(r, c), then Theta_j(r, c), as granger_restrictions orders them;
  // entry (r, c) of lag i in a k x (k m) side-by-side mask is r + ((i - 1) k + c) k.
  for (fit::Block block : {fit::Block::ar, fit::Block::ma})
    for (int lag = 1; lag <= (block == fit::Block::ar ? fit.p : fit.q); ++lag)
      for (int c : causing)
        for (int r : caused) {
          std::vector<int>& mask = block == fit::Block::ar ? opt.ar_free : opt.ma_free;
          // For k = 3, lag 2, r = 0, c = 2 the index is 0 + (1 * 3 + 2) * 3 = 15. The reference
          // lets the entry be cleared in place, after its old value has decided whether the name
          // is recorded.
          int& free = mask[r + (static_cast<std::size_t>(lag - 1) * k + c) * k];
          if (free) names.push_back(fit::parameter_name(block, lag, r + 1, c + 1, fit.names));
          free = 0;
        }
  if (names.empty()) throw ShapeError("the fit has no free coefficient of the causing series in the caused equations");
  const fit::Result restricted = fit::fit_varma(data.data(), k, fit.n, fit.p, fit.q, opt);
  // dof comes from the two n_params, not from the length of names. lr_test leaves restrictions
  // empty, so they are filled in afterwards.
  TestResult out = lr_test(restricted, fit);
  out.restrictions = names;
  return out;
}

}  // namespace toolkit
}  // namespace dederir
