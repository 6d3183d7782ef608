// The library's evaluation, step by step: the export's driver with the
// invertibility test chosen by the caller and the intermediates kept.
#include "forward_pass.hpp"

#include <algorithm>
#include <new>

#include "internal/entry.hpp"
#include "internal/likelihood.hpp"

namespace dederir {
namespace api {
namespace {

// Phi_1..Phi_p side by side (detail::side_by_side) into out, reusing its storage.
void pack_into(const std::vector<Matrix>& ms, std::vector<double>& out) {
  out.clear();
  for (const Matrix& m : ms) out.insert(out.end(), m.values().begin(), m.values().end());
  if (out.empty()) out.push_back(0.0);
}

}  // namespace

void run_forward(ForwardPass& f, const Model& model, DataView data, Residuals which,
                 Invertibility test, bool keep, CircleScratch& circle) {
  const int k = model.k(), p = model.p(), q = model.q(), n = data.cols();
  f.k = k;
  f.p = p;
  f.q = q;
  f.n = n;

  // The arguments as dederir.hpp hands them to the export: the packed
  // coefficients, a copy of Sigma and the data less the mean, subtracted
  // element by element in the same order.  Without a mean that argument is
  // the data themselves, which the steps only read: they are read where they
  // lie, unless the gradient's sweep reads them from f.w after the pass.
  pack_into(model.ar, f.ar);
  pack_into(model.ma, f.ma);
  f.cov.assign(model.cov.values().begin(), model.cov.values().end());
  const double* w = data.data();
  if (keep || !model.mean.empty()) {
    f.w.assign(data.begin(), data.end());
    if (!model.mean.empty())
      for (std::size_t t = 0; t < f.w.size(); t += model.mean.size())
        for (std::size_t r = 0; r < model.mean.size(); ++r) f.w[t + r] -= model.mean[r];
    w = f.w.data();
  }
  // (A caller may have moved the residuals out of the result whose storage
  // comes back here: a Matrix moved from keeps its dimensions, not its storage.)
  if (f.resid.rows() != k || f.resid.cols() != n || f.resid.values().size() != static_cast<std::size_t>(k) * n)
    f.resid = Matrix(k, n);
  else
    std::fill(f.resid.data(), f.resid.data() + f.resid.values().size(), 0.0);

  // Workspace of the export's plan; every element a step reads it has
  // written earlier in the call, so the sections are left uninitialised.
  const WorkspacePlan plan = plan_workspace(k, p, q, n);
  if (plan.overflow) throw std::bad_alloc();
  f.mpq = static_cast<int>(plan.mpq);
  f.nac = static_cast<int>(plan.nac);
  f.bigk = f.mpq * k;
  if (f.work_size < static_cast<std::size_t>(plan.lwork)) {
    f.work.reset();
    f.work_size = 0;
    f.work.reset(new double[static_cast<std::size_t>(plan.lwork)]);
    f.work_size = static_cast<std::size_t>(plan.lwork);
  }
  if (f.iwork_size < static_cast<std::size_t>(plan.liwork)) {
    f.iwork.reset();
    f.iwork_size = 0;
    f.iwork.reset(new int[static_cast<std::size_t>(plan.liwork)]);
    f.iwork_size = static_cast<std::size_t>(plan.liwork);
  }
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
      f.gamma.assign(ws[3], ws[3] + f.nac);
      f.cross.assign(ws[10], ws[10] + static_cast<std::size_t>(k) * k * q);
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
    f.h.assign(ws[9], ws[9] + static_cast<std::size_t>(p + q) * k * bk);
    f.r.assign(ws[6], ws[6] + bk * bk);
  }

  if (test == Invertibility::divergence) {
    psi_weights(k, k, n, q, ma, psi_tol, ws[1], f.ntrunc, ws[10], ws[2], ifault);
    if (ifault > 0) {
      f.fault = kPsiDiverged;
      return;
    }
  } else {
    if (!inside_unit_circle(model.ma, circle)) {
      f.fault = kPsiDiverged;
      return;
    }
    psi_weights_untested(k, k, n, q, ma, psi_tol, ws[1], f.ntrunc, ws[10], ws[2]);
  }

  double sumsq_first_row = 0.0;
  conditional_residuals(k, k, p, q, n, w, ar, ma, resid, ws[1], ws[3], ws[4],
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
