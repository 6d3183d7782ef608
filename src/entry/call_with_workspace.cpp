// Entry and set-up: conversion of the double-coded counts, workspace sizing,
// allocation and release, and the fault code returned as a double.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "internal/entry.hpp"

namespace dederir {

int count_from_double(double x) noexcept {
  // 2^63 is the first magnitude that does not truncate into int64.
  const double two63 = 9223372036854775808.0;
  if (!(std::fabs(x) < two63)) return 0;  // NaN, infinities, |x| >= 2^63
  const auto t = static_cast<std::int64_t>(x);  // truncation toward zero
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(t)));
}

namespace {

// Uninitialised array of `count` elements; every element the computation reads
// is written earlier in the same call.  A count that does not fit the
// allocator's size type is an allocation failure, never a smaller block.
template <class T>
std::unique_ptr<T[]> allocate_uninitialised(std::int64_t count) {
  if (count < 0 ||
      static_cast<std::uint64_t>(count) > std::numeric_limits<std::size_t>::max() / sizeof(T))
    throw std::bad_alloc();
  return std::unique_ptr<T[]>(new T[static_cast<std::size_t>(count)]);
}

}  // namespace

int call_with_workspace(Workspaces& ws, double* k, double* p, double* q, double* n,
                        double* data, double* ar, double* ma, double* cov,
                        double* want_resid, double* resid, double* scale, double* psi_tol,
                        double* loglik, double* sumsq, double* logdet, double* ifault) {
  const int ik = count_from_double(*k);
  const int ip = count_from_double(*p);
  const int iq = count_from_double(*q);
  const int in = count_from_double(*n);
  const int iwant = count_from_double(*want_resid);

  const WorkspacePlan plan = plan_workspace(ik, ip, iq, in);

  // Invalid dimensions are reported without allocating: their sizes may be
  // zero, negative or far too large, and check_and_partition recognises the
  // fault before it looks at either workspace.
  std::int64_t lwork = 0, liwork = 0;
  if (dimension_fault(ik, ik, ip, iq, in) == kOk) {
    if (plan.overflow) throw std::bad_alloc();
    ws.work = allocate_uninitialised<double>(plan.lwork);
    ws.iwork = allocate_uninitialised<int>(plan.liwork);
    lwork = plan.lwork;
    liwork = plan.liwork;
  }

  int fault = kOk;
  check_and_partition(ik, ik, ip, iq, in, data, ar, ma, cov, iwant, resid, *scale, *psi_tol,
                      *loglik, *sumsq, *logdet, ws.work.get(), lwork, ws.iwork.get(), liwork,
                      fault);

  ws.release();  // work, then iwork
  *ifault = static_cast<double>(fault);
  return 0;
}

int call_with_workspace(double* k, double* p, double* q, double* n, double* data, double* ar,
                        double* ma, double* cov, double* want_resid, double* resid,
                        double* scale, double* psi_tol, double* loglik, double* sumsq,
                        double* logdet, double* ifault) {
  Workspaces ws;
  return call_with_workspace(ws, k, p, q, n, data, ar, ma, cov, want_resid, resid, scale,
                             psi_tol, loglik, sumsq, logdet, ifault);
}

}  // namespace dederir
