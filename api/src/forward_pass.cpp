// The library's evaluation, step by step: the export's driver with the
// invertibility test chosen by the caller and the intermediates kept.
#include "forward_pass.hpp"

#include <new>

#include "internal/entry.hpp"
#include "internal/likelihood.hpp"

namespace dederir {
namespace api {
namespace {

// Copies len doubles from a workspace section.
std::vector<double> copy_of(const double* p, std::size_t len) {
  return std::vector<double>(p, p + len);
}

}  // namespace

void run_forward(ForwardPass& f, const Model& model, const Matrix& data, Residuals which,
                 Invertibility test, bool keep) {
  const int k = model.k(), p = model.p(), q = model.q(), n = data.cols();
  f.k = k;
  f.p = p;
  f.q = q;
  f.n = n;

  // The arguments as dederir.hpp hands them to the export: the packed
  // coefficients, a copy of Sigma and the data less the mean, subtracted
  // element by element in the same order.
  f.ar = detail::side_by_side(model.ar);
  f.ma = detail::side_by_side(model.ma);
  f.cov = model.cov.values();
  f.w = data.values();
  if (!model.mean.empty())
    for (std::size_t t = 0; t < f.w.size(); t += model.mean.size())
      for (std::size_t r = 0; r < model.mean.size(); ++r) f.w[t + r] -= model.mean[r];
  f.resid = Matrix(k, n);

  // Workspace of the export's plan; every element a step reads it has
  // written earlier in the call, so the sections are left uninitialised.
  const WorkspacePlan plan = plan_workspace(k, p, q, n);
  if (plan.overflow) throw std::bad_alloc();
  f.mpq = static_cast<int>(plan.mpq);
  f.nac = static_cast<int>(plan.nac);
  f.bigk = f.mpq * k;
  f.work.reset(new double[static_cast<std::size_t>(plan.lwork)]);
  f.iwork.reset(new int[static_cast<std::size_t>(plan.liwork)]);
  for (int s = 0; s < kSections; ++s) f.ws[s] = f.work.get() + (plan.start[s] - 1);
  double* const* ws = f.ws;

  double eps;
  machine_eps(eps);
  const int want = which == Residuals::exact ? 1 : 0;
  const double scale = model.scale, psi_tol = model.psi_tol;
  const double* ar = f.ar.data();
  const double* ma = f.ma.data();
  double* cov = f.cov.data();
  double* resid = f.resid.data();
  double dmant = 0.0, dexp = 0.0;
  int ifault = 0;
  f.fault = kOk;

  factor_innovation_cov(k, k, cov, eps, ws[0], ws[1], ws[3], ifault, dmant, dexp, f.detcov);
  if (ifault > 0) {
    f.fault = kCovFactor;
    return;
  }

  if (p > 0) {
    solve_autocovariances(k, k, p, q, ar, ma, cov, f.nac, ws[5], ws[7], ws[8], ws[10], ws[3],
                          f.iwork.get(), ifault);
    if (ifault > 0) {
      f.fault = kAutocovSingular;
      return;
    }
    if (keep) {
      f.gamma = copy_of(ws[3], static_cast<std::size_t>(f.nac));
      f.cross = copy_of(ws[10], static_cast<std::size_t>(k) * k * q);
    }
  }

  build_presample_cov(k, k, p, q, f.mpq, ar, ma, cov, eps, ws[3], ws[10], ws[9], ws[6], ifault,
                      dmant, dexp);
  if (ifault > 0) {
    f.fault = kPresampleFactor;
    return;
  }
  if (keep) {
    const std::size_t bk = static_cast<std::size_t>(f.bigk);
    f.h = copy_of(ws[9], static_cast<std::size_t>(p + q) * k * bk);
    f.r = copy_of(ws[6], bk * bk);
  }

  if (test == Invertibility::divergence) {
    psi_weights(k, k, n, q, ma, psi_tol, ws[1], f.ntrunc, ws[10], ws[2], ifault);
    if (ifault > 0) {
      f.fault = kPsiDiverged;
      return;
    }
  } else {
    if (!inside_unit_circle(model.ma)) {
      f.fault = kPsiDiverged;
      return;
    }
    psi_weights_untested(k, k, n, q, ma, psi_tol, ws[1], f.ntrunc, ws[10], ws[2]);
  }

  double sumsq_first_row = 0.0;
  conditional_residuals(k, k, p, q, n, f.w.data(), ar, ma, resid, ws[1], ws[3], ws[4],
                        sumsq_first_row);

  correct_and_assemble(k, k, p, q, n, f.mpq, want, resid, scale, f.loglik, f.sumsq, f.logdet,
                       eps, ws[0], ws[3], ws[6], ws[7], ws[8], ws[9], ws[10], ifault, f.ntrunc,
                       f.detcov, dmant, dexp, sumsq_first_row);
  if (ifault > 0) {
    f.fault = kCorrectionFactor;
    return;
  }

  if (want != 0)
    exact_residuals(k, k, n, f.mpq, f.ntrunc, ws[10], ws[0], ws[8], ws[6], ws[3], resid);
}

}  // namespace api
}  // namespace dederir
